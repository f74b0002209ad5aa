// How a command opens its repository.
#pragma once

#include <string>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_lib {

// Opens the repository that contains `path` (searching upward); failure is
// libgit2's message text alone. Repositories that use per-worktree
// configuration, precious objects or a partial clone open too, with the
// worktree's own configuration read as git reads it.
velmor_core::Result<velmor_core::Repository, std::string> open(const std::string& path);

}  // namespace velmor_lib
