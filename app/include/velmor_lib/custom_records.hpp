// Result records written by hand (records with variants), for the generated
// records to include.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor_lib/json.hpp"

namespace velmor_lib {

// The outcome of a patch-application command: "all" (no session left) or
// "conflicted" (git am stopped with its session left).
struct AppliedDto {
    bool conflicted = false;
    std::uint64_t commits = 0;  // "all"
    std::uint64_t applied = 0;  // "conflicted"
    std::string detail;         // "conflicted"
    std::uint64_t total = 0;    // "conflicted": patches in the whole series, 0 when unknown
};

inline void to_json(Json& j, const AppliedDto& r) {
    j = Json::object();
    if (r.conflicted) {
        j["state"] = "conflicted";
        j["applied"] = r.applied;
        j["detail"] = r.detail;
        j["total"] = r.total;
    } else {
        j["state"] = "all";
        j["commits"] = r.commits;
    }
}

// One stretch of a conflicted file: {"kind":"hunk","ours":[..],"theirs":[..],
// "base":[..] or null} or {"kind":"settled","lines":[..]}.
struct RegionDto {
    struct Hunk {
        std::vector<std::string> ours;
        std::vector<std::string> theirs;
        std::optional<std::vector<std::string>> base;
    };
    struct Settled {
        std::vector<std::string> lines;
    };
    std::variant<Hunk, Settled> value;
};

inline void to_json(Json& j, const RegionDto& r) {
    j = Json::object();
    if (const auto* h = std::get_if<RegionDto::Hunk>(&r.value)) {
        j["kind"] = "hunk";
        j["ours"] = to_json_value(h->ours);
        j["theirs"] = to_json_value(h->theirs);
        j["base"] = to_json_value(h->base);
    } else {
        j["kind"] = "settled";
        j["lines"] = to_json_value(std::get<RegionDto::Settled>(r.value).lines);
    }
}

inline void write_json(JsonOut& out, const RegionDto& r) {
    if (const auto* h = std::get_if<RegionDto::Hunk>(&r.value)) {
        out.raw(R"({"kind":"hunk","ours":)");
        write_json(out, h->ours);
        out.raw(R"(,"theirs":)");
        write_json(out, h->theirs);
        out.raw(R"(,"base":)");
        write_json(out, h->base);
        out.raw('}');
    } else {
        out.raw(R"({"kind":"settled","lines":)");
        write_json(out, std::get<RegionDto::Settled>(r.value).lines);
        out.raw('}');
    }
}

inline std::size_t json_size_hint(const RegionDto& r) {
    if (const auto* h = std::get_if<RegionDto::Hunk>(&r.value))
        return 48 + json_size_hint(h->ours) + json_size_hint(h->theirs) + json_size_hint(h->base);
    return 32 + json_size_hint(std::get<RegionDto::Settled>(r.value).lines);
}
// A result written out only as the reply leaves (the commit graph's rows,
// laid out while they are written, so that neither the rows nor the whole
// text ever sit in memory together): a writer of its compact JSON text,
// which answers an error text when it broke off.
struct GraphText {
    std::function<std::optional<std::string>(JsonOut&)> write;
};
inline void to_json(Json& j, const GraphText& v) {
    JsonOut out;
    j = v.write(out) ? Json() : Json::parse(out.take());
}
inline void write_json(JsonOut& out, const GraphText& v) { v.write(out); }
inline std::size_t json_size_hint(const GraphText&) { return 0; }
// A file diff written out from the file's bytes (a whole file added or
// deleted, its lines never held one by one) or from its records: its compact
// JSON text, that of a FileDiffDto. The dispatcher hands the text over as it is.
struct FileDiffText {
    std::string text;
};
inline void to_json(Json& j, const FileDiffText& v) { j = Json::parse(v.text); }
inline void write_json(JsonOut& out, const FileDiffText& v) { out.raw(v.text); }
inline std::size_t json_size_hint(const FileDiffText& v) { return v.text.size(); }

}  // namespace velmor_lib
