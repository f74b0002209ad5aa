// Transfers over SSH against sshd on a loopback port: key files, the agent,
// host keys and a server that has no such repository.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "git_servers.hpp"
#include "remote_support.hpp"
#include "velmor_core/remote/remote.hpp"

namespace fs = std::filesystem;
namespace remote = velmor_core::remote;
using remote_test::EnvVar;
using velmor_test::Repo;

class SshTransfer : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // libgit2 1.5 leaks inside its SSH transport; the leak checker would
        // fail every SSH transfer. The plain build runs these.
        GTEST_SKIP() << "libgit2 1.5 leaks in its SSH transport under the leak checker";
#endif
        // Started before ssh_dir_ is set: if the server is unavailable, the skip leaves ssh_dir_
        // empty and TearDown deletes nothing.
        server_ = std::make_unique<velmor_test::SshServer>();
        if (!server_->unavailable().empty()) GTEST_SKIP() << server_->unavailable();
        ssh_dir_ = fs::path(std::getenv("HOME")) / ".ssh";
        fs::create_directories(ssh_dir_);
        seed_.commit("base", "a.txt", "a\n");
        seed_.git({"push", "-q", "file://" + bare_.str(), "main"});
    }
    // Also runs after a skip in SetUp. The error_code overload keeps a failed removal from
    // throwing.
    void TearDown() override {
        std::error_code ec;
        if (!ssh_dir_.empty()) fs::remove_all(ssh_dir_, ec);
    }
    void install_key() {
        fs::copy_file(server_->user_key(), ssh_dir_ / "id_ed25519", fs::copy_options::overwrite_existing);
        // OpenSSH ignores a private key that others can read, and the revocation test hands this
        // same file to git's own ssh.
        fs::permissions(ssh_dir_ / "id_ed25519", fs::perms::owner_read | fs::perms::owner_write);
    }
    // Tests call this repeatedly and rely on the new content replacing the old, not adding to it.
    void trust(const std::string& line) { velmor_test::write_file(ssh_dir_ / "known_hosts", line); }
    // Uses a new repository for each call, so no ref from an earlier fetch can make a failed one
    // look good. Returns the error text on failure, and "fetched" only if origin/main equals the
    // tip of seed_.
    std::string fetch(const std::string& url) {
        Repo mine;
        mine.git({"remote", "add", "origin", url});
        auto repo = remote_test::open(mine.str());
        auto r = remote::fetch(repo.get(), "origin");
        if (!r) return r.error().text();
        return mine.rev("refs/remotes/origin/main") == seed_.rev("HEAD") ? "fetched" : "fetched something else";
    }

    std::unique_ptr<velmor_test::SshServer> server_;
    fs::path ssh_dir_;
    Repo bare_{"main", true};
    Repo seed_;
    // As a member it takes effect before SetUp, so keys in a developer's own agent cannot let a
    // test in. KeysFromTheAgent overrides it locally.
    EnvVar no_agent_{"SSH_AUTH_SOCK", nullptr};
};

// The valid user key is in place from the start, so the three fetches differ only in known_hosts
// and a host key failure cannot be mistaken for a login failure.
TEST_F(SshTransfer, HostKeysDecideBeforeCredentials) {
    install_key();
    const std::string url = server_->url(bare_.path());
    const std::string host_key = "the SSH host key of ssh://127.0.0.1:" + std::to_string(server_->port()) +
                                 bare_.str() + " is unknown or has changed — check ~/.ssh/known_hosts";
    // Unknown: nothing in known_hosts.
    EXPECT_EQ(fetch(url), host_key);
    // Changed: known_hosts holds another key for this host and port.
    velmor_test::TempDir other;
    velmor_test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (other.path() / "k").string()}, other.path());
    std::string pub = velmor_test::slurp(other.path() / "k.pub");
    // A .pub file reads "TYPE KEY COMMENT". The inner find gives the first space and the outer one
    // the second, so "ssh-ed25519 AAAA me@box" is cut to "ssh-ed25519 AAAA". The brackets are the
    // known_hosts form for a port other than 22.
    trust("[127.0.0.1]:" + std::to_string(server_->port()) + " " + pub.substr(0, pub.find(' ', pub.find(' ') + 1)) +
          "\n");
    EXPECT_EQ(fetch(url), host_key);
    // Known: the key file gets in.
    trust(server_->known_hosts_line());
    EXPECT_EQ(fetch(url), "fetched");
}

TEST_F(SshTransfer, ARevokedHostKeyIsRefusedEvenWhenAlsoTrusted) {
    install_key();
    const std::string url = server_->url(bare_.path());
    const std::string plain = server_->known_hosts_line();  // "[127.0.0.1]:PORT TYPE KEY"
    // Keeps everything after the first space, including the line's end. Rows that join key + plain
    // need that newline to get two separate entries.
    const std::string key = plain.substr(plain.find(' ') + 1);
    const std::string host = plain.substr(0, plain.find(' '));
    // The hashed form of the host, as ssh-keygen -H writes it.
    velmor_test::write_file(ssh_dir_ / "hashed", plain);
    // Rewrites the file in place, turning the host field into "|1|salt|hash".
    velmor_test::run({"ssh-keygen", "-q", "-H", "-f", (ssh_dir_ / "hashed").string()}, ssh_dir_);
    std::string hashed = velmor_test::slurp(ssh_dir_ / "hashed");
    // This cut and the next keep just that field: from the "|1|" marker up to the space before the
    // key type.
    hashed = hashed.substr(hashed.find("|1|"));
    hashed = hashed.substr(0, hashed.find(' '));
    const std::string revoked = "the SSH host key of " + remote::strip_user_info(url) +
                                " is marked @revoked in ~/.ssh/known_hosts — Velmor will not connect to it";
    // The revoked line comes before the trusted one in some rows and after it in another, so the
    // order of entries must not matter. "*,!host" matches every host but this one, so that
    // revocation does not apply and the fetch succeeds.
    struct Case {
        const char* what;
        std::string known_hosts;
        std::string expect;
    } cases[] = {
        {"revoked for this host", "@revoked " + host + " " + key + plain, revoked},
        {"revoked for every host", plain + "@revoked * " + key, revoked},
        {"revoked under a hashed name", "@revoked " + hashed + " " + key + plain, revoked},
        {"revoked for another host only", "@revoked other.example " + key + plain, "fetched"},
        {"revoked under a negated pattern", "@revoked *,!" + host + " " + key + plain, "fetched"},
        {"trusted, nothing revoked", plain, "fetched"},
    };
    for (const auto& c : cases) {
        trust(c.known_hosts);
        EXPECT_EQ(fetch(url), c.expect) << c.what;
        // git's own ssh agrees.
        auto git = velmor_test::run({"env",
                                     "GIT_SSH_COMMAND=ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=yes -o "
                                     "UserKnownHostsFile=" + (ssh_dir_ / "known_hosts").string() + " -o IdentitiesOnly=yes -i " +
                                         (ssh_dir_ / "id_ed25519").string(),
                                     "git", "ls-remote", url},
                                    ssh_dir_);
        // Only success or failure is compared, since ssh words its errors differently. Its options
        // shut out the user's ssh configuration, prompts and other keys, so both clients decide on
        // the same known_hosts and key file.
        EXPECT_EQ(git.status == 0, c.expect == "fetched") << c.what << ": " << git.err;
    }
}

TEST_F(SshTransfer, ServerWordsAndRefusals) {
    install_key();
    trust(server_->known_hosts_line());
    // A repository the server does not have is reported in its own words.
    std::string missing = fetch(server_->url(bare_.path() / "no-such.git"));
    // The login has succeeded by the time the server looks for the path, so its complaint must not
    // be turned into a credential error.
    EXPECT_EQ(missing.find("refused every credential"), std::string::npos) << missing;
    EXPECT_NE(missing.find("does not appear to be a git repository"), std::string::npos) << missing;

    // A key the server does not accept: every credential has been tried.
    velmor_test::TempDir other;
    // Replaces the accepted key with one the server was never given. The host key stays trusted
    // and there is no agent, so only the login can fail.
    velmor_test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (other.path() / "k").string()}, other.path());
    fs::copy_file(other.path() / "k", ssh_dir_ / "id_ed25519", fs::copy_options::overwrite_existing);
    std::string refused = fetch(server_->url(bare_.path()));
    EXPECT_NE(refused.find("no usable credential"), std::string::npos) << refused;
}

TEST_F(SshTransfer, KeysFromTheAgent) {
    trust(server_->known_hosts_line());
    velmor_test::TempDir agent_dir;
    auto sock = agent_dir.path() / "agent.sock";
    velmor_test::Background agent;
    // -D keeps the agent in the foreground, so the Background object holds the agent process
    // itself, and -a fixes the socket path the test waits for.
    agent.start({"ssh-agent", "-D", "-a", sock.string()}, agent_dir.path() / "agent.log");
    // Polls up to 100 times at 50 ms, about five seconds, because the socket appears some time
    // after the process starts.
    for (int i = 0; i < 100 && !fs::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(sock)) << "ssh-agent did not start";
    // Must come before ssh-add, which finds the agent through this variable, as the transfers
    // below do.
    EnvVar with_agent("SSH_AUTH_SOCK", sock.c_str());
    auto added = velmor_test::run({"ssh-add", server_->user_key().string()}, agent_dir.path());
    ASSERT_EQ(added.status, 0) << added.err;
    // No key file at all: only the agent can get in.
    EXPECT_FALSE(fs::exists(ssh_dir_ / "id_ed25519"));
    EXPECT_EQ(fetch(server_->url(bare_.path())), "fetched");

    // Push and clone the same way.
    Repo mine;
    remote_test::attach(mine, "file://" + bare_.str());
    mine.git({"remote", "set-url", "origin", server_->url(bare_.path())});
    std::string tip = mine.commit("over ssh", "s.txt", "s\n");
    auto repo = remote_test::open(mine.str());
    auto pushed = remote::push(repo.get(), "origin", "main", remote::PushMode::Plain);
    ASSERT_TRUE(pushed.ok()) << pushed.error().text();
    EXPECT_EQ(bare_.rev("main"), tip);
    velmor_test::TempDir dir;
    // Cloned after the push, so finding s.txt in the copy also shows that the pushed commit can be
    // read back.
    auto cloned = remote::clone(server_->url(bare_.path()), dir.path() / "copy");
    ASSERT_TRUE(cloned.ok()) << cloned.error().text();
    EXPECT_EQ(velmor_test::slurp(dir.path() / "copy" / "s.txt"), "s\n");
}

TEST(SshFailures, SayWhatHappenedUnlessACredentialWasRefused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "libgit2 1.5 leaks in its SSH transport under the leak checker";
#endif
    fs::path ssh_dir = fs::path(std::getenv("HOME")) / ".ssh";
    EnvVar no_agent("SSH_AUTH_SOCK", nullptr);
    Repo bare{"main", true};
    // Unlike the fixture's fetch(), this compares no tip: nothing is pushed into bare, so
    // "fetched" means only that the transfer raised no error.
    auto fetch = [&](const std::string& url) {
        Repo mine;
        mine.git({"remote", "add", "origin", url});
        auto repo = remote_test::open(mine.str());
        auto r = remote::fetch(repo.get(), "origin");
        return r ? std::string("fetched") : r.error().text();
    };
    // A port where something other than SSH answers.
    velmor_test::TempDir scratch;
    // Port 0 lets the system pick a free port. The script prints it with a flush, because the test
    // reads it from the first output line while the server keeps running.
    velmor_test::write_file(scratch.path() / "http.py", R"PY(
import socketserver
class H(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
s = socketserver.TCPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY");
    velmor_test::Background http;
    http.start({"python3", (scratch.path() / "http.py").string()}, scratch.path() / "http.log");
    std::string port = velmor_test::chomp(http.first_line(20));
    EXPECT_EQ(fetch("ssh://git@127.0.0.1:" + port + bare.str()),
              "ssh://127.0.0.1:" + port + bare.str() + " does not answer as an SSH server — check the host and the port");

    // An empty key_file installs no key at all. A trailing " pem" is not part of the file name but
    // asks for conversion to PEM.
    struct Case {
        const char* what;
        std::string config, host_key, user_key, key_file;
        std::string expect;  // "{url}" stands for the URL without its user
    } cases[] = {
        {"only a host key type libssh2 cannot check", "HostKeyAlgorithms rsa-sha2-512\n", "rsa", "ed25519",
         "id_ed25519",
         "{url} offers no SSH key exchange or host key type that this system's SSH library can use — an ed25519 or "
         "ECDSA host key on the server works"},
        {"only a key exchange libssh2 lacks", "KexAlgorithms sntrup761x25519-sha512@openssh.com\n", "ed25519",
         "ed25519", "id_ed25519",
         "{url} offers no SSH key exchange or host key type that this system's SSH library can use — an ed25519 or "
         "ECDSA host key on the server works"},
        // RSA keys sign with SHA-256, which the server's default accepts
        // (its ssh-rsa, SHA-1, it does not), in either file format.
        {"an RSA user key", "", "ed25519", "rsa", "id_rsa", "fetched"},
        {"an RSA user key in PEM form", "", "ed25519", "rsa", "id_rsa pem", "fetched"},
        {"a key the server does not know", "", "ed25519", "ed25519", "", "no usable credential"},
    };
    for (const auto& c : cases) {
        velmor_test::SshServer server(c.config, c.host_key, c.user_key);
        // Leaves the whole test, not just this row, so later rows do not run either.
        if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
        fs::create_directories(ssh_dir);
        velmor_test::write_file(ssh_dir / "known_hosts", server.known_hosts_line());
        if (!c.key_file.empty()) {
            // "id_rsa pem" gives "id_rsa". Without a space find returns npos and the whole name is
            // kept.
            std::string file = c.key_file.substr(0, c.key_file.find(' '));
            fs::copy_file(server.user_key(), ssh_dir / file, fs::copy_options::overwrite_existing);
            fs::permissions(ssh_dir / file, fs::perms::owner_read | fs::perms::owner_write);
            // Changing an empty passphrase to an empty one leaves the key as it is but rewrites
            // the file in PEM. This works on the copy, not on the server's own key file.
            if (c.key_file.ends_with(" pem"))
                velmor_test::run({"ssh-keygen", "-q", "-p", "-m", "PEM", "-N", "", "-P", "", "-f", (ssh_dir / file).string()},
                                 ssh_dir);
        }
        std::string url = server.url(bare.path());
        std::string expect = c.expect;
        // 5 is the length of "{url}". The port is known only once the server runs, so the table
        // cannot hold the final text; rows without the mark stay unchanged.
        if (auto at = expect.find("{url}"); at != std::string::npos) expect.replace(at, 5, remote::strip_user_info(url));
        EXPECT_EQ(fetch(url), expect) << c.what;
        // Clears keys and known_hosts between rows. The last row depends on finding no key file,
        // and an id_rsa left from the row before would be offered there.
        fs::remove_all(ssh_dir);
    }
}
