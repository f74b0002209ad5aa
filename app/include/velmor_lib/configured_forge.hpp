// The forge kind a user configured for a repository (`velmor.forge`).
#pragma once

#include <git2.h>

#include <optional>
#include <string>

namespace velmor_lib {

// The value of `velmor.forge` at the most specific level that sets it; none
// when unset, unreadable or not valid UTF-8.
std::optional<std::string> configured_forge(git_repository* repo);

}  // namespace velmor_lib
