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

// The same for the reads that go through libgit2 over any part of the
// history (a commit's detail, a revision, a file's history and blame, a
// comparison): a pack whose entries are deltas of each other, on which
// libgit2 would resolve the chain for ever, is refused first.
velmor_core::Result<velmor_core::Repository, std::string> open_for_history(const std::string& path);

}  // namespace velmor_lib
