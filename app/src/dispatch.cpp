#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/input_records.hpp"

#include <set>
#include <vector>

namespace velmor_lib {

const char* const kDuplicateKeys = "\x01duplicate-keys";

Reply failure_reply(const std::string& text) { return Reply{false, dump_compact(Json(text))}; }

Reply not_found_reply(std::string_view name) { return failure_reply("Command " + std::string(name) + " not found"); }

velmor_core::Result<nlohmann::json, std::string> parse_payload(std::string_view text) {
    // Objects nest; each level remembers its keys and those seen twice.
    struct Level {
        std::set<std::string> keys;
        std::vector<std::string> twice;
    };
    std::vector<Level> levels;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
        case E::object_start: levels.emplace_back(); break;
        case E::key:
            if (!levels.empty() && parsed.is_string()) {
                auto k = parsed.get<std::string>();
                if (!levels.back().keys.insert(k).second) levels.back().twice.push_back(k);
            }
            break;
        case E::object_end:
            if (!levels.empty()) {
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
    } catch (const std::exception& e) {
        return velmor_core::fail(std::string(e.what()));
    }
}

}  // namespace velmor_lib
