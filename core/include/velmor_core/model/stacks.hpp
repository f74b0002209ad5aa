// The branch stacks model: which local branch sits on which, how far each has
// moved, and whether its work already reached the trunk.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core {

enum class BranchState {
    Current = 0,       // up to date with its parent, or grows from the trunk
    NeedsRestack = 1,  // its parent moved on or was rewritten
    Squashed = 2,      // its change landed in the trunk as one commit
    Landed = 3,        // its tip is contained in the trunk
};

// "current", "needs-restack", "squashed", "landed".
const char* state_word(BranchState state);

struct Branch {
    std::string name;
    std::optional<std::string> parent;  // none when it grows from the trunk, and for the trunk
    std::uint64_t commits_ahead = 0;    // own commits above the merge base with its base
    git_oid tip{};
    std::optional<git_oid> rebase_from;  // the commit after which its own work begins
    bool is_trunk = false;
    std::optional<git_oid> landed_in;  // the trunk commit holding its squashed change
    BranchState state = BranchState::Current;
};

struct Stacks {
    std::string trunk;
    std::vector<Branch> branches;  // the trunk first, then by name (bytes)

    // The first branch whose name equals `name` byte for byte.
    const Branch* get(std::string_view name) const;
};

// Default trunk names, in the order they are looked for.
inline constexpr const char* kTrunkCandidates[] = {"main", "master", "trunk", "develop"};

class Error {
public:
    enum class Kind { Git, NoTrunk };

    static Error git(GitError e) { return Error(Kind::Git, std::move(e)); }
    static Error no_trunk() { return Error(Kind::NoTrunk, {}); }

    Kind kind() const { return kind_; }
    const GitError& git_error() const { return git_; }
    // The text shown to the user: libgit2's full error (message, class,
    // code) for Git failures.
    std::string text() const;
    explicit operator std::string() const { return text(); }

private:
    Error(Kind k, GitError e) : kind_(k), git_(std::move(e)) {}
    Kind kind_;
    GitError git_;
};

// Reads the local branches of `repo` into stacks. The trunk is `trunk` when
// given, else the first of main, master, trunk and develop that exists.
Result<Stacks, Error> read(git_repository* repo, std::optional<std::string> trunk);

// The same read for one local branch: stacks whose only branch is `name`,
// exactly as `read` gives it (none when `read` lists no such branch), without
// working out the other branches' parents and states. A branch the full read
// could not read still fails it; a failure while working out another
// branch's parent or state does not.
Result<Stacks, Error> read_branch(git_repository* repo, std::optional<std::string> trunk, const std::string& name);

namespace detail {
// The same read holding at most `own_graph_limit` commits off the trunk in
// memory; with 0 every ancestry question goes to libgit2 (tests compare both).
// With `every_patch_id` the patch id of every own commit is worked out as its
// branch's lists are made, instead of only where the files of two commits
// match (tests compare both).
// With `only`, the one branch of that name (see `read_branch`).
Result<Stacks, Error> read(git_repository* repo, std::optional<std::string> trunk, size_t own_graph_limit,
                           bool every_patch_id = false, const std::string* only = nullptr);
}  // namespace detail

}  // namespace velmor_core
