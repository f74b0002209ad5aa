// JSON of result records: keys in field order, compact, invalid UTF-8 replaced.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor_lib {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD; never throws.
std::string dump_compact(const Json& value);

inline Json to_json_value(const std::string& v) { return Json(v); }
inline Json to_json_value(bool v) { return Json(v); }
inline Json to_json_value(std::uint64_t v) { return Json(v); }
inline Json to_json_value(std::int64_t v) { return Json(v); }
inline Json to_json_value(std::uint32_t v) { return Json(static_cast<std::uint64_t>(v)); }
inline Json to_json_value(std::int32_t v) { return Json(static_cast<std::int64_t>(v)); }
// The session object keeps nlohmann::json's sorted keys at every level.
inline Json to_json_value(const nlohmann::json& v) { return Json::parse(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); }
template <class T>
    requires requires(Json& j, const T& t) { to_json(j, t); }
Json to_json_value(const T& v) {
    Json j;
    to_json(j, v);
    return j;
}
template <class T>
Json to_json_value(const std::optional<T>& v) {
    return v ? to_json_value(*v) : Json(nullptr);
}
template <class T>
Json to_json_value(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(to_json_value(x));
    return a;
}

}  // namespace velmor_lib
