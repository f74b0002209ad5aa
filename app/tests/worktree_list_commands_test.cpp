// The worktree and submodule commands through the real dispatcher, against
// git on the same fixtures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "files.hpp"
#include "fixture.hpp"
#include "invoke_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using velmor_test::err_text;
using velmor_test::invoke;
using velmor_test::ok_json;
using velmor_test::payload;
using velmor_test::Repo;
using velmor_test::TempDir;

namespace {

// Resolves symlinks and accepts a path that doesn't exist, then drops trailing slashes, so
// "/tmp/x/" and "/tmp/x" compare equal. The size check keeps "/" itself.
std::string canonical(const std::string& p) {
    std::string s = fs::weakly_canonical(fs::path(p)).string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// The steps build on each other: `at` is created, refused removal while dirty, removed by force,
// then used again for the prune case.
TEST(WorktreeListCommands, AddListRemovePrune) {
    Repo r;
    r.commit("base", "a.txt", "a\n");
    TempDir elsewhere;
    std::string at = (elsewhere.path() / "login").string();

    auto main_only = invoke("worktrees", payload(r)).line;
    EXPECT_EQ(main_only, "ok [{\"name\":\"main\",\"path\":" + json(r.str() + "/").dump() +
                             ",\"branch\":\"main\",\"isMain\":true,\"isCurrent\":true,\"missing\":false}]");

    auto added = ok_json(invoke("add_worktree", payload(r, {{"at", at}, {"branch", "feature/login"}})));
    EXPECT_EQ(canonical(added.get<std::string>()), canonical(at));
    EXPECT_NE(r.git({"worktree", "list", "--porcelain"}).find("branch refs/heads/feature/login"), std::string::npos);

    auto list = ok_json(invoke("worktrees", payload(r)));
    ASSERT_EQ(list.size(), 2u);
    // The name follows the branch, with its slash turned into a dash, and not the folder, which is
    // "login".
    EXPECT_EQ(list[1]["name"], "feature-login");
    EXPECT_EQ(list[1]["branch"], "feature/login");
    EXPECT_EQ(list[1]["isMain"], false);

    // A fresh path, ".../login2", leaves the branch already in use as the reason for the refusal.
    EXPECT_EQ(err_text(invoke("add_worktree", payload(r, {{"at", at + "2"}, {"branch", "main"}}))),
              "main is already checked out in " + r.str() + "/ — git allows a branch in one worktree at a time");

    // a.txt is tracked with "a\n", so this edit makes the tree dirty; removal without force must
    // refuse and leave it in place for the forced one.
    velmor_test::write_file(at + "/a.txt", "changed\n");
    EXPECT_EQ(err_text(invoke("remove_worktree", payload(r, {{"name", "feature-login"}, {"force", false}}))),
              added.get<std::string>() + " has uncommitted changes — commit or discard them before removing it");
    EXPECT_EQ(invoke("remove_worktree", payload(r, {{"name", "feature-login"}, {"force", true}})).line, "ok null");
    EXPECT_FALSE(fs::exists(at));
    EXPECT_EQ(r.git({"worktree", "list", "--porcelain"}).find("feature/login"), std::string::npos);

    // The removal above also dropped git's record, so nothing is left to prune.
    EXPECT_EQ(invoke("prune_worktrees", payload(r)).line, "ok 0");
    r.git({"worktree", "add", "-q", "-b", "later", at});
    // Only the folder goes; git's record of it stays, so the entry is listed as missing and prune
    // counts 1.
    fs::remove_all(at);
    EXPECT_EQ(ok_json(invoke("worktrees", payload(r)))[1]["missing"], true);
    EXPECT_EQ(invoke("prune_worktrees", payload(r)).line, "ok 1");
    EXPECT_EQ(r.git({"worktree", "list", "--porcelain"}).find("later"), std::string::npos);

    EXPECT_FALSE(err_text(invoke("remove_worktree", payload(r, {{"name", "none"}, {"force", false}}))).empty());
    // Only names git lists, as git words it.
    EXPECT_EQ(err_text(invoke("remove_worktree", payload(r, {{"name", "../none"}, {"force", true}}))),
              "'../none' is not a working tree");
    // Git's own wording for an unknown name, which the command's error repeats without the "fatal:
    // " prefix.
    auto by_git = r.try_git({"worktree", "remove", "none"});
    EXPECT_EQ(velmor_test::chomp(by_git.err), "fatal: 'none' is not a working tree");
}

TEST(WorktreeListCommands, Submodules) {
    Repo library, super;
    std::string tip = library.commit("first", "lib.txt", "1\n");
    super.commit("base", "top.txt", "top\n");
    // Git by default refuses to clone a submodule from a local path; the setting allows it for
    // this one call.
    super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.str(), "lib"});
    super.git({"commit", "-q", "-m", "add lib"});

    // A fresh add checks out the library's tip, so the recorded and checked-out commits are equal
    // and nothing is modified.
    EXPECT_EQ(invoke("submodules", payload(super)).line,
              "ok [{\"name\":\"lib\",\"path\":\"lib\",\"url\":" + json(library.str()).dump() + ",\"recorded\":\"" + tip +
                  "\",\"checkedOut\":\"" + tip + "\",\"initialised\":true,\"modified\":false}]");
    EXPECT_EQ(invoke("update_submodule", payload(super, {{"name", "lib"}})).line, "ok null");
    EXPECT_FALSE(err_text(invoke("update_submodule", payload(super, {{"name", "nothing"}}))).empty());
    // A repository without submodules gives an empty list, not an error.
    EXPECT_EQ(invoke("submodules", payload(library)).line, "ok []");
}
