// The laid-out history: `commit_graph`.
//
// A long history with many open topics has millions of connections (every
// lane a row passes down is one), so the rows are laid out only as the reply
// leaves, each written out as the layout hands it over: neither the rows nor
// the reply's whole text are ever held together.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "velmor_core/model/graph.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

namespace {

constexpr std::uint64_t kDefaultLimit = 50000;

using Clock = std::chrono::steady_clock;

std::string_view kind_word(velmor_core::graph::RefKind kind) {
    switch (kind) {
        case velmor_core::graph::RefKind::Branch: return "branch";
        case velmor_core::graph::RefKind::Remote: return "remote";
        case velmor_core::graph::RefKind::Tag: return "tag";
        case velmor_core::graph::RefKind::Head: return "head";
    }
    return "branch";
}

// The row's record as the record writer builds it (for the writers check).
RowDto row_record(const velmor_core::graph::Row& row) {
    RowDto r;
    r.id = velmor_core::hex(row.id);
    r.short_.assign(r.id, 0, 7);
    r.summary = row.summary;
    r.author = row.author;
    r.email = row.email;
    r.time = row.time;
    r.lane = row.lane;
    for (const auto& c : row.connections) r.connections.push_back(ConnectionDto{c.from, c.to, c.lane});
    for (const auto& ref : row.refs) r.refs.push_back(RefDto{ref.name, std::string(kind_word(ref.kind))});
    return r;
}

// The texts of 0 ... 999, four bytes each (the last one the length).
struct SmallNumbers {
    char text[1000][4];
    constexpr SmallNumbers() : text{} {
        for (int v = 0; v < 1000; ++v) {
            int n = v < 10 ? 1 : v < 100 ? 2 : 3;
            int x = v;
            for (int i = n - 1; i >= 0; --i) {
                text[v][i] = char('0' + x % 10);
                x /= 10;
            }
            text[v][3] = char(n);
        }
    }
};
constexpr SmallNumbers kSmall;

// Writes `v` at `p` (which has room for 20 bytes), returning the end: lanes
// are small numbers, copied from a table.
inline char* put_number(char* p, std::uint64_t v) {
    if (v < 1000) {
        std::memcpy(p, kSmall.text[v], 4);
        return p + kSmall.text[v][3];
    }
    char buf[20];
    char* e = buf + sizeof buf;
    char* b = e;
    do {
        *--b = char('0' + v % 10);
        v /= 10;
    } while (v);
    std::memcpy(p, b, std::size_t(e - b));
    return p + (e - b);
}

template <std::size_t N>
inline char* put(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

// One row, as write_json of its RowDto writes it.
void write_row(JsonOut& out, const velmor_core::graph::Row& row) {
    char id[GIT_OID_HEXSZ];
    git_oid_fmt(id, &row.id);
    out.raw("{\"id\":\"");
    out.raw(std::string_view(id, GIT_OID_HEXSZ));
    out.raw("\",\"short\":\"");
    out.raw(std::string_view(id, 7));
    out.raw("\",\"summary\":");
    out.string(row.summary);
    out.raw(",\"author\":");
    out.string(row.author);
    out.raw(",\"email\":");
    out.string(row.email);
    out.raw(",\"time\":");
    out.number(row.time);
    out.raw(",\"lane\":");
    out.number(std::uint64_t(row.lane));
    out.raw(",\"connections\":[");
    // The segments are written in place: they are most of the text.
    constexpr std::size_t kMost = sizeof(",{\"from\":,\"to\":,\"lane\":}") + 3 * 20;
    bool first = true;
    for (const auto& c : row.connections) {
        char* begin = out.room(kMost);
        char* p = begin;
        if (!first) *p++ = ',';
        first = false;
        p = put(p, "{\"from\":");
        p = put_number(p, c.from);
        p = put(p, ",\"to\":");
        p = put_number(p, c.to);
        p = put(p, ",\"lane\":");
        p = put_number(p, c.lane);
        *p++ = '}';
        out.wrote(std::size_t(p - begin));
    }
    out.raw("],\"refs\":[");
    first = true;
    for (const auto& ref : row.refs) {
        out.raw(first ? "{\"name\":" : ",{\"name\":");
        first = false;
        out.string(ref.name);
        out.raw(",\"kind\":\"");
        out.raw(kind_word(ref.kind));
        out.raw("\"}");
    }
    out.raw("]}");
}

// A started layout and what its reply needs: the repository it reads stays
// open as long as the layout.
struct GraphRun {
    velmor_core::Repository repo;
    std::optional<velmor_core::graph::Layout> layout;
    Clock::duration started{};  // the walk's time
    velmor_core::graph::Row row;
};

// Writes the whole reply, laying the rows out from the top.
std::optional<std::string> write_graph(GraphRun& run, JsonOut& out) {
    auto& layout = *run.layout;
    layout.restart();
    // The build's time: the walk and the layout, not the writing.
    Clock::duration took = run.started;
    out.raw("{\"rows\":[");
    bool first = true;
    for (;;) {
        auto next_started = Clock::now();
        auto more = layout.next(run.row);
        took += Clock::now() - next_started;
        if (!more) return std::string(more.error());
        if (!*more) break;
        if (!first) out.raw(',');
        first = false;
        write_row(out, run.row);
    }
    std::uint64_t lane_count = std::max<std::uint64_t>(layout.lane_count(), 1);
    std::uint64_t took_ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    out.raw("],\"laneCount\":");
    out.number(lane_count);
    out.raw(",\"tookMs\":");
    out.number(took_ms);
    out.raw(layout.cut() ? ",\"cut\":true}" : ",\"cut\":false}");
    return std::nullopt;
}

// With the writers check on: the reply's text beside the one the records of
// the whole graph give (tookMs taken from the text).
void check_against_records(GraphRun& run) {
    JsonOut streamed;
    if (auto broke = write_graph(run, streamed)) {
        std::fprintf(stderr, "the graph's rows broke off: %s\n", broke->c_str());
        std::abort();
    }
    std::string text = streamed.take();
    auto graph = velmor_core::graph::build(run.repo.get(), run.layout->row_count());
    if (!graph) {
        std::fprintf(stderr, "the graph could not be built again: %s\n", std::string(graph.error()).c_str());
        std::abort();
    }
    GraphDto dto;
    for (const auto& g : graph->rows) dto.rows.push_back(row_record(g));
    dto.laneCount = std::max<std::uint64_t>(graph->lane_count, 1);
    auto took = text.rfind(",\"tookMs\":");
    dto.tookMs = took == std::string::npos ? 0 : std::stoull(text.substr(took + 10));
    dto.cut = run.layout->cut();
    std::string records = write_compact(dto);
    if (records != text) writers_disagree(text, records);
}

}  // namespace

velmor_core::Result<GraphText, std::string> commit_graph(std::string path, std::optional<std::uint64_t> limit) {
    auto run = std::make_shared<GraphRun>();
    {
        VELMOR_TRY(repo, open(path));
        run->repo = std::move(repo);
    }
    std::size_t rows = limit.value_or(kDefaultLimit);
    auto started = Clock::now();
    // Reads everything the rows need: the layout that follows, while the
    // reply is written, cannot fail part way.
    auto layout = velmor_core::graph::Layout::start(run->repo.get(), rows);
    if (!layout) return velmor_core::fail(std::string(layout.error()));
    run->started = Clock::now() - started;
    run->layout.emplace(std::move(*layout));
    if (checking_writers()) check_against_records(*run);
    return GraphText{[run](JsonOut& out) { return write_graph(*run, out); }};
}

}  // namespace velmor_lib
