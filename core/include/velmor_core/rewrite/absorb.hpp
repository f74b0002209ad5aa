// Attributing uncommitted hunks to the own commits that last wrote their
// lines, and writing one "fixup! " commit per such commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::absorb {

struct RawHunk {
    std::string path;
    std::string header;
    std::vector<std::string> added;
    std::uint32_t old_start = 0;
    std::uint32_t old_lines = 0;
};

struct HunkRef {
    std::string path;
    std::string header;
    std::vector<std::string> added;
    size_t added_count = 0;
    size_t removed_count = 0;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

struct Target {
    std::string short_id;
    std::string summary;
    std::vector<HunkRef> hunks;
    git_oid commit;
};

enum class Skipped : std::uint8_t {
    NewFile = 0,
    OnTrunk = 1,
    SeveralCommits = 2,
    NoNeighbour = 3,
    // The fixup could not be moved down to its commit past the own commits
    // after it without a conflict.
    WouldConflict = 4,
};

// The words the user sees for a reason.
const char* reason_words(Skipped reason);

struct Unplaced {
    std::string path;
    std::string header;
    Skipped reason;
};

struct Plan {
    std::vector<Target> targets;  // newest own commit first
    std::vector<Unplaced> unplaced;
};

struct Error {
    enum class Kind { Git, NothingToAbsorb, NotOnBranch, InProgress, Conflicts };
    Kind kind = Kind::Git;
    GitError git;
    int state = 0;  // InProgress

    static Error of(Kind k) {
        Error r;
        r.kind = k;
        return r;
    }
    static Error from(GitError e) {
        Error r;
        r.git = std::move(e);
        return r;
    }
    std::string text() const;
    explicit operator std::string() const { return text(); }
};

// The hunks of a diff, in diff order.
GitResult<std::vector<RawHunk>> collect(git_diff* diff);

// Which own commit (between `base` and HEAD) last wrote the lines each
// uncommitted hunk changes. Blame looks no further down than `base`, and a
// hunk goes to its commit only when its fixup, and the plan's fixups
// together, fold into their commits past the own commits after them as an
// autosquash rebase folds them; the others are unplaced.
Result<Plan, Error> plan(git_repository* repo, const git_oid& base);

// Writes one fixup commit per target on top of HEAD and moves HEAD's branch
// to the last; the working tree is left as it is. Returns the new ids.
Result<std::vector<git_oid>, Error> apply(git_repository* repo, const Plan& plan);

// A file's new content: its HEAD lines (each keeping its line feed) with the
// hunks spliced in.
std::string splice(const std::vector<std::string>& lines, std::vector<const HunkRef*> hunks);

}  // namespace velmor_core::absorb
