#include "velmor_core/worktree/stash.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "velmor_core/text.hpp"
#include "tree_guard.hpp"

namespace velmor_core::worktree {

namespace {

// Brings the index's stat data up to date so unchanged files do not look
// changed to the stash. Best effort: its outcome does not matter.
void refresh_index(git_repository* repo) {
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.flags &= ~static_cast<unsigned>(GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED);
    options.flags |= GIT_STATUS_OPT_UPDATE_INDEX;
    StatusList list;
    if (git_status_list_new(out(list), repo, &options) < 0) git_error_clear();
}

// The untracked folders of the working tree, as libgit2 reports them
// ("dir/"): stashing removes each of them whole.
GitResult<std::vector<std::string>> untracked_folders(git_repository* repo) {
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    StatusList list;
    VELMOR_CHECK(check(git_status_list_new(out(list), repo, &options)));
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e || !(e->status & GIT_STATUS_WT_NEW) || !e->index_to_workdir) continue;
        const char* path = e->index_to_workdir->new_file.path;
        if (!path) continue;
        std::string p = path;
        if (!p.empty() && p.back() == '/') folders.push_back(std::move(p));
    }
    return folders;
}

// libgit2 removes an untracked folder with everything in it, ignored files
// included, and keeps those nowhere. Refuse before anything is saved while
// such a folder holds an ignored path.
GitStatus check_ignored_kept(git_repository* repo) {
    VELMOR_TRY(folders, untracked_folders(repo));
    if (folders.empty()) return {};
    std::sort(folders.begin(), folders.end());

    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                    GIT_STATUS_OPT_INCLUDE_IGNORED;
    StatusList list;
    VELMOR_CHECK(check(git_status_list_new(out(list), repo, &options)));
    std::set<std::string> ignored;
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e || !(e->status & GIT_STATUS_IGNORED) || !e->index_to_workdir) continue;
        const char* path = e->index_to_workdir->new_file.path;
        if (path) ignored.insert(path);
    }
    for (const auto& path : ignored) {
        // The folder that holds it, when one holds it: the last folder not
        // after the path in byte order is the only candidate prefix among
        // folders that do not nest (libgit2 reports the outermost one).
        auto it = std::upper_bound(folders.begin(), folders.end(), path);
        if (it == folders.begin()) continue;
        const std::string& folder = *std::prev(it);
        if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) continue;
        return fail(own_error("stashing would delete " + lossy_utf8(path) + ", an ignored path inside the untracked folder " +
                              lossy_utf8(folder) + ", and keep it nowhere — move it out of that folder or commit the "
                              "folder's files first"));
    }
    return {};
}

// After saving, libgit2 puts HEAD's files back by writing into whatever
// stands at each changed path: through a symbolic link (to a file or a
// folder) or into a file with other hard links, changing files outside the
// working tree. Refuse before anything is saved while one stands there.
GitStatus check_no_links_written(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return {};
    Reference head;
    Tree tree;
    if (git_repository_head(out(head), repo) < 0) {
        git_error_clear();  // nothing to stash on an unborn branch: libgit2 says so
        return {};
    }
    {
        Object peeled;
        VELMOR_CHECK(check(git_reference_peel(out(peeled), head.get(), GIT_OBJECT_TREE)));
        tree.reset(reinterpret_cast<git_tree*>(peeled.release()));
    }
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    Diff written;
    VELMOR_CHECK(check(git_diff_tree_to_workdir_with_index(out(written), repo, tree.get(), &options)));
    for (std::size_t i = 0; i < git_diff_num_deltas(written.get()); ++i) {
        const git_diff_delta* d = git_diff_get_delta(written.get(), i);
        if (!d->old_file.path) continue;
        if (d->old_file.mode != GIT_FILEMODE_BLOB && d->old_file.mode != GIT_FILEMODE_BLOB_EXECUTABLE) continue;
        std::string path = d->old_file.path;
        struct stat st;
        std::string link;
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            std::string leading = path.substr(0, slash);
            if (::lstat((workdir + leading).c_str(), &st) != 0) break;
            if (S_ISLNK(st.st_mode)) {
                link = leading;
                break;
            }
            if (!S_ISDIR(st.st_mode)) break;
        }
        if (link.empty() && ::lstat((workdir + path).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) link = path;
        if (!link.empty())
            return fail(own_error("stashing would write through the symbolic link " + lossy_utf8(link) +
                                  " into what it points to — remove the link or commit it first"));
        if (::lstat((workdir + path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
            return fail(own_error("stashing would write into " + lossy_utf8(path) +
                                  ", which has other hard links, and change them too — copy it to a file of its "
                                  "own first"));
    }
    return {};
}

// Whether the repository's index, as on disk now, holds conflicts. An index
// that cannot be read is answered as an error.
GitResult<bool> index_has_conflicts(git_repository* repo) {
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    VELMOR_CHECK(check(git_index_read(index.get(), 0)));
    return git_index_has_conflicts(index.get()) != 0;
}

int collect_stash(size_t index, const char* message, const git_oid* id, void* payload) {
    auto* list = static_cast<std::vector<Stashed>*>(payload);
    list->push_back(Stashed{index, message ? message : "", hex(*id)});
    return 0;
}

}  // namespace

GitResult<git_oid> stash_push(git_repository* repo, const std::optional<std::string>& message,
                              StashUntracked untracked) {
    // A stash resets the index and working tree to HEAD: it would end a
    // stopped merge with its resolution dropped, and record files outside
    // a sparse checkout as deleted.
    VELMOR_CHECK(guard::check_no_stopped_operation(repo, "stash"));
    refresh_index(repo);
    VELMOR_CHECK(guard::check_no_skip_worktree(repo, "stashing"));
    Signature stasher;
    VELMOR_CHECK(check(git_signature_default(out(stasher), repo)));
    const bool take_untracked = untracked == StashUntracked::Include;
    if (take_untracked) {
        VELMOR_CHECK(guard::check_no_nested_repository(repo));
        VELMOR_CHECK(check_ignored_kept(repo));
    }
    VELMOR_CHECK(check_no_links_written(repo));
    git_oid id;
    VELMOR_CHECK(check(git_stash_save(&id, repo, stasher.get(), message ? message->c_str() : nullptr,
                                      take_untracked ? GIT_STASH_INCLUDE_UNTRACKED : GIT_STASH_DEFAULT)));
    return id;
}

GitStatus stash_apply(git_repository* repo, std::size_t index) {
    git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
    return check(git_stash_apply(repo, index, &options));
}

GitStatus stash_pop(git_repository* repo, std::size_t index) {
    // libgit2's own pop drops the entry even when applying it left
    // conflicts: apply, look, and drop only a clean application.
    VELMOR_CHECK(stash_apply(repo, index));
    VELMOR_TRY(conflicted, index_has_conflicts(repo));
    if (conflicted)
        return fail(own_error("the stash applied with conflicts, so it was kept — resolve them, then drop the stash"));
    return stash_drop(repo, index);
}

GitStatus stash_drop(git_repository* repo, std::size_t index) { return check(git_stash_drop(repo, index)); }

GitResult<bool> restore_stash(git_repository* repo, std::size_t index) {
    if (!stash_apply(repo, index)) return false;
    Index idx;
    int opened = git_repository_index(out(idx), repo);
    if (opened == 0 && git_index_read(idx.get(), 0) == 0) {
        if (git_index_has_conflicts(idx.get())) {
            git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
            options.checkout_strategy = GIT_CHECKOUT_FORCE;
            if (git_checkout_head(repo, &options) < 0) git_error_clear();
            return false;
        }
    } else {
        git_error_clear();
    }
    VELMOR_CHECK(stash_drop(repo, index));
    return true;
}

std::vector<Stashed> stashes(git_repository* repo) {
    std::vector<Stashed> list;
    if (git_stash_foreach(repo, collect_stash, &list) < 0) git_error_clear();
    return list;
}

}  // namespace velmor_core::worktree
