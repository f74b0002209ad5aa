// Checks and preparations shared by the operations that write one path of
// the index or the working tree.
#pragma once

#include <functional>
#include <string>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree::paths {

// Refuses, with git's reasons, a path that lies beyond a symbolic link of
// the working tree, inside a submodule, or outside the sparse checkout (its
// index entry carries skip-worktree). `doing` names what was refused
// ("staged", "discarded").
GitStatus check_writable(git_repository* repo, git_index* index, const std::string& path, const char* doing);

// Whether the index holds the path as a conflict (any of stages 1 to 3).
bool has_conflict(git_index* index, const std::string& path);

// Calls `visit(base, ours, theirs)` for each conflicted path of the index in
// index order (an absent side is null) until it answers false. Answers 0, or
// the failing libgit2 code, which ends the walk: a failed step never repeats.
using ConflictVisitor =
    std::function<bool(const git_index_entry* base, const git_index_entry* ours, const git_index_entry* theirs)>;
int for_each_conflict(git_index* index, const ConflictVisitor& visit);

// Refuses a path the index holds as a conflict.
GitStatus check_merged(git_index* index, const std::string& path);

// Whether the index entry of the path at stage 0 carries skip-worktree.
bool skips_worktree(git_index* index, const std::string& path);

// Makes ready to write `path` anew: a symbolic link met on the way to it is
// removed (a directory will be created in its place), and the path itself is
// removed when it is a symbolic link or a file with more than one link, so
// that writing it never reaches a file outside it.
GitStatus clear_links(const std::string& workdir, const std::string& path);

}  // namespace velmor_core::worktree::paths
