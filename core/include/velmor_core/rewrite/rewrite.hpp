// Rewriting the own commits of one branch: plans, replay and amend.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::rewrite {

// The most own commits a plan lists; a branch with more is not rewritten.
inline constexpr size_t kPlanBound = 500;

struct Step {
    struct Pick {
        git_oid commit;
    };
    // An absent message keeps the commit's own message, body and trailers
    // included.
    struct Reword {
        git_oid commit;
        std::optional<std::string> message;
    };
    struct Drop {
        git_oid commit;
    };
    struct Fixup {
        git_oid commit;
    };
    struct Squash {
        git_oid commit;
    };
    std::variant<Pick, Reword, Drop, Fixup, Squash> kind;

    const git_oid& commit() const;
    // "pick", "reword", "drop", "fixup" or "squash".
    const char* verb() const;
};

struct Error {
    enum class Kind {
        Git,
        InProgress,
        Dirty,
        FoldFirst,
        Conflict,
        // The steps do not name exactly the branch's own commits (it moved
        // since the plan was read, or the list was edited).
        Mismatch,
        // The branch has more own commits than a plan can hold.
        TooLong,
        // Another worktree has the branch checked out.
        CheckedOutElsewhere,
        // A file the new tip brings would replace an untracked or ignored one.
        InTheWay,
    };
    Kind kind = Kind::Git;
    GitError git;                      // Git
    int state = 0;                     // InProgress
    std::string summary;               // Conflict
    std::optional<std::string> path;  // Conflict, InTheWay; CheckedOutElsewhere: the worktree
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

// The name shown for a value of git_repository_state ("Merge", "Rebase", ...).
const char* state_word(int state);

// The commits reachable from `tip` and not from `base`, oldest first (parents
// before children), each as a pick step; at most kPlanBound of them.
Result<std::vector<Step>, Error> plan_for(git_repository* repo, const git_oid& tip, const git_oid& base);

// Replays `steps` onto `base` and moves the local branch `branch` to the
// result, checking it out when HEAD names it. The steps must name every
// commit between `base` and the branch's tip exactly once. Returns the new tip.
Result<git_oid, Error> apply(git_repository* repo, const std::string& branch, const git_oid& base,
                             const std::vector<Step>& steps);

// The tree that results from applying the commit's own change (against its
// first parent) to `onto`'s tree.
Result<Tree, Error> replay(git_repository* repo, const git_commit* commit, const git_commit* onto);

// Replaces HEAD's commit by one with the index's tree, the same parents and
// author, and `message` (the old message when absent). Returns the new id.
Result<git_oid, Error> amend(git_repository* repo, const std::optional<std::string>& message);

}  // namespace velmor_core::rewrite
