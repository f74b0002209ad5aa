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

std::string canonical(const std::string& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(fs::path(p), ec);
    std::string s = (ec ? fs::path(p) : c).string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// `git worktree list --porcelain` as path -> branch ("HEAD" when detached).
std::map<std::string, std::string> git_worktrees(Repo& repo) {
    std::map<std::string, std::string> out;
    std::istringstream in(repo.git({"worktree", "list", "--porcelain"}));
    std::string line, path;
    while (std::getline(in, line)) {
        if (line.rfind("worktree ", 0) == 0) {
            path = canonical(line.substr(9));
            out[path] = "";
        } else if (line.rfind("branch refs/heads/", 0) == 0) {
            out[path] = line.substr(18);
        } else if (line == "detached") {
            out[path] = "HEAD";
        }
    }
    return out;
}

std::map<std::string, std::string> our_worktrees(const std::vector<worktrees::Worktree>& list) {
    std::map<std::string, std::string> out;
    for (const auto& w : list) out[canonical(w.path)] = w.branch.value_or("");
    return out;
}

std::vector<worktrees::Worktree> listed(const Repo& repo) {
    auto r = velmor_test::open(repo);
    auto l = worktrees::list(r.get());
    if (!l) throw std::runtime_error(l.error().text());
    return *l;
}

class Worktrees : public ::testing::Test {
protected:
    Repo repo;
    TempDir elsewhere;
    void SetUp() override {
        repo.write(".gitignore", "*.log\n");
        repo.commit("base", "a.txt", "one\n");
        repo.commit("second", "a.txt", "two\n");
    }
    std::string at(const std::string& name) const { return (elsewhere.path() / name).string(); }
    void git_add(const std::string& name, const std::string& branch) {
        repo.git({"worktree", "add", "-q", "-b", branch, at(name)});
    }
};

TEST_F(Worktrees, ListMatchesGit) {
    git_add("feature", "feature");
    repo.git({"worktree", "add", "-q", "--detach", at("detached"), "HEAD~1"});
    auto list = listed(repo);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "main");
    EXPECT_TRUE(list[0].is_main);
    EXPECT_TRUE(list[0].is_current);
    EXPECT_FALSE(list[0].missing);
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].is_main);
        EXPECT_FALSE(list[i].is_current);
        EXPECT_FALSE(list[i].missing);
    }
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
    auto removed = worktrees::remove(r.get(), "feature", true);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "that is the repository's own directory, not a worktree added beside it");
    EXPECT_TRUE(fs::exists(at("feature") + "/a.txt"));
}

TEST_F(Worktrees, BareRepositoryListsOnlyLinkedOnes) {
    TempDir holder;
    std::string bare = (holder.path() / "bare.git").string();
    repo.git({"clone", "-q", "--bare", repo.str(), bare});
    velmor_test::run({"git", "-C", bare, "worktree", "add", "-q", at("w"), "main"}, holder.path());
    auto r = velmor_test::open(bare);
    auto list = worktrees::list(r.get());
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "w");
    EXPECT_EQ((*list)[0].branch, "main");
    EXPECT_FALSE((*list)[0].is_current);
}

TEST_F(Worktrees, AddCreatesTheBranchAtHeadAndNamesTheWorktree) {
    auto r = velmor_test::open(repo);
    auto added = worktrees::add(r.get(), at("login"), "feature/login");
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(canonical(*added), canonical(at("login")));
    EXPECT_EQ(repo.rev("feature/login"), repo.rev("HEAD"));
    EXPECT_TRUE(fs::exists(repo.path() / ".git/worktrees/feature-login"));
    EXPECT_EQ(git_worktrees(repo)[canonical(at("login"))], "feature/login");
    EXPECT_EQ(velmor_test::chomp(velmor_test::run({"git", "status", "--porcelain"}, at("login")).out), "");

    // An existing branch is checked out where it is.
    repo.git({"branch", "older", "HEAD~1"});
    auto older = worktrees::add(r.get(), at("older"), "older");
    ASSERT_TRUE(older) << older.error().text();
    EXPECT_EQ(velmor_test::chomp(velmor_test::run({"git", "rev-parse", "HEAD"}, at("older")).out),
              repo.rev("HEAD~1"));
}

TEST_F(Worktrees, AddRefusesABranchCheckedOutElsewhere) {
    auto r = velmor_test::open(repo);
    auto own = worktrees::add(r.get(), at("x"), "main");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().text(), "main is already checked out in " + std::string(git_repository_workdir(r.get())) +
                                      " — git allows a branch in one worktree at a time");
    EXPECT_FALSE(fs::exists(at("x")));

    git_add("feature", "feature");
    auto again = worktrees::add(r.get(), at("y"), "feature");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, worktrees::Error::Kind::BranchCheckedOut);
    EXPECT_FALSE(fs::exists(at("y")));

    // A worktree whose folder is gone does not hold its branch for this test.
    fs::remove_all(at("feature"));
    auto after = worktrees::add(r.get(), at("z"), "feature");
    if (!after) {
        EXPECT_NE(after.error().kind, worktrees::Error::Kind::BranchCheckedOut);
    }
}

TEST_F(Worktrees, RemoveDeletesOnlyWhatHoldsNoWork) {
    struct Case {
        const char* what;
        std::function<void(const std::string&, Repo&)> prepare;
        bool force;
        bool removed;
        std::string error;  // a part of the refusal
    };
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
            EXPECT_FALSE(fs::exists(repo.path() / ".git/worktrees" / name));
        } else {
            EXPECT_FALSE(removed);
            if (!removed) {
                EXPECT_NE(removed.error().text().find(c.error), std::string::npos) << removed.error().text();
            }
            EXPECT_TRUE(fs::exists(at(name) + "/a.txt"));
            EXPECT_EQ(listed_by_git.count(canonical(at(name))), 1u);
        }
    }
}

TEST_F(Worktrees, RemoveLeavesAFolderThatIsNoLongerTheWorktree) {
    git_add("w", "w");
    // The folder was replaced by a repository of its own.
    fs::remove_all(at("w"));
    velmor_test::run({"git", "init", "-q", at("w")}, elsewhere.path());
    velmor_test::write_file(at("w") + "/precious.txt", "keep me\n");
    auto r = velmor_test::open(repo);
    auto removed = worktrees::remove(r.get(), "w", true);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().text().find("so it was not deleted"), std::string::npos) << removed.error().text();
    EXPECT_TRUE(fs::exists(at("w") + "/precious.txt"));
}

TEST_F(Worktrees, RemoveCountsAnUnreadableFolderAsHoldingWork) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    git_add("w", "w");
    fs::create_directory(at("w") + "/closed");
    velmor_test::write_file(at("w") + "/closed/x", "x\n");
    fs::permissions(at("w") + "/closed", fs::perms::none);
    auto r = velmor_test::open(repo);
    auto removed = worktrees::remove(r.get(), "w", false);
    fs::permissions(at("w") + "/closed", fs::perms::owner_all);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, worktrees::Error::Kind::Dirty);
}

TEST_F(Worktrees, MissingFoldersArePrunedAndRemovedByRecordOnly) {
    git_add("gone", "gone");
    git_add("kept", "kept");
    git_add("gone-locked", "gone-locked");
    repo.git({"worktree", "lock", at("gone-locked")});
    fs::remove_all(at("gone"));
    fs::remove_all(at("gone-locked"));

    auto list = listed(repo);
    std::map<std::string, worktrees::Worktree> by_name;
    for (const auto& w : list) by_name[w.name] = w;
    EXPECT_TRUE(by_name["gone"].missing);
    EXPECT_FALSE(by_name["gone"].branch.has_value());
    EXPECT_FALSE(by_name["kept"].missing);
    EXPECT_EQ(by_name["kept"].branch, "kept");

    auto r = velmor_test::open(repo);
    auto pruned = worktrees::prune_missing(r.get());
    ASSERT_TRUE(pruned) << pruned.error().text();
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
}

TEST(WorktreeNames, SanitiseBranchNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"feature/login", "feature-login"}, {"/fix//x/", "fix--x"},   {"release-1.2", "release-1-2"},
        {"a b", "a-b"},                     {"caf\xc3\xa9/x", "caf--x"}, {"--x--", "x"},
        {"under_score", "under_score"},     {"...", ""},
    };
    for (const auto& [branch, name] : cases) EXPECT_EQ(worktrees::sanitise(branch), name) << branch;
}

}  // namespace
