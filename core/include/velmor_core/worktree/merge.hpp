// Bringing other work onto HEAD: merging a branch, reverting a commit and
// cherry-picking one. A clean result is committed through the one commit
// writer; conflicts leave the repository stopped as git leaves it (the
// operation's head file, MERGE_MSG, the conflicts in the index and marked
// working files) for the Conflicts view and `commit` to conclude.
#pragma once

#include <string>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree {

enum class MergeOutcome {
    UpToDate,     // the branch is already in HEAD's history
    FastForward,  // HEAD's branch moved forward to the branch's commit
    Merged,       // a merge commit was written on HEAD
    Conflicted,   // stopped with conflicts, the repository in the merge state
};

// Merges a local branch, or else a remote-tracking branch by its short name
// ("origin/main"), into HEAD.
GitResult<MergeOutcome> merge(git_repository* repo, const std::string& branch);

// Adds a commit that undoes the commit `rev` names. True when the commit was
// written, false when the revert stopped on conflicts.
GitResult<bool> revert(git_repository* repo, const std::string& rev);

// Adds a commit that repeats the commit `rev` names, with its message. True
// when the commit was written, false when it stopped on conflicts.
GitResult<bool> cherry_pick(git_repository* repo, const std::string& rev);

}  // namespace velmor_core::worktree
