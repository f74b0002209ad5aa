// Forge accounts against a private global configuration, Git's `store`
// credential helper and an HTTPS forge API on loopback.
#include <gtest/gtest.h>

#include "files.hpp"
#include "forge_server.hpp"
#include "remote_support.hpp"
#include "velmor_core/remote/accounts.hpp"

namespace accounts = velmor_core::accounts;
namespace forge = velmor_core::forge;
using remote_test::EnvVar;
using remote_test::GlobalConfig;
using velmor_test::Repo;

namespace {

std::string global_config_value(const std::string& key) {
    Repo any;
    auto r = velmor_test::run({"git", "config", "--global", "--get", key}, any.path());
    return velmor_test::chomp(r.out);
}

// The loopback forge, trusted through the test authority, and a `store`
// helper over a credentials file of this test's own.
class AccountsTest : public ::testing::Test {
protected:
    AccountsTest() : trust_("SSL_CERT_FILE", server_.ca_file().c_str()) {
        velmor_test::write_file(credentials(), "");
        config_.emplace("[credential]\n\thelper = store --file=" + credentials().string() + "\n");
    }
    std::filesystem::path credentials() const { return store_.path() / "credentials"; }
    std::string stored() const { return velmor_test::slurp(credentials()); }
    std::string kind_entry(const std::string& host) { return global_config_value("velmor.account." + host + ".kind"); }
    velmor_core::Repository open(const Repo& r) { return remote_test::open(r.str()); }

    velmor_test::ForgeServer server_;
    EnvVar trust_;
    velmor_test::TempDir store_;
    std::optional<GlobalConfig> config_;
    Repo repo_;
};

}  // namespace

TEST_F(AccountsTest, ConnectListAndDisconnect) {
    server_.require("Authorization", "Bearer tok-1");
    server_.answer("/api/v3/user", R"({"login": "octo", "username": "ignored"})");
    auto repo = open(repo_);
    auto a = accounts::connect(repo.get(), "  " + server_.host() + "\t", forge::Kind::GitHub, "typed", "tok-1");
    ASSERT_TRUE(a.ok()) << a.error().display();
    EXPECT_EQ(a->host, server_.host());
    EXPECT_EQ(a->username, "octo");
    EXPECT_TRUE(a->connected);
    EXPECT_EQ(a->source, accounts::Source::Configured);
    EXPECT_TRUE(stored().starts_with("https://octo:tok-1@localhost")) << stored();
    EXPECT_EQ(kind_entry(server_.host()), "github");
    EXPECT_EQ(accounts::stored_username(server_.host()), "octo");

    auto listed = accounts::list(repo.get());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].host, server_.host());
    EXPECT_EQ(listed[0].username, "octo");
    EXPECT_TRUE(listed[0].connected);
    EXPECT_EQ(listed[0].kind, forge::Kind::GitHub);

    // Trimmed and compared without regard to case, like connecting.
    std::string shouted = " LOCALHOST:" + std::to_string(server_.port()) + " ";
    ASSERT_TRUE(accounts::disconnect(repo.get(), shouted).ok());
    EXPECT_EQ(kind_entry(server_.host()), "");
    EXPECT_EQ(stored(), "");
    EXPECT_TRUE(accounts::list(repo.get()).empty());
    // A host never connected: no error.
    EXPECT_TRUE(accounts::disconnect(repo.get(), "never.example").ok());
}

TEST_F(AccountsTest, RefusedTokenStoresNothing) {
    server_.require("Authorization", "Bearer right");
    auto repo = open(repo_);
    auto a = accounts::connect(repo.get(), server_.host(), forge::Kind::GitHub, "u", "wrong");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().display(),
              "the host did not accept that token — check it has not expired, and that it covers reading your account");
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(kind_entry(server_.host()), "");
}

TEST_F(AccountsTest, ConnectWithoutACredentialHelperFails) {
    config_.reset();  // no helper: git keeps nothing
    auto repo = open(repo_);
    auto a = accounts::connect(repo.get(), "bitbucket.org", forge::Kind::Bitbucket, "u", "secret");
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(a.error().display().starts_with("the credential store did not keep the token")) << a.error().display();
    EXPECT_EQ(kind_entry("bitbucket.org"), "");
}

TEST_F(AccountsTest, UncheckedKindsAreStoredAsGiven) {
    auto repo = open(repo_);
    auto a = accounts::connect(repo.get(), "bitbucket.org", forge::Kind::Bitbucket, "typed", "app-pass");
    ASSERT_TRUE(a.ok()) << a.error().display();
    EXPECT_EQ(a->username, "typed");
    EXPECT_EQ(stored(), "https://typed:app-pass@bitbucket.org\n");
    EXPECT_EQ(kind_entry("bitbucket.org"), "bitbucket");
    EXPECT_TRUE(server_.requests().empty());
    auto check = accounts::verify("bitbucket.org", forge::Kind::Bitbucket, "typed", "app-pass");
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().display(),
              "Velmor cannot check a bitbucket token before storing it — it will be stored and used as given");
}

TEST_F(AccountsTest, BadInputRunsNothing) {
    auto repo = open(repo_);
    struct Case {
        std::string host;
        std::string secret;
        std::string text;
    };
    const Case cases[] = {
        {"  ", "s", "a host is needed"},
        {"", "s", "a host is needed"},
        {"bitbucket.org", "", "a token or password is needed"},
    };
    for (const auto& c : cases) {
        auto a = accounts::connect(repo.get(), c.host, forge::Kind::Bitbucket, "u", c.secret);
        ASSERT_FALSE(a.ok()) << c.host;
        EXPECT_EQ(a.error().display(), c.text);
    }
    // Values that would smuggle a second line into `git credential`.
    for (std::string user : {std::string("u\nhost=evil.example"), std::string("u\rx"), std::string("u\0x", 3)}) {
        auto a = accounts::connect(repo.get(), "bitbucket.org", forge::Kind::Bitbucket, user, "s");
        EXPECT_FALSE(a.ok());
    }
    auto bad_host = accounts::connect(repo.get(), "a b", forge::Kind::Bitbucket, "u", "s");
    EXPECT_FALSE(bad_host.ok());
    EXPECT_EQ(stored(), "");
}

TEST_F(AccountsTest, ListMergesConfiguredAndRemoteHosts) {
    repo_.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    repo_.git({"remote", "add", "mirror", "https://code.example/o/r.git"});  // plain: not listed
    repo_.git({"remote", "add", "lab", "https://GitLab.Example.com/g/p.git"});
    repo_.git({"config", "velmor.forge", "gitlab"});
    GlobalConfig accounts_config(
        "[velmor \"account.tea.example\"]\n\tkind = gitea\n"
        "[velmor \"account.gitlab.example.com\"]\n\tkind = github\n"
        "[velmor \"account.skip.example\"]\n\tkind = codeberg\n");
    velmor_test::write_file(credentials(), "https://me:t@tea.example\nhttps://nopass:@github.com\n");
    auto repo = open(repo_);
    auto listed = accounts::list(repo.get());
    std::vector<std::string> seen;
    for (const auto& a : listed)
        seen.push_back(a.host + ":" + forge::name(a.kind) + ":" +
                       (a.source == accounts::Source::Configured ? "configured" : "remote") + ":" + a.username + ":" +
                       (a.connected ? "connected" : "-"));
    // velmor.forge makes every remote GitLab here, code.example included.
    EXPECT_EQ(seen, (std::vector<std::string>{"code.example:gitlab:remote::-", "github.com:gitlab:remote::-",
                                              "gitlab.example.com:github:configured::-",
                                              "tea.example:gitea:configured:me:connected"}));
}

TEST_F(AccountsTest, RepositoriesOfAnAccount) {
    velmor_test::write_file(credentials(), "https://me:tok-9@" + server_.host() + "\n");
    server_.answer("/api/v3/search/repositories?per_page=50&q=my%20repo%2Fx+user:@me",
                   R"({"total_count": 2, "items": [
                        {"full_name": "me/a", "clone_url": "https://h/me/a.git", "private": false,
                         "description": "first", "default_branch": "main"},
                        {"full_name": "me/b", "clone_url": "https://h/me/b.git"},
                        {"full_name": "", "clone_url": "x"}]})");
    server_.answer("/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at",
                   R"([{"path_with_namespace": "g/p", "http_url_to_repo": "https://h/g/p.git", "visibility": "internal"},
                       {"path_with_namespace": "g/q", "http_url_to_repo": "https://h/g/q.git", "visibility": "public",
                        "description": null}])");
    server_.answer("/api/v1/user/repos?limit=50", R"({"message": "not a list"})");
    auto hub = accounts::repositories(server_.host(), forge::Kind::GitHub, " my repo/x  ");
    ASSERT_TRUE(hub.ok()) << hub.error().display();
    ASSERT_EQ(hub->size(), 2u);
    EXPECT_EQ((*hub)[0].full_name, "me/a");
    EXPECT_FALSE((*hub)[0].private_);
    EXPECT_EQ((*hub)[0].description, "first");
    EXPECT_EQ((*hub)[0].default_branch, "main");
    EXPECT_TRUE((*hub)[1].private_);
    EXPECT_EQ(server_.requests().back().headers.value("authorization", ""), "Bearer tok-9");

    auto lab = accounts::repositories(server_.host(), forge::Kind::GitLab, "   ");
    ASSERT_TRUE(lab.ok()) << lab.error().display();
    ASSERT_EQ(lab->size(), 2u);
    EXPECT_TRUE((*lab)[0].private_);
    EXPECT_FALSE((*lab)[1].private_);
    EXPECT_EQ((*lab)[1].description, "");
    EXPECT_EQ(server_.requests().back().headers.value("private-token", ""), "tok-9");

    auto tea = accounts::repositories(server_.host(), forge::Kind::Gitea, "");
    ASSERT_FALSE(tea.ok());
    EXPECT_EQ(tea.error().display(),
              "could not reach the host: the host answered something that is not a list of repositories");
    EXPECT_EQ(server_.requests().back().headers.value("authorization", ""), "token tok-9");

    auto none = accounts::repositories("other.example", forge::Kind::GitHub, "");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().display(), "nothing is stored for other.example — connect an account first");
    for (auto kind : {forge::Kind::Azure, forge::Kind::Bitbucket, forge::Kind::Plain}) {
        auto r = accounts::repositories(server_.host(), kind, "");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, accounts::Error::Kind::Unsupported);
    }
}

TEST_F(AccountsTest, VerifyReadsLoginOrUserName) {
    server_.answer("/api/v4/user", R"({"username": "lab-user"})");
    server_.answer("/api/v1/user", R"({"login": 5})");
    auto lab = accounts::verify(server_.host(), forge::Kind::GitLab, "typed", "t");
    ASSERT_TRUE(lab.ok()) << lab.error().display();
    EXPECT_EQ(*lab, "lab-user");
    EXPECT_EQ(server_.requests().back().headers.value("private-token", ""), "t");
    auto tea = accounts::verify(server_.host(), forge::Kind::Gitea, "typed", "t");
    ASSERT_TRUE(tea.ok()) << tea.error().display();
    EXPECT_EQ(*tea, "typed");
    auto missing = accounts::verify(server_.host(), forge::Kind::GitHub, "typed", "t");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(),
              "that host has no account API where Velmor looked — check the host name, or the kind it was given");
}

TEST_F(AccountsTest, AnAnswerLargerThanAForgeSendsIsRefused) {
    velmor_test::TempDir dir;
    auto file = dir.path() / "huge.json";
    velmor_test::write_file(file, "{\"login\": \"" + std::string(17u << 20, 'x') + "\"}");
    server_.answer_unsized("/api/v4/user", file);
    auto r = accounts::verify(server_.host(), forge::Kind::GitLab, "typed", "t");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "the answer is larger than 16 MiB, more than a forge sends for this — Velmor stopped reading it");
}
