// Result records written by hand (records with variants), for the generated
// records to include.
#pragma once

#include <cstdint>
#include <string>

#include "velmor_lib/json.hpp"

namespace velmor_lib {

// The outcome of a patch-application command: "all" (no session left) or
// "conflicted" (git am stopped with its session left).
struct AppliedDto {
    bool conflicted = false;
    std::uint64_t commits = 0;  // "all"
    std::uint64_t applied = 0;  // "conflicted"
    std::string detail;         // "conflicted"
};

inline void to_json(Json& j, const AppliedDto& r) {
    j = Json::object();
    if (r.conflicted) {
        j["state"] = "conflicted";
        j["applied"] = r.applied;
        j["detail"] = r.detail;
    } else {
        j["state"] = "all";
        j["commits"] = r.commits;
    }
}

}  // namespace velmor_lib
