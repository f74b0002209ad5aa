// Git servers on loopback for transfer tests, each started and stopped by the
// test that owns it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "fixture.hpp"

namespace velmor_test {

// A server program started in the background; stopped (SIGTERM, then
// SIGKILL) and waited for when the object goes.
class Background {
public:
    Background() = default;
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // Starts argv; fails the test (throws) when it cannot start.
    void start(const std::vector<std::string>& argv, const std::filesystem::path& log);
    // The first line the program writes to its standard output, waiting at
    // most `seconds`; throws when none arrives in time.
    std::string first_line(int seconds);
    bool running() const { return pid_ > 0; }
    // Whether the program has ended (it is then waited for and may be started again).
    bool exited();

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// `git http-backend` behind a small web server (Python's http.server) that
// asks for Basic authentication with one user and password. Serves the bare
// repositories below root() as http://127.0.0.1:PORT/NAME.
class HttpGitServer {
public:
    HttpGitServer(const std::string& user, const std::string& password);
    const std::filesystem::path& root() const { return dir_.path(); }
    // The URL of a repository below the root, without user information.
    std::string url(const std::string& repo) const;
    int port() const { return port_; }
    // Requests the server answered, one line each ("METHOD PATH STATUS").
    std::string log() const;

private:
    TempDir dir_;
    TempDir work_;
    Background server_;
    int port_ = 0;
};

// sshd on a loopback port with a throw-away host key, letting in the user
// running the tests with a throw-away ed25519 key. Needs the sshd program
// (openssh-server); available() says why not when it cannot run.
class SshServer {
public:
    // `extra_config`: lines added to sshd's configuration; the key types are
    // ssh-keygen's names (ed25519, ecdsa, rsa).
    explicit SshServer(const std::string& extra_config = "", const std::string& host_key_type = "ed25519",
                       const std::string& user_key_type = "ed25519");
    // Empty when the server runs; otherwise why it does not.
    const std::string& unavailable() const { return why_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    // ssh://USER@127.0.0.1:PORT + an absolute path.
    std::string url(const std::filesystem::path& repo) const;
    // The user's private key (with KEY.pub beside it).
    std::filesystem::path user_key() const { return dir_.path() / "user_key"; }
    // The known_hosts line for this server's host key.
    std::string known_hosts_line() const;

private:
    TempDir dir_;
    Background server_;
    int port_ = 0;
    std::string user_;
    std::string why_;
};

// Whether a program can be found on the PATH (or at an absolute path).
bool have_program(const std::string& name);

}  // namespace velmor_test
