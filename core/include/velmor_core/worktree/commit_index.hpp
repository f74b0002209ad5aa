// Committing what the index holds, concluding a stopped merge, cherry-pick
// or revert the way `git commit` does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree {

// The operation the Git folder records as stopped, waiting for a commit.
enum class Operation { None, Merge, CherryPick, Revert };

struct Stopped {
    Operation operation = Operation::None;
    std::vector<git_oid> merge_heads;  // a merge: MERGE_HEAD's ids, in file order
    bool fast_forward = true;          // a merge not started with --no-ff
    std::optional<git_oid> picked;     // a cherry-pick: the commit being picked
};

// Reads MERGE_HEAD, then CHERRY_PICK_HEAD, then REVERT_HEAD, as git decides
// what a commit concludes; a state file that cannot be read is an error.
GitResult<Stopped> stopped_operation(git_repository* repo);

// Writes the index as a commit on HEAD (a root commit on an unborn branch)
// with the message exactly as given, signed when the configuration asks, and
// answers the new commit's id. Paths only announced with `git add -N` stay
// out of it. A stopped operation is concluded as `git commit` concludes it:
// a merge gets HEAD and its merge heads as parents, a cherry-pick keeps the
// picked commit's author, and the operation's state files go. Unresolved
// conflicts, an identity a commit cannot carry, or a merge's automatic stash
// are refused before anything is written. Concluding a conflicted operation
// from the conflict view goes through this same function.
GitResult<git_oid> commit(git_repository* repo, const std::string& message);

}  // namespace velmor_core::worktree
