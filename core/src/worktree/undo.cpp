/*
 * Offers the newest reflog move of the checked-out branch for undoing and carries it out as a git
 * reset. last() reads that move and uses has_changes() to tell whether tracked files differ;
 * apply() takes the chosen commit id, calls last() again and goes on if the same move is still the
 * newest. Before the reset, the mixed path looks for staged versions that would vanish, the hard
 * path for untracked files in the way. Nothing is cached between calls, the repository being the
 * shared state, so the checks must stay ahead of git_reset.
 */
#include "velmor_core/worktree/undo.hpp"

#include <sys/stat.h>

#include "velmor_core/text.hpp"
#include "tree_guard.hpp"
#include "worktree_paths.hpp"

namespace velmor_core::undo {

namespace {

// lstat looks at the link itself, so even a dangling link counts as something in the way.
bool exists(const std::string& location) {
    struct stat st;
    return ::lstat(location.c_str(), &st) == 0;
}

// A link to a folder answers false here, so prepare_hard_reset treats it like a file standing
// where the path needs a folder.
bool is_directory(const std::string& location) {
    struct stat st;
    return ::lstat(location.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A mixed reset replaces the index: a path whose staged version differs from
// both the commit and the working file would lose that version.
GitStatus check_staged_work_kept(git_repository* repo) {
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.flags &= 0xfc;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    StatusList list;
    VELMOR_CHECK(check(git_status_list_new(out(list), repo, &options)));
    // GIT_STATUS_INDEX_DELETED is left out of the mask: a staged deletion holds no content that a
    // mixed reset could lose.
    constexpr unsigned staged = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_RENAMED |
                                GIT_STATUS_INDEX_TYPECHANGE;
    constexpr unsigned edited = GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE |
                                GIT_STATUS_WT_RENAMED;
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        // Both masks must hit. A file that is staged but not edited since has the same content in
        // the working tree, so replacing its index entry loses nothing.
        if (!e || !(e->status & staged) || !(e->status & edited) || !e->head_to_index) continue;
        const char* path = e->head_to_index->new_file.path;
        return fail(own_error("undoing would lose the staged version of " + lossy_utf8(path ? path : "a file") +
                              ", which differs from the working file, so nothing was changed — stage the whole "
                              "file first"));
    }
    return {};
}

// A hard reset writes every path where the commit differs from the index or
// the working tree. It must not overwrite a file the index does not track,
// and must not write through a link.
GitStatus prepare_hard_reset(git_repository* repo, git_object* target) {
    // A bare repository has no working files to overwrite, so the check passes.
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return {};
    Object peeled;
    VELMOR_CHECK(check(git_object_peel(out(peeled), target, GIT_OBJECT_TREE)));
    auto* tree = reinterpret_cast<git_tree*>(peeled.get());
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));

    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    Diff added;  // in the commit, not in the index
    VELMOR_CHECK(check(git_diff_tree_to_index(out(added), repo, tree, index.get(), &opts)));
    for (std::size_t i = 0; i < git_diff_num_deltas(added.get()); ++i) {
        const git_diff_delta* d = git_diff_get_delta(added.get(), i);
        // The diff runs from the tree to the index, so a path that the commit has and the index
        // lacks is reported as DELETED, although the reset would create it.
        if (d->status != GIT_DELTA_DELETED || !d->old_file.path) continue;
        std::string path = d->old_file.path;
        std::string blocking;
        if (exists(workdir + path)) blocking = path;
        for (std::size_t slash = path.find('/'); blocking.empty() && slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            // For a/b/c this tests a, then a/b. An untracked plain file named a blocks the undo;
            // if the index tracks a at stage 0 it does not, because the file is then tracked
            // content.
            std::string leading = path.substr(0, slash);
            if (exists(workdir + leading) && !is_directory(workdir + leading) &&
                !git_index_get_bypath(index.get(), leading.c_str(), 0))
                blocking = leading;
        }
        if (!blocking.empty())
            return fail(own_error("undoing would overwrite the untracked file " + lossy_utf8(blocking) +
                                  ", so nothing was changed — move it away first"));
    }

    return velmor_core::worktree::guard::clear_links_for_reset(repo, tree);
}

}  // namespace

GitResult<std::optional<Undoable>> last(git_repository* repo) {
    Reference head;
    if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(git_failure(rc));
    // With a detached HEAD there is no branch to move back, which is an empty answer rather than a
    // failure.
    if (!git_reference_is_branch(head.get())) return std::optional<Undoable>();
    std::string name = git_reference_name(head.get());
    const char* shorthand = git_reference_shorthand(head.get());
    if (!shorthand || !is_utf8(name) || !is_utf8(shorthand)) return std::optional<Undoable>();

    Reflog log;
    if (int rc = git_reflog_read(out(log), repo, name.c_str()); rc < 0) return fail(git_failure(rc));
    if (git_reflog_entrycount(log.get()) == 0) return std::optional<Undoable>();
    // Entry 0 is the newest one in a libgit2 reflog.
    const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), 0);
    const git_oid* old_id = git_reflog_entry_id_old(entry);
    const git_oid* new_id = git_reflog_entry_id_new(entry);
    // A zero old id marks the creation of the branch, with no earlier commit to return to; equal
    // ids mean that the entry moved nothing.
    if (git_oid_is_zero(old_id) || git_oid_equal(old_id, new_id)) return std::optional<Undoable>();

    Undoable u;
    u.branch = shorthand;
    const char* message = git_reflog_entry_message(entry);
    u.message = message && *message ? lossy_utf8(message) : "a change";
    u.new_id = *new_id;
    u.old_id = *old_id;
    u.dirty = has_changes(repo);
    return std::optional<Undoable>(std::move(u));
}

GitStatus apply(git_repository* repo, const git_oid& id, bool keep_changes) {
    Object target;
    if (int rc = git_object_lookup(out(target), repo, &id, GIT_OBJECT_ANY); rc < 0) return fail(git_failure(rc));

    // A reset to a target that is no longer the branch's last move would throw
    // away whatever moved the branch since: only undo what is still on offer.
    VELMOR_TRY(offer, last(repo));
    if (!offer) return fail(own_error("there is no branch move to undo here any more, so nothing was changed — look again"));
    git_oid tip;
    // HEAD must still stand where the newest entry left it. With a newest entry A to B, HEAD at B
    // and id A the undo goes on; after a further commit C the entry reads B to C, so id A no
    // longer matches old_id.
    bool at_tip = git_reference_name_to_id(&tip, repo, "HEAD") == 0 && git_oid_equal(&tip, &offer->new_id);
    git_error_clear();
    if (!at_tip || !git_oid_equal(&offer->old_id, &id))
        return fail(own_error(offer->branch +
                              " has moved since this undo was offered, so nothing was changed — look at it again before undoing"));

    // Skip-worktree marks survive, and their files are left alone, as git
    // leaves them.
    VELMOR_TRY(kept, velmor_core::worktree::guard::skip_worktree_entries(repo));
    if (!keep_changes) {
        Object peeled;
        VELMOR_CHECK(check(git_object_peel(out(peeled), target.get(), GIT_OBJECT_TREE)));
        VELMOR_CHECK(velmor_core::worktree::guard::check_skip_worktree_kept(
            repo, kept, reinterpret_cast<const git_tree*>(peeled.get())));
    }
    VELMOR_CHECK(keep_changes ? check_staged_work_kept(repo) : prepare_hard_reset(repo, target.get()));
    if (int rc = git_reset(repo, target.get(), keep_changes ? GIT_RESET_MIXED : GIT_RESET_HARD, nullptr); rc < 0)
        return fail(git_failure(rc));
    return velmor_core::worktree::guard::restore_skip_worktree(repo, kept, !keep_changes);
}

// Stops at the first entry that counts as a change. If the status list cannot be built the answer
// is false; if just the index cannot be opened, a single listed entry is enough for true.
bool has_changes(git_repository* repo) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.flags &= 0xfc;  // neither untracked nor ignored files
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    StatusList list;
    if (git_status_list_new(out(list), repo, &options) < 0) {
        git_error_clear();
        return false;
    }
    // A path outside a sparse checkout is missing on purpose: only a staged
    // change of it counts.
    Index index;
    if (git_repository_index(out(index), repo) < 0) {
        git_error_clear();
        return git_status_list_entrycount(list.get()) > 0;
    }
    constexpr unsigned staged = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_CONFLICTED;
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e) continue;
        if (e->status & staged) return true;
        const char* path = e->index_to_workdir ? e->index_to_workdir->old_file.path : nullptr;
        // Here the entry differs in the working tree alone. Without a path no skip-worktree mark
        // can be looked up, so it counts as a change.
        if (!path || !velmor_core::worktree::paths::skips_worktree(index.get(), path)) return true;
    }
    return false;
}

}  // namespace velmor_core::undo
