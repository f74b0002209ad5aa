// Checks and steps shared by rewrite, restack and absorb.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::rewrite::detail {

// Whether any tracked file differs between HEAD, the index and the working
// tree (conflicts included); untracked and ignored files do not count.
GitResult<bool> tracked_changes(git_repository* repo);

// Why a branch cannot be replayed in this worktree now: an operation in
// progress (its state), tracked changes, or a failure reading either; none
// when the replay may start. `Error` is the caller's own error type.
template <class Error>
std::optional<Error> not_ready(git_repository* repo) {
    if (int state = git_repository_state(repo); state != GIT_REPOSITORY_STATE_NONE) {
        Error e = Error::of(Error::Kind::InProgress);
        e.state = state;
        return e;
    }
    auto dirty = tracked_changes(repo);
    if (!dirty) return Error::from(dirty.error());
    if (*dirty) return Error::of(Error::Kind::Dirty);
    return std::nullopt;
}

// The folder of another worktree of the repository whose HEAD names the
// branch `full_name` ("refs/heads/..."); none when no other worktree does.
GitResult<std::optional<std::string>> checked_out_elsewhere(git_repository* repo, const std::string& full_name);

// The path of the first conflict of the index: its "ours" side, else
// "theirs", else the ancestor; none when there is no conflict to read.
std::optional<std::string> first_conflict(git_index* index);

// The tree of the commit's first parent, the empty tree for a root commit.
// A parent that cannot be loaded (a shallow clone's boundary) is an error.
GitResult<Tree> base_tree(git_repository* repo, const git_commit* commit);

// Applies the commit's own change to `onto` in memory. Returns the merged
// index (which may hold conflicts).
GitResult<Index> merge_change(git_repository* repo, const git_commit* commit, const git_tree* onto);

// Brings the index and working tree from `from` to `to` without touching a
// file that is untracked or ignored or that differs from `from`; refuses
// before writing anything when a file is in the way (its path in
// `in_the_way`).
GitStatus checkout_between(git_repository* repo, const git_tree* from, const git_tree* to,
                           std::optional<std::string>& in_the_way);

// Moves the branch `full_name` from `old_tip` to `new_tip` (only while it is
// still at `old_tip`), with `reflog` as the entry. When this worktree has the
// branch checked out, the index and working tree follow first, as
// `checkout_between` does (a file in the way: its path in `in_the_way` and
// nothing moved); should the reference then fail to move, the working tree
// goes back to `old_tip`.
GitStatus move_branch(git_repository* repo, const std::string& full_name, const git_oid& old_tip,
                      const git_oid& new_tip, const char* reflog, std::optional<std::string>& in_the_way);

// The short name of the branch HEAD names in this worktree; none when HEAD
// is detached or unborn.
std::optional<std::string> head_branch(git_repository* repo);

}  // namespace velmor_core::rewrite::detail
