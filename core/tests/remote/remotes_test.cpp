// The remote list, the default remote, managing remotes and the tracking
// state of branches, compared with git where it has an answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

    // Renaming moves the remote-tracking branches; a hand-written refspec
    // that writes elsewhere is handed back as it was.
    repo.git({"update-ref", "refs/remotes/mirror/main", "HEAD"});
    repo.git({"config", "remote.mirror.fetch", "+refs/heads/main:refs/mirrored/main"});
    auto renamed = remote::rename(r.get(), "mirror", "backup");
    ASSERT_TRUE(renamed.ok()) << renamed.error().text();
    EXPECT_EQ(*renamed, std::vector<std::string>{"+refs/heads/main:refs/mirrored/main"});
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.backup.fetch"})), "+refs/heads/main:refs/mirrored/main");
    EXPECT_EQ(repo.try_git({"rev-parse", "--verify", "-q", "refs/remotes/backup/main"}).status, 0);

    ASSERT_TRUE(remote::set_url(r.get(), "backup", "https://example.com/b.git").ok());
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.backup.url"})), "https://example.com/b.git");

    // A masked password given back keeps the stored one.
    ASSERT_TRUE(remote::set_url(r.get(), "backup", "https://bee:pw@example.com/b.git").ok());
    ASSERT_TRUE(remote::set_url(r.get(), "backup", "https://bee:***@example.com/b2.git").ok());
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.backup.url"})), "https://bee:pw@example.com/b2.git");
    // So does a token written as the user name, which shows masked whole.
    const std::string token_url = "https://glpat-x1y2z3w4v5u6t7s8r9q0@example.com/b.git";
    EXPECT_EQ(remote::mask_password(token_url), "https://***@example.com/b.git");
    EXPECT_EQ(remote::mask_password("https://alice@example.com/b.git"), "https://alice@example.com/b.git");
    ASSERT_TRUE(remote::set_url(r.get(), "backup", token_url).ok());
    ASSERT_TRUE(remote::set_url(r.get(), "backup", "https://***@example.com/b3.git").ok());
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.backup.url"})),
              "https://glpat-x1y2z3w4v5u6t7s8r9q0@example.com/b3.git");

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

namespace {

// The configuration and remote-tracking references a rename touches, as text.
std::string rename_state(Repo& repo) {
    auto config = repo.try_git({"config", "--local", "--get-regexp", "^(remote|branch)[.]"}).out;
    auto refs = repo.git({"for-each-ref", "--format=%(refname) %(objectname) %(symref)", "refs/remotes"});
    return config + "--\n" + refs;
}

// A repository with origin fetching branches and pull requests, main
// tracking origin, origin/HEAD, and its twin for git to rename.
void rename_fixture(Repo& repo) {
    repo.commit("base", "a.txt", "a\n");
    repo.git({"remote", "add", "origin", "https://example.com/o/r.git"});
    repo.git({"config", "--add", "remote.origin.fetch", "+refs/pull/*/head:refs/remotes/origin/pr/*"});
    repo.git({"config", "remote.origin.pushurl", "ssh://git@example.com/o/r.git"});
    repo.git({"config", "remote.origin.tagOpt", "--no-tags"});
    repo.git({"config", "remote.pushDefault", "origin"});
    repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    repo.git({"update-ref", "refs/remotes/origin/pr/7", "HEAD"});
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    repo.git({"branch", "-q", "-u", "origin/main"});
    repo.git({"config", "branch.main.pushRemote", "origin"});
}

}  // namespace

TEST(Remotes, RenameMovesEverythingAsGitDoesOrNothing) {
    Repo ours, twin;
    rename_fixture(ours);
    rename_fixture(twin);
    twin.git({"remote", "rename", "origin", "upstream"});
    auto r = remote_test::open(ours.str());
    auto renamed = remote::rename(r.get(), "origin", "upstream");
    ASSERT_TRUE(renamed.ok()) << renamed.error().text();
    EXPECT_TRUE(renamed->empty());
    // Same configuration and references as git's rename (object ids aside,
    // which differ between the two repositories).
    auto strip_ids = [](std::string text) {
        std::string out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            auto sp = line.find(' ');
            if (line.starts_with("refs/") && sp != std::string::npos) line = line.substr(0, sp) + line.substr(sp + 41);
            out += line + "\n";
        }
        // The order of the file's sections is git's own business.
        std::vector<std::string> lines;
        std::istringstream again(out);
        for (std::string line; std::getline(again, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        out.clear();
        for (const auto& line : lines) out += line + "\n";
        return out;
    };
    EXPECT_EQ(strip_ids(rename_state(ours)), strip_ids(rename_state(twin)));
    EXPECT_EQ(velmor_test::chomp(ours.git({"rev-parse", "--abbrev-ref", "main@{upstream}"})), "upstream/main");
    // The remote-tracking branch keeps its reflog.
    EXPECT_EQ(ours.try_git({"reflog", "exists", "refs/remotes/upstream/main"}).status, 0);
    // Removing the renamed remote leaves nothing of origin to take.
    auto removed = remote::remove(r.get(), "upstream");
    ASSERT_TRUE(removed.ok()) << removed.error().text() << "\n" << velmor_test::slurp(ours.path() / ".git" / "config");
    EXPECT_EQ(ours.git({"for-each-ref", "refs/remotes"}), "");

    // Refusals change nothing: a name in use, remote-tracking branches in
    // the way, and a configuration file somebody else holds locked.
    struct Case {
        const char* what;
        std::function<void(Repo&)> prepare;
        std::string error;
    } cases[] = {
        {"name in use", [](Repo& x) { x.git({"remote", "add", "upstream", "https://example.com/u.git"}); },
         "remote 'upstream' already exists"},
        {"references in the way", [](Repo& x) { x.git({"update-ref", "refs/remotes/upstream/old", "HEAD"}); },
         "refs/remotes/upstream/old already exists — remove the remote-tracking branches of upstream first"},
        {"configuration locked", [](Repo& x) { velmor_test::write_file(x.path() / ".git" / "config.lock", ""); }, ""},
    };
    for (const auto& c : cases) {
        Repo repo;
        rename_fixture(repo);
        c.prepare(repo);
        std::string before = rename_state(repo);
        auto handle = remote_test::open(repo.str());
        auto failed = remote::rename(handle.get(), "origin", "upstream");
        ASSERT_FALSE(failed.ok()) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(failed.error().text(), c.error) << c.what;
        }
        EXPECT_EQ(rename_state(repo), before) << c.what;
        EXPECT_EQ(repo.try_git({"reflog", "exists", "refs/remotes/origin/main"}).status, 0) << c.what;
    }
}
