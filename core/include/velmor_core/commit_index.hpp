// Committing what the index holds.
#pragma once

#include <string>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree {

// Writes the index as a commit on HEAD (a root commit on an unborn branch)
// with the default signature as author and committer and the message exactly
// as given, signed when the configuration asks; answers the new commit's id.
GitResult<git_oid> commit(git_repository* repo, const std::string& message);

}  // namespace velmor_core::worktree
