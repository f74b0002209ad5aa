/*
 * Reads Git's commit-graph files, so that ids, trees, times and parents come from mapped memory
 * rather than from parsed commit objects. open takes either the single file or a chain of layers,
 * has parse check each one, and gives the layers consecutive ranges of positions. Callers turn an
 * id into such a position and pass it to the other methods, where layer_of finds the layer and the
 * index within it. For path history, path_query hashes a path once and may_have_changed tests
 * those hashes against one commit's Bloom filter.
 */
#include "velmor_core/model/commit_graph_file.hpp"

#include <cstring>
#include <fstream>

#include "mapped_file.hpp"

namespace velmor_core {

namespace {

// Marks an absent parent, so real positions have to stay below it; open enforces this.
constexpr std::uint32_t kNoParent = 0x70000000u;
// In a commit's second parent field, this bit says the rest is an index into the edge list. Within
// that list it marks the last parent.
constexpr std::uint32_t kExtraEdges = 0x80000000u;
constexpr std::uint32_t kLevelMax = 0x3fffffffu;
constexpr std::size_t kHash = GIT_OID_RAWSZ;
// The tree id, two 4-byte parent fields, then 8 bytes that pack level and time.
constexpr std::size_t kCdatEntry = kHash + 16;

// Git's 32-bit murmur3. Version 1 filters were written by a build that read
// the path's bytes as signed characters (as x86 compilers do); version 2
// reads them unsigned. Both agree for ASCII paths.
std::uint32_t murmur3(std::uint32_t seed, std::string_view data, bool signed_bytes) {
    const std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    auto rotl = [](std::uint32_t v, int r) { return (v << r) | (v >> (32 - r)); };
    auto byte = [&](std::size_t i) {
        // Sign extension also fills the higher bits: 0xc3 becomes 0xffffffc3, and as the first
        // byte of a block it drowns out the three bytes after it. This is where the two versions
        // part.
        return signed_bytes ? std::uint32_t(std::int32_t(static_cast<signed char>(data[i])))
                            : std::uint32_t(static_cast<unsigned char>(data[i]));
    };
    std::size_t blocks = data.size() / 4;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint32_t k = byte(4 * i) | byte(4 * i + 1) << 8 | byte(4 * i + 2) << 16 | byte(4 * i + 3) << 24;
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        seed ^= k;
        seed = rotl(seed, 13) * 5 + 0xe6546b64;
    }
    std::uint32_t k1 = 0;
    std::size_t tail = blocks * 4;
    // Mixes in the one to three bytes left after the whole blocks; "src/a" has one block and a
    // tail of one byte.
    switch (data.size() & 3) {
    case 3:
        k1 ^= byte(tail + 2) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= byte(tail + 1) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= byte(tail);
        k1 *= c1;
        k1 = rotl(k1, 15);
        k1 *= c2;
        seed ^= k1;
        break;
    }
    seed ^= std::uint32_t(data.size());
    seed ^= seed >> 16;
    seed *= 0x85ebca6b;
    seed ^= seed >> 13;
    seed *= 0xc2b2ae35;
    seed ^= seed >> 16;
    return seed;
}

}  // namespace

// One mapped graph file.
struct CommitGraphFile::Layer : MappedFile {
    // These chunk pointers lead into the mapping and are valid only while the layer lives. Numbers
    // there are big-endian and go through be32 or be64.
    const unsigned char* fanout = nullptr;
    const unsigned char* oids = nullptr;
    const unsigned char* cdat = nullptr;
    const unsigned char* edges = nullptr;
    std::size_t edge_count = 0;
    const unsigned char* bloom_index = nullptr;  // end offset of each commit's filter
    const unsigned char* bloom_data = nullptr;   // after the 12-byte settings header
    std::size_t bloom_size = 0;
    std::uint32_t bloom_version = 0, bloom_hashes = 0;
    std::uint32_t count = 0;
    // With layers of 100 and 20 commits, the bases are 0 and 100.
    std::uint32_t base = 0;  // commits in the layers below

    bool map(const std::string& path) { return MappedFile::map(path, 8 + 12); }

    // Checks the header and finds the chunks. `layers_below` is the number of
    // base graphs the file must name.
    bool parse(std::size_t layers_below) {
        if (std::memcmp(data, "CGPH", 4) != 0) return false;
        // A damaged file is not used: the commits are read instead.
        if (!checksum_holds()) return false;
        if (data[4] != 1 || data[5] != 1) return false;  // version 1, SHA-1
        std::size_t chunks = data[6];
        if (data[7] != layers_below) return false;
        // The table has one closing entry after the last chunk, so three chunks end it at 8 + 4 *
        // 12 = 56.
        std::size_t table_end = 8 + (chunks + 1) * 12;
        if (table_end > size) return false;
        std::size_t oidl_size = 0, cdat_size = 0, bidx_size = 0, bdat_size = 0;
        const unsigned char* bidx = nullptr;
        const unsigned char* bdat = nullptr;
        for (std::size_t i = 0; i < chunks; ++i) {
            const unsigned char* entry = data + 8 + i * 12;
            std::uint64_t offset = be64(entry + 4);
            // Chunk lengths are not stored: a chunk ends where the next entry's offset begins, and
            // the closing entry serves the last chunk.
            std::uint64_t next = be64(entry + 16);
            if (offset < table_end || next < offset || next > size) return false;
            const unsigned char* chunk = data + offset;
            std::size_t len = std::size_t(next - offset);
            if (std::memcmp(entry, "OIDF", 4) == 0) {
                if (len != 256 * 4) return false;
                fanout = chunk;
            } else if (std::memcmp(entry, "OIDL", 4) == 0) {
                oids = chunk;
                oidl_size = len;
            } else if (std::memcmp(entry, "CDAT", 4) == 0) {
                cdat = chunk;
                cdat_size = len;
            } else if (std::memcmp(entry, "EDGE", 4) == 0) {
                edges = chunk;
                edge_count = len / 4;
            } else if (std::memcmp(entry, "BIDX", 4) == 0) {
                bidx = chunk;
                bidx_size = len;
            } else if (std::memcmp(entry, "BDAT", 4) == 0) {
                bdat = chunk;
                bdat_size = len;
            }
        }
        // The edge list and filters are optional. Without an edge list edge_count stays 0, and
        // parents fails for a commit that needs it.
        if (!fanout || !oids || !cdat) return false;
        count = be32(fanout + 255 * 4);
        // With these exact sizes, any index below `count` stays inside both chunks, so the
        // accessors need no size checks of their own.
        if (oidl_size != std::size_t(count) * kHash || cdat_size != std::size_t(count) * kCdatEntry) return false;
        std::uint32_t prev = 0;
        // The table must never fall or pass `count`, as find takes its search bounds straight from
        // it.
        for (int i = 0; i < 256; ++i) {
            std::uint32_t v = be32(fanout + i * 4);
            if (v < prev || v > count) return false;
            prev = v;
        }
        // Filters are used only when both chunks are there and agree.
        if (bidx && bdat && bidx_size == std::size_t(count) * 4 && bdat_size >= 12) {
            std::uint32_t version = be32(bdat), hashes = be32(bdat + 4);
            // Unknown settings leave bloom_index null: the layer still serves commits, and only
            // path queries go without.
            if ((version == 1 || version == 2) && hashes > 0 && hashes <= 64) {
                bloom_index = bidx;
                bloom_data = bdat + 12;
                bloom_size = bdat_size - 12;
                bloom_version = version;
                bloom_hashes = hashes;
            }
        }
        return true;
    }

    // Returns an index within this layer, or npos. Fanout entry b counts the ids whose first byte
    // is at most b, so for first byte 2, with entries 1 and 2 holding 10 and 14, only indexes 10
    // to 13 are searched.
    std::uint32_t find(const git_oid& id) const {
        unsigned first = id.id[0];
        std::uint32_t lo = first ? be32(fanout + (first - 1) * 4) : 0;
        std::uint32_t hi = be32(fanout + first * 4);
        while (lo < hi) {
            std::uint32_t mid = lo + (hi - lo) / 2;
            int c = std::memcmp(oids + std::size_t(mid) * kHash, id.id, kHash);
            if (c == 0) return mid;
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return npos;
    }
};

// `git_dir` must end with a slash, as the path is simply appended. The result is all or nothing:
// one unusable layer rejects the whole graph, since upper layers refer to positions in those
// below.
std::optional<CommitGraphFile> CommitGraphFile::open(const std::string& git_dir) {
    std::string info = git_dir + "objects/info/";
    CommitGraphFile graph;
    auto single = std::make_shared<Layer>();
    if (single->map(info + "commit-graph")) {
        // A single file that maps but fails its checks ends the attempt; the chain is not tried
        // instead.
        if (!single->parse(0)) return std::nullopt;
        graph.layers_.push_back(single);
    } else {
        std::ifstream chain(info + "commit-graphs/commit-graph-chain");
        if (!chain) return std::nullopt;
        std::string line;
        while (std::getline(chain, line)) {
            if (line.empty()) continue;
            // The line becomes part of a file name, so only 40 lowercase hex digits are accepted.
            if (line.size() != 40 || line.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
            auto layer = std::make_shared<Layer>();
            if (!layer->map(info + "commit-graphs/graph-" + line + ".graph")) return std::nullopt;
            // The chain lists the lowest layer first, so the layers read so far are exactly the
            // base graphs this file must name.
            if (!layer->parse(graph.layers_.size())) return std::nullopt;
            graph.layers_.push_back(layer);
        }
        if (graph.layers_.empty()) return std::nullopt;
    }
    std::uint64_t total = 0;
    for (auto& layer : graph.layers_) {
        layer->base = std::uint32_t(total);
        total += layer->count;
        if (total >= kNoParent) return std::nullopt;
    }
    graph.total_ = std::uint32_t(total);
    return graph;
}

// Changes `pos` from a graph-wide position to an index in the returned layer. With bases 0 and 100
// and counts 100 and 20, 105 becomes index 5 of the upper layer, while 120 gives null.
const CommitGraphFile::Layer* CommitGraphFile::layer_of(std::uint32_t& pos) const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        if (pos >= (*it)->base) {
            pos -= (*it)->base;
            return pos < (*it)->count ? it->get() : nullptr;
        }
    }
    return nullptr;
}

// `pos` must be a valid position, such as one from position() or parents(); the same holds for id,
// time and level.
git_oid CommitGraphFile::tree(std::uint32_t pos) const {
    git_oid id;
    const Layer* layer = layer_of(pos);
    std::memcpy(id.id, layer->cdat + std::size_t(pos) * kCdatEntry, kHash);
    return id;
}

std::optional<CommitGraphFile::PathQuery> CommitGraphFile::path_query(std::string_view path) const {
    if (layers_.empty() || path.empty()) return std::nullopt;
    // Every layer must carry filters made the same way.
    std::uint32_t version = layers_.front()->bloom_version, hashes = layers_.front()->bloom_hashes;
    // One set of hashes is tested against whichever layer holds a commit, so a single differing
    // layer rules the query out.
    for (const auto& layer : layers_)
        if (!layer->bloom_index || layer->bloom_version != version || layer->bloom_hashes != hashes) return std::nullopt;
    bool ascii = true;
    for (char c : path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Version 1 hashed bytes above 0x7f one way or the other depending on
    // the machine that wrote it: only ASCII paths are certain.
    if (version == 1 && !ascii) return std::nullopt;
    PathQuery q;
    q.per_key = hashes;
    std::string_view key = path;
    while (true) {
        // The path and each of its leading directories become keys, because Git's filters also
        // record the directories of changed files. "src/ui/a.c" gives three keys: itself, "src/ui"
        // and "src".
        std::uint32_t h0 = murmur3(0x293ae76f, key, version == 1), h1 = murmur3(0x7e646e2c, key, version == 1);
        // Two hashes yield all the probes of a key, and the sum wraps at 32 bits as the format
        // expects. Each key's hashes stay together, since may_have_changed steps through them in
        // groups of per_key.
        for (std::uint32_t i = 0; i < hashes; ++i) q.hashes.push_back(h0 + i * h1);
        std::size_t slash = key.rfind('/');
        if (slash == std::string_view::npos || slash == 0) break;
        key = key.substr(0, slash);
    }
    return q;
}

// False is certain; true means only that the commit has to be compared. Anything missing or
// inconsistent in the filter therefore answers true.
bool CommitGraphFile::may_have_changed(std::uint32_t pos, const PathQuery& query) const {
    const Layer* layer = layer_of(pos);
    if (!layer || !layer->bloom_index || query.per_key == 0) return true;
    // The index stores end offsets, so a filter begins where the previous one ends: ends of 10 and
    // 14 give commit 1 bytes 10 to 13, or 32 bits.
    std::uint32_t begin = pos ? be32(layer->bloom_index + std::size_t(pos - 1) * 4) : 0;
    std::uint32_t end = be32(layer->bloom_index + std::size_t(pos) * 4);
    if (end <= begin || end > layer->bloom_size) return true;
    const unsigned char* filter = layer->bloom_data + begin;
    std::uint64_t bits = std::uint64_t(end - begin) * 8;
    for (std::size_t k = 0; k < query.hashes.size(); k += query.per_key) {
        bool all = true;
        for (std::uint32_t i = 0; i < query.per_key && all; ++i) {
            std::uint64_t bit = query.hashes[k + i] % bits;
            // Bits count from the lowest of each byte: bit 19 is bit 3 of byte 2.
            all = (filter[bit / 8] >> (bit % 8)) & 1;
        }
        // One key that is surely absent settles it.
        if (!all) return false;
    }
    return true;
}

std::uint32_t CommitGraphFile::position(const git_oid& id) const {
    for (const auto& layer : layers_) {
        std::uint32_t p = layer->find(id);
        // Adding the base turns the layer's index into the graph-wide position that the other
        // methods take.
        if (p != npos) return layer->base + p;
    }
    return npos;
}

git_oid CommitGraphFile::id(std::uint32_t pos) const {
    git_oid id;
    const Layer* layer = layer_of(pos);
    std::memcpy(id.id, layer->oids + std::size_t(pos) * kHash, kHash);
    return id;
}

std::int64_t CommitGraphFile::time(std::uint32_t pos) const {
    const Layer* layer = layer_of(pos);
    const unsigned char* e = layer->cdat + std::size_t(pos) * kCdatEntry + kHash + 8;
    // Times have 34 bits: the low two bits of this word sit above the 32 bits of the next. A high
    // part of 1 and a low part of 5 give 4294967301.
    std::uint64_t high = be32(e) & 0x3u;
    return std::int64_t(high << 32 | be32(e + 4));
}

std::uint32_t CommitGraphFile::level(std::uint32_t pos) const {
    const Layer* layer = layer_of(pos);
    const unsigned char* e = layer->cdat + std::size_t(pos) * kCdatEntry + kHash + 8;
    // The level fills the 30 bits above the time's top two, so a word of 13 holds level 3 and a
    // high time part of 1.
    std::uint32_t level = be32(e) >> 2;
    // The largest value stands for every level from there up.
    return level == kLevelMax ? 0 : level;
}

// Appends graph-wide positions to `out` without clearing it. On false, some parents may already
// have been added, so the caller should not use them.
bool CommitGraphFile::parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const {
    const Layer* layer = layer_of(pos);
    if (!layer) return false;
    const unsigned char* e = layer->cdat + std::size_t(pos) * kCdatEntry + kHash;
    std::uint32_t first = be32(e);
    std::uint32_t second = be32(e + 4);
    if (first == kNoParent) return true;
    // Checked against the whole graph, not this layer, because a parent may lie in a layer below.
    if (first >= total_) return false;
    out.push_back(first);
    if (second == kNoParent) return true;
    if (!(second & kExtraEdges)) {
        if (second >= total_) return false;
        out.push_back(second);
        return true;
    }
    // The list starts with the second parent. A first field of 5, a second of 0x80000003, and
    // edges 3 and 4 holding 9 and 0x8000000b give parents 5, 9 and 11.
    for (std::size_t i = second & ~kExtraEdges; i < layer->edge_count; ++i) {
        std::uint32_t v = be32(layer->edges + i * 4);
        std::uint32_t p = v & ~kExtraEdges;
        if (p >= total_) return false;
        out.push_back(p);
        if (v & kExtraEdges) return true;
    }
    // The edge list ran out before an entry marked as last, so the parents are incomplete.
    return false;
}

}  // namespace velmor_core
