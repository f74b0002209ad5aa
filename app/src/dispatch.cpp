/*
 * Parses command payloads and shapes replies. parse_payload bounds the nesting and records
 * repeated keys inside the tree, because a parsed object keeps just one value per key. A Reply
 * holds either a finished body or a function that streams it, and whole() turns both into text. A
 * check switched on by the environment supports comparing two record writers, and a difference
 * ends the process.
 */
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/input_records.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace velmor_lib {

const char* const kDuplicateKeys = "\x01duplicate-keys";

Reply failure_reply(const std::string& text) { return Reply{false, write_compact(text), {}}; }

// A truthy result of the stream function means that writing failed; what was written so far is
// dropped.
std::optional<std::string> Reply::whole() const {
    if (!stream) return body;
    JsonOut out;
    if (stream(out)) return std::nullopt;
    return out.take();
}

// The variable is read at the first call and the answer kept, so later changes to the environment
// have no effect. Only the exact value "1" switches it on.
bool checking_writers() {
    static const bool on = [] {
        const char* v = std::getenv("VELMOR_CHECK_WRITERS");
        return v && std::string_view(v) == "1";
    }();
    return on;
}

void writers_disagree(const std::string& direct, const std::string& tree) {
    std::size_t at = 0;
    while (at < direct.size() && at < tree.size() && direct[at] == tree[at]) ++at;
    // Shows up to 80 bytes before the difference: one at byte 100 prints from byte 20, one at byte
    // 50 from the start. As from is never past either end, substr cannot throw.
    std::size_t from = at > 80 ? at - 80 : 0;
    std::fprintf(stderr, "the record writers disagree at byte %zu:\n  direct: %s\n  tree:   %s\n", at,
                 direct.substr(from, 160).c_str(), tree.substr(from, 160).c_str());
    std::abort();
}

Reply not_found_reply(std::string_view name) { return failure_reply("Command " + std::string(name) + " not found"); }

// For {"a":1,"a":2} the object keeps the 2 and gains a kDuplicateKeys entry listing "a".
velmor_core::Result<nlohmann::json, std::string> parse_payload(std::string_view text) {
    // Objects nest; each level remembers its keys and those seen twice.
    struct Level {
        std::set<std::string> keys;
        std::vector<std::string> twice;
    };
    std::vector<Level> levels;
    // The request's own object is one level above its arguments.
    constexpr std::size_t kMaxDepth = kMaxNesting + 1;
    // Counts arrays and objects alike, while levels grows only with objects, since arrays have no
    // keys.
    std::size_t depth = 0;
    struct TooDeep {};
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
        case E::array_start:
            // Thrown because returning false from the callback would only discard the value and
            // let the parser read on.
            if (++depth > kMaxDepth) throw TooDeep{};
            break;
        case E::array_end: --depth; break;
        case E::object_start:
            if (++depth > kMaxDepth) throw TooDeep{};
            levels.emplace_back();
            break;
        case E::key:
            if (!levels.empty() && parsed.is_string()) {
                auto k = parsed.get<std::string>();
                if (!levels.back().keys.insert(k).second) levels.back().twice.push_back(k);
            }
            break;
        case E::object_end:
            --depth;
            if (!levels.empty()) {
                // At its end the object is complete, so the marker can be added without the parser
                // taking it for a key of the input.
                if (!levels.back().twice.empty() && parsed.is_object()) parsed[kDuplicateKeys] = levels.back().twice;
                levels.pop_back();
            }
            break;
        default: break;
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), callback);
    } catch (const TooDeep&) {
        return velmor_core::fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    } catch (const std::exception& e) {
        return velmor_core::fail(std::string(e.what()));
    }
}

}  // namespace velmor_lib
