#include "velmor_core/worktree/branches.hpp"

#include <algorithm>

#include "velmor_core/model/date_walk.hpp"
#include "velmor_core/model/stacks.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/stash.hpp"
#include "tree_guard.hpp"
#include "worktree_paths.hpp"

namespace velmor_core::worktree {

namespace {

int collect_blocking(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                     const git_diff_file*, void* payload) {
    if (path && is_utf8(path)) static_cast<std::vector<std::string>*>(payload)->push_back(path);
    return 0;
}

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) {
        if (!text.empty()) text += ", ";
        text += p;
    }
    return text;
}

GitError blocked_error(const std::string& branch, const Switched::Blocked& blocked) {
    return own_error("could not switch to " + branch + ": " + joined(blocked.paths) + " is in the way");
}

GitResult<Reference> local_branch(git_repository* repo, const std::string& name) {
    Reference ref;
    VELMOR_CHECK(check(git_branch_lookup(out(ref), repo, name.c_str(), GIT_BRANCH_LOCAL)));
    return ref;
}

// The one test of a new branch name, for creating and renaming alike, as
// git makes it: a name git could mistake for an option or for HEAD is
// refused with the rest.
GitStatus check_branch_name(const std::string& name) {
    int valid = 0;
    VELMOR_CHECK(check(git_branch_name_is_valid(&valid, name.c_str())));
    if (!valid) return fail(own_error("'" + name + "' is not a valid branch name"));
    return {};
}

// Only tracked paths: staged, unstaged and conflicted.
GitResult<bool> tracked_changes(git_repository* repo) {
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.flags &= ~static_cast<unsigned>(GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED);
    StatusList list;
    VELMOR_CHECK(check(git_status_list_new(out(list), repo, &options)));
    return git_status_list_entrycount(list.get()) > 0;
}

GitResult<Object> revparse_peeled_commit(git_repository* repo, const std::string& rev) {
    Object found;
    VELMOR_CHECK(check(git_revparse_single(out(found), repo, rev.c_str())));
    Object commit;
    VELMOR_CHECK(check(git_object_peel(out(commit), found.get(), GIT_OBJECT_COMMIT)));
    return commit;
}

// The stacks model's word on a branch about to be deleted with force: it
// must still be finished, and, when the caller knew where it landed, have
// landed in that same trunk commit. A branch that gained commits since the
// list was made is no longer squashed there.
GitStatus check_still_finished(git_repository* repo, const Finished& finished) {
    auto kept = [&] {
        return fail(own_error(finished.name + " changed since it was found finished, so it was kept — look at it again"));
    };
    auto model = velmor_core::read(repo, std::nullopt);
    if (!model) return kept();
    const velmor_core::Branch* branch = model->get(finished.name);
    if (!branch || branch->is_trunk) return kept();
    if (branch->state == BranchState::Landed) return {};
    if (branch->state != BranchState::Squashed) return kept();
    if (finished.landed_in) {
        auto landed = parse_full_oid(*finished.landed_in);
        if (!landed || !branch->landed_in || !git_oid_equal(&*landed, &*branch->landed_in)) return kept();
    }
    return {};
}

}  // namespace

// Everything that refuses a switch to `branch` before any file or stash is
// touched: an operation git has stopped, or the branch held by another
// worktree.
static GitStatus check_switchable(git_repository* repo, const std::string& branch) {
    VELMOR_CHECK(guard::check_no_stopped_operation(repo, "switch branch"));
    return guard::check_not_elsewhere(repo, branch);
}

GitResult<Switched> checkout(git_repository* repo, const std::string& branch) {
    // A local branch, never a revision: "main~1" would check out a tree and
    // then fail to move HEAD.
    VELMOR_TRY(ref, local_branch(repo, branch));
    Object target;
    VELMOR_CHECK(check(git_reference_peel(out(target), ref.get(), GIT_OBJECT_COMMIT)));
    VELMOR_CHECK(check_switchable(repo, branch));

    auto update = [&](git_checkout_options& options) { return git_checkout_tree(repo, target.get(), &options); };
    VELMOR_TRY(blocked, guard::prepare(repo, GIT_CHECKOUT_SAFE, update));
    if (blocked.any()) return Switched{Switched::Blocked{std::move(blocked.paths)}};

    std::vector<std::string> blocking;
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = collect_blocking;
    options.notify_payload = &blocking;
    int rc = update(options);
    if (rc == GIT_ECONFLICT) {
        git_error_clear();
        std::sort(blocking.begin(), blocking.end());
        blocking.erase(std::unique(blocking.begin(), blocking.end()), blocking.end());
        return Switched{Switched::Blocked{std::move(blocking)}};
    }
    VELMOR_CHECK(check(rc));
    VELMOR_CHECK(check(git_repository_set_head(repo, git_reference_name(ref.get()))));
    return Switched{Switched::Done{}};
}

GitResult<bool> checkout_stashing(git_repository* repo, const std::string& branch) {
    // A name that is no local branch changes nothing, not even the stash.
    VELMOR_CHECK(local_branch(repo, branch));
    VELMOR_CHECK(check_switchable(repo, branch));
    VELMOR_CHECK(stash_push(repo, "Velmor: switching to " + branch));

    auto switched = checkout(repo, branch);
    if (!switched || !switched->done()) {
        GitError why = switched ? blocked_error(branch, *switched->blocked()) : switched.error();
        // Give the work back; a pop that cannot go back cleanly keeps the
        // entry, and the user is told.
        if (auto back = stash_pop(repo, 0); !back) why.message += "; " + back.error().message;
        return fail(std::move(why));
    }
    auto restored = restore_stash(repo, 0);
    if (!restored) {
        git_error_clear();
        return true;
    }
    return !*restored;
}

GitStatus checkout_commit(git_repository* repo, const std::string& rev) {
    VELMOR_TRY(commit, revparse_peeled_commit(repo, rev));
    VELMOR_CHECK(guard::check_no_stopped_operation(repo, "visit another commit"));
    VELMOR_TRY(dirty, tracked_changes(repo));
    if (dirty) return fail(own_error("there are uncommitted changes — commit or stash them before visiting another commit"));
    auto update = [&](git_checkout_options& options) { return git_checkout_tree(repo, commit.get(), &options); };
    VELMOR_CHECK(guard::prepare_or_refuse(repo, GIT_CHECKOUT_SAFE, update));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    VELMOR_CHECK(check(update(options)));
    return check(git_repository_set_head_detached(repo, git_object_id(commit.get())));
}

GitStatus create_branch(git_repository* repo, const std::string& name, const std::optional<std::string>& at,
                        bool switch_to) {
    // A switch git would refuse makes no branch either.
    if (switch_to) VELMOR_CHECK(guard::check_no_stopped_operation(repo, "switch branch"));
    Object start;
    if (at) {
        VELMOR_TRY(found, revparse_peeled_commit(repo, *at));
        start = std::move(found);
    } else {
        Reference head;
        VELMOR_CHECK(check(git_repository_head(out(head), repo)));
        VELMOR_CHECK(check(git_reference_peel(out(start), head.get(), GIT_OBJECT_COMMIT)));
    }
    VELMOR_CHECK(check_branch_name(name));
    Reference created;
    VELMOR_CHECK(check(git_branch_create(out(created), repo, name.c_str(),
                                         reinterpret_cast<const git_commit*>(start.get()), 0)));
    if (!switch_to) return {};
    VELMOR_TRY(switched, checkout(repo, name));
    if (auto* blocked = switched.blocked()) return fail(blocked_error(name, *blocked));
    return {};
}

GitStatus delete_branch(git_repository* repo, const std::string& name, bool force) {
    VELMOR_TRY(branch, local_branch(repo, name));
    int is_head = git_branch_is_head(branch.get());
    if (is_head < 0) return fail(git_failure(is_head));
    if (is_head == 1) return fail(own_error("that is the branch you are on — switch somewhere else first"));
    if (force) return check(git_branch_delete(branch.get()));

    Object tip;
    VELMOR_CHECK(check(git_reference_peel(out(tip), branch.get(), GIT_OBJECT_COMMIT)));
    bool merged = false;
    Reference head;
    Object head_commit;
    int read = git_repository_head(out(head), repo);
    if (read == 0) read = git_reference_peel(out(head_commit), head.get(), GIT_OBJECT_COMMIT);
    if (read == 0) {
        const git_oid* h = git_object_id(head_commit.get());
        const git_oid* t = git_object_id(tip.get());
        merged = git_oid_equal(h, t) || git_graph_descendant_of(repo, h, t) == 1;
    }
    git_error_clear();
    if (!merged)
        return fail(own_error("that branch is not merged into the one you are on — deleting it would orphan its commits"));
    return check(git_branch_delete(branch.get()));
}

GitStatus rename_branch(git_repository* repo, const std::string& from, const std::string& to) {
    VELMOR_TRY(branch, local_branch(repo, from));
    VELMOR_CHECK(check_branch_name(to));
    Reference moved;
    return check(git_branch_move(out(moved), branch.get(), to.c_str(), 0));
}

GitStatus delete_finished(git_repository* repo, const Finished& finished) {
    if (!finished.squashed) return delete_branch(repo, finished.name, false);
    // Forcing skips the merged test, so first make sure the branch is still
    // what the list said it was.
    VELMOR_CHECK(local_branch(repo, finished.name));
    VELMOR_CHECK(check_still_finished(repo, finished));
    return delete_branch(repo, finished.name, true);
}

GitResult<std::optional<HeadDescription>> head_description(git_repository* repo) {
    Reference head;
    if (git_repository_head(out(head), repo) < 0) {
        git_error_clear();
        return std::optional<HeadDescription>();
    }
    Commit commit;
    {
        Object peeled;
        VELMOR_CHECK(check(git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT)));
        commit.reset(reinterpret_cast<git_commit*>(peeled.release()));
    }
    int detached = git_repository_head_detached(repo);
    if (detached < 0) return fail(git_failure(detached));

    HeadDescription d;
    const git_oid* id = git_commit_id(commit.get());
    d.id = hex(*id);
    const char* summary = git_commit_summary(commit.get());
    d.summary = summary ? summary : "";
    d.detached = detached == 1;
    if (d.detached) {
        std::vector<std::string> names;
        std::vector<git_oid> tips;
        // A branch naming a commit needs only the object's header to say
        // so; anything else is peeled.
        Owned<git_odb, git_odb_free> odb;
        if (git_repository_odb(out(odb), repo) < 0) git_error_clear();
        auto tip_of = [&](git_reference* ref) -> std::optional<git_oid> {
            if (const git_oid* target = git_reference_target(ref); target && odb) {
                std::size_t size = 0;
                git_object_t type = GIT_OBJECT_INVALID;
                if (git_odb_read_header(&size, &type, odb.get(), target) == 0 && type == GIT_OBJECT_COMMIT)
                    return *target;
            }
            Object tip;
            if (git_reference_peel(out(tip), ref, GIT_OBJECT_COMMIT) < 0) {
                git_error_clear();
                return std::nullopt;
            }
            return *git_object_id(tip.get());
        };
        // The local branches alone: libgit2's branch iterator reads every
        // reference of the repository to pick them out.
        ReferenceIterator it;
        VELMOR_CHECK(check(git_reference_iterator_glob_new(out(it), repo, "refs/heads/*")));
        for (;;) {
            Reference branch;
            int rc = git_reference_next(out(branch), it.get());
            if (rc == GIT_ITEROVER) break;
            if (rc < 0) return fail(git_failure(rc));
            const char* name = nullptr;
            if (int nrc = git_branch_name(&name, branch.get()); nrc < 0) return fail(git_failure(nrc));
            if (!name || !is_utf8(name)) continue;
            auto tip = tip_of(branch.get());
            if (!tip) continue;
            names.push_back(name);
            tips.push_back(*tip);
        }
        // One walk answers for every branch; libgit2 asks branch by branch
        // where a commit cannot be read that way.
        std::optional<std::vector<bool>> reach;
        if (!tips.empty()) reach = DateWalk(repo).reaching(tips, *id);
        for (std::size_t i = 0; i < tips.size(); ++i) {
            bool on = reach ? (*reach)[i]
                            : git_oid_equal(&tips[i], id) || git_graph_descendant_of(repo, &tips[i], id) == 1;
            git_error_clear();
            if (on) d.on_branches.push_back(names[i]);
        }
        std::sort(d.on_branches.begin(), d.on_branches.end());
    } else {
        const char* shorthand = git_reference_shorthand(head.get());
        if (shorthand && is_utf8(shorthand)) d.branch = shorthand;
    }
    return std::optional<HeadDescription>(std::move(d));
}

GitStatus reset_to(git_repository* repo, const std::string& rev, const std::string& mode) {
    VELMOR_TRY(commit, revparse_peeled_commit(repo, rev));
    git_reset_t kind;
    if (mode == "soft")
        kind = GIT_RESET_SOFT;
    else if (mode == "mixed")
        kind = GIT_RESET_MIXED;
    else if (mode == "hard")
        kind = GIT_RESET_HARD;
    else
        return fail(own_error(mode + " is not a kind of reset — soft, mixed or hard"));
    // git keeps the skip-worktree marks through a reset, and a hard one
    // leaves those files alone: libgit2 drops the marks and writes them.
    VELMOR_TRY(kept, guard::skip_worktree_entries(repo));
    if (kind == GIT_RESET_HARD) {
        Tree tree;
        VELMOR_CHECK(check(git_commit_tree(out(tree), reinterpret_cast<git_commit*>(commit.get()))));
        VELMOR_CHECK(guard::check_skip_worktree_kept(repo, kept, tree.get()));
        VELMOR_CHECK(guard::clear_links_for_reset(repo, tree.get()));
    }
    VELMOR_CHECK(check(git_reset(repo, commit.get(), kind, nullptr)));
    if (kind == GIT_RESET_SOFT) return {};
    return guard::restore_skip_worktree(repo, kept, kind == GIT_RESET_HARD);
}

}  // namespace velmor_core::worktree
