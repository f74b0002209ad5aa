// The working tree's status read directly, as git reads it: the index file
// is read once into one buffer (not through libgit2's index), every folder
// of the working tree is read once, every tracked file is looked at with
// one stat (on other threads in large trees while the folders are read, as
// git's index preload does, with the files whose stat data moved read and
// hashed there too), and HEAD is compared with the index through tree ids
// computed from the index entries, so that only the folders that differ
// are read from HEAD.
// Untracked paths are matched against the ignore rules in memory, each
// folder's ".gitignore" read as the folder is entered, and an ignored
// folder is not entered. Anything this reader does not handle exactly as
// git does makes it step aside.
#include "status_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "ignore_rules.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::worktree::scan {

// ------------------------------------------------------------ filters

FilterCheck::FilterCheck(git_repository* repo, git_index* index) {
    if (!global(repo)) return;
    std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i)
        if (const git_index_entry* e = git_index_get_byindex(index, i)) tracked(e->path);
    usable_ = true;
}

FilterCheck::FilterCheck(git_repository* repo, const IndexFile& index) {
    if (!global(repo)) return;
    for (const auto& e : index.entries()) tracked(e.path_view());
    usable_ = true;
}

bool FilterCheck::global(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return false;
    workdir_ = workdir;
    Config cfg;
    if (git_repository_config_snapshot(out(cfg), repo) < 0) {
        git_error_clear();
        return false;
    }
    int autocrlf = 0;
    if (int rc = git_config_get_bool(&autocrlf, cfg.get(), "core.autocrlf"); rc == 0) {
        if (autocrlf) return false;
    } else {
        git_error_clear();
        if (rc != GIT_ENOTFOUND) return false;  // "input", or a value this reader does not know
    }
    git_config_entry* file = nullptr;
    if (git_config_get_entry(&file, cfg.get(), "core.attributesfile") == 0) {
        git_config_entry_free(file);
        return false;
    }
    git_error_clear();
    struct stat st;
    auto exists = [&](const std::string& path) { return !path.empty() && ::lstat(path.c_str(), &st) == 0; };
    if (exists(std::string(git_repository_commondir(repo)) + "info/attributes")) return false;
    if (exists("/etc/gitattributes")) return false;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg && exists(std::string(xdg) + "/git/attributes")) return false;
    if (home && *home && exists(std::string(home) + "/.config/git/attributes")) return false;
    return true;
}

void FilterCheck::tracked(std::string_view path) {
    if (path == ".gitattributes")
        folders_.emplace("", true);
    else if (path.ends_with("/.gitattributes"))
        folders_.emplace(std::string(path.substr(0, path.size() - 15)), true);
}

bool FilterCheck::unfiltered(std::string_view path) {
    if (!usable_) return false;
    std::string_view folder = path;
    for (;;) {
        auto slash = folder.rfind('/');
        folder = slash == std::string_view::npos ? std::string_view{} : folder.substr(0, slash);
        if (has_attributes(folder)) return false;
        if (folder.empty()) return true;
    }
}

bool FilterCheck::has_attributes(std::string_view folder) {
    auto [it, added] = folders_.emplace(std::string(folder), false);
    if (added) {
        std::string path = workdir_ + it->first + (it->first.empty() ? "" : "/") + ".gitattributes";
        struct stat st;
        it->second = ::lstat(path.c_str(), &st) == 0;
    }
    return it->second;
}

bool read_whole(int dirfd, const char* path, std::string& data, off_t size) {
    // Reading to compare leaves the access time alone where the file is
    // ours (the kernel refuses the flag elsewhere): writing it back would
    // cost as much as the read after every timestamp moved.
    int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // One byte more than expected is asked for: a regular file's read comes
    // back short only at its end, so the end needs no read of its own.
    data.resize(std::size_t(size) + 1);
    std::size_t got = 0;
    for (;;) {
        std::size_t want = data.size() - got;
        ssize_t n = ::read(fd, data.data() + got, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
        if (std::size_t(n) < want || got == data.size()) break;
    }
    ::close(fd);
    data.resize(std::min(got, std::size_t(size)));
    return got == std::size_t(size);
}

void take_stat(git_index_entry& u, const struct stat& st) {
    u.ctime.seconds = std::int32_t(st.st_ctim.tv_sec);
    u.ctime.nanoseconds = std::uint32_t(st.st_ctim.tv_nsec);
    u.mtime.seconds = std::int32_t(st.st_mtim.tv_sec);
    u.mtime.nanoseconds = std::uint32_t(st.st_mtim.tv_nsec);
    u.dev = std::uint32_t(st.st_dev);
    u.ino = std::uint32_t(st.st_ino);
    u.uid = st.st_uid;
    u.gid = st.st_gid;
}

Restat::Restat(const char* p, const struct stat& st) : path(p) {
    git_index_entry u{};
    take_stat(u, st);
    ctime = u.ctime;
    mtime = u.mtime;
    dev = u.dev;
    ino = u.ino;
    uid = u.uid;
    gid = u.gid;
    file_size = std::uint32_t(st.st_size);
}

void restat(git_index* index, const Restat& r, bool up_to_date) {
    // The entry is the index's own, allocated writable by libgit2; only its
    // stat data changes, which no lookup structure of the index depends on.
    auto* e = const_cast<git_index_entry*>(git_index_get_bypath(index, r.path, 0));
    if (!e) return;
    e->ctime = r.ctime;
    e->mtime = r.mtime;
    e->dev = r.dev;
    e->ino = r.ino;
    e->uid = r.uid;
    e->gid = r.gid;
    e->file_size = r.file_size;
    // Only kept in memory: libgit2 writes the extended flags without it.
    if (up_to_date) e->flags_extended |= GIT_INDEX_ENTRY_UPTODATE;
}

bool mark_changed_within_their_second(git_index* index, const char* workdir, std::int64_t index_second) {
    std::string root = workdir, data;
    bool marked = false;
    std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        // The index's own entries, allocated writable (as in restat).
        auto* e = const_cast<git_index_entry*>(git_index_get_byindex(index, i));
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || e->file_size == 0 || e->mtime.seconds < index_second) continue;
        if (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE) continue;
        if (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) continue;
        struct stat st;
        std::string path = root + e->path;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A change git sees by itself, or none since the entry's stat data.
        if (std::uint32_t(st.st_size) != e->file_size || std::int32_t(st.st_mtim.tv_sec) != e->mtime.seconds) continue;
        if (std::uint32_t(st.st_mtim.tv_nsec) == e->mtime.nanoseconds && std::int32_t(st.st_ctim.tv_sec) == e->ctime.seconds &&
            std::uint32_t(st.st_ctim.tv_nsec) == e->ctime.nanoseconds && std::uint32_t(st.st_ino) == e->ino)
            continue;
        git_oid id;
        if (std::uint64_t(st.st_size) <= 0xffffffffu && read_whole(AT_FDCWD, path.c_str(), data, st.st_size) &&
            git_odb_hash(&id, data.data(), data.size(), GIT_OBJECT_BLOB) == 0 && git_oid_equal(&id, &e->id))
            continue;
        git_error_clear();
        e->file_size = 0;
        marked = true;
    }
    return marked;
}

int write_index(git_repository* repo, git_index* index) {
    if (const char* workdir = git_repository_workdir(repo)) {
        // Without the file being replaced, every entry is looked at.
        std::int64_t second = 0;
        struct stat st;
        if (const char* file = git_index_path(index); file && ::stat(file, &st) == 0) second = st.st_mtim.tv_sec;
        mark_changed_within_their_second(index, workdir, second);
    }
    return git_index_write(index);
}

namespace {

bool is_tree_mode(std::uint32_t mode) { return (mode & 0170000) == 0040000; }

// The kind of object a mode stands for: blobs of either mode are one kind.
int mode_kind(std::uint32_t mode) {
    switch (mode & 0170000) {
        case 0100000: return 1;
        case 0120000: return 2;
        case 0160000: return 3;
        case 0040000: return 4;
        default: return 0;
    }
}

// Owns an open folder.
struct Folder {
    DIR* dir = nullptr;
    explicit Folder(int fd) : dir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && !dir) ::close(fd);
    }
    ~Folder() {
        if (dir) ::closedir(dir);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return ::dirfd(dir); }
};

struct Name {
    std::string name;
    unsigned char type;
};

class Scanner {
public:
    Scanner(git_repository* repo, const IndexFile& index, std::vector<Restat>& refreshed)
        : repo_(repo), index_(index), index_read_(index.file()), refreshed_(refreshed), filters_(repo, index) {}

    ~Scanner() {
        stop_.store(true, std::memory_order_relaxed);
        for (auto& t : pool_) t.join();
        if (root_fd_ >= 0) ::close(root_fd_);
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    std::optional<std::vector<Entry>> run() {
        const char* workdir = git_repository_workdir(repo_);
        if (!workdir || git_repository_is_bare(repo_)) return std::nullopt;
        root_ = workdir;
        if (!read_config()) return std::nullopt;
        entries_.reserve(index_.entries().size());
        for (const IndexFileEntry& entry : index_.entries()) {
            const IndexFileEntry* e = &entry;
            if (e->stage() != 0 || (e->flags & GIT_INDEX_ENTRY_VALID)) return std::nullopt;
            if (e->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) return std::nullopt;
            if (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE && e->mode != GIT_FILEMODE_LINK)
                return std::nullopt;
            if (!entries_.empty() && std::strcmp(entries_.back()->path, e->path) >= 0) return std::nullopt;
            entries_.push_back(e);
        }

        root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root_fd_ < 0) return std::nullopt;
        // The tracked files are looked at on other threads while this one
        // compares HEAD with the index and reads the folders.
        start_checking();
        if (!compare_head()) return std::nullopt;
        if (!rules_.load(repo_)) return std::nullopt;
        int fd = ::dup(root_fd_);
        if (fd < 0) return std::nullopt;
        if (!walk(fd, "", 0, entries_.size(), false)) return std::nullopt;
        if (!finish_checking()) return std::nullopt;

        // Renames are paired by libgit2's similarity search: a deletion
        // beside an addition on the same side is left to it.
        if (staged_added_ && staged_deleted_) return std::nullopt;
        if (unstaged_deleted_ && untracked_) return std::nullopt;

        std::stable_sort(found_.begin(), found_.end(),
                         [](const Entry& a, const Entry& b) { return a.path < b.path; });
        std::vector<Entry> merged;
        merged.reserve(found_.size());
        for (auto& e : found_) {
            if (!is_utf8(e.path)) continue;
            if (!merged.empty() && merged.back().path == e.path) {
                if (e.staged) merged.back().staged = e.staged;
                if (e.unstaged) merged.back().unstaged = e.unstaged;
                continue;
            }
            merged.push_back(std::move(e));
        }
        return merged;
    }

private:
    bool read_config() {
        Config cfg;
        if (git_repository_config_snapshot(out(cfg), repo_) < 0) {
            git_error_clear();
            return false;
        }
        auto flag = [&](const char* name, bool fallback, bool& value) {
            int v = 0;
            int rc = git_config_get_bool(&v, cfg.get(), name);
            if (rc == 0) {
                value = v != 0;
                return true;
            }
            git_error_clear();
            value = fallback;
            return rc == GIT_ENOTFOUND;
        };
        bool symlinks = true, ignorecase = false;
        if (!flag("core.filemode", true, filemode_) || !flag("core.symlinks", true, symlinks) ||
            !flag("core.ignorecase", false, ignorecase))
            return false;
        return symlinks && !ignorecase;
    }

    void add_staged(const char* path, ChangeKind kind) {
        if (kind == ChangeKind::Added) staged_added_ = true;
        if (kind == ChangeKind::Deleted) staged_deleted_ = true;
        found_.push_back(Entry{path, kind, std::nullopt});
    }

    void add_unstaged(std::string path, ChangeKind kind) {
        if (kind == ChangeKind::Deleted) unstaged_deleted_ = true;
        if (kind == ChangeKind::Untracked) untracked_ = true;
        found_.push_back(Entry{std::move(path), std::nullopt, kind});
    }

    // ------------------------------------------------ HEAD against the index

    // The id of the tree the index entries [lo, hi), all below `prefix`
    // (of `plen` bytes, "" or ending in "/"), make; the ids of the folders
    // below are kept by their prefix.
    bool tree_id(std::size_t lo, std::size_t hi, std::size_t plen, git_oid& id) {
        std::string body;
        body.reserve((hi - lo) * 40);
        static const char* kModes[] = {"100644 ", "100755 ", "120000 "};
        for (std::size_t i = lo; i < hi;) {
            const char* rest = entries_[i]->path + plen;
            const char* slash = std::strchr(rest, '/');
            if (!slash) {
                const IndexFileEntry* e = entries_[i];
                body += e->mode == GIT_FILEMODE_BLOB ? kModes[0] : e->mode == GIT_FILEMODE_BLOB_EXECUTABLE ? kModes[1] : kModes[2];
                body.append(rest).push_back('\0');
                body.append(reinterpret_cast<const char*>(e->id.id), GIT_OID_RAWSZ);
                ++i;
                continue;
            }
            std::size_t nlen = std::size_t(slash - rest);
            std::size_t j = group_end(i, hi, plen + nlen + 1);
            git_oid sub;
            if (!tree_id(i, j, plen + nlen + 1, sub)) return false;
            body += "40000 ";
            body.append(rest, nlen).push_back('\0');
            body.append(reinterpret_cast<const char*>(sub.id), GIT_OID_RAWSZ);
            i = j;
        }
        if (git_odb_hash(&id, body.data(), body.size(), GIT_OBJECT_TREE) < 0) {
            git_error_clear();
            return false;
        }
        if (plen) folder_ids_.emplace(std::string_view(entries_[lo]->path, plen), id);
        return true;
    }

    // The end of the run of entries from `i` that share the first `plen`
    // bytes of entry i's path (a folder prefix ending in "/").
    std::size_t group_end(std::size_t i, std::size_t hi, std::size_t plen) const {
        const char* p = entries_[i]->path;
        std::size_t j = i + 1;
        while (j < hi && std::strncmp(entries_[j]->path, p, plen) == 0) ++j;
        return j;
    }

    bool compare_head() {
        git_oid index_root;
        if (!tree_id(0, entries_.size(), 0, index_root)) return false;
        Object head;
        int rc = git_revparse_single(out(head), repo_, "HEAD^{tree}");
        if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) {
            git_error_clear();
            for (const auto* e : entries_) add_staged(e->path, ChangeKind::Added);
            return true;
        }
        if (rc < 0) {
            git_error_clear();
            return false;
        }
        if (git_oid_equal(&index_root, git_object_id(head.get()))) return true;
        return diff_folder(reinterpret_cast<git_tree*>(head.get()), "", 0, entries_.size());
    }

    // Every file below the tree, as deleted from the index.
    bool all_deleted(git_tree* tree, const std::string& prefix) {
        std::size_t n = git_tree_entrycount(tree);
        for (std::size_t k = 0; k < n; ++k) {
            const git_tree_entry* te = git_tree_entry_byindex(tree, k);
            std::string path = prefix + git_tree_entry_name(te);
            int kind = mode_kind(std::uint32_t(git_tree_entry_filemode(te)));
            if (kind == 4) {
                Tree sub;
                if (git_tree_lookup(out(sub), repo_, git_tree_entry_id(te)) < 0) {
                    git_error_clear();
                    return false;
                }
                if (!all_deleted(sub.get(), path + "/")) return false;
            } else if (kind == 1 || kind == 2) {
                add_staged(path.c_str(), ChangeKind::Deleted);
            } else {
                return false;  // a submodule
            }
        }
        return true;
    }

    // HEAD's tree `head` at `prefix` against the index entries [lo, hi)
    // below that prefix: both lists run in tree order (a folder's name
    // compares as if it ended in "/").
    bool diff_folder(git_tree* head, const std::string& prefix, std::size_t lo, std::size_t hi) {
        std::size_t plen = prefix.size();
        std::size_t n = git_tree_entrycount(head), k = 0, i = lo;
        std::string head_key, index_key;
        while (k < n || i < hi) {
            const git_tree_entry* te = k < n ? git_tree_entry_byindex(head, k) : nullptr;
            bool head_tree = te && is_tree_mode(std::uint32_t(git_tree_entry_filemode(te)));
            if (te) {
                head_key = git_tree_entry_name(te);
                if (head_tree) head_key.push_back('/');
            }
            std::size_t j = i;
            bool index_folder = false;
            if (i < hi) {
                const char* rest = entries_[i]->path + plen;
                const char* slash = std::strchr(rest, '/');
                index_folder = slash != nullptr;
                index_key.assign(rest, index_folder ? std::size_t(slash - rest) + 1 : std::strlen(rest));
                j = index_folder ? group_end(i, hi, plen + index_key.size()) : i + 1;
            }
            int order = !te ? 1 : i >= hi ? -1 : head_key.compare(index_key);
            if (order < 0) {  // only in HEAD
                if (head_tree) {
                    Tree sub;
                    if (git_tree_lookup(out(sub), repo_, git_tree_entry_id(te)) < 0) {
                        git_error_clear();
                        return false;
                    }
                    if (!all_deleted(sub.get(), prefix + head_key)) return false;
                } else {
                    int kind = mode_kind(std::uint32_t(git_tree_entry_filemode(te)));
                    if (kind != 1 && kind != 2) return false;
                    add_staged((prefix + head_key).c_str(), ChangeKind::Deleted);
                }
                ++k;
            } else if (order > 0) {  // only in the index
                for (std::size_t x = i; x < j; ++x) add_staged(entries_[x]->path, ChangeKind::Added);
                i = j;
            } else if (head_tree) {
                auto found = folder_ids_.find(std::string_view(entries_[i]->path, plen + index_key.size()));
                if (found == folder_ids_.end()) return false;
                if (!git_oid_equal(&found->second, git_tree_entry_id(te))) {
                    Tree sub;
                    if (git_tree_lookup(out(sub), repo_, git_tree_entry_id(te)) < 0) {
                        git_error_clear();
                        return false;
                    }
                    if (!diff_folder(sub.get(), prefix + index_key, i, j)) return false;
                }
                ++k;
                i = j;
            } else {
                const IndexFileEntry* e = entries_[i];
                std::uint32_t mode = std::uint32_t(git_tree_entry_filemode(te));
                int kind = mode_kind(mode);
                if (kind != 1 && kind != 2) return false;
                if (kind != mode_kind(e->mode))
                    add_staged(e->path, ChangeKind::Typechange);
                else if (mode != e->mode || !git_oid_equal(&e->id, git_tree_entry_id(te)))
                    add_staged(e->path, ChangeKind::Modified);
                ++k;
                i = j;
            }
        }
        return true;
    }

    // ------------------------------------------------ the index against the files

    static bool read_names(Folder& folder, std::vector<Name>& names) {
        errno = 0;
        while (dirent* d = ::readdir(folder.dir)) {
            if (d->d_name[0] == '.' && (d->d_name[1] == '\0' || (d->d_name[1] == '.' && d->d_name[2] == '\0')))
                continue;
            names.push_back(Name{d->d_name, d->d_type});
        }
        return errno == 0;
    }

    // The type of a folder entry, from the folder listing or else lstat.
    static bool entry_type(int dirfd, Name& n) {
        if (n.type != DT_UNKNOWN) return true;
        struct stat st;
        if (::fstatat(dirfd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        n.type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        return true;
    }

    // The folder open at `fd` (`prefix` from the top, "" or ending in "/")
    // and the index entries [lo, hi) below it; `ignored` when an ignore rule
    // names the folder (or one above it), so that nothing untracked in it
    // is listed. Takes the folder's `fd`.
    bool walk(int fd, const std::string& prefix, std::size_t lo, std::size_t hi, bool ignored) {
        Folder folder(fd);
        if (!folder.dir) return false;
        std::vector<Name> names;
        if (!read_names(folder, names)) return false;
        std::size_t plen = prefix.size();
        if (!ignored && !rules_.enter(folder.fd(), prefix)) return false;
        struct Leave {
            IgnoreRules* rules;
            ~Leave() {
                if (rules) rules->leave();
            }
        } leave{ignored ? nullptr : &rules_};

        // What the index holds directly in this folder: files by name, and
        // the runs of entries of each sub-folder, sorted by name.
        struct Tracked {
            std::string_view name;
            std::size_t lo, hi;
            bool folder;
            bool seen;
        };
        std::vector<Tracked> tracked;
        for (std::size_t i = lo; i < hi;) {
            const char* rest = entries_[i]->path + plen;
            const char* slash = std::strchr(rest, '/');
            std::size_t nlen = slash ? std::size_t(slash - rest) : std::strlen(rest);
            std::size_t j = slash ? group_end(i, hi, plen + nlen + 1) : i + 1;
            tracked.push_back(Tracked{std::string_view(rest, nlen), i, j, slash != nullptr, false});
            i = j;
        }
        auto by_name = [](const Tracked& a, const Tracked& b) { return a.name < b.name; };
        std::sort(tracked.begin(), tracked.end(), by_name);
        for (std::size_t k = 1; k < tracked.size(); ++k)
            if (tracked[k - 1].name == tracked[k].name) return false;  // a file and a folder of one name

        for (auto& n : names) {
            if (n.name == ".git") {
                if (plen == 0) continue;
                return false;  // a repository inside the working tree
            }
            auto it = std::lower_bound(tracked.begin(), tracked.end(), n.name,
                                       [](const Tracked& t, const std::string& name) { return t.name < name; });
            if (it == tracked.end() || it->name != n.name) {
                if (!ignored && !untracked(folder.fd(), prefix, n)) return false;
                continue;
            }
            Tracked& t = *it;
            t.seen = true;
            if (t.folder) {
                if (!entry_type(folder.fd(), n)) return false;
                if (n.type != DT_DIR) return false;  // a file or link where the index has a folder
                int sub = ::openat(folder.fd(), n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) return false;
                std::string path = prefix + n.name;
                bool sub_ignored = ignored || rules_.ignored(path, true);
                path.push_back('/');
                if (!walk(sub, path, t.lo, t.hi, sub_ignored)) return false;
            } else {
                listed_[t.lo] = 1;
            }
        }
        for (const auto& t : tracked)
            if (!t.seen)
                for (std::size_t x = t.lo; x < t.hi; ++x) add_unstaged(entries_[x]->path, ChangeKind::Deleted);
        return true;
    }

    // A folder entry the index does not hold: listed when not ignored, a
    // folder file by file.
    bool untracked(int dirfd, const std::string& prefix, Name& n) {
        if (!entry_type(dirfd, n)) return false;
        std::string path = prefix + n.name;
        if (n.type != DT_REG && n.type != DT_LNK && n.type != DT_DIR) return false;  // a special file
        if (rules_.ignored(path, n.type == DT_DIR)) return true;
        if (n.type != DT_DIR) {
            add_unstaged(std::move(path), ChangeKind::Untracked);
            return true;
        }
        int fd = ::openat(dirfd, n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        Folder folder(fd);
        if (!folder.dir) return false;
        std::vector<Name> names;
        if (!read_names(folder, names)) return false;
        for (auto& sub : names)
            if (sub.name == ".git") return false;  // a repository of its own
        path.push_back('/');
        if (!rules_.enter(folder.fd(), path)) return false;
        bool ok = true;
        for (auto& sub : names)
            if (!untracked(folder.fd(), path, sub)) {
                ok = false;
                break;
            }
        rules_.leave();
        return ok;
    }

    // An entry written in the second the index was written may have been
    // changed after it within that second: git compares whole seconds here.
    bool racy(const IndexFileEntry* e) const { return e->mtime.seconds >= std::int64_t(index_read_.st_mtim.tv_sec); }

    // What looking at one tracked file found.
    enum class Outcome : unsigned char { Same, Modified, Typechange, Deleted, Refreshed, StepAside };

    // Whether no filter applies to the files of the folder of `path`,
    // asked once per folder by each thread (the files of a folder come one
    // after the other); called from several threads.
    bool unfiltered(const char* path, std::string& folder, signed char& known) {
        const char* slash = std::strrchr(path, '/');
        std::string_view here(path, slash ? std::size_t(slash - path) : 0);
        if (known < 0 || here != folder) {
            std::lock_guard<std::mutex> hold(filter_lock_);
            known = filters_.unfiltered(path) ? 1 : 0;
            folder.assign(here);
        }
        return known != 0;
    }

    // One tracked file or link, by its path from the top folder open at
    // `root_fd_`; `st` is its stat data when the outcome is Refreshed.
    // Touches nothing but its arguments and the per-folder filter answers,
    // so that several threads can look at files at once.
    Outcome tracked_file(const IndexFileEntry* e, std::string& data, struct stat& st, std::string& folder,
                         signed char& known) {
        if (::fstatat(root_fd_, e->path, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Outcome::Deleted : Outcome::StepAside;
        bool link = e->mode == GIT_FILEMODE_LINK;
        if (S_ISDIR(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return Outcome::StepAside;
        if (link != S_ISLNK(st.st_mode)) return Outcome::Typechange;
        if (!link && filemode_ && bool(st.st_mode & S_IXUSR) != (e->mode == GIT_FILEMODE_BLOB_EXECUTABLE))
            return Outcome::Modified;
        bool same_size = std::uint32_t(st.st_size) == e->file_size;
        bool same_stat = same_size && std::int32_t(st.st_mtim.tv_sec) == e->mtime.seconds &&
                         std::uint32_t(st.st_mtim.tv_nsec) == e->mtime.nanoseconds &&
                         std::int32_t(st.st_ctim.tv_sec) == e->ctime.seconds &&
                         std::uint32_t(st.st_ctim.tv_nsec) == e->ctime.nanoseconds &&
                         std::uint32_t(st.st_ino) == e->ino && std::uint32_t(st.st_dev) == e->dev &&
                         st.st_uid == e->uid && st.st_gid == e->gid;
        if (same_stat && !racy(e)) return Outcome::Same;
        // Everything else is decided by the content, as stored.
        if (!link && !unfiltered(e->path, folder, known)) return Outcome::StepAside;
        if (!same_size && e->file_size != 0) return Outcome::Modified;
        if (link) {
            data.resize(std::size_t(st.st_size) + 1);
            ssize_t got = ::readlinkat(root_fd_, e->path, data.data(), data.size());
            if (got < 0 || std::size_t(got) >= data.size()) return Outcome::StepAside;
            data.resize(std::size_t(got));
        } else if (std::uint64_t(st.st_size) > 0xffffffffu || !read_whole(root_fd_, e->path, data, st.st_size)) {
            return Outcome::StepAside;
        }
        git_oid id;
        if (git_odb_hash(&id, data.data(), data.size(), GIT_OBJECT_BLOB) < 0) {
            git_error_clear();
            return Outcome::StepAside;
        }
        if (!git_oid_equal(&id, &e->id)) return Outcome::Modified;
        return same_stat ? Outcome::Same : Outcome::Refreshed;
    }

    // Looks at the tracked files [lo, lo + kChunk) and the chunks after
    // it until none is left or the scan stops.
    void check_chunks(std::size_t slot) {
        std::string data, folder;
        signed char known = -1;
        struct stat st;
        std::size_t n = entries_.size();
        while (!stop_.load(std::memory_order_relaxed)) {
            std::size_t lo = next_.fetch_add(kChunk, std::memory_order_relaxed);
            if (lo >= n) return;
            std::size_t hi = std::min(n, lo + kChunk);
            for (std::size_t i = lo; i < hi; ++i) {
                try {
                    outcomes_[i] = tracked_file(entries_[i], data, st, folder, known);
                } catch (const std::bad_alloc&) {
                    outcomes_[i] = Outcome::StepAside;
                }
                if (outcomes_[i] == Outcome::Refreshed)
                    restats_[slot].emplace_back(i, Restat(entries_[i]->path, st));
            }
        }
    }

    // Starts looking at every tracked file (one stat each, and after
    // timestamps moved a read and a hash) on up to 8 other threads from 500
    // files on, as git's own index preload does; what the walk finds
    // missing from its folder is not taken from these outcomes.
    void start_checking() {
        std::size_t n = entries_.size();
        outcomes_.assign(n, Outcome::Same);
        listed_.assign(n, 0);
        std::size_t threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                                     n / kPerThread});
        restats_.resize(threads + 1);
        for (std::size_t t = 1; t <= threads; ++t) {
            try {
                pool_.emplace_back([this, t] { check_chunks(t); });
            } catch (const std::system_error&) {
                break;  // fewer threads then
            }
        }
    }

    // Takes part in looking at the files until all are done, then records
    // what was found for the files the walk listed.
    bool finish_checking() {
        check_chunks(0);
        for (auto& t : pool_) t.join();
        pool_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!listed_[i]) continue;  // not a file of the walk's (deleted, or below a folder)
            const char* path = entries_[i]->path;
            switch (outcomes_[i]) {
                case Outcome::Same:
                case Outcome::Refreshed: break;
                case Outcome::Modified: add_unstaged(path, ChangeKind::Modified); break;
                case Outcome::Typechange: add_unstaged(path, ChangeKind::Typechange); break;
                case Outcome::Deleted: add_unstaged(path, ChangeKind::Deleted); break;
                case Outcome::StepAside: return false;
            }
        }
        for (auto& part : restats_)
            for (const auto& [i, r] : part)
                if (listed_[i]) refreshed_.push_back(r);
        return true;
    }

    git_repository* repo_;
    const IndexFile& index_;
    const struct stat& index_read_;
    std::vector<Restat>& refreshed_;
    FilterCheck filters_;
    IgnoreRules rules_;
    std::string root_;
    bool filemode_ = true;
    std::vector<const IndexFileEntry*> entries_;
    std::unordered_map<std::string_view, git_oid> folder_ids_;
    std::vector<Entry> found_;
    std::mutex filter_lock_;
    // The tracked files looked at on other threads: what was found, by
    // entry; which of them the walk listed in their folders; the stat data
    // to write back, by thread.
    static constexpr std::size_t kPerThread = 500, kChunk = 128;
    std::vector<Outcome> outcomes_;
    std::vector<unsigned char> listed_;
    std::vector<std::vector<std::pair<std::size_t, Restat>>> restats_;
    std::vector<std::thread> pool_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    int root_fd_ = -1;
    bool staged_added_ = false, staged_deleted_ = false, unstaged_deleted_ = false, untracked_ = false;
};

}  // namespace

std::optional<std::vector<Entry>> status(git_repository* repo, const IndexFile& index,
                                         std::vector<Restat>& refreshed) {
    std::size_t before = refreshed.size();
    auto result = Scanner(repo, index, refreshed).run();
    if (!result) refreshed.erase(refreshed.begin() + std::ptrdiff_t(before), refreshed.end());
    return result;
}

}  // namespace velmor_core::worktree::scan
