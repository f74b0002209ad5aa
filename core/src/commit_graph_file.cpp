/*
 * Answers where a commit sits, its id, time and parents from git's commit-graph files, without
 * reading commit objects. The open call maps either the single file or a chain of layers, and
 * parse checks a layer before it joins the list; one failed check gives up the whole graph.
 * Positions run across the layers: a layer's base plus the index within it, which layer_of takes
 * apart again. The look-ups read straight from the mapped bytes and rely on the bounds that parse
 * and open have established.
 */
#include "velmor_core/commit_graph_file.hpp"

#include <cstring>
#include <fstream>

#include "mapped_file.hpp"

namespace velmor_core {

namespace {

// In a parent slot this value means there is no parent; open keeps the commit total at or below
// it, so no real position can equal it.
constexpr std::uint32_t kNoParent = 0x70000000u;
// The top bit has two uses: in the second parent slot it marks the rest as an index into the edge
// list, and inside that list it marks the last parent.
constexpr std::uint32_t kExtraEdges = 0x80000000u;
constexpr std::size_t kHash = GIT_OID_RAWSZ;
// After the 20-byte tree id come two 4-byte parent slots and 8 bytes holding the time, 36 bytes in
// all.
constexpr std::size_t kCdatEntry = kHash + 16;

}  // namespace

// One mapped graph file.
struct CommitGraphFile::Layer : MappedFile {
    // These point into the mapping and own nothing. The edges pointer stays null, with edge_count
    // 0, when the file has no such chunk.
    const unsigned char* fanout = nullptr;
    const unsigned char* oids = nullptr;
    const unsigned char* cdat = nullptr;
    const unsigned char* edges = nullptr;
    std::size_t edge_count = 0;
    std::uint32_t count = 0;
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
        // The table has one more entry than there are chunks, because the closing entry's offset
        // ends the last chunk. With 3 chunks it ends at 8 + 4 * 12 = 56.
        std::size_t table_end = 8 + (chunks + 1) * 12;
        if (table_end > size) return false;
        std::size_t oidl_size = 0, cdat_size = 0;
        for (std::size_t i = 0; i < chunks; ++i) {
            const unsigned char* entry = data + 8 + i * 12;
            std::uint64_t offset = be64(entry + 4);
            std::uint64_t next = be64(entry + 16);
            // A chunk ends where the next one starts, so offsets may not fall back or pass the end
            // of the file.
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
            }
        }
        if (!fanout || !oids || !cdat) return false;
        // The fanout slot for a first byte holds how many ids start with that byte or a lower one,
        // so slot 255 is the number of commits.
        count = be32(fanout + 255 * 4);
        if (oidl_size != std::size_t(count) * kHash || cdat_size != std::size_t(count) * kCdatEntry) return false;
        std::uint32_t prev = 0;
        for (int i = 0; i < 256; ++i) {
            std::uint32_t v = be32(fanout + i * 4);
            // Rising values capped at count keep the range that find searches inside the id chunk.
            if (v < prev || v > count) return false;
            prev = v;
        }
        return true;
    }

    // Binary search over the sorted ids, narrowed by the first byte: for 0x05 it runs from fanout
    // slot 4 up to slot 5. The result is local to this layer, and position adds the base.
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

// The git_dir argument must end with a separator. A single file that maps but fails its checks
// ends the attempt; the chain is tried only when the single file cannot be mapped.
std::optional<CommitGraphFile> CommitGraphFile::open(const std::string& git_dir) {
    std::string info = git_dir + "objects/info/";
    CommitGraphFile graph;
    auto single = std::make_shared<Layer>();
    if (single->map(info + "commit-graph")) {
        if (!single->parse(0)) return std::nullopt;
        graph.layers_.push_back(single);
    } else {
        std::ifstream chain(info + "commit-graphs/commit-graph-chain");
        if (!chain) return std::nullopt;
        std::string line;
        while (std::getline(chain, line)) {
            if (line.empty()) continue;
            if (line.size() != 40 || line.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
            auto layer = std::make_shared<Layer>();
            if (!layer->map(info + "commit-graphs/graph-" + line + ".graph")) return std::nullopt;
            // The chain names its lowest layer first, so the number of layers already loaded is
            // the number of base graphs this one must declare.
            if (!layer->parse(graph.layers_.size())) return std::nullopt;
            graph.layers_.push_back(layer);
        }
        if (graph.layers_.empty()) return std::nullopt;
    }
    std::uint64_t total = 0;
    for (auto& layer : graph.layers_) {
        // Layers of 100 and 20 commits get bases 0 and 100, so position 105 is entry 5 of the
        // second layer.
        layer->base = std::uint32_t(total);
        total += layer->count;
        if (total >= kNoParent) return std::nullopt;
    }
    graph.total_ = std::uint32_t(total);
    return graph;
}

// Searches from the top layer down and rewrites pos in place to the index within the layer found;
// null when pos lies past the last commit.
const CommitGraphFile::Layer* CommitGraphFile::layer_of(std::uint32_t& pos) const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        if (pos >= (*it)->base) {
            pos -= (*it)->base;
            return pos < (*it)->count ? it->get() : nullptr;
        }
    }
    return nullptr;
}

std::uint32_t CommitGraphFile::position(const git_oid& id) const {
    for (const auto& layer : layers_) {
        std::uint32_t p = layer->find(id);
        if (p != npos) return layer->base + p;
    }
    return npos;
}

// The caller must pass a position below the total.
git_oid CommitGraphFile::id(std::uint32_t pos) const {
    git_oid id;
    const Layer* layer = layer_of(pos);
    std::memcpy(id.id, layer->oids + std::size_t(pos) * kHash, kHash);
    return id;
}

std::int64_t CommitGraphFile::time(std::uint32_t pos) const {
    const Layer* layer = layer_of(pos);
    const unsigned char* e = layer->cdat + std::size_t(pos) * kCdatEntry + kHash + 8;
    // The time has 34 bits: the low two bits of the first word are its top, the second word the
    // rest. The other 30 bits of the first word hold the generation number.
    std::uint64_t high = be32(e) & 0x3u;
    return std::int64_t(high << 32 | be32(e + 4));
}

// Appends positions that count across the layers. On false, out may already hold some parents, so
// the caller has to discard them.
bool CommitGraphFile::parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const {
    const Layer* layer = layer_of(pos);
    if (!layer) return false;
    const unsigned char* e = layer->cdat + std::size_t(pos) * kCdatEntry + kHash;
    std::uint32_t first = be32(e);
    std::uint32_t second = be32(e + 4);
    if (first == kNoParent) return true;
    // A parent may sit in a lower layer, so the bound is the total and not this layer's count.
    if (first >= total_) return false;
    out.push_back(first);
    if (second == kNoParent) return true;
    if (!(second & kExtraEdges)) {
        if (second >= total_) return false;
        out.push_back(second);
        return true;
    }
    // With three or more parents the second slot points into the edge list: 0x80000004 starts at
    // word 4 and reads on to the word with the top bit set. Running off the list without that mark
    // is a failure.
    for (std::size_t i = second & ~kExtraEdges; i < layer->edge_count; ++i) {
        std::uint32_t v = be32(layer->edges + i * 4);
        std::uint32_t p = v & ~kExtraEdges;
        if (p >= total_) return false;
        out.push_back(p);
        if (v & kExtraEdges) return true;
    }
    return false;
}

}  // namespace velmor_core
