/*
 * Brings another commit's changes into the current branch by merge, revert or cherry-pick. Each of
 * the three resolves its target and HEAD, then has check_ready refuse while another operation is
 * pending; a merge may then end as up to date or as a fast-forward. Otherwise the result is first
 * made in memory and handed to prepare_merged, libgit2 performs the step on the index and working
 * tree, and commit_result turns that index into a commit. With conflicts no commit is made, and
 * the operation state stays for the user to conclude.
 */
#include "velmor_core/worktree/merge.hpp"

#include <vector>

#include "velmor_core/text.hpp"
#include "velmor_core/worktree/signing.hpp"
#include "tree_guard.hpp"

namespace velmor_core::worktree {

namespace {

// A merge, revert or cherry-pick started on top of a stopped one would
// overwrite its head file and lose it; git refuses the same way. A bisection
// is no obstacle.
GitStatus check_ready(git_repository* repo) {
    int state = git_repository_state(repo);
    if (state != GIT_REPOSITORY_STATE_NONE && state != GIT_REPOSITORY_STATE_BISECT)
        return fail(own_error("another merge, revert, cherry-pick or rebase is under way — conclude or abort it first"));
    return {};
}

// libgit2 hands out the repository's own index here, so commit_result sees the entries and
// conflicts left by the step just before it.
GitResult<Index> open_index(git_repository* repo) {
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(git_failure(rc));
    return index;
}

// Fails on a branch with no commit yet, as git_repository_head then has nothing to resolve.
GitResult<Commit> head_commit(git_repository* repo) {
    Reference head;
    if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(git_failure(rc));
    Object obj;
    if (int rc = git_reference_peel(out(obj), head.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(git_failure(rc));
    // Peeling to GIT_OBJECT_COMMIT makes the cast sound, and release hands the object to Commit so
    // that it is freed once.
    return Commit(reinterpret_cast<git_commit*>(obj.release()));
}

// Writes the index libgit2 left as a commit on HEAD, then clears the
// operation state. Answers false, leaving everything, when the index holds
// conflicts.
GitResult<bool> commit_result(git_repository* repo, const std::string& message, const git_commit* head,
                              const git_commit* other) {
    VELMOR_TRY(index, open_index(repo));
    // Tested before the tree is written: git_index_write_tree fails on an index with conflicts,
    // and the caller would get an error in place of false.
    if (git_index_has_conflicts(index.get())) return false;
    git_oid tree_id;
    if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return fail(git_failure(rc));
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return fail(git_failure(rc));
    Signature sig;
    if (int rc = git_signature_default(out(sig), repo); rc < 0) return fail(git_failure(rc));
    // HEAD's commit goes first, as the line of history the branch continues. A merge adds theirs
    // as the second parent; revert and cherry-pick pass null and get one parent.
    std::vector<const git_commit*> parents{head};
    if (other) parents.push_back(other);
    VELMOR_TRY(id, signing::commit(repo, std::string("HEAD"), sig.get(), sig.get(), message, tree.get(), parents));
    (void)id;
    // Comes after the commit, so that a commit that fails leaves the operation state in place to
    // be concluded or aborted.
    if (int rc = git_repository_state_cleanup(repo); rc < 0) return fail(git_failure(rc));
    return true;
}

// Moves the branch to `theirs` without a new commit; merge calls it once it knows that `theirs`
// descends from HEAD. The checkout comes before the reference moves: if it is refused the branch
// stays where it was, and a safe checkout compares against HEAD, which must still be the old
// commit.
GitResult<MergeOutcome> fast_forward(git_repository* repo, const git_commit* theirs) {
    if (git_repository_head_detached(repo) == 1) return fail(own_error("HEAD is detached"));
    git_checkout_options opts;
    git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
    opts.checkout_strategy = GIT_CHECKOUT_SAFE;
    auto update = [&](git_checkout_options& o) {
        return git_checkout_tree(repo, reinterpret_cast<const git_object*>(theirs), &o);
    };
    VELMOR_CHECK(guard::prepare_or_refuse(repo, GIT_CHECKOUT_SAFE, update));
    if (int rc = update(opts); rc < 0) return fail(git_failure(rc));
    Reference head;
    if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(git_failure(rc));
    const char* shorthand = git_reference_shorthand(head.get());
    if (!shorthand || !is_utf8(shorthand)) return fail(own_error("HEAD is detached"));
    // With HEAD on refs/heads/topic/a the shorthand is topic/a, from which the full name is
    // rebuilt.
    std::string name = std::string("refs/heads/") + shorthand;
    Reference moved;
    // The 1 forces the update: the branch already exists, and creating it would fail otherwise.
    if (int rc = git_reference_create(out(moved), repo, name.c_str(), git_commit_id(theirs), 1, "merge: fast-forward");
        rc < 0)
        return fail(git_failure(rc));
    if (int rc = git_repository_set_head(repo, name.c_str()); rc < 0) return fail(git_failure(rc));
    return MergeOutcome::FastForward;
}

// The checkout libgit2's merge, revert and cherry-pick end with (their
// default strategy), guarded: `merged` is the index the step will write,
// made in memory first.
constexpr unsigned kMergeCheckout = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_ALLOW_CONFLICTS;

// `made` is the return code of the in-memory step, passed in so that merge, revert and cherry_pick
// share one error path. Must run before the real step, while the untracked files it looks for are
// still there.
GitStatus prepare_merged(git_repository* repo, int made, Index& merged) {
    if (made < 0) return fail(git_failure(made));
    VELMOR_TRY(blocked, guard::prepare(repo, kMergeCheckout, [&](git_checkout_options& o) {
        return git_checkout_index(repo, merged.get(), &o);
    }));
    // Local changes in the way: the step itself refuses them, in its own
    // words, before it writes anything.
    if (blocked.error) return {};
    if (!blocked.paths.empty()) return fail(guard::untracked_lost(blocked.paths));
    return {};
}

}  // namespace

GitResult<MergeOutcome> merge(git_repository* repo, const std::string& branch) {
    Reference ref;
    // A local branch wins over a remote-tracking one of the same name; when neither exists, the
    // failure reported is that of the second lookup.
    if (git_branch_lookup(out(ref), repo, branch.c_str(), GIT_BRANCH_LOCAL) < 0) {
        if (int rc = git_branch_lookup(out(ref), repo, branch.c_str(), GIT_BRANCH_REMOTE); rc < 0)
            return fail(git_failure(rc));
    }
    Object theirs_obj;
    if (int rc = git_reference_peel(out(theirs_obj), ref.get(), GIT_OBJECT_COMMIT); rc < 0)
        return fail(git_failure(rc));
    const git_commit* theirs = reinterpret_cast<const git_commit*>(theirs_obj.get());
    VELMOR_TRY(ours, head_commit(repo));
    VELMOR_CHECK(check_ready(repo));

    const git_oid* ours_id = git_commit_id(ours.get());
    const git_oid* theirs_id = git_commit_id(theirs);
    // git_graph_descendant_of does not count a commit as its own descendant, so equal ids need a
    // test of their own.
    if (git_oid_equal(ours_id, theirs_id)) return MergeOutcome::UpToDate;
    // In a history A-B-C, HEAD at C and theirs at A give 1 here: nothing to merge. HEAD at A and
    // theirs at C give 0 here and 1 in the next call: a fast-forward. Diverged branches give 0
    // twice and go on to a real merge.
    int rc = git_graph_descendant_of(repo, ours_id, theirs_id);
    if (rc < 0) return fail(git_failure(rc));
    if (rc == 1) return MergeOutcome::UpToDate;
    rc = git_graph_descendant_of(repo, theirs_id, ours_id);
    if (rc < 0) return fail(git_failure(rc));
    if (rc == 1) return fast_forward(repo, theirs);

    // Made from the branch's reference, so that the merge message libgit2
    // leaves for a stopped merge names the branch as git's does.
    AnnotatedCommit annotated;
    if (int rc2 = git_annotated_commit_from_ref(out(annotated), repo, ref.get()); rc2 < 0)
        return fail(git_failure(rc2));
    git_merge_analysis_t analysis;
    git_merge_preference_t preference;
    const git_annotated_commit* heads[] = {annotated.get()};
    if (int rc2 = git_merge_analysis(&analysis, &preference, repo, heads, 1); rc2 < 0) return fail(git_failure(rc2));
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return MergeOutcome::UpToDate;

    {
        Index merged;
        int made = git_merge_commits(out(merged), repo, ours.get(), theirs, nullptr);
        VELMOR_CHECK(prepare_merged(repo, made, merged));
    }
    // Writes the index, the files and the merge state but makes no commit. If commit_result fails
    // after this, the merge stays under way and check_ready refuses the next one.
    if (int rc2 = git_merge(repo, heads, 1, nullptr, nullptr); rc2 < 0) return fail(git_failure(rc2));
    VELMOR_TRY(written, commit_result(repo, "Merge " + branch, ours.get(), theirs));
    return written ? MergeOutcome::Merged : MergeOutcome::Conflicted;
}

GitResult<bool> revert(git_repository* repo, const std::string& rev) {
    VELMOR_TRY(commit, revparse_commit(repo, rev));
    VELMOR_TRY(head, head_commit(repo));
    VELMOR_CHECK(check_ready(repo));
    {
        Index merged;
        // Mainline 0 names no parent to compare with, so libgit2 refuses a merge commit here,
        // before the working tree is touched.
        int made = git_revert_commit(out(merged), repo, commit.get(), head.get(), 0, nullptr);
        VELMOR_CHECK(prepare_merged(repo, made, merged));
    }
    if (int rc = git_revert(repo, commit.get(), nullptr); rc < 0) return fail(git_failure(rc));
    const char* summary = git_commit_summary(commit.get());
    // A null or empty summary gives "commit" between the quotes; the full id in the body still
    // tells which commit was undone.
    std::string message = std::string("Revert \"") + (summary && *summary ? summary : "commit") +
                          "\"\n\nThis reverts commit " + hex(*git_commit_id(commit.get())) + ".";
    return commit_result(repo, message, head.get(), nullptr);
}

GitResult<bool> cherry_pick(git_repository* repo, const std::string& rev) {
    VELMOR_TRY(commit, revparse_commit(repo, rev));
    VELMOR_TRY(head, head_commit(repo));
    VELMOR_CHECK(check_ready(repo));
    {
        Index merged;
        // Applies the change between the commit and its parent to HEAD's commit; as in revert,
        // mainline 0 turns merge commits away.
        int made = git_cherrypick_commit(out(merged), repo, commit.get(), head.get(), 0, nullptr);
        VELMOR_CHECK(prepare_merged(repo, made, merged));
    }
    if (int rc = git_cherrypick(repo, commit.get(), nullptr); rc < 0) return fail(git_failure(rc));
    const char* picked = git_commit_message(commit.get());
    // A message that is null or not UTF-8 is replaced instead of failing, since the change is
    // already in the index and files by now.
    std::string message = picked && is_utf8(picked) ? picked : "cherry-pick";
    return commit_result(repo, message, head.get(), nullptr);
}

}  // namespace velmor_core::worktree
