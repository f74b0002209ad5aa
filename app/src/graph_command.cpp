// The laid-out history: `commit_graph`.
//
// A long history with many open topics has millions of connections (every
// lane a row passes down is one), so the rows are written out as the layout
// hands them over and never held as records together.
#include <charconv>
#include <chrono>
#include <cstring>

#include "velmor_core/model/graph.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/dispatch.hpp"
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

// The fields of a row's record but its connections; `r`'s room is reused
// from row to row.
void fill_fields(const velmor_core::graph::Row& row, RowDto& r) {
    r.id = velmor_core::hex(row.id);
    r.short_.assign(r.id, 0, 7);
    r.summary = row.summary;
    r.author = row.author;
    r.email = row.email;
    r.time = row.time;
    r.lane = row.lane;
    r.refs.clear();
    for (const auto& ref : row.refs) r.refs.push_back(RefDto{ref.name, kind_word(ref.kind)});
}

// A segment as the record writer writes it, in one piece.
void write_connection(JsonOut& out, const velmor_core::graph::Connection& c) {
    char buf[96];
    char* p = buf;
    auto put = [&p](std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    auto num = [&p](std::uint64_t v) { p = std::to_chars(p, p + 24, v).ptr; };
    put("{\"from\":");
    num(c.from);
    put(",\"to\":");
    num(c.to);
    put(",\"lane\":");
    num(c.lane);
    *p++ = '}';
    out.raw(std::string_view(buf, std::size_t(p - buf)));
}

std::size_t digits(std::uint64_t v) { return json_size_hint(v); }

// The length of the text write_row writes for the row; `fields` is reused.
std::size_t row_size(const velmor_core::graph::Row& row, RowDto& scratch, JsonOut& fields);

// One row, as write_json of its RowDto writes it.
void write_row(JsonOut& out, const velmor_core::graph::Row& row, RowDto& scratch) {
    fill_fields(row, scratch);
    out.raw("{\"id\":");
    write_json(out, scratch.id);
    out.raw(",\"short\":");
    write_json(out, scratch.short_);
    out.raw(",\"summary\":");
    write_json(out, scratch.summary);
    out.raw(",\"author\":");
    write_json(out, scratch.author);
    out.raw(",\"email\":");
    write_json(out, scratch.email);
    out.raw(",\"time\":");
    write_json(out, scratch.time);
    out.raw(",\"lane\":");
    write_json(out, scratch.lane);
    out.raw(",\"connections\":[");
    bool first = true;
    for (const auto& c : row.connections) {
        if (!first) out.raw(',');
        first = false;
        write_connection(out, c);
    }
    out.raw("],\"refs\":");
    write_json(out, scratch.refs);
    out.raw('}');
}

std::size_t row_size(const velmor_core::graph::Row& row, RowDto& scratch, JsonOut& fields) {
    velmor_core::graph::Row bare;
    bare.id = row.id;
    bare.summary = row.summary;
    bare.author = row.author;
    bare.email = row.email;
    bare.time = row.time;
    bare.lane = row.lane;
    bare.refs = row.refs;
    write_row(fields, bare, scratch);
    std::size_t n = fields.size();
    fields.take();
    constexpr std::size_t kFixed = sizeof("{\"from\":,\"to\":,\"lane\":}") - 1;
    for (const auto& c : row.connections) n += kFixed + digits(c.from) + digits(c.to) + digits(c.lane);
    if (!row.connections.empty()) n += row.connections.size() - 1;
    return n;
}

}  // namespace

velmor_core::Result<GraphText, std::string> commit_graph(std::string path, std::optional<std::uint64_t> limit) {
    VELMOR_TRY(repo, open(path));
    std::size_t rows = limit.value_or(kDefaultLimit);
    // The build's time: the walk and the first layout, without the measuring.
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    auto layout = velmor_core::graph::Layout::start(repo.get(), rows);
    if (!layout) return velmor_core::fail(std::string(layout.error()));
    Clock::duration took = Clock::now() - started;

    velmor_core::graph::Row row;
    RowDto scratch;
    // The rows are laid out twice: once to measure the text, so that it is
    // written into one buffer of its size, which is neither copied while it
    // grows nor joined from pieces at the end.
    std::size_t size = 64;
    {
        JsonOut fields;
        for (;;) {
            auto next_started = Clock::now();
            auto more = layout->next(row);
            took += Clock::now() - next_started;
            if (!more) return velmor_core::fail(std::string(more.error()));
            if (!*more) break;
            size += row_size(row, scratch, fields) + 1;
        }
        layout->restart();
    }
    JsonOut out;
    out.reserve(size);
    out.raw("{\"rows\":[");
    bool first = true;
    for (;;) {
        auto more = layout->next(row);
        if (!more) return velmor_core::fail(std::string(more.error()));
        if (!*more) break;
        if (!first) out.raw(',');
        first = false;
        write_row(out, row, scratch);
    }
    std::uint64_t lane_count = std::max<std::uint64_t>(layout->lane_count(), 1);
    std::uint64_t took_ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    out.raw("],\"laneCount\":");
    out.number(lane_count);
    out.raw(",\"tookMs\":");
    out.number(took_ms);
    out.raw('}');
    GraphText reply{out.take()};

    if (checking_writers()) {
        // The same reply through the whole graph and its records.
        auto graph = velmor_core::graph::build(repo.get(), rows);
        if (!graph) return velmor_core::fail(std::string(graph.error()));
        GraphDto dto;
        for (const auto& g : graph->rows) {
            RowDto r;
            fill_fields(g, r);
            for (const auto& c : g.connections) r.connections.push_back(ConnectionDto{c.from, c.to, c.lane});
            dto.rows.push_back(std::move(r));
        }
        dto.laneCount = std::max<std::uint64_t>(graph->lane_count, 1);
        dto.tookMs = took_ms;
        std::string records = write_compact(dto);
        if (records != reply.text) writers_disagree(reply.text, records);
    }
    return reply;
}

}  // namespace velmor_lib
