// The forge commands through the real dispatcher: which forge a repository's
// remote names, the texts when it cannot be read, and change-request pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "fixture.hpp"
#include "forge_server.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

// Gives the text as a JSON string literal, with quotes and escapes, which is the form the
// dispatcher's reply line has after "ok " or "err ".
std::string quoted(const std::string& s) { return json(s).dump(); }

const std::string kUnsupported = " yet — fetch and push still work, and the web page opens";

// The loopback forge trusted by the dispatcher process through SSL_CERT_FILE,
// with "tok-7" stored for it by Git's `store` helper in the test HOME's
// configuration; both are put back when the test ends.
class TrustedForge {
public:
    // HOME has to be set. The configuration is read through home_, which works because home_ is
    // declared before saved_config_ and members are initialised in that order.
    TrustedForge() : home_(std::getenv("HOME")), saved_config_(velmor_test::slurp(home_ + "/.gitconfig")) {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_trust_ = old;
        ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
        const auto credentials = store_.path() / "credentials";
        // This is the store helper's own format, one URL a line with user and password in it. Git
        // matches the host together with its port, so a token stored for one port is not offered
        // for another.
        velmor_test::write_file(credentials, "https://octo:tok-7@" + server.host() + "\n");
        // The helper is appended to the saved text, so the settings the test HOME already had stay
        // in force.
        velmor_test::write_file(home_ + "/.gitconfig",
                                saved_config_ + "[credential]\n\thelper = store --file=" + credentials.string() + "\n");
    }
    // The body runs before the members are destroyed, so the configuration stops naming the
    // credentials file before its directory goes away.
    ~TrustedForge() {
        velmor_test::write_file(home_ + "/.gitconfig", saved_config_);
        if (saved_trust_)
            ::setenv("SSL_CERT_FILE", saved_trust_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }
    // A copy would put the configuration and the environment back a second time, possibly in the
    // middle of another test.
    TrustedForge(const TrustedForge&) = delete;
    TrustedForge& operator=(const TrustedForge&) = delete;

    // Public so that a test can set the answers and read the requests. It is built before the
    // constructor's body, which needs its certificate file and host.
    velmor_test::ForgeServer server;

private:
    velmor_test::TempDir store_;
    std::string home_;
    std::string saved_config_;
    // Empty when the variable was not set at all, in which case the destructor removes it rather
    // than leaving an empty value behind.
    std::optional<std::string> saved_trust_;
};

}  // namespace

// The reply depends on how far the lookup gets: no remote, a remote on an unknown forge, or a
// known forge for which no token is stored.
TEST(ForgeCommands, PullRequestsWithoutAReadableForge) {
    Repo none;
    Repo bitbucket;
    bitbucket.git({"remote", "add", "origin", "https://bitbucket.org/team/repo.git"});
    Repo plain;
    plain.git({"remote", "add", "origin", "https://code.example/team/repo.git"});
    Repo lab;  // an unknown host read as GitLab because the configuration says so
    lab.git({"remote", "add", "origin", "https://code.example/team/repo.git"});
    // The URL is the same as the one in `plain`, so this setting alone turns "not on a forge" into
    // a missing credential for code.example.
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
        {"pull_requests", {{"path", plain.str()}}, "err " + quoted("this remote is not on a forge Velmor knows, so it has no pull requests to read — fetch and push still work")},
        {"pull_request", {{"path", lab.str()}, {"number", 1}},
         "err " + quoted("no stored credential for code.example — sign in the way you do for git, and this will "
                         "use the same token")},
    };
    for (const auto& c : cases) EXPECT_EQ(invoke(c.name, c.args.dump()).line, c.reply) << c.name << " " << c.args;
}

TEST(ForgeCommands, ChangeRequestPage) {
    Repo hub;
    hub.commit("base", "a.txt", "a\n");
    // The name appears in the expected link, which shows that the target branch is taken from the
    // repository and not fixed to main.
    hub.git({"branch", "-m", "trunk"});
    // The short ssh form has to become an https page: host and path are kept, while the user and
    // the ".git" ending are dropped.
    hub.git({"remote", "add", "origin", "git@github.com:octo/repo.git"});
    Repo no_trunk;  // no main, master, trunk or develop: the target is main
    no_trunk.commit("base", "a.txt", "a\n");
    no_trunk.git({"branch", "-m", "work"});
    // No remote is called origin here, and the link is still expected.
    no_trunk.git({"remote", "add", "upstream", "https://github.com/octo/repo"});
    Repo lab;
    lab.commit("base", "a.txt", "a\n");
    // GitLab projects can sit in nested groups, so the whole path g/sub/p must survive.
    lab.git({"remote", "add", "origin", "https://gitlab.com/g/sub/p.git"});
    Repo none;
    Repo plain;
    plain.git({"remote", "add", "origin", "https://code.example/x.git"});
    struct Case {
        std::string path;
        std::string branch;
        // Kept as JSON so that null can stand for "no page": a missing remote or an unknown forge
        // answers "ok null", not an error.
        json reply;
    };
    const Case cases[] = {
        {hub.str(), "feature/x", "https://github.com/octo/repo/compare/trunk...feature%2Fx?expand=1"},
        {no_trunk.str(), "feature/x", "https://github.com/octo/repo/compare/main...feature%2Fx?expand=1"},
        {none.str(), "feature/x", nullptr},
        {plain.str(), "feature/x", nullptr},
    };
    // The slash in the branch name is expected as %2F, while the dots between the two branches
    // stay as they are.
    for (const auto& c : cases) {
        auto r = invoke("change_request_url", json{{"path", c.path}, {"branch", c.branch}}.dump());
        EXPECT_EQ(r.line, "ok " + c.reply.dump()) << c.path;
    }
    auto gitlab = invoke("change_request_url", json{{"path", lab.str()}, {"branch", "f"}}.dump());
    // Only the start of the link is compared; the query after the question mark is left open.
    EXPECT_TRUE(gitlab.line.starts_with("ok \"https://gitlab.com/g/sub/p/-/merge_requests/new?")) << gitlab.line;
    auto missing = invoke("change_request_url", json{{"path", "/nonexistent/velmor"}, {"branch", "f"}}.dump());
    EXPECT_EQ(missing.status, 1);
}

// The cases share one credential store and run in order: an account is connected, listed,
// disconnected and then gone from the list. Moving a row changes what the later ones should
// answer.
TEST(ForgeCommands, AccountCommands) {
    velmor_test::TempDir store;
    std::string home = std::getenv("HOME");
    std::string saved = velmor_test::slurp(home + "/.gitconfig");
    // The store file does not exist yet; Git's helper creates it when the first credential is
    // saved. That is why the first listing is empty.
    velmor_test::write_file(home + "/.gitconfig",
                            saved + "[credential]\n\thelper = store --file=" + (store.path() / "c").string() + "\n");
    Repo repo;
    const std::string p = repo.str();
    struct Case {
        std::string name;
        json args;
        // A final * means that only the text before it is compared, for replies whose ending
        // depends on the system.
        std::string reply;
    };
    // The listing after the refused connections shows bitbucket.org alone, so a failed attempt
    // stores nothing. Spaces around the host and capitals in the kind are dropped on the way in,
    // and "BitBucket.org  " still finds the entry when disconnecting.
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
        // Both sides are cut to the length before the star: "err *" compares the four characters
        // "err ", so any error is accepted there.
        if (c.reply.ends_with("*"))
            EXPECT_EQ(r.line.substr(0, c.reply.size() - 1), c.reply.substr(0, c.reply.size() - 1)) << c.name << c.args;
        else
            EXPECT_EQ(r.line, c.reply) << c.name << " " << c.args;
        // Checked for every reply, because the secret given when connecting must not come back in
        // the answer or in a later listing.
        EXPECT_EQ(r.line.find("\"pw\""), std::string::npos);
    }
    // The loop uses EXPECT and not ASSERT, so a failed comparison still reaches this line and the
    // next test gets its configuration back.
    velmor_test::write_file(home + "/.gitconfig", saved);
}

// A forge served on a port of its own is read on that port, for each remote
// form that names it; ports that are not the forge's https port are not used.
TEST(ForgeCommands, ReadsTheForgeOnItsOwnPort) {
    TrustedForge forge;
    auto& server = forge.server;
    // The token is the password half of the stored credential, sent the way GitHub expects it.
    server.require("Authorization", "Bearer tok-7");
    // A GitHub on a host of its own serves its API under /api/v3 there, whereas github.com has a
    // separate API host.
    const std::string hub = "/api/v3/repos/octo/repo";
    server.answer(hub + "/pulls?state=open&per_page=50",
                  R"([{"number": 4, "title": "Stack it", "user": {"login": "ann"}, "head": {"ref": "stack/b"},
                      "base": {"ref": "main"}, "html_url": "https://h/octo/repo/pull/4", "review_comments": 1}])");
    server.answer(hub + "/pulls/4", R"({"number": 4, "title": "Stack it", "head": {"ref": "stack/b"}})");
    server.answer(hub + "/pulls/4/reviews?per_page=100", R"([{"state": "APPROVED", "user": {"login": "rev"}}])");
    server.answer(hub + "/pulls/4/comments?per_page=100", "[]");
    server.answer(hub + "/issues/4/comments?per_page=100", R"([{"user": {"login": "ann"}, "body": "ready"}])");
    // GitLab takes the project's path as a single segment, so the slash in grp/proj is written
    // %2F.
    server.answer("/api/v4/projects/grp%2Fproj/merge_requests?state=opened&per_page=50",
                  R"([{"iid": 2, "title": "Lab", "author": {"username": "gl"}}])");

    const std::string port = std::to_string(server.port());
    Repo hub_repo;  // user information and ".git" in the URL change nothing
    hub_repo.commit("base", "a.txt", "a\n");
    hub_repo.git({"branch", "-m", "trunk"});
    hub_repo.git({"remote", "add", "origin", "https://octo@localhost:" + port + "/octo/repo.git"});
    hub_repo.git({"config", "velmor.forge", "github"});
    Repo lab_repo;
    // There is no ".git" here and a slash at the end; the project must still come out as grp/proj.
    lab_repo.git({"remote", "add", "origin", "https://localhost:" + port + "/grp/proj/"});
    lab_repo.git({"config", "velmor.forge", "gitlab"});
    Repo ssh_repo;  // an ssh port is the ssh server's: the forge is asked on 443
    ssh_repo.git({"remote", "add", "origin", "ssh://git@localhost:" + port + "/octo/repo.git"});
    ssh_repo.git({"config", "velmor.forge", "github"});

    auto list = ok_json(invoke("pull_requests", velmor_test::payload(hub_repo)));
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["number"], 4);
    EXPECT_EQ(list[0]["title"], "Stack it");
    // The reply has its own field names, the same for each forge: "source" comes from head.ref and
    // "comments" from review_comments.
    EXPECT_EQ(list[0]["source"], "stack/b");
    EXPECT_EQ(list[0]["comments"], 1);

    auto one = ok_json(invoke("pull_request", velmor_test::payload(hub_repo, {{"number", 4}})));
    EXPECT_EQ(one["title"], "Stack it");
    auto talk = ok_json(invoke("pull_discussion", velmor_test::payload(hub_repo, {{"number", 4}})));
    ASSERT_EQ(talk["reviews"].size(), 1u) << talk;
    // The forge sends APPROVED; the reply has it in lower case.
    EXPECT_EQ(talk["reviews"][0]["state"], "approved");
    // The conversation is built from the issue comments. The review comments were answered with an
    // empty list, so the entry cannot come from there.
    ASSERT_EQ(talk["conversation"].size(), 1u) << talk;
    EXPECT_EQ(talk["conversation"][0]["body"], "ready");

    // Set only after the GitHub calls, which carry the same token in the Authorization header
    // instead.
    server.require("PRIVATE-TOKEN", "tok-7");  // GitLab's header
    auto lab = ok_json(invoke("pull_requests", velmor_test::payload(lab_repo)));
    ASSERT_EQ(lab.size(), 1u) << lab;
    EXPECT_EQ(lab[0]["author"], "gl");

    // The page keeps the port as well, and it is made without asking the forge: no request for it
    // appears in the list below.
    EXPECT_EQ(ok_json(invoke("change_request_url", velmor_test::payload(hub_repo, {{"branch", "stack/b"}}))),
              "https://localhost:" + port + "/octo/repo/compare/trunk...stack%2Fb?expand=1");

    std::vector<std::string> asked;
    for (const auto& r : server.requests()) {
        asked.push_back(r.target);
        // The empty default makes a request without a Host header fail the comparison instead of
        // throwing.
        EXPECT_EQ(r.headers.value("host", ""), "localhost:" + port);
    }
    // Order and number both count. The list and the single request take one call each, the
    // discussion takes three, and GitLab's list is the sixth.
    EXPECT_EQ(asked, (std::vector<std::string>{hub + "/pulls?state=open&per_page=50", hub + "/pulls/4",
                                               hub + "/pulls/4/reviews?per_page=100",
                                               hub + "/pulls/4/comments?per_page=100",
                                               hub + "/issues/4/comments?per_page=100",
                                               "/api/v4/projects/grp%2Fproj/merge_requests?state=opened&per_page=50"}));

    // The ssh remote's forge is localhost on 443, where no token is stored.
    EXPECT_EQ(err_text(invoke("pull_requests", velmor_test::payload(ssh_repo))),
              "no stored credential for localhost — sign in the way you do for git, and this will use the same token");
    // The count has not moved, so the ssh remote's port was not taken for the forge's and nothing
    // was sent to it.
    EXPECT_EQ(server.requests().size(), asked.size());
}
