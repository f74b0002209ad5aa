// Restacking a branch onto its parent's tip, against git's rebase.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.hpp"
#include "files.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/rewrite/restack.hpp"

using namespace velmor_core;
using velmor_test::chomp;

namespace {

// Takes a full 40-digit hex id, as rev() gives here. Branch names and expressions such as "a~1"
// are not resolved.
git_oid oid(const std::string& text) {
    git_oid id;
    git_oid_fromstr(&id, text.c_str());
    return id;
}

// main -> a -> b -> c, then main and a move on.
void make_stack(velmor_test::Repo& repo) {
    repo.commit("base", "f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
    repo.git({"checkout", "-q", "-b", "a"});
    repo.commit("a1", "a.txt", "a\n");
    repo.commit("a2", "f.txt", "1\n2 a\n3\n4\n5\n6\n7\n8\n9\n");
    repo.git({"checkout", "-q", "-b", "b"});
    repo.commit("b1", "b.txt", "b\n");
    repo.commit("b2", "f.txt", "1\n2 a\n3\n4 b\n5\n6\n7\n8\n9\n");
    repo.git({"checkout", "-q", "-b", "c"});
    repo.commit("c1", "f.txt", "1\n2 a\n3\n4 b\n5\n6 c\n7\n8\n9\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("main moves", "m.txt", "m\n");
    // The commit after this puts a one ahead of where b forked: b still sits on a2, which is now
    // a~1, and a..b is b1 and b2. HEAD is left on a when the function returns.
    repo.git({"checkout", "-q", "a"});
    repo.commit("a3", "f.txt", "1\n2 a\n3\n4\n5\n6\n7\n8\n9 a\n");
}

// Makes `into` a copy of `from` (its Git folder and files), which is much
// quicker than building the same history again.
void copy_repo(const velmor_test::Repo& from, velmor_test::Repo& into) {
    // The copy overwrites only files that have the same name, so whatever else the target's own
    // .git held would stay and mix with the copied history.
    std::filesystem::remove_all(into.path() / ".git");
    std::filesystem::copy(from.path(), into.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Opens a new handle for each call, so it starts from whatever the git commands before it left on
// disk. `from` is a full hex id and is passed on as the optional base.
Result<git_oid, restack::Error> run_restack(velmor_test::Repo& repo, const std::string& branch,
                                             const std::string& parent, std::optional<std::string> from = {}) {
    auto r = velmor_test::open(repo);
    std::optional<git_oid> base;
    if (from) base = oid(*from);
    return restack::restack(r.get(), branch, parent, base);
}

// One entry per commit, newest first: tree, author and whole message. Commit ids are left out
// because they also depend on the committer's time, which can differ between the two repositories.
std::string trees(velmor_test::Repo& repo, const std::string& range) {
    return repo.git({"log", "--format=%T %an %ae %B", range});
}

}  // namespace

TEST(Restack, EachBranchOfAStackAsGitRebaseDoesIt) {
    // Each case restacks from a different HEAD: on the branch, on another
    // branch, detached.
    struct Case {
        // `head` is a branch name, or the word "detached", which the loop turns into a checkout of
        // a~1.
        std::string branch, parent, head;
    };
    // Every case starts from a fresh copy, so an earlier restack never shows in a later one. That
    // gives a three commits to replay on main and b two on a, while c already sits on b's tip,
    // since b has not moved in its copy.
    const Case cases[] = {
        {"a", "main", "a"}, {"b", "a", "b"}, {"b", "a", "main"}, {"c", "b", "detached"}, {"c", "b", "c"}};
    velmor_test::Repo stack;
    make_stack(stack);
    for (const auto& c : cases) {
        velmor_test::Repo ours, theirs;
        copy_repo(stack, ours);
        copy_repo(stack, theirs);
        for (auto* r : {&ours, &theirs}) {
            if (c.head == "detached") r->git({"checkout", "-q", "--detach", "a~1"});
            else r->git({"checkout", "-q", c.head});
        }
        // With --branch, the v2 format also prints HEAD's commit and branch name, so comparing it
        // later catches a moved HEAD as well as changed files.
        const std::string head_before = ours.git({"status", "--porcelain=v2", "--branch"});
        const std::string parent_tip = ours.rev(c.parent);
        // git rebase with a branch argument checks that branch out first, so the starting HEAD has
        // to be restored afterwards.
        theirs.git({"rebase", "-q", c.parent, c.branch});
        if (c.head == "detached") theirs.git({"checkout", "-q", "--detach", "a~1"});
        else theirs.git({"checkout", "-q", c.head});

        auto tip = run_restack(ours, c.branch, c.parent);
        ASSERT_TRUE(tip) << c.branch << ": " << tip.error().text();
        EXPECT_EQ(hex(*tip), ours.rev(c.branch));
        // The number of commits to step back comes from git's result, not from ours. For b onto a
        // it is 2, so b~2 must be the tip a had before the restack.
        EXPECT_EQ(ours.rev(c.branch + "~" + std::to_string(std::stoi(chomp(theirs.git(
                      {"rev-list", "--count", c.parent + ".." + c.branch}))))),
                  parent_tip);
        EXPECT_EQ(trees(ours, c.parent + ".." + c.branch), trees(theirs, c.parent + ".." + c.branch))
            << c.branch << " from " << c.head;
        // HEAD names what it named; when that is the restacked branch the
        // working tree is at its new tip.
        if (c.head == "detached") {
            // symbolic-ref -q exits with 1 when HEAD is detached, hence try_git, whose status can
            // be inspected.
            EXPECT_EQ(ours.try_git({"symbolic-ref", "-q", "HEAD"}).status, 1);
            EXPECT_EQ(ours.rev("HEAD"), ours.rev("a~1"));
        } else {
            EXPECT_EQ(chomp(ours.git({"symbolic-ref", "HEAD"})), "refs/heads/" + c.head);
        }
        if (c.head != c.branch) {
            // Restacking a branch that is not checked out may move only that branch's ref, so
            // HEAD's commit, the index and the files must read as before.
            EXPECT_EQ(ours.git({"status", "--porcelain=v2", "--branch"}), head_before);
        }
        EXPECT_EQ(ours.git({"status", "--porcelain"}), "");
        // Git keeps the state of a running rebase in this directory; if it were left behind, later
        // git commands would think a rebase is under way.
        EXPECT_FALSE(std::filesystem::exists(ours.path() / ".git" / "rebase-merge"));
    }
}

TEST(Restack, AConflictChangesNothingAndNamesTheFile) {
    velmor_test::Repo stack;
    make_stack(stack);
    // a's new commit clashes with b2's line.
    stack.commit("a4 clash", "f.txt", "1\n2 a\n3\n4 other\n5\n6\n7\n8\n9 a\n");
    // With b checked out a restack would also have to update the working tree; with the other two
    // only the ref is at stake. A conflict must leave all three alone.
    for (std::string head : {"b", "main", "detached"}) {
        velmor_test::Repo repo;
        copy_repo(stack, repo);
        if (head == "detached") repo.git({"checkout", "-q", "--detach", "b~1"});
        else repo.git({"checkout", "-q", head});
        // An untracked file must neither block the restack nor disappear, so it is part of the
        // status compared below.
        repo.write("untracked.txt", "u\n");
        const std::string status = repo.git({"status", "--porcelain=v2", "--branch", "--untracked-files=all"});
        const std::string refs = repo.git({"for-each-ref"});
        // HEAD's reflog would show a HEAD that was moved and then put back, which comparing the
        // refs alone would miss.
        const std::string reflog = repo.git({"reflog", "--format=%H %gs"});
        auto r = run_restack(repo, "b", "a");
        ASSERT_FALSE(r) << head;
        // b1 only adds b.txt and replays without trouble; the clash comes at b2. The checks that
        // follow therefore also cover a restack that fails after part of its work is done.
        EXPECT_EQ(r.error().text(), "restack stopped on a conflict in f.txt — nothing was changed");
        EXPECT_EQ(repo.git({"status", "--porcelain=v2", "--branch", "--untracked-files=all"}), status) << head;
        EXPECT_EQ(repo.git({"for-each-ref"}), refs);
        EXPECT_EQ(repo.git({"reflog", "--format=%H %gs"}), reflog);
    }
}

TEST(Restack, GuardsAndShortcuts) {
    velmor_test::Repo repo;
    make_stack(repo);
    repo.git({"checkout", "-q", "b"});
    const std::string b_before = repo.rev("b");

    // Already on its parent's tip: nothing written.
    auto same = run_restack(repo, "c", "c");
    ASSERT_TRUE(same);
    EXPECT_EQ(hex(*same), repo.rev("c"));
    // main~1 is the base commit that a was forked from, so a already stands on "old" and must keep
    // its tip although the two names differ.
    repo.git({"branch", "old", "main~1"});
    auto above = run_restack(repo, "a", "old");
    ASSERT_TRUE(above);
    EXPECT_EQ(hex(*above), repo.rev("a"));

    repo.write("f.txt", "dirty\n");
    auto dirty = run_restack(repo, "b", "a");
    ASSERT_FALSE(dirty);
    EXPECT_EQ(dirty.error().kind, restack::Error::Kind::Dirty);
    EXPECT_EQ(dirty.error().text(), "there are uncommitted changes — commit or stash them before restacking");
    // Puts the file back so that the calls below reach their own guards instead of stopping at the
    // uncommitted change.
    repo.git({"checkout", "--", "f.txt"});

    auto missing = run_restack(repo, "nope", "a");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, restack::Error::Kind::Git);

    // A branch another worktree has checked out is not moved.
    velmor_test::TempDir other;
    // Works because HEAD is on b: git refuses to check out a branch that another worktree already
    // holds.
    repo.git({"worktree", "add", "-q", (other.path() / "wt").string(), "c"});
    auto elsewhere = run_restack(repo, "c", "a");
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().kind, restack::Error::Kind::CheckedOutElsewhere) << elsewhere.error().text();
    // ...and seen from that worktree, the main one's branch neither.
    auto from_linked = velmor_test::open((other.path() / "wt").string());
    // Calls restack directly because run_restack opens a Repo, and this handle has to belong to
    // the linked worktree.
    auto main_branch = restack::restack(from_linked.get(), "b", "a", std::nullopt);
    ASSERT_FALSE(main_branch);
    EXPECT_EQ(main_branch.error().kind, restack::Error::Kind::CheckedOutElsewhere)
        << main_branch.error().text();
    EXPECT_EQ(repo.rev("b"), b_before);

    // In the middle of a merge.
    repo.git({"checkout", "-q", "main"});
    // --no-commit with --no-ff leaves the merge open even though it has no conflicts. It also
    // stages a's changes, so the text expected below shows that the unfinished merge is reported
    // rather than the uncommitted changes.
    repo.try_git({"merge", "--no-commit", "--no-ff", "a"});
    auto busy = run_restack(repo, "b", "a");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "the repository is in the middle of something else (Merge) — finish or abort that first");
}

TEST(Restack, FromAndLandedCommits) {
    velmor_test::Repo repo;
    make_stack(repo);
    repo.git({"checkout", "-q", "main"});
    // With `from`, only what follows it is replayed.
    auto r = run_restack(repo, "b", "main", repo.rev("b~1"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(repo.rev("b~1"), repo.rev("main"));
    EXPECT_EQ(chomp(repo.git({"log", "-1", "--format=%s", "b"})), "b2");

    // A branch whose every commit is already in its parent ends at the parent.
    velmor_test::Repo landed;
    landed.commit("base", "f.txt", "1\n");
    landed.git({"checkout", "-q", "-b", "topic"});
    landed.commit("t1", "t.txt", "t\n");
    landed.git({"checkout", "-q", "main"});
    // Puts t1's change into main, so replaying t1 there would change nothing. The restack has to
    // succeed with no commits left rather than fail or write an empty one.
    landed.git({"cherry-pick", "topic"});
    landed.commit("more", "g.txt", "g\n");
    auto gone = run_restack(landed, "topic", "main");
    ASSERT_TRUE(gone) << gone.error().text();
    EXPECT_EQ(landed.rev("topic"), landed.rev("main"));
}

// topic forks after t1 into t2 and s1, is joined by a merge and ends with t3. A plain git rebase
// flattens this into a line without the merge, and the restack is held to the same result.
TEST(Restack, OwnCommitsWithAMergeComeInTopologicalOrder) {
    velmor_test::Repo ours, theirs;
    for (auto* r : {&ours, &theirs}) {
        r->commit("base", "f.txt", "1\n");
        r->git({"checkout", "-q", "-b", "topic"});
        r->commit("t1", "t.txt", "t\n");
        r->git({"checkout", "-q", "-b", "side"});
        r->commit("s1", "s.txt", "s\n");
        r->git({"checkout", "-q", "topic"});
        r->commit("t2", "t.txt", "t2\n");
        r->git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
        r->commit("t3", "t.txt", "t3\n");
        r->git({"checkout", "-q", "main"});
        r->commit("main moves", "m.txt", "m\n");
    }
    theirs.git({"rebase", "-q", "main", "topic"});
    theirs.git({"checkout", "-q", "main"});
    auto r = run_restack(ours, "topic", "main");
    ASSERT_TRUE(r) << r.error().text();
    // The order matters to this check: replaying s1 before t2 gives a different tree in between
    // than t2 before s1, even though the final tree is the same.
    EXPECT_EQ(ours.git({"log", "--format=%T", "main..topic"}), theirs.git({"log", "--format=%T", "main..topic"}));
    EXPECT_EQ(ours.git({"rev-list", "--count", "--merges", "main..topic"}), "0\n");
}

TEST(RestackStashing, GivesUncommittedWorkBack) {
    velmor_test::Repo repo;
    make_stack(repo);
    repo.git({"checkout", "-q", "b"});
    repo.write("b.txt", "b changed\n");           // unstaged
    repo.write("f.txt", "1\n2 a\n3\n4 b\n5\n6 mine\n7\n8\n9\n");
    repo.git({"add", "f.txt"});                    // staged
    repo.write("new.txt", "untracked\n");          // untracked: left in place
    // This one handle serves all three calls below, while git commands change the repository
    // between them.
    auto r = velmor_test::open(repo);
    auto done = restack::restack_stashing(r.get(), "b", "a", std::nullopt);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_FALSE(done->in_stash);
    EXPECT_EQ(hex(done->tip), repo.rev("b"));
    EXPECT_EQ(repo.rev("b~2"), repo.rev("a"));
    EXPECT_EQ(chomp(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/b");
    EXPECT_EQ(repo.read("b.txt"), "b changed\n");
    // Holds both sides: "6 mine" from the staged edit and "9 a" from the commit that b was moved
    // onto.
    EXPECT_EQ(repo.read("f.txt"), "1\n2 a\n3\n4 b\n5\n6 mine\n7\n8\n9 a\n");
    // The first column is the index and the second the working tree, so f.txt must come back
    // staged and b.txt unstaged, not merged into one kind of change.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M b.txt\nM  f.txt\n?? new.txt\n");
    EXPECT_EQ(repo.read("new.txt"), "untracked\n");
    EXPECT_EQ(repo.git({"stash", "list"}), "");

    // Work that clashes with the replayed commits stays in the stash.
    repo.git({"checkout", "-q", "-f", "b"});
    repo.git({"checkout", "-q", "a"});
    repo.commit("a4", "f.txt", "1\n2 a\n3\n4\n5\n6\n7\n8 theirs\n9 a\n");
    repo.git({"checkout", "-q", "b"});
    repo.write("f.txt", "1\n2 a\n3\n4 b\n5\n6\n7\n8 mine\n9 a\n");
    auto kept = restack::restack_stashing(r.get(), "b", "a", std::nullopt);
    // The call still counts as a success because the branch was restacked; in_stash only tells
    // where the work is now.
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_TRUE(kept->in_stash);
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gs"}), "On b: Velmor: restacking b onto a\n");
    // Untracked files are left out because new.txt from the first part still lies there.
    EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}), "");

    // A failed restack gives the work straight back.
    repo.git({"stash", "drop", "-q"});
    // b now has "8 theirs" from a4. This commit turns it into "8 clash" and a5 turns it into "8
    // other", so the replay itself fails this time, not the return of the work.
    repo.commit("b3 clash", "f.txt", "1\n2 a\n3\n4 b\n5\n6\n7\n8 clash\n9 a\n");
    repo.git({"checkout", "-q", "a"});
    repo.commit("a5", "f.txt", "1\n2 a\n3\n4\n5\n6\n7\n8 other\n9 a\n");
    repo.git({"checkout", "-q", "b"});
    repo.write("b.txt", "work\n");
    auto failed = restack::restack_stashing(r.get(), "b", "a", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, restack::Error::Kind::Conflict);
    EXPECT_EQ(repo.read("b.txt"), "work\n");
    EXPECT_EQ(repo.git({"stash", "list"}), "");
}
