// Credentials: the callback's order of offers, the questions put to Git's
// credential helpers, how failed transfers read, and transfers over HTTP with
// Basic authentication.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "git_servers.hpp"
#include "remote_support.hpp"
#include "velmor_core/remote/remote.hpp"

namespace fs = std::filesystem;
namespace remote = velmor_core::remote;
using remote_test::EnvVar;
using remote_test::GlobalConfig;
using velmor_test::Repo;

namespace {

// One call of the callback: the label it recorded, or the failure text.
std::string offer(remote::Attempts& attempts, unsigned allowed, const char* url = "ssh://git@example.com/r.git",
                  const char* user = "git") {
    git_credential* cred = nullptr;
    std::size_t before = attempts.tried.size();
    int rc = remote::credential_callback(&cred, url, user, allowed, &attempts);
    if (cred) git_credential_free(cred);
    if (rc < 0) {
        const git_error* e = git_error_last();
        std::string text = e && e->message ? e->message : "?";
        EXPECT_NE(e ? e->klass : 0, GIT_ERROR_SSH);
        EXPECT_NE(rc, GIT_EAUTH);
        return "fail: " + text;
    }
    return attempts.tried.size() > before ? attempts.tried.back() : "(nothing recorded)";
}

// A listening Unix socket standing in for an SSH agent.
struct FakeAgent {
    int fd = -1;
    explicit FakeAgent(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::listen(fd, 1);
    }
    ~FakeAgent() { ::close(fd); }
};

velmor_core::GitError error_of(int klass, int code, const std::string& message) {
    velmor_core::GitError e;
    e.klass = klass;
    e.code = code;
    e.message = message;
    return e;
}

}  // namespace

TEST(CredentialCallback, OffersAgentKeysHelpersDefaultOnceEach) {
    velmor_core::ensure_git();
    velmor_test::TempDir home;
    fs::create_directories(home.path() / ".ssh");
    EnvVar home_var("HOME", home.str().c_str());
    const unsigned ssh = GIT_CREDENTIAL_SSH_KEY;

    {
        // An agent and only id_rsa: agent, the key file, then nothing more.
        velmor_test::write_file(home.path() / ".ssh" / "id_rsa", "not really a key\n");
        FakeAgent agent(home.path() / "agent.sock");
        EnvVar sock("SSH_AUTH_SOCK", (home.path() / "agent.sock").c_str());
        remote::Attempts a;
        EXPECT_EQ(offer(a, ssh), "ssh-agent");
        EXPECT_EQ(offer(a, ssh), "ssh key file");
        EXPECT_EQ(offer(a, ssh), "fail: no usable credential");
        EXPECT_EQ(a.tried, (std::vector<std::string>{"ssh-agent", "ssh key file"}));
        EXPECT_EQ(a.next_key, 3u);
    }
    {
        // No agent to reach: it is not offered (libssh2 would end the
        // transfer); every existing key file is, in order.
        velmor_test::write_file(home.path() / ".ssh" / "id_ed25519", "x\n");
        EnvVar sock("SSH_AUTH_SOCK", (home.path() / "no-such.sock").c_str());
        remote::Attempts a;
        EXPECT_EQ(offer(a, ssh), "ssh key file");
        EXPECT_EQ(a.next_key, 1u);
        EXPECT_EQ(offer(a, ssh), "ssh key file");
        EXPECT_EQ(a.next_key, 3u);
        EXPECT_EQ(offer(a, ssh), "fail: no usable credential");
        EXPECT_TRUE(a.agent_tried);
    }
    {
        // An SSH URL without a user name first asks for the name alone.
        remote::Attempts a;
        EXPECT_EQ(offer(a, GIT_CREDENTIAL_USERNAME, "ssh://example.com/r.git", nullptr), "fail: no usable credential");
        EXPECT_TRUE(a.tried.empty());
    }
    {
        // HTTP without a helper: the helper is asked once, then the default
        // credential where allowed, then nothing.
        remote::Attempts a;
        unsigned http = GIT_CREDENTIAL_USERPASS_PLAINTEXT | GIT_CREDENTIAL_DEFAULT;
        EXPECT_EQ(offer(a, http, "https://example.com/r.git", nullptr),
                  "fail: failed to acquire username/password from local configuration");
        EXPECT_EQ(offer(a, http, "https://example.com/r.git", nullptr), "default");
        EXPECT_EQ(offer(a, http, "https://example.com/r.git", nullptr), "fail: no usable credential");
        EXPECT_EQ(a.tried, (std::vector<std::string>{"credential helper", "default"}));
    }
}

TEST(CredentialHelpers, RefuseUnsafeValues) {
    struct Case {
        std::string url;
        std::string expect;  // "ok protocol|host|path|user" or the failure
    };
    const std::string bad_char = "the remote URL holds a line break or NUL character — fix the URL";
    const std::string bad_host = "the remote URL's host is not a host name, IP address or host:port — fix the URL";
    const Case cases[] = {
        {"https://example.com/o/r.git", "ok https|example.com|o/r.git|"},
        {"https://alice:pw@git.example.com:8443/r", "ok https|git.example.com:8443|r|alice"},
        {"http://al%69ce@127.0.0.1:80/a%20b", "ok http|127.0.0.1:80|a b|alice"},
        {"https://[::1]:8080/r", "ok https|[::1]:8080|r|"},
        {"https://example.com/r%0a.git", bad_char},
        {"https://example.com/r%0D.git", bad_char},
        {"https://example.com/r%00.git", bad_char},
        {"https://ev%0Ail@example.com/r.git", bad_char},
        {"https://example.com%0aprotocol=http/r", bad_char},
        {"https://exa mple.com/r", bad_host},
        {"https://example.com:80:90/r", bad_host},
        {"https://example.com:http/r", bad_host},
        {"https:///r", bad_host},
        {"https://[zz]/r", bad_host},
        {"no scheme at all", "the remote URL has no scheme"},
    };
    for (const auto& c : cases) {
        auto q = remote::credential_query(c.url, std::nullopt);
        std::string got = q ? "ok " + q->protocol + "|" + q->host + "|" + q->path + "|" + q->username.value_or("")
                            : q.error();
        EXPECT_EQ(got, c.expect) << c.url;
    }
}

TEST(CredentialHelpers, AskWithoutAnyPrompt) {
    // With no helper configured, git would fall back to a terminal or an
    // askpass program; neither may run.
    velmor_test::TempDir dir;
    auto marker = dir.path() / "asked";
    auto askpass = dir.path() / "askpass.sh";
    velmor_test::write_file(askpass, "#!/bin/sh\necho asked >> " + marker.string() + "\necho secret\n");
    fs::permissions(askpass, fs::perms::owner_all);
    EnvVar git_askpass("GIT_ASKPASS", askpass.c_str());
    EnvVar ssh_askpass("SSH_ASKPASS", askpass.c_str());
    EnvVar prompt("GIT_TERMINAL_PROMPT", "1");
    auto q = remote::credential_query("https://example.com/r.git", std::string("alice"));
    ASSERT_TRUE(q.ok());
    auto none = remote::ask_helpers(*q);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "failed to acquire username/password from local configuration");
    EXPECT_FALSE(fs::exists(marker));

    // A helper answers; the user name in the URL is passed on to it.
    GlobalConfig cfg("[credential]\n\thelper = \"!f() { echo password=pw-for-$(sed -n 's/^username=//p'); }; f\"\n");
    auto got = remote::ask_helpers(*q);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->username, "alice");
    EXPECT_EQ(got->password, "pw-for-alice");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(TransferErrors, ReadAsTheUser) {
    remote::Attempts tried;
    tried.tried = {"ssh-agent", "ssh key file"};
    remote::Attempts none;
    struct Case {
        velmor_core::GitError error;
        std::string url;
        const remote::Attempts* attempts;
        std::string text;
    };
    const Case cases[] = {
        {error_of(GIT_ERROR_SSH, GIT_EAUTH, "Failed to authenticate SSH session"), "ssh://git@host.example/r.git",
         &tried,
         "ssh://host.example/r.git refused every credential available — tried ssh-agent, ssh key file. Check `ssh-add "
         "-l` for an SSH remote, or that a credential helper is configured for HTTPS."},
        {error_of(GIT_ERROR_HTTP, GIT_EAUTH, "too many redirects or authentication replays"),
         "https://alice:s3cret@host.example/r.git", &none,
         "https://host.example/r.git refused every credential available — tried nothing — no credential type was "
         "offered. Check `ssh-add -l` for an SSH remote, or that a credential helper is configured for HTTPS."},
        {error_of(GIT_ERROR_SSH, GIT_ECERTIFICATE, "invalid or unknown remote ssh hostkey"),
         "ssh://git@host.example:2222/r.git", &tried,
         "the SSH host key of ssh://host.example:2222/r.git is unknown or has changed — check ~/.ssh/known_hosts"},
        {error_of(GIT_ERROR_SSH, GIT_EEOF, "ERROR: Repository not found."), "git@host.example:r.git", &tried,
         "ERROR: Repository not found."},
        {error_of(GIT_ERROR_NET, GIT_ERROR, "unexpected http status code: 404"), "https://host.example/r", &none,
         "unexpected http status code: 404"},
        {error_of(GIT_ERROR_SSH, GIT_ERROR, "Failed to retrieve list of SSH authentication methods"),
         "user@host.example:r.git", &tried,
         "user@host.example:r.git refused every credential available — tried ssh-agent, ssh key file. Check `ssh-add "
         "-l` for an SSH remote, or that a credential helper is configured for HTTPS."},
    };
    for (const auto& c : cases) EXPECT_EQ(remote::finish(c.error, c.url, *c.attempts).text(), c.text) << c.url;
}

TEST(UserInfo, StrippedMaskedAndKept) {
    struct Case {
        std::string url;
        std::string stripped;
        std::string masked;
    };
    const Case cases[] = {
        {"https://alice:pw@example.com/r", "https://example.com/r", "https://alice:***@example.com/r"},
        {"https://a:b@c@example.com/x@y", "https://example.com/x@y", "https://a:***@example.com/x@y"},
        {"https://alice@example.com/r", "https://example.com/r", "https://alice@example.com/r"},
        {"https://example.com/r", "https://example.com/r", "https://example.com/r"},
        {"git@example.com:r.git", "git@example.com:r.git", "git@example.com:r.git"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote::strip_user_info(c.url), c.stripped) << c.url;
        EXPECT_EQ(remote::mask_password(c.url), c.masked) << c.url;
    }
    const std::string stored = "https://alice:pw@example.com/r";
    EXPECT_EQ(remote::unmask_password("https://alice:***@example.com/r", stored), stored);
    EXPECT_EQ(remote::unmask_password("https://alice:***@example.com/other", stored), "https://alice:pw@example.com/other");
    // Another user or another host never receives the stored password.
    EXPECT_EQ(remote::unmask_password("https://bob:***@example.com/r", stored), "https://bob:***@example.com/r");
    EXPECT_EQ(remote::unmask_password("https://alice:***@evil.example/r", stored), "https://alice:***@evil.example/r");
    EXPECT_EQ(remote::unmask_password("https://alice:new@example.com/r", stored), "https://alice:new@example.com/r");
}

class HttpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!velmor_test::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
        server_ = std::make_unique<velmor_test::HttpGitServer>("alice", "s3cret");
        // A bare repository below the server's root with one commit on main.
        velmor_test::run({"git", "init", "-q", "--bare", "-b", "main", "r.git"}, server_->root());
        velmor_test::run({"git", "config", "http.receivepack", "true"}, server_->root() / "r.git");
        seed_.commit("base", "a.txt", "a\n");
        seed_.git({"push", "-q", "file://" + (server_->root() / "r.git").string(), "main"});
    }
    std::string store_helper() {
        velmor_test::write_file(creds_.path() / "store",
                                "http://alice:s3cret@127.0.0.1%3a" + std::to_string(server_->port()) + "\n");
        return "[credential]\n\thelper = store --file=" + (creds_.path() / "store").string() + "\n";
    }
    std::unique_ptr<velmor_test::HttpGitServer> server_;
    Repo seed_;
    velmor_test::TempDir creds_;
};

TEST_F(HttpTransfer, CredentialsFromAHelper) {
    Repo mine;
    mine.git({"remote", "add", "origin", server_->url("r.git")});
    auto repo = remote_test::open(mine.str());

    // No helper: the server's question cannot be answered.
    auto refused = remote::fetch(repo.get(), "origin");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "failed to acquire username/password from local configuration");

    GlobalConfig cfg(store_helper());
    auto fetched = remote::fetch(repo.get(), "origin");
    ASSERT_TRUE(fetched.ok()) << fetched.error().text();
    EXPECT_EQ(mine.rev("refs/remotes/origin/main"), seed_.rev("HEAD"));

    // Push through the same helper, and clone.
    mine.git({"checkout", "-q", "-b", "main", "origin/main"});
    std::string tip = mine.commit("mine", "m.txt", "m\n");
    auto pushed = remote::push(repo.get(), "origin", "main", remote::PushMode::Plain);
    ASSERT_TRUE(pushed.ok()) << pushed.error().text();
    auto server_tip = velmor_test::run({"git", "rev-parse", "main"}, server_->root() / "r.git");
    EXPECT_EQ(velmor_test::chomp(server_tip.out), tip);
    EXPECT_EQ(mine.rev("refs/remotes/origin/main"), tip);

    velmor_test::TempDir dir;
    auto cloned = remote::clone(server_->url("r.git"), dir.path() / "copy");
    ASSERT_TRUE(cloned.ok()) << cloned.error().text();
    EXPECT_EQ(velmor_test::slurp(dir.path() / "copy" / "m.txt"), "m\n");

    // A repository the server does not have reads as that, not as a refusal.
    auto missing = remote::clone(server_->url("missing.git"), dir.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, remote::Error::Kind::Git);
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();
}

TEST_F(HttpTransfer, ADeclinedUpdateIsAFailure) {
    GlobalConfig cfg(store_helper());
    auto hook = server_->root() / "r.git" / "hooks" / "pre-receive";
    velmor_test::write_file(hook, "#!/bin/sh\necho 'no pushes today' >&2\nexit 1\n");
    fs::permissions(hook, fs::perms::owner_all);

    Repo mine;
    remote_test::attach(mine, server_->url("r.git"));
    std::string seen = mine.rev("refs/remotes/origin/main");
    mine.commit("declined", "d.txt", "d\n");
    auto repo = remote_test::open(mine.str());
    auto r = remote::push(repo.get(), "origin", "main", remote::PushMode::Plain);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "the remote declined the update of refs/heads/main: pre-receive hook declined");
    EXPECT_EQ(mine.rev("refs/remotes/origin/main"), seen);
    auto server_tip = velmor_test::run({"git", "rev-parse", "main"}, server_->root() / "r.git");
    EXPECT_EQ(velmor_test::chomp(server_tip.out), seen);
}
