// The one gate every write that moves HEAD, the index or the working tree
// passes before it touches anything: it checks first (an operation git has
// stopped, a branch another worktree holds, files in the way, untracked
// files a folder would lose, work outside the sparse checkout) and only then
// makes the paths about to be written safe to write (a link standing at one
// of them is replaced, never written through). A refusal changes nothing.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree::guard {

// Refuses while git has an operation stopped (merge, cherry-pick, revert,
// rebase, patch application); a bisection is no obstacle. `doing` names the
// refused write as git's words do: "switch branch", "amend", "stash".
GitStatus check_no_stopped_operation(git_repository* repo, const std::string& doing);

// The folder of another worktree of the repository whose HEAD names the
// branch `full_name` ("refs/heads/..."); none when no other worktree does.
GitResult<std::optional<std::string>> checked_out_elsewhere(git_repository* repo, const std::string& full_name);

// Refuses a switch to `branch` (a short name) that another worktree has
// checked out.
GitStatus check_not_elsewhere(git_repository* repo, const std::string& branch);

// A tree update as libgit2's checkout performs it: runs the checkout with
// the options it is handed (strategy and all).
using Update = std::function<int(git_checkout_options&)>;

// Runs `update` with `strategy` as a dry run and answers the paths that
// block it (files in the way, and folders the update would replace by a
// file while they hold files the index does not track), sorted, without
// duplicates. When nothing blocks, each path the update will write is made
// safe first: a symbolic link standing in its leading folders or at the path
// that the index does not track is removed, as git removes it, and a file
// with other hard links is replaced by a copy of its own, so the update
// never writes outside the working tree. Every check comes before the first
// change.
// `error` is libgit2's own refusal of the dry run, when it refused.
struct Blocked {
    std::vector<std::string> paths;
    std::optional<GitError> error;
    bool any() const { return !paths.empty() || error.has_value(); }
};
GitResult<Blocked> prepare(git_repository* repo, unsigned strategy, const Update& update);

// The same, for callers with no answer for blocked paths: they become the
// error `untracked_lost` names, or libgit2's own refusal when it made one.
GitStatus prepare_or_refuse(git_repository* repo, unsigned strategy, const Update& update);

// The refusal for folders an update would replace while they hold
// untracked files.
GitError untracked_lost(const std::vector<std::string>& folders);

// Makes ready a hard reset (or any forced update) to `tree`: every path it
// writes, where the tree differs from the index or the working tree, is
// cleared of links as `paths::clear_links` clears one.
GitStatus clear_links_for_reset(git_repository* repo, const git_tree* tree);

// The paths of the index that carry skip-worktree (outside the sparse
// checkout, or set aside with update-index), with whether a file stands at
// each.
struct SkipWorktree {
    std::set<std::string> present;
    std::set<std::string> absent;
    bool empty() const { return present.empty() && absent.empty(); }
};
GitResult<SkipWorktree> skip_worktree_entries(git_repository* repo);

// Refuses a write that would record or reset skip-worktree paths: a stash
// would keep files outside the sparse checkout as deleted and put local
// content back to the committed text. `doing` is the refused write
// ("stashing").
GitStatus check_no_skip_worktree(git_repository* repo, const std::string& doing);

// Refuses a hard reset to `tree` that would overwrite a skip-worktree file
// whose content differs from `tree`'s.
GitStatus check_skip_worktree_kept(git_repository* repo, const SkipWorktree& kept, const git_tree* tree);

// After a reset rewrote the index: the paths of `kept` that the index still
// holds carry skip-worktree again, and with `remove_written`, files the
// reset wrote where none stood before are removed again, as git leaves a
// sparse checkout sparse.
GitStatus restore_skip_worktree(git_repository* repo, const SkipWorktree& kept, bool remove_written);

// Refuses a stash that keeps untracked files while a repository of its own
// stands inside an untracked folder: the stash would delete it, history
// and all.
GitStatus check_no_nested_repository(git_repository* repo);

}  // namespace velmor_core::worktree::guard
