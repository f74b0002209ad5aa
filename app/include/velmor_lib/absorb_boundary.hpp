// Where the current branch's own work begins, for the commands that rewrite
// or absorb into it.
#pragma once

#include <git2.h>

#include <string>

#include "velmor_core/result.hpp"

namespace velmor_lib {

// The commit after which the current branch's own work begins in the stacks
// model: where its work begins relative to its parent (the parent's tip when
// it is up to date, the parent's old commit it still carries when the parent
// moved on or was rewritten), else the parent's tip, or the trunk's tip when
// it has no parent (also on the trunk itself and on a detached HEAD).
// Fails with "absorb needs to be on a branch" when HEAD cannot be read.
velmor_core::Result<git_oid, std::string> absorb_boundary(git_repository* repo);

}  // namespace velmor_lib
