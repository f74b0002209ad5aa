// Committing the index while a merge, cherry-pick or revert is stopped, with
// intent-to-add entries, and the texts a commit refuses: each compared with
// what `git commit` does in a copy of the same repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/commit_index.hpp"
#include "velmor_core/git.hpp"

namespace fs = std::filesystem;
namespace wt = velmor_core::worktree;
using velmor_test::chomp;
using velmor_test::Repo;

namespace {

// The order of this list is the order of names in the string state_files builds, and that string
// is compared as text. "sequencer" is a folder while the others are plain files; fs::exists
// accepts both.
const char* const kStateFiles[] = {"MERGE_HEAD", "MERGE_MSG",  "MERGE_MODE", "SQUASH_MSG", "CHERRY_PICK_HEAD",
                                   "REVERT_HEAD", "AUTO_MERGE", "sequencer",  "MERGE_AUTOSTASH"};

// Which operation state files the Git folder holds.
std::string state_files(const fs::path& top) {
    // An empty result means none of the listed names exists. Otherwise each name is followed by
    // one space, so a stopped merge could read "MERGE_HEAD MERGE_MSG MERGE_MODE ".
    std::string out;
    for (const char* name : kStateFiles)
        if (fs::exists(top / ".git" / name)) out += std::string(name) + " ";
    return out;
}

// Takes a path rather than a Repo because the twin is only a copied folder. A non-zero exit
// throws, so a failed git command ends the test instead of handing over empty output to be
// compared.
std::string git_in(const fs::path& top, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = velmor_test::run(argv, top);
    if (r.status != 0) throw std::runtime_error("git failed: " + r.err);
    return r.out;
}

// What a commit looks like beside git's: parents, tree, author (with the
// author time only where it must be kept) and the state left behind.
std::string shape(const fs::path& top, bool author_time) {
    // The commit id and committer time are left out because the two commits are made one after the
    // other and may fall in different seconds. The same holds for the author time, unless it is
    // taken over from a picked commit.
    std::string format = author_time ? "%P|%T|%an <%ae> %at" : "%P|%T|%an <%ae>";
    return git_in(top, {"log", "-1", "--format=" + format}) + state_files(top) + "| " +
           git_in(top, {"status", "--porcelain"});
}

// Folds success into the word "committed", so one string comparison covers both outcomes and an
// unexpected refusal shows its text in the failure. The repository is opened here, after the setup
// has changed it on disk.
std::string commit_error(Repo& repo, const std::string& message) {
    auto r = velmor_test::open(repo);
    auto id = wt::commit(r.get(), message);
    if (id) return "committed";
    return id.error().message;
}

// main and topic both change a.txt from the same base.
void diverged(Repo& r) {
    // Ends on main, so merging or picking topic conflicts in a.txt. Cases that need the other
    // direction switch to topic themselves.
    r.commit("base", "a.txt", "base\n");
    r.git({"switch", "-q", "-c", "topic"});
    r.commit("theirs", "a.txt", "theirs\n");
    r.git({"switch", "-q", "main"});
    r.commit("ours", "a.txt", "ours\n");
}

// The text matches neither side, so the resulting tree differs from both parents. The add replaces
// the conflict entries of a.txt in the index with a single resolved one.
void resolve(Repo& r) {
    r.write("a.txt", "resolved\n");
    r.git({"add", "a.txt"});
}

}  // namespace

TEST(CommitConcludes, StoppedOperationsEndAsGitCommitEndsThem) {
    struct Case {
        const char* what;
        std::function<void(Repo&)> setup;
        bool author_time;  // the picked commit's author date is kept
        std::string parents;  // how many parents git gives the commit
    };
    const Case cases[] = {
        {"merge with its conflict resolved",
         [](Repo& r) {
             diverged(r);
             // A conflicted merge exits with a failure status, which is the wanted outcome here,
             // hence try_git.
             r.try_git({"merge", "topic"});
             resolve(r);
         },
         false, "2"},
        {"merge stopped before committing",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             r.git({"switch", "-q", "-c", "topic"});
             r.commit("theirs", "b.txt", "b\n");
             r.git({"switch", "-q", "main"});
             // Without a commit of its own on main, the merge would fast-forward even with
             // --no-commit and leave no MERGE_HEAD to conclude.
             r.commit("ours", "c.txt", "c\n");
             r.git({"merge", "--no-commit", "topic"});
         },
         false, "2"},
        {"octopus merge stopped before committing",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             for (std::string t : {"t1", "t2"}) {
                 r.git({"switch", "-q", "-c", t, "main"});
                 r.commit(t, t + ".txt", t + "\n");
             }
             r.git({"switch", "-q", "main"});
             r.commit("ours", "c.txt", "c\n");
             // The heads are named in the reverse of their creation order. The parents should be
             // main's commit, t2 and t1, and since shape compares %P as text, a different order
             // fails too.
             r.git({"merge", "--no-commit", "t2", "t1"});
         },
         false, "3"},
        {"merge head that HEAD already contains",
         [](Repo& r) {
             r.commit("one", "a.txt", "1\n");
             std::string old = r.commit("two", "a.txt", "2\n");
             r.commit("three", "a.txt", "3\n");
             // Written by hand because git merge would only report that it is up to date. The
             // named commit is the parent of HEAD, so git drops it as redundant and the commit
             // keeps one parent.
             r.write(".git/MERGE_HEAD", old + "\n");
         },
         false, "1"},
        {"the same merge head with --no-ff",
         [](Repo& r) {
             r.commit("one", "a.txt", "1\n");
             std::string old = r.commit("two", "a.txt", "2\n");
             r.commit("three", "a.txt", "3\n");
             r.write(".git/MERGE_HEAD", old + "\n");
             // This mode tells git to keep a merge head that HEAD already contains, so the same
             // history now gives two parents instead of one.
             r.write(".git/MERGE_MODE", "no-ff");
         },
         false, "2"},
        {"squashed merge",
         [](Repo& r) {
             diverged(r);
             // A squash records no MERGE_HEAD, so the result is an ordinary commit with one
             // parent.
             r.try_git({"merge", "--squash", "topic"});
             resolve(r);
         },
         false, "1"},
        {"cherry-pick with its conflict resolved",
         [](Repo& r) {
             diverged(r);
             // Gives the picked commit an author and a date that a fresh commit would not have, so
             // losing either one shows up in shape.
             r.git({"commit", "-q", "--amend", "--no-edit", "--author=Other Person <other@example.com>",
                    "--date=1600000000 +0200"});
             r.git({"switch", "-q", "topic"});
             r.try_git({"cherry-pick", "main"});
             resolve(r);
         },
         true, "1"},
        {"cherry-pick series stopped at its first pick",
         [](Repo& r) {
             diverged(r);
             r.commit("more", "b.txt", "b\n");
             r.git({"switch", "-q", "topic"});
             // main~1 is "ours" and conflicts with topic; main is "more" and is still queued when
             // the series stops. The queue lives in the sequencer folder, so shape also compares
             // whether that folder survives the commit.
             r.try_git({"cherry-pick", "main~1", "main"});
             resolve(r);
         },
         true, "1"},
        {"revert with its conflict resolved",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             r.commit("change", "a.txt", "changed\n");
             r.commit("again", "a.txt", "changed again\n");
             // HEAD~1 is "change"; "again" has since rewritten the same line, so undoing it
             // conflicts.
             r.try_git({"revert", "--no-edit", "HEAD~1"});
             resolve(r);
         },
         false, "1"},
    };
    for (const auto& c : cases) {
        Repo repo;
        c.setup(repo);
        // Guards the setup: had the operation not stopped, the case would only compare two plain
        // commits.
        ASSERT_NE(state_files(repo.path()), "") << c.what;
        velmor_test::TempDir twin_dir;
        fs::path twin = twin_dir.path() / "twin";
        // The copy must be taken before either commit, so that both start from the same index,
        // state files and history.
        fs::copy(repo.path(), twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        git_in(twin, {"commit", "-q", "-m", "concluded"});

        // A refusal ends the whole test here, since the checks below would otherwise read the old
        // HEAD.
        ASSERT_EQ(commit_error(repo, "concluded"), "committed") << c.what;
        EXPECT_EQ(shape(repo.path(), c.author_time), shape(twin, c.author_time)) << c.what;
        std::string parents = chomp(repo.git({"log", "-1", "--format=%P"}));
        // %P separates parent ids with spaces, so two spaces mean three parents. No parents at all
        // would also count as 1, but each setup commits a base first.
        EXPECT_EQ(std::to_string(std::count(parents.begin(), parents.end(), ' ') + 1), c.parents) << c.what;
        // The message passed in must win over the one git prepared when the operation stopped.
        EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "concluded\n") << c.what;
    }
}

TEST(CommitConcludes, RefusesWhatCannotBeConcluded) {
    struct Case {
        const char* what;
        std::function<void(Repo&)> setup;
        std::string error;
        // Cases that leave this out commit with "m". The NUL case passes an explicit length of 3,
        // because building the string from the bare literal would stop at the NUL and give just
        // "a".
        std::string message = "m";
    };
    const Case cases[] = {
        {"merge with a conflict left", [](Repo& r) { diverged(r); r.try_git({"merge", "topic"}); },
         "the merge still has unresolved conflicts — resolve every conflicted file, or abort the merge"},
        {"cherry-pick with a conflict left",
         [](Repo& r) {
             diverged(r);
             r.try_git({"cherry-pick", "topic"});
         },
         "the cherry-pick still has unresolved conflicts — resolve every conflicted file, or abort the cherry-pick"},
        {"revert with a conflict left",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             r.commit("change", "a.txt", "changed\n");
             r.commit("again", "a.txt", "changed again\n");
             r.try_git({"revert", "--no-edit", "HEAD~1"});
         },
         "the revert still has unresolved conflicts — resolve every conflicted file, or abort the revert"},
        {"conflicts of a stash that did not apply",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             r.write("a.txt", "stashed\n");
             r.git({"stash", "-q"});
             r.commit("ours", "a.txt", "ours\n");
             // A failed pop leaves conflict entries in the index but no MERGE_HEAD,
             // CHERRY_PICK_HEAD or REVERT_HEAD, so the expected text names no operation.
             r.try_git({"stash", "pop", "-q"});
         },
         "some files still have unresolved conflicts — resolve them before committing"},
        {"merge that set local changes aside",
         [](Repo& r) {
             diverged(r);
             r.commit("tracked", "b.txt", "b\n");
             r.write("b.txt", "local\n");
             // The merge does not touch b.txt, so its local edit is stashed and stays so while the
             // conflict in a.txt is open. Resolving a.txt afterwards leaves the stash as the only
             // reason to refuse.
             r.try_git({"merge", "--autostash", "topic"});
             resolve(r);
         },
         "a merge set local changes aside in an automatic stash, which Velmor cannot put back yet — commit from a "
         "terminal, so git restores them"},
        {"merge head that is no commit here",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             // Forty hex digits, so the id is well formed and the refusal has to come from looking
             // it up.
             r.write(".git/MERGE_HEAD", "1234567890123456789012345678901234567890\n");
         },
         "the merge in progress cannot be concluded: MERGE_HEAD names 1234567890123456789012345678901234567890, "
         "which is not a commit here — abort the merge, or finish it from a terminal"},
        {"cherry-pick head that is no commit here",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             r.write(".git/CHERRY_PICK_HEAD", "1234567890123456789012345678901234567890\n");
         },
         "the cherry-pick in progress cannot be concluded: CHERRY_PICK_HEAD names "
         "1234567890123456789012345678901234567890, which is not a commit here — abort the cherry-pick, or finish "
         "it from a terminal"},
        {"message holding a NUL",
         [](Repo& r) { r.commit("base", "a.txt", "base\n"); },
         "the commit message contains a NUL character, which a commit cannot hold — remove it",
         std::string("a\0b", 3)},
        {"name holding a line feed",
         [](Repo& r) {
             r.commit("base", "a.txt", "base\n");
             r.git({"config", "user.name", "Two\nLines"});
         },
         "the configured identity cannot make a commit: the name contains a line feed, which a commit cannot "
         "carry — leave it out"},
    };
    for (const auto& c : cases) {
        Repo repo;
        c.setup(repo);
        std::string head = repo.rev("HEAD");
        std::string state = state_files(repo.path());
        // Taken as raw bytes, so even a rewrite of the index that git status would not show counts
        // as a change. All three snapshots must come after the setup and before the attempt.
        std::string index = velmor_test::slurp(repo.path() / ".git" / "index");
        // EXPECT lets the remaining cases run after a mismatch. A commit that goes through returns
        // "committed", which matches none of the expected texts.
        EXPECT_EQ(commit_error(repo, c.message), c.error) << c.what;
        EXPECT_EQ(repo.rev("HEAD"), head) << c.what;
        EXPECT_EQ(state_files(repo.path()), state) << c.what;
        EXPECT_EQ(velmor_test::slurp(repo.path() / ".git" / "index"), index) << c.what;
    }
}

TEST(CommitConcludes, IntentToAddEntriesStayOutOfTheCommit) {
    Repo repo;
    repo.commit("base", "a.txt", "base\n");
    repo.write("later.txt", "not yet\n");
    // Git records an intent-to-add entry with the id of the empty blob, so for an empty file only
    // the entry's flag tells it from a file that was really added.
    repo.write("empty.txt", "");
    repo.git({"add", "-N", "later.txt", "empty.txt"});
    repo.write("a.txt", "changed\n");
    // A staged change is needed, as git refuses a commit with nothing staged and the twin's commit
    // would then throw.
    repo.git({"add", "a.txt"});

    velmor_test::TempDir twin_dir;
    fs::path twin = twin_dir.path() / "twin";
    fs::copy(repo.path(), twin, fs::copy_options::recursive);
    git_in(twin, {"commit", "-q", "-m", "concluded"});

    ASSERT_EQ(commit_error(repo, "concluded"), "committed");
    // Lists the whole tree, so an announced file written into it, even as an empty blob, would
    // appear here.
    EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", "HEAD"}), "a.txt\n");
    EXPECT_EQ(shape(repo.path(), false), shape(twin, false));
    // The announcements stay in the index, as git leaves them.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " A empty.txt\n A later.txt\n");
}
