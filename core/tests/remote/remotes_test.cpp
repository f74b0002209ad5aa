// The remote list, the default remote, managing remotes and the tracking
// state of branches, compared with git where it has an answer.
#include <gtest/gtest.h>

#include <sstream>

#include "remote_support.hpp"
#include "velmor_core/remote/remote.hpp"

namespace remote = velmor_core::remote;
using velmor_test::Repo;

namespace {

// Our tracking state in the words of `git for-each-ref --format=%(upstream:track)`.
std::string track_words(const remote::Tracked& t) {
    if (t.gone) return "[gone]";
    if (t.ahead && t.behind) return "[ahead " + std::to_string(t.ahead) + ", behind " + std::to_string(t.behind) + "]";
    if (t.ahead) return "[ahead " + std::to_string(t.ahead) + "]";
    if (t.behind) return "[behind " + std::to_string(t.behind) + "]";
    return "";
}

}  // namespace

TEST(Remotes, ListDefaultAndManage) {
    Repo repo;
    repo.commit("one");
    auto r = remote_test::open(repo.str());
    EXPECT_EQ(remote::default_remote(r.get()), std::nullopt);

    struct Step {
        std::vector<std::string> remotes;  // added in this order
        std::string expect;
    };
    const Step steps[] = {
        {{"upstream", "origin"}, "origin"},
        {{"fork", "upstream"}, "fork"},
        {{"zeta"}, "zeta"},
    };
    for (const auto& s : steps) {
        Repo fresh;
        auto f = remote_test::open(fresh.str());
        for (const auto& name : s.remotes)
            ASSERT_TRUE(remote::add(f.get(), name, "https://example.com/" + name + ".git").ok());
        EXPECT_EQ(remote::default_remote(f.get()).value_or("none"), s.expect);
    }

    ASSERT_TRUE(remote::add(r.get(), "origin", "https://example.com/o.git").ok());
    repo.git({"config", "remote.origin.pushurl", "ssh://git@example.com/o.git"});
    ASSERT_TRUE(remote::add(r.get(), "mirror", "/srv/mirror.git").ok());
    EXPECT_FALSE(remote::add(r.get(), "origin", "https://example.com/again.git").ok());
    EXPECT_FALSE(remote::add(r.get(), "bad name", "https://example.com/x.git").ok());
    auto list = remote::remotes(r.get());
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "mirror");
    EXPECT_EQ((*list)[0].url, "/srv/mirror.git");
    EXPECT_EQ((*list)[0].push_url, std::nullopt);
    EXPECT_EQ((*list)[1].name, "origin");
    EXPECT_EQ((*list)[1].push_url.value_or(""), "ssh://git@example.com/o.git");
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.mirror.fetch"})), "+refs/heads/*:refs/remotes/mirror/*");

    // Renaming moves the default refspec and the remote-tracking branches;
    // a hand-written refspec is handed back.
    repo.git({"update-ref", "refs/remotes/mirror/main", "HEAD"});
    repo.git({"config", "remote.mirror.fetch", "+refs/heads/main:refs/remotes/mirror/main"});
    auto renamed = remote::rename(r.get(), "mirror", "backup");
    ASSERT_TRUE(renamed.ok()) << renamed.error().text();
    EXPECT_EQ(*renamed, std::vector<std::string>{"+refs/heads/main:refs/remotes/mirror/main"});
    EXPECT_EQ(repo.try_git({"rev-parse", "--verify", "-q", "refs/remotes/backup/main"}).status, 0);

    ASSERT_TRUE(remote::set_url(r.get(), "backup", "https://example.com/b.git").ok());
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.backup.url"})), "https://example.com/b.git");

    // A masked password given back keeps the stored one.
    ASSERT_TRUE(remote::set_url(r.get(), "backup", "https://bee:pw@example.com/b.git").ok());
    ASSERT_TRUE(remote::set_url(r.get(), "backup", "https://bee:***@example.com/b2.git").ok());
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.backup.url"})), "https://bee:pw@example.com/b2.git");

    ASSERT_TRUE(remote::remove(r.get(), "backup").ok());
    EXPECT_NE(repo.try_git({"config", "remote.backup.url"}).status, 0);

    EXPECT_EQ(remote::remove(r.get(), "backup").error().text(), "there is no remote called backup");
    EXPECT_EQ(remote::set_url(r.get(), "nope", "x").error().text(), "there is no remote called nope");
    EXPECT_EQ(remote::rename(r.get(), "gone", "other").error().text(), "there is no remote called gone");
    EXPECT_FALSE(remote::rename(r.get(), "origin", "bad name").ok());
    // Removing a remote takes its remote-tracking branches with it.
    repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    ASSERT_TRUE(remote::remove(r.get(), "origin").ok());
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/remotes/origin/main"}).status, 0);
    EXPECT_EQ(remote::default_remote(r.get()), std::nullopt);
}

TEST(Tracking, MatchesGit) {
    remote_test::World w;
    w.advance_server(2);
    auto& repo = w.mine;
    repo.git({"fetch", "-q", "origin"});
    repo.commit("ahead", "x.txt", "x\n");  // main: 1 ahead, 2 behind
    repo.git({"branch", "-q", "B", "origin/main"});
    repo.git({"branch", "-q", "--set-upstream-to=origin/main", "B"});  // even
    repo.git({"branch", "-q", "a", w.base});
    repo.git({"branch", "-q", "--set-upstream-to=origin/main", "a"});  // behind 2
    repo.git({"branch", "-q", "b", "HEAD"});
    repo.git({"branch", "-q", "--set-upstream-to=main", "b"});  // local upstream through "."
    repo.git({"branch", "-q", "plain"});                        // no upstream
    // An upstream deleted on the server and pruned.
    repo.git({"push", "-q", "origin", "HEAD:refs/heads/feature"});
    repo.git({"branch", "-q", "feature", "HEAD"});
    repo.git({"branch", "-q", "--set-upstream-to=origin/feature", "feature"});
    w.theirs.git({"push", "-q", "origin", ":feature"});
    repo.git({"fetch", "-q", "--prune", "origin"});

    auto r = remote_test::open(repo.str());
    auto all = remote::tracking_all(r.get());
    ASSERT_TRUE(all.ok());
    std::string ours;
    for (const auto& t : *all) ours += t.branch + " " + t.upstream.value_or("-") + " " + track_words(t) + "\n";
    std::string git;
    std::istringstream in(repo.git({"for-each-ref", "--format=%(refname:short) %(upstream:short) %(upstream:track)",
                                    "refs/heads"}));
    for (std::string line; std::getline(in, line);) {
        // git prints an empty upstream and a trailing blank where there is
        // nothing to say.
        std::istringstream parts(line);
        std::string name, up, rest;
        parts >> name;
        std::getline(parts, rest);
        rest = rest.substr(1);
        auto space = rest.find(' ');
        up = rest.substr(0, space);
        std::string track = space == std::string::npos ? "" : rest.substr(space + 1);
        git += name + " " + (up.empty() ? "-" : up) + " " + track + "\n";
    }
    EXPECT_EQ(ours, git);
    EXPECT_EQ(ours,
              "B origin/main \n"
              "a origin/main [behind 2]\n"
              "b main \n"
              "feature origin/feature [gone]\n"
              "main origin/main [ahead 1, behind 2]\n"
              "plain - \n");

    auto main = remote::tracking(r.get(), "main");
    ASSERT_TRUE(main.ok() && *main);
    EXPECT_EQ((*main)->ahead, 1u);
    EXPECT_EQ((*main)->behind, 2u);
    auto plain = remote::tracking(r.get(), "plain");
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(*plain);
    auto gone = remote::tracking(r.get(), "feature");
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(*gone);
    auto unknown = remote::tracking(r.get(), "nothing");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, remote::Error::Kind::Git);

    Repo empty;
    auto e = remote_test::open(empty.str());
    auto none = remote::tracking_all(e.get());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}
