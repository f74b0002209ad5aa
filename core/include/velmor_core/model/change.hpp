// Recognising one change under different commits: by patch id, and by the
// sorted list of paths a commit touches (its shape).
#pragma once

#include <git2.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmor_core {

class CommitGraphFile;
class DateWalk;

struct OidHash {
    size_t operator()(const git_oid& id) const noexcept {
        size_t h;
        static_assert(sizeof(h) <= sizeof(id.id));
        __builtin_memcpy(&h, id.id, sizeof h);
        return h;
    }
};
struct OidEq {
    bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b); }
};

struct OwnPatchId {
    git_oid patch_id;
    git_oid commit;
};

struct Shape {
    std::vector<std::string> paths;  // sorted by bytes, duplicates kept
    git_oid commit;
};

// At most this many walk steps over a branch's own commits.
inline constexpr int kOwnWalkLimit = 50;
// At most this many trunk commits searched for a squash landing.
inline constexpr int kLandingWalkLimit = 300;

// Both lists of one walk over a branch's own commits.
struct OwnCommits {
    std::vector<OwnPatchId> patch_ids;  // newest first; commits whose change is empty have none
    std::vector<Shape> shapes;          // oldest first
    // False when the walk stopped at the step bound with commits left: the
    // lists then miss the branch's oldest own commits.
    bool complete = true;
};

// Own commits of `tip` that none of `hide` contains (at most 50 walk steps),
// single-parent ones only. None when a Git step fails. Hiding the trunk's tip
// gives the commits the trunk does not contain. Without `with_patch_ids` only
// the shapes are listed: a caller that compares files before patch ids works
// out the patch ids it needs one commit at a time (`commit_patch_id`).
std::optional<OwnCommits> own_commits(git_repository* repo, const git_oid& tip, const std::vector<git_oid>& hide,
                                      bool with_patch_ids = true);

// The same lists over commits a caller walked itself (newest first), where
// libgit2's walker cannot go (a shallow clone's boundary). The first 50 are
// examined.
std::optional<OwnCommits> own_commits_listed(git_repository* repo, const std::vector<git_oid>& walked,
                                             bool with_patch_ids = true);

// The patch id an own-commit list holds for `commit`: that of its change
// against its only parent. None for a commit with another number of parents,
// an empty change, or when a step fails (the lists then skip the commit).
std::optional<git_oid> commit_patch_id(git_repository* repo, const git_oid& commit);

// Whether two shapes touch the same files, each counted once. Two commits
// with the same patch id always do (a patch id covers every file's name), so
// a cheap comparison of files rules out most pairs before patch ids are
// worked out.
bool same_files(const Shape& a, const Shape& b);

// The same lists one at a time, against one base. Patch ids newest first;
// shapes oldest first. None when a Git step fails.
std::optional<std::vector<OwnPatchId>> own_patch_ids(git_repository* repo, const git_oid& tip, const git_oid& base);
std::optional<std::vector<Shape>> own_shapes(git_repository* repo, const git_oid& tip, const git_oid& base);

// Walks the commits `tips` reach and `hidden` does not, in libgit2's walk
// order, handing each to `visit` with its parents' ids. False when a Git step
// fails or more than `limit` commits would be visited.
bool walk_with_parents(git_repository* repo, const std::vector<git_oid>& tips, const git_oid& hidden,
                       std::size_t limit,
                       const std::function<void(const git_oid& id, std::vector<git_oid>&& parents)>& visit);

// Patch id of the change from one commit's tree to another's; none when a
// step fails or the two trees are the same (an empty change has no patch id).
std::optional<git_oid> patch_id_between(git_repository* repo, const git_oid& from, const git_oid& to);

// What the landing searches of one call learn about trunk commits, kept for
// the call that searches many branches against the same trunk: the patch ids
// of single-parent trunk commits against their parent (none cached for a
// commit that has none), and the files each one changes. A trunk commit that
// changes other files than the change looked for cannot carry it: its patch
// id is then not worked out and not entered.
struct PatchIdCache {
    std::unordered_map<git_oid, std::optional<git_oid>, OidHash, OidEq> ids;
    // Sorted, each once; none when the trees cannot be compared.
    std::unordered_map<git_oid, std::optional<std::vector<std::string>>, OidHash, OidEq> paths;
    // The repository's commit-graph file, when the caller has it open: its
    // changed-path filters rule out most trunk commits before their trees
    // are compared.
    const CommitGraphFile* graph = nullptr;
};

// How the landing search treats a failing walk step.
enum class WalkErrors {
    Count,  // the step counts toward the 300 (the stacks model)
    Skip,   // skipped without counting (the remote-branch list)
};

// The trunk commit (among the 300 newest above the merge base) that carries
// the whole change of `tip` as one commit. Without a cache every walk step
// counts toward the 300, errors included; with a cache walk errors are skipped
// without counting and trunk patch ids are remembered in it.
std::optional<git_oid> squash_landing(git_repository* repo, const git_oid& tip, const git_oid& trunk_tip,
                                      PatchIdCache* cache = nullptr);
// The same search with the counting rule chosen by the caller; `merge_base`
// may be passed when the caller already knows the merge base of the tip with
// the trunk tip. A `walker` given by a caller that searches many branches is
// reset and reused: the trunk commits it has read stay parsed, so each search
// after the first does not read them from the object store again (the walk
// and its answer are the same as with a new walker).
std::optional<git_oid> squash_landing(git_repository* repo, const git_oid& tip, const git_oid& trunk_tip,
                                      PatchIdCache* cache, WalkErrors errors,
                                      const std::optional<git_oid>& merge_base = std::nullopt,
                                      git_revwalk* walker = nullptr);

// The landing search over trunk commits a caller walked itself (newest
// first, those the merge base `base` does not contain; the first 300 are
// examined).
std::optional<git_oid> squash_landing_listed(git_repository* repo, const git_oid& tip, const git_oid& base,
                                             const std::vector<git_oid>& trunk_walked, PatchIdCache* cache);

// The same search over the trunk's commits as the in-memory walk `dates`
// lists them (in the revision walker's order); where a commit cannot be read
// there, libgit2's walker (`walker`, reused when given) searches instead,
// treating failing steps as `errors` says.
std::optional<git_oid> squash_landing(git_repository* repo, DateWalk& dates, const git_oid& tip,
                                      const git_oid& trunk_tip, const git_oid& base, PatchIdCache* cache,
                                      WalkErrors errors, git_revwalk* walker);

}  // namespace velmor_core
