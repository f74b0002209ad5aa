/*
 * Supports replaying commits on top of other trees with libgit2: it detects local changes, merges
 * one commit's change in memory, updates the working tree and moves a branch. merge_change takes
 * its ancestor from base_tree and returns an index, in which first_conflict can look for a clash.
 * move_branch runs checkout_between before it touches the reference when the branch is the current
 * one, so a refused checkout leaves the branch where it was. The path that blocked a checkout
 * travels back through the in_the_way argument, beside the error.
 */
#include "replay_support.hpp"

#include <cstring>

#include "velmor_core/text.hpp"
#include "../worktree/tree_guard.hpp"
#include "../worktree/worktree_paths.hpp"

namespace velmor_core::rewrite::detail {

GitResult<bool> tracked_changes(git_repository* repo) {
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    // With no flags set, untracked and ignored files are left out, so only staged or unstaged
    // changes to tracked files count.
    opts.flags = 0;
    StatusList list;
    if (int rc = git_status_list_new(out(list), repo, &opts); rc < 0) return fail(git_failure(rc));
    return git_status_list_entrycount(list.get()) > 0;
}

namespace {

// What HEAD names in `repo`: the full reference name when it is symbolic.
std::optional<std::string> symbolic_head(git_repository* repo) {
    // Reads HEAD itself without following it, so a branch that has no commits yet is still named.
    // A detached HEAD holds a commit id and gives nothing.
    Reference head;
    if (git_reference_lookup(out(head), repo, "HEAD") < 0) return std::nullopt;
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    const char* target = git_reference_symbolic_target(head.get());
    return target ? std::optional<std::string>(target) : std::nullopt;
}

}  // namespace

GitResult<std::optional<std::string>> checked_out_elsewhere(git_repository* repo, const std::string& full_name) {
    return worktree::guard::checked_out_elsewhere(repo, full_name);
}

std::optional<std::string> first_conflict(git_index* index) {
    std::optional<std::string> path;
    int rc = worktree::paths::for_each_conflict(index, [&](const git_index_entry* ancestor, const git_index_entry* ours,
                                                           const git_index_entry* theirs) {
        // A side is null when the path does not exist there, for example `theirs` when that side
        // deleted the file, so the first entry present supplies the path.
        const git_index_entry* e = ours ? ours : theirs ? theirs : ancestor;
        if (e && e->path) path = lossy_utf8(e->path);
        return false;
    });
    // A failed walk is reported as no path, not as an error, so libgit2's error state is cleared.
    if (rc < 0) git_error_clear();
    return path;
}

// The tree that a commit's change is measured against: that of its first parent, or an empty tree
// for a root commit.
GitResult<Tree> base_tree(git_repository* repo, const git_commit* commit) {
    Tree tree;
    if (git_commit_parentcount(commit) == 0) {
        // Writing a builder with no entries stores the empty tree in the repository, which makes
        // the lookup below succeed.
        TreeBuilder builder;
        if (int rc = git_treebuilder_new(out(builder), repo, nullptr); rc < 0) return fail(git_failure(rc));
        git_oid empty;
        if (int rc = git_treebuilder_write(&empty, builder.get()); rc < 0) return fail(git_failure(rc));
        if (int rc = git_tree_lookup(out(tree), repo, &empty); rc < 0) return fail(git_failure(rc));
        return tree;
    }
    Commit parent;
    if (int rc = git_commit_parent(out(parent), commit, 0); rc < 0) {
        // The commit names a parent, yet the object cannot be loaded. A message with the short id
        // and a way out replaces libgit2's own.
        return fail(own_error("the parent of " + short_hex(*git_commit_id(commit)) +
                              " cannot be read (a shallow clone?) — fetch more history first"));
    }
    return commit_tree(parent.get());
}

// Replays a commit as a three-way merge: its base tree is the ancestor, `onto` is our side and the
// commit's tree is their side, so only what the commit changed is carried over. The result is an
// index in memory; the working tree is not touched. Conflicts do not make the call fail but are
// recorded in the index, so callers must check for them.
GitResult<Index> merge_change(git_repository* repo, const git_commit* commit, const git_tree* onto) {
    VELMOR_TRY(ancestor, base_tree(repo, commit));
    VELMOR_TRY(theirs, commit_tree(commit));
    git_merge_options opts = GIT_MERGE_OPTIONS_INIT;
    Index index;
    if (int rc = git_merge_trees(out(index), repo, ancestor.get(), onto, theirs.get(), &opts); rc < 0)
        return fail(git_failure(rc));
    return index;
}

// Takes the working tree from `from` to `to` without overwriting local changes or ignored files.
// On a refusal, in_the_way receives the first blocking path if one is known; otherwise it is left
// as it was.
GitStatus checkout_between(git_repository* repo, const git_tree* from, const git_tree* to,
                           std::optional<std::string>& in_the_way) {
    struct Seen {
        std::optional<std::string>* path;
    } seen{&in_the_way};
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED;
    // Used both for the guard's preparation and for the real checkout, so the two work with the
    // same baseline and target. The baseline tells libgit2 what the files are expected to hold, in
    // place of the tree of HEAD.
    auto update = [&](git_checkout_options& o) {
        o.baseline = const_cast<git_tree*>(from);
        return git_checkout_tree(repo, reinterpret_cast<const git_object*>(to), &o);
    };
    VELMOR_TRY(blocked, worktree::guard::prepare(repo, opts.checkout_strategy, update));
    if (!blocked.paths.empty()) {
        in_the_way = lossy_utf8(blocked.paths.front());
        return fail(blocked.error ? std::move(*blocked.error) : worktree::guard::untracked_lost(blocked.paths));
    }
    if (blocked.error) return fail(std::move(*blocked.error));
    // Set only after the preparation, so these notifications come from the real checkout.
    opts.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    opts.notify_cb = [](git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                        const git_diff_file*, void* payload) -> int {
        auto* s = static_cast<Seen*>(payload);
        // Called for each conflicting path, but only the first is kept. A plain C callback cannot
        // capture variables, hence the payload.
        if (!*s->path && path) *s->path = lossy_utf8(path);
        return 0;
    };
    opts.notify_payload = &seen;
    int rc = update(opts);
    if (rc < 0) return fail(git_failure(rc));
    return {};
}

// Moves a branch from old_tip to new_tip, bringing the working tree along first if HEAD is on that
// branch. full_name must start with "refs/heads/", since that many characters are cut off without
// a check.
GitStatus move_branch(git_repository* repo, const std::string& full_name, const git_oid& old_tip,
                      const git_oid& new_tip, const char* reflog, std::optional<std::string>& in_the_way) {
    // With a detached HEAD, head_branch gives no value, which never equals a name, so only the
    // reference moves.
    const bool checked_out = head_branch(repo) == full_name.substr(std::string_view("refs/heads/").size());
    if (checked_out) {
        Commit old_commit, new_commit;
        if (int rc = git_commit_lookup(out(old_commit), repo, &old_tip); rc < 0) return fail(git_failure(rc));
        if (int rc = git_commit_lookup(out(new_commit), repo, &new_tip); rc < 0) return fail(git_failure(rc));
        VELMOR_TRY(old_tree, commit_tree(old_commit.get()));
        VELMOR_TRY(new_tree, commit_tree(new_commit.get()));
        if (auto done = checkout_between(repo, old_tree.get(), new_tree.get(), in_the_way); !done) return done;
    }
    Reference moved;
    // The 1 allows an existing reference to be replaced, and old_tip makes that conditional: if
    // the branch has moved in the meantime, the call fails instead of dropping the newer commits.
    if (int rc = git_reference_create_matching(out(moved), repo, full_name.c_str(), &new_tip, 1, &old_tip, reflog);
        rc < 0) {
        // Taken before the calls below, which could replace libgit2's last error.
        GitError e = git_failure(rc);
        if (checked_out) {
            // Put the working tree back where the branch still is.
            Object old_commit;
            if (git_object_lookup(out(old_commit), repo, &old_tip, GIT_OBJECT_COMMIT) == 0) {
                git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
                opts.checkout_strategy = GIT_CHECKOUT_FORCE;
                (void)git_checkout_tree(repo, old_commit.get(), &opts);
            }
        }
        return fail(std::move(e));
    }
    return {};
}

// The short name of the current branch: "refs/heads/feature/x" gives "feature/x", as the prefix is
// 11 characters long. Absent when HEAD is detached or points outside refs/heads/.
std::optional<std::string> head_branch(git_repository* repo) {
    auto name = symbolic_head(repo);
    if (!name || !name->starts_with("refs/heads/")) return std::nullopt;
    return name->substr(11);
}

}  // namespace velmor_core::rewrite::detail
