// Fetch, pull, push and clone against real servers on this machine: a bare
// repository over file:// and git http-backend over HTTP with Basic
// authentication.
#include <gtest/gtest.h>

#include <functional>

#include "git_servers.hpp"
#include "remote_support.hpp"
#include "velmor_core/remote/remote.hpp"

namespace remote = velmor_core::remote;
using remote_test::World;
using velmor_test::Repo;

namespace {

std::string error_text(const remote::Error& e) { return e.text(); }

std::string server_tip(Repo& server, const std::string& branch) {
    auto r = server.try_git({"rev-parse", "--verify", "-q", "refs/heads/" + branch});
    return r.status == 0 ? velmor_test::chomp(r.out) : "none";
}

}  // namespace

TEST(Pull, FastForwardsOnlyAndSaysWhy) {
    struct Case {
        const char* what;
        int theirs;  // commits somebody else pushes
        int ours;    // local commits made first
        std::string expect;  // "up", "ff N" or an error text
    };
    const Case cases[] = {
        {"nothing new", 0, 0, "up"},
        {"one arrives", 1, 0, "ff 1"},
        {"two arrive", 2, 0, "ff 2"},
        {"local commits only", 0, 2, "up"},
        {"both moved", 3, 2,
         "main and its upstream have both moved — 2 here, 3 there. Velmor will not merge or rebase this for you: "
         "restack main onto its upstream so you can see what moves."},
    };
    for (const auto& c : cases) {
        World w;
        std::string remote_tip = c.theirs ? w.advance_server(c.theirs) : w.base;
        for (int i = 0; i < c.ours; ++i) w.mine.commit("ours " + std::to_string(i), "ours.txt", std::to_string(i));
        std::string before = w.mine.rev("HEAD");
        auto repo = remote_test::open(w.mine.str());
        auto r = remote::pull(repo.get(), "origin");
        std::string got = !r ? error_text(r.error()) : r->up_to_date ? "up" : "ff " + std::to_string(r->forwarded);
        EXPECT_EQ(got, c.expect) << c.what;
        // The fetch always lands; the branch moves only on a fast-forward.
        EXPECT_EQ(w.mine.rev("origin/main"), remote_tip) << c.what;
        if (got.starts_with("ff ")) {
            EXPECT_EQ(w.mine.rev("HEAD"), remote_tip) << c.what;
            EXPECT_EQ(velmor_test::chomp(w.mine.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
            EXPECT_EQ(velmor_test::chomp(w.mine.git({"reflog", "-1", "--format=%gs", "main"})), "pull: fast-forward");
            EXPECT_EQ(w.mine.git({"status", "--porcelain"}), "") << c.what;
        } else {
            EXPECT_EQ(w.mine.rev("HEAD"), before) << c.what;
        }
    }
}

TEST(Pull, RefusesWithoutATrackingBranchOrWithChangesInTheWay) {
    World w;
    w.advance_server(1);
    auto repo = remote_test::open(w.mine.str());

    w.mine.git({"checkout", "-q", "--detach"});
    auto detached = remote::pull(repo.get(), "origin");
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error().text(),
              "HEAD is not tracking anything yet, so there is nowhere to push it without saying where");

    w.mine.git({"checkout", "-q", "-b", "loose"});
    auto loose = remote::pull(repo.get(), "origin");
    ASSERT_FALSE(loose.ok());
    EXPECT_EQ(loose.error().kind, remote::Error::Kind::NotTracking);
    EXPECT_EQ(loose.error().name, "loose");

    auto unknown = remote::pull(repo.get(), "elsewhere");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "there is no remote called elsewhere");

    // A local change to a file the fast-forward rewrites stops it before
    // anything moves.
    w.mine.git({"checkout", "-q", "main"});
    w.mine.write("theirs.txt", "mine, not committed\n");
    std::string before = w.mine.rev("HEAD");
    auto blocked = remote::pull(repo.get(), "origin");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().kind, remote::Error::Kind::Git);
    EXPECT_EQ(w.mine.rev("HEAD"), before);
    EXPECT_EQ(w.mine.read("theirs.txt"), "mine, not committed\n");
}

TEST(Push, PlainLeaseAndForce) {
    World w;
    auto repo = remote_test::open(w.mine.str());
    auto push = [&](const std::string& branch, remote::PushMode mode) {
        auto r = remote::push(repo.get(), "origin", branch, mode);
        return r ? std::string("ok") : r.error().text();
    };
    const std::string moved =
        "refs/heads/feature has moved on the remote since you last fetched. Fetch and look at what arrived before "
        "forcing — somebody else's commits are on the other end.";

    // A new branch, pushed plainly: the server has it and so does the
    // remote-tracking branch, written by the push even where the remote's
    // fetch refspec does not cover it.
    w.mine.git({"config", "remote.origin.fetch", "+refs/heads/main:refs/remotes/origin/main"});
    w.mine.git({"checkout", "-q", "-b", "feature"});
    std::string first = w.mine.commit("feature one", "f.txt", "1\n");
    EXPECT_EQ(push("feature", remote::PushMode::Plain), "ok");
    EXPECT_EQ(server_tip(w.server, "feature"), first);
    EXPECT_EQ(w.mine.rev("refs/remotes/origin/feature"), first);
    EXPECT_EQ(velmor_test::chomp(w.mine.git({"reflog", "-1", "--format=%gs", "refs/remotes/origin/feature"})), "push");

    // Amended: a plain push is refused, a lease push goes through because the
    // server still has what this repository last saw there.
    w.mine.git({"commit", "-q", "--amend", "-m", "feature one, amended"});
    std::string amended = w.mine.rev("HEAD");
    EXPECT_NE(push("feature", remote::PushMode::Plain), "ok");
    EXPECT_EQ(server_tip(w.server, "feature"), first);
    EXPECT_EQ(push("feature", remote::PushMode::Lease), "ok");
    EXPECT_EQ(server_tip(w.server, "feature"), amended);

    // Somebody else moves it: the lease no longer holds and nothing is sent.
    w.theirs.git({"fetch", "-q", "origin"});
    w.theirs.git({"checkout", "-q", "-b", "feature", "origin/feature"});
    std::string other = w.theirs.commit("their feature", "t.txt", "t\n");
    w.theirs.git({"push", "-q", "origin", "feature"});
    w.mine.git({"commit", "-q", "--amend", "-m", "feature one, again"});
    EXPECT_EQ(push("feature", remote::PushMode::Lease), moved);
    EXPECT_EQ(server_tip(w.server, "feature"), other);
    EXPECT_EQ(w.mine.rev("refs/remotes/origin/feature"), amended);

    // Forced: replaced whatever is there.
    std::string forced = w.mine.rev("HEAD");
    EXPECT_EQ(push("feature", remote::PushMode::Force), "ok");
    EXPECT_EQ(server_tip(w.server, "feature"), forced);
    EXPECT_EQ(w.mine.rev("refs/remotes/origin/feature"), forced);

    // A lease without any remote-tracking branch holds only while the server
    // lacks the branch.
    w.mine.git({"checkout", "-q", "-b", "fresh", "main"});
    w.mine.commit("fresh", "fresh.txt", "x\n");
    EXPECT_EQ(push("fresh", remote::PushMode::Lease), "ok");
    w.mine.git({"update-ref", "-d", "refs/remotes/origin/fresh"});
    EXPECT_EQ(push("fresh", remote::PushMode::Lease),
              "refs/heads/fresh has moved on the remote since you last fetched. Fetch and look at what arrived before "
              "forcing — somebody else's commits are on the other end.");

    auto none = remote::push(repo.get(), "nowhere", "feature", remote::PushMode::Plain);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "there is no remote called nowhere");
}

TEST(Push, LeaseIgnoresAnUpstreamOnAnotherBranch) {
    // The branch tracks main (as a branch made from origin/main does); the
    // lease still holds on origin/feature, not on the upstream.
    World w;
    auto repo = remote_test::open(w.mine.str());
    w.mine.git({"checkout", "-q", "-b", "feature", "--track", "origin/main"});
    w.mine.commit("feature", "f.txt", "1\n");
    ASSERT_TRUE(remote::push(repo.get(), "origin", "feature", remote::PushMode::Plain).ok());
    w.advance_server(1);
    w.mine.git({"fetch", "-q", "origin"});
    w.mine.git({"commit", "-q", "--amend", "-m", "feature, amended"});
    auto r = remote::push(repo.get(), "origin", "feature", remote::PushMode::Lease);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().text());
    EXPECT_EQ(server_tip(w.server, "feature"), w.mine.rev("HEAD"));
}

TEST(Push, SetsTheUpstreamOnlyWhereThereIsNone) {
    // Pushed to a bare repository named by its path. The upstream is what
    // git itself answers for feature@{upstream} afterwards.
    struct Case {
        const char* name;
        std::function<void(World&)> setup;
        remote::PushMode mode;
        bool pushed;
        std::string upstream;  // "none": git knows none
    };
    const Case cases[] = {
        {"no upstream yet", [](World&) {}, remote::PushMode::Plain, true, "loop/feature"},
        {"no upstream, lease", [](World&) {}, remote::PushMode::Lease, true, "loop/feature"},
        {"no upstream, forced", [](World&) {}, remote::PushMode::Force, true, "loop/feature"},
        {"tracking origin/main already",
         [](World& w) { w.mine.git({"branch", "-q", "-u", "origin/main", "feature"}); }, remote::PushMode::Plain, true,
         "origin/main"},
        {"tracking a branch that is gone",
         [](World& w) {
             w.mine.git({"config", "branch.feature.remote", "origin"});
             w.mine.git({"config", "branch.feature.merge", "refs/heads/gone"});
         },
         remote::PushMode::Plain, true, "none"},
        {"refused: the server has other commits there",
         [](World& w) {
             w.theirs.git({"checkout", "-q", "-b", "feature"});
             w.theirs.commit("their feature", "t.txt", "t\n");
             w.theirs.git({"push", "-q", "origin", "feature"});
         },
         remote::PushMode::Plain, false, "none"},
        {"refused: the lease does not hold",
         [](World& w) {
             w.theirs.git({"checkout", "-q", "-b", "feature"});
             w.theirs.commit("their feature", "t.txt", "t\n");
             w.theirs.git({"push", "-q", "origin", "feature"});
         },
         remote::PushMode::Lease, false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.mine.git({"remote", "add", "loop", w.server.str()});
        w.mine.git({"checkout", "-q", "-b", "feature", "main"});
        std::string tip = w.mine.commit("feature one", "f.txt", "1\n");
        c.setup(w);
        auto repo = remote_test::open(w.mine.str());
        auto r = remote::push(repo.get(), "loop", "feature", c.mode);
        EXPECT_EQ(r.ok(), c.pushed) << (r ? "" : r.error().text());
        EXPECT_EQ(server_tip(w.server, "feature") == tip, c.pushed);
        auto u = w.mine.try_git({"rev-parse", "--abbrev-ref", "feature@{upstream}"});
        EXPECT_EQ(u.status == 0 ? velmor_test::chomp(u.out) : "none", c.upstream);
        // Where the push set the upstream, it answers from now on: level
        // now, one apart on each side once the branch is amended.
        if (c.pushed && c.upstream == "loop/feature") {
            auto t = remote::tracking(repo.get(), "feature");
            ASSERT_TRUE(t.ok() && t->has_value());
            EXPECT_EQ((*t)->ahead + (*t)->behind, 0u);
            w.mine.git({"commit", "-q", "--amend", "-m", "feature one, amended"});
            t = remote::tracking(repo.get(), "feature");
            ASSERT_TRUE(t.ok() && t->has_value());
            EXPECT_EQ((*t)->ahead, 1u);
            EXPECT_EQ((*t)->behind, 1u);
        }
    }
}

TEST(Clone, IntoAnEmptyFolderOnly) {
    World w;
    velmor_test::TempDir dir;
    auto target = dir.path() / "copy";
    auto r = remote::clone(remote_test::file_url(w.server), target);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(std::string(git_repository_workdir(r->get())), target.string() + "/");
    auto head = velmor_test::run({"git", "rev-parse", "HEAD"}, target);
    EXPECT_EQ(velmor_test::chomp(head.out), w.base);
    EXPECT_EQ(velmor_test::slurp(target / "a.txt"), "a\n");

    auto busy = dir.path() / "busy";
    std::filesystem::create_directories(busy);
    velmor_test::write_file(busy / "keep.txt", "mine\n");
    auto refused = remote::clone(remote_test::file_url(w.server), busy);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, remote::Error::Kind::Git);
    EXPECT_NE(refused.error().text().find("exists and is not an empty directory"), std::string::npos)
        << refused.error().text();
    EXPECT_EQ(velmor_test::slurp(busy / "keep.txt"), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(busy / ".git"));
}

// A repository on this machine, reached by its path or a file:// URL, keeps
// its own receive rules and hooks, as it does for git push.
TEST(Push, ALocalRemoteKeepsItsReceiveRulesAndHooks) {
    for (bool by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "path" : "file URL");
        World w;
        if (by_path) w.mine.git({"remote", "set-url", "origin", w.server.str()});
        auto repo = remote_test::open(w.mine.str());
        auto push = [&](remote::PushMode mode) {
            auto r = remote::push(repo.get(), "origin", "main", mode);
            return r ? std::string("ok") : r.error().text();
        };
        std::string theirs = w.advance_server(1);
        w.mine.commit("mine", "m.txt", "m\n");

        // receive.denyNonFastForwards: a forced push is refused as git's is,
        // and the server keeps its commit.
        w.server.git({"config", "receive.denyNonFastForwards", "true"});
        EXPECT_EQ(push(remote::PushMode::Force), "the remote declined the update of refs/heads/main: non-fast-forward");
        EXPECT_EQ(server_tip(w.server, "main"), theirs);
        EXPECT_EQ(w.mine.rev("refs/remotes/origin/main"), w.base);
        w.server.git({"config", "--unset", "receive.denyNonFastForwards"});

        // A pre-receive hook that refuses stops a plain push.
        w.mine.git({"pull", "-q", "--rebase", "origin", "main"});
        std::string mine = w.mine.rev("HEAD");
        auto hooks = w.server.path() / "hooks";
        velmor_test::write_file(hooks / "pre-receive", "#!/bin/sh\necho no pushes today >&2\nexit 1\n");
        velmor_test::write_file(hooks / "post-receive", "#!/bin/sh\ncat > \"$GIT_DIR/received\"\n");
        std::filesystem::permissions(hooks / "pre-receive", std::filesystem::perms::owner_all);
        std::filesystem::permissions(hooks / "post-receive", std::filesystem::perms::owner_all);
        EXPECT_EQ(push(remote::PushMode::Plain), "the remote declined the update of refs/heads/main: pre-receive hook declined");
        EXPECT_EQ(server_tip(w.server, "main"), theirs);
        EXPECT_FALSE(std::filesystem::exists(w.server.path() / "received"));

        // Once the hook lets it through, the push lands and post-receive runs.
        std::filesystem::remove(hooks / "pre-receive");
        EXPECT_EQ(push(remote::PushMode::Plain), "ok");
        EXPECT_EQ(server_tip(w.server, "main"), mine);
        EXPECT_EQ(w.mine.rev("refs/remotes/origin/main"), mine);
        EXPECT_EQ(velmor_test::slurp(w.server.path() / "received"), theirs + " " + mine + " refs/heads/main\n");
    }
}

TEST(Push, ACheckedOutBranchOfALocalRepositoryIsNotOverwritten) {
    // git refuses to move the branch a non-bare repository has checked out.
    Repo other;
    other.commit("base", "a.txt", "a\n");
    Repo mine;
    remote_test::attach(mine, remote_test::file_url(other));
    mine.commit("mine", "m.txt", "m\n");
    std::string before = other.rev("main");
    auto repo = remote_test::open(mine.str());
    auto r = remote::push(repo.get(), "origin", "main", remote::PushMode::Plain);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "the remote declined the update of refs/heads/main: branch is currently checked out");
    EXPECT_EQ(other.rev("main"), before);
}

TEST(Fetch, OverALocalPathBringsOnlyTagsOfWhatItFetched) {
    // Tags on history the fetched branches lead to come; a tag on an
    // unrelated branch does not, as with git and with HTTP.
    for (bool by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "path" : "file URL");
        World w;
        if (by_path) w.mine.git({"remote", "set-url", "origin", w.server.str()});
        w.theirs.git({"checkout", "-q", "--orphan", "side"});
        w.theirs.commit("unrelated", "u.txt", "u\n");
        w.theirs.git({"tag", "unrelated"});
        w.theirs.git({"push", "-q", "origin", "unrelated"});
        w.theirs.git({"checkout", "-q", "main"});
        std::string tip = w.advance_server(1);
        w.theirs.git({"tag", "-a", "-m", "release", "v1", tip});
        w.theirs.git({"push", "-q", "origin", "v1"});
        w.mine.git({"config", "remote.origin.fetch", "+refs/heads/main:refs/remotes/origin/main"});

        auto repo = remote_test::open(w.mine.str());
        auto r = remote::fetch(repo.get(), "origin");
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(w.mine.rev("refs/remotes/origin/main"), tip);
        EXPECT_EQ(velmor_test::chomp(w.mine.git({"tag", "--list"})), "v1");
    }
}
