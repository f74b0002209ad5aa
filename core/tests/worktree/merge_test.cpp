// Merging, reverting and cherry-picking, each beside git doing the same in a
// copy of the same repository: the outcome, the tree written, the state a
// stopped operation leaves, and the local work that makes both refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/commit_index.hpp"
#include "velmor_core/worktree/merge.hpp"

namespace fs = std::filesystem;
namespace wt = velmor_core::worktree;
using velmor_test::chomp;
using velmor_test::Repo;

namespace {

// Runs merge, revert and cherry-pick on throwaway repositories and holds the results against the
// git command doing the same in a copy. A test builds a history, often with diverged or
// conflicting, and takes the Twin after that setup but before either side acts, so both start from
// identical files and refs. Helpers then reduce each repository to strings that can be compared:
// snapshot, state_files and conflicted_paths. Where the two sides may rightly differ, as in commit
// ids, tests compare trees, parents or first lines instead. Repository handles are opened after
// the git commands that prepare the state they must see.
const char* const kStateFiles[] = {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "CHERRY_PICK_HEAD", "REVERT_HEAD"};

// Names come out in the order of the array, each followed by a space, so a stopped cherry-pick may
// give "MERGE_MSG CHERRY_PICK_HEAD ". An empty string means that no operation is in progress.
std::string state_files(const fs::path& top) {
    std::string out;
    for (const char* name : kStateFiles)
        if (fs::exists(top / ".git" / name)) out += std::string(name) + " ";
    return out;
}

// Hands back the exit status instead of throwing, for commands that may fail by design: a
// conflicting merge, a refused one, or symbolic-ref on a detached HEAD.
velmor_test::Run git_run(const fs::path& top, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmor_test::run(argv, top);
}

// Throws on a non-zero exit, so a broken comparison command can't pass as empty output. The output
// is chomped, which is why comparisons with the raw text of Repo::git add "\n" back.
std::string git_in(const fs::path& top, const std::vector<std::string>& args) {
    auto r = git_run(top, args);
    if (r.status != 0) throw std::runtime_error("git failed: " + r.err);
    return chomp(r.out);
}

// A copy of the repository for git to work in.
struct Twin {
    velmor_test::TempDir dir;
    explicit Twin(const Repo& r) {
        // The target directory already exists, so the contents, .git included, land directly in
        // it. Symlinks are copied as links, not followed.
        fs::copy(r.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::path top() const { return dir.path(); }
};

// Everything a merge may change: HEAD's commit, its branch, the index and
// working files as status shows them, and the state files.
std::string snapshot(const fs::path& top) {
    // The branch is read with git_run because symbolic-ref exits non-zero on a detached HEAD,
    // which leaves that field empty. rev-parse goes through git_in and throws before the first
    // commit. Status tells that a file changed but not what it now holds: two different edits of
    // b.txt both read " M b.txt", so tests that care about content read the files as well.
    return git_in(top, {"rev-parse", "HEAD"}) + "|" + git_run(top, {"symbolic-ref", "-q", "--short", "HEAD"}).out + "|" +
           git_in(top, {"status", "--porcelain", "--untracked-files=all"}) + "|" + state_files(top);
}

// The U filter keeps unmerged index entries only, so the result is empty once each conflict is
// staged or when there was none.
std::string conflicted_paths(const fs::path& top) {
    return git_in(top, {"diff", "--name-only", "--diff-filter=U"});
}

// Without a newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// main and side grow apart from a common base: side changes b.txt and adds
// c.txt, main changes a.txt.
void diverged(Repo& r) {
    // Leaves main checked out, one commit past the base, with side one commit past it too. The two
    // sides touch different files, so a merge is clean. Later cases rely on this shape: main~1 is
    // the base, HEAD touches only a.txt, and side touches only b.txt and c.txt.
    r.write("a.txt", "a1\na2\na3\n");
    r.write("b.txt", "b1\nb2\nb3\n");
    r.commit("base");
    r.git({"switch", "-q", "-c", "side"});
    r.write("b.txt", "b1\nB2\nb3\n");
    r.write("c.txt", "new\n");
    r.commit("side work");
    r.git({"switch", "-q", "main"});
    r.commit("main work", "a.txt", "A1\na2\na3\n");
}

// As diverged, but side also changes the line main changed.
void conflicting(Repo& r) {
    diverged(r);
    r.git({"switch", "-q", "side"});
    r.commit("side clash", "a.txt", "SIDE\na2\na3\n");
    r.git({"switch", "-q", "main"});
}

// There is no default case, so a compiler can warn when an enumerator is added; the "?" covers a
// value outside the enum and matches no expected word.
std::string outcome_word(wt::MergeOutcome o) {
    switch (o) {
        case wt::MergeOutcome::UpToDate: return "up-to-date";
        case wt::MergeOutcome::FastForward: return "fast-forward";
        case wt::MergeOutcome::Merged: return "merged";
        case wt::MergeOutcome::Conflicted: return "conflicted";
    }
    return "?";
}

// Opens a new handle on each call, so it sees refs, index and configuration as git commands left
// them. Failures become "error: " plus the message, which lets one string comparison check both
// outcome and error text.
std::string merge_word(Repo& r, const std::string& branch) {
    auto repo = velmor_test::open(r);
    auto got = wt::merge(repo.get(), branch);
    if (!got) return "error: " + got.error().message;
    return outcome_word(*got);
}

}  // namespace

TEST(Merge, AnswersEachOutcomeAsGitDoes) {
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;
        const char* branch;
        const char* git_ref;  // what git merges for the same branch
        // Both the expected result of merge_word and the choice of which group of checks runs
        // below.
        const char* outcome;
    };
    const Case cases[] = {
        {"own branch", [](Repo& r) { r.commit("one", "a.txt", "1\n"); }, "main", "main", "up-to-date"},
        {"ancestor",
         [](Repo& r) {
             r.commit("one", "a.txt", "1\n");
             // old stays at the first commit while main moves on, so everything it holds is
             // already in HEAD.
             r.git({"branch", "old"});
             r.commit("two", "a.txt", "2\n");
         },
         "old", "old", "up-to-date"},
        {"one ahead",
         [](Repo& r) {
             r.commit("one", "a.txt", "1\n");
             r.git({"switch", "-q", "-c", "side"});
             r.commit("two", "b/x.txt", "2\n");
             r.git({"switch", "-q", "main"});
         },
         "side", "side", "fast-forward"},
        {"diverged", diverged, "side", "side", "merged"},
        {"remote-tracking",
         [](Repo& r) {
             diverged(r);
             // The remote-tracking ref must be made while side still resolves. Deleting the local
             // branch afterwards leaves origin/side as the only way to find the commit, and -D is
             // needed because side is not merged.
             r.git({"update-ref", "refs/remotes/origin/side", "side"});
             r.git({"branch", "-q", "-D", "side"});
         },
         "origin/side", "origin/side", "merged"},
        {"same lines", conflicting, "side", "side", "conflicted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        c.setup(r);
        Twin twin(r);
        // Both ids are taken before merging, since a fast-forward or a merge commit moves HEAD.
        std::string before = r.rev("HEAD");
        std::string theirs = r.rev(c.git_ref);
        // The status is ignored here because the conflicting case makes git exit non-zero.
        git_run(twin.top(), {"merge", "--no-edit", c.git_ref});

        ASSERT_EQ(merge_word(r, c.branch), c.outcome);
        std::string outcome = c.outcome;
        if (outcome == "up-to-date") {
            EXPECT_EQ(r.rev("HEAD"), before);
            EXPECT_EQ(snapshot(r.path()), snapshot(twin.top()));
        } else if (outcome == "fast-forward") {
            EXPECT_EQ(r.rev("HEAD"), theirs);
            // Read from the log of the branch itself, so the move must be recorded on main and not
            // just on HEAD.
            EXPECT_EQ(r.git({"reflog", "-1", "--format=%gs", "refs/heads/main"}), "merge: fast-forward\n");
            EXPECT_EQ(snapshot(r.path()), snapshot(twin.top()));
        } else if (outcome == "merged") {
            // Trees are compared because commit ids also depend on time and message, and the
            // message here is "Merge side" where git writes its own wording.
            EXPECT_EQ(r.rev("HEAD^{tree}"), git_in(twin.top(), {"rev-parse", "HEAD^{tree}"}));
            // Parent order matters: the old HEAD comes first and the merged tip second, so
            // first-parent history stays on main.
            EXPECT_EQ(r.git({"log", "-1", "--format=%P|%an <%ae>|%cn <%ce>|%B"}),
                      before + " " + theirs + "|Test Author <author@example.com>|Test Author <author@example.com>|Merge " +
                          c.branch + "\n");
            EXPECT_EQ(state_files(r.path()), "");
            // An empty status shows that index and working files were both brought to the new
            // commit.
            EXPECT_EQ(r.git({"status", "--porcelain"}), "");
        } else {
            // Stopped where git stops: the same conflicted paths, the merge
            // head, the message git would start from, HEAD unmoved.
            EXPECT_EQ(r.rev("HEAD"), before);
            EXPECT_EQ(conflicted_paths(r.path()), conflicted_paths(twin.top()));
            EXPECT_EQ(state_files(r.path()), state_files(twin.top()));
            EXPECT_EQ(r.rev("MERGE_HEAD"), theirs);
            EXPECT_EQ(first_line(velmor_test::slurp(r.path() / ".git" / "MERGE_MSG")),
                      first_line(velmor_test::slurp(twin.top() / ".git" / "MERGE_MSG")));
            EXPECT_EQ(r.git({"status", "--porcelain"}), git_in(twin.top(), {"status", "--porcelain"}) + "\n");
        }
    }
}

// Shows that a merge stopped by conflicts needs no special finishing call: the ordinary commit
// turns it into a merge commit.
TEST(Merge, StoppedMergeIsConcludedByCommit) {
    Repo r;
    conflicting(r);
    std::string before = r.rev("HEAD");
    ASSERT_EQ(merge_word(r, "side"), "conflicted");
    r.write("a.txt", "resolved\na2\na3\n");
    r.git({"add", "a.txt"});
    // Opened after git add, so the handle starts from the index in which the conflict is resolved.
    auto repo = velmor_test::open(r);
    auto id = wt::commit(repo.get(), "Merge side");
    ASSERT_TRUE(id.ok()) << id.error().message;
    // The second parent can only have come from MERGE_HEAD, as the call to commit names no other
    // commit.
    EXPECT_EQ(r.git({"log", "-1", "--format=%P"}), before + " " + r.rev("side") + "\n");
    EXPECT_EQ(state_files(r.path()), "");
}

// Each case must fail with the exact message and leave HEAD, index, files, state files and all
// refs as they were.
TEST(Merge, FailuresChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;
        const char* branch;
        const char* error;
    };
    const Case cases[] = {
        {"detached HEAD behind the branch",
         [](Repo& r) {
             r.commit("one", "a.txt", "1\n");
             r.git({"switch", "-q", "-c", "side"});
             r.commit("two", "a.txt", "2\n");
             // main is an ancestor of side, so with a branch checked out this would be a plain
             // fast-forward. Only the detached HEAD makes it fail.
             r.git({"switch", "-q", "--detach", "main"});
         },
         "side", "HEAD is detached"},
        {"no such branch", [](Repo& r) { r.commit("one", "a.txt", "1\n"); }, "nope",
         "cannot locate remote-tracking branch 'nope'"},
        {"a revision that is no branch",
         [](Repo& r) {
             r.commit("one", "a.txt", "1\n");
             // The second commit makes main~1 a valid revision, so the failure shows that merge
             // accepts branch names and not whatever git can resolve.
             r.commit("two", "a.txt", "2\n");
         },
         "main~1", "cannot locate remote-tracking branch 'main~1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        c.setup(r);
        std::string before = snapshot(r.path());
        // snapshot covers only HEAD and its branch; listing all refs also catches a moved or newly
        // created one elsewhere.
        std::string refs = r.git({"for-each-ref"});
        EXPECT_EQ(merge_word(r, c.branch), std::string("error: ") + c.error);
        EXPECT_EQ(snapshot(r.path()), before);
        EXPECT_EQ(r.git({"for-each-ref"}), refs);
    }
}

TEST(Merge, NothingToMergeIntoBeforeTheFirstCommit) {
    Repo r;
    // The index is empty, so this writes the empty tree. commit-tree and update-ref then give side
    // a commit without touching HEAD, which leaves main unborn. snapshot can't be used here
    // because HEAD doesn't resolve.
    std::string tree = chomp(r.git({"write-tree"}));
    r.git({"update-ref", "refs/heads/side", chomp(r.git({"commit-tree", tree, "-m", "x"}))});
    std::string refs = r.git({"for-each-ref"});
    auto repo = velmor_test::open(r);
    auto got = wt::merge(repo.get(), "side");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().code == GIT_EUNBORNBRANCH || got.error().code == GIT_ENOTFOUND) << got.error().full();
    EXPECT_EQ(r.git({"for-each-ref"}), refs);
    EXPECT_FALSE(fs::exists(r.path() / "a.txt"));
}

namespace {

// Runs one of our operations; "error" when it refused, else what it answered.
using Operation = std::function<std::string(git_repository*)>;

// The branch name is captured by value because the operation is stored in a case table and run
// later. Unlike merge_word, the error text is dropped, so a refusal is exactly "error".
Operation ours_merge(const std::string& branch) {
    return [branch](git_repository* repo) {
        auto got = wt::merge(repo, branch);
        return got ? outcome_word(*got) : "error";
    };
}

// The revert's own result is a bool: true means a commit was written, false that it stopped on
// conflicts. rev is kept as text and resolved at run time, so "HEAD~1" refers to whichever
// repository is passed in.
Operation ours_revert(const std::string& rev) {
    return [rev](git_repository* repo) {
        auto got = wt::revert(repo, rev);
        return got ? (*got ? "written" : "stopped") : "error";
    };
}

// Has the same three answers as ours_revert, with the bool read in the same way.
Operation ours_pick(const std::string& rev) {
    return [rev](git_repository* repo) {
        auto got = wt::cherry_pick(repo, rev);
        return got ? (*got ? "written" : "stopped") : "error";
    };
}

}  // namespace

// Local work git refuses to run over is refused, and nothing changes; work
// git keeps is kept.
TEST(Merge, LocalWorkIsRefusedOrKeptAsGitDoes) {
    struct Case {
        const char* name;
        std::function<void(Repo&)> local;  // made on main after the diverged history
        Operation ours;
        std::vector<std::string> git;
        // Expected of both sides. The loop checks it against git as well, so a wrong entry in the
        // table fails too.
        bool refused;
    };
    // History for the fast-forward checks: ahead is two commits past main, changes b.txt and adds
    // new.txt, and never touches a.txt.
    auto ahead = [](Repo& r) {
        r.write("a.txt", "1\n");
        r.write("b.txt", "1\n");
        r.commit("one");
        r.git({"switch", "-q", "-c", "ahead"});
        r.commit("two", "b.txt", "2\n");
        r.commit("adds", "new.txt", "n\n");
        r.git({"switch", "-q", "main"});
    };
    const Case cases[] = {
        {"merge over a changed file it touches", [](Repo& r) { r.write("b.txt", "mine\n"); }, ours_merge("side"),
         {"merge", "--no-edit", "side"}, true},
        {"merge over a staged change elsewhere",
         [](Repo& r) {
             // Neither branch knows z.txt, so nothing would be overwritten. The refusal comes from
             // the index differing from HEAD.
             r.write("z.txt", "staged\n");
             r.git({"add", "z.txt"});
         },
         ours_merge("side"), {"merge", "--no-edit", "side"}, true},
        {"merge over an untracked file in the way", [](Repo& r) { r.write("c.txt", "mine\n"); }, ours_merge("side"),
         {"merge", "--no-edit", "side"}, true},
        {"merge while a merge is stopped",
         [](Repo& r) {
             r.git({"switch", "-q", "-c", "other", "main~1"});
             r.commit("other clash", "a.txt", "OTHER\na2\na3\n");
             r.git({"switch", "-q", "main"});
             r.try_git({"merge", "--no-edit", "other"});
         },
         ours_merge("side"), {"merge", "--no-edit", "side"}, true},
        {"merge over conflicts left without a merge state",
         [](Repo& r) {
             r.git({"switch", "-q", "-c", "other", "main~1"});
             r.commit("other clash", "a.txt", "OTHER\na2\na3\n");
             r.git({"switch", "-q", "main"});
             r.try_git({"merge", "--no-edit", "other"});
             // With the state files gone, only the unmerged entries in the index show that a merge
             // was left halfway, so a check of the repository state alone would miss it.
             for (const char* f : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE"}) fs::remove(r.path() / ".git" / f);
         },
         ours_merge("side"), {"merge", "--no-edit", "side"}, true},
        {"revert over a staged change elsewhere",
         [](Repo& r) {
             r.write("z.txt", "staged\n");
             r.git({"add", "z.txt"});
         },
         ours_revert("HEAD"), {"revert", "--no-edit", "HEAD"}, true},
        {"revert over a changed file it touches", [](Repo& r) { r.write("a.txt", "mine\n"); }, ours_revert("HEAD"),
         {"revert", "--no-edit", "HEAD"}, true},
        {"cherry-pick over a staged change elsewhere",
         [](Repo& r) {
             r.write("z.txt", "staged\n");
             r.git({"add", "z.txt"});
         },
         ours_pick("side"), {"cherry-pick", "side"}, true},
        {"cherry-pick over a changed file it touches", [](Repo& r) { r.write("b.txt", "mine\n"); },
         ours_pick("side"), {"cherry-pick", "side"}, true},
        {"cherry-pick over an untracked file in the way", [](Repo& r) { r.write("c.txt", "mine\n"); },
         ours_pick("side"), {"cherry-pick", "side"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        diverged(r);
        c.local(r);
        // Copied after the local work is made, so git meets the same obstacle.
        Twin twin(r);
        std::string before = snapshot(r.path());
        // Contents are kept because snapshot would read the same if a changed file were
        // overwritten with other changed text.
        std::string a = r.read("a.txt"), b = r.read("b.txt");
        // This matters for the stopped merge: MERGE_HEAD must still name other afterwards, not
        // side.
        std::string merge_head = velmor_test::slurp(r.path() / ".git" / "MERGE_HEAD");
        std::string got;
        {
            auto repo = velmor_test::open(r);
            got = c.ours(repo.get());
        }
        bool git_refused = git_run(twin.top(), c.git).status != 0;
        EXPECT_EQ(git_refused, c.refused);
        // "stopped" or "conflicted" doesn't count as a refusal, so an operation that starts and
        // then runs into trouble fails this check.
        EXPECT_EQ(got == "error", c.refused) << got;
        if (c.refused) {
            EXPECT_EQ(snapshot(r.path()), before);
            EXPECT_EQ(r.read("a.txt"), a);
            EXPECT_EQ(r.read("b.txt"), b);
            EXPECT_EQ(velmor_test::slurp(r.path() / ".git" / "MERGE_HEAD"), merge_head);
        }
    }

    // A fast-forward keeps what it does not touch, staged or not, as git does.
    Repo r;
    ahead(r);
    // a.txt is tracked but unchanged by ahead, and staged.txt is unknown to it, so both can stay.
    // A real merge would refuse over the staged file, as the z.txt case shows; a fast-forward
    // doesn't.
    r.write("a.txt", "changed\n");
    r.write("staged.txt", "s\n");
    r.git({"add", "staged.txt"});
    Twin twin(r);
    ASSERT_EQ(merge_word(r, "ahead"), "fast-forward");
    git_in(twin.top(), {"merge", "--no-edit", "ahead"});
    EXPECT_EQ(snapshot(r.path()), snapshot(twin.top()));
    EXPECT_EQ(r.read("a.txt"), "changed\n");

    // ... and refuses, as git does, over a change to a file it brings.
    Repo blocked;
    ahead(blocked);
    blocked.write("b.txt", "mine\n");
    Twin blocked_twin(blocked);
    std::string before = snapshot(blocked.path());
    // rfind from position 0 can match only at the start, so this tests for the prefix and leaves
    // the wording open.
    EXPECT_EQ(merge_word(blocked, "ahead").rfind("error: ", 0), 0u);
    EXPECT_NE(git_run(blocked_twin.top(), {"merge", "--no-edit", "ahead"}).status, 0);
    EXPECT_EQ(snapshot(blocked.path()), before);
    EXPECT_EQ(blocked.read("b.txt"), "mine\n");
}

TEST(RevertAndCherryPick, TreesAndMessagesMatchGit) {
    Repo r;
    diverged(r);
    r.git({"switch", "-q", "side"});
    // An empty commit with a different author and a body of several lines. It lets the picks show
    // what happens to the author and whether the whole message survives.
    r.git({"commit", "-q", "--allow-empty", "--author=Other Person <other@example.com>", "-m",
           "picked subject\n\npicked body\nsecond line"});
    r.commit("more side", "b.txt", "b1\nB2\nb3\nb4\n");
    r.git({"switch", "-q", "main"});
    r.commit("second main", "d.txt", "d\n");

    struct Case {
        const char* name;
        Operation ours;
        std::vector<std::string> git;
        std::string message;  // the new commit's message; "" when it is the picked one
    };
    // The full id goes into the expected revert message. It holds in the copies too, since they
    // contain the same commits.
    const std::string reverted = r.rev("HEAD~1");
    // side~2 is "side work", side~1 the empty commit and HEAD~1 "main work". git is given
    // --allow-empty for side~1 because it otherwise stops at a pick that changes nothing.
    const Case cases[] = {
        {"revert", ours_revert("HEAD~1"), {"revert", "--no-edit", "HEAD~1"},
         "Revert \"main work\"\n\nThis reverts commit " + reverted + "."},
        {"cherry-pick", ours_pick("side~2"), {"cherry-pick", "side~2"}, ""},
        {"cherry-pick of a message with a body", ours_pick("side~1"), {"cherry-pick", "--allow-empty", "side~1"},
         "picked subject\n\npicked body\nsecond line\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velmor_test::TempDir mine;
        // Our side works in a copy as well, so r keeps its history and each case starts from the
        // same HEAD.
        fs::copy(r.path(), mine.path(), fs::copy_options::recursive);
        Twin twin(r);
        std::string before = git_in(mine.path(), {"rev-parse", "HEAD"});
        {
            auto repo = velmor_test::open(mine.str());
            ASSERT_EQ(c.ours(repo.get()), "written");
        }
        git_in(twin.top(), c.git);
        EXPECT_EQ(git_in(mine.path(), {"rev-parse", "HEAD^{tree}"}), git_in(twin.top(), {"rev-parse", "HEAD^{tree}"}));
        // The old HEAD is the direct parent, so exactly one commit was added.
        EXPECT_EQ(git_in(mine.path(), {"rev-parse", "HEAD~1"}), before);
        // The identity in use becomes both author and committer, even for the commit written by
        // Other Person.
        EXPECT_EQ(git_in(mine.path(), {"log", "-1", "--format=%an <%ae>|%cn <%ce>"}),
                  "Test Author <author@example.com>|Test Author <author@example.com>");
        // cat-file gives the stored bytes, while log adds a line end of its own and would blur
        // whether the message ends in one.
        std::string message = velmor_test::run({"git", "cat-file", "commit", "HEAD"}, mine.path()).out;
        // Commit headers end at the first blank line, so the first "\n\n" is that border even when
        // the message has a blank line too.
        message = message.substr(message.find("\n\n") + 2);
        if (!c.message.empty())
            EXPECT_EQ(message, c.message);
        else
            EXPECT_EQ(message, git_in(mine.path(), {"log", "-1", "--format=%B", "side~2"}) + "\n");
        EXPECT_EQ(state_files(mine.path()), "");
        EXPECT_EQ(git_in(mine.path(), {"status", "--porcelain"}), "");
    }
}

TEST(RevertAndCherryPick, ConflictsStopWhereGitStops) {
    struct Case {
        const char* name;
        Operation ours;
        std::vector<std::string> git;
        // The file that marks which kind of operation stopped.
        const char* head_file;
    };
    const Case cases[] = {
        {"revert", ours_revert("HEAD~1"), {"revert", "--no-edit", "HEAD~1"}, "REVERT_HEAD"},
        {"cherry-pick", ours_pick("side"), {"cherry-pick", "side"}, "CHERRY_PICK_HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        conflicting(r);
        // HEAD~1 ("main work") changed a.txt; HEAD changes it again.
        r.commit("main again", "a.txt", "AGAIN\na2\na3\n");
        Twin twin(r);
        std::string before = r.rev("HEAD");
        {
            auto repo = velmor_test::open(r);
            ASSERT_EQ(c.ours(repo.get()), "stopped");
        }
        EXPECT_NE(git_run(twin.top(), c.git).status, 0);
        EXPECT_EQ(r.rev("HEAD"), before);
        EXPECT_TRUE(fs::exists(r.path() / ".git" / c.head_file));
        EXPECT_EQ(state_files(r.path()), state_files(twin.top()));
        EXPECT_EQ(conflicted_paths(r.path()), conflicted_paths(twin.top()));
        EXPECT_EQ(first_line(velmor_test::slurp(r.path() / ".git" / "MERGE_MSG")),
                  first_line(velmor_test::slurp(twin.top() / ".git" / "MERGE_MSG")));

        // The existing commit concludes it.
        r.write("a.txt", "resolved\n");
        r.git({"add", "a.txt"});
        auto repo = velmor_test::open(r);
        auto id = wt::commit(repo.get(), "concluded");
        ASSERT_TRUE(id.ok()) << id.error().message;
        // The concluding commit sits directly on the old HEAD, and the state files must go with
        // it, or the operation would still look unfinished.
        EXPECT_EQ(r.rev("HEAD~1"), before);
        EXPECT_EQ(state_files(r.path()), "");
    }
}

// HEAD~1 is a merge with two parents, so there is no single change to undo or to pick. Both
// operations must refuse before touching anything.
TEST(RevertAndCherryPick, MergeCommitsNeedAMainline) {
    Repo r;
    diverged(r);
    r.git({"merge", "-q", "--no-edit", "side"});
    r.commit("after", "e.txt", "e\n");
    for (const auto& op : {ours_revert("HEAD~1"), ours_pick("HEAD~1")}) {
        std::string before = snapshot(r.path());
        auto repo = velmor_test::open(r);
        EXPECT_EQ(op(repo.get()), "error");
        EXPECT_EQ(snapshot(r.path()), before);
    }
    auto repo = velmor_test::open(r);
    auto got = wt::revert(repo.get(), "HEAD~1");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message.find("mainline"), std::string::npos) << got.error().message;
}

// Without an identity the clean step has run and the operation stays stopped
// for the Conflicts view; a fast-forward writes no commit and needs none.
TEST(Merge, CommitsNeedAnIdentityFastForwardsDoNot) {
    velmor_test::TempDir empty_home;
    // The library has to be initialised before its options can be read or set.
    velmor_core::ensure_git();
    velmor_core::Buf saved;
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, &saved), 0);
    std::string saved_path = saved.str();
    // The search path is global to the process, and a failed ASSERT returns from the test early.
    // Restoring in a destructor puts the old path back on every way out, so later tests find their
    // identity again.
    struct Restore {
        std::string path;
        ~Restore() { git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, path.c_str()); }
    } restore{saved_path};
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, empty_home.str().c_str()), 0);

    struct Case {
        const char* name;
        Operation ours;
        const char* head_file;
    };
    const Case cases[] = {
        {"merge", ours_merge("side"), "MERGE_HEAD"},
        {"revert", ours_revert("HEAD"), "REVERT_HEAD"},
        {"cherry-pick", ours_pick("side"), "CHERRY_PICK_HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        diverged(r);
        // The repository has its own name and email besides the global ones, so both sources must
        // go. This comes after diverged, which makes commits.
        r.git({"config", "--unset", "user.name"});
        r.git({"config", "--unset", "user.email"});
        std::string before = r.rev("HEAD");
        auto repo = velmor_test::open(r);
        EXPECT_EQ(c.ours(repo.get()), "error");
        EXPECT_EQ(r.rev("HEAD"), before);
        // The marker file is there but no path is in conflict: the changes were applied and only
        // the commit is lacking.
        EXPECT_TRUE(fs::exists(r.path() / ".git" / c.head_file));
        EXPECT_EQ(conflicted_paths(r.path()), "");
    }

    Repo r;
    r.commit("one", "a.txt", "1\n");
    r.git({"switch", "-q", "-c", "side"});
    r.commit("two", "a.txt", "2\n");
    r.git({"switch", "-q", "main"});
    r.git({"config", "--unset", "user.name"});
    r.git({"config", "--unset", "user.email"});
    // The branch merely moves to an existing commit, so the missing identity doesn't matter.
    EXPECT_EQ(merge_word(r, "side"), "fast-forward");
}
