/*
 * Rewrites a branch's own commits by following a list of steps, and separately amends the commit
 * at HEAD. plan_for lists the commits after a base as picks, oldest first; apply takes such a
 * list, in any order and with other kinds of step, and checks it against the branch as it stands.
 * It then builds a new chain from the base, with replay merging one commit's change at a time, and
 * moves the branch only when the whole chain exists. amend does not replay: it makes the index the
 * new tree and moves HEAD.
 */
#include "velmor_core/rewrite/rewrite.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "replay_support.hpp"
#include "../worktree/tree_guard.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/signing.hpp"

namespace velmor_core::rewrite {

namespace {

// git_oid has no ordering of its own, and std::map needs one; comparing the raw bytes is enough,
// as only lookup matters.
struct OidLess {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_cmp(&a, &b) < 0; }
};

Failure<Error> git_fail(int rc) { return fail(Error::from(git_failure(rc))); }
Failure<Error> git_fail(GitError e) { return fail(Error::from(std::move(e))); }

// Trailing white space of a message: Unicode white space in valid UTF-8,
// ASCII white space otherwise.
std::string trim_end(const std::string& s) {
    size_t end = s.size();
    // In other encodings a high byte may be part of a letter, so only ASCII white space is cut:
    // the space and the codes from tab to carriage return.
    if (!is_utf8(s)) {
        while (end > 0 && (s[end - 1] == ' ' || (s[end - 1] >= '\t' && s[end - 1] <= '\r'))) --end;
        return s.substr(0, end);
    }
    static const char* const kWide[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                        "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    // ASCII and wider white space can alternate at the end, so the search starts again after each
    // cut. Every pass shortens the text or leaves the loop, and a message of nothing but white
    // space ends up empty.
    for (;;) {
        if (end > 0 && (s[end - 1] == ' ' || (s[end - 1] >= '\t' && s[end - 1] <= '\r'))) {
            --end;
            continue;
        }
        bool cut = false;
        std::string_view head(s.data(), end);
        for (const char* w : kWide) {
            if (head.ends_with(w)) {
                // The entries are two or three bytes long, so the step back is the length of the
                // one that matched.
                end -= std::strlen(w);
                cut = true;
                break;
            }
        }
        // U+2000 to U+200A
        if (!cut && end >= 3 && static_cast<unsigned char>(s[end - 3]) == 0xe2 &&
            static_cast<unsigned char>(s[end - 2]) == 0x80 && static_cast<unsigned char>(s[end - 1]) >= 0x80 &&
            static_cast<unsigned char>(s[end - 1]) <= 0x8a) {
            end -= 3;
            cut = true;
        }
        if (!cut) break;
    }
    return s.substr(0, end);
}

// The commits between `base` and `tip`, newest first with children before
// their parents; stops after `limit` items (errors count too).
GitResult<std::vector<git_oid>> own_commits(git_repository* repo, const git_oid& tip, const git_oid& base,
                                            size_t limit) {
    Revwalk walk;
    if (int rc = git_revwalk_new(out(walk), repo); rc < 0) return fail(git_failure(rc));
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (int rc = git_revwalk_push(walk.get(), &tip); rc < 0) return fail(git_failure(rc));
    (void)git_revwalk_hide(walk.get(), &base);
    std::vector<git_oid> ids;
    git_oid id;
    // Counting failed reads as well keeps the loop finite even if the walk goes on returning
    // errors. As the walk is newest first, a limit that is reached cuts off the oldest commits.
    for (size_t taken = 0; taken < limit; ++taken) {
        int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) continue;
        ids.push_back(id);
    }
    return ids;
}

// Shared by apply and amend: moving a branch that another worktree has checked out would leave
// that worktree's files behind. This worktree having it checked out is no obstacle.
Result<void, Error> check_branch_free(git_repository* repo, const std::string& branch) {
    auto elsewhere = detail::checked_out_elsewhere(repo, "refs/heads/" + branch);
    if (!elsewhere) return git_fail(elsewhere.error());
    if (*elsewhere) {
        Error e;
        e.kind = Error::Kind::CheckedOutElsewhere;
        e.branch = branch;
        e.path = **elsewhere;
        return fail(std::move(e));
    }
    return {};
}

}  // namespace

const git_oid& Step::commit() const {
    // The explicit reference return type is needed: without it the lambda would return a copy and
    // the function a reference to a dead temporary.
    return std::visit([](const auto& s) -> const git_oid& { return s.commit; }, kind);
}

const char* Step::verb() const {
    static const char* const kVerbs[] = {"pick", "reword", "drop", "fixup", "squash"};
    // Indexed by the position of the alternative in the variant, so the words must stay in the
    // same order as the alternatives of `kind`.
    return kVerbs[kind.index()];
}

const char* state_word(int state) {
    // Indexed by libgit2's repository state number, from 0 for no operation; a merge in progress
    // is 1 and gives "Merge". The restack messages use these words too.
    static const char* const kWords[] = {"Clean",      "Merge",  "Revert", "RevertSequence",
                                         "CherryPick", "CherryPickSequence", "Bisect", "Rebase",
                                         "RebaseInteractive", "RebaseMerge", "ApplyMailbox",
                                         "ApplyMailboxOrRebase"};
    // Covers negative values and states a later libgit2 may add beyond the table.
    if (state < 0 || state >= static_cast<int>(std::size(kWords))) return "Unknown";
    return kWords[state];
}

std::string Error::text() const {
    switch (kind) {
        case Kind::Git:
            return git.message;
        case Kind::InProgress:
            return std::string("the repository is in the middle of something else (") + state_word(state) +
                   ") — finish or abort that first";
        case Kind::Dirty:
            return "there are uncommitted changes — commit or stash them before rewriting history";
        case Kind::FoldFirst:
            return "the first step cannot be a fixup or squash: there is nothing before it to fold into";
        case Kind::Conflict:
            // The path may be absent, as first_conflict can find nothing to read. The promise that
            // nothing was changed holds because the branch is moved only after the last step has
            // been replayed.
            if (path) return "\"" + summary + "\" conflicts in " + *path + " — nothing was changed";
            return "\"" + summary + "\" conflicts — nothing was changed";
        case Kind::Mismatch:
            return "the steps do not name exactly the branch's own commits — the branch has changed since the plan "
                   "was read; read it again";
        case Kind::TooLong:
            return "the branch has more than " + std::to_string(kPlanBound) +
                   " commits of its own — too many to rewrite here";
        case Kind::CheckedOutElsewhere:
            return "the branch " + branch + " is checked out in another worktree (" + path.value_or("") +
                   ") — switch that worktree to another branch first";
        case Kind::InTheWay:
            return "the rewritten branch would overwrite the untracked file " + path.value_or("") +
                   " — move it away first; nothing was changed";
    }
    return git.message;
}

Result<std::vector<Step>, Error> plan_for(git_repository* repo, const git_oid& tip, const git_oid& base) {
    auto ids = own_commits(repo, tip, base, kPlanBound);
    if (!ids) return git_fail(ids.error());
    std::vector<Step> steps;
    steps.reserve(ids->size());
    // own_commits gives C, B, A for a branch built as A, B, C; reading it backwards gives the
    // steps in the order apply must carry them out. A tip equal to the base gives an empty plan.
    for (auto it = ids->rbegin(); it != ids->rend(); ++it) steps.push_back(Step{Step::Pick{*it}});
    return steps;
}

// Yields just the merged tree; apply decides on message, author and parents, which differ between
// a pick and a fold.
Result<Tree, Error> replay(git_repository* repo, const git_commit* commit, const git_commit* onto) {
    auto onto_tree = commit_tree(onto);
    if (!onto_tree) return git_fail(onto_tree.error());
    auto index = detail::merge_change(repo, commit, onto_tree->get());
    if (!index) return git_fail(index.error());
    if (git_index_has_conflicts(index->get())) {
        Error e;
        e.kind = Error::Kind::Conflict;
        // libgit2 takes a non-const commit here because it stores the summary in the object on
        // first use, hence the cast.
        const char* summary = git_commit_summary(const_cast<git_commit*>(commit));
        e.summary = summary ? lossy_utf8(summary) : std::string();
        e.path = detail::first_conflict(index->get());
        return fail(std::move(e));
    }
    git_oid tree_id;
    if (int rc = git_index_write_tree_to(&tree_id, index->get(), repo); rc < 0) return git_fail(rc);
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return git_fail(rc);
    return tree;
}

Result<git_oid, Error> apply(git_repository* repo, const std::string& branch, const git_oid& base,
                             const std::vector<Step>& steps) {
    if (auto why = detail::not_ready<Error>(repo)) return fail(std::move(*why));
    // An early refusal for the plain case. A list such as drop A, fixup B gets past it and is
    // caught by the `written` test in the loop.
    if (!steps.empty() && (std::holds_alternative<Step::Fixup>(steps.front().kind) ||
                           std::holds_alternative<Step::Squash>(steps.front().kind)))
        return fail(Error::of(Error::Kind::FoldFirst));

    const std::string full_name = "refs/heads/" + branch;
    git_oid old_tip;
    // This one reading of the tip serves both the check of the steps and the final move, so a
    // branch that moves in between is not overwritten.
    if (int rc = git_reference_name_to_id(&old_tip, repo, full_name.c_str()); rc < 0) return git_fail(rc);
    if (auto free = check_branch_free(repo, branch); !free) return free.failure();

    // Exactly the branch's own commits, each once: nothing is dropped
    // unnoticed, and a branch that moved since the plan was read is refused.
    auto own = own_commits(repo, old_tip, base, kPlanBound + 1);
    if (!own) return git_fail(own.error());
    // One commit more than the bound was asked for, so a branch of exactly kPlanBound commits
    // passes and a longer one is noticed without walking all of it.
    if (own->size() > kPlanBound) return fail(Error::of(Error::Kind::TooLong));
    {
        std::map<git_oid, int, OidLess> count;
        for (const auto& id : *own) count[id] = 0;
        bool exact = steps.size() == own->size();
        for (const auto& s : steps) {
            auto it = count.find(s.commit());
            // With equal sizes, known ids and no id used twice, no commit can be missing. For own
            // commits A and B, the steps A, A have the right size but bring A's count to 2 and are
            // refused.
            if (it == count.end() || ++it->second > 1) exact = false;
        }
        if (!exact) return fail(Error::of(Error::Kind::Mismatch));
    }

    Signature committer;
    if (int rc = git_signature_default(out(committer), repo); rc < 0) return git_fail(rc);

    Commit current;
    // The chain starts at the base, so when all steps are drops the branch ends up at the base
    // itself.
    if (int rc = git_commit_lookup(out(current), repo, &base); rc < 0) return git_fail(rc);
    bool written = false;

    for (const auto& step : steps) {
        Commit commit;
        if (int rc = git_commit_lookup(out(commit), repo, &step.commit()); rc < 0) return git_fail(rc);
        if (std::holds_alternative<Step::Drop>(step.kind)) continue;
        const bool fold = std::holds_alternative<Step::Fixup>(step.kind) ||
                          std::holds_alternative<Step::Squash>(step.kind);
        // Until a commit has been written, `current` is the base, which is not the branch's own
        // and must not be folded into.
        if (fold && !written) return fail(Error::of(Error::Kind::FoldFirst));

        // A fold is merged onto `current` like a pick, so its tree holds both changes. Unlike a
        // restack, a step whose change is already present still gets a commit.
        auto tree = replay(repo, commit.get(), current.get());
        if (!tree) return tree.failure();

        std::string message;
        const git_signature* author = nullptr;
        std::vector<const git_commit*> parents;
        // Declared outside the fold branch because `parents` holds bare pointers, and this commit
        // has to live until the new one is written.
        Commit first_parent;
        if (!fold) {
            const auto* reword = std::get_if<Step::Reword>(&step.kind);
            // A reword without a message keeps the commit's own text, just as a pick does.
            if (reword && reword->message) {
                message = *reword->message;
            } else {
                const char* raw = git_commit_message(commit.get());
                message = raw ? raw : "";
            }
            author = git_commit_author(commit.get());
            parents.push_back(current.get());
        } else {
            const char* prev_raw = git_commit_message(current.get());
            std::string previous = prev_raw ? prev_raw : "";
            if (std::holds_alternative<Step::Fixup>(step.kind)) {
                message = previous;
            } else {
                const char* raw = git_commit_message(commit.get());
                // Trimming both sides leaves exactly one blank line between them: "Fix x\n" and
                // "Add y\n" become "Fix x\n\nAdd y", without a final newline.
                message = trim_end(previous) + "\n\n" + trim_end(raw ? raw : "");
            }
            author = git_commit_author(current.get());
            if (git_commit_parentcount(current.get()) > 0) {
                if (int rc = git_commit_parent(out(first_parent), current.get(), 0); rc < 0) return git_fail(rc);
                // The folded commit takes the place of `current` instead of following it. With A
                // on base P, folding B writes A's and B's changes as one commit whose parent is P.
                parents.push_back(first_parent.get());
            }
        }
        auto id = signing::commit(repo, std::nullopt, author, committer.get(), message, tree->get(), parents);
        if (!id) return git_fail(id.error());
        Commit next;
        if (int rc = git_commit_lookup(out(next), repo, &*id); rc < 0) return git_fail(rc);
        // `author` and `parents` may point into the old `current`, so it is replaced only after
        // the commit is written. Further folds then gather in the new one.
        current = std::move(next);
        written = true;
    }

    const git_oid new_tip = *git_commit_id(current.get());
    std::optional<std::string> in_the_way;
    if (auto moved = detail::move_branch(repo, full_name, old_tip, new_tip, "rewrite", in_the_way); !moved) {
        if (in_the_way) {
            Error e;
            e.kind = Error::Kind::InTheWay;
            e.path = in_the_way;
            return fail(std::move(e));
        }
        return git_fail(moved.error());
    }
    return new_tip;
}

// Staged changes are what an amend takes in, so it does not use the not_ready check of apply. The
// author and parents stay those of the old commit.
Result<git_oid, Error> amend(git_repository* repo, const std::optional<std::string>& message) {
    // A stopped merge's resolution belongs to the merge commit still to be
    // written, not to the last one.
    if (auto ready = worktree::guard::check_no_stopped_operation(repo, "amend"); !ready) return git_fail(ready.error());
    Reference head;
    // Fails on a branch without commits, where there is nothing to amend.
    if (int rc = git_repository_head(out(head), repo); rc < 0) return git_fail(rc);
    Object peeled;
    if (int rc = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT); rc < 0) return git_fail(rc);
    const auto* old = reinterpret_cast<const git_commit*>(peeled.get());
    // A detached HEAD names no branch, so no other worktree can be holding it.
    if (git_reference_is_branch(head.get())) {
        const char* name = git_reference_shorthand(head.get());
        if (auto free = check_branch_free(repo, name); !free) return free.failure();
    }

    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return git_fail(rc);
    git_oid tree_id;
    // The whole index becomes the new tree: with nothing staged only the message can change, and
    // edits not yet staged stay out. An index with conflicts cannot be written and ends the amend
    // here.
    if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return git_fail(rc);
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return git_fail(rc);

    std::vector<Commit> owned;
    std::vector<const git_commit*> parents;
    // All parents are carried over, so an amended merge remains a merge and an amended root commit
    // remains a root.
    for (unsigned i = 0; i < git_commit_parentcount(old); ++i) {
        Commit p;
        if (git_commit_parent(out(p), old, i) < 0) {
            return git_fail(own_error("a parent of " + short_hex(*git_commit_id(old)) +
                                      " cannot be read (a shallow clone?) — fetch more history first"));
        }
        // The bare pointer is read before `p` is moved away; `owned` then keeps the parent alive
        // until the commit is written.
        parents.push_back(p.get());
        owned.push_back(std::move(p));
    }
    std::string text;
    if (message) {
        text = *message;
    } else {
        const char* raw = git_commit_message(old);
        text = raw ? raw : "";
    }
    Signature committer;
    if (int rc = git_signature_default(out(committer), repo); rc < 0) return git_fail(rc);
    auto id = signing::commit(repo, std::nullopt, git_commit_author(old), committer.get(), text, tree.get(), parents);
    if (!id) return git_fail(id.error());
    // HEAD moves last, once the commit exists. The index already matches the new tree, so neither
    // it nor the working tree has to be updated.
    auto moved = signing::move_ref(repo, "HEAD", *id, text);
    if (!moved) return git_fail(moved.error());
    return *id;
}

}  // namespace velmor_core::rewrite
