// Moving between branches and commits without losing uncommitted work:
// switching (plain or carrying the work through a stash), visiting a commit,
// creating, deleting and renaming local branches, describing where HEAD
// stands, and resetting the current branch.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree {

// The outcome of a safe switch to a local branch.
struct Switched {
    // The working tree holds the branch's tree and HEAD names the branch.
    struct Done {};
    // Files are in the way; nothing was changed. Paths are relative to the
    // working tree, `/`-separated, sorted by their bytes, without duplicates.
    struct Blocked {
        std::vector<std::string> paths;
    };
    std::variant<Done, Blocked> outcome;

    bool done() const { return std::holds_alternative<Done>(outcome); }
    const Blocked* blocked() const { return std::get_if<Blocked>(&outcome); }
};

// A branch whose work reached the trunk and that the user asked to delete.
struct Finished {
    std::string name;
    std::optional<std::string> landed_in;  // the trunk commit holding its squashed change
    bool squashed = false;                 // landed as one squashed commit
};

// Where HEAD stands.
struct HeadDescription {
    std::string id;                        // 40 hexadecimal digits
    std::string summary;                   // empty when the commit has none
    std::vector<std::string> on_branches;  // detached: local branches containing HEAD, sorted
    std::optional<std::string> branch;     // HEAD's short name when on a branch
    bool detached = false;
};

// Switches to the local branch `branch` (never a revision): checks out its
// tree safely, then points HEAD at it. Files in the way are answered as
// Blocked and nothing changes.
GitResult<Switched> checkout(git_repository* repo, const std::string& branch);

// Stashes every change (untracked files included), switches to `branch` and
// gives the work back. Answers true when the switch was done but the work
// stayed in the stash entry "Velmor: switching to <branch>" because it did
// not go back cleanly. A switch that does not happen pops the work back and
// fails.
GitResult<bool> checkout_stashing(git_repository* repo, const std::string& branch);

// Detaches HEAD at the commit `rev` names; refuses while tracked files have
// changes, and never overwrites an untracked file.
GitStatus checkout_commit(git_repository* repo, const std::string& rev);

// Creates the local branch `name` at `at` (HEAD when none), never
// overwriting, and switches to it when `switch_to` is true. A switch that
// fails keeps the new branch.
GitStatus create_branch(git_repository* repo, const std::string& name, const std::optional<std::string>& at,
                        bool switch_to);

// Deletes a local branch other than HEAD's; unless forced, only when HEAD
// contains its tip.
GitStatus delete_branch(git_repository* repo, const std::string& name, bool force);

// Renames a local branch, never overwriting another.
GitStatus rename_branch(git_repository* repo, const std::string& from, const std::string& to);

// Deletes a finished branch: one that landed squashed is deleted with force,
// but only while the stacks model still finds it finished and landed in the
// same trunk commit; any other must pass the merged test.
GitStatus delete_finished(git_repository* repo, const Finished& finished);

// Describes HEAD; none when HEAD cannot be read (before the first commit).
GitResult<std::optional<HeadDescription>> head_description(git_repository* repo);

// Resets the current branch (or a detached HEAD) to `rev`; `mode` is
// "soft", "mixed" or "hard".
GitStatus reset_to(git_repository* repo, const std::string& rev, const std::string& mode);

}  // namespace velmor_core::worktree
