// Commits out to patch files in git's mailbox layout, and patch files back in
// through `git am`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::patches {

// One exported file.
struct Written {
    std::string path;     // the file's full path
    std::string subject;  // as written in the Subject line
};

// How a `git am` run ended.
struct AmOutcome {
    enum class Kind { Done, Stopped };
    Kind kind = Kind::Done;
    std::size_t count = 0;   // Done: the commits the series made (one per patch), 0 for the other runs
    std::string message;     // Stopped: git's trimmed message
    std::size_t landed = 0;  // Stopped: patches of the series applied so far
    std::size_t total = 0;   // Stopped: patches in the whole series (0 when git did not say)

    static AmOutcome done(std::size_t count) { return {Kind::Done, count, {}, 0, 0}; }
    static AmOutcome stopped(std::string message, std::size_t landed, std::size_t total) {
        return {Kind::Stopped, 0, std::move(message), landed, total};
    }
};

struct Error {
    enum class Kind { Git, Write, Run, Failed, Empty };
    Kind kind = Kind::Git;
    GitError git;      // Git
    std::string text;  // Write, Run: the system's description; Failed: the whole text

    std::string display() const;
    explicit operator std::string() const { return display(); }
};

template <class T>
using PatchResult = Result<T, Error>;

// Writes one file per commit into `folder` (which must exist), numbered in
// the order given. Files written before a failure stay.
PatchResult<std::vector<Written>> export_commits(git_repository* repo, const std::vector<git_oid>& commits,
                                                 const std::string& folder);

// Runs `git am --3way` on the files in the order given.
PatchResult<AmOutcome> apply(git_repository* repo, const std::vector<std::string>& files);
PatchResult<AmOutcome> cont(git_repository* repo);
PatchResult<AmOutcome> skip(git_repository* repo);
PatchResult<AmOutcome> abort(git_repository* repo);
// The shared step of cont, skip and abort: `git am FLAG`.
PatchResult<AmOutcome> run_am(git_repository* repo, const std::string& flag);

// Whether `git am` has a session in the repository's Git directory.
bool in_progress(git_repository* repo);
// How many patches of the stopped series are applied ("next" minus one).
std::size_t landed(git_repository* repo);
// How many patches the stopped series holds in all ("last"); 0 when unreadable.
std::size_t series_total(git_repository* repo);

// Pieces of the file, exposed for their own tests.
// "Thu, 1 Jan 1970 00:00:00 +0000" for a time in seconds and an offset in minutes.
std::string mail_date(std::int64_t time, int offset_minutes);
// The file name's part taken from the subject.
std::string slug(const std::string& subject);
// "0001-slug.patch".
std::string file_name(std::size_t position, const std::string& subject);

}  // namespace velmor_core::patches
