#include "velmor_core/model/raw_objects.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "mapped_file.hpp"

namespace velmor_core {

namespace {

using Odb = Owned<git_odb, git_odb_free>;
using OdbObject = Owned<git_odb_object, git_odb_object_free>;

using Mapped = MappedFile;

GitError damaged(const char* what) { return own_error(std::string("damaged pack file: ") + what); }

// The names (without ".idx") of the pack indexes in the folder `dir`, in
// byte order; none when it cannot be read.
std::vector<std::string> pack_index_names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (auto* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.ends_with(".idx")) names.push_back(name.substr(0, name.size() - 4));
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// zlib with one reused stream; libdeflate first, when asked for: several times
// faster than zlib on the small streams of commits.
struct RawObjects::Inflater {
    z_stream stream{};
    bool ready = false;
    libdeflate_decompressor* decompressor = nullptr;

    // Objects up to this size are inflated in one go into a buffer of their
    // stated size; larger ones grow their buffer as data actually comes out,
    // so a damaged size costs nothing before the stream proves it wrong.
    static constexpr std::size_t kWhole = std::size_t(1) << 20;

    explicit Inflater(bool use_fast) {
        ready = inflateInit(&stream) == Z_OK;
        if (use_fast) decompressor = ::libdeflate_alloc_decompressor();
    }
    ~Inflater() {
        if (ready) ::inflateEnd(&stream);
        if (decompressor) ::libdeflate_free_decompressor(decompressor);
    }

    // Inflates exactly `size` bytes from `in`.
    bool inflate(const unsigned char* in, std::size_t in_size, std::size_t size, std::string& out) {
        // Deflate cannot expand a byte into more than 1032 bytes (plus the
        // zlib header and trailer): a larger size is a damaged header.
        if (size / 1032 > in_size) return false;
        if (decompressor && size <= kWhole) {
            out.resize(size);
            std::size_t used = 0, made = 0;
            auto rc = ::libdeflate_zlib_decompress_ex(decompressor, in, in_size, out.data(), size, &used, &made);
            if (rc == LIBDEFLATE_SUCCESS && made == size) return true;
            // Anything unexpected: let zlib judge the stream.
        }
        if (::inflateReset(&stream) != Z_OK) return false;
        stream.next_in = const_cast<unsigned char*>(in);
        stream.avail_in = unsigned(std::min<std::size_t>(in_size, 0xffffffffu));
        out.resize(std::min(size, kWhole));
        std::size_t made = 0;
        unsigned char spare;
        for (;;) {
            bool at_end = made == out.size();
            if (at_end && made < size) {
                out.resize(std::min(size, out.size() * 2));
                at_end = false;
            }
            // With all `size` bytes out, one spare byte shows whether the
            // stream ends there or holds more.
            stream.next_out = at_end ? &spare : reinterpret_cast<unsigned char*>(out.data()) + made;
            stream.avail_out = at_end ? 1u : unsigned(std::min<std::size_t>(out.size() - made, 0x40000000u));
            unsigned before = stream.avail_out;
            int rc = ::inflate(&stream, Z_SYNC_FLUSH);
            std::size_t produced = before - stream.avail_out;
            if (at_end && produced) return false;  // more than the header said
            if (!at_end) made += produced;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            if (rc == Z_BUF_ERROR && !produced && stream.avail_in == 0) return false;  // stream cut short
            if (at_end && rc == Z_BUF_ERROR) return false;
        }
        return made == size;
    }
};

namespace {

// Sorts offsets sixteen bits at a time from the lowest (two passes when
// all are under 4 GiB), several times faster than a comparison sort on the
// hundreds of thousands of a large pack.
void sort_offsets(std::vector<std::uint64_t>& offsets) {
    std::uint64_t size = 0;
    for (std::uint64_t o : offsets) size = std::max(size, o);
    std::vector<std::uint64_t> other(offsets.size());
    std::vector<std::size_t> counts(65537);
    for (int shift = 0; shift < 64 && (size >> shift) != 0; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (std::uint64_t o : offsets) ++counts[((o >> shift) & 0xffff) + 1];
        for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
        for (std::uint64_t o : offsets) other[counts[(o >> shift) & 0xffff]++] = o;
        offsets.swap(other);
    }
}

}  // namespace

struct RawObjects::Pack {
    Mapped idx;
    Mapped pack;
    std::uint32_t count = 0;
    const unsigned char* fanout = nullptr;
    const unsigned char* ids = nullptr;
    const unsigned char* offsets = nullptr;
    const unsigned char* large = nullptr;
    std::size_t large_count = 0;

    bool open(const std::string& idx_path, const std::string& pack_path) {
        if (!idx.map(idx_path) || !pack.map(pack_path)) return false;
        const unsigned char* d = idx.data;
        if (idx.size < 8 + 1024 + 40 || std::memcmp(d, "\377tOc", 4) != 0 || be32(d + 4) != 2) return false;
        fanout = d + 8;
        count = be32(fanout + 255 * 4);
        std::size_t need = 8 + 1024 + std::size_t(count) * (20 + 4 + 4) + 40;
        if (idx.size < need) return false;
        ids = fanout + 1024;
        offsets = ids + std::size_t(count) * 20 + std::size_t(count) * 4;
        large = offsets + std::size_t(count) * 4;
        large_count = (idx.size - need) / 8;
        if (pack.size < 12 + 20 || std::memcmp(pack.data, "PACK", 4) != 0) return false;
        std::uint32_t version = be32(pack.data + 4);
        return version == 2 || version == 3;
    }

    // Whether every offset the index lists lies inside the pack, after its
    // header and before its trailing checksum.
    bool offsets_fit() const {
        std::uint64_t limit = pack.size - 20;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t off = be32(offsets + std::size_t(i) * 4);
            std::uint64_t at = off;
            if (off & 0x80000000u) {
                std::size_t k = off & 0x7fffffffu;
                if (k >= large_count) return false;
                at = be64(large + k * 8);
            }
            if (at < 12 || at >= limit) return false;
        }
        return true;
    }

    // The offset of the index's entry i, or 0 when the index is damaged there.
    std::uint64_t offset_at(std::uint32_t i) const {
        std::uint32_t off = be32(offsets + std::size_t(i) * 4);
        if (!(off & 0x80000000u)) return off;
        std::size_t k = off & 0x7fffffffu;
        if (k >= large_count) return 0;
        return be64(large + k * 8);
    }

    // The kind of the entry at `offset` (0 when its header cannot be read)
    // and, for a delta, the offset of its base in this pack (0 when the base
    // is elsewhere or cannot be placed).
    int entry_kind(std::uint64_t offset, std::uint64_t& base) const {
        base = 0;
        std::uint64_t limit = pack.size - 20;
        if (offset < 12 || offset >= limit) return 0;
        const unsigned char* p = pack.data + offset;
        const unsigned char* end = pack.data + limit;
        unsigned char c = *p++;
        int kind = (c >> 4) & 7;
        for (int shift = 4; c & 0x80; shift += 7) {
            if (p >= end || shift > 57) return 0;
            c = *p++;
        }
        if (kind == 6) {
            if (p >= end) return 0;
            c = *p++;
            std::uint64_t back = c & 0x7f;
            while (c & 0x80) {
                if (p >= end || back > (std::uint64_t(1) << 56)) return 0;
                c = *p++;
                back = ((back + 1) << 7) | (c & 0x7f);
            }
            if (back != 0 && back < offset) base = offset - back;
        } else if (kind == 7) {
            if (end - p < 20) return 0;
            git_oid id;
            std::memcpy(id.id, p, 20);
            base = find(id);
        }
        return kind;
    }

    // Whether every delta chain of the pack ends: two entries that name
    // each other as their base (or any longer ring) would keep libgit2
    // resolving the chain, and growing its memory, for ever. A ring needs an
    // entry whose base is named by id (a base by offset lies before its
    // delta), so the chains are followed from those alone.
    bool delta_chains_end() const {
        // The entries in pack order, their headers read front to back: the
        // pages read are given back as the scan goes, so that a large pack
        // never stands whole in this process's memory.
        std::vector<std::uint64_t> order(count);
        for (std::uint32_t i = 0; i < count; ++i) order[i] = offset_at(i);
        sort_offsets(order);
        constexpr std::uint64_t kGiveBack = std::uint64_t(1) << 20;
        std::uint64_t kept_from = 0;
        std::vector<std::uint64_t> named;  // entries whose base is named by id
        for (std::uint64_t at : order) {
            std::uint64_t base = 0;
            if (entry_kind(at, base) == 7 && base != 0) named.push_back(at);
            if (at - kept_from >= 2 * kGiveBack && at < pack.size) {
                std::uint64_t upto = (at - kGiveBack) & ~std::uint64_t(kGiveBack - 1);
                ::madvise(const_cast<unsigned char*>(pack.data) + kept_from, upto - kept_from, MADV_DONTNEED);
                kept_from = upto;
            }
        }
        if (kept_from < pack.size) ::madvise(const_cast<unsigned char*>(pack.data) + kept_from, pack.size - kept_from, MADV_DONTNEED);

        std::unordered_map<std::uint64_t, bool> ends;  // offsets already followed: whether the chain ends
        std::vector<std::uint64_t> path;
        for (std::uint64_t at : named) {
            std::uint64_t base = 0;
            entry_kind(at, base);
            path.clear();
            path.push_back(at);
            std::unordered_map<std::uint64_t, std::size_t> on_path{{at, 0}};
            bool result = true;
            for (std::uint64_t next = base;;) {
                if (auto known = ends.find(next); known != ends.end()) {
                    result = known->second;
                    break;
                }
                if (on_path.count(next)) {
                    result = false;
                    break;
                }
                std::uint64_t further = 0;
                int kind = entry_kind(next, further);
                on_path.emplace(next, path.size());
                path.push_back(next);
                if ((kind != 6 && kind != 7) || further == 0) break;
                next = further;
            }
            for (std::uint64_t o : path) ends[o] = result;
            if (!result) return false;
        }
        return true;
    }

    // The object's offset in the pack, or 0 when it is not there.
    std::uint64_t find(const git_oid& id) const {
        unsigned first = id.id[0];
        std::uint32_t lo = first ? be32(fanout + (first - 1) * 4) : 0;
        std::uint32_t hi = be32(fanout + first * 4);
        if (hi > count || lo > hi) return 0;
        while (lo < hi) {
            std::uint32_t mid = lo + (hi - lo) / 2;
            int c = std::memcmp(ids + std::size_t(mid) * 20, id.id, 20);
            if (c == 0) {
                std::uint32_t off = be32(offsets + std::size_t(mid) * 4);
                if (!(off & 0x80000000u)) return off;
                std::size_t k = off & 0x7fffffffu;
                if (k >= large_count) return 0;
                return std::uint64_t(be32(large + k * 8)) << 32 | be32(large + k * 8 + 4);
            }
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return 0;
    }
};

RawObjects::RawObjects(git_repository* repo, bool fast_inflate) {
    if (git_repository_odb(&odb_, repo) != 0) odb_ = nullptr;
    const char* common = git_repository_commondir(repo);
    if (!common) return;
    inflater_ = std::make_unique<Inflater>(fast_inflate);
    if (!inflater_->ready) {
        inflater_.reset();
        return;
    }
    std::string dir = std::string(common) + "objects/pack/";
    for (const auto& name : pack_index_names(dir)) {
        // An index without its pack is a leftover git ignores too.
        struct stat st;
        if (::stat((dir + name + ".pack").c_str(), &st) != 0) continue;
        auto pack = std::make_unique<Pack>();
        if (pack->open(dir + name + ".idx", dir + name + ".pack"))
            packs_.push_back(std::move(pack));
        else if (unreadable_.empty())
            unreadable_ = name + ".pack";
    }
}

bool RawObjects::indexes_intact() const {
    if (!unreadable_.empty()) return false;
    for (const auto& pack : packs_)
        if (!pack->idx.checksum_holds()) return false;
    return true;
}

namespace {

// A pack file and its index as they were found whole: git writes both once
// and renames them into place, so another file at the path is another inode.
struct PackStamp {
    dev_t dev;
    ino_t idx_ino, pack_ino;
    off_t idx_size, pack_size;
    std::int64_t idx_mtime, pack_mtime;
    auto key() const { return std::tie(dev, idx_ino, pack_ino, idx_size, pack_size, idx_mtime, pack_mtime); }
    bool operator<(const PackStamp& o) const { return key() < o.key(); }
};

std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::mutex checked_lock;
std::set<PackStamp>& checked_packs() {
    static std::set<PackStamp> checked;
    return checked;
}

// The object folders `objects_dir` borrows from (objects/info/alternates),
// relative ones taken from `objects_dir`, as libgit2 reads them.
std::vector<std::string> alternates_of(const std::string& objects_dir) {
    std::vector<std::string> out;
    std::ifstream in(objects_dir + "info/alternates", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string dir = line[0] == '/' ? line : objects_dir + line;
        if (dir.back() != '/') dir += '/';
        out.push_back(std::move(dir));
    }
    return out;
}

// The same for the multi-pack index of the pack folder `dir`, whose offsets
// libgit2 reads in place of those of the packs' own indexes.
GitStatus check_multi_pack_index(const std::string& dir) {
    std::string path = dir + "multi-pack-index";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    PackStamp stamp{st.st_dev, st.st_ino, 0, st.st_size, 0, nanoseconds(st.st_mtim), 0};
    {
        std::lock_guard<std::mutex> hold(checked_lock);
        if (checked_packs().count(stamp)) return {};
    }
    MappedFile midx;
    // A file this reader does not take is left to libgit2, which checks its layout.
    if (!midx.map(path, 12) || std::memcmp(midx.data, "MIDX", 4) != 0 || midx.data[4] != 1) return {};
    const unsigned char* d = midx.data;
    std::size_t chunks = d[6];
    std::uint32_t pack_count = be32(d + 8);
    if (12 + (chunks + 1) * 12 > midx.size) return {};
    std::uint64_t names = 0, fanout = 0, offsets = 0, large = 0, large_end = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        const unsigned char* c = d + 12 + i * 12;
        std::uint64_t at = be64(c + 4), next = be64(c + 16);
        if (at > midx.size || next > midx.size || next < at) return {};
        if (std::memcmp(c, "PNAM", 4) == 0) names = at;
        if (std::memcmp(c, "OIDF", 4) == 0) fanout = at;
        if (std::memcmp(c, "OOFF", 4) == 0) offsets = at;
        if (std::memcmp(c, "LOFF", 4) == 0) {
            large = at;
            large_end = next;
        }
    }
    if (!names || !fanout || !offsets || fanout + 1024 > midx.size) return {};
    std::uint32_t count = be32(d + fanout + 255 * 4);
    if (offsets + std::uint64_t(count) * 8 > midx.size) return {};
    // The packs it names, in order, and the size of each.
    std::vector<std::pair<std::string, std::uint64_t>> packs;
    for (std::uint64_t at = names; packs.size() < pack_count && at < midx.size;) {
        const void* end = std::memchr(d + at, '\0', midx.size - at);
        if (!end) return {};
        std::string name(reinterpret_cast<const char*>(d + at), static_cast<const unsigned char*>(end) - (d + at));
        at = std::uint64_t(static_cast<const unsigned char*>(end) - d) + 1;
        if (name.empty()) continue;  // padding
        if (name.ends_with(".idx")) name.resize(name.size() - 4);
        struct stat pack_st;
        std::uint64_t size = ::stat((dir + name + ".pack").c_str(), &pack_st) == 0 ? std::uint64_t(pack_st.st_size) : 0;
        packs.emplace_back(name, size);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = d + offsets + std::size_t(i) * 8;
        std::uint32_t pack = be32(e), off = be32(e + 4);
        if (pack >= packs.size() || packs[pack].second == 0) continue;  // libgit2 refuses or cannot open it
        std::uint64_t at = off;
        if (off & 0x80000000u) {
            std::uint64_t k = off & 0x7fffffffu;
            if (!large || large + (k + 1) * 8 > large_end) continue;  // libgit2 refuses it itself
            at = be64(d + large + k * 8);
        }
        if (at < 12 || packs[pack].second < 32 || at >= packs[pack].second - 20)
            return fail(own_error("damaged pack index: multi-pack-index points beyond the end of " +
                                  packs[pack].first + ".pack — the repository may be damaged"));
    }
    std::lock_guard<std::mutex> hold(checked_lock);
    checked_packs().insert(stamp);
    return {};
}

std::set<PackStamp>& chains_checked() {
    static std::set<PackStamp> checked;
    return checked;
}

// What a pack folder is checked for: the offsets its indexes give, or that
// every delta chain of its packs ends.
enum class Check { Offsets, Chains };

GitStatus check_pack_folder(const std::string& objects_dir, int depth, Check what) {
    std::string dir = objects_dir + "pack/";
    auto& checked = what == Check::Offsets ? checked_packs() : chains_checked();
    for (const auto& name : pack_index_names(dir)) {
        struct stat idx_st, pack_st;
        if (::stat((dir + name + ".idx").c_str(), &idx_st) != 0 || ::stat((dir + name + ".pack").c_str(), &pack_st) != 0)
            continue;
        PackStamp stamp{idx_st.st_dev,        idx_st.st_ino,   pack_st.st_ino,
                        idx_st.st_size,       pack_st.st_size, nanoseconds(idx_st.st_mtim),
                        nanoseconds(pack_st.st_mtim)};
        {
            std::lock_guard<std::mutex> hold(checked_lock);
            if (checked.count(stamp)) continue;
        }
        // An index this reader does not take (another version, cut short)
        // is left to libgit2, which checks its sizes itself.
        RawObjects::Pack pack;
        if (!pack.open(dir + name + ".idx", dir + name + ".pack")) continue;
        if (what == Check::Offsets && !pack.offsets_fit())
            return fail(own_error("damaged pack index: " + name + ".idx points beyond the end of " + name +
                                  ".pack — the repository may be damaged"));
        if (what == Check::Chains && !pack.delta_chains_end())
            return fail(own_error("damaged pack file: " + name +
                                  ".pack holds objects that are deltas of each other — the repository may be damaged"));
        std::lock_guard<std::mutex> hold(checked_lock);
        checked.insert(stamp);
    }
    if (what == Check::Offsets) VELMOR_CHECK(check_multi_pack_index(dir));
    // git follows alternates five levels deep.
    if (depth < 5)
        for (const auto& other : alternates_of(objects_dir)) VELMOR_CHECK(check_pack_folder(other, depth + 1, what));
    return {};
}

}  // namespace

GitStatus RawObjects::check_pack_indexes(const std::string& objects_dir) {
    return check_pack_folder(objects_dir, 0, Check::Offsets);
}

GitStatus RawObjects::check_delta_chains(const std::string& objects_dir) {
    return check_pack_folder(objects_dir, 0, Check::Chains);
}

RawObjects::~RawObjects() {
    if (odb_) git_odb_free(odb_);
    if (hasher_) EVP_MD_CTX_free(hasher_);
}

namespace {

// Applies a Git delta to `base`.
bool apply_delta(const std::string& base, const std::string& delta, std::string& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(delta.data());
    const unsigned char* end = p + delta.size();
    auto varint = [&](std::size_t& v) {
        v = 0;
        int shift = 0;
        unsigned char c;
        do {
            if (p >= end || shift > 56) return false;
            c = *p++;
            v |= std::size_t(c & 0x7f) << shift;
            shift += 7;
        } while (c & 0x80);
        return true;
    };
    std::size_t base_size, result_size;
    if (!varint(base_size) || !varint(result_size) || base_size != base.size()) return false;
    out.clear();
    // The stated size is only believed as far as the data goes.
    out.reserve(std::min(result_size, base.size() + delta.size()));
    while (p < end) {
        unsigned char op = *p++;
        if (op & 0x80) {
            std::size_t off = 0, len = 0;
            for (int i = 0; i < 4; ++i)
                if (op & (1 << i)) {
                    if (p >= end) return false;
                    off |= std::size_t(*p++) << (8 * i);
                }
            for (int i = 0; i < 3; ++i)
                if (op & (0x10 << i)) {
                    if (p >= end) return false;
                    len |= std::size_t(*p++) << (8 * i);
                }
            if (len == 0) len = 0x10000;
            if (off > base.size() || len > base.size() - off || len > result_size - out.size()) return false;
            out.append(base, off, len);
        } else if (op) {
            if (std::size_t(end - p) < op || op > result_size - out.size()) return false;
            out.append(reinterpret_cast<const char*>(p), op);
            p += op;
        } else {
            return false;
        }
    }
    return out.size() == result_size;
}

}  // namespace

GitResult<RawObjects::Found> RawObjects::read(const git_oid& id, std::string& data, git_object_t& type) {
    if (inflater_) {
        for (const auto& pack : packs_) {
            std::uint64_t offset = pack->find(id);
            if (!offset) continue;
            auto r = read_packed(*pack, offset, data, type);
            if (!r.ok()) return r;
            // The entry must be the object the index names. On a mismatch
            // libgit2 reads it again and reports the damage in its words.
            if (!check_ids_ || hash_matches(id, data, type)) return Found::Yes;
            break;
        }
    }
    return read_elsewhere(id, data, type);
}

bool RawObjects::hash_matches(const git_oid& id, const std::string& data, git_object_t type) {
    if (!hasher_) hasher_ = EVP_MD_CTX_new();
    const char* name = git_object_type2string(type);
    std::string header = std::string(name) + " " + std::to_string(data.size());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The header's terminating NUL is part of what is hashed.
    bool done = hasher_ && EVP_DigestInit_ex(hasher_, EVP_sha1(), nullptr) == 1 &&
                EVP_DigestUpdate(hasher_, header.c_str(), header.size() + 1) == 1 &&
                EVP_DigestUpdate(hasher_, data.data(), data.size()) == 1 && EVP_DigestFinal_ex(hasher_, md, &len) == 1;
    return done && len == GIT_OID_RAWSZ && std::memcmp(md, id.id, GIT_OID_RAWSZ) == 0;
}

GitResult<RawObjects::Found> RawObjects::read_elsewhere(const git_oid& id, std::string& data, git_object_t& type) {
    if (!odb_) return fail(own_error("could not open the object database"));
    OdbObject obj;
    int rc = git_odb_read(out(obj), odb_, &id);
    if (rc == GIT_ENOTFOUND) {
        // It may be in the pack that cannot be read.
        if (!unreadable_.empty()) return fail(own_error("damaged pack file: " + unreadable_ + " cannot be read"));
        return Found::Missing;
    }
    if (rc < 0) return fail(git_failure(rc));
    type = git_odb_object_type(obj.get());
    data.assign(static_cast<const char*>(git_odb_object_data(obj.get())), git_odb_object_size(obj.get()));
    return Found::Yes;
}

// Reads the entry at `offset` of `pack`, following its delta chain with a
// loop: offset deltas always point back in their pack, but deltas against a
// named base can form a cycle in a damaged pack, which is found and
// reported. A damaged entry is reported here and never handed to libgit2,
// which can loop or allocate without bound on one.
GitResult<RawObjects::Found> RawObjects::read_packed(const Pack& start, std::uint64_t start_offset, std::string& data,
                                                     git_object_t& type) {
    // Git writes chains of at most 4095 deltas.
    constexpr std::size_t kMaxChain = 4095;
    deltas_.clear();
    std::size_t used = 0;  // deltas_ in use
    chain_.clear();
    bool base_kept = false;  // the base came from the kept ones
    bool base_from_pack = true;
    const Pack* base_pack = nullptr;
    std::uint64_t base_offset = 0;
    std::vector<std::pair<const Pack*, std::uint64_t>> named;  // entries reached by a named base
    const Pack* pack = &start;
    std::uint64_t offset = start_offset;
    std::string& base = data;
    for (;;) {
        if (used > kMaxChain) return fail(damaged("delta chain too long"));
        // The pack's last 20 bytes are its checksum.
        std::uint64_t limit = pack->pack.size - 20;
        if (offset < 12 || offset >= limit) return fail(damaged("offset beyond end of packfile"));
        if (base_limit_ > 0) {
            if (const KeptBase* kept = kept_base(pack, offset)) {
                base = kept->data;
                type = kept->type;
                base_kept = true;
                break;
            }
        }
        const unsigned char* p = pack->pack.data + offset;
        const unsigned char* end = pack->pack.data + limit;
        unsigned char c = *p++;
        int kind = (c >> 4) & 7;
        std::size_t size = c & 15;
        int shift = 4;
        while (c & 0x80) {
            if (p >= end || shift > 57) return fail(damaged("entry header"));
            c = *p++;
            size |= std::size_t(c & 0x7f) << shift;
            shift += 7;
        }
        if (kind >= 1 && kind <= 4) {
            if (!inflater_->inflate(p, std::size_t(end - p), size, base)) return fail(damaged("inflate"));
            type = static_cast<git_object_t>(kind);
            if (scattered_) note_read(*pack, offset, size);
            base_pack = pack;
            base_offset = offset;
            break;
        }
        if (scattered_) note_read(*pack, offset, size);
        if (used == deltas_.size()) deltas_.emplace_back();
        std::string& delta = deltas_[used++];
        chain_.emplace_back(pack, offset);
        if (kind == 6) {
            if (p >= end) return fail(damaged("delta offset"));
            c = *p++;
            std::uint64_t back = c & 0x7f;
            while (c & 0x80) {
                if (p >= end || back > (std::uint64_t(1) << 56)) return fail(damaged("delta offset"));
                c = *p++;
                back = ((back + 1) << 7) | (c & 0x7f);
            }
            if (back == 0 || back > offset) return fail(damaged("delta offset"));
            if (!inflater_->inflate(p, std::size_t(end - p), size, delta)) return fail(damaged("inflate"));
            offset -= back;
        } else if (kind == 7) {
            if (end - p < 20) return fail(damaged("delta base"));
            git_oid base_id;
            std::memcpy(base_id.id, p, 20);
            p += 20;
            if (!inflater_->inflate(p, std::size_t(end - p), size, delta)) return fail(damaged("inflate"));
            const Pack* holder = nullptr;
            std::uint64_t at = 0;
            for (const auto& other : packs_) {
                if ((at = other->find(base_id))) {
                    holder = other.get();
                    break;
                }
            }
            if (!holder) {
                // A base outside the packs (a loose object) is no delta itself.
                auto r = read_elsewhere(base_id, base, type);
                if (!r.ok()) return r;
                if (*r == Found::Missing) return fail(damaged("missing delta base"));
                base_from_pack = false;
                break;
            }
            for (const auto& [seen_pack, seen_offset] : named)
                if (seen_pack == holder && seen_offset == at) return fail(damaged("delta chain loops"));
            named.emplace_back(holder, at);
            pack = holder;
            offset = at;
        } else {
            return fail(damaged("entry type"));
        }
    }
    // Apply the deltas from the base up, keeping each base they went through
    // (the object asked for is not kept: it is seldom a base read again).
    // A base reached by a named delta outside the packs is not kept.
    bool keep = base_limit_ > 0 && !base_kept && used > 0 && base_from_pack;
    std::string result;
    while (used > 0) {
        --used;
        if (keep) keep_base(base_pack, base_offset, base, type);
        keep = base_limit_ > 0;
        base_pack = chain_[used].first;
        base_offset = chain_[used].second;
        if (!apply_delta(base, deltas_[used], result)) return fail(damaged("delta"));
        base.swap(result);
    }
    if (scattered_ && touched_ > kScatteredRoom) let_go_of_pages();
    return Found::Yes;
}

void RawObjects::read_scattered() { scattered_ = true; }

void RawObjects::note_read(const Pack& pack, std::uint64_t offset, std::size_t size) {
    // A read maps in the block of pages around each page it reads (64 KiB
    // at most); `size` is the entry's size inflated, which its deflated data
    // hardly ever passes.
    constexpr std::uint64_t kBlock = 65536;
    auto& blocks = touched_blocks_[&pack];
    if (blocks.empty()) blocks.resize(pack.pack.size / kBlock + 1);
    std::uint64_t last = std::min<std::uint64_t>(offset + size + 64, pack.pack.size - 1) / kBlock;
    for (std::uint64_t b = offset / kBlock; b <= last; ++b) {
        if (blocks[b]) continue;
        blocks[b] = true;
        touched_ += kBlock;
    }
}

void RawObjects::let_go_of_pages() {
    // The mappings are read only: their pages come back from the file (most
    // likely from the system's cache of it) when they are read again.
    for (const auto& pack : packs_)
        ::madvise(const_cast<unsigned char*>(pack->pack.data), pack->pack.size, MADV_DONTNEED);
    touched_ = 0;
    touched_blocks_.clear();
}

void RawObjects::keep_delta_bases(std::size_t bytes) {
    base_limit_ = bytes;
    while (base_bytes_ > base_limit_ && !base_uses_.empty()) {
        auto last = bases_.find(base_uses_.back());
        base_bytes_ -= last->second.data.size();
        bases_.erase(last);
        base_uses_.pop_back();
    }
}

const RawObjects::KeptBase* RawObjects::kept_base(const Pack* pack, std::uint64_t offset) {
    auto hit = bases_.find({pack, offset});
    if (hit == bases_.end()) return nullptr;
    base_uses_.splice(base_uses_.begin(), base_uses_, hit->second.use);
    return &hit->second;
}

void RawObjects::keep_base(const Pack* pack, std::uint64_t offset, const std::string& data, git_object_t type) {
    // One object of more than a quarter of the room would push out most of
    // the others.
    if (data.size() > base_limit_ / 4 || bases_.count({pack, offset})) return;
    base_uses_.emplace_front(pack, offset);
    bases_.emplace(std::make_pair(pack, offset), KeptBase{data, type, base_uses_.begin()});
    base_bytes_ += data.size();
    keep_delta_bases(base_limit_);
}

}  // namespace velmor_core
