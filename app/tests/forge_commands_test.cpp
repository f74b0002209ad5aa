// The forge commands through the real dispatcher: which forge a repository's
// remote names, the texts when it cannot be read, and change-request pages.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "fixture.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

std::string quoted(const std::string& s) { return json(s).dump(); }

const std::string kUnsupported = " yet — fetch and push still work, and the web page opens";

}  // namespace

TEST(ForgeCommands, PullRequestsWithoutAReadableForge) {
    Repo none;
    Repo bitbucket;
    bitbucket.git({"remote", "add", "origin", "https://bitbucket.org/team/repo.git"});
    Repo plain;
    plain.git({"remote", "add", "origin", "https://code.example/team/repo.git"});
    Repo lab;  // an unknown host read as GitLab because the configuration says so
    lab.git({"remote", "add", "origin", "https://code.example/team/repo.git"});
    lab.git({"config", "velmor.forge", "gitlab"});
    struct Case {
        std::string name;
        json args;
        std::string reply;
    };
    const Case cases[] = {
        {"pull_requests", {{"path", none.str()}}, "err " + quoted("this repository has no remote")},
        {"pull_request", {{"path", none.str()}, {"number", 3}}, "err " + quoted("this repository has no remote")},
        {"pull_discussion", {{"path", none.str()}, {"number", 3}}, "err " + quoted("this repository has no remote")},
        {"pull_requests", {{"path", bitbucket.str()}},
         "err " + quoted("no stored credential for bitbucket.org — sign in the way you do for git, and this will "
                         "use the same token")},
        {"pull_requests", {{"path", plain.str()}}, "err " + quoted("Velmor cannot read plain" + kUnsupported)},
        {"pull_request", {{"path", lab.str()}, {"number", 1}},
         "err " + quoted("no stored credential for code.example — sign in the way you do for git, and this will "
                         "use the same token")},
    };
    for (const auto& c : cases) EXPECT_EQ(invoke(c.name, c.args.dump()).line, c.reply) << c.name << " " << c.args;
}

TEST(ForgeCommands, ChangeRequestPage) {
    Repo hub;
    hub.commit("base", "a.txt", "a\n");
    hub.git({"branch", "-m", "trunk"});
    hub.git({"remote", "add", "origin", "git@github.com:octo/repo.git"});
    Repo no_trunk;  // no main, master, trunk or develop: the target is main
    no_trunk.commit("base", "a.txt", "a\n");
    no_trunk.git({"branch", "-m", "work"});
    no_trunk.git({"remote", "add", "upstream", "https://github.com/octo/repo"});
    Repo lab;
    lab.commit("base", "a.txt", "a\n");
    lab.git({"remote", "add", "origin", "https://gitlab.com/g/sub/p.git"});
    Repo none;
    Repo plain;
    plain.git({"remote", "add", "origin", "https://code.example/x.git"});
    struct Case {
        std::string path;
        std::string branch;
        json reply;
    };
    const Case cases[] = {
        {hub.str(), "feature/x", "https://github.com/octo/repo/compare/trunk...feature%2Fx?expand=1"},
        {no_trunk.str(), "feature/x", "https://github.com/octo/repo/compare/main...feature%2Fx?expand=1"},
        {none.str(), "feature/x", nullptr},
        {plain.str(), "feature/x", nullptr},
    };
    for (const auto& c : cases) {
        auto r = invoke("change_request_url", json{{"path", c.path}, {"branch", c.branch}}.dump());
        EXPECT_EQ(r.line, "ok " + c.reply.dump()) << c.path;
    }
    auto gitlab = invoke("change_request_url", json{{"path", lab.str()}, {"branch", "f"}}.dump());
    EXPECT_TRUE(gitlab.line.starts_with("ok \"https://gitlab.com/g/sub/p/-/merge_requests/new?")) << gitlab.line;
    auto missing = invoke("change_request_url", json{{"path", "/nonexistent/velmor"}, {"branch", "f"}}.dump());
    EXPECT_EQ(missing.status, 1);
}

TEST(ForgeCommands, AccountCommands) {
    velmor_test::TempDir store;
    std::string home = std::getenv("HOME");
    std::string saved = velmor_test::slurp(home + "/.gitconfig");
    velmor_test::write_file(home + "/.gitconfig",
                            saved + "[credential]\n\thelper = store --file=" + (store.path() / "c").string() + "\n");
    Repo repo;
    const std::string p = repo.str();
    struct Case {
        std::string name;
        json args;
        std::string reply;
    };
    const Case cases[] = {
        {"accounts", {{"path", p}}, "ok []"},
        {"connect_account",
         {{"path", p}, {"host", " 127.0.0.1:1 "}, {"kind", "FORGEJO"}, {"username", "u"}, {"secret", "s3"}},
         // Forgejo is Gitea, whose tokens are checked: nobody answers there.
         "err \"could not reach the host: *"},
        {"connect_account",
         {{"path", p}, {"host", "h.example"}, {"kind", "codeberg"}, {"username", "u"}, {"secret", "s"}},
         "err " + quoted("codeberg is not a host Velmor knows")},
        {"connect_account",
         {{"path", "/nonexistent/velmor"}, {"host", "h"}, {"kind", "codeberg"}, {"username", "u"}, {"secret", "s"}},
         "err *"},
        {"connect_account",
         {{"path", p}, {"host", " bitbucket.org "}, {"kind", "Bitbucket"}, {"username", "me"}, {"secret", "pw"}},
         "ok " + nlohmann::ordered_json{{"host", "bitbucket.org"}, {"kind", "bitbucket"}, {"username", "me"}, {"connected", true},
                      {"source", "configured"}}.dump()},
        {"accounts", {{"path", p}},
         "ok " + nlohmann::ordered_json::array({nlohmann::ordered_json{{"host", "bitbucket.org"}, {"kind", "bitbucket"}, {"username", "me"},
                                   {"connected", true}, {"source", "configured"}}})
                     .dump()},
        {"disconnect_account", {{"path", p}, {"host", "BitBucket.org  "}}, "ok null"},
        {"accounts", {{"path", p}}, "ok []"},
        {"check_account", {{"host", "h"}, {"kind", "codeberg"}, {"username", "u"}, {"secret", "s"}},
         "err " + quoted("codeberg is not a host Velmor knows")},
        {"check_account", {{"host", "bitbucket.org"}, {"kind", "bitbucket"}, {"username", "u"}, {"secret", "s"}},
         "err " + quoted("Velmor cannot check a bitbucket token before storing it — it will be stored and used as "
                         "given")},
        {"account_repositories", {{"host", "h"}, {"kind", "codeberg"}, {"query", ""}},
         "err " + quoted("codeberg is not a forge Velmor knows")},
        {"account_repositories", {{"host", "nothing.example"}, {"kind", "gitlab"}, {"query", ""}},
         "err " + quoted("nothing is stored for nothing.example — connect an account first")},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.name, c.args.dump());
        if (c.reply.ends_with("*"))
            EXPECT_EQ(r.line.substr(0, c.reply.size() - 1), c.reply.substr(0, c.reply.size() - 1)) << c.name << c.args;
        else
            EXPECT_EQ(r.line, c.reply) << c.name << " " << c.args;
        EXPECT_EQ(r.line.find("\"pw\""), std::string::npos);
    }
    velmor_test::write_file(home + "/.gitconfig", saved);
}
