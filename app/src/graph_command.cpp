// The laid-out history: `commit_graph`.
#include <chrono>

#include "velmor_core/model/graph.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

namespace {

constexpr std::uint64_t kDefaultLimit = 50000;

const char* kind_word(velmor_core::graph::RefKind kind) {
    switch (kind) {
        case velmor_core::graph::RefKind::Branch: return "branch";
        case velmor_core::graph::RefKind::Remote: return "remote";
        case velmor_core::graph::RefKind::Tag: return "tag";
        case velmor_core::graph::RefKind::Head: return "head";
    }
    return "branch";
}

}  // namespace

velmor_core::Result<GraphDto, std::string> commit_graph(std::string path, std::optional<std::uint64_t> limit) {
    VELMOR_TRY(repo, open(path));
    auto started = std::chrono::steady_clock::now();
    auto graph = velmor_core::graph::build(repo.get(), limit.value_or(kDefaultLimit));
    auto took = std::chrono::steady_clock::now() - started;
    if (!graph) return velmor_core::fail(std::string(graph.error()));

    GraphDto dto;
    dto.rows.reserve(graph->rows.size());
    for (auto& row : graph->rows) {
        RowDto r;
        r.id = velmor_core::hex(row.id);
        r.short_ = r.id.substr(0, 7);
        r.summary = std::move(row.summary);
        r.author = std::move(row.author);
        r.email = std::move(row.email);
        r.time = row.time;
        r.lane = row.lane;
        r.connections.reserve(row.connections.size());
        for (const auto& c : row.connections) r.connections.push_back(ConnectionDto{c.from, c.to, c.lane});
        // Given back at once: the rows below reuse the room, so the reply's
        // records never sit beside a whole second copy of the graph.
        std::vector<velmor_core::graph::Connection>().swap(row.connections);
        r.refs.reserve(row.refs.size());
        for (auto& ref : row.refs) r.refs.push_back(RefDto{std::move(ref.name), kind_word(ref.kind)});
        dto.rows.push_back(std::move(r));
    }
    dto.laneCount = std::max<std::uint64_t>(graph->lane_count, 1);
    dto.tookMs = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return dto;
}

}  // namespace velmor_lib
