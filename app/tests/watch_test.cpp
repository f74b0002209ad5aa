// The repository watcher on real repositories: what a change reports, how
// changes are gathered into events, and how watches start, stay and end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "files.hpp"
#include "fixture.hpp"
#include "velmor_core/git.hpp"
#include "velmor_lib/watch.hpp"

namespace fs = std::filesystem;
using velmor_test::write_file;
using namespace std::chrono_literals;
using velmor_lib::watch::Changed;
using velmor_lib::watch::Event;
using velmor_lib::watch::Watched;

namespace {

// An application handle that records the events it is asked to send.
class Recorder : public velmor_lib::AppHandle {
public:
    velmor_core::Result<fs::path, std::string> data_dir() override { return fs::path("/nonexistent"); }
    // Events come from the watcher's thread while the test reads the list, hence the lock. The
    // text kept is the event name, a space and the payload, the same form that `changed` builds.
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event + " " + payload);
        cv_.notify_all();
    }
    // Waits until at least `n` events came (at most `limit`), then answers all.
    std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first sleep, so events that are already here return
        // at once. Running out of time is no error: the list comes back shorter than `n`, and
        // callers check its size.
        cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
        return events_;
    }
    // Everything that came within `span` from now.
    std::vector<std::string> after(std::chrono::milliseconds span) {
        // The lock is taken only after the sleep, so that events can be recorded meanwhile. The
        // list is not emptied first: events from before the call are in the answer too, unless
        // `clear` was called.
        std::this_thread::sleep_for(span);
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Forgets only what has arrived. A change that is still being gathered would be recorded
    // afterwards, so tests wait a while with `after` before they call this.
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Builds the expected text with the program's own `to_json`, so a comparison covers the event
// name, the path text and both flags at once.
std::string changed(const std::string& path, bool refs, bool worktree) {
    return "repo-changed " + velmor_lib::watch::to_json(Event{path, refs, worktree});
}

// A repository with one commit, an ignore rule for *.log and a tracked file
// that matches it anyway.
struct WatchedRepo : ::testing::Test {
    velmor_test::Repo repo;
    Recorder app;
    // Declared after `app` and so destroyed before it; `TearDown` has already ended the watch by
    // then.
    Watched watched;

    void SetUp() override {
        repo.write(".gitignore", "*.log\nbuild/\n");
        repo.write("a.txt", "one\n");
        repo.write("kept.log", "tracked although ignored\n");
        // `-f` is needed because kept.log matches `*.log`, and git refuses to add an ignored path
        // without it.
        repo.git({"add", "-f", ".gitignore", "a.txt", "kept.log"});
        repo.commit_staged("first");
    }
    // Runs while the repository and the recorder still exist. It is harmless after a test that has
    // already ended its watch.
    void TearDown() override { velmor_lib::watch::unwatch(watched); }

    void start(const std::string& path) {
        auto r = velmor_lib::watch::watch(app, watched, path);
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(r) << r.error();
        // Let the watcher thread open its repository before git runs beside it.
        std::this_thread::sleep_for(100ms);
    }
};

TEST(WatchEvent, PayloadIsCompactWithKeysInOrder) {
    // The other tests build their expected text with `to_json` itself, so the exact form, with its
    // key order, missing spaces and escaped quotes, is pinned down here.
    EXPECT_EQ(velmor_lib::watch::to_json(Event{"/r/x", true, false}), R"({"path":"/r/x","refs":true,"worktree":false})");
    EXPECT_EQ(velmor_lib::watch::to_json(Event{"a \"b\"", false, true}),
              R"({"path":"a \"b\"","refs":false,"worktree":true})");
}

// Pure path rules: the null repository means that no ignore rules are asked, and none of these
// paths has to exist.
TEST(WatchClassify, GitFolderAndWorkTreeRules) {
    // `common` plays the shared Git folder of a linked worktree. References and packed-refs count
    // there, but its HEAD and index belong to the main worktree and stay quiet.
    const fs::path git = "/r/.git", work = "/r", common = "/main/.git";
    struct Case {
        const char* path;
        Changed want;
    };
    // The index counts as work-tree news, since staging changes what the Changes view would show,
    // while names ending in `.lock` are quiet in both places. Folders are compared by whole names:
    // /r/.gitignore is not inside /r/.git, and /rx/file is not inside /r.
    const Case cases[] = {
        {"/r/.git/HEAD", {true, false}},
        {"/r/.git/refs/heads/feature/x", {true, false}},
        {"/r/.git/packed-refs", {true, false}},
        {"/r/.git/ORIG_HEAD", {true, false}},
        {"/r/.git/MERGE_HEAD", {true, false}},
        {"/r/.git/MERGE_MSG", {true, false}},
        {"/r/.git/REVERT_HEAD", {true, false}},
        {"/r/.git/REBASE_HEAD", {true, false}},
        {"/r/.git/CHERRY_PICK_HEAD", {true, false}},
        {"/r/.git/BISECT_LOG", {true, false}},
        {"/r/.git/sequencer/todo", {true, false}},
        {"/r/.git/rebase-merge/done", {true, false}},
        {"/r/.git/rebase-apply/0001", {true, false}},
        {"/r/.git/index", {false, true}},
        {"/r/.git/index.lock", {false, false}},
        {"/r/.git/HEAD.lock", {false, false}},
        {"/r/.git/refs/heads/main.lock", {false, false}},
        {"/r/.git/objects/ab/cdef", {false, false}},
        {"/r/.git/logs/HEAD", {false, false}},
        {"/r/.git/config", {false, false}},
        {"/r/.git/FETCH_HEAD", {false, false}},
        {"/r/.git/COMMIT_EDITMSG", {false, false}},
        {"/r/.git", {false, false}},
        {"/r/.gitignore", {false, true}},
        {"/r/src/main.cpp", {false, true}},
        {"/r/Cargo.lock", {false, false}},
        {"/r", {false, true}},
        {"/rx/file", {false, false}},
        {"/elsewhere/file", {false, false}},
        {"/main/.git/refs/heads/main", {true, false}},
        {"/main/.git/packed-refs", {true, false}},
        {"/main/.git/HEAD", {false, false}},
        {"/main/.git/index", {false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velmor_lib::watch::classify(c.path, git, work, nullptr, common), c.want) << c.path;
    }
    // A bare repository: only its own folder, and "index" is the only work-tree news.
    EXPECT_EQ(velmor_lib::watch::classify("/b.git/refs/tags/v1", "/b.git/", std::nullopt, nullptr), (Changed{true, false}));
    EXPECT_EQ(velmor_lib::watch::classify("/b.git/index", "/b.git", std::nullopt, nullptr), (Changed{false, true}));
    EXPECT_EQ(velmor_lib::watch::classify("/b.git/file", "/b.git", std::nullopt, nullptr), (Changed{false, false}));
    // /b.gitx begins with the same letters as /b.git but is a different folder, so its HEAD is no
    // news.
    EXPECT_EQ(velmor_lib::watch::classify("/b.gitx/HEAD", "/b.git", std::nullopt, nullptr), (Changed{false, false}));
}

TEST_F(WatchedRepo, ClassifyAsksTheIgnoreRulesButKeepsTrackedFiles) {
    auto opened = velmor_core::discover_open(repo.str());
    ASSERT_TRUE(opened);
    // Borrowed from `opened`, which has to outlive every use of `r`.
    git_repository* r = opened->get();
    const fs::path git = repo.path() / ".git";
    fs::create_directories(repo.path() / "build");  // "build/" matches folders only
    struct Case {
        const char* file;
        bool worktree;
    };
    // Apart from a.txt, kept.log and the folder build, nothing listed here is on disk, so the
    // names alone decide. `*.log` has no slash and matches at any depth, as sub/deep.log shows;
    // kept.log matches it too but counts because it is in the index.
    const Case cases[] = {
        {"a.txt", true},          {"new.txt", true},         {"debug.log", false}, {"sub/deep.log", false},
        {"kept.log", true},       {"build/out.o", false},    {"build", false},     {"sub/file", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velmor_lib::watch::classify(repo.path() / c.file, git, repo.path(), r).worktree, c.worktree) << c.file;
    }
    // Without the repository every work-tree path counts.
    EXPECT_TRUE(velmor_lib::watch::classify(repo.path() / "debug.log", git, repo.path(), nullptr).worktree);
}

TEST_F(WatchedRepo, EditInTheWorkTreeGivesOneWorkTreeEvent) {
    start(repo.str());
    // Twenty writes in quick succession must be gathered into a single event.
    for (int i = 0; i < 20; ++i) write_file(repo.path() / "a.txt", "edit " + std::to_string(i) + "\n");
    auto first = app.wait_for(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], changed(repo.str(), false, true));
    // `after` returns the first event as well, so a size of 1 means that no second one followed.
    EXPECT_EQ(app.after(700ms).size(), 1u) << "a burst is one event";
}

TEST_F(WatchedRepo, NewFolderInTheWorkTreeIsWatchedToo) {
    start(repo.str());
    fs::create_directories(repo.path() / "src/deep");
    // Making the folders is a change in itself. Its event is awaited and dropped, so that the next
    // one can only come from the file inside them.
    ASSERT_EQ(app.wait_for(1).size(), 1u);
    app.clear();
    // Gives the watcher a moment to cover the new folders before something is written there.
    std::this_thread::sleep_for(100ms);
    write_file(repo.path() / "src/deep/file.txt", "x");
    auto events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(repo.str(), false, true));
}

TEST_F(WatchedRepo, IgnoredFilesAndLockFilesStayQuiet) {
    start(repo.str());
    // Each of these steps touches the disk inside the watched folders, but by the rules tested
    // above none is news: an ignored file, an ignored folder and its contents, lock files made and
    // removed, and FETCH_HEAD.
    write_file(repo.path() / "debug.log", "noise");
    fs::create_directories(repo.path() / "build");
    write_file(repo.path() / "build/out.o", "noise");
    write_file(repo.path() / "tool.lock", "noise");
    write_file(repo.path() / ".git/index.lock", "x");
    fs::remove(repo.path() / ".git/index.lock");
    write_file(repo.path() / ".git/FETCH_HEAD", "x");
    // Reading changes nothing either.
    std::ifstream(repo.path() / "a.txt").get();
    // Silence can only be shown by waiting. The edit of kept.log below then proves that the watch
    // was alive all the while.
    EXPECT_TRUE(app.after(800ms).empty());

    // A tracked file that matches an ignore rule still reports its edits.
    write_file(repo.path() / "kept.log", "edited");
    auto events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(repo.str(), false, true));
}

TEST_F(WatchedRepo, CommitAndBranchMovesReportReferences) {
    start(repo.str());
    // Writes a reference and touches neither the index nor the work tree, so only `refs` may be
    // set.
    repo.git({"branch", "-f", "side", "HEAD"});
    auto events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(repo.str(), true, false));
    // Lets a late event arrive before the list is cleared, so that it is not taken for the
    // commit's.
    app.after(400ms);
    app.clear();

    write_file(repo.path() / "a.txt", "changed\n");
    repo.git({"commit", "-q", "-am", "second"});
    // The edit, the index and the branch may be reported together or in several events, so the
    // flags are collected over all that came instead of expecting one exact text.
    events = app.after(800ms);
    ASSERT_FALSE(events.empty());
    bool refs = false, worktree = false;
    for (const auto& e : events) {
        refs |= e.find("\"refs\":true") != std::string::npos;
        worktree |= e.find("\"worktree\":true") != std::string::npos;
    }
    EXPECT_TRUE(refs);
    EXPECT_TRUE(worktree);
}

TEST_F(WatchedRepo, SamePathKeepsTheWatchAnotherTextRebuildsIt) {
    start(repo.str());
    // Kept only to compare addresses; it is never read through.
    auto* before = watched.active.get();
    // A change on its way survives a second watch of the same text.
    write_file(repo.path() / "a.txt", "pending");
    // Lets the edit reach the watcher before the second call, so the change is already on its way
    // when `watch` runs again.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(velmor_lib::watch::watch(app, watched, repo.str()));
    EXPECT_EQ(watched.active.get(), before);
    auto events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(repo.str(), false, true));
    app.after(300ms);
    app.clear();

    // The same repository named differently: a new watch, events carry the new text.
    std::string slashed = repo.str() + "/";
    start(slashed);
    // Only existence is checked here. That the watch was rebuilt shows in the event below, whose
    // path ends with the slash.
    EXPECT_NE(watched.active.get(), nullptr);
    write_file(repo.path() / "a.txt", "again");
    events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(slashed, false, true));
}

TEST_F(WatchedRepo, ReplacingAWatchSilencesTheOldRepository) {
    velmor_test::Repo other;
    other.commit("o", "o.txt", "o");
    start(repo.str());
    // The same `watched` is used for both, so starting the second watch ends the first.
    start(other.str());
    write_file(repo.path() / "a.txt", "old repository");
    EXPECT_TRUE(app.after(600ms).empty());
    // An event from the new repository proves that the silence before it was not that of a dead
    // watch.
    write_file(other.path() / "o.txt", "new repository");
    auto events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(other.str(), false, true));
}

TEST_F(WatchedRepo, UnwatchEndsTheWatchAndNeverFails) {
    velmor_lib::watch::unwatch(watched);  // nothing watched: no effect
    start(repo.str());
    write_file(repo.path() / "a.txt", "pending when dropped");
    // Called right after the write, so that a change may still be waiting. It must be dropped and
    // not sent on the way out.
    velmor_lib::watch::unwatch(watched);
    EXPECT_EQ(watched.active, nullptr);
    write_file(repo.path() / "a.txt", "after");
    // Nothing was cleared since the start, so an empty list speaks for both writes, the one before
    // `unwatch` and the one after.
    EXPECT_TRUE(app.after(600ms).empty());
}

TEST_F(WatchedRepo, PathOutsideAnyRepositoryFailsAndDropsTheWatch) {
    start(repo.str());
    velmor_test::TempDir plain;
    auto r = velmor_lib::watch::watch(app, watched, plain.str());
    ASSERT_FALSE(r);
    // The message quotes the path as the caller gave it.
    EXPECT_EQ(r.error(), "could not find repository from '" + plain.str() + "'");
    // A failed call does not fall back to the former watch: the old one is gone, and the edit
    // below must stay unreported.
    EXPECT_EQ(watched.active, nullptr);
    write_file(repo.path() / "a.txt", "unwatched");
    EXPECT_TRUE(app.after(600ms).empty());
}

TEST_F(WatchedRepo, RepositoryMadeAgainAtTheSamePathIsWatchedAfresh) {
    start(repo.str());
    auto* before = watched.active.get();
    // The path text stays the same while the Git folder behind it is replaced. The text alone
    // would keep the old watch, as the test of the same path shows, so `watch` has to notice the
    // new folder.
    fs::remove_all(repo.path() / ".git");
    repo.git({"init", "-q", "-b", "main"});
    // Removing and making the Git folder may cause events of their own; they are let through and
    // dropped.
    app.after(400ms);
    app.clear();
    start(repo.str());
    EXPECT_NE(watched.active.get(), before);
    // An empty commit needs no file, and it still moves the branch.
    repo.git({"commit", "-q", "--allow-empty", "-m", "again"});
    auto events = app.wait_for(1);
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events[0].find("\"refs\":true"), std::string::npos);
}

TEST_F(WatchedRepo, ContinuousChangeGivesAnEventEverySecond) {
    start(repo.str());
    // A write every 50 ms for 2.5 seconds leaves no quiet moment. An event after about one second
    // and another after about two make the lower bound of 2; the upper bound of 4 leaves room for
    // slow machines while still ruling out one event per write.
    auto end = std::chrono::steady_clock::now() + 2500ms;
    int i = 0;
    while (std::chrono::steady_clock::now() < end) {
        write_file(repo.path() / "a.txt", std::to_string(i++));
        std::this_thread::sleep_for(50ms);
    }
    auto during = app.after(0ms).size();
    EXPECT_GE(during, 2u);
    EXPECT_LE(during, 4u);
    // The last writes came after the last event of the stream, so they must still be reported once
    // the changes stop.
    EXPECT_GT(app.wait_for(during + 1).size(), during) << "one more after the stream stops";
}

TEST(WatchBare, OnlyTheGitFolderIsWatched) {
    velmor_test::Repo source;
    source.commit("one", "f.txt", "1");
    velmor_test::TempDir dir;
    velmor_test::run({"git", "clone", "-q", "--bare", source.str(), (dir.path() / "b.git").string()}, dir.path());
    Recorder app;
    Watched watched;
    std::string bare = (dir.path() / "b.git").string();
    ASSERT_TRUE(velmor_lib::watch::watch(app, watched, bare));
    std::this_thread::sleep_for(100ms);
    // A new branch in the bare repository writes only below refs/, so `worktree` stays false.
    velmor_test::run({"git", "--git-dir", bare, "update-ref", "refs/heads/moved", "HEAD"}, dir.path());
    auto events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(bare, true, false));
    // There is no fixture here to end the watch, so the test does it while `app` and the folder
    // still exist.
    velmor_lib::watch::unwatch(watched);
}

TEST(WatchLinkedWorktree, SharedReferencesCount) {
    velmor_test::Repo main;
    main.commit("one", "f.txt", "1");
    velmor_test::TempDir dir;
    std::string wt = (dir.path() / "wt").string();
    // The linked worktree has its own HEAD and index, but its branches live in the Git folder of
    // `main`, outside `wt`.
    main.git({"worktree", "add", "-q", "-b", "feature", wt});
    Recorder app;
    Watched watched;
    ASSERT_TRUE(velmor_lib::watch::watch(app, watched, wt));
    std::this_thread::sleep_for(100ms);
    // A reference written in the shared Git folder, from the main worktree.
    main.git({"branch", "-f", "other", "HEAD"});
    auto events = app.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], changed(wt, true, false));
    app.after(400ms);
    app.clear();
    // Moves loose references into packed-refs, again in the shared folder. This may take more than
    // one step on disk, so only the first event is compared.
    main.git({"pack-refs", "--all"});
    events = app.wait_for(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], changed(wt, true, false));
    velmor_lib::watch::unwatch(watched);
}

TEST(WatchLinks, SymbolicLinksToFoldersAreNotFollowed) {
    velmor_test::Repo repo;
    repo.commit("one", "f.txt", "1");
    velmor_test::TempDir outside;
    // Both links exist before the watch starts. Followed, the first would bring in a foreign
    // folder and the second would lead back into the repository without end.
    fs::create_symlink(outside.path(), repo.path() / "link");
    fs::create_symlink(repo.path(), repo.path() / "loop");
    Recorder app;
    Watched watched;
    ASSERT_TRUE(velmor_lib::watch::watch(app, watched, repo.str()));
    std::this_thread::sleep_for(100ms);
    write_file(outside.path() / "x.txt", "outside");
    EXPECT_TRUE(app.after(600ms).empty());
    velmor_lib::watch::unwatch(watched);
}

}  // namespace
