// Moving one branch of a stack onto the current tip of its parent branch.
#pragma once

#include <optional>
#include <string>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::restack {

struct Error {
    enum class Kind { Git, InProgress, Dirty, Conflict, CheckedOutElsewhere, InTheWay };
    Kind kind = Kind::Git;
    GitError git;                      // Git
    int state = 0;                     // InProgress
    std::optional<std::string> path;   // Conflict, InTheWay; CheckedOutElsewhere: the worktree
    std::string branch;                // CheckedOutElsewhere

    static Error of(Kind k) {
        Error r;
        r.kind = k;
        return r;
    }
    static Error from(GitError e) {
        Error r;
        r.git = std::move(e);
        return r;
    }
    std::string text() const;
    explicit operator std::string() const { return text(); }
};

struct Restacked {
    git_oid tip;
    bool in_stash = false;  // the uncommitted work did not go back cleanly
};

// The commit the local branch `name` points at.
GitResult<git_oid> tip(git_repository* repo, const std::string& name);

// Replays the own commits of `branch` (those after `from`, or after its merge
// base with `parent` when absent) onto `parent`'s tip, in memory, and moves
// the branch there. HEAD keeps naming what it named; when it names the branch
// the index and working tree follow it. A conflict changes nothing.
Result<git_oid, Error> restack(git_repository* repo, const std::string& branch, const std::string& parent,
                               const std::optional<git_oid>& from);

// The same with the uncommitted changes of tracked files put aside in a
// stash first and given back afterwards.
Result<Restacked, Error> restack_stashing(git_repository* repo, const std::string& branch, const std::string& parent,
                                          const std::optional<git_oid>& from);

}  // namespace velmor_core::restack
