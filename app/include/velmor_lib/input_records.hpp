// The two records the front end sends inside list arguments.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "velmor_core/result.hpp"

namespace velmor_lib {

// Marker key under which parse_payload records the keys an object had twice.
extern const char* const kDuplicateKeys;

// Why a text argument with a NUL character is refused.
extern const char* const kTextWithNul;

// How deep an argument value may nest (an object or array is one level).
constexpr std::size_t kMaxNesting = 100;
// The nesting of a value: 0 for a plain value, 1 for an object or array of
// plain values, ...; counted without recursion.
std::size_t nesting(const nlohmann::json& value);

struct FinishedDto {
    std::string name;
    std::optional<std::string> landedIn;
    bool squashed = false;
};

struct RewriteStepInput {
    std::string verb;
    std::string commit;
    std::optional<std::string> message;
};

// Read one element, as an object (other keys ignored, a known key given twice
// refused) or as an array of exactly three fields.
velmor_core::Result<FinishedDto, std::string> read_finished(const nlohmann::json& value);
velmor_core::Result<RewriteStepInput, std::string> read_rewrite_step(const nlohmann::json& value);

// How the JSON reader describes a value it did not expect: "string \"x\"",
// "integer `5`", "map", ...
std::string describe_json(const nlohmann::json& value);

}  // namespace velmor_lib
