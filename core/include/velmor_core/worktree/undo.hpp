// One undo step for the current branch, read from its reflog.
#pragma once

#include <optional>
#include <string>

#include "velmor_core/git.hpp"

namespace velmor_core::undo {

// The last move of the branch HEAD is on.
struct Undoable {
    std::string branch;   // short name
    std::string message;  // the reflog entry's message, "a change" when it has none
    git_oid new_id{};     // where the move took the branch (where it is now)
    git_oid old_id{};     // where it was before: the commit an undo returns to
    bool dirty = false;   // tracked files have uncommitted changes
};

// The newest reflog entry of the current branch, when it moved the branch;
// none on a detached HEAD, an empty reflog, a branch's first entry or an
// entry that left the branch where it was.
GitResult<std::optional<Undoable>> last(git_repository* repo);

// Resets the current branch to `id` (mixed when keeping changes, hard
// otherwise), but only while the undo is still the one `last` offers: the
// branch's newest move went from `id` to where the branch points now. When
// the branch has moved since, nothing is changed and the error says so.
GitStatus apply(git_repository* repo, const git_oid& id, bool keep_changes);

// Whether tracked files have staged or unstaged changes or conflicts;
// untracked and ignored files do not count. A status error reads as false.
bool has_changes(git_repository* repo);

}  // namespace velmor_core::undo
