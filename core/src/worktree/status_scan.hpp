// The working tree's status read directly: the index against the files
// (one stat per tracked file, the folders read once each) and against HEAD
// (through the tree ids the index's own entries give), the ignore rules of
// each folder read once as the folder is entered.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/worktree/index_file.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace velmor_core::worktree::scan {

// Whether a file may pass through a filter on its way into the repository:
// core.autocrlf, or an attributes file wherever git reads one (beside the
// file or in any folder above it, in the working tree or the index, the
// repository's own, the user's or the system's).
class FilterCheck {
public:
    FilterCheck(git_repository* repo, git_index* index);
    FilterCheck(git_repository* repo, const IndexFile& index);

    // False when this check cannot rule filters out anywhere.
    bool usable() const { return usable_; }

    // Whether no filter applies to the file at `path` (relative to the
    // working tree).
    bool unfiltered(std::string_view path);

private:
    // Reads what applies everywhere; false when a filter may apply anywhere.
    bool global(git_repository* repo);
    // Notes a tracked path: an attributes file in the index counts.
    void tracked(std::string_view path);
    bool has_attributes(std::string_view folder);

    std::string workdir_;
    std::unordered_map<std::string, bool> folders_;
    bool usable_ = false;
};

// Reads exactly `size` bytes of the file at `path` (relative to the open
// folder `dirfd`, or absolute with AT_FDCWD); false when the file is
// shorter, longer or unreadable.
bool read_whole(int dirfd, const char* path, std::string& data, off_t size);

// Takes the stat data in `st` into `entry`.
void take_stat(git_index_entry& entry, const struct stat& st);

// A tracked file whose stat data went stale while its content stayed: its
// path (owned by whoever gave it) and the file's stat data now, as the
// index keeps it.
struct Restat {
    const char* path;
    git_index_time ctime, mtime;
    std::uint32_t dev, ino, uid, gid, file_size;

    Restat(const char* path, const struct stat& st);
};

// Puts the new stat data (times, inode, owner, size) into the entry of
// `index` at the path (stage 0), in place: nothing else of the entry
// changes, so neither the object check nor the path and tree-cache
// bookkeeping of git_index_add (one object lookup per file) is needed, and
// the index keeps its cached tree ids, which stay true. `up_to_date` marks
// the entry as checked against the file for the rest of this index's life.
void restat(git_index* index, const Restat& r, bool up_to_date = false);

// git compares a file's times to the second: a file changed within the
// second it was staged in, its size kept, looks unchanged to git once an
// index newer than that second is in place. git marks such entries whenever
// it writes an index (their size set to 0, which sends every reader to the
// content); libgit2 looks only at entries newer than the index it read, to
// the nanosecond. This marks them in `index` before it is written (files
// below `workdir`); only entries of the second the index file being replaced
// was written in or later can be such (`index_second`; git already trusts the
// older ones). Answers whether it marked any.
bool mark_changed_within_their_second(git_index* index, const char* workdir, std::int64_t index_second);

// git_index_write, after marking as above the entries of the repository's
// working tree that need it.
int write_index(git_repository* repo, git_index* index);

// The status of the working tree as `status` reports it, or nothing when the
// repository is in a state this reader leaves to libgit2 (conflicts,
// submodules, sparse or intent-to-add entries, possible renames, filters
// that a changed file passes through, ignore-case file systems, nested
// repositories, special files, entries marked assume-unchanged). `index` is
// the repository's index file as read; the entries whose stat data went
// stale while their content stayed are added to `refreshed` with the new
// stat data (their paths those of `index`).
std::optional<std::vector<Entry>> status(git_repository* repo, const IndexFile& index,
                                         std::vector<Restat>& refreshed);

}  // namespace velmor_core::worktree::scan
