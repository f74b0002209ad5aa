// The stash list: pushing, applying, popping, dropping and the careful
// restore that gives an entry back only when it goes back cleanly.
#pragma once

#include <git2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree {

// One entry of the stash list.
struct Stashed {
    std::size_t index = 0;  // 0 for the newest
    std::string message;
    std::string id;  // the stash commit, 40 hexadecimal digits
};

// What a stash takes along besides the tracked changes.
enum class StashUntracked { Include, Leave };

// Stashes tracked (and, unless told to leave them, untracked) changes and
// removes them from the working tree; ignored files stay. Refuses, changing
// nothing, when an ignored path sits inside an untracked folder it would
// take (stashing would delete it and keep it nowhere), or while a link stands
// where it would put a tracked file back. Answers the new stash commit.
GitResult<git_oid> stash_push(git_repository* repo, const std::optional<std::string>& message,
                              StashUntracked untracked = StashUntracked::Include);

// Applies the entry and keeps it.
GitStatus stash_apply(git_repository* repo, std::size_t index);
// Applies the entry and drops it, but only when applying left no conflicts:
// a conflicted pop keeps the entry and fails saying so.
GitStatus stash_pop(git_repository* repo, std::size_t index);
// Drops the entry.
GitStatus stash_drop(git_repository* repo, std::size_t index);

// Gives the entry back only when it applies without conflicts, then drops
// it (true). A failed or conflicted application is undone and the entry
// stays (false).
GitResult<bool> restore_stash(git_repository* repo, std::size_t index);

// The stash list, newest first; empty when there is none.
std::vector<Stashed> stashes(git_repository* repo);

}  // namespace velmor_core::worktree
