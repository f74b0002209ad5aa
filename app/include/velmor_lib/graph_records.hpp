// Result records of `commit_graph` that are written by hand: a row's key
// "short" is a C++ keyword, so the member carries a trailing underscore and
// the JSON keys are written here; and every object reserves its members'
// room before they are added, since growing an ordered object copies its
// members (the whole list of rows, for the graph record).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor_lib/json.hpp"

namespace velmor_lib {

struct ConnectionDto {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t lane = 0;
};

inline void to_json(Json& j, const ConnectionDto& r) {
    j = Json::object();
    j.get_ref<Json::object_t&>().reserve(3);
    j["from"] = r.from;
    j["to"] = r.to;
    j["lane"] = r.lane;
}

struct RefDto {
    std::string name;
    std::string kind;  // "branch", "remote", "tag" or "head"
};

inline void to_json(Json& j, const RefDto& r) {
    j = Json::object();
    j.get_ref<Json::object_t&>().reserve(2);
    j["name"] = r.name;
    j["kind"] = r.kind;
}

struct RowDto {
    std::string id;
    std::string short_;
    std::string summary;
    std::string author;
    std::string email;
    std::int64_t time = 0;
    std::uint64_t lane = 0;
    std::vector<ConnectionDto> connections;
    std::vector<RefDto> refs;
};

inline void to_json(Json& j, const RowDto& r) {
    j = Json::object();
    j.get_ref<Json::object_t&>().reserve(9);
    j["id"] = r.id;
    j["short"] = r.short_;
    j["summary"] = r.summary;
    j["author"] = r.author;
    j["email"] = r.email;
    j["time"] = r.time;
    j["lane"] = r.lane;
    j["connections"] = to_json_value(r.connections);
    j["refs"] = to_json_value(r.refs);
}

struct GraphDto {
    std::vector<RowDto> rows;
    std::uint64_t laneCount = 0;
    std::uint64_t tookMs = 0;
};

inline void to_json(Json& j, const GraphDto& r) {
    j = Json::object();
    j.get_ref<Json::object_t&>().reserve(3);
    j["rows"] = to_json_value(r.rows);
    j["laneCount"] = r.laneCount;
    j["tookMs"] = r.tookMs;
}

}  // namespace velmor_lib
