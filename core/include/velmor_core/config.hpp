// Reading values from a Git configuration.
#pragma once

#include <git2.h>

#include <optional>
#include <string>

namespace velmor_core {

// A configuration string; absent when unset, unreadable or empty.
std::optional<std::string> config_string(git_config* cfg, const char* key);

}  // namespace velmor_core
