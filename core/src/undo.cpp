/*
 * Offers to take back the latest move of the checked-out branch, and carries it out. The newest
 * reflog entry supplies the commits before and after the move. Applying reads that entry again and
 * resets only if it still matches both the requested commit and the current HEAD, so an outdated
 * offer is refused before anything changes.
 */
#include "velmor_core/undo.hpp"

#include "velmor_core/text.hpp"

namespace velmor_core::undo {

GitResult<std::optional<Undoable>> last(git_repository* repo) {
    Reference head;
    if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(git_failure(rc));
    // A detached HEAD has no branch to move back, which is an empty result and not an error.
    if (!git_reference_is_branch(head.get())) return std::optional<Undoable>();
    std::string name = git_reference_name(head.get());
    const char* shorthand = git_reference_shorthand(head.get());
    if (!shorthand || !is_utf8(name) || !is_utf8(shorthand)) return std::optional<Undoable>();

    Reflog log;
    // The reflog is looked up by the full reference name; the shorthand is only for display.
    if (int rc = git_reflog_read(out(log), repo, name.c_str()); rc < 0) return fail(git_failure(rc));
    if (git_reflog_entrycount(log.get()) == 0) return std::optional<Undoable>();
    // Index 0 is the most recent entry.
    const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), 0);
    const git_oid* old_id = git_reflog_entry_id_old(entry);
    const git_oid* new_id = git_reflog_entry_id_new(entry);
    // A zero old id means the entry created the branch, so there is no earlier commit to return
    // to; equal ids mean nothing moved.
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
    // HEAD must still be where the recorded move left it, or the reset would also discard a later
    // position.
    bool at_tip = git_reference_name_to_id(&tip, repo, "HEAD") == 0 && git_oid_equal(&tip, &offer->new_id);
    git_error_clear();
    if (!at_tip || !git_oid_equal(&offer->old_id, &id))
        return fail(own_error(offer->branch +
                              " has moved since this undo was offered, so nothing was changed — look at it again before undoing"));

    // A mixed reset moves the branch and index but leaves the working files alone; a hard one
    // overwrites tracked files too.
    if (int rc = git_reset(repo, target.get(), keep_changes ? GIT_RESET_MIXED : GIT_RESET_HARD, nullptr); rc < 0)
        return fail(git_failure(rc));
    return {};
}

bool has_changes(git_repository* repo) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.flags &= 0xfc;  // neither untracked nor ignored files
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    StatusList list;
    if (git_status_list_new(out(list), repo, &options) < 0) {
        // A failed listing counts as no changes, and its error is cleared so that it is not
        // mistaken for a later call's.
        git_error_clear();
        return false;
    }
    return git_status_list_entrycount(list.get()) > 0;
}

}  // namespace velmor_core::undo
