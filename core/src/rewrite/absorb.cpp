/*
 * Sorts uncommitted changes into fixup commits for the branch commits that last touched the
 * changed lines. plan diffs HEAD against the working tree, blames the old lines, groups the hunks
 * by owning commit and takes back those whose fixups a simulated replay in Folding cannot fold.
 * apply then writes one fixup per target on top of HEAD, moves the branch and resets the index to
 * the new tip. Both build file texts with splice from HEAD's lines, so a plan's line numbers hold
 * only while HEAD is the commit it was made on.
 */
#include "velmor_core/rewrite/absorb.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "replay_support.hpp"
#include "../worktree/tree_guard.hpp"
#include "velmor_core/model/change.hpp"
#include "velmor_core/model/history.hpp"
#include "velmor_core/rewrite/rewrite.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/signing.hpp"

namespace velmor_core::absorb {

namespace {

// Only commits met in the first 100 steps of the walk can be targets. Older branch commits still
// take part in the blame, but lines that come from them end up as OnTrunk.
constexpr size_t kOwnBound = 100;

// Gives commit ids the strict order that std::set and std::map need. It compares raw bytes and
// says nothing about which commit is older.
struct OidLess {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_cmp(&a, &b) < 0; }
};

Failure<Error> git_fail(int rc) { return fail(Error::from(git_failure(rc))); }
Failure<Error> git_fail(GitError e) { return fail(Error::from(std::move(e))); }

// Strips spaces and the characters from tab to carriage return, so a hunk header loses its line
// ending, CRLF included. The emptiness test comes first because back() on an empty string is
// undefined.
std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.pop_back();
    return s;
}

// Refuses while a merge, rebase, ... is under way or the index holds
// conflicts: a fixup would commit the conflict markers and erase the
// conflict entries.
Result<void, Error> check_quiet(git_repository* repo) {
    // The state travels with the error so that Error::text can name the operation under way.
    if (int state = git_repository_state(repo); state != GIT_REPOSITORY_STATE_NONE) {
        Error e;
        e.kind = Error::Kind::InProgress;
        e.state = state;
        return fail(std::move(e));
    }
    // Conflict entries can outlive any operation, for example after a stash that applied with
    // conflicts, so the state test above does not cover them.
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return git_fail(rc);
    if (git_index_has_conflicts(index.get())) return fail(Error::of(Error::Kind::Conflicts));
    return {};
}

// A file's lines, each keeping its line feed.
std::vector<std::string> lines_of(std::string_view content) {
    // Joining the lines gives the content back byte for byte, which splice relies on. "a\nb"
    // becomes "a\n" and "b"; empty content gives no lines at all.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < content.size()) {
        size_t nl = content.find('\n', at);
        size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
        lines.emplace_back(content.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A three-way merge of one file's texts, as a cherry-pick merges them; none
// when the two sides' changes conflict.
GitResult<std::optional<std::string>> merge_texts(const std::string& base, const std::string& ours,
                                                  const std::string& theirs, const std::string& path) {
    using Found = std::optional<std::string>;
    // When only one side changed, or both made the same change, the answer is known without
    // running a merge.
    if (ours == base) return Found(theirs);
    if (theirs == base || theirs == ours) return Found(ours);
    // The input only points into the caller's strings, so they have to stay alive and unchanged
    // until git_merge_file returns.
    auto input = [&](const std::string& text) {
        git_merge_file_input in = GIT_MERGE_FILE_INPUT_INIT;
        in.ptr = text.data();
        in.size = text.size();
        in.path = path.c_str();
        in.mode = GIT_FILEMODE_BLOB;
        return in;
    };
    const git_merge_file_input a = input(base), o = input(ours), t = input(theirs);
    git_merge_file_result merged{};
    if (int rc = git_merge_file(&merged, &a, &o, &t, nullptr); rc < 0) return fail(git_failure(rc));
    Found result;
    // A conflict is an ordinary outcome here, not an error: the result stays empty. The text has
    // to be copied before the merge result is freed.
    if (merged.automergeable) result = std::string(merged.ptr, merged.len);
    git_merge_file_result_free(&merged);
    return result;
}

// The branch's own commits in the order an autosquash rebase replays them
// (parents before children), with the versions of files they hold: tells
// whether fixups made on top of the branch can be moved down to their
// targets, and every commit after a target replayed over them, without a
// conflict.
class Folding {
public:
    // A fixup folded in right after the own commit at `at` (a place in the
    // replay order), turning `before` into `after`.
    struct Fix {
        size_t at = 0;
        // Both texts are borrowed and must outlive the call to folds.
        const std::string* before = nullptr;
        const std::string* after = nullptr;
    };

    // Reads each own commit's tree and parents first, then sorts the commits with a depth-first
    // walk and stores them as steps. Expects the ids without duplicates.
    static GitResult<Folding> of(git_repository* repo, const std::vector<git_oid>& own) {
        Folding f(repo);
        std::unordered_map<git_oid, size_t, OidHash, OidEq> index;
        for (size_t i = 0; i < own.size(); ++i) index.emplace(own[i], i);
        struct Node {
            git_oid tree{};
            // Empty for a root commit, and also when the parent cannot be read; folds then treats
            // the file as absent before this commit.
            std::optional<git_oid> parent_tree;
            // Positions in `own`; parents outside the own commits are left out, since they are not
            // replayed.
            std::vector<size_t> own_parents;
        };
        std::vector<Node> nodes(own.size());
        for (size_t i = 0; i < own.size(); ++i) {
            VELMOR_TRY(commit, lookup_commit(repo, own[i]));
            nodes[i].tree = *git_commit_tree_id(commit.get());
            for (unsigned p = 0; p < git_commit_parentcount(commit.get()); ++p) {
                const git_oid* pid = git_commit_parent_id(commit.get(), p);
                if (auto hit = index.find(*pid); hit != index.end()) nodes[i].own_parents.push_back(hit->second);
                // Only the first parent supplies the tree to compare with, so a merge commit
                // counts as its change against that parent.
                if (p > 0) continue;
                Commit parent;
                if (git_commit_parent(out(parent), commit.get(), 0) == 0) nodes[i].parent_tree = *git_commit_tree_id(parent.get());
            }
        }
        // Parents before children; the walk gave children first.
        std::vector<char> seen(own.size(), 0);
        std::vector<size_t> order;
        // An explicit stack instead of recursion. With C on B on A and own = {C, B, A}, the walk
        // pushes 0, 1, 2 and then pops 2, 1, 0, so the order is A, B, C.
        std::vector<std::pair<size_t, size_t>> stack;  // node, next parent to visit
        // Starting from each commit in turn also reaches those that are not ancestors of the first
        // one.
        for (size_t start = 0; start < own.size(); ++start) {
            if (seen[start]) continue;
            seen[start] = 1;
            stack.push_back({start, 0});
            while (!stack.empty()) {
                auto& [node, next] = stack.back();
                if (next < nodes[node].own_parents.size()) {
                    size_t p = nodes[node].own_parents[next++];
                    if (!seen[p]) {
                        // Marked when pushed, not when popped, so a commit with two children
                        // enters the stack once.
                        seen[p] = 1;
                        // Pushing may move the stack's storage and leave `node` and `next`
                        // dangling. They are not used after this, and the loop fetches them again;
                        // `next` was already advanced, so the walk resumes at the following
                        // parent.
                        stack.push_back({p, 0});
                    }
                    continue;
                }
                // Reached once the commit's own parents are all in the order, which is what puts
                // parents before children.
                order.push_back(node);
                stack.pop_back();
            }
        }
        // The size is read before the push, so place_ gives exactly the commit's index in steps_.
        for (size_t i : order) {
            f.place_.emplace(own[i], f.steps_.size());
            f.steps_.push_back(Step{nodes[i].tree, nodes[i].parent_tree});
        }
        return f;
    }

    // The place of an own commit in the replay order.
    size_t place(const git_oid& commit) const { return place_.at(commit); }

    // The file at `path` in a tree; none when the tree has no such file.
    GitResult<const std::string*> file(const git_oid& tree, const std::string& path) { return text(tree, path); }

    // Whether the fixups (at least one) fold without a conflict and leave
    // `result`, the branch's version of the file with every fixup, once the
    // commits after the first target are replayed.
    GitResult<bool> folds(const std::string& path, std::vector<Fix> fixes, const std::string& result) {
        // Callers pass fixes newest target first, while the replay needs them by place. The sort
        // is stable, so fixes for the same commit keep the order they were given in.
        std::stable_sort(fixes.begin(), fixes.end(), [](const Fix& a, const Fix& b) { return a.at < b.at; });
        // Commits before the first target are not altered by the fixups, so the replay can start
        // there. front() is why at least one fix is required.
        const size_t first = fixes.front().at;
        VELMOR_TRY(start, text(steps_[first].tree, path));
        if (!start) return false;
        // `now` is the file as the rebase would have it so far. With one fix at place 1 of three
        // steps, it starts as step 1's version, takes the fix, and then has step 2's change merged
        // in.
        std::string now = *start;
        size_t k = 0;
        for (size_t i = first; i < steps_.size(); ++i) {
            // The starting text already contains the first target's own change, so only later
            // commits are merged.
            if (i != first) {
                VELMOR_TRY(theirs, text(steps_[i].tree, path));
                const std::string* base = nullptr;
                if (steps_[i].parent_tree) {
                    VELMOR_TRY(b, text(*steps_[i].parent_tree, path));
                    base = b;
                }
                // Comparing addresses is enough because text gives one address per blob. Two nulls
                // are equal too: the file is absent on both sides and the commit does not concern
                // it.
                if (base != theirs) {  // the commit changes the file
                    // A later commit that adds or deletes the file has no pair of texts to merge,
                    // so this counts as not folding.
                    if (!base || !theirs) return false;
                    // This is a cherry-pick of one file: the commit's parent version is the base,
                    // the replayed text is ours and the commit's version is theirs.
                    VELMOR_TRY(merged, merge_texts(*base, now, *theirs, path));
                    if (!merged) return false;
                    now = std::move(*merged);
                }
            }
            // Fixes run after the commit's own change, as a fixup follows its target in an
            // autosquash rebase.
            for (; k < fixes.size() && fixes[k].at == i; ++k) {
                VELMOR_TRY(merged, merge_texts(*fixes[k].before, now, *fixes[k].after, path));
                if (!merged) return false;
                now = std::move(*merged);
            }
        }
        // Merging without conflict is not enough. A merge can succeed and still place a change
        // elsewhere, so the final text has to match the expected one byte for byte.
        return now == result;
    }

private:
    struct Step {
        git_oid tree{};
        std::optional<git_oid> parent_tree;  // the first parent's
    };

    explicit Folding(git_repository* repo) : repo_(repo) {}

    // One text per distinct blob, so equal versions compare by address.
    GitResult<const std::string*> text(const git_oid& tree_id, const std::string& path) {
        // Two caches in a row: path and tree lead to a blob id, and the blob id leads to its text.
        // Many commits share a version of the file, so each blob is read once.
        auto& known = entries_[path];
        auto hit = known.find(tree_id);
        if (hit == known.end()) {
            std::optional<git_oid> blob;
            Tree tree;
            if (int rc = git_tree_lookup(out(tree), repo_, &tree_id); rc < 0) return fail(git_failure(rc));
            TreeEntry entry;
            // (the handle is filled in once the call's statement ends)
            const bool found = git_tree_entry_bypath(out(entry), tree.get(), path.c_str()) == 0;
            // A failed lookup, or a directory or submodule at the path, leaves `blob` empty and is
            // remembered as "no such file".
            if (found && git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB) blob = *git_tree_entry_id(entry.get());
            hit = known.emplace(tree_id, blob).first;
        }
        // A null pointer inside a successful result means the file is absent; real read errors
        // were returned as failures.
        if (!hit->second) return static_cast<const std::string*>(nullptr);
        auto& slot = texts_[*hit->second];
        if (!slot) {
            Blob b;
            if (int rc = git_blob_lookup(out(b), repo_, &*hit->second); rc < 0) return fail(git_failure(rc));
            slot = std::string(static_cast<const char*>(git_blob_rawcontent(b.get())),
                               static_cast<size_t>(git_blob_rawsize(b.get())));
        }
        return &*slot;
    }

    // Borrowed; the repository has to outlive this object.
    git_repository* repo_;
    std::vector<Step> steps_;
    std::unordered_map<git_oid, size_t, OidHash, OidEq> place_;
    // Path, then tree id, then blob id; an empty blob id records that the tree has no file there.
    std::unordered_map<std::string, std::unordered_map<git_oid, std::optional<git_oid>, OidHash, OidEq>> entries_;
    // An unordered_map does not move its elements when it grows, so pointers handed out by text
    // stay valid while more blobs are loaded.
    std::unordered_map<git_oid, std::optional<std::string>, OidHash, OidEq> texts_;
};

}  // namespace

const char* reason_words(Skipped reason) {
    switch (reason) {
        case Skipped::NewFile:
            return "new file — no commit owns it yet";
        case Skipped::OnTrunk:
            return "those lines are already on the trunk";
        case Skipped::SeveralCommits:
            return "spans several commits, so you choose";
        case Skipped::NoNeighbour:
            return "nothing next to it to attribute it to";
        case Skipped::WouldConflict:
            return "a later commit changes lines next to it, so its fixup would conflict";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

std::string Error::text() const {
    switch (kind) {
        case Kind::Git:
            return git.message;
        case Kind::NothingToAbsorb:
            return "there are no uncommitted changes to absorb";
        case Kind::NotOnBranch:
            return "absorb needs to be on a branch, so it knows which commits are safe to rewrite";
        case Kind::InProgress:
            return std::string("the repository is in the middle of something else (") + rewrite::state_word(state) +
                   ") — finish or abort that first";
        case Kind::Conflicts:
            return "the index has unresolved conflicts — resolve them before absorbing";
    }
    return git.message;
}

// Flattens the diff into one entry per hunk, in diff order. There is no hunk callback: the line
// callback opens a new entry when the path or header differs from the last one. A change without
// text hunks, such as a mode change alone, leaves no entry.
GitResult<std::vector<RawHunk>> collect(git_diff* diff) {
    std::vector<RawHunk> hunks;
    auto file_cb = [](const git_diff_delta*, float, void*) -> int { return 0; };
    auto line_cb = [](const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line,
                      void* payload) -> int {
        auto& list = *static_cast<std::vector<RawHunk>*>(payload);
        if (!hunk) return 0;
        if (line->origin == GIT_DIFF_LINE_FILE_HDR || line->origin == GIT_DIFF_LINE_HUNK_HDR ||
            line->origin == GIT_DIFF_LINE_BINARY)
            return 0;
        // The new path is preferred, with the old one as a fallback when the new side has none.
        const char* raw_path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (!raw_path || !*raw_path) return 0;
        std::string path = lossy_utf8(raw_path);
        std::string header = trim_right(lossy_utf8(std::string_view(hunk->header, hunk->header_len)));
        // The header carries the hunk's line ranges, so two hunks of one file have different
        // headers.
        if (list.empty() || list.back().path != path || list.back().header != header) {
            RawHunk h;
            h.path = std::move(path);
            h.header = std::move(header);
            h.old_start = static_cast<std::uint32_t>(hunk->old_start);
            h.old_lines = static_cast<std::uint32_t>(hunk->old_lines);
            list.push_back(std::move(h));
        }
        // Only added text is kept; removed lines are known by their old numbers. The marker for a
        // missing final line feed has its own origin and is not taken as content. The text is not
        // zero-terminated, so its length has to be passed.
        if (line->origin == GIT_DIFF_LINE_ADDITION) list.back().added.emplace_back(line->content, line->content_len);
        return 0;
    };
    if (int rc = git_diff_foreach(diff, file_cb, nullptr, nullptr, line_cb, &hunks); rc < 0)
        return fail(git_failure(rc));
    return hunks;
}

namespace {

// An attributed hunk, or run of a hunk, and its place in diff order.
struct Attributed {
    git_oid owner{};
    HunkRef ref;
    std::pair<size_t, size_t> key;  // the hunk's index, the run's offset
    bool left = false;              // taken back: its fixup would not fold
};

// The commit that a blamed line comes from; none past the blamed lines.
const git_oid* owner_of(const std::vector<history::BlameSpan>& spans, size_t line) {
    auto it = std::upper_bound(spans.begin(), spans.end(), line,
                               [](size_t l, const history::BlameSpan& s) { return l < s.start; });
    if (it == spans.begin()) return nullptr;
    --it;
    if (line >= it->start + it->count) return nullptr;
    return &it->commit;
}

// Leaves out the hunks of one file whose fixups could not be folded into
// their commits (as an autosquash rebase folds them) without a conflict:
// first each commit's hunks, and smaller and smaller parts of them where
// they do not fold together; then all the file's fixups of the plan as they would be
// written, keeping hunks in diff order while they still fold.
GitStatus keep_folding(Folding& folding, const std::string& head_text, const std::string& path,
                       const std::vector<git_oid>& own, std::vector<Attributed*> mine) {
    const std::vector<std::string> lines = lines_of(head_text);
    // Tests these hunks as the only fixup on the branch. The text after the fixup is therefore
    // also the text the replay has to end with.
    auto alone = [&](const git_oid& owner, std::vector<const HunkRef*> refs) -> GitResult<bool> {
        const std::string after = splice(lines, std::move(refs));
        return folding.folds(path, {Folding::Fix{folding.place(owner), &head_text, &after}}, after);
    };
    for (const git_oid& owner : own) {
        std::vector<Attributed*> group;
        for (Attributed* a : mine)
            if (git_oid_equal(&a->owner, &owner)) group.push_back(a);
        if (group.empty()) continue;
        // The hunks from..to together, else each half, down to single hunks:
        // a few hunks that do not fold among many cost a few tries each.
        std::function<GitStatus(size_t, size_t)> sort_out = [&](size_t from, size_t to) -> GitStatus {
            std::vector<const HunkRef*> refs;
            for (size_t i = from; i < to; ++i) refs.push_back(&group[i]->ref);
            VELMOR_TRY(together, alone(owner, std::move(refs)));
            if (together) return {};
            // Ends the recursion: a range is never empty, and a single hunk that does not fold is
            // the one to take back.
            if (to - from == 1) {
                group[from]->left = true;
                return {};
            }
            // With four hunks of which only the third fails, the tries are 0..4, 0..2, 2..4, 2..3
            // and 3..4: five in all, with just the third marked as left.
            const size_t mid = from + (to - from) / 2;
            VELMOR_CHECK(sort_out(from, mid));
            return sort_out(mid, to);
        };
        VELMOR_CHECK(sort_out(0, group.size()));
    }

    // The fixups as written: newest target first, each holding the hunks of
    // the targets before it too.
    auto whole = [&](const std::vector<const Attributed*>& taken) -> GitResult<bool> {
        std::vector<std::string> texts;
        texts.reserve(own.size() + 1);
        // texts[0] is HEAD's version and each later entry is the file after one more fixup.
        texts.push_back(head_text);
        std::vector<std::pair<size_t, size_t>> steps;  // place, index of the text after
        std::vector<const HunkRef*> cumulative;
        for (const git_oid& owner : own) {
            bool any = false;
            for (const Attributed* a : taken)
                if (git_oid_equal(&a->owner, &owner)) {
                    cumulative.push_back(&a->ref);
                    any = true;
                }
            if (!any) continue;
            // The list holds the hunks of earlier targets too, as in apply. For targets B then A
            // the texts are HEAD, HEAD with B's hunks, and HEAD with both; A's fix is then the
            // step from the second text to the third.
            texts.push_back(splice(lines, cumulative));
            steps.push_back({folding.place(owner), texts.size() - 1});
        }
        // Nothing kept means nothing can conflict, and folds needs at least one fix.
        if (steps.empty()) return true;
        std::vector<Folding::Fix> fixes;
        // Addresses are taken only now that `texts` has stopped growing; taken earlier, they could
        // dangle.
        for (const auto& [place, after] : steps) fixes.push_back({place, &texts[after - 1], &texts[after]});
        return folding.folds(path, std::move(fixes), texts.back());
    };
    std::vector<const Attributed*> kept;
    for (const Attributed* a : mine)
        if (!a->left) kept.push_back(a);
    // Halves that fold separately need not fold together, and hunks of different commits can get
    // in each other's way, so the remaining set is tested as a whole.
    VELMOR_TRY(all_fold, whole(kept));
    if (all_fold) return {};
    kept.clear();
    for (Attributed* a : mine) {  // diff order
        if (a->left) continue;
        // Each hunk is tried on top of those already accepted. One that breaks the set is dropped,
        // and later hunks are tested without it, so which hunks survive depends on diff order.
        kept.push_back(a);
        VELMOR_TRY(still, whole(kept));
        if (still) continue;
        kept.pop_back();
        a->left = true;
    }
    return {};
}

}  // namespace

// Works in stages: collect the own commits, diff, blame each hunk's old lines, test the folding,
// then group by commit. Targets come out in walk order and unplaced hunks in diff order. No own
// commits gives an empty plan, while no changes gives NothingToAbsorb.
Result<Plan, Error> plan(git_repository* repo, const git_oid& base) {
    if (auto quiet = check_quiet(repo); !quiet) return quiet.failure();
    Reference head;
    // Any failure to resolve HEAD counts as this, such as a branch without a first commit.
    if (git_repository_head(out(head), repo) < 0) return fail(Error::of(Error::Kind::NotOnBranch));
    Object peeled;
    if (int rc = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT); rc < 0) return git_fail(rc);
    const git_oid head_id = *git_object_id(peeled.get());

    // The own commits are the first of the branch's commits; blame looks at
    // every commit of the branch, and at none below the base.
    Revwalk walk;
    if (int rc = git_revwalk_new(out(walk), repo); rc < 0) return git_fail(rc);
    if (int rc = git_revwalk_push(walk.get(), &head_id); rc < 0) return git_fail(rc);
    (void)git_revwalk_hide(walk.get(), &base);
    std::vector<git_oid> own;
    std::unordered_set<git_oid, OidHash, OidEq> branch;
    git_oid id;
    // Counts steps, failed ones included, so a walk that keeps failing still ends.
    for (size_t taken = 0;; ++taken) {
        int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) {
            if (taken < kOwnBound) continue;
            break;
        }
        if (taken < kOwnBound) own.push_back(id);
        // Filled beyond the bound as well, because blame has to recognise all of the branch's
        // commits.
        branch.insert(id);
    }
    Plan result;
    if (own.empty()) return result;
    std::set<git_oid, OidLess> own_set(own.begin(), own.end());

    Tree head_tree;
    if (int rc = git_commit_tree(out(head_tree), reinterpret_cast<git_commit*>(peeled.get())); rc < 0)
        return git_fail(rc);
    git_diff_options dopts = GIT_DIFF_OPTIONS_INIT;
    // Without flags, untracked files stay out of the diff.
    dopts.flags = 0;
    // With no context lines a hunk's old range holds changed lines only. Context would bring the
    // owners of unchanged neighbours into the attribution.
    dopts.context_lines = 0;
    Diff diff;
    // Staged and unstaged edits are compared with HEAD as one change, so the old line numbers are
    // those of HEAD's version, the one that is blamed.
    if (int rc = git_diff_tree_to_workdir_with_index(out(diff), repo, head_tree.get(), &dopts); rc < 0)
        return git_fail(rc);
    auto hunks = collect(diff.get());
    if (!hunks) return git_fail(hunks.error());
    // A file outside the sparse checkout (skip-worktree) is missing on
    // purpose: it is no change to absorb.
    auto skipped = worktree::guard::skip_worktree_entries(repo);
    if (!skipped) return git_fail(skipped.error());
    std::erase_if(*hunks, [&](const RawHunk& h) { return skipped->absent.count(h.path) || skipped->present.count(h.path); });
    if (hunks->empty()) return fail(Error::of(Error::Kind::NothingToAbsorb));

    std::vector<Attributed> attributed;
    // The key is the hunk's index and an offset in the hunk; it lets entries added at different
    // stages be sorted back into diff order.
    std::vector<std::pair<std::pair<size_t, size_t>, Unplaced>> unplaced;
    // One blame per file, down to the base: lines older than the branch
    // stay with the boundary commit, which is not an own commit.
    std::map<std::string, std::optional<std::vector<history::BlameSpan>>> blames;
    const auto in_branch = [&branch](const git_oid& c) { return branch.count(c) != 0; };

    for (size_t index = 0; index < hunks->size(); ++index) {
        const RawHunk& h = (*hunks)[index];
        auto unplace = [&](Skipped why, size_t offset = 0) {
            unplaced.push_back({{index, offset}, Unplaced{h.path, h.header, why}});
        };
        // An insertion with no line above it, as in "@@ -0,0 +1,2 @@", has no old line to blame.
        if (h.old_start == 0 && h.old_lines == 0) {
            unplace(Skipped::NoNeighbour);
            continue;
        }
        const std::uint32_t n = h.old_lines ? h.old_lines : 1;
        auto known = blames.find(h.path);
        if (known == blames.end()) {
            auto spans = history::blame_spans(repo, head_id, h.path, in_branch);
            // A failed blame is stored as empty too, so the file's other hunks do not repeat it.
            known = blames.emplace(h.path, spans ? std::make_optional(std::move(*spans)) : std::nullopt).first;
        }
        if (!known->second) {
            unplace(Skipped::NewFile);
            continue;
        }
        std::vector<git_oid> owners;
        bool covered = true;
        for (std::uint32_t line = h.old_start; line < h.old_start + n; ++line) {
            const git_oid* owner = owner_of(*known->second, line);
            if (!owner) {
                covered = false;
                break;
            }
            owners.push_back(*owner);
        }
        if (!covered) {
            unplace(Skipped::NoNeighbour);
            continue;
        }
        // With as many lines added as removed, the lines are paired one to one and the hunk can be
        // split by owner. For "@@ -10,3 +10,3 @@" with owners X, X, Y, the first run starts at 10
        // with two lines and the second at 12 with one.
        if (h.old_lines != 0 && h.old_lines == h.added.size()) {
            size_t i = 0;
            while (i < owners.size()) {
                size_t j = i + 1;
                while (j < owners.size() && git_oid_equal(&owners[j], &owners[i])) ++j;
                if (own_set.count(owners[i])) {
                    Attributed a;
                    a.owner = owners[i];
                    a.key = {index, i};
                    a.ref.path = h.path;
                    a.ref.header = h.header;
                    a.ref.added.assign(h.added.begin() + i, h.added.begin() + j);
                    a.ref.added_count = a.ref.removed_count = j - i;
                    a.ref.count = static_cast<std::uint32_t>(j - i);
                    a.ref.start = h.old_start + static_cast<std::uint32_t>(i);
                    attributed.push_back(std::move(a));
                } else {
                    // Only this run is set aside; other runs of the same hunk can still be
                    // absorbed.
                    unplace(Skipped::OnTrunk, i);
                }
                i = j;
            }
            continue;
        }
        // With unequal counts there is no telling which new line replaces which old one, so the
        // hunk goes to a commit only if its old lines share one.
        std::set<git_oid, OidLess> distinct(owners.begin(), owners.end());
        if (distinct.size() > 1) {
            unplace(Skipped::SeveralCommits);
            continue;
        }
        const git_oid owner = *distinct.begin();
        if (!own_set.count(owner)) {
            unplace(Skipped::OnTrunk);
            continue;
        }
        Attributed a;
        a.owner = owner;
        a.key = {index, 0};
        a.ref.path = h.path;
        a.ref.header = h.header;
        a.ref.added = h.added;
        a.ref.added_count = h.added.size();
        a.ref.removed_count = h.old_lines;
        // For an insertion the count is 0 and the start is the line above, which is how splice
        // tells it from a replacement.
        a.ref.start = h.old_start;
        a.ref.count = h.old_lines;
        attributed.push_back(std::move(a));
    }

    // A hunk goes to its commit only when its fixup folds into it.
    if (!attributed.empty()) {
        auto folding = Folding::of(repo, own);
        if (!folding) return git_fail(folding.error());
        std::map<std::string, std::vector<Attributed*>> by_path;
        // These pointers go into `attributed`, so that vector must not grow from here on.
        for (auto& a : attributed) by_path[a.ref.path].push_back(&a);
        for (auto& [path, mine] : by_path) {
            auto head_text = folding->file(*git_tree_id(head_tree.get()), path);
            if (!head_text) return git_fail(head_text.error());
            if (!*head_text) {
                for (Attributed* a : mine) a->left = true;
                continue;
            }
            if (auto kept = keep_folding(*folding, **head_text, path, own, mine); !kept)
                return git_fail(kept.error());
        }
        for (const auto& a : attributed)
            if (a.left) unplaced.push_back({a.key, Unplaced{a.ref.path, a.ref.header, Skipped::WouldConflict}});
    }
    // Hunks taken back for conflicts were appended last; sorting by key alone puts them back among
    // the others.
    std::stable_sort(unplaced.begin(), unplaced.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [key, u] : unplaced) result.unplaced.push_back(std::move(u));

    std::map<git_oid, std::vector<HunkRef>, OidLess> by_owner;
    // This moves the hunks out, so it has to come after the loop above, which still reads the
    // paths of those taken back.
    for (auto& a : attributed)
        if (!a.left) by_owner[a.owner].push_back(std::move(a.ref));
    // Following `own` gives the targets the same order in which keep_folding stacked the fixups it
    // tested; apply writes them in this order.
    for (const auto& c : own) {
        auto it = by_owner.find(c);
        if (it == by_owner.end()) continue;
        Commit commit;
        if (int rc = git_commit_lookup(out(commit), repo, &c); rc < 0) return git_fail(rc);
        Target t;
        t.short_id = hex(c).substr(0, 7);
        const char* summary = git_commit_summary(commit.get());
        t.summary = summary && is_utf8(summary) ? summary : "";
        t.hunks = std::move(it->second);
        t.commit = c;
        result.targets.push_back(std::move(t));
    }
    return result;
}

// Builds a file's new text in one pass over its original lines. Hunk positions all refer to those
// original lines, so an earlier hunk does not shift a later one, but the hunks have to be visited
// by start.
std::string splice(const std::vector<std::string>& lines, std::vector<const HunkRef*> hunks) {
    std::stable_sort(hunks.begin(), hunks.end(), [](const HunkRef* a, const HunkRef* b) { return a->start < b->start; });
    std::string out;
    // The first original line neither copied nor replaced yet, counted from 1.
    size_t next = 1;
    const size_t n = lines.size();
    // Does nothing when `last` is already behind `next`, and stops at the end of the file.
    auto copy_to = [&](size_t last) {  // copies lines next..last (1-based, inclusive)
        while (next <= last && next <= n) out += lines[next++ - 1];
    };
    for (const HunkRef* h : hunks) {
        if (h->count > 0) {
            // The start is unsigned, so subtracting from 0 would wrap round and copy the whole
            // file.
            if (h->start > 0) copy_to(h->start - 1);
            for (const auto& a : h->added) out += a;
            // Skips the replaced lines; the maximum keeps `next` from moving back and copying
            // lines twice.
            next = std::max(next, static_cast<size_t>(h->start) + h->count);
        } else {
            // The new lines go after line `start`, so that line is copied first; a start of 0 puts
            // them at the top.
            copy_to(h->start);
            for (const auto& a : h->added) out += a;
        }
    }
    copy_to(n);
    return out;
}

// Writes the commits first and moves the branch afterwards, so a failure on the way leaves the
// branch and index as they were, with only unreferenced objects added. Returns the new ids in the
// order written, oldest first.
Result<std::vector<git_oid>, Error> apply(git_repository* repo, const Plan& plan) {
    if (plan.targets.empty()) return fail(Error::of(Error::Kind::NothingToAbsorb));
    // Checked again because the repository may have changed since the plan was made.
    if (auto quiet = check_quiet(repo); !quiet) return quiet.failure();
    Signature sig;
    // Fetched before anything is written, so a missing user name or email stops the work early.
    if (int rc = git_signature_default(out(sig), repo); rc < 0) return git_fail(rc);
    Reference head;
    if (int rc = git_repository_head(out(head), repo); rc < 0) return git_fail(rc);
    Object peeled;
    if (int rc = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT); rc < 0) return git_fail(rc);
    const git_oid head_id = *git_object_id(peeled.get());
    Tree head_tree;
    if (int rc = git_commit_tree(out(head_tree), reinterpret_cast<git_commit*>(peeled.get())); rc < 0)
        return git_fail(rc);

    struct FileAtHead {
        std::vector<std::string> lines;
        git_filemode_t mode = GIT_FILEMODE_BLOB;
    };
    std::map<std::string, FileAtHead> files;
    for (const auto& t : plan.targets) {
        for (const auto& h : t.hunks) {
            if (files.count(h.path)) continue;
            FileAtHead f;
            TreeEntry entry;
            if (git_tree_entry_bypath(out(entry), head_tree.get(), h.path.c_str()) == 0) {
                // Kept so that an executable file or symbolic link does not turn into a plain file
                // in the fixup.
                f.mode = git_tree_entry_filemode(entry.get());
                Object obj;
                if (git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB &&
                    git_tree_entry_to_object(out(obj), repo, entry.get()) == 0) {
                    auto* blob = reinterpret_cast<git_blob*>(obj.get());
                    f.lines = lines_of(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)),
                                                        static_cast<size_t>(git_blob_rawsize(blob))));
                }
            }
            files.emplace(h.path, std::move(f));
        }
    }

    // The trees are built in an index of their own, never the repository's.
    Index index;
    if (int rc = git_index_new(out(index)); rc < 0) return git_fail(rc);

    Commit parent;
    if (int rc = git_commit_lookup(out(parent), repo, &head_id); rc < 0) return git_fail(rc);
    // Each text is spliced anew from HEAD's lines, so it needs the hunks of earlier targets as
    // well. With h1 and then h2, the second file holds both, and its difference from the parent is
    // h2 alone. The pointers go into `plan`.
    std::vector<const HunkRef*> cumulative;
    std::vector<git_oid> written;
    for (const auto& t : plan.targets) {
        for (const auto& h : t.hunks) cumulative.push_back(&h);
        std::map<std::string, std::vector<const HunkRef*>> per_path;  // sorted by bytes
        for (const HunkRef* h : cumulative) per_path[h->path].push_back(h);

        Tree parent_tree;
        if (int rc = git_commit_tree(out(parent_tree), parent.get()); rc < 0) return git_fail(rc);
        // Replaces the index's content with the parent's tree, so files without hunks carry over
        // unchanged.
        if (int rc = git_index_read_tree(index.get(), parent_tree.get()); rc < 0) return git_fail(rc);
        for (const auto& [path, hunks] : per_path) {
            const auto& f = files[path];
            std::string content = splice(f.lines, hunks);
            git_oid blob;
            if (int rc = git_blob_create_from_buffer(&blob, repo, content.data(), content.size()); rc < 0)
                return git_fail(rc);
            git_index_entry e{};
            e.path = path.c_str();
            e.id = blob;
            e.mode = f.mode == GIT_FILEMODE_BLOB_EXECUTABLE ? GIT_FILEMODE_BLOB_EXECUTABLE
                     : f.mode == GIT_FILEMODE_LINK          ? GIT_FILEMODE_LINK
                                                            : GIT_FILEMODE_BLOB;
            e.file_size = static_cast<std::uint32_t>(content.size());
            if (int rc = git_index_add(index.get(), &e); rc < 0) return git_fail(rc);
        }
        git_oid tree_id;
        if (int rc = git_index_write_tree_to(&tree_id, index.get(), repo); rc < 0) return git_fail(rc);
        // Hunks that change nothing would make an empty commit. The target is skipped and the next
        // one builds on the same parent.
        if (git_oid_equal(&tree_id, git_tree_id(parent_tree.get()))) continue;
        Tree tree;
        if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return git_fail(rc);
        // The "fixup! " prefix followed by the target's summary is what an autosquash rebase
        // matches to find the commit.
        auto id = signing::commit(repo, std::nullopt, sig.get(), sig.get(), "fixup! " + t.summary, tree.get(),
                                  {parent.get()});
        if (!id) return git_fail(id.error());
        Commit next;
        if (int rc = git_commit_lookup(out(next), repo, &*id); rc < 0) return git_fail(rc);
        // The next fixup goes on top of this one.
        parent = std::move(next);
        written.push_back(*id);
    }
    // Leaves before the branch and the index are touched.
    if (written.empty()) return fail(Error::of(Error::Kind::NothingToAbsorb));

    Reference again;
    if (int rc = git_repository_head(out(again), repo); rc < 0) return git_fail(rc);
    const char* name = git_reference_name(again.get());
    if (!name || !is_utf8(name)) return fail(Error::of(Error::Kind::NotOnBranch));
    const git_oid new_tip = *git_commit_id(parent.get());
    Reference moved;
    // Moves the branch only if it still points at the HEAD commit the fixups were built on. If
    // something else moved it meanwhile, this fails and does not drop those commits.
    if (int rc = git_reference_create_matching(out(moved), repo, name, &new_tip, 1, &head_id, "absorb"); rc < 0)
        return git_fail(rc);

    // The absorbed hunks now count as committed; the working tree stays.
    Tree new_tree;
    if (int rc = git_commit_tree(out(new_tree), parent.get()); rc < 0) return git_fail(rc);
    // Has to be read before the index is replaced below, since the marks are gone after that.
    auto kept = worktree::guard::skip_worktree_entries(repo);
    if (!kept) return git_fail(kept.error());
    Index repo_index;
    if (int rc = git_repository_index(out(repo_index), repo); rc < 0) return git_fail(rc);
    // The index now equals the new tip, so changes that were not absorbed show as unstaged, even
    // if they had been staged.
    if (int rc = git_index_read_tree(repo_index.get(), new_tree.get()); rc < 0) return git_fail(rc);
    // Reading the tree changed the index in memory only; this puts it on disk.
    if (int rc = git_index_write(repo_index.get()); rc < 0) return git_fail(rc);
    // Reading the tree drops the skip-worktree marks; they stay, as git
    // keeps them.
    if (auto restored = worktree::guard::restore_skip_worktree(repo, *kept, false); !restored)
        return git_fail(restored.error());
    return written;
}

}  // namespace velmor_core::absorb
