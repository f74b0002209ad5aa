// Whole-file staging, unstaging, untracking and discarding of one path.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/odb_backend.h>
#include <zlib.h>

#include "velmor_core/worktree/worktree.hpp"
#include "worktree_paths.hpp"
#include "status_scan.hpp"

namespace velmor_core::worktree {

namespace {

GitResult<Index> open_index(git_repository* repo) {
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    return index;
}

// HEAD's tree, or none when nothing is committed yet.
std::optional<Tree> head_tree(git_repository* repo) {
    Object obj;
    if (git_revparse_single(out(obj), repo, "HEAD^{tree}") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return Tree(reinterpret_cast<git_tree*>(obj.release()));
}

GitStatus remove_conflicts(git_index* index, const std::string& path) {
    int rc = git_index_conflict_remove(index, path.c_str());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return {};
    }
    return check(rc);
}

// Sets the index entry of exactly `path` to what `tree` holds there (removes
// it when the tree has no file there). Leaves the index unwritten.
GitStatus reset_entry(git_index* index, git_tree* tree, const std::string& path) {
    TreeEntry te;
    bool in_tree = false;
    if (tree) {
        int rc = git_tree_entry_bypath(out(te), tree, path.c_str());
        if (rc == 0) {
            in_tree = git_tree_entry_type(te.get()) != GIT_OBJECT_TREE;
        } else if (rc == GIT_ENOTFOUND) {
            git_error_clear();
        } else {
            return fail(git_failure(rc));
        }
    }
    if (!in_tree) {
        int rc = git_index_remove_bypath(index, path.c_str());
        return check(rc);
    }
    const git_index_entry* current = git_index_get_bypath(index, path.c_str(), 0);
    if (current && current->mode == static_cast<std::uint32_t>(git_tree_entry_filemode(te.get())) &&
        git_oid_equal(&current->id, git_tree_entry_id(te.get())) && !git_index_has_conflicts(index))
        return {};
    VELMOR_CHECK(remove_conflicts(index, path));
    git_index_entry entry{};
    entry.mode = static_cast<std::uint32_t>(git_tree_entry_filemode(te.get()));
    git_oid_cpy(&entry.id, git_tree_entry_id(te.get()));
    entry.path = path.c_str();
    return check(git_index_add(index, &entry));
}

// Files from this size on are staged by `add_large_file`.
constexpr off_t kLargeFile = off_t(1) << 20;

using Odb = Owned<git_odb, git_odb_free>;

// Stages a large regular file the way git does: mapped, not copied, the clean
// filters applied, hashed, and written as a loose object with git's own
// fast compression for loose objects (libgit2 compresses them at the
// default level, several times slower on large files). The caller has made
// sure the path is a regular file without conflict stages.
GitStatus add_large_file(git_repository* repo, git_index* index, const std::string& path,
                         const std::string& location) {
    int fd = ::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return check(git_index_add_bypath(index, path.c_str()));
    struct stat st;
    void* mapped = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return check(git_index_add_bypath(index, path.c_str()));
    struct Unmap {
        void* at;
        std::size_t size;
        ~Unmap() { ::munmap(at, size); }
    } unmap{mapped, static_cast<std::size_t>(st.st_size)};

    FilterList filters;
    VELMOR_CHECK(check(git_filter_list_load(out(filters), repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB,
                                            GIT_FILTER_DEFAULT)));
    Buf cleaned;
    const char* data = static_cast<const char*>(mapped);
    std::size_t size = unmap.size;
    if (filters) {
        VELMOR_CHECK(check(git_filter_list_apply_to_buffer(&cleaned, filters.get(), data, size)));
        data = cleaned.buf.ptr;
        size = cleaned.buf.size;
    }

    git_oid id;
    VELMOR_CHECK(check(git_odb_hash(&id, data, size, GIT_OBJECT_BLOB)));
    Odb odb;
    VELMOR_CHECK(check(git_repository_odb(out(odb), repo)));
    if (!git_odb_exists(odb.get(), &id)) {
        // The loose backend on its own: it stores the object under the id
        // given, which was hashed once above.
        git_odb_backend* loose = nullptr;
        std::string objects = std::string(git_repository_commondir(repo)) + "objects";
        VELMOR_CHECK(check(git_odb_backend_loose(&loose, objects.c_str(), Z_BEST_SPEED, 0, 0, 0)));
        int rc = loose->write(loose, &id, data, size, GIT_OBJECT_BLOB);
        loose->free(loose);
        VELMOR_CHECK(check(rc));
    }

    // The entry carries the file's stat data, as git add records it.
    git_index_entry entry{};
    entry.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
    entry.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    entry.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
    entry.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    entry.dev = static_cast<std::uint32_t>(st.st_dev);
    entry.ino = static_cast<std::uint32_t>(st.st_ino);
    entry.uid = st.st_uid;
    entry.gid = st.st_gid;
    entry.file_size = static_cast<std::uint32_t>(st.st_size);
    entry.mode = (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    int filemode = 1;
    Config cfg;
    int rc = git_repository_config_snapshot(out(cfg), repo);
    if (rc == 0) rc = git_config_get_bool(&filemode, cfg.get(), "core.filemode");
    if (rc < 0) {
        git_error_clear();
        filemode = 1;
    }
    if (!filemode) {
        const git_index_entry* old = git_index_get_bypath(index, path.c_str(), 0);
        entry.mode = old && old->mode == GIT_FILEMODE_BLOB_EXECUTABLE ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    }
    entry.id = id;
    entry.path = path.c_str();
    return check(git_index_add(index, &entry));
}

// Whether the index holds the path itself as a file or link (not as a
// submodule), so that a folder in its place replaces it.
bool file_replaced_by_folder(git_index* index, const std::string& path) {
    for (int stage = 0; stage <= 3; ++stage)
        if (const git_index_entry* e = git_index_get_bypath(index, path.c_str(), stage))
            return e->mode != GIT_FILEMODE_COMMIT;
    return false;
}

// libgit2's line-ending filter leaves a file as it is whenever the path's
// index entry is no regular file (a link, a submodule), as if that entry had
// carriage returns; git looks into what the entry holds and converts unless
// it is text with CR LF endings. Where git would convert, the entry is taken
// out first, so that the filter finds nothing to keep it from converting.
GitStatus forget_entry_without_crlf(git_repository* repo, git_index* index, const std::string& path) {
    const git_index_entry* old = git_index_get_bypath(index, path.c_str(), 0);
    if (!old || old->mode == GIT_FILEMODE_BLOB || old->mode == GIT_FILEMODE_BLOB_EXECUTABLE) return {};
    if (old->mode == GIT_FILEMODE_LINK) {
        Blob blob;
        if (git_blob_lookup(out(blob), repo, &old->id) == 0) {
            std::string_view data(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                  static_cast<std::size_t>(git_blob_rawsize(blob.get())));
            // Git's test: CR LF endings in text, which has no NUL and no
            // carriage return on its own.
            bool crlf = false, binary = false;
            for (std::size_t i = 0; i < data.size(); ++i) {
                if (data[i] == '\0') binary = true;
                if (data[i] == '\r') (i + 1 < data.size() && data[i + 1] == '\n' ? crlf : binary) = true;
            }
            if (crlf && !binary) return {};
        } else {
            git_error_clear();
        }
    }
    return check(git_index_remove_bypath(index, path.c_str()));
}

// Makes ready to write anew every file of the folder `folder` (its tree
// entry `entry`), as `paths::clear_links` does for one.
GitStatus clear_links_under(git_repository* repo, const git_tree_entry* entry, const std::string& folder) {
    Object object;
    VELMOR_CHECK(check(git_tree_entry_to_object(out(object), repo, entry)));
    std::vector<std::string> files;
    VELMOR_CHECK(check(git_tree_walk(
        reinterpret_cast<git_tree*>(object.get()), GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* te, void* payload) -> int {
            if (git_tree_entry_type(te) == GIT_OBJECT_BLOB)
                static_cast<std::vector<std::string>*>(payload)->push_back(std::string(root) + git_tree_entry_name(te));
            return 0;
        },
        &files)));
    const std::string workdir = git_repository_workdir(repo);
    for (const auto& file : files) VELMOR_CHECK(paths::clear_links(workdir, folder + "/" + file));
    return {};
}

}  // namespace

GitStatus stage(git_repository* repo, const std::string& path) {
    VELMOR_TRY(index, open_index(repo));
    VELMOR_CHECK(paths::check_writable(repo, index.get(), path, "staged"));
    const char* workdir = git_repository_workdir(repo);
    std::string location = workdir ? std::string(workdir) + path : path;
    // A symbolic link is staged as the link, wherever it points.
    struct stat st;
    bool on_disk = ::lstat(location.c_str(), &st) == 0;
    // A name that is nowhere (one read with its bytes replaced, say) is an
    // error, not a removal of nothing that answers as if it had staged.
    bool in_index = false;
    for (int stage = 0; stage <= 3 && !in_index; ++stage) in_index = git_index_get_bypath(index.get(), path.c_str(), stage);
    if (!on_disk && !in_index) {
        auto tree = head_tree(repo);
        TreeEntry te;
        bool in_head = tree && git_tree_entry_bypath(out(te), tree->get(), path.c_str()) == 0;
        git_error_clear();
        if (!in_head) return fail(own_error("'" + path + "' is not in the working tree or the index — there is nothing to stage"));
    }
    if (!on_disk || (S_ISDIR(st.st_mode) && file_replaced_by_folder(index.get(), path))) {
        VELMOR_CHECK(check(git_index_remove_bypath(index.get(), path.c_str())));
    } else {
        // A file in place of a folder replaces everything the folder held.
        if (!S_ISDIR(st.st_mode)) VELMOR_CHECK(check(git_index_remove_directory(index.get(), path.c_str(), 0)));
        if (S_ISREG(st.st_mode)) VELMOR_CHECK(forget_entry_without_crlf(repo, index.get(), path));
        if (S_ISREG(st.st_mode) && st.st_size >= kLargeFile && !paths::has_conflict(index.get(), path))
            VELMOR_CHECK(add_large_file(repo, index.get(), path, location));
        else
            VELMOR_CHECK(check(git_index_add_bypath(index.get(), path.c_str())));
    }
    return check(scan::write_index(repo, index.get()));
}

GitStatus unstage(git_repository* repo, const std::string& path) {
    VELMOR_TRY(index, open_index(repo));
    auto tree = head_tree(repo);
    VELMOR_CHECK(reset_entry(index.get(), tree ? tree->get() : nullptr, path));
    return check(scan::write_index(repo, index.get()));
}

GitStatus untrack(git_repository* repo, const std::string& path) {
    VELMOR_TRY(index, open_index(repo));
    VELMOR_CHECK(check(git_index_remove_bypath(index.get(), path.c_str())));
    return check(scan::write_index(repo, index.get()));
}

GitStatus discard(git_repository* repo, const std::string& path) {
    VELMOR_TRY(index, open_index(repo));
    if (paths::skips_worktree(index.get(), path))
        VELMOR_CHECK(paths::check_writable(repo, index.get(), path, "discarded"));
    auto tree = head_tree(repo);
    // A file (not a link) where a folder of the path was is work of the
    // user's that git does not track: restoring the path would mean deleting
    // it, which a discard never does. Refused before anything is written.
    if (const char* workdir = git_repository_workdir(repo); tree && workdir) {
        TreeEntry te;
        if (git_tree_entry_bypath(out(te), tree->get(), path.c_str()) == 0) {
            for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                std::string leading = path.substr(0, slash);
                struct stat st;
                if (::lstat((std::string(workdir) + leading).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) break;
                if (!S_ISDIR(st.st_mode))
                    return fail(own_error("'" + path + "' was not discarded: '" + leading +
                                          "' is a file now, which discarding keeps — move or delete that file first"));
            }
        } else {
            git_error_clear();
        }
    }
    if (tree) {
        // A failed reset of the index entry still lets the checkout run.
        if (reset_entry(index.get(), tree->get(), path)) {
            if (scan::write_index(repo, index.get()) < 0) git_error_clear();
        } else {
            git_error_clear();
        }
    }
    // The checkout writes through whatever sits at the path: a link, or a
    // file linked elsewhere, is removed first so the file is written anew.
    const char* workdir = git_repository_workdir(repo);
    if (tree && workdir) {
        TreeEntry te;
        if (git_tree_entry_bypath(out(te), tree->get(), path.c_str()) == 0) {
            if (git_tree_entry_type(te.get()) == GIT_OBJECT_BLOB) VELMOR_CHECK(paths::clear_links(workdir, path));
            // A folder: every file it holds is written, and so is every
            // link inside it made safe first.
            if (git_tree_entry_type(te.get()) == GIT_OBJECT_TREE) VELMOR_CHECK(clear_links_under(repo, te.get(), path));
        } else {
            git_error_clear();
        }
    }
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = (opts.checkout_strategy & ~0x2fu) | GIT_CHECKOUT_FORCE |
                             GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    char* paths[] = {const_cast<char*>(path.c_str())};
    opts.paths.strings = paths;
    opts.paths.count = 1;
    return check(git_checkout_head(repo, &opts));
}

}  // namespace velmor_core::worktree
