// Where the current branch's own work begins, for the commands that rewrite
// or absorb into it.
#pragma once

#include <git2.h>

#include <string>

#include "velmor_core/result.hpp"

namespace velmor_lib {

// The tip of the current branch's parent in the stacks model, or the trunk's
// tip when it has none (also on the trunk itself and on a detached HEAD).
// Fails with "absorb needs to be on a branch" when HEAD cannot be read.
velmor_core::Result<git_oid, std::string> absorb_boundary(git_repository* repo);

}  // namespace velmor_lib
