// The index file read as git reads it (read-cache.c's layout): a header
// ("DIRC", version, entry count), the entries (stat data, id, flags, path;
// version 4 stores each path as how much of the one before it drops and
// what follows), extensions, and a SHA-1 of everything before it.
#include "velmor_core/worktree/index_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace velmor_core::worktree {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kHashSize = GIT_OID_RAWSZ;
// ctime, mtime (seconds, nanoseconds), dev, ino, mode, uid, gid, size, id,
// flags: the part of an entry before its extended flags and path.
constexpr std::size_t kEntryFixed = 40 + kHashSize + 2;
constexpr std::uint16_t kNameMask = 0x0fff;
constexpr std::uint16_t kExtended = 0x4000;
// The extended flags git writes: intent-to-add and skip-worktree. Any
// other bit is one this reader does not know.
constexpr std::uint16_t kKnownExtended = GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const unsigned char* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// git's varint (varint.c): 7 bits a byte, most significant first, each
// continuation adding one so that every number has one form.
bool varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& value) {
    if (p >= end) return false;
    unsigned char c = *p++;
    value = c & 127;
    while (c & 128) {
        value += 1;
        if (value == 0 || (value >> 57) != 0 || p >= end) return false;
        c = *p++;
        value = (value << 7) + (c & 127);
    }
    return true;
}

bool sha1(const unsigned char* data, std::size_t size, unsigned char* md) {
    unsigned int len = 0;
    return EVP_Digest(data, size, md, &len, EVP_sha1(), nullptr) == 1 && len == kHashSize;
}

// The memory of the last index read (its bytes and its entries), kept for
// the next read: pages the process already wrote cost nothing to write
// again, while fresh ones cost a fault each, which here cost more than the
// parse itself.
std::mutex spare_lock;
struct Spare {
    void* base = nullptr;
    std::size_t size = 0;
} spares[2];
constexpr std::size_t kSpareMost = std::size_t(64) << 20;

}  // namespace

IndexFile::Pages::~Pages() {
    if (!base_) return;
    if (size_ <= kSpareMost) {
        // Kept in place of the smaller spare.
        std::lock_guard<std::mutex> hold(spare_lock);
        Spare& slot = spares[0].size <= spares[1].size ? spares[0] : spares[1];
        if (slot.size < size_) {
            std::swap(base_, slot.base);
            std::swap(size_, slot.size);
        }
    }
    if (base_) ::munmap(base_, size_);
}

IndexFile::Pages& IndexFile::Pages::operator=(Pages&& other) noexcept {
    if (this != &other) {
        if (base_) ::munmap(base_, size_);
        base_ = other.base_;
        size_ = other.size_;
        other.base_ = nullptr;
    }
    return *this;
}

bool IndexFile::Pages::map(std::size_t size) {
    if (size == 0) size = 1;
    {
        // The smallest spare that is large enough.
        std::lock_guard<std::mutex> hold(spare_lock);
        Spare* best = nullptr;
        for (auto& slot : spares)
            if (slot.base && slot.size >= size && (!best || slot.size < best->size)) best = &slot;
        if (best) {
            if (base_) ::munmap(base_, size_);
            base_ = std::exchange(best->base, nullptr);
            size_ = std::exchange(best->size, 0);
            return true;
        }
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return false;
    if (base_) ::munmap(base_, size_);
    base_ = p;
    size_ = size;
    return true;
}

std::optional<IndexFile> IndexFile::read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    IndexFile index;
    bool ok = ::fstat(fd, &index.file_) == 0 && S_ISREG(index.file_.st_mode) &&
              index.file_.st_size >= off_t(kHeaderSize + kHashSize) && index.file_.st_size < (off_t(1) << 32);
    if (ok) {
        index.size_ = std::size_t(index.file_.st_size);
        ok = index.data_.map(index.size_ + 1);
    }
    std::size_t got = 0;
    while (ok && got <= index.size_) {
        // One byte more than the file holds is asked for, so that a file
        // that grew since its stat data was taken is noticed.
        ssize_t n = ::read(fd, index.data_.get<char>() + got, index.size_ + 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (!ok || got != index.size_) return std::nullopt;
    try {
        if (!index.parse()) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return index;
}

bool IndexFile::parse() {
    const auto* data = data_.get<const unsigned char>();
    const unsigned char* end = data + size_ - kHashSize;
    if (std::memcmp(data, "DIRC", 4) != 0) return false;
    version_ = be32(data + 4);
    if (version_ < 2 || version_ > 4) return false;
    std::uint32_t count = be32(data + 8);

    // The trailing checksum, unless it was left out (index.skipHash writes
    // it as zeros, and git then takes the file as it is).
    static const unsigned char kNone[kHashSize] = {};
    if (std::memcmp(end, kNone, kHashSize) != 0) {
        unsigned char md[EVP_MAX_MD_SIZE];
        if (!sha1(data, size_ - kHashSize, md) || std::memcmp(md, end, kHashSize) != 0) return false;
    }

    // Every entry takes at least its fixed part and a NUL.
    if (count > std::size_t(end - data - kHeaderSize) / (kEntryFixed + 1)) return false;
    if (!entries_.map(count * sizeof(IndexFileEntry))) return false;
    count_ = count;
    IndexFileEntry* entries = entries_.get<IndexFileEntry>();
    std::vector<std::size_t> offsets;  // of the paths in `paths_`, for version 4
    std::string full;                  // the path before, for version 4
    std::size_t paths_used = 0, paths_size = 0;
    if (version_ == 4) {
        offsets.resize(count);
        paths_size = std::size_t(end - data);  // grown when the paths need more
        paths_.reset(new char[paths_size]);
    }

    const unsigned char* p = data + kHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (std::size_t(end - p) < kEntryFixed) return false;
        IndexFileEntry& e = entries[i];
        e.ctime.seconds = std::int32_t(be32(p));
        e.ctime.nanoseconds = be32(p + 4);
        e.mtime.seconds = std::int32_t(be32(p + 8));
        e.mtime.nanoseconds = be32(p + 12);
        e.dev = be32(p + 16);
        e.ino = be32(p + 20);
        e.mode = be32(p + 24);
        e.uid = be32(p + 28);
        e.gid = be32(p + 32);
        e.file_size = be32(p + 36);
        std::memcpy(e.id.id, p + 40, kHashSize);
        e.flags = be16(p + 40 + kHashSize);
        e.flags_extended = 0;
        const unsigned char* name = p + kEntryFixed;
        if (e.flags & kExtended) {
            if (version_ < 3 || end - name < 2) return false;
            e.flags_extended = be16(name);
            if (e.flags_extended & ~kKnownExtended) return false;
            name += 2;
        }
        std::size_t declared = e.flags & kNameMask;
        if (version_ == 4) {
            std::uint64_t drop = 0;
            if (!varint(name, end, drop) || drop > full.size()) return false;
            const void* nul = std::memchr(name, 0, std::size_t(end - name));
            if (!nul) return false;
            std::size_t rest = std::size_t(static_cast<const unsigned char*>(nul) - name);
            full.resize(full.size() - std::size_t(drop));
            full.append(reinterpret_cast<const char*>(name), rest);
            p = name + rest + 1;
            if (paths_used + full.size() + 1 > paths_size) {
                std::size_t grown = std::max(paths_size * 2, paths_used + full.size() + 1);
                std::unique_ptr<char[]> bigger(new char[grown]);
                std::memcpy(bigger.get(), paths_.get(), paths_used);
                paths_ = std::move(bigger);
                paths_size = grown;
            }
            std::memcpy(paths_.get() + paths_used, full.c_str(), full.size() + 1);
            offsets[i] = paths_used;
            paths_used += full.size() + 1;
            e.path_size = std::uint32_t(full.size());
        } else {
            std::size_t len = declared;
            if (declared == kNameMask) {
                const void* nul = std::memchr(name, 0, std::size_t(end - name));
                if (!nul) return false;
                len = std::size_t(static_cast<const unsigned char*>(nul) - name);
            } else if (std::size_t(end - name) <= len || name[len] != 0) {
                return false;
            }
            e.path = reinterpret_cast<const char*>(name);
            e.path_size = std::uint32_t(len);
            // Padded with one to eight NULs to a multiple of eight bytes.
            std::size_t entry = std::size_t(name - p) + len;
            std::size_t padded = (entry + 8) & ~std::size_t(7);
            if (std::size_t(end - p) < padded) return false;
            p += padded;
        }
        if (e.path_size == 0 || (declared != kNameMask && declared != e.path_size) ||
            (declared == kNameMask && e.path_size < kNameMask))
            return false;
    }
    if (version_ == 4)
        for (std::uint32_t i = 0; i < count; ++i) entries[i].path = paths_.get() + offsets[i];

    // Extensions: a signature starting with an upper-case letter is one a
    // reader may skip; any other (a split index's "link", a sparse index's
    // "sdir") changes what the entries mean.
    while (p < end) {
        if (std::size_t(end - p) < 8) return false;
        if (p[0] < 'A' || p[0] > 'Z') return false;
        std::uint32_t size = be32(p + 4);
        if (std::size_t(end - p) - 8 < size) return false;
        p += 8 + size;
    }
    return true;
}

}  // namespace velmor_core::worktree
