// Repositories made by git features libgit2 does not know by itself: per-
// worktree configuration, precious objects and blob-less partial clones.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "invoke_support.hpp"

using json = nlohmann::ordered_json;
using velmor_test::Repo;

namespace {

// Both tests of refusals and tests of answers go through these two: `ok` gives a reply that can be
// indexed as JSON, `err` gives the error as text.
constexpr auto ok = velmor_test::ok_reply;
constexpr auto err = velmor_test::err_reply;

}  // namespace

// Each extension gets a repository of its own, so the setting made for one cannot help or hinder
// the other.
TEST(UnusualRepositories, ExtensionsThisProgramHandlesOpen) {
    for (const char* extension : {"worktreeConfig", "preciousObjects"}) {
        Repo repo;
        repo.commit("one");
        // libgit2 looks at `extensions.*` only from format version 1 on. At version 0 the unknown
        // extension below would be passed over and the refusal never seen.
        repo.git({"config", "core.repositoryformatversion", "1"});
        repo.git({"config", std::string("extensions.") + extension, "true"});
        auto info = ok("open_repository", {{"path", repo.str()}});
        EXPECT_EQ(info["head"], "main") << extension;
        EXPECT_EQ(ok("commit_graph", {{"path", repo.str()}, {"limit", nullptr}})["rows"].size(), 1u) << extension;
    }
    // One that this program does not handle is still refused.
    Repo repo;
    repo.commit("one");
    repo.git({"config", "core.repositoryformatversion", "1"});
    repo.git({"config", "extensions.someFutureThing", "true"});
    EXPECT_NE(err("open_repository", {{"path", repo.str()}}).find("unsupported extension name"), std::string::npos);
}

TEST(UnusualRepositories, PerWorktreeConfigurationIsReadAndNeverWritten) {
    Repo repo;
    repo.commit("one");
    repo.git({"config", "core.repositoryformatversion", "1"});
    repo.git({"config", "extensions.worktreeConfig", "true"});
    repo.git({"config", "user.name", "Repository Person"});
    repo.git({"config", "user.email", "repo@example.com"});
    // With the extension on, `--worktree` writes to a file of its own that is read after the
    // repository's configuration, so this name wins over "Repository Person".
    repo.git({"config", "--worktree", "user.name", "Worktree Person"});
    EXPECT_EQ(ok("identity", {{"path", repo.str()}})["name"], "Worktree Person");
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "user.name"})), "Worktree Person");

    // Settings this program writes go where git writes them: the
    // repository's configuration, not the worktree's.
    repo.git({"update-ref", "refs/remotes/origin/feature", "HEAD"});
    // The remote and its tracking reference are made by hand, so tracking a branch needs no fetch.
    repo.git({"config", "remote.origin.url", "https://example.com/r.git"});
    repo.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
    ok("track_remote_branch", {{"path", repo.str()}, {"remote", "origin"}, {"name", "feature"}, {"local", nullptr}});
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "--local", "branch.feature.remote"})), "origin");
    // `git config` exits with 1 when the key is not there, which shows that the worktree's file
    // was left alone.
    EXPECT_EQ(repo.try_git({"config", "--worktree", "branch.feature.remote"}).status, 1);
}

TEST(UnusualRepositories, ABloblessPartialCloneSaysWhatIsMissing) {
    Repo origin;
    origin.commit("one", "notes.txt", "first\n");
    origin.commit("two", "notes.txt", "first\nsecond\n");
    origin.commit("three", "other.txt", "other\n");
    // Without this the serving side ignores the filter and sends every blob.
    origin.git({"config", "uploadpack.allowFilter", "true"});
    velmor_test::TempDir dir;
    auto clone = velmor_test::run({"git", "clone", "-q", "--filter=blob:none", "--sparse", "--no-local",
                                   "file://" + origin.str(), "c"},
                                  dir.path());
    ASSERT_EQ(clone.status, 0) << clone.err;
    std::string path = (dir.path() / "c").string();
    // The commits are all there: the graph reads.
    EXPECT_EQ(ok("commit_graph", {{"path", path}, {"limit", nullptr}})["rows"].size(), 3u);
    // The older contents of notes.txt were never fetched.
    std::string two = origin.rev("HEAD~1");
    const std::string missing = "this partial clone does not have the contents of notes.txt; fetch them with git";
    EXPECT_EQ(err("commit_detail", {{"path", path}, {"id", two}}), missing);
    EXPECT_EQ(err("file_history", {{"path", path}, {"file", "notes.txt"}, {"limit", nullptr}}), missing);
    EXPECT_EQ(err("blame", {{"path", path}, {"file", "notes.txt"}}), missing);
    // What is there still reads.
    EXPECT_EQ(ok("commit_detail", {{"path", path}, {"id", origin.rev("HEAD")}})["files"].size(), 1u);
}
