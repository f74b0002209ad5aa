// What comparing two commits has shown, kept for the rest of the process.
//
// A commit never changes: neither does its tree, so neither does the change
// from one commit to another (the files it touches, its patch id), and
// neither do its parents, so neither do the merge bases and counts between
// two commits of a complete history. Every reload of the window asks the
// stacks model and the remote-branch list the same questions about the same
// branches and trunk commits again; with the answers kept here, only new
// commits cost tree comparisons, diffs and walks. (A shallow clone's history
// grows below its boundary when it is deepened: ancestry answers are only
// kept for complete histories.)
//
// Answers are looked up and kept only while a `Scope` is open on the calling
// thread: the program's read commands open one, so that their answers carry
// over from one call to the next; any other caller (a test comparing two ways
// of working an answer out, a rewrite) works every answer out afresh.
//
// Answers are kept per repository (its common folder), so a repository
// whose objects went missing or were damaged since is not answered from
// another one's. Only answers worked out in full are kept, never a failure.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor_core {
class DateWalk;
}

namespace velmor_core::change_memo {

// Which question about a pair of commits an answer belongs to.
enum class Kind : unsigned char {
    Files,  // the files whose entries differ between the two trees (sorted, each once)
    Shape,  // the paths of the diff's deltas (sorted, duplicates kept)
    Patch,  // the patch id of the diff (none for an empty change)
    MergeBase,  // the one merge base git_merge_base gives
    Ahead,      // commits reachable from the first and not from the second
    ForkPoint,  // the fork point of a branch (first) in its parent's reflog (second: a digest of its commits)
    Landing,    // the trunk commit carrying a branch (first)'s whole change, for a trunk tip (second)
};

struct Answer {
    std::vector<std::string> paths;  // Files and Shape
    std::optional<git_oid> id;       // Patch, MergeBase, ForkPoint, Landing
    std::uint64_t count = 0;         // Ahead
};

// A key standing for a list of commits; none when it cannot be made.
std::optional<git_oid> digest(const std::vector<git_oid>& ids);

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// The kept answer to one question, if any.
std::optional<Answer> find(git_repository* repo, Kind kind, const git_oid& from, const git_oid& to);

// Keeps an answer worked out in full.
void keep(git_repository* repo, Kind kind, const git_oid& from, const git_oid& to, const Answer& answer);

// What a commit object says of its history: its committer time and its
// parents, as the walks read them from a commit that no commit-graph file
// lists. `parents` is replaced; false when nothing is kept for the commit.
bool find_commit(git_repository* repo, const git_oid& id, std::int64_t& time, std::vector<git_oid>& parents);
void keep_commit(git_repository* repo, const git_oid& id, std::int64_t time, const std::vector<git_oid>& parents);

// git_merge_base, its answer kept for later calls where the history is
// complete (not a shallow clone): libgit2's return code. `dates`, when given,
// is asked first (its walks have usually read the commits already); libgit2
// answers where it cannot.
int merge_base(git_oid* out, git_repository* repo, const git_oid& one, const git_oid& two, DateWalk* dates = nullptr);

// Forgets every kept answer (tests compare a first read with a later one).
void forget_all();

// How many answers are kept, over every repository.
std::size_t size();

}  // namespace velmor_core::change_memo
