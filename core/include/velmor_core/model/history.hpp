// One file's history: the commits that changed a path, and blame runs.
#pragma once

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::history {

// One commit that changed the path.
struct Touch {
    git_oid id{};
    std::string short_;   // first 7 hex digits of id
    std::string summary;  // empty when absent or not UTF-8
    std::string author;   // "unknown" when not UTF-8
    std::string path;     // the path asked about, unchanged
    std::int64_t time = 0;  // committer time, seconds
    std::size_t additions = 0;  // against the first parent
    std::size_t deletions = 0;
};

// Consecutive lines last changed by one commit.
struct BlameRun {
    git_oid commit{};
    std::string short_;
    std::string author;   // "unknown" when the commit is unreadable or the name not UTF-8
    std::int64_t time = 0;  // 0 when the commit is unreadable
    std::string summary;
    std::size_t start = 0;  // first line, from 1
    std::size_t end = 0;    // last line, inclusive
    std::vector<std::string> lines;  // texts of start..end in HEAD's version; none when it is not UTF-8
};

// The commits reachable from HEAD that changed `path` against their first
// parent, a commit before its parents and otherwise newest first, at most
// `limit` of them. A shallow clone's history ends at its shallow commits,
// which count as roots.
GitResult<std::vector<Touch>> file_history(git_repository* repo, const std::string& path, std::size_t limit);

// Blame of `path` at HEAD, grouped into runs in line order, each carrying the
// texts of its lines in HEAD's version of the file (the version blamed).
GitResult<std::vector<BlameRun>> blame(git_repository* repo, const std::string& path);

// A stretch of lines of a blamed version and the commit they come from.
struct BlameSpan {
    std::size_t start = 0;  // first line, from 1
    std::size_t count = 0;
    git_oid commit{};
};

// Blame of `path` as of commit `newest`, as spans in line order. When
// `passes` is given, blame is handed down only through the commits it
// accepts: lines that reach any other commit stay with it, as
// `git blame BASE..NEWEST` leaves the lines older than BASE with the
// boundary commit and looks no further.
GitResult<std::vector<BlameSpan>> blame_spans(git_repository* repo, const git_oid& newest, const std::string& path,
                                              const std::function<bool(const git_oid&)>& passes = {});

}  // namespace velmor_core::history
