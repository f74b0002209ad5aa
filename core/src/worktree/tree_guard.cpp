/*
 * Decides whether a write to the working tree may go ahead, and clears away links and shared files
 * it would otherwise write through. `prepare` runs the caller's update as a dry run that reports
 * to `collect`, looks for untracked files in folders about to be replaced, and only then changes
 * files through `make_writable`. The skip-worktree functions fit around a reset: the marked paths
 * are read first, compared with the target tree, and marked again once the index has been
 * rewritten. The remaining checks stand alone and answer with a message meant for the user.
 */
#include "tree_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "velmor_core/text.hpp"
#include "worktree_paths.hpp"

namespace velmor_core::worktree::guard {

namespace {

namespace fs = std::filesystem;

// Joins for display only: "a" and "b" give "a, b". Invalid bytes are replaced, so the result must
// not be used as a path.
std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) {
        if (!text.empty()) text += ", ";
        text += lossy_utf8(p);
    }
    return text;
}

// What HEAD names in `repo`: the full reference name when it is symbolic.
std::optional<std::string> symbolic_head(git_repository* repo) {
    // HEAD is read without resolving it, so a branch that has no commit yet is still reported. A
    // detached HEAD gives no value.
    Reference head;
    if (git_reference_lookup(out(head), repo, "HEAD") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    const char* target = git_reference_symbolic_target(head.get());
    return target ? std::optional<std::string>(target) : std::nullopt;
}

// A bare repository has no working folder, so its Git folder stands in for it.
std::string workdir_or_path(git_repository* repo) {
    const char* wd = git_repository_workdir(repo);
    return wd ? wd : git_repository_path(repo);
}

GitResult<Index> fresh_index(git_repository* repo) {
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    // Without force the file is read again only if it changed on disk, which picks up what another
    // process, such as git itself, wrote since the index was loaded.
    VELMOR_CHECK(check(git_index_read(index.get(), 0)));
    return index;
}

// Stage 0 only: a path that is in conflict has entries at higher stages and counts as untracked
// here.
bool tracked(git_index* index, const std::string& path) { return git_index_get_bypath(index, path.c_str(), 0); }

// The mode is that of the index, not of the disk. A path tracked as a regular file where a link
// now stands gives false, so `make_writable` removes that link.
bool tracked_link(git_index* index, const std::string& path) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    return e && e->mode == GIT_FILEMODE_LINK;
}

// Whether the folder at `location` (the path `folder` of the working tree)
// holds anything the index does not track: an untracked or ignored file, a
// link, a repository of its own.
bool holds_untracked(git_index* index, const std::string& location, const std::string& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(location, fs::directory_options::skip_permission_denied, ec), end;
    // A folder that cannot be walked counts as holding untracked files, so doubt leads to a
    // refusal rather than to a loss.
    if (ec) return true;
    for (; it != end; it.increment(ec)) {
        if (ec) return true;
        const auto& entry = *it;
        std::error_code tec;
        // Plain folders are passed over, so empty ones do not block. A link to a folder is not,
        // and is looked up in the index like a file.
        if (entry.is_directory(tec) && !entry.is_symlink(tec)) continue;
        // Rebuilds the path as the index spells it: folder "docs" with the entry "a/b.txt" below
        // it gives "docs/a/b.txt".
        std::string relative = folder + "/" + fs::relative(entry.path(), location, tec).generic_string();
        if (!tracked(index, relative)) return true;
    }
    return false;
}

// Replaces the file at `location`, which has other hard links, by a copy of
// its own with the same content and permissions.
GitStatus own_copy(const std::string& location, const struct stat& st) {
    // The temporary file sits beside the original, so the final rename stays within one file
    // system.
    std::string temp = location + ".velmor-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(own_error("cannot copy " + lossy_utf8(location) + ": " + std::strerror(errno)));
    // The message is built before closing and unlinking, because those calls can overwrite errno.
    auto failed = [&](const char* what) {
        GitError e = own_error(std::string("cannot ") + what + " " + lossy_utf8(location) + ": " + std::strerror(errno));
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(e));
    };
    // O_NOFOLLOW makes the open fail if a symbolic link stands here by now, instead of copying the
    // link's target.
    int in = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return failed("read");
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            ::close(in);
            return failed("read");
        }
        if (n == 0) break;
        // A write may take fewer bytes than asked: with n = 65536 and a first write of 4096, the
        // next one starts at 4096 with 61440 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                ::close(in);
                return failed("copy");
            }
            done += w;
        }
    }
    ::close(in);
    // mkstemp creates the file readable and writable by its owner alone, so the original
    // permission bits are put back before it takes the name.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return failed("copy");
    // A delayed write error can surface at close, so the original is replaced only after close
    // succeeded. The descriptor is gone either way, hence no use of `failed` here.
    if (::close(fd) != 0) {
        fd = -1;
        GitError e = own_error("cannot copy " + lossy_utf8(location) + ": " + std::strerror(errno));
        ::unlink(temp.c_str());
        return fail(std::move(e));
    }
    // The rename swaps the name in one step. Other hard links keep the old file and its content.
    if (::rename(temp.c_str(), location.c_str()) != 0) {
        GitError e = own_error("cannot replace " + lossy_utf8(location) + ": " + std::strerror(errno));
        ::unlink(temp.c_str());
        return fail(std::move(e));
    }
    return {};
}

// Makes one path safe to write: what stands in its leading folders or at it
// and would carry the write outside the working tree goes.
GitStatus make_writable(const std::string& workdir, git_index* index, const std::string& path) {
    struct stat st;
    // Walks the leading folders from the top: for "a/b/c.txt" it looks at "a", then "a/b". The
    // order matters, since a link higher up would make every deeper lstat look outside the working
    // tree.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string leading = path.substr(0, slash);
        std::string location = workdir + leading;
        if (::lstat(location.c_str(), &st) != 0) return {};  // nothing further down exists
        if (S_ISLNK(st.st_mode)) {
            // A tracked link is the update's own to replace.
            if (tracked_link(index, leading)) return {};
            // Removes the link, not what it points to. Nothing of the path exists below it
            // afterwards, so there is nothing more to check.
            if (::unlink(location.c_str()) != 0)
                return fail(own_error("cannot remove the link " + lossy_utf8(leading) + ": " + std::strerror(errno)));
            return {};
        }
        // A file where a folder is needed has nothing beneath it; replacing it is left to the
        // update.
        if (!S_ISDIR(st.st_mode)) return {};
    }
    std::string location = workdir + path;
    if (::lstat(location.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) {
        if (tracked_link(index, path)) return {};
        if (::unlink(location.c_str()) != 0)
            return fail(own_error("cannot remove the link " + lossy_utf8(path) + ": " + std::strerror(errno)));
        return {};
    }
    // Writing in place would change the content seen under the file's other names too, so this
    // name gets a file of its own first.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return own_copy(location, st);
    return {};
}

// Sets, because the paths have to come out sorted and without duplicates.
struct Collected {
    std::set<std::string> conflicts;
    std::set<std::string> written;  // files and links the update writes
};

int collect(git_checkout_notify_t why, const char* path, const git_diff_file*, const git_diff_file* target,
            const git_diff_file*, void* payload) {
    if (!path) return 0;
    auto* c = static_cast<Collected*>(payload);
    if (why == GIT_CHECKOUT_NOTIFY_CONFLICT) c->conflicts.insert(path);
    // Keeps only paths that end up as a file or link. Mode 0 means the target has nothing there,
    // and trees and submodule commits are folders on disk.
    if (why == GIT_CHECKOUT_NOTIFY_UPDATED && target && target->mode != 0 && target->mode != GIT_FILEMODE_TREE &&
        target->mode != GIT_FILEMODE_COMMIT)
        c->written.insert(path);
    return 0;
}

// The default covers the various rebase states. No operation and bisection do not get this far,
// because the caller returns first. A state added here needs its counterpart in `noun`.
const char* gerund(int state) {
    switch (state) {
    case GIT_REPOSITORY_STATE_MERGE: return "merging";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "reverting";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-picking";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return "applying patches";
    default: return "rebasing";
    }
}

const char* noun(int state) {
    switch (state) {
    case GIT_REPOSITORY_STATE_MERGE: return "merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-pick";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return "patch application";
    default: return "rebase";
    }
}

GitResult<git_oid> hash_file(git_repository* repo, const std::string& path) {
    git_oid id;
    // With no separate filter path, the file's own path selects the filters, such as line-ending
    // conversion. The id is therefore the one the file would get when added, and can be compared
    // with ids in the index or a tree.
    VELMOR_CHECK(check(git_repository_hashfile(&id, repo, path.c_str(), GIT_OBJECT_BLOB, nullptr)));
    return id;
}

}  // namespace

GitStatus check_no_stopped_operation(git_repository* repo, const std::string& doing) {
    int state = git_repository_state(repo);
    if (state == GIT_REPOSITORY_STATE_NONE || state == GIT_REPOSITORY_STATE_BISECT) return {};
    // With "switch branch" during a merge this reads "cannot switch branch while merging —
    // conclude or abort the merge first".
    return fail(own_error("cannot " + doing + " while " + gerund(state) + " — conclude or abort the " + noun(state) +
                          " first"));
}

GitResult<std::optional<std::string>> checked_out_elsewhere(git_repository* repo, const std::string& full_name) {
    // Each worktree has its own Git folder, so this path identifies the current one in the loop
    // below.
    std::string self = git_repository_path(repo);
    // The main worktree, seen from a linked one.
    if (git_repository_is_worktree(repo)) {
        // libgit2's worktree list holds linked worktrees only, so the main one is examined
        // separately. A bare main repository has a HEAD but no checkout, and therefore does not
        // hold the branch.
        Repository main;
        int opened = git_repository_open(out(main), git_repository_commondir(repo));
        if (opened == 0 && !git_repository_is_bare(main.get())) {
            if (symbolic_head(main.get()) == full_name) return std::optional<std::string>(workdir_or_path(main.get()));
        }
        git_error_clear();
    }
    StrArray names;
    VELMOR_CHECK(check(git_worktree_list(&names, repo)));
    for (size_t i = 0; i < names.arr.count; ++i) {
        Worktree wt;
        // Two statements: `out` hands the handle over at the end of its own.
        if (git_worktree_lookup(out(wt), repo, names.arr.strings[i]) < 0) {
            git_error_clear();
            continue;
        }
        // A worktree that fails validation, for example because its folder was deleted, does not
        // hold the branch; it is skipped rather than failing the whole search.
        if (git_worktree_validate(wt.get()) < 0) {
            git_error_clear();
            continue;
        }
        Repository other;
        if (git_repository_open_from_worktree(out(other), wt.get()) < 0) {
            git_error_clear();
            continue;
        }
        if (std::string(git_repository_path(other.get())) == self) continue;
        if (symbolic_head(other.get()) == full_name) return std::optional<std::string>(git_worktree_path(wt.get()));
    }
    return std::optional<std::string>();
}

GitStatus check_not_elsewhere(git_repository* repo, const std::string& branch) {
    // The full name is built from the original bytes; the lossy form appears only in the message.
    VELMOR_TRY(elsewhere, checked_out_elsewhere(repo, "refs/heads/" + branch));
    if (elsewhere)
        return fail(own_error("the branch " + lossy_utf8(branch) + " is checked out in another worktree (" +
                              lossy_utf8(*elsewhere) + ") — switch that worktree to another branch first"));
    return {};
}

GitResult<Blocked> prepare(git_repository* repo, unsigned strategy, const Update& update) {
    const char* workdir_c = git_repository_workdir(repo);
    Blocked blocked;
    // Without a working tree there are no files to block or protect, so the answer is empty.
    if (!workdir_c) return blocked;
    const std::string workdir = workdir_c;

    Collected seen;
    git_checkout_options dry = GIT_CHECKOUT_OPTIONS_INIT;
    dry.checkout_strategy = strategy | GIT_CHECKOUT_DRY_RUN;
    dry.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT | GIT_CHECKOUT_NOTIFY_UPDATED;
    dry.notify_cb = collect;
    dry.notify_payload = &seen;
    // The dry run changes no files but still reports through `collect`, filling both sets.
    int rc = update(dry);
    if (rc < 0 && rc != GIT_ECONFLICT) return fail(git_failure(rc));
    // A conflict is an answer rather than a failure: the caller receives the paths together with
    // libgit2's error, which is copied before being cleared.
    if (rc == GIT_ECONFLICT) {
        blocked.error = git_failure(rc);
        git_error_clear();
        blocked.paths.assign(seen.conflicts.begin(), seen.conflicts.end());
        return blocked;
    }

    VELMOR_TRY(index, fresh_index(repo));
    // A folder the update replaces by a file goes with everything in it;
    // libgit2 removes the tracked files first and then fails on what is
    // left. git refuses before it starts.
    struct stat st;
    for (const auto& path : seen.written) {
        std::string location = workdir + path;
        // Every collected path becomes a file or link, so a folder standing there now is one the
        // update would replace.
        if (::lstat(location.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && holds_untracked(index.get(), location, path))
            blocked.paths.push_back(path);
    }
    // The last point at which nothing has been touched; the loop below starts changing the working
    // tree.
    if (!blocked.paths.empty()) return blocked;

    for (const auto& path : seen.written) VELMOR_CHECK(make_writable(workdir, index.get(), path));
    return blocked;
}

GitStatus prepare_or_refuse(git_repository* repo, unsigned strategy, const Update& update) {
    VELMOR_TRY(blocked, prepare(repo, strategy, update));
    // A conflict fills both the error and the paths, so the error is tested first. Paths without
    // an error can then only be folders holding untracked files.
    if (blocked.error) return fail(std::move(*blocked.error));
    if (!blocked.paths.empty()) return fail(untracked_lost(blocked.paths));
    return {};
}

GitError untracked_lost(const std::vector<std::string>& folders) {
    return own_error("updating " + joined(folders) +
                     " would lose the untracked files in it, so nothing was changed — move them away first");
}

GitStatus clear_links_for_reset(git_repository* repo, const git_tree* tree) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return {};
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    Diff written;
    VELMOR_CHECK(check(git_diff_tree_to_workdir_with_index(out(written), repo, const_cast<git_tree*>(tree), &options)));
    for (std::size_t i = 0; i < git_diff_num_deltas(written.get()); ++i) {
        const git_diff_delta* d = git_diff_get_delta(written.get(), i);
        // The old side of this diff is the tree. Mode 0 there means the tree lacks the path, so
        // the reset writes nothing at it.
        if (!d->old_file.path || d->old_file.mode == 0) continue;
        if (d->old_file.mode == GIT_FILEMODE_TREE || d->old_file.mode == GIT_FILEMODE_COMMIT) continue;
        VELMOR_CHECK(paths::clear_links(workdir, d->old_file.path));
    }
    return {};
}

GitResult<SkipWorktree> skip_worktree_entries(git_repository* repo) {
    SkipWorktree kept;
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return kept;
    VELMOR_TRY(index, fresh_index(repo));
    std::size_t count = git_index_entrycount(index.get());
    struct stat st;
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        // Entries at a stage other than 0 belong to a conflict and are left out.
        if (!e || !(e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
        // lstat does not follow links, so a dangling link still counts as present.
        if (::lstat((std::string(workdir) + e->path).c_str(), &st) == 0)
            kept.present.insert(e->path);
        else
            kept.absent.insert(e->path);
    }
    return kept;
}

GitStatus check_no_skip_worktree(git_repository* repo, const std::string& doing) {
    VELMOR_TRY(kept, skip_worktree_entries(repo));
    // Absent files are tested first, since they refuse without any hashing. The message names the
    // first path in sorted order only.
    if (!kept.absent.empty())
        return fail(own_error(doing + " would record " + lossy_utf8(*kept.absent.begin()) +
                              ", which is outside the sparse checkout, as deleted, so nothing was changed — "
                              "commit the changes instead"));
    if (kept.present.empty()) return {};
    VELMOR_TRY(index, fresh_index(repo));
    for (const auto& path : kept.present) {
        const git_index_entry* e = git_index_get_bypath(index.get(), path.c_str(), 0);
        auto id = hash_file(repo, path);
        if (!id) return fail(id.error());
        // A file whose content matches the index loses nothing by being put back, so it passes in
        // spite of its mark.
        if (!e || !git_oid_equal(&*id, &e->id))
            return fail(own_error(doing + " would put " + lossy_utf8(path) +
                                  ", which is marked skip-worktree, back to its committed text and lose its local "
                                  "content, so nothing was changed — clear the mark first (git update-index "
                                  "--no-skip-worktree)"));
    }
    return {};
}

GitStatus check_skip_worktree_kept(git_repository* repo, const SkipWorktree& kept, const git_tree* tree) {
    // Only present files can be overwritten; absent ones have no local content to compare.
    for (const auto& path : kept.present) {
        TreeEntry te;
        int rc = git_tree_entry_bypath(out(te), tree, path.c_str());
        if (rc < 0 && rc != GIT_ENOTFOUND) return fail(git_failure(rc));
        git_error_clear();
        auto id = hash_file(repo, path);
        if (!id) return fail(id.error());
        // A path missing from the tree falls through to the refusal even if the file is unmodified
        // in the index, because the tree holds no equal content to keep.
        if (rc == 0 && git_oid_equal(&*id, git_tree_entry_id(te.get()))) continue;
        return fail(own_error("resetting would overwrite " + lossy_utf8(path) +
                              ", which is marked skip-worktree and differs from the commit, so nothing was changed "
                              "— clear the mark first (git update-index --no-skip-worktree)"));
    }
    return {};
}

GitStatus restore_skip_worktree(git_repository* repo, const SkipWorktree& kept, bool remove_written) {
    if (kept.empty()) return {};
    VELMOR_TRY(index, fresh_index(repo));
    bool changed = false;
    for (const auto* set : {&kept.present, &kept.absent}) {
        for (const auto& path : *set) {
            const git_index_entry* e = git_index_get_bypath(index.get(), path.c_str(), 0);
            // Paths the reset dropped from the index stay dropped, and entries that still carry
            // the mark need no rewrite.
            if (!e || (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
            // The entry belongs to the index, which may replace it during the add, so a copy is
            // changed, with its path pointing to a string that outlives the call.
            git_index_entry copy = *e;
            std::string name = path;
            copy.path = name.c_str();
            copy.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
            VELMOR_CHECK(check(git_index_add(index.get(), &copy)));
            changed = true;
        }
    }
    // The adds change the index in memory only; one write at the end stores them together.
    if (changed) VELMOR_CHECK(check(git_index_write(index.get())));
    const char* workdir = git_repository_workdir(repo);
    if (!remove_written || !workdir) return {};
    for (const auto& path : kept.absent) {
        std::string location = std::string(workdir) + path;
        struct stat st;
        // Only files and links are removed; a folder standing at the path is left alone.
        if (::lstat(location.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(location.c_str()) != 0) continue;
        // Clears folders left empty, from the inside out: after "a/b/c.txt" it tries "a/b", then
        // "a". rmdir refuses a folder that still holds something, which ends the climb.
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1))
            if (::rmdir((std::string(workdir) + path.substr(0, slash)).c_str()) != 0) break;
    }
    return {};
}

GitStatus check_no_nested_repository(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return {};
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    // Without the recursive flag an untracked folder is reported as one entry ending in "/", so
    // the test for that slash below picks out folders and passes over single files.
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    StatusList list;
    VELMOR_CHECK(check(git_status_list_new(out(list), repo, &options)));
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e || !(e->status & GIT_STATUS_WT_NEW) || !e->index_to_workdir) continue;
        const char* path = e->index_to_workdir->new_file.path;
        if (!path) continue;
        std::string folder = path;
        if (folder.empty() || folder.back() != '/') continue;
        folder.pop_back();
        std::string location = std::string(workdir) + folder;
        std::error_code ec;
        std::string nested;
        // Any ".git" counts, whether a folder or the link file of a submodule or worktree. The
        // untracked folder itself is tested first, since the walk below only visits what is inside
        // it.
        if (fs::exists(fs::symlink_status(fs::path(location) / ".git", ec))) nested = folder;
        fs::recursive_directory_iterator it(location, fs::directory_options::skip_permission_denied, ec), end;
        for (; nested.empty() && !ec && it != end; it.increment(ec)) {
            std::error_code tec;
            // Links to folders are not entered; a repository behind one lies elsewhere.
            if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            // For the untracked folder "tmp" with a ".git" in "tmp/x/lib", the message names
            // "tmp/x/lib". The walk stops at the first one found.
            if (fs::exists(fs::symlink_status(it->path() / ".git", tec)))
                nested = folder + "/" + fs::relative(it->path(), location, tec).generic_string();
        }
        if (!nested.empty())
            return fail(own_error("stashing would delete " + lossy_utf8(nested) +
                                  ", a repository of its own inside the untracked folder " + lossy_utf8(folder) +
                                  ", history and all, so nothing was changed — move it out of that folder first"));
    }
    return {};
}

}  // namespace velmor_core::worktree::guard
