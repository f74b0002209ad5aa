/*
 * Guards that look at one path before the index or working tree is written. The refusing checks
 * only read, through index lookups and lstat, and return an error that says why; clear_links alone
 * changes the disk. Paths are relative to the working tree and split at '/', so parents are
 * examined from the top down.
 */
#include "worktree_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velmor_core::worktree::paths {

namespace {

constexpr std::uint32_t kGitlink = 0160000;

// Reads errno, so call it straight after the failed system call, before another call can overwrite
// it.
GitStatus os_failure(const std::string& what, const std::string& path) {
    return fail(own_error("cannot " + what + " " + path + ": " + std::strerror(errno)));
}

}  // namespace

bool skips_worktree(git_index* index, const std::string& path) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    // A path without a stage 0 entry, such as an untracked or conflicted one, counts as not
    // skipped.
    return e && (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE);
}

GitStatus check_writable(git_repository* repo, git_index* index, const std::string& path, const char* doing) {
    const char* workdir = git_repository_workdir(repo);
    // Visits the parents only: for "a/b/c" it tests "a", then "a/b". The path itself may therefore
    // be a submodule or a link.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string leading = path.substr(0, slash);
        const git_index_entry* e = git_index_get_bypath(index, leading.c_str(), 0);
        if (e && e->mode == kGitlink)
            return fail(own_error("'" + path + "' is in submodule '" + leading + "', so it was not " + doing +
                                  " — open the submodule to change it"));
        struct stat st;
        // A bare repository has no workdir, which leaves just the index checks. lstat is needed
        // because stat would follow the link and hide it.
        if (workdir && ::lstat((std::string(workdir) + leading).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(own_error("'" + path + "' is beyond a symbolic link, so it was not " + doing +
                                  " — the link itself is the path to use"));
    }
    if (skips_worktree(index, path))
        return fail(own_error("'" + path + "' is outside of your sparse-checkout definition, so it was not " +
                              doing + " — add it to the sparse checkout first (git sparse-checkout add)"));
    return {};
}

bool has_conflict(git_index* index, const std::string& path) {
    for (int stage = 1; stage <= 3; ++stage)
        if (git_index_get_bypath(index, path.c_str(), stage)) return true;
    return false;
}

int for_each_conflict(git_index* index, const ConflictVisitor& visit) {
    git_index_conflict_iterator* raw = nullptr;
    if (int rc = git_index_conflict_iterator_new(&raw, index); rc < 0) return rc;
    std::unique_ptr<git_index_conflict_iterator, void (*)(git_index_conflict_iterator*)> iter(
        raw, git_index_conflict_iterator_free);
    while (true) {
        const git_index_entry *base = nullptr, *ours = nullptr, *theirs = nullptr;
        int rc = git_index_conflict_next(&base, &ours, &theirs, iter.get());
        // GIT_ITEROVER is itself negative, so it must be tested before the general failure check,
        // or a finished walk would be reported as an error.
        if (rc == GIT_ITEROVER) return 0;
        if (rc < 0) return rc;
        if (!visit(base, ours, theirs)) return 0;
    }
}

GitStatus check_merged(git_index* index, const std::string& path) {
    if (has_conflict(index, path))
        return fail(own_error("path '" + path + "' is unmerged — resolve the conflict and stage the whole file"));
    return {};
}

// `workdir` must end in '/', since the path is appended directly.
GitStatus clear_links(const std::string& workdir, const std::string& path) {
    struct stat st;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string leading = workdir + path.substr(0, slash);
        if (::lstat(leading.c_str(), &st) != 0) return {};  // nothing further down exists
        // Only the topmost link matters: once it is gone, nothing remains below it to clear.
        if (S_ISLNK(st.st_mode)) {
            if (::unlink(leading.c_str()) != 0) return os_failure("remove the link", leading);
            return {};
        }
        if (!S_ISDIR(st.st_mode)) return {};
    }
    std::string location = workdir + path;
    if (::lstat(location.c_str(), &st) != 0) return {};
    // Unlinking drops this name only; other hard links keep the old content.
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))
        if (::unlink(location.c_str()) != 0) return os_failure("remove", location);
    return {};
}

}  // namespace velmor_core::worktree::paths
