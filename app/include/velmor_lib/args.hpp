// Argument readers of the dispatcher: one per argument type.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor_core/result.hpp"
#include "velmor_lib/input_records.hpp"

namespace velmor_lib::args {

// Generated dispatcher code tests each Result before the command runs: an error text becomes the
// failure reply at once, while a value is moved into the command's parameter.
template <class T>
using Read = velmor_core::Result<T, std::string>;

// A text value: a JSON string without NUL characters; other values fail with
// the reader's description.
velmor_core::Result<std::string, std::string> text_value(const nlohmann::json& v);

// Reader names and value types must match the table in gen_commands.cpp's arg_type: a "text"
// argument "path" of a command "open" generates args::text(p, "path", "open").
Read<std::string> text(const nlohmann::json& p, const char* key, const char* command);
// Two layers: only a failed Result stops the dispatch, so an empty optional inside a successful
// one still reaches the command.
Read<std::optional<std::string>> optional_text(const nlohmann::json& p, const char* key, const char* command);
Read<bool> flag(const nlohmann::json& p, const char* key, const char* command);
Read<std::uint64_t> whole(const nlohmann::json& p, const char* key, const char* command);
Read<std::optional<std::uint64_t>> optional_whole(const nlohmann::json& p, const char* key, const char* command);
Read<std::vector<std::string>> text_list(const nlohmann::json& p, const char* key, const char* command);
Read<std::vector<std::uint64_t>> number_list(const nlohmann::json& p, const char* key, const char* command);
Read<std::vector<FinishedDto>> finished_list(const nlohmann::json& p, const char* key, const char* command);
Read<std::vector<RewriteStepInput>> rewrite_step_list(const nlohmann::json& p, const char* key, const char* command);
// Hands the command a JSON value instead of a typed record.
Read<nlohmann::json> object(const nlohmann::json& p, const char* key, const char* command);

}  // namespace velmor_lib::args
