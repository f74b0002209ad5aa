/*
 * Replays a branch's own commits on top of its parent branch and then moves the branch reference
 * to the result. restack_clean is the core: it checks the worktree, settles where the branch's own
 * commits begin, lists them with to_replay, rebuilds them with replay_in_memory and hands the new
 * tip to move_branch as the last step. A conflict therefore shows up before the reference, the
 * index or a file is touched. restack_stashing wraps the same path, putting local changes in a
 * stash first and giving them back afterwards.
 */
#include "velmor_core/rewrite/restack.hpp"

#include "replay_support.hpp"
#include "velmor_core/rewrite/rewrite.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/signing.hpp"
#include "velmor_core/worktree/stash.hpp"

namespace velmor_core::restack {

namespace {

namespace detail = velmor_core::rewrite::detail;

Failure<Error> git_fail(int rc) { return fail(Error::from(git_failure(rc))); }
Failure<Error> git_fail(GitError e) { return fail(Error::from(std::move(e))); }

// The commits to replay: after `from` up to `tip`, parents before children,
// merges left out (as git's rebase leaves them out).
GitResult<std::vector<git_oid>> to_replay(git_repository* repo, const git_oid& tip, const git_oid& from) {
    Revwalk walk;
    if (int rc = git_revwalk_new(out(walk), repo); rc < 0) return fail(git_failure(rc));
    // Topological order alone gives children first; the reverse flag turns it round, so that with
    // A, B, C on top of `from` the list is A, B, C and each change meets the tree it was built on.
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE);
    if (int rc = git_revwalk_push(walk.get(), &tip); rc < 0) return fail(git_failure(rc));
    // Hiding `from` also hides everything reachable from it. When `tip` itself is reachable from
    // `from`, the list comes back empty, which is not an error.
    if (int rc = git_revwalk_hide(walk.get(), &from); rc < 0) return fail(git_failure(rc));
    std::vector<git_oid> ids;
    git_oid id;
    for (;;) {
        int rc = git_revwalk_next(&id, walk.get());
        // GIT_ITEROVER is itself negative, so it has to be tested before the general error check
        // or the normal end of the walk would be reported as a failure.
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) return fail(git_failure(rc));
        ids.push_back(id);
    }
    return ids;
}

// Replays `ids` onto `onto` without touching the index or the working tree.
// Returns the last commit written (onto itself when nothing was replayed).
Result<git_oid, Error> replay_in_memory(git_repository* repo, const std::vector<git_oid>& ids, const git_oid& onto) {
    // Fetched before the loop, so a missing user name or email fails before a commit is written.
    // The replayed commits share this committer and its time, while each keeps its own author.
    Signature committer;
    if (int rc = git_signature_default(out(committer), repo); rc < 0) return git_fail(rc);
    Commit current;
    if (int rc = git_commit_lookup(out(current), repo, &onto); rc < 0) return git_fail(rc);
    for (const auto& id : ids) {
        Commit commit;
        if (int rc = git_commit_lookup(out(commit), repo, &id); rc < 0) return git_fail(rc);
        // The walk in to_replay does yield merge commits; this is where they are passed over.
        if (git_commit_parentcount(commit.get()) > 1) continue;
        // Taken from `current` on each round, so a commit's change is merged into the result of
        // the commits replayed before it, not into the original `onto`.
        auto ours = commit_tree(current.get());
        if (!ours) return git_fail(ours.error());
        auto merged = detail::merge_change(repo, commit.get(), ours->get());
        if (!merged) return git_fail(merged.error());
        // Has to come before the tree is written: an index with conflict entries cannot become a
        // tree, and the caller would get a plain git error without the path.
        if (git_index_has_conflicts(merged->get())) {
            Error e;
            e.kind = Error::Kind::Conflict;
            e.path = detail::first_conflict(merged->get());
            return fail(std::move(e));
        }
        git_oid tree_id;
        // The merged index lives in memory and belongs to no repository, so the target repository
        // has to be named here.
        if (int rc = git_index_write_tree_to(&tree_id, merged->get(), repo); rc < 0) return git_fail(rc);
        // A commit whose change is already there is dropped; one that was
        // empty to begin with is kept.
        if (git_oid_equal(&tree_id, git_tree_id(ours->get()))) {
            auto before = detail::base_tree(repo, commit.get());
            if (!before) return git_fail(before.error());
            // Example: a commit turns a line from 1 to 2 and the parent branch already has 2. The
            // merge then equals `ours`, but the commit's tree differs from its first parent's, so
            // it is skipped. A commit whose tree equals its first parent's passes this test and is
            // written again.
            if (!git_oid_equal(git_tree_id(before->get()), git_commit_tree_id(commit.get()))) continue;
        }
        Tree tree;
        if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return git_fail(rc);
        const char* message = git_commit_message(commit.get());
        auto written = signing::commit(repo, std::nullopt, git_commit_author(commit.get()), committer.get(),
                                       message ? message : "", tree.get(), {current.get()});
        if (!written) return git_fail(written.error());
        Commit next;
        if (int rc = git_commit_lookup(out(next), repo, &*written); rc < 0) return git_fail(rc);
        current = std::move(next);
    }
    return *git_commit_id(current.get());
}

// Returns the branch's present tip, moving nothing, when the branch already sits on top of the
// parent. Otherwise it returns the new tip once the branch has been moved to it.
Result<git_oid, Error> restack_clean(git_repository* repo, const std::string& branch, const std::string& parent,
                                     const std::optional<git_oid>& from) {
    if (auto why = detail::not_ready<Error>(repo)) return fail(std::move(*why));

    auto branch_tip = tip(repo, branch);
    if (!branch_tip) return git_fail(branch_tip.error());
    auto parent_tip = tip(repo, parent);
    if (!parent_tip) return git_fail(parent_tip.error());
    // libgit2 does not count a commit as its own descendant, so equal tips need this test of their
    // own.
    if (git_oid_equal(&*branch_tip, &*parent_tip)) return *branch_tip;
    int descends = git_graph_descendant_of(repo, &*branch_tip, &*parent_tip);
    if (descends < 0) return git_fail(descends);
    if (descends == 1) return *branch_tip;

    git_oid base;
    // A given `from` matters when the parent was itself rewritten. If the branch is P1, B1 and the
    // parent is now P1', the merge base lies before P1 and both commits would be replayed; with
    // `from` at P1 only B1 is.
    if (from) {
        base = *from;
        Commit check;
        if (int rc = git_commit_lookup(out(check), repo, &base); rc < 0) return git_fail(rc);
    } else if (int rc = git_merge_base(&base, repo, &*branch_tip, &*parent_tip); rc < 0) {
        return git_fail(rc);
    }

    const std::string full_name = "refs/heads/" + branch;
    // Another worktree with this branch checked out would keep its old files and index while the
    // branch moved beneath it, so the restack stops before replaying.
    auto elsewhere = detail::checked_out_elsewhere(repo, full_name);
    if (!elsewhere) return git_fail(elsewhere.error());
    if (*elsewhere) {
        Error e;
        e.kind = Error::Kind::CheckedOutElsewhere;
        e.branch = branch;
        e.path = **elsewhere;
        return fail(std::move(e));
    }

    auto ids = to_replay(repo, *branch_tip, base);
    if (!ids) return git_fail(ids.error());
    auto new_tip = replay_in_memory(repo, *ids, *parent_tip);
    if (!new_tip) return new_tip.failure();

    // Only when this worktree has the branch checked out do the index and the
    // working tree follow it; HEAD itself is never rewritten.
    const std::string reflog = "branch: Created from " + hex(*new_tip);
    std::optional<std::string> in_the_way;
    if (auto moved = detail::move_branch(repo, full_name, *branch_tip, *new_tip, reflog.c_str(), in_the_way); !moved) {
        // `in_the_way` tells the two kinds of failure apart: when set, a file blocked the checkout
        // and is named to the user; when empty, git's own error is passed on.
        if (in_the_way) {
            Error e;
            e.kind = Error::Kind::InTheWay;
            e.path = in_the_way;
            return fail(std::move(e));
        }
        return git_fail(moved.error());
    }
    return *new_tip;
}

// Gives the newest stash back: true when it applied cleanly and was dropped.
// An application that conflicts is undone and the entry kept.
bool give_back(git_repository* repo) {
    // Staged changes go back staged where they can; otherwise as changes of
    // the working tree, as git's own stash apply gives them back.
    git_stash_apply_options opts = GIT_STASH_APPLY_OPTIONS_INIT;
    opts.flags = GIT_STASH_APPLY_REINSTATE_INDEX;
    int rc = git_stash_apply(repo, 0, &opts);
    // Only a conflict is worth the second try without the staged state; other errors go straight
    // to the clean-up below.
    if (rc == GIT_ECONFLICT) {
        opts.flags = GIT_STASH_APPLY_DEFAULT;
        rc = git_stash_apply(repo, 0, &opts);
    }
    bool conflicted = rc < 0;
    if (!conflicted) {
        Index index;
        int opened = git_repository_index(out(index), repo);
        // A successful return is not enough, since conflict entries may be left in the index. An
        // index that cannot be opened counts as conflicted too, and is then not queried.
        conflicted = opened < 0 || git_index_has_conflicts(index.get());
    }
    if (conflicted) {
        // Back to HEAD: the index without the conflict entries, the files
        // as committed.
        Object head_tree;
        Index index;
        int found = git_revparse_single(out(head_tree), repo, "HEAD^{tree}");
        int opened = git_repository_index(out(index), repo);
        if (found == 0 && opened == 0 &&
            git_index_read_tree(index.get(), reinterpret_cast<git_tree*>(head_tree.get())) == 0) {
            (void)git_index_write(index.get());
        }
        git_checkout_options co = GIT_CHECKOUT_OPTIONS_INIT;
        // The forced checkout discards half-applied edits to tracked files. They remain in the
        // stash entry, which is dropped only on the path that skips this block.
        co.checkout_strategy = GIT_CHECKOUT_FORCE;
        (void)git_checkout_head(repo, &co);
        return false;
    }
    // A failed drop also gives false: the changes are back in the working tree, but the entry is
    // still in the stash.
    return git_stash_drop(repo, 0) == 0;
}

}  // namespace

std::string Error::text() const {
    switch (kind) {
        case Kind::Git:
            return git.message;
        case Kind::InProgress:
            return std::string("the repository is in the middle of something else (") + rewrite::state_word(state) +
                   ") — finish or abort that first";
        case Kind::Dirty:
            return "there are uncommitted changes — commit or stash them before restacking";
        case Kind::Conflict:
            if (path) return "restack stopped on a conflict in " + *path + " — nothing was changed";
            return "restack stopped on a conflict — nothing was changed";
        case Kind::CheckedOutElsewhere:
            return "the branch " + branch + " is checked out in another worktree (" + path.value_or("") +
                   ") — switch that worktree to another branch first";
        case Kind::InTheWay:
            return "the restacked branch would overwrite the untracked file " + path.value_or("") +
                   " — move it away first; nothing was changed";
    }
    return git.message;
}

// Takes the short name of a local branch, so a remote-tracking name is not found. The id is copied
// out because the peeled object is released on return.
GitResult<git_oid> tip(git_repository* repo, const std::string& name) {
    Reference ref;
    if (int rc = git_branch_lookup(out(ref), repo, name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return fail(git_failure(rc));
    Object peeled;
    if (int rc = git_reference_peel(out(peeled), ref.get(), GIT_OBJECT_COMMIT); rc < 0)
        return fail(git_failure(rc));
    return *git_object_id(peeled.get());
}

Result<git_oid, Error> restack(git_repository* repo, const std::string& branch, const std::string& parent,
                               const std::optional<git_oid>& from) {
    return restack_clean(repo, branch, parent, from);
}

Result<Restacked, Error> restack_stashing(git_repository* repo, const std::string& branch, const std::string& parent,
                                          const std::optional<git_oid>& from) {
    const std::string message = "Velmor: restacking " + branch + " onto " + parent;
    // Tracked changes only: untracked files never block a restack.
    if (auto saved = worktree::stash_push(repo, message, worktree::StashUntracked::Leave); !saved)
        return git_fail(saved.error());
    // The stash has to come first, because restack_clean refuses to start while tracked files
    // differ from HEAD.
    auto done = restack_clean(repo, branch, parent, from);
    if (!done) {
        git_stash_apply_options opts = GIT_STASH_APPLY_OPTIONS_INIT;
        // The entry is popped from position 0, as in give_back, so it must still be the newest
        // one. The pop's own result is ignored and the caller gets the reason the restack failed.
        opts.flags = GIT_STASH_APPLY_REINSTATE_INDEX;
        (void)git_stash_pop(repo, 0, &opts);
        return done.failure();
    }
    // The second value is true when the entry is still in the stash, whether it conflicted or
    // could not be dropped.
    return Restacked{*done, !give_back(repo)};
}

}  // namespace velmor_core::restack
