// The linked worktrees of a repository: list, add, remove, prune.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktrees {

// One working directory sharing the repository's Git directory.
struct Worktree {
    std::string name;                   // "main" for the opened repository's own directory
    std::string path;                   // file-system path
    std::optional<std::string> branch;  // HEAD's short name ("HEAD" when detached); none when unreadable
    bool is_main = false;
    bool missing = false;  // the folder is gone
    bool is_current = false;
};

struct Error {
    enum class Kind { Git, BranchCheckedOut, IsMain, Dirty };
    Kind kind = Kind::Git;
    GitError git;        // Git
    std::string branch;  // BranchCheckedOut
    std::string path;    // BranchCheckedOut, Dirty

    std::string text() const;
    explicit operator std::string() const { return text(); }
};

template <class T>
using WtResult = Result<T, Error>;

WtResult<std::vector<Worktree>> list(git_repository* repo);

// Adds a worktree at `at` (a new or an empty folder) checking `branch` out
// (created at HEAD when it does not exist, and deleted again when the add
// fails); answers the new worktree's path. The worktree's name comes from the
// branch, numbered when another worktree has it.
WtResult<std::string> add(git_repository* repo, const std::string& at, const std::string& branch);

// Deletes the worktree's folder and forgets it. `name` must be one git lists.
// Never deletes a folder holding the repository's own or another worktree,
// nor repositories inside (or submodules kept with it) whose commits exist
// nowhere else. Without `force` a worktree with changes to tracked files,
// untracked files, a repository inside, checked-out submodules, or a lock is
// refused.
WtResult<void> remove(git_repository* repo, const std::string& name, bool force);

// Forgets the worktrees whose folders are gone, except those whose records
// keep submodule commits that exist nowhere else; answers how many.
WtResult<std::size_t> prune_missing(git_repository* repo);

// The worktree name for a branch: letters and digits (beyond ASCII too), "_"
// and "-" stay, every other character becomes "-", leading and trailing "-"
// go.
std::string sanitise(const std::string& branch);

}  // namespace velmor_core::worktrees
