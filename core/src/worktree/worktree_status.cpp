// The list of changed paths behind the Changes view.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/repository.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "velmor_core/text.hpp"
#include "velmor_core/worktree/index_file.hpp"
#include "velmor_core/worktree/worktree.hpp"
#include "status_scan.hpp"
#include "worktree_paths.hpp"

namespace velmor_core::worktree {

namespace {

std::optional<ChangeKind> staged_kind(unsigned s) {
    if (s & GIT_STATUS_INDEX_NEW) return ChangeKind::Added;
    if (s & GIT_STATUS_INDEX_MODIFIED) return ChangeKind::Modified;
    if (s & GIT_STATUS_INDEX_DELETED) return ChangeKind::Deleted;
    if (s & GIT_STATUS_INDEX_RENAMED) return ChangeKind::Renamed;
    if (s & GIT_STATUS_INDEX_TYPECHANGE) return ChangeKind::Typechange;
    return std::nullopt;
}

std::optional<ChangeKind> unstaged_kind(unsigned s) {
    if (s & GIT_STATUS_WT_NEW) return ChangeKind::Untracked;
    if (s & GIT_STATUS_WT_MODIFIED) return ChangeKind::Modified;
    if (s & GIT_STATUS_WT_DELETED) return ChangeKind::Deleted;
    if (s & GIT_STATUS_WT_RENAMED) return ChangeKind::Renamed;
    if (s & GIT_STATUS_WT_TYPECHANGE) return ChangeKind::Typechange;
    return std::nullopt;
}

// The path an entry is listed under: the new path of a staged rename (the
// file the index holds now, which a further edit must be staged to), else
// the old path of whichever side reports the entry.
const char* entry_path(const git_status_entry* e) {
    if (e->head_to_index) {
        if ((e->status & GIT_STATUS_INDEX_RENAMED) && e->head_to_index->new_file.path)
            return e->head_to_index->new_file.path;
        return e->head_to_index->old_file.path;
    }
    if (e->index_to_workdir) return e->index_to_workdir->old_file.path;
    return nullptr;
}

// Paths recorded with `git add -N` sit in the index as empty placeholders
// that libgit2 reports as staged additions. git shows them as changes not
// yet staged: added in the working tree (deleted once the file is gone), and
// staged only as the deletion of what HEAD holds at that path.
void show_intents_to_add(git_repository* repo, std::vector<Entry>& entries) {
    Index index;
    if (git_repository_index(out(index), repo) < 0) {
        git_error_clear();
        return;
    }
    std::vector<std::string> intents;
    std::size_t count = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        if (e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) && is_utf8(e->path)) intents.emplace_back(e->path);
    }
    if (intents.empty()) return;

    Object head_tree;
    if (git_revparse_single(out(head_tree), repo, "HEAD^{tree}") < 0) git_error_clear();
    const char* workdir = git_repository_workdir(repo);
    for (const auto& path : intents) {
        bool in_head = false;
        if (head_tree) {
            TreeEntry te;
            if (git_tree_entry_bypath(out(te), reinterpret_cast<git_tree*>(head_tree.get()), path.c_str()) == 0)
                in_head = git_tree_entry_type(te.get()) != GIT_OBJECT_TREE;
            else
                git_error_clear();
        }
        struct stat st;
        bool on_disk = workdir && ::lstat((std::string(workdir) + path).c_str(), &st) == 0;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; });
        if (it == entries.end()) it = entries.insert(entries.end(), Entry{path, std::nullopt, std::nullopt});
        it->staged = in_head ? std::optional(ChangeKind::Deleted) : std::nullopt;
        it->unstaged = on_disk ? ChangeKind::Added : ChangeKind::Deleted;
    }
}

// Takes the stat data of regular files whose timestamps changed but whose
// content did not into `index`, hashing each file's bytes as they are where
// no filter applies (files a filter may change are left to libgit2, which
// loads the filters of each file it hashes). Answers whether an entry changed.
bool refresh_unfiltered(git_repository* repo, git_index* index) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return false;
    scan::FilterCheck filters(repo, index);
    if (!filters.usable()) return false;
    std::string root = workdir, data;
    std::vector<scan::Restat> updates;
    std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
        if (e->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) continue;
        if (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE) continue;
        struct stat st;
        std::string path = root + e->path;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::uint32_t(st.st_size) != e->file_size || std::uint64_t(st.st_size) > 0xffffffffu) continue;
        if (bool exec = st.st_mode & S_IXUSR; exec != (e->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) continue;
        if (std::int32_t(st.st_mtim.tv_sec) == e->mtime.seconds && std::uint32_t(st.st_mtim.tv_nsec) == e->mtime.nanoseconds &&
            std::int32_t(st.st_ctim.tv_sec) == e->ctime.seconds && std::uint32_t(st.st_ctim.tv_nsec) == e->ctime.nanoseconds &&
            std::uint32_t(st.st_ino) == e->ino && std::uint32_t(st.st_dev) == e->dev)
            continue;  // unchanged
        if (!filters.unfiltered(e->path)) continue;
        if (!scan::read_whole(AT_FDCWD, path.c_str(), data, st.st_size)) continue;
        git_oid id;
        if (git_odb_hash(&id, data.data(), data.size(), GIT_OBJECT_BLOB) < 0) {
            git_error_clear();
            continue;
        }
        if (!git_oid_equal(&id, &e->id)) continue;
        updates.emplace_back(e->path, st);
    }
    for (const auto& u : updates) scan::restat(index, u);
    return !updates.empty();
}

// Status with the refreshed stat data of files whose timestamps changed but
// whose content did not written back to the index, as `git status` does,
// so that the next call does not hash them again. libgit2 writes the index
// it refreshed without checking that nobody changed the file since it was
// read; so the refresh goes to a second name for the same index file, and
// replaces the index only under its lock and only while the index is still
// the file that was read.
class IndexRefresh {
public:
    explicit IndexRefresh(git_repository* repo) : repo_(repo) {
        const char* gitdir = git_repository_path(repo);
        if (git_repository_is_bare(repo) || !gitdir) return;
        index_path_ = std::string(gitdir) + "index";
        copy_path_ = index_path_ + ".velmor-refresh";
        struct stat lock;
        if (::lstat((index_path_ + ".lock").c_str(), &lock) == 0) return;  // someone is writing it
        if (::lstat(index_path_.c_str(), &read_) != 0 || !S_ISREG(read_.st_mode)) return;
        ::unlink(copy_path_.c_str());
        if (::link(index_path_.c_str(), copy_path_.c_str()) != 0) return;
        Index copy;
        if (git_index_open(out(copy), copy_path_.c_str()) < 0) {
            git_error_clear();
            ::unlink(copy_path_.c_str());
            return;
        }
        // libgit2 rewrites the entries it refreshes without their
        // intent-to-add flag, which would turn `git add -N` paths into real
        // additions of whatever they hold: such an index is left as it is.
        std::size_t count = git_index_entrycount(copy.get());
        for (std::size_t i = 0; i < count; ++i) {
            const git_index_entry* e = git_index_get_byindex(copy.get(), i);
            if (e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) {
                ::unlink(copy_path_.c_str());
                return;
            }
        }
        if (git_repository_set_index(repo, copy.get()) < 0) {
            git_error_clear();
            ::unlink(copy_path_.c_str());
            return;
        }
        active_ = true;
    }

    // Writes the copy of the index, which the destructor then puts in place.
    void write(git_index* index) {
        if (active_ && git_index_write(index) < 0) git_error_clear();
    }

    ~IndexRefresh() {
        if (!active_) return;
        // The repository reads its own index again when next asked.
        if (git_repository_set_index(repo_, nullptr) < 0) git_error_clear();
        struct stat written;
        bool rewritten = ::lstat(copy_path_.c_str(), &written) == 0 && written.st_ino != read_.st_ino;
        if (rewritten) {
            // The copy about to be put in place keeps what git needs to see
            // changes made within the second of staging.
            if (const char* workdir = git_repository_workdir(repo_)) {
                Index copy;
                if (git_index_open(out(copy), copy_path_.c_str()) < 0) {
                    git_error_clear();
                } else if (scan::mark_changed_within_their_second(copy.get(), workdir, read_.st_mtim.tv_sec) &&
                           git_index_write(copy.get()) < 0) {
                    git_error_clear();
                }
            }
            install();
        }
        ::unlink(copy_path_.c_str());
    }

    IndexRefresh(const IndexRefresh&) = delete;
    IndexRefresh& operator=(const IndexRefresh&) = delete;

    bool active() const { return active_; }
    // The index file as it was when read.
    const struct stat& read() const { return read_; }

private:
    void install() {
        std::string lock_path = index_path_ + ".lock";
        int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return;
        ::close(fd);
        struct stat now;
        bool unchanged = ::lstat(index_path_.c_str(), &now) == 0 && now.st_ino == read_.st_ino &&
                         now.st_dev == read_.st_dev && now.st_size == read_.st_size &&
                         now.st_mtim.tv_sec == read_.st_mtim.tv_sec && now.st_mtim.tv_nsec == read_.st_mtim.tv_nsec;
        if (unchanged) ::rename(copy_path_.c_str(), index_path_.c_str());
        ::unlink(lock_path.c_str());
    }

    git_repository* repo_;
    std::string index_path_, copy_path_;
    struct stat read_ {};
    bool active_ = false;
};

// Whether a file whose content was read after `start` can no longer change
// without its modification time changing too: its time lies well before
// `start` (a later write stamps a later time, even on a filesystem that
// keeps whole seconds only or a clock that lags a little).
bool settled_before(const git_index_time& mtime, const struct timespec& start) {
    std::int64_t sec = start.tv_sec, nsec = start.tv_nsec - 50'000'000;  // the clock's lag, amply
    if (nsec < 0) {
        --sec;
        nsec += 1'000'000'000;
    }
    if (mtime.nanoseconds == 0) return std::int64_t(mtime.seconds) + 2 < sec;
    return std::int64_t(mtime.seconds) < sec || (std::int64_t(mtime.seconds) == sec && mtime.nanoseconds < nsec);
}

// Writes the stat data the scan of `file` found stale back to the index,
// when the index file is still the one that was read. The scan started at
// `start`.
//
// libgit2 checks again, before it writes an index, every entry newer than
// the index file it read, loading the attributes and hashing the file of
// each (after a mass change of timestamps, nearly all the work). An entry
// the scan has just hashed is marked up to date, which spares it that check,
// when its time shows that the file cannot have changed since unseen. A
// file whose time is too recent for that keeps its old stat data: the next
// read hashes it again (as git would, which finds it changed by its stat
// data), instead of this one hashing it twice more before the write.
void write_refreshed(git_repository* repo, const IndexFile& file, const std::vector<scan::Restat>& refreshed,
                     const struct timespec& start) {
    if (std::none_of(refreshed.begin(), refreshed.end(),
                     [&](const scan::Restat& r) { return settled_before(r.mtime, start); }))
        return;
    IndexRefresh refresh(repo);
    if (!refresh.active()) return;
    const struct stat &now = refresh.read(), &then = file.file();
    if (now.st_ino != then.st_ino || now.st_dev != then.st_dev || now.st_size != then.st_size ||
        now.st_mtim.tv_sec != then.st_mtim.tv_sec || now.st_mtim.tv_nsec != then.st_mtim.tv_nsec)
        return;
    Index index;
    if (git_repository_index(out(index), repo) < 0) {
        git_error_clear();
        return;
    }
    for (const auto& r : refreshed)
        if (settled_before(r.mtime, start)) scan::restat(index.get(), r, true);
    refresh.write(index.get());
}

}  // namespace

GitResult<std::vector<Entry>> status(git_repository* repo) {
    // The index file read directly and the working tree scanned against it;
    // libgit2 loads the index only to write refreshed stat data back, or
    // when the scan steps aside.
    if (const char* gitdir = git_repository_path(repo); gitdir && !git_repository_is_bare(repo)) {
        struct timespec start {};
        ::clock_gettime(CLOCK_REALTIME, &start);
        if (auto file = IndexFile::read(std::string(gitdir) + "index")) {
            std::vector<scan::Restat> refreshed;
            if (auto entries = scan::status(repo, *file, refreshed)) {
                if (!refreshed.empty()) write_refreshed(repo, *file, refreshed, start);
                return std::move(*entries);
            }
        }
    }

    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags &= ~0x193u;
    opts.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
    IndexRefresh refresh(repo);
    {
        Index index;
        VELMOR_CHECK(check(git_repository_index(out(index), repo)));
        // Files no filter applies to are hashed here, and the index written
        // when that refreshed any.
        if (refresh.active() && refresh_unfiltered(repo, index.get())) refresh.write(index.get());
    }
    StatusList list;
    if (refresh.active()) {
        git_status_options updating = opts;
        updating.flags |= GIT_STATUS_OPT_UPDATE_INDEX;
        if (git_status_list_new(out(list), repo, &updating) < 0) git_error_clear();
    }
    if (!list) VELMOR_CHECK(check(git_status_list_new(out(list), repo, &opts)));

    // Entries outside a sparse checkout (skip-worktree) are unchanged in the
    // working tree whatever is there, as git reads them.
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    auto skipped = [&](const char* p) { return p && paths::skips_worktree(index.get(), p); };

    std::vector<Entry> entries;
    std::size_t n = git_status_list_entrycount(list.get());
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e) continue;
        const char* path = entry_path(e);
        if (!path || !is_utf8(path)) continue;
        Entry entry;
        entry.path = path;
        unsigned s = e->status;
        if (s & GIT_STATUS_CONFLICTED) {
            entry.staged = ChangeKind::Conflicted;
            entry.unstaged = ChangeKind::Conflicted;
        } else {
            entry.staged = staged_kind(s);
            entry.unstaged = unstaged_kind(s);
            if (entry.unstaged && *entry.unstaged != ChangeKind::Untracked && e->index_to_workdir &&
                skipped(e->index_to_workdir->old_file.path)) {
                entry.unstaged.reset();
                // A rename pairs the skipped path with a file that is
                // untracked in its own right.
                const char* found = e->index_to_workdir->new_file.path;
                if ((s & GIT_STATUS_WT_RENAMED) && found && is_utf8(found) && entry.path != found)
                    entries.push_back(Entry{found, std::nullopt, ChangeKind::Untracked});
            }
        }
        if (!entry.staged && !entry.unstaged) continue;
        entries.push_back(std::move(entry));
    }
    show_intents_to_add(repo, entries);
    // std::string compares by unsigned bytes (char_traits<char>::compare is memcmp).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

}  // namespace velmor_core::worktree
