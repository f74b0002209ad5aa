// Linked worktrees: listing, adding, removing and pruning, against git's own
// view of the same repository.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/worktrees.hpp"

namespace fs = std::filesystem;
using namespace velmor_core;
using velmor_test::Repo;
using velmor_test::TempDir;

namespace {

// Turns a path into one spelling, so that paths reported by git and by the library can be compared
// as strings. weakly_canonical also accepts paths whose last parts do not exist, which matters for
// worktrees already deleted. If it fails, the path is used as given. Trailing slashes go, but a
// lone "/" stays.
std::string canonical(const std::string& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(fs::path(p), ec);
    std::string s = (ec ? fs::path(p) : c).string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// `git worktree list --porcelain` as path -> branch ("HEAD" when detached).
std::map<std::string, std::string> git_worktrees(Repo& repo) {
    // In the porcelain output a "worktree" line opens a record and the lines after it describe it,
    // so path carries over from one line to the next. The entry starts as "" and stays so when
    // neither a branch nor "detached" follows, as for a bare repository.
    std::map<std::string, std::string> out;
    std::istringstream in(repo.git({"worktree", "list", "--porcelain"}));
    std::string line, path;
    while (std::getline(in, line)) {
        if (line.rfind("worktree ", 0) == 0) {
            // 9 is the length of "worktree ". Cutting at a fixed place rather than splitting at
            // blanks keeps paths with blanks whole.
            path = canonical(line.substr(9));
            out[path] = "";
        } else if (line.rfind("branch refs/heads/", 0) == 0) {
            // 18 is the length of "branch refs/heads/", so "branch refs/heads/feature/login" gives
            // "feature/login".
            out[path] = line.substr(18);
        } else if (line == "detached") {
            out[path] = "HEAD";
        }
    }
    return out;
}

std::map<std::string, std::string> our_worktrees(const std::vector<worktrees::Worktree>& list) {
    std::map<std::string, std::string> out;
    // Brings the library's list into the same shape as git_worktrees. A missing branch becomes "",
    // so a detached worktree only compares equal when the library itself reports its branch as
    // "HEAD".
    for (const auto& w : list) out[canonical(w.path)] = w.branch.value_or("");
    return out;
}

// Runs git in `dir` with an identity; a failing git fails the test.
std::string git_in(const std::string& dir, const std::vector<std::string>& args) {
    // The identity is passed with -c so that commits work on a machine without a git
    // configuration. These options must stand before the subcommand; args may start with further
    // -c options for the same reason.
    std::vector<std::string> argv = {"git", "-c", "user.name=Test Author", "-c", "user.email=author@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = velmor_test::run(argv, dir);
    // Throwing lets this work in helpers that return a value, where the ASSERT macros cannot be
    // used. GoogleTest catches the exception and reports the test as failed, with git's output in
    // the message.
    if (r.status != 0) throw std::runtime_error("git failed in " + dir + ": " + r.err + r.out);
    return r.out;
}

// What git answers when it refuses, without its "fatal: " and line feed.
std::string git_refusal(Repo& repo, const std::vector<std::string>& args) {
    auto r = repo.try_git(args);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_NE(r.status, 0) << "git did not refuse";
    std::string text = velmor_test::chomp(r.err);
    // 7 is the length of "fatal: ". What is left can be compared directly with the text of a
    // library error.
    if (text.rfind("fatal: ", 0) == 0) text = text.substr(7);
    return text;
}

// Opens the repository anew for each call and lets go of it on return, while the list lives on.
// The entries therefore have to stand on their own, without the handle.
std::vector<worktrees::Worktree> listed(const Repo& repo) {
    auto r = velmor_test::open(repo);
    auto l = worktrees::list(r.get());
    if (!l) throw std::runtime_error(l.error().text());
    return *l;
}

// A repository with two commits on a.txt, so that HEAD~1 exists, and a separate temporary folder
// in which the worktrees are made. The main working tree thus stays free of them.
class Worktrees : public ::testing::Test {
protected:
    Repo repo;
    TempDir elsewhere;
    void SetUp() override {
        // Several tests put files or folders named *.log into a worktree and count on git ignoring
        // them, so this rule has to reach the worktrees made later.
        repo.write(".gitignore", "*.log\n");
        repo.commit("base", "a.txt", "one\n");
        repo.commit("second", "a.txt", "two\n");
    }
    // Only builds the path; nothing is created. Tests use it as well for folders that must not
    // exist.
    std::string at(const std::string& name) const { return (elsewhere.path() / name).string(); }
    void git_add(const std::string& name, const std::string& branch) {
        // git names its record after the last part of the folder, so a worktree made here is known
        // to the library as `name`, whatever the branch is called. The branch starts at HEAD.
        repo.git({"worktree", "add", "-q", "-b", branch, at(name)});
    }
};

TEST_F(Worktrees, ListMatchesGit) {
    git_add("feature", "feature");
    // A detached worktree at another commit than the rest, to cover the entry that has no branch.
    repo.git({"worktree", "add", "-q", "--detach", at("detached"), "HEAD~1"});
    auto list = listed(repo);
    ASSERT_EQ(list.size(), 3u);
    // The main working tree comes first and is also the current one, since listed() opens the
    // repository there. The loop below expects neither flag on the linked ones.
    EXPECT_EQ(list[0].name, "main");
    EXPECT_TRUE(list[0].is_main);
    EXPECT_TRUE(list[0].is_current);
    EXPECT_FALSE(list[0].missing);
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].is_main);
        EXPECT_FALSE(list[i].is_current);
        EXPECT_FALSE(list[i].missing);
    }
    // Compared as maps from path to branch, so the order of the linked worktrees does not matter
    // here.
    EXPECT_EQ(our_worktrees(list), git_worktrees(repo));
}

TEST_F(Worktrees, OpenedFromALinkedWorktree) {
    git_add("feature", "feature");
    auto r = velmor_test::open(at("feature"));
    auto list = worktrees::list(r.get());
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(canonical((*list)[0].path), canonical(at("feature")));
    EXPECT_TRUE((*list)[1].is_current);
    // The handle was opened in the feature worktree itself, so this asks to delete the folder
    // being worked in. Even force must not allow that, and the files have to stay.
    auto removed = worktrees::remove(r.get(), "feature", true);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "that is the repository's own directory, not a worktree added beside it");
    EXPECT_TRUE(fs::exists(at("feature") + "/a.txt"));
}

TEST_F(Worktrees, BareRepositoryListsOnlyLinkedOnes) {
    TempDir holder;
    std::string bare = (holder.path() / "bare.git").string();
    // A bare clone has no working tree of its own, so no main entry may appear and the only linked
    // worktree stands at index 0. Its HEAD naming main does not keep git from checking main out in
    // a worktree.
    repo.git({"clone", "-q", "--bare", repo.str(), bare});
    velmor_test::run({"git", "-C", bare, "worktree", "add", "-q", at("w"), "main"}, holder.path());
    auto r = velmor_test::open(bare);
    auto list = worktrees::list(r.get());
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    // Name and branch differ on purpose: the name comes from the folder w, the branch is main.
    EXPECT_EQ((*list)[0].name, "w");
    EXPECT_EQ((*list)[0].branch, "main");
    EXPECT_FALSE((*list)[0].is_current);
}

TEST_F(Worktrees, AddCreatesTheBranchAtHeadAndNamesTheWorktree) {
    auto r = velmor_test::open(repo);
    // The branch does not exist yet, so add has to create it. The worktree's name comes from the
    // branch and not from the folder: feature/login gives the record .git/worktrees/feature-login,
    // though the folder is called login.
    auto added = worktrees::add(r.get(), at("login"), "feature/login");
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(canonical(*added), canonical(at("login")));
    EXPECT_EQ(repo.rev("feature/login"), repo.rev("HEAD"));
    EXPECT_TRUE(fs::exists(repo.path() / ".git/worktrees/feature-login"));
    EXPECT_EQ(git_worktrees(repo)[canonical(at("login"))], "feature/login");
    // An empty status shows that the new worktree's files, its index and its HEAD agree, not
    // merely that the folder was made.
    EXPECT_EQ(velmor_test::chomp(velmor_test::run({"git", "status", "--porcelain"}, at("login")).out), "");

    // An existing branch is checked out where it is.
    repo.git({"branch", "older", "HEAD~1"});
    // The branch points one commit behind HEAD. Had add created or moved it instead of using it,
    // the new worktree would stand at HEAD and the check below would fail.
    auto older = worktrees::add(r.get(), at("older"), "older");
    ASSERT_TRUE(older) << older.error().text();
    EXPECT_EQ(velmor_test::chomp(velmor_test::run({"git", "rev-parse", "HEAD"}, at("older")).out),
              repo.rev("HEAD~1"));
}

TEST_F(Worktrees, AddRefusesABranchCheckedOutElsewhere) {
    auto r = velmor_test::open(repo);
    // The main working tree holds its branch just as a linked one does. The message names that
    // directory exactly as libgit2 gives it, so the path is taken from there and not from the
    // fixture.
    auto own = worktrees::add(r.get(), at("x"), "main");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().text(), "main is already checked out in " + std::string(git_repository_workdir(r.get())) +
                                      " — git allows a branch in one worktree at a time");
    // The refusal must come before anything is written to disk, so not even an empty folder may be
    // left.
    EXPECT_FALSE(fs::exists(at("x")));

    git_add("feature", "feature");
    auto again = worktrees::add(r.get(), at("y"), "feature");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, worktrees::Error::Kind::BranchCheckedOut);
    EXPECT_FALSE(fs::exists(at("y")));

    // A worktree whose folder is gone does not hold its branch for this test.
    fs::remove_all(at("feature"));
    // Both outcomes pass. The record of the deleted worktree still exists, so add may fail for
    // some other reason; only the answer that the branch is checked out is ruled out.
    auto after = worktrees::add(r.get(), at("z"), "feature");
    if (!after) {
        EXPECT_NE(after.error().kind, worktrees::Error::Kind::BranchCheckedOut);
    }
}

TEST_F(Worktrees, AddTakesAnEmptyFolderAndUniqueNames) {
    auto r = velmor_test::open(repo);
    // An existing empty folder is taken, as git takes it.
    fs::create_directories(at("empty"));
    auto into_empty = worktrees::add(r.get(), at("empty"), "feat/x");
    ASSERT_TRUE(into_empty) << into_empty.error().text();
    EXPECT_EQ(git_worktrees(repo)[canonical(at("empty"))], "feat/x");
    // The record's gitdir file holds the path of the .git file inside the worktree, ended by a
    // line feed. git finds the worktree through it, so the exact bytes are checked.
    EXPECT_EQ(repo.read(".git/worktrees/feat-x/gitdir"), at("empty") + "/.git\n");

    // Branches that give the same name are told apart by a number, the way
    // git tells apart folders of the same name.
    auto twin = worktrees::add(r.get(), at("twin"), "feat-x");
    ASSERT_TRUE(twin) << twin.error().text();
    auto third = worktrees::add(r.get(), at("third"), "feat.x");
    ASSERT_TRUE(third) << third.error().text();
    // git names these two after their folders, which are both called feat-x. With the plain name,
    // 1 and 2 taken, they get feat-x3 and feat-x4, so names given by the library and by git share
    // one sequence.
    repo.git({"worktree", "add", "-q", "-b", "g1", at("g/feat-x")});
    repo.git({"worktree", "add", "-q", "-b", "g2", at("h/feat-x")});
    std::map<std::string, std::string> name_of;
    for (const auto& w : listed(repo)) name_of[canonical(w.path)] = w.name;
    EXPECT_EQ(name_of[canonical(at("empty"))], "feat-x");
    EXPECT_EQ(name_of[canonical(at("twin"))], "feat-x1");
    EXPECT_EQ(name_of[canonical(at("third"))], "feat-x2");
    EXPECT_EQ(name_of[canonical(at("h/feat-x"))], "feat-x4");  // git's own numbering goes on the same way
    // The number belongs to the worktree's name only; the branch keeps the name that was asked
    // for.
    EXPECT_EQ(git_worktrees(repo)[canonical(at("twin"))], "feat-x");

    // Letters beyond ASCII stay in the name.
    auto accented = worktrees::add(r.get(), at("accent"), "\xc3\xa9");
    ASSERT_TRUE(accented) << accented.error().text();
    EXPECT_TRUE(fs::exists(repo.path() / ".git/worktrees/\xc3\xa9"));
    EXPECT_EQ(git_worktrees(repo)[canonical(at("accent"))], "\xc3\xa9");
}

TEST_F(Worktrees, AFailedAddLeavesNoBranchBehind) {
    repo.git({"branch", "existing"});
    velmor_test::write_file(at("file"), "a file\n");
    fs::create_directories(at("full"));
    velmor_test::write_file(at("full") + "/keep.txt", "keep\n");
    struct Case {
        std::string where;
        std::string branch;
    };
    // Each target cannot take a worktree. The new-* branches must be gone again after the failure,
    // while `existing` must survive it, so undoing a failed add may delete only a branch that this
    // same add created.
    const std::vector<Case> cases = {
        {at("full"), "new-a"},         // a folder with something in it
        {at("file"), "new-b"},         // a file
        {at("file") + "/x", "new-c"},  // below a file
        {at("full"), "existing"},      // an existing branch stays
    };
    auto r = velmor_test::open(repo);
    // A listing of every ref with its commit. Comparing it whole after each case catches a branch
    // left behind as well as one removed or moved.
    std::string refs_before = repo.git({"for-each-ref"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where + " " + c.branch);
        auto added = worktrees::add(r.get(), c.where, c.branch);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().kind, worktrees::Error::Kind::Git);
        EXPECT_EQ(repo.git({"for-each-ref"}), refs_before);
        // Only the main working tree remains, so the failed add left no half-made record either.
        EXPECT_EQ(git_worktrees(repo).size(), 1u);
        // The branch names in the table hold nothing that sanitising would change, so here the
        // record would bear the branch's own name.
        EXPECT_FALSE(fs::exists(repo.path() / ".git/worktrees" / c.branch));
        // git refuses the same folders.
        EXPECT_NE(repo.try_git({"worktree", "add", "-q", "--detach", c.where}).status, 0);
    }
    // What already stood in the target places must not be touched, neither by the attempt nor by
    // undoing it.
    EXPECT_EQ(velmor_test::slurp(at("full") + "/keep.txt"), "keep\n");
    EXPECT_EQ(velmor_test::slurp(at("file")), "a file\n");
}

TEST_F(Worktrees, RemoveDeletesOnlyWhatHoldsNoWork) {
    struct Case {
        const char* what;
        // Gets the worktree's folder and the main repository, and brings the worktree into the
        // state the case is about before remove is called.
        std::function<void(const std::string&, Repo&)> prepare;
        bool force;
        bool removed;
        std::string error;  // a part of the refusal
    };
    // Without force, ignored files alone do not stop the removal and are deleted with the folder.
    // Changed, staged and untracked files do stop it, as does a lock. Force overrides each of
    // these.
    const std::vector<Case> cases = {
        {"clean", [](const std::string&, Repo&) {}, false, true, ""},
        {"ignored file only", [](const std::string& d, Repo&) { velmor_test::write_file(d + "/build.log", "x\n"); },
         false, true, ""},
        {"tracked change",
         [](const std::string& d, Repo&) { velmor_test::write_file(d + "/a.txt", "changed\n"); }, false, false,
         "has uncommitted changes — commit or discard them before removing it"},
        {"staged change",
         [](const std::string& d, Repo&) {
             velmor_test::write_file(d + "/new.txt", "new\n");
             velmor_test::run({"git", "add", "new.txt"}, d);
         },
         false, false, "has uncommitted changes"},
        {"untracked file", [](const std::string& d, Repo&) { velmor_test::write_file(d + "/notes.txt", "mine\n"); },
         false, false, "has uncommitted changes"},
        {"index that cannot be read",
         [](const std::string& d, Repo& r) {
             // The worktree's index lies in its record under the main repository, not in its
             // folder. When it cannot be read, nobody can tell whether there are changes, so the
             // worktree has to count as changed.
             velmor_test::write_file(r.path() / ".git/worktrees" / fs::path(d).filename() / "index", "garbage");
         },
         false, false, "has uncommitted changes"},
        {"locked", [](const std::string& d, Repo& r) { r.git({"worktree", "lock", "--reason", "on a stick", d}); },
         false, false, "is locked (on a stick) — unlock it first or remove it with force"},
        {"tracked change, forced",
         [](const std::string& d, Repo&) { velmor_test::write_file(d + "/a.txt", "changed\n"); }, true, true, ""},
        {"untracked file, forced",
         [](const std::string& d, Repo&) { velmor_test::write_file(d + "/notes.txt", "mine\n"); }, true, true, ""},
        {"locked, forced", [](const std::string& d, Repo& r) { r.git({"worktree", "lock", d}); }, true, true, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Refused worktrees stay in place for the rest of the test, so every case gets a folder
        // and branch of its own: w0 with b-w0, w1 with b-w1 and so on.
        std::string name = "w" + std::to_string(n++);
        git_add(name, "b-" + name);
        c.prepare(at(name), repo);
        auto r = velmor_test::open(repo);
        auto removed = worktrees::remove(r.get(), name, c.force);
        auto listed_by_git = git_worktrees(repo);
        if (c.removed) {
            EXPECT_TRUE(removed) << removed.error().text();
            EXPECT_FALSE(fs::exists(at(name)));
            EXPECT_EQ(listed_by_git.count(canonical(at(name))), 0u);
            // The folder and git's record have to go together. A record left behind would still be
            // listed and would keep its name taken.
            EXPECT_FALSE(fs::exists(repo.path() / ".git/worktrees" / name));
        } else {
            EXPECT_FALSE(removed);
            // An error may only be read when there is one. EXPECT does not stop the test, so the
            // remaining cases still run after a failure.
            if (!removed) {
                EXPECT_NE(removed.error().text().find(c.error), std::string::npos) << removed.error().text();
            }
            // After a refusal both halves must still be there: the files, and the record that
            // makes git list them.
            EXPECT_TRUE(fs::exists(at(name) + "/a.txt"));
            EXPECT_EQ(listed_by_git.count(canonical(at(name))), 1u);
        }
    }
}

TEST_F(Worktrees, RemoveLeavesAFolderThatIsNoLongerTheWorktree) {
    git_add("w", "w");
    // The folder was replaced by a repository of its own.
    fs::remove_all(at("w"));
    // git's record for w still points at this path, but what lies there now has a .git directory
    // of its own and no link back to the record. A path that matches is therefore not enough to
    // delete a folder, even with force.
    velmor_test::run({"git", "init", "-q", at("w")}, elsewhere.path());
    velmor_test::write_file(at("w") + "/precious.txt", "keep me\n");
    auto r = velmor_test::open(repo);
    auto removed = worktrees::remove(r.get(), "w", true);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().text().find("so it was not deleted"), std::string::npos) << removed.error().text();
    EXPECT_TRUE(fs::exists(at("w") + "/precious.txt"));
}

TEST_F(Worktrees, RemoveCountsAnUnreadableFolderAsHoldingWork) {
    // Root can read the folder whatever its permission bits say, so the state this test needs
    // cannot be made.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    git_add("w", "w");
    fs::create_directory(at("w") + "/closed");
    velmor_test::write_file(at("w") + "/closed/x", "x\n");
    // The folder holds a file but can no longer be looked into. Not being able to see what is
    // there must count as work that might be lost.
    fs::permissions(at("w") + "/closed", fs::perms::none);
    auto r = velmor_test::open(repo);
    auto removed = worktrees::remove(r.get(), "w", false);
    // Given back before the first assertion, since a failing ASSERT leaves the test at once and
    // the closed folder would then be hard to clean up.
    fs::permissions(at("w") + "/closed", fs::perms::owner_all);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, worktrees::Error::Kind::Dirty);
}

TEST_F(Worktrees, MissingFoldersArePrunedAndRemovedByRecordOnly) {
    git_add("gone", "gone");
    git_add("kept", "kept");
    git_add("gone-locked", "gone-locked");
    // A lock says that the folder may be away only for a while, for instance on a removable disk.
    // Such a record must outlive pruning.
    repo.git({"worktree", "lock", at("gone-locked")});
    fs::remove_all(at("gone"));
    fs::remove_all(at("gone-locked"));

    auto list = listed(repo);
    std::map<std::string, worktrees::Worktree> by_name;
    for (const auto& w : list) by_name[w.name] = w;
    EXPECT_TRUE(by_name["gone"].missing);
    // For a missing folder no branch is reported, so callers have to handle an empty value here.
    EXPECT_FALSE(by_name["gone"].branch.has_value());
    EXPECT_FALSE(by_name["kept"].missing);
    EXPECT_EQ(by_name["kept"].branch, "kept");

    auto r = velmor_test::open(repo);
    auto pruned = worktrees::prune_missing(r.get());
    ASSERT_TRUE(pruned) << pruned.error().text();
    // Two folders are missing but only one record goes, because the locked one is passed over. The
    // second call below returns 0 though gone-locked is still missing.
    EXPECT_EQ(*pruned, 1u);
    EXPECT_FALSE(fs::exists(repo.path() / ".git/worktrees/gone"));
    EXPECT_TRUE(fs::exists(repo.path() / ".git/worktrees/gone-locked"));
    EXPECT_EQ(git_worktrees(repo).count(canonical(at("kept"))), 1u);
    auto again = worktrees::prune_missing(r.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);

    // A missing folder: removing only forgets the record.
    git_add("later", "later");
    fs::remove_all(at("later"));
    // No force is needed: with the folder gone there are no files in it that could be lost.
    auto removed = worktrees::remove(r.get(), "later", false);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(git_worktrees(repo).count(canonical(at("later"))), 0u);
}

TEST_F(Worktrees, RemoveOfAnUnknownNameFails) {
    auto r = velmor_test::open(repo);
    auto removed = worktrees::remove(r.get(), "nothing", false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, worktrees::Error::Kind::Git);
    EXPECT_FALSE(removed.error().text().empty());
    // Compared with what the installed git says at run time, so the library's wording is held to
    // git's own.
    EXPECT_EQ(removed.error().text(), git_refusal(repo, {"worktree", "remove", "nothing"}));
}

// A name is only ever one git lists: names that walk out of the worktrees
// folder, or merely spell a listed one differently, touch nothing.
TEST_F(Worktrees, RemoveTakesOnlyListedNames) {
    git_add("w", "w");
    // Both worktrees carry an uncommitted edit, which makes any deletion or reset visible in the
    // checks at the end.
    velmor_test::write_file(at("w") + "/a.txt", "edited\n");
    // Another repository beside this one, with a worktree of its own.
    Repo other;
    other.commit("other", "o.txt", "o\n");
    TempDir other_place;
    std::string other_wt = (other_place.path() / "B-wt").string();
    other.git({"worktree", "add", "-q", "-b", "bwt", other_wt});
    velmor_test::write_file(other_wt + "/o.txt", "edited elsewhere\n");
    // Seen from .git/worktrees, the three steps up lead to .git, to the repository and to the
    // folder that holds it; from there the path goes down into the other repository's record. This
    // needs both repositories to lie side by side, which the assertion below confirms.
    std::string walk = "../../../" + other.path().filename().string() + "/.git/worktrees/B-wt";
    ASSERT_TRUE(fs::exists(repo.path() / ".git/worktrees" / walk)) << "the name must reach the other worktree";

    auto r = velmor_test::open(repo);
    // As file paths, "../w" leaves the records folder, "w/", "./w" and "w/../w" reach the real
    // record w, and the empty name is the records folder itself. "main" is the listed name of the
    // main working tree, which cannot be removed this way.
    for (const std::string& name : {walk, std::string("../w"), std::string("w/"), std::string("./w"),
                                    std::string("w/../w"), std::string(""), std::string("main")}) {
        SCOPED_TRACE(name);
        for (bool force : {false, true}) {
            auto removed = worktrees::remove(r.get(), name, force);
            ASSERT_FALSE(removed);
            // w has an edit, yet the answer without force is about the name and not about changes,
            // so the name is checked first.
            EXPECT_EQ(removed.error().text(), "'" + name + "' is not a working tree");
        }
    }
    EXPECT_EQ(velmor_test::slurp(other_wt + "/o.txt"), "edited elsewhere\n");
    EXPECT_EQ(git_worktrees(other).count(canonical(other_wt)), 1u);
    EXPECT_EQ(velmor_test::slurp(at("w") + "/a.txt"), "edited\n");
    EXPECT_EQ(git_worktrees(repo).count(canonical(at("w"))), 1u);
}

// Linked worktrees of a superproject in which the submodule `lib` was
// initialised; commit_in_lib gives it a commit of its own, recorded on the
// worktree's branch.
class WorktreeSubmodules : public ::testing::Test {
public:
    // The members are public because the prepare functions of a test below reach them through a
    // WorktreeSubmodules reference, which protected access would not allow. `library` is the
    // submodule's origin, `super` the repository whose worktrees are tested.
    Repo library;
    Repo super;
    TempDir elsewhere;
    void SetUp() override {
        library.commit("l1", "lib.txt", "1\n");
        super.commit("base", "top.txt", "top\n");
        // git does not clone submodules from local paths by default, so this has to be allowed for
        // the command.
        super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.str(), "lib"});
        super.git({"commit", "-q", "-m", "add lib"});
    }
    // A worktree with the branch of the same name, its submodule checked out.
    std::string make(const std::string& name) {
        std::string wt = (elsewhere.path() / name).string();
        super.git({"worktree", "add", "-q", "-b", name, wt});
        // `git worktree add` leaves the submodule's folder empty. Only this step gives the
        // worktree its own clone of lib, kept under the worktree's record and apart from the one
        // in the main working tree.
        git_in(wt, {"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"});
        return wt;
    }
    // Answers the new commit's id.
    static std::string commit_in_lib(const std::string& wt) {
        velmor_test::write_file(wt + "/lib/mine.txt", "mine\n");
        git_in(wt + "/lib", {"add", "mine.txt"});
        // A submodule update leaves lib on a detached HEAD, so this commit is on no branch and has
        // not been sent anywhere.
        git_in(wt + "/lib", {"commit", "-q", "-m", "only in the worktree"});
        std::string id = velmor_test::chomp(git_in(wt + "/lib", {"rev-parse", "HEAD"}));
        // Records the new commit of lib on the worktree's own branch, so that the worktree itself
        // has nothing uncommitted.
        git_in(wt, {"commit", "-q", "-am", "record lib"});
        return id;
    }
    // The worktree, its submodule repository with the commit made there and
    // an uncommitted edit in it are all still there, as git sees them.
    void expect_kept(const std::string& wt, const std::string& commit) {
        // Expects a worktree prepared with commit_in_lib and then an unstaged edit of lib/lib.txt.
        // Without that edit the status check at the end fails.
        EXPECT_EQ(git_worktrees(super).count(canonical(wt)), 1u);
        EXPECT_EQ(velmor_test::chomp(git_in(wt + "/lib", {"rev-parse", "HEAD"})), commit);
        EXPECT_EQ(velmor_test::chomp(git_in(wt + "/lib", {"cat-file", "-t", commit})), "commit");
        EXPECT_EQ(velmor_test::chomp(git_in(wt, {"rev-parse", "HEAD:lib"})), commit);
        EXPECT_EQ(git_in(wt + "/lib", {"status", "--porcelain"}), " M lib.txt\n");
    }
};

TEST_F(WorktreeSubmodules, RemoveRefusesLikeGitAndKeepsCommitsFoundNowhereElse) {
    std::string wt = make("wt");
    std::string only_here = commit_in_lib(wt);
    velmor_test::write_file(wt + "/lib/lib.txt", "edited\n");
    auto r = velmor_test::open(super);
    auto plain = worktrees::remove(r.get(), "wt", false);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "working trees containing submodules cannot be moved or removed");
    // The fixed text above pins the wording, and this line shows that git itself refuses with the
    // same words.
    EXPECT_EQ(plain.error().text(), git_refusal(super, {"worktree", "remove", wt}));
    expect_kept(wt, only_here);

    // Force gets past the general refusal for submodules, but not past commits that would be lost
    // with the submodule's repository.
    auto forced = worktrees::remove(r.get(), "wt", true);
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error().text(), wt + " holds commits of lib that exist nowhere else — push them first");
    expect_kept(wt, only_here);

    // With its folder gone, the submodule's repository under the worktree's
    // record still holds them: forgetting the record would lose them.
    fs::rename(wt, wt + "-moved");
    auto gone = worktrees::remove(r.get(), "wt", true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), wt + " holds commits of lib that exist nowhere else — push them first");
    // Pruning must apply the same rule as removing: the folder is missing, yet the record is kept
    // and the count is 0.
    auto pruned = worktrees::prune_missing(r.get());
    ASSERT_TRUE(pruned) << pruned.error().text();
    EXPECT_EQ(*pruned, 0u);
    // The record still names the old path, so moving the folder back makes the worktree whole
    // again and the full check can be repeated.
    fs::rename(wt + "-moved", wt);
    expect_kept(wt, only_here);
}

TEST_F(WorktreeSubmodules, ForceRemovesASubmoduleWhoseCommitsLiveElsewhere) {
    struct Case {
        const char* name;
        std::function<void(const std::string&, WorktreeSubmodules&)> prepare;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const std::string&, WorktreeSubmodules&) {}},
        {"pushed",
         [](const std::string& wt, WorktreeSubmodules&) {
             commit_in_lib(wt);
             // lib is on a detached HEAD, so the target branch has to be named in full. `side` is
             // not checked out in library, so git accepts the push; the fetch then lets the
             // submodule's own refs show that origin has the commit.
             git_in(wt + "/lib", {"push", "-q", "origin", "HEAD:refs/heads/side"});
             git_in(wt + "/lib", {"fetch", "-q", "origin"});
         }},
        {"copied-to-main",
         [](const std::string& wt, WorktreeSubmodules& t) {
             commit_in_lib(wt);
             // The main working tree's lib receives the commit without any branch for it; only
             // FETCH_HEAD names it there. Force is still expected to go through.
             git_in((t.super.path() / "lib").string(), {"fetch", "-q", wt + "/lib", "HEAD"});
         }},
    };
    // A bystander with an unpushed commit and an edit, present during all cases, to show that
    // removing one worktree leaves another's submodule alone.
    std::string kept = make("kept");
    std::string kept_commit = commit_in_lib(kept);
    velmor_test::write_file(kept + "/lib/lib.txt", "edited\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wt = make(c.name);
        c.prepare(wt, *this);
        // Read now, because the worktree is gone by the time the commit is looked up.
        std::string recorded = velmor_test::chomp(git_in(wt, {"rev-parse", "HEAD:lib"}));

        auto r = velmor_test::open(super);
        // Without force even the untouched submodule is a reason to refuse, as with git.
        auto plain = worktrees::remove(r.get(), c.name, false);
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error().text(), "working trees containing submodules cannot be moved or removed");
        auto forced = worktrees::remove(r.get(), c.name, true);
        ASSERT_TRUE(forced) << forced.error().text();
        EXPECT_FALSE(fs::exists(wt));
        EXPECT_EQ(git_worktrees(super).count(canonical(wt)), 0u);
        // The commit the worktree's branch records can still be found.
        auto in_main = velmor_test::run({"git", "cat-file", "-t", recorded}, super.path() / "lib");
        // Run without a check of the exit status: depending on the case only one of the two places
        // has the commit, and git fails in the other.
        auto at_origin = velmor_test::run({"git", "cat-file", "-t", recorded}, library.path());
        EXPECT_TRUE(velmor_test::chomp(in_main.out) == "commit" || velmor_test::chomp(at_origin.out) == "commit");
        // Every other working tree's submodule is untouched.
        EXPECT_EQ(super.git({"submodule", "status"}).substr(0, 1), " ");
        expect_kept(kept, kept_commit);
    }
}

// Other worktrees and repositories inside a worktree's folder (here in an
// ignored folder) are never deleted with it.
TEST_F(Worktrees, RemoveKeepsWhatIsNestedInside) {
    git_add("outer", "outer");
    // cache.log matches the *.log rule, so git's status of the outer worktree shows nothing of
    // what lies inside. The nested worktree has to be found in some other way than by looking for
    // changes.
    fs::create_directories(at("outer") + "/cache.log");
    // A worktree of the same repository, with an edit.
    std::string inner = at("outer") + "/cache.log/inner";
    repo.git({"worktree", "add", "-q", "-b", "inner", inner});
    velmor_test::write_file(inner + "/a.txt", "inner edit\n");
    std::string inner_head = velmor_test::chomp(git_in(inner, {"rev-parse", "HEAD"}));
    // The outer worktree is checked too, since a refusal must not leave it half removed.
    auto expect_inner_kept = [&] {
        EXPECT_EQ(git_worktrees(repo).count(canonical(inner)), 1u);
        EXPECT_EQ(git_in(inner, {"status", "--porcelain"}), " M a.txt\n");
        EXPECT_EQ(velmor_test::chomp(git_in(inner, {"rev-parse", "HEAD"})), inner_head);
        EXPECT_EQ(git_worktrees(repo).count(canonical(at("outer"))), 1u);
    };
    auto r = velmor_test::open(repo);
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "plain");
        auto removed = worktrees::remove(r.get(), "outer", force);
        ASSERT_FALSE(removed);
        // Force gives the same answer: it may give up changes in the named worktree, but not
        // another worktree.
        EXPECT_EQ(removed.error().text(), at("outer") + " holds the worktree inner at " + inner +
                                              ", so it was not deleted — remove that worktree first");
        expect_inner_kept();
    }
    // Once the inner worktree is gone the outer one goes as usual.
    ASSERT_TRUE(worktrees::remove(r.get(), "inner", true));
    // No force is needed, because all that is left besides the tracked files is the ignored
    // cache.log folder.
    ASSERT_TRUE(worktrees::remove(r.get(), "outer", false));
    EXPECT_FALSE(fs::exists(at("outer")));
}

TEST_F(Worktrees, RemoveKeepsNestedRepositoriesWithTheirCommits) {
    Repo upstream;
    upstream.commit("up", "u.txt", "u\n");
    struct Case {
        const char* name;
        bool own_commits;  // a commit that no other repository has
    };
    // "own" has a commit and no remote, so deleting it loses the commit for good. "cloned" has
    // only commits that upstream has as well, so force may delete it.
    const std::vector<Case> cases = {{"own", true}, {"cloned", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        git_add(c.name, c.name);
        // deps.log is ignored, so an ordinary status would not mention the nested repository.
        std::string nested = at(c.name) + "/deps.log/nested";
        fs::create_directories(at(c.name) + "/deps.log");
        if (c.own_commits) {
            velmor_test::run({"git", "init", "-q", nested}, elsewhere.path());
            velmor_test::write_file(nested + "/n.txt", "n\n");
            git_in(nested, {"add", "n.txt"});
            git_in(nested, {"commit", "-q", "-m", "nested"});
        } else {
            velmor_test::run({"git", "clone", "-q", upstream.str(), nested}, elsewhere.path());
        }
        std::string head = velmor_test::chomp(git_in(nested, {"rev-parse", "HEAD"}));
        auto r = velmor_test::open(repo);
        auto plain = worktrees::remove(r.get(), c.name, false);
        ASSERT_FALSE(plain);
        // Ignored files alone would not stop a plain removal, but a repository among them does,
        // even the clone that holds nothing new.
        EXPECT_EQ(plain.error().text(),
                  at(c.name) + " has uncommitted changes — commit or discard them before removing it");
        EXPECT_EQ(velmor_test::chomp(git_in(nested, {"rev-parse", "HEAD"})), head);

        auto forced = worktrees::remove(r.get(), c.name, true);
        if (c.own_commits) {
            ASSERT_FALSE(forced);
            // The nested repository is named by its path within the worktree, in the same sentence
            // used for submodules.
            EXPECT_EQ(forced.error().text(), at(c.name) + " holds commits of deps.log/nested that exist nowhere else — "
                                                          "push them first");
            EXPECT_EQ(velmor_test::chomp(git_in(nested, {"rev-parse", "HEAD"})), head);
            EXPECT_EQ(git_worktrees(repo).count(canonical(at(c.name))), 1u);
        } else {
            ASSERT_TRUE(forced) << forced.error().text();
            EXPECT_FALSE(fs::exists(at(c.name)));
        }
    }
}

TEST(WorktreeNames, SanitiseBranchNames) {
    // Each character that is neither a letter, a digit nor an underscore becomes a dash, then
    // dashes at both ends go: "/fix//x/" becomes "-fix--x-" and then "fix--x". Dashes in a row
    // inside are kept. The three bytes of the em dash give one dash, so whole characters are
    // replaced and not bytes. "..." leaves nothing, so the result can be empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"feature/login", "feature-login"},
        {"/fix//x/", "fix--x"},
        {"release-1.2", "release-1-2"},
        {"a b", "a-b"},
        {"caf\xc3\xa9/x", "caf\xc3\xa9-x"},                     // letters beyond ASCII stay
        {"\xc3\xa9", "\xc3\xa9"},                                 // alone too
        {"\xe6\x97\xa5\xe6\x9c\xac/x", "\xe6\x97\xa5\xe6\x9c\xac-x"},  // 日本/x
        {"a\xe2\x80\x94" "b", "a-b"},                           // an em dash is no letter
        {"--x--", "x"},
        {"under_score", "under_score"},
        {"...", ""},
    };
    for (const auto& [branch, name] : cases) EXPECT_EQ(worktrees::sanitise(branch), name) << branch;
}

}  // namespace
