// Switching, visiting commits, creating, deleting and renaming branches,
// describing HEAD and resetting, against git on the same fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/branches.hpp"
#include "velmor_core/worktree/stash.hpp"

using namespace velmor_core;
using velmor_test::chomp;
using velmor_test::Repo;

namespace {

// Empty lines are dropped, so empty git output gives an empty vector and not one empty string, and
// callers may read line[0] without a check.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Everything a switch could change: HEAD, the index and the working tree as
// git sees them, and the content of every file the fixtures write.
struct Snapshot {
    // staged and unstaged hold whole diffs, so an edit to a file that already was modified still
    // shows although its status letters stay the same. Untracked and ignored files are listed by
    // path in status.
    std::string head, status, staged, unstaged, stash;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(Repo& r) {
    // head joins the name of the branch and the commit id. A switch to another branch at the same
    // commit changes the first part, and a moved tip changes the second.
    return {chomp(r.git({"symbolic-ref", "-q", "HEAD"}) + r.git({"rev-parse", "HEAD"})),
            r.git({"status", "--porcelain=v1", "-uall", "--ignored"}), r.git({"diff", "--cached"}), r.git({"diff"}),
            r.git({"stash", "list", "--format=%H %gs"})};
}

// main: a.txt, b.txt; other: both changed, plus c.txt.
void two_branches(Repo& r) {
    r.write("a.txt", "a\n");
    r.write("b.txt", "b\n");
    r.commit("base");
    r.git({"branch", "other"});
    r.git({"checkout", "-q", "other"});
    r.write("a.txt", "a on other\n");
    r.write("b.txt", "b on other\n");
    r.write("c.txt", "c\n");
    r.commit("other's work");
    // Leaving other takes its c.txt out of the working tree, so a test can then put an untracked
    // c.txt in the way of the switch.
    r.git({"checkout", "-q", "main"});
}

// The paths `git switch` names when it refuses, or nothing when it would
// switch (it is then not left switched: the switch is undone).
std::vector<std::string> git_switch_blockers(Repo& r, const std::string& branch) {
    // This tries the real switch, so compare snapshots before calling it.
    auto run = r.try_git({"switch", branch});
    if (run.status == 0) {
        r.git({"switch", "-"});
        return {};
    }
    std::vector<std::string> paths;
    // When git refuses, it indents each path with a tab and leaves its own sentences unindented,
    // which is how the two are told apart.
    for (const auto& line : lines(run.err))
        if (line[0] == '\t') paths.push_back(line.substr(1));
    // Sorted so that the result compares equal to the expected lists, which are written in sorted
    // order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

TEST(Switching, BlockedSwitchNamesWhatGitNamesAndChangesNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> writes;
        std::vector<std::string> blocked;
    };
    const Case cases[] = {
        {"one modified file", {{"a.txt", "mine\n"}}, {"a.txt"}},
        {"two modified files come sorted", {{"b.txt", "mine\n"}, {"a.txt", "mine\n"}}, {"a.txt", "b.txt"}},
        {"an untracked file where the branch has one", {{"c.txt", "mine\n"}}, {"c.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own repository, so files written for one case cannot block the next.
        Repo r;
        two_branches(r);
        for (const auto& [file, content] : c.writes) r.write(file, content);
        Snapshot before = snapshot(r);
        {
            auto repo = velmor_test::open(r);
            auto got = worktree::checkout(repo.get(), "other");
            ASSERT_TRUE(got) << got.error().message;
            // A blocked switch is an ok result that carries the paths in the way. It is not an
            // error, so callers have to look at blocked() as well as at the result itself.
            ASSERT_NE(got->blocked(), nullptr);
            EXPECT_EQ(got->blocked()->paths, c.blocked);
        }
        EXPECT_EQ(snapshot(r), before);
        EXPECT_EQ(git_switch_blockers(r, "other"), c.blocked);
    }
}

TEST(Switching, SwitchesToLocalBranchesOnly) {
    Repo r;
    two_branches(r);
    // Gives main a second commit, so main~1 below resolves to a real commit and is refused for not
    // being a branch name.
    r.commit("second on main", "a.txt", "a2\n");
    // The edit gives the snapshot something to lose: checking out main while on main must leave
    // b.txt edited and not restore it.
    r.write("b.txt", "edited\n");
    Snapshot before = snapshot(r);
    auto repo = velmor_test::open(r);

    // Revisions and missing branches fail before anything is touched.
    for (const char* name : {"main~1", "HEAD", "nope", "refs/heads/other", ""}) {
        // refs/heads/other is the full name of a branch that exists, yet it is refused too:
        // checkout takes the short name.
        SCOPED_TRACE(name);
        auto got = worktree::checkout(repo.get(), name);
        EXPECT_FALSE(got);
        EXPECT_EQ(snapshot(r), before);
    }

    // The branch HEAD is on: done, nothing moves.
    auto same = worktree::checkout(repo.get(), "main");
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_TRUE(same->done());
    EXPECT_EQ(snapshot(r), before);
}

TEST(Switching, CleanSwitchMovesHeadAndKeepsUntrackedFiles) {
    Repo r;
    two_branches(r);
    r.write("notes.txt", "untracked\n");
    auto repo = velmor_test::open(r);
    auto got = worktree::checkout(repo.get(), "other");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->done());
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/other");
    // The untracked file is the whole status, so the index and the tracked files match other's
    // commit exactly.
    EXPECT_EQ(r.git({"status", "--porcelain"}), "?? notes.txt\n");
    EXPECT_EQ(r.read("c.txt"), "c\n");
    EXPECT_EQ(r.read("notes.txt"), "untracked\n");
}

TEST(Switching, StashingCarriesTheWorkAcross) {
    Repo r;
    two_branches(r);
    r.write("b.txt", "b\nmore\n");  // other changes b.txt on the same line: conflicts
    r.write("d.txt", "new and untracked\n");
    // Without -u the push takes just the edit of b.txt, and d.txt stays where it is. Afterwards
    // b.txt is back at its committed content, so the work left to carry is d.txt and e.txt. other
    // has neither, so nothing can conflict.
    r.git({"stash", "push", "-q", "-m", "older"});
    r.write("d.txt", "new and untracked\n");
    r.write("e.txt", "tracked later\n");
    r.git({"add", "e.txt"});
    // The stash already holds one entry. Comparing ids and messages later shows both that the
    // entry made for the switch is gone and that the older one is untouched.
    std::string stash_before = r.git({"stash", "list", "--format=%H %gs"});

    auto repo = velmor_test::open(r);
    auto in_stash = worktree::checkout_stashing(repo.get(), "other");
    ASSERT_TRUE(in_stash) << in_stash.error().message;
    // The value says whether the work stayed in the stash. False means that it was put back on the
    // new branch.
    EXPECT_FALSE(*in_stash);
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/other");
    EXPECT_EQ(r.git({"stash", "list", "--format=%H %gs"}), stash_before);
    EXPECT_EQ(r.read("d.txt"), "new and untracked\n");
    EXPECT_EQ(r.read("e.txt"), "tracked later\n");
    EXPECT_EQ(r.read("c.txt"), "c\n");
}

TEST(Switching, StashingKeepsWorkThatConflictsInTheStash) {
    Repo r;
    two_branches(r);
    // Both sides change the one line of a.txt: base has "a", the work has "a mine" and other has
    // "a on other". Putting the work back on other therefore conflicts.
    r.write("a.txt", "a mine\n");
    r.write("d.txt", "untracked\n");
    auto repo = velmor_test::open(r);
    auto in_stash = worktree::checkout_stashing(repo.get(), "other");
    ASSERT_TRUE(in_stash) << in_stash.error().message;
    // A conflict does not fail the call. The switch has happened, and true tells the caller that
    // the work still waits in the stash.
    EXPECT_TRUE(*in_stash);
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/other");
    EXPECT_EQ(chomp(r.git({"stash", "list", "--format=%gs"})), "On main: Velmor: switching to other");
    // The list from stashes() must show the same single entry, with the same text, as git's own
    // stash list above.
    auto listed = worktree::stashes(repo.get());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].message, "On main: Velmor: switching to other");
    // The working tree is at the new HEAD; no conflict is left behind.
    EXPECT_EQ(r.read("a.txt"), "a on other\n");
    // ls-files -u prints unmerged index entries, so empty output means the failed attempt left no
    // conflict in the index.
    EXPECT_EQ(r.git({"ls-files", "-u"}), "");
    // The whole work is in the entry: git gives it back on the old commit.
    r.git({"checkout", "-q", "-f", "main"});
    // stash pop will not restore an untracked file over one that exists, so d.txt has to be out of
    // the way first.
    r.remove("d.txt");
    r.git({"stash", "pop", "-q"});
    EXPECT_EQ(r.read("a.txt"), "a mine\n");
    EXPECT_EQ(r.read("d.txt"), "untracked\n");
}

TEST(Switching, StashingThatCannotSwitchChangesNothing) {
    struct Case {
        const char* what;
        const char* branch;
        bool dirty;
    };
    const Case cases[] = {
        {"nothing to stash", "other", false},
        {"a revision, not a branch", "main~1", true},
        {"no such branch", "nope", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Repo r;
        two_branches(r);
        // With a second commit main~1 names a real commit, so its case tests a revision that
        // resolves and not one that is missing.
        r.commit("second", "a.txt", "a2\n");
        if (c.dirty) {
            r.write("a.txt", "mine\n");
            r.write("new.txt", "untracked\n");
        }
        Snapshot before = snapshot(r);
        auto repo = velmor_test::open(r);
        // A clean tree counts as a failure here as well, although other exists and a plain
        // checkout could reach it. Callers need checkout for that case.
        EXPECT_FALSE(worktree::checkout_stashing(repo.get(), c.branch));
        EXPECT_EQ(snapshot(r), before);
    }
}

TEST(Switching, StashingRefusesToDeleteIgnoredFilesInUntrackedFolders) {
    Repo r;
    two_branches(r);
    r.write(".gitignore", "*.log\n");
    r.git({"add", ".gitignore"});
    r.git({"commit", "-q", "-m", "ignore logs"});
    r.write("a.txt", "mine\n");
    r.write("fresh/keep.txt", "untracked\n");
    // A stash of untracked files leaves ignored ones out. Clearing the folder fresh/ would
    // therefore delete run.log with no copy in the stash to bring it back.
    r.write("fresh/run.log", "precious log\n");
    Snapshot before = snapshot(r);
    auto repo = velmor_test::open(r);
    auto got = worktree::checkout_stashing(repo.get(), "other");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("fresh/run.log"), std::string::npos) << got.error().message;
    // The snapshot lists ignored files by path only, so the content of the log is checked here on
    // its own.
    EXPECT_EQ(r.read("fresh/run.log"), "precious log\n");
    EXPECT_EQ(snapshot(r), before);
}

TEST(VisitingCommits, DetachesOnlyOverCleanTrackedFiles) {
    Repo r;
    std::string first = r.commit("first", "a.txt", "a\n");
    r.commit("second", "b.txt", "b\n");
    auto repo = velmor_test::open(r);

    // Untracked files elsewhere do not stop the visit.
    r.write("loose.txt", "untracked\n");
    ASSERT_TRUE(worktree::checkout_commit(repo.get(), "HEAD~1"));
    // symbolic-ref -q exits with 1, without a message, when HEAD holds a commit id and not a
    // branch name.
    EXPECT_EQ(r.try_git({"symbolic-ref", "-q", "HEAD"}).status, 1);
    EXPECT_EQ(r.rev("HEAD"), first);
    // b.txt came with the second commit, so going back to the first has to remove it from the
    // working tree.
    EXPECT_FALSE(std::filesystem::exists(r.path() / "b.txt"));
    EXPECT_EQ(r.read("loose.txt"), "untracked\n");

    // An untracked file where the commit has one: libgit2's conflict, kept.
    r.write("b.txt", "mine\n");
    auto blocked = worktree::checkout_commit(repo.get(), "main");
    ASSERT_FALSE(blocked);
    // The untracked b.txt does not count as an uncommitted change. It gets past that check and is
    // stopped by the checkout itself, which is why the error has libgit2's code and not our text.
    EXPECT_EQ(blocked.error().code, GIT_ECONFLICT);
    EXPECT_EQ(r.read("b.txt"), "mine\n");
    EXPECT_EQ(r.rev("HEAD"), first);
    // Without this the next visit would have two reasons to fail, and the staged change would not
    // be tested alone.
    r.remove("b.txt");

    // A staged change refuses with our text.
    r.write("a.txt", "staged\n");
    r.git({"add", "a.txt"});
    auto dirty = worktree::checkout_commit(repo.get(), "main");
    ASSERT_FALSE(dirty);
    EXPECT_EQ(dirty.error().message,
              "there are uncommitted changes — commit or stash them before visiting another commit");
    EXPECT_EQ(r.rev("HEAD"), first);

    auto bad = worktree::checkout_commit(repo.get(), "no-such-rev");
    EXPECT_FALSE(bad);
}

TEST(BranchLife, CreateRenameAndDelete) {
    Repo r;
    std::string first = r.commit("first", "a.txt", "a\n");
    std::string second = r.commit("second", "a.txt", "a2\n");
    auto repo = velmor_test::open(r);

    // Without a start revision the branch begins at HEAD. The last argument asks for a switch to
    // the new branch as well; here it is false, so HEAD stays on main.
    ASSERT_TRUE(worktree::create_branch(repo.get(), "at-head", std::nullopt, false));
    EXPECT_EQ(r.rev("at-head"), second);
    ASSERT_TRUE(worktree::create_branch(repo.get(), "at-first", "HEAD~1", false));
    EXPECT_EQ(r.rev("at-first"), first);
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/main");

    // Never overwrites; a revision that does not resolve fails.
    EXPECT_FALSE(worktree::create_branch(repo.get(), "at-first", std::nullopt, false));
    EXPECT_EQ(r.rev("at-first"), first);
    // An empty start revision is not the same as none: it is looked up, fails, and no branch x is
    // made.
    EXPECT_FALSE(worktree::create_branch(repo.get(), "x", std::string(""), false));
    EXPECT_EQ(r.try_git({"rev-parse", "--verify", "-q", "refs/heads/x"}).status, 1);

    // A blocked switch keeps the branch and HEAD where it was.
    r.write("a.txt", "mine\n");
    // HEAD~1 has "a" in a.txt where HEAD has "a2", so switching has to rewrite the file that now
    // holds "mine", and is blocked.
    auto blocked = worktree::create_branch(repo.get(), "back", "HEAD~1", true);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "could not switch to back: a.txt is in the way");
    // The branch is made before the switch is tried and is not taken back. After this error a
    // second call with the same name would fail because back exists.
    EXPECT_EQ(r.rev("back"), first);
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
    EXPECT_EQ(r.read("a.txt"), "mine\n");
    r.git({"checkout", "--", "a.txt"});

    ASSERT_TRUE(worktree::create_branch(repo.get(), "switched", std::nullopt, true));
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/switched");

    // Renaming never overwrites.
    EXPECT_FALSE(worktree::rename_branch(repo.get(), "at-head", "at-first"));
    EXPECT_EQ(r.rev("at-head"), second);
    ASSERT_TRUE(worktree::rename_branch(repo.get(), "at-head", "renamed"));
    EXPECT_EQ(r.rev("renamed"), second);
    EXPECT_EQ(r.try_git({"rev-parse", "--verify", "-q", "refs/heads/at-head"}).status, 1);
    // The source must be a branch name: main~1 resolves to a commit but cannot be renamed.
    EXPECT_FALSE(worktree::rename_branch(repo.get(), "main~1", "y"));
}

TEST(BranchLife, CreatingAndRenamingRefuseTheNamesGitRefuses) {
    Repo r;
    std::string tip = r.commit("first", "a.txt", "a\n");
    r.git({"branch", "topic"});
    // Lists every reference with its id, so one string comparison shows that none was added,
    // removed, renamed or moved.
    auto refs = [&] { return r.git({"for-each-ref", "--format=%(refname) %(objectname)"}); };
    const std::string before = refs();
    auto repo = velmor_test::open(r);
    for (const char* name : {"HEAD", "-x", "--force", "-", "a..b", "x.lock", ""}) {
        SCOPED_TRACE(std::string("'") + name + "'");
        // git refuses both.
        EXPECT_NE(r.try_git({"branch", "--", name}).status, 0);
        // The -- keeps git from reading -x and --force as options, so they are refused as names,
        // like the rest of the list.
        EXPECT_NE(r.try_git({"branch", "-m", "--", "topic", name}).status, 0);
        // Asserted before our own calls, so that a difference found further down can come only
        // from them.
        ASSERT_EQ(refs(), before);

        auto created = worktree::create_branch(repo.get(), name, std::nullopt, false);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message, std::string("'") + name + "' is not a valid branch name");
        auto renamed = worktree::rename_branch(repo.get(), "topic", name);
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error().message, std::string("'") + name + "' is not a valid branch name");
        EXPECT_EQ(refs(), before);
    }
    // Names git takes are taken by both.
    for (const char* name : {"feature/x", "v1.0", "@"}) {
        ASSERT_TRUE(worktree::rename_branch(repo.get(), "topic", name)) << name;
        // The full reference name matters for "@": on its own git reads that as HEAD, so the check
        // would not look at the branch.
        EXPECT_EQ(r.rev(std::string("refs/heads/") + name), tip);
        // Renaming back restores topic for the next round, and also shows that each of these names
        // works as the source of a rename.
        ASSERT_TRUE(worktree::rename_branch(repo.get(), name, "topic")) << name;
    }
}

TEST(BranchLife, DeletingAsksForMergedBranchesUnlessForced) {
    const char* on_branch = "that is the branch you are on — switch somewhere else first";
    const char* unmerged = "that branch is not merged into the one you are on — deleting it would orphan its commits";
    struct Case {
        const char* name;
        bool force;
        const char* error;  // nullptr: deleted
    };
    // behind is one commit below main and same is at its tip, so HEAD reaches both. ahead has a
    // third commit that main lacks. Force lifts the question about merging, as for ahead, but not
    // the ban on deleting the current branch, as for main.
    const Case cases[] = {
        {"main", true, on_branch},      {"main", false, on_branch}, {"ahead", false, unmerged},
        {"ahead", true, nullptr},       {"behind", false, nullptr}, {"same", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.force ? " forced" : ""));
        Repo r;
        r.commit("first", "a.txt", "a\n");
        r.git({"branch", "behind"});
        r.commit("second", "a.txt", "a2\n");
        r.git({"branch", "same"});
        r.git({"branch", "ahead"});
        r.git({"checkout", "-q", "ahead"});
        r.commit("third", "a.txt", "a3\n");
        r.git({"checkout", "-q", "main"});
        auto repo = velmor_test::open(r);
        auto got = worktree::delete_branch(repo.get(), c.name, c.force);
        // Asks git and not the open handle, so the answer is what the repository on disk holds
        // after the call.
        bool exists = r.try_git({"rev-parse", "--verify", "-q", std::string("refs/heads/") + c.name}).status == 0;
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.error);
            EXPECT_TRUE(exists);
        } else {
            EXPECT_TRUE(got) << got.error().message;
            EXPECT_FALSE(exists);
        }
    }
}

TEST(BranchLife, UnbornHeadMergesNothing) {
    Repo r;
    r.commit("first", "a.txt", "a\n");
    // HEAD now names a branch without commits. There is nothing that main could be merged into, so
    // an unforced delete has to refuse.
    r.git({"checkout", "-q", "--orphan", "fresh"});
    auto repo = velmor_test::open(r);
    auto got = worktree::delete_branch(repo.get(), "main", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              "that branch is not merged into the one you are on — deleting it would orphan its commits");
    // Force does not turn a missing branch into a success.
    EXPECT_FALSE(worktree::delete_branch(repo.get(), "missing", true));
}

TEST(FinishedBranches, ForcedDeletionOnlyWhileStillFinished) {
    // main holds feature's change squashed into one commit, and merged's tip.
    Repo r;
    r.commit("base", "a.txt", "a\n");
    r.git({"checkout", "-q", "-b", "feature"});
    r.commit("feature one", "f.txt", "f1\n");
    r.commit("feature two", "f.txt", "f2\n");
    // grown starts at feature's tip and gains g.txt further down, so the squashed commit holds
    // only part of its work.
    r.git({"checkout", "-q", "-b", "grown"});
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--squash", "feature"});
    std::string landed = r.commit_staged("feature, squashed");
    r.git({"checkout", "-q", "-b", "merged"});
    r.commit("merged work", "m.txt", "m\n");
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--ff-only", "merged"});
    // main is now base, the squashed commit and the merged work, so HEAD~2 is base. Standing
    // there, HEAD reaches neither feature's commits nor merged's.
    r.git({"checkout", "-q", "-b", "elsewhere", "HEAD~2"});
    r.git({"checkout", "-q", "grown"});
    r.commit("grown since the list was made", "g.txt", "g\n");
    r.git({"checkout", "-q", "elsewhere"});

    const std::string kept_suffix = " changed since it was found finished, so it was kept — look at it again";
    struct Case {
        worktree::Finished finished;
        std::string error;  // empty: deleted
    };
    // Since HEAD is at base, feature and merged both fail the ordinary merge check, and the third
    // value, true, is what lets them go. A landing commit, when given, must still hold the
    // branch's whole change: landed does for feature, main~2 is base and does not, and grown has
    // g.txt on top.
    const Case cases[] = {
        {{"feature", landed, true}, ""},
        {{"feature", std::nullopt, true}, ""},
        {{"feature", r.rev("main~2"), true}, "feature" + kept_suffix},
        {{"grown", landed, true}, "grown" + kept_suffix},
        {{"merged", std::nullopt, false},
         "that branch is not merged into the one you are on — deleting it would orphan its commits"},
        {{"merged", std::nullopt, true}, ""},
        {{"elsewhere", std::nullopt, true}, "that is the branch you are on — switch somewhere else first"},
        {{"nope", std::nullopt, true}, "cannot locate local branch 'nope'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finished.name + (c.finished.squashed ? " squashed" : ""));
        // Each case works on its own copy, so a branch deleted in one case is there again in the
        // next. Fetching keeps the commit ids, so landed is valid in the copy too.
        Repo copy(std::string("main"));
        // git refuses to fetch into the branch that HEAD is on unless --update-head-ok is given,
        // and the refspec covers all branches.
        copy.git({"fetch", "-q", r.str(), "+refs/heads/*:refs/heads/*", "--update-head-ok"});
        // The fetch moved references but wrote no files. -f makes the checkout fill the index and
        // the working tree whatever they hold now.
        copy.git({"checkout", "-q", "-f", "elsewhere"});
        auto repo = velmor_test::open(copy);
        auto got = worktree::delete_finished(repo.get(), c.finished);
        bool exists =
            copy.try_git({"rev-parse", "--verify", "-q", "refs/heads/" + c.finished.name}).status == 0;
        if (c.error.empty()) {
            EXPECT_TRUE(got) << got.error().message;
            EXPECT_FALSE(exists);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.error);
            // nope was never there, so for it only the error can be checked.
            if (c.finished.name != "nope") EXPECT_TRUE(exists);
        }
    }
}

TEST(HeadDescription, SaysWhereHeadStands) {
    Repo r;
    {
        auto repo = velmor_test::open(r);
        auto none = worktree::head_description(repo.get());
        ASSERT_TRUE(none);
        // A repository without commits is no error: the call succeeds and the description inside
        // is empty. Callers therefore have two levels to test before they read a field.
        EXPECT_FALSE(none->has_value());
    }
    r.commit("first", "a.txt", "a\n");
    std::string second = r.commit("second\n\nbody", "a.txt", "a2\n");
    r.git({"branch", "b-later"});
    r.git({"branch", "a-same"});
    r.git({"branch", "behind", "HEAD~1"});
    r.git({"checkout", "-q", "b-later"});
    r.commit("third", "a.txt", "a3\n");
    r.git({"checkout", "-q", "main"});
    {
        auto repo = velmor_test::open(r);
        auto on = worktree::head_description(repo.get());
        ASSERT_TRUE(on && on->has_value());
        EXPECT_EQ((*on)->branch, std::optional<std::string>("main"));
        EXPECT_FALSE((*on)->detached);
        // a-same is at this commit as well, but on_branches is filled only when HEAD is detached.
        EXPECT_TRUE((*on)->on_branches.empty());
        EXPECT_EQ((*on)->id, second);
        EXPECT_EQ((*on)->summary, "second");
    }
    r.git({"checkout", "-q", "--detach"});
    auto repo = velmor_test::open(r);
    auto off = worktree::head_description(repo.get());
    ASSERT_TRUE(off && off->has_value());
    EXPECT_TRUE((*off)->detached);
    EXPECT_FALSE((*off)->branch);
    EXPECT_EQ((*off)->on_branches,
              lines(r.git({"for-each-ref", "--contains", "HEAD", "--format=%(refname:short)", "refs/heads"})));
    // The literal list fixes the order by name and shows that behind, one commit lower, is left
    // out. b-later counts because its third commit sits on top of HEAD's.
    EXPECT_EQ((*off)->on_branches, (std::vector<std::string>{"a-same", "b-later", "main"}));
}

TEST(HeadDescription, DetachedListsWhatGitListsWithOrWithoutACommitGraph) {
    // Commits written by hand, so that their times can lie: a trunk t0..t29
    // with HEAD detached at t10, and branches that reach it (or not) through
    // merges, merges of merges, an octopus and commits dated before their
    // parents.
    Repo r;
    // Empty input gives the empty tree, which all these commits share, so only their parents and
    // times matter.
    std::string tree = chomp(r.git({"hash-object", "-t", "tree", "-w", "--stdin"}, ""));
    int made = 0;
    // Writes a raw commit object and returns its id. The running number in the message keeps ids
    // apart: two commits with the same tree, parents and time would otherwise be one object.
    auto make = [&](const std::vector<std::string>& parents, long time) {
        std::string text = "tree " + tree + "\n";
        for (const auto& p : parents) text += "parent " + p + "\n";
        std::string when = std::to_string(time) + " +0000";
        text += "author A <a@example.com> " + when + "\ncommitter A <a@example.com> " + when + "\n\nc" +
                std::to_string(made++) + "\n";
        return chomp(r.git({"hash-object", "-t", "commit", "-w", "--stdin"}, text));
    };
    const long day = 86400, start = 1'600'000'000;
    std::vector<std::string> t{make({}, start)};
    // t[i] is dated i days after start, so HEAD at t[10] is dated start + 10 days.
    for (int i = 1; i < 30; ++i) t.push_back(make({t.back()}, start + i * day));
    // Puts n commits in a row on top of from, step seconds apart, and returns the last one.
    auto chain = [&](std::string from, int n, long time, long step) {
        for (int i = 0; i < n; ++i) from = make({from}, time + i * step);
        return from;
    };
    // Age cannot decide who reaches HEAD. skewed grows from t[10], but its tip is dated start -
    // 898 days, so a walk that stops at commits older than HEAD would miss it. skewed-apart looks
    // alike but grows from t[9] and must stay out. octopus reaches t[10] only through its third
    // parent.
    std::map<std::string, std::string> branches{
        {"main", t[29]},
        {"same", t[10]},
        {"behind", t[5]},
        {"side", chain(t[3], 4, start + 40 * day, day)},
        // a topic that merged the trunk above HEAD into itself, then grew
        {"merged-in", chain(make({chain(t[2], 3, start + 3 * day, 60), t[12]}, start + 13 * day), 2, start + 14 * day, 60)},
        // a merge of a merge, HEAD only down the second parent of the inner one
        {"deep", make({chain(t[1], 5, start + 2 * day, 60),
                       make({chain(t[4], 2, start + 5 * day, 60), chain(t[11], 2, start + 12 * day, 60)},
                            start + 31 * day)},
                      start + 32 * day)},
        {"octopus", make({t[6], chain(t[7], 1, start + 8 * day, 60), chain(t[10], 1, start + 11 * day, 60)},
                         start + 33 * day)},
        // dated long before their parents
        {"skewed", chain(t[10], 3, start - 900 * day, day)},
        {"skewed-apart", chain(t[9], 3, start - 800 * day, day)},
        {"skewed-merge", make({chain(t[2], 2, start - 700 * day, day), chain(t[14], 1, start - 600 * day, day)},
                              start - 500 * day)},
    };
    for (const auto& [name, id] : branches) r.git({"update-ref", "refs/heads/" + name, id});
    // --no-deref writes the id into HEAD itself, which detaches it. Without it the branch that
    // HEAD names would be moved to t[10].
    r.git({"update-ref", "--no-deref", "HEAD", t[10]});
    // Branches that are not plainly a commit: a symbolic one, one naming an
    // annotated tag, one naming a tree; and references that are no branches.
    r.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
    r.git({"tag", "-a", "-m", "annotated", "v12", t[12]});
    // (git refuses to write those two: the files are written as it would)
    r.write(".git/refs/heads/tagged", r.rev("refs/tags/v12") + "\n");
    r.write(".git/refs/heads/a-tree", tree + "\n");
    // This reference reaches HEAD too, but it is outside refs/heads and so must not be listed.
    r.git({"update-ref", "refs/remotes/origin/main", t[29]});

    // The commit-graph file as git writes it: none, of everything, of a part
    // without HEAD, of a part with HEAD but without the newer commits.
    const std::vector<std::pair<std::string, std::string>> graphs{
        {"no commit-graph", "-"},
        {"every commit", ""},
        {"without HEAD", branches["side"] + "\n" + t[9] + "\n"},
        {"HEAD and below only", t[10] + "\n" + branches["behind"] + "\n"},
        {"some above HEAD", t[12] + "\n" + branches["skewed-apart"] + "\n" + branches["side"] + "\n"},
    };
    // Taken with the commit-graph switched off, so the expected list rests on the commit objects
    // alone.
    std::vector<std::string> want =
        lines(r.git({"-c", "core.commitGraph=false", "for-each-ref", "--contains", "HEAD", "--format=%(refname:short)",
                     "refs/heads"}));
    EXPECT_EQ(want, (std::vector<std::string>{"alias", "deep", "main", "merged-in", "octopus", "same", "skewed",
                                              "skewed-merge", "tagged"}));
    // A dash means no file and an empty string means everything reachable. Other text is a list of
    // ids, and git writes those commits with all their ancestors: listing t[12] covers t[0] to
    // t[12], while t[13] to t[29] must be read as objects.
    for (const auto& [what, listed] : graphs) {
        SCOPED_TRACE(what);
        // git can keep the graph as one file or as a chain in a folder. Both go, so nothing from
        // the last round remains.
        std::filesystem::remove_all(r.path() / ".git/objects/info/commit-graph");
        std::filesystem::remove_all(r.path() / ".git/objects/info/commit-graphs");
        if (listed.empty())
            r.git({"commit-graph", "write", "--reachable"});
        else if (listed != "-")
            r.git({"commit-graph", "write", "--stdin-commits"}, listed);
        EXPECT_EQ(lines(r.git({"for-each-ref", "--contains", "HEAD", "--format=%(refname:short)", "refs/heads"})), want);
        // Opened anew in each round, after the graph is written, so no handle carries over what it
        // read from an earlier file.
        auto repo = velmor_test::open(r);
        auto d = worktree::head_description(repo.get());
        ASSERT_TRUE(d && d->has_value());
        EXPECT_TRUE((*d)->detached);
        EXPECT_EQ((*d)->on_branches, want);
    }
}

TEST(Reset, EachModeLeavesWhatGitResetLeaves) {
    // Leaves one change of each kind: an unstaged edit in a.txt, a newly staged c.txt and an
    // untracked u.txt. The three modes treat these differently.
    auto build = [](Repo& r) {
        r.commit("first", "a.txt", "a\n");
        r.commit("second", "b.txt", "b\n");
        r.write("a.txt", "edited\n");
        r.write("c.txt", "staged\n");
        r.git({"add", "c.txt"});
        r.write("u.txt", "untracked\n");
    };
    for (std::string mode : {"soft", "mixed", "hard"}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(mode + (detached ? " detached" : ""));
            // Both repositories are built by the same steps and must get the same commit ids, or
            // the rev-parse outputs below could not match.
            Repo ours, theirs;
            build(ours);
            build(theirs);
            if (detached) {
                ours.git({"checkout", "-q", "--detach"});
                theirs.git({"checkout", "-q", "--detach"});
            }
            {
                auto repo = velmor_test::open(ours);
                auto got = worktree::reset_to(repo.get(), "HEAD~1", mode);
                ASSERT_TRUE(got) << got.error().message;
            }
            theirs.git({"reset", "-q", "--" + mode, "HEAD~1"});
            // main is asked together with HEAD because of the detached runs: there HEAD moves
            // alone, while on a branch both move.
            for (const std::vector<std::string>& ask :
                 {std::vector<std::string>{"rev-parse", "HEAD", "main"},
                  {"status", "--porcelain=v1", "-uall"},
                  {"diff", "--cached"},
                  {"diff"}})
                EXPECT_EQ(ours.git(ask), theirs.git(ask)) << ask[0];
            // A hard reset removes c.txt, which is staged but not in the target commit, and keeps
            // the untracked u.txt. After soft and mixed all three files stay.
            for (const char* file : {"a.txt", "c.txt", "u.txt"})
                EXPECT_EQ(std::filesystem::exists(ours.path() / file), std::filesystem::exists(theirs.path() / file));
        }
    }
}

TEST(Reset, HardResetReplacesLinksInsteadOfWritingThroughThem) {
    velmor_test::TempDir outside;
    auto build = [&](Repo& r, const std::string& target) {
        r.commit("first", "a.txt", "one\n");
        r.commit("second", "a.txt", "two\n");
        // A symlink cannot be created where a file exists, so the file goes first.
        r.remove("a.txt");
        std::filesystem::create_symlink(target, r.path() / "a.txt");
    };
    velmor_test::Repo ours, theirs;
    // Each repository links to its own file, so a write through one link cannot be mistaken for
    // the other's.
    std::ofstream(outside.path() / "ours.txt") << "kept\n";
    std::ofstream(outside.path() / "theirs.txt") << "kept\n";
    build(ours, (outside.path() / "ours.txt").string());
    build(theirs, (outside.path() / "theirs.txt").string());
    {
        auto repo = velmor_test::open(ours);
        auto got = worktree::reset_to(repo.get(), "HEAD~1", "hard");
        ASSERT_TRUE(got) << got.error().message;
    }
    theirs.git({"reset", "-q", "--hard", "HEAD~1"});
    for (auto* r : {&ours, &theirs}) {
        EXPECT_FALSE(std::filesystem::is_symlink(r->path() / "a.txt"));
        EXPECT_EQ(r->read("a.txt"), "one\n");
        // A clean status shows that the index, too, records a plain file and not the link.
        EXPECT_EQ(r->git({"status", "--porcelain"}), "");
    }
    for (const char* file : {"ours.txt", "theirs.txt"}) {
        std::ifstream in(outside.path() / file);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "kept\n") << file;
    }
}

TEST(Reset, RefusesUnknownModesAfterTheRevision) {
    Repo r;
    std::string first = r.commit("first", "a.txt", "a\n");
    std::string second = r.commit("second", "a.txt", "a2\n");
    auto repo = velmor_test::open(r);
    struct Case {
        const char* rev;
        const char* mode;
        std::string error;
    };
    // Modes are matched exactly, so a capital letter or a leading space is refused and repeated in
    // the message as given. In the last case both arguments are wrong and the error is about the
    // revision, which shows that it is resolved before the mode is looked at.
    const Case cases[] = {
        {"HEAD~1", "Soft", "Soft is not a kind of reset — soft, mixed or hard"},
        {"HEAD~1", " hard", " hard is not a kind of reset — soft, mixed or hard"},
        {"HEAD~1", "", " is not a kind of reset — soft, mixed or hard"},
        {"nope", "keep", "revspec 'nope' not found"},
    };
    for (const auto& c : cases) {
        auto got = worktree::reset_to(repo.get(), c.rev, c.mode);
        ASSERT_FALSE(got) << c.mode;
        EXPECT_EQ(got.error().message, c.error);
        // HEAD is compared after every case, since a refused reset must not have moved it.
        EXPECT_EQ(r.rev("HEAD"), second);
    }
    (void)first;
}
