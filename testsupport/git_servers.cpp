/*
 * Runs git servers on loopback as child processes for tests. Background owns one child and the
 * read end of its standard output; HttpGitServer puts a Python script in front of git
 * http-backend, and SshServer sets up sshd with keys of its own. Both constructors return only
 * once the outcome is known: the web server reports its port through first_line, while sshd is
 * watched through its log, a trial connection and exited. A pid_ above zero means a child not yet
 * reaped, and reaping it resets pid_ to -1.
 */
#include "git_servers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "files.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace velmor_test {

namespace {

// The web server: Basic authentication in front of git http-backend, run as a
// CGI program. Request bodies may come chunked (libgit2 pushes so).
constexpr const char* kHttpServer = R"PY(
import base64, http.server, os, subprocess, sys

root, user, password, log = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
expected = "Basic " + base64.b64encode((user + ":" + password).encode()).decode()

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def note(self, status):
        with open(log, "a") as f:
            f.write("%s %s %d\n" % (self.command, self.path, status))

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_git(self):
        if self.headers.get("Authorization") != expected:
            self.note(401)
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="git"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = self.body()
        path, _, query = self.path.partition("?")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GIT_PROJECT_ROOT": root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "REMOTE_USER": user,
            "REMOTE_ADDR": "127.0.0.1",
            "GATEWAY_INTERFACE": "CGI/1.1",
            "REQUEST_METHOD": self.command,
            "PATH_INFO": path,
            "QUERY_STRING": query,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(data)),
            "HOME": os.environ.get("HOME", "/"),
            "GIT_CONFIG_NOSYSTEM": "1",
        }
        proc = subprocess.run(["git", "http-backend"], input=data, capture_output=True, env=env)
        head, _, payload = proc.stdout.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = proc.stdout.partition(b"\n\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").splitlines():
            if not line.strip():
                continue
            name, _, value = line.partition(":")
            if name.lower() == "status":
                status = int(value.strip().split()[0])
            else:
                headers.append((name.strip(), value.strip()))
        self.note(status)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = handle_git
    do_POST = handle_git

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

Background::~Background() {
    // The test matters beyond saving work: kill with 0 or -1 would signal a whole process group or
    // every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // The child gets about a second, 50 waits of 20 ms, to end by itself; after that SIGKILL,
        // which it cannot ignore, makes the blocking wait below finish.
        for (int i = 0; i < 50; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
}

bool Background::exited() {
    // A child already reaped, or one that failed to start, counts as ended.
    if (pid_ <= 0) return true;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs. Once it returns the pid, that number may
    // be reused by the system, so pid_ is cleared at once and no later kill can hit a stranger.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return true;
}

void Background::start(const std::vector<std::string>& argv, const fs::path& log) {
    // An object may be started again, as SshServer does for each attempt. The earlier child must
    // have been reaped first, through exited(), because pid_ is overwritten below.
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    int pipefd[2];
    // O_CLOEXEC keeps both ends out of other programs the test starts; the copy that dup2 makes as
    // descriptor 1 does not carry the flag, so the child keeps that one.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    // When the log cannot be opened, the child simply shares the test's standard error.
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call; the cast only satisfies the
    // old C signature.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // The parent then drops its own write end; if it stayed open, first_line would not see end of
    // file when the child dies.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (err >= 0) ::close(err);
    // Stored before the result is checked, so the destructor closes it even when this function
    // throws.
    out_ = pipefd[0];
    if (rc != 0) {
        // A failed spawn leaves the pid unspecified, so it must not be kept for the destructor to
        // signal.
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

std::string Background::first_line(int seconds) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        // Waking at least every 100 ms lets the loop look at the deadline; a timeout or an
        // interrupted poll just goes round again.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        // Reading single bytes leaves everything after the line feed in the pipe.
        ssize_t n = ::read(out_, &c, 1);
        // End of file means the child closed its output or died. The wait stops early with the
        // same exception as a timeout, and an unfinished line is dropped.
        if (n <= 0) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    throw std::runtime_error("the server did not start in time");
}

HttpGitServer::HttpGitServer(const std::string& user, const std::string& password) {
    // The script and its logs live in work_, apart from dir_, which is the folder git serves.
    write_file(work_.path() / "server.py", kHttpServer);
    // The system's own interpreter when there is one: version-manager shims
    // on the PATH take seconds to start.
    std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    server_.start({python, (work_.path() / "server.py").string(), dir_.str(), user, password,
                   (work_.path() / "requests.log").string()},
                  work_.path() / "server.err");
    port_ = std::stoi(server_.first_line(20));
}

std::string HttpGitServer::url(const std::string& repo) const {
    // `repo` is relative to the served folder. The credentials are left out, so a client first
    // meets the 401 challenge and must supply them itself.
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + repo;
}

// Each request is a line of method, path and status, as in "GET /a.git/info/refs 401".
std::string HttpGitServer::log() const { return slurp(work_.path() / "requests.log"); }

namespace {

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose, and getsockname reads the choice back; 0 is returned if
    // either call fails.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string sshd_program() {
    // sshd insists on being started by an absolute path, so full paths are tried rather than a
    // bare name.
    for (const char* p : {"/usr/sbin/sshd", "/usr/local/sbin/sshd"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

}  // namespace

SshServer::SshServer(const std::string& extra_config, const std::string& host_key_type,
                     const std::string& user_key_type) {
    std::string sshd = sshd_program();
    if (sshd.empty()) {
        why_ = "sshd is not installed (openssh-server)";
        return;
    }
    if (struct passwd* pw = ::getpwuid(::getuid())) user_ = pw->pw_name;
    // Started as root, sshd insists on its privilege separation folder.
    struct stat st;
    // The folder is created only when running as root and it is absent; the reason is set only if
    // that fails too.
    if (::getuid() == 0 && ::stat("/run/sshd", &st) != 0 && ::mkdir("/run/sshd", 0755) != 0) {
        why_ = "sshd cannot run here: /run/sshd is missing";
        return;
    }
    // Leaves `name` and `name`.pub in the folder, with an empty passphrase so that nothing
    // prompts. A non-zero exit gives false, but run throws if ssh-keygen cannot be started at all.
    auto keygen = [&](const std::string& name, const std::string& type) {
        return run({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", name, "-f", (dir_.path() / name).string()},
                   dir_.path())
                   .status == 0;
    };
    if (!keygen("host_key", host_key_type) || !keygen("user_key", user_key_type)) {
        why_ = "ssh-keygen failed";
        return;
    }
    write_file(dir_.path() / "authorized_keys", slurp(dir_.path() / "user_key.pub"));
    ::chmod((dir_.path() / "authorized_keys").c_str(), 0600);
    // The port was free a moment ago; another test may take it before sshd
    // binds it. sshd says when it listens (and ends when it cannot): only
    // its own word counts, and a lost port is tried again with another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        // For most keywords sshd keeps the first value it reads, so extra_config, coming last,
        // adds settings rather than overriding these. StrictModes is off because the keys sit
        // below a shared temporary folder, whose permissions sshd could reject.
        std::string config = "Port " + std::to_string(port_) +
                             "\nListenAddress 127.0.0.1\nHostKey " + (dir_.path() / "host_key").string() +
                             "\nPidFile " + (dir_.path() / "sshd.pid").string() +
                             "\nAuthorizedKeysFile " + (dir_.path() / "authorized_keys").string() +
                             "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nPermitRootLogin yes\n" +
                             extra_config;
        write_file(dir_.path() / "sshd_config", config);
        // start appends to its log, so a file for each attempt keeps earlier output out of the
        // search and out of why_.
        const fs::path log = dir_.path() / ("sshd-" + std::to_string(attempt) + ".log");
        // -D keeps sshd in the foreground, so pid_ is the server itself and exited() can watch it;
        // -e sends its messages to standard error, which is the log.
        server_.start({sshd, "-D", "-e", "-f", (dir_.path() / "sshd_config").string()}, log);
        // The closing full stop is needed: without it port 4000 would also match a line about port
        // 40001.
        const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ended = false;
        while (slurp(log).find(listening) == std::string::npos || !accepts(port_)) {
            if (server_.exited()) {
                ended = true;
                break;
            }
            // A server that is still running but silent after ten seconds is not tried again; the
            // Background destructor stops it.
            if (std::chrono::steady_clock::now() > deadline) {
                why_ = "sshd did not start: " + slurp(log);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            // Removes the reason left by an earlier attempt, so an empty why_ goes with a running
            // server.
            why_.clear();
            return;
        }
        why_ = "sshd did not start: " + slurp(log);
    }
}

std::string SshServer::url(const fs::path& repo) const {
    // `repo` must be absolute, since its leading slash is what separates the port from the path.
    return "ssh://" + user_ + "@127.0.0.1:" + std::to_string(port_) + repo.string();
}

std::string SshServer::known_hosts_line() const {
    std::string pub = slurp(dir_.path() / "host_key.pub");
    // "TYPE KEY COMMENT": the comment is not wanted.
    auto second = pub.find(' ', pub.find(' ') + 1);
    // Brackets and port are the known_hosts form for a port other than 22. From "ssh-ed25519 AAAA
    // host_key" the second space is at index 16, which keeps "ssh-ed25519 AAAA".
    return "[127.0.0.1]:" + std::to_string(port_) + " " + pub.substr(0, second) + "\n";
}

bool have_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The last entry has no colon, so its end is the string's size and the next start passes it:
    // "/bin" ends with start 5 against size 4.
    while (start <= p.size()) {
        std::size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        // An empty entry, as in "/a::/b", is skipped rather than taken as the current folder.
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace velmor_test
