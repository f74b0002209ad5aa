// Transfers with a repository on this machine (a path or a file:// URL) go
// through git's own `git upload-pack` and `git receive-pack` on that
// repository, spoken to over a socket by libgit2's smart protocol, as they
// are for any other remote. libgit2's in-process local transport would write
// the other repository's references itself, past its receive.* rules and its
// hooks, and would hand over tags of unrelated history.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <git2/sys/transport.h>

#include <cerrno>
#include <map>
#include <set>

#include "velmor_core/process.hpp"
#include "velmor_core/remote/remote.hpp"
#include "velmor_core/text.hpp"

extern char** environ;

namespace velmor_core::remote {

namespace {

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Variables that would point the other side's git at this repository.
const std::set<std::string>& repository_variables() {
    static const std::set<std::string> names{
        "GIT_DIR",          "GIT_WORK_TREE",       "GIT_IMPLICIT_WORK_TREE", "GIT_INDEX_FILE",
        "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_GRAFT_FILE",
        "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX", "GIT_SHALLOW_FILE",
        "GIT_CONFIG",       "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",    "GIT_PROTOCOL",
        "GIT_NAMESPACE"};
    return names;
}

struct Child;

struct Sub {
    git_smart_subtransport parent;  // first: libgit2 hands this pointer back
    Child* current = nullptr;
};

struct Child {
    git_smart_subtransport_stream parent;  // first: libgit2 hands this pointer back
    pid_t pid = -1;
    int sock = -1;
    int err = -1;  // what the program writes to its standard error
    bool waited = false;
    int status = 0;

    // What the program said before it failed, for the error text.
    std::string said() {
        std::string text;
        if (err < 0) return text;
        char buf[4096];
        off_t at = 0;
        ssize_t n;
        while (text.size() < 16384 && (n = ::pread(err, buf, sizeof buf, at)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        // The last non-empty line, without git's "fatal: " or "error: ".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        auto nl = text.rfind('\n');
        if (nl != std::string::npos) text.erase(0, nl + 1);
        for (std::string_view prefix : {"fatal: ", "error: "})
            if (text.starts_with(prefix)) text.erase(0, prefix.size());
        return text;
    }

    void wait() {
        if (waited || pid < 0) return;
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        status = st;
        waited = true;
    }

    // Sets libgit2's error from the program's own words, else `fallback`.
    int failure(const std::string& fallback) {
        if (sock >= 0) {
            ::close(sock);
            sock = -1;
        }
        wait();
        std::string text = said();
        git_error_set_str(GIT_ERROR_NET, text.empty() ? fallback.c_str() : text.c_str());
        return GIT_ERROR;
    }

    ~Child() {
        if (sock >= 0) ::close(sock);
        wait();
        if (err >= 0) ::close(err);
    }
};

Child* child_of(git_smart_subtransport_stream* s) { return reinterpret_cast<Child*>(s); }
Sub* sub_of(git_smart_subtransport* t) { return reinterpret_cast<Sub*>(t); }

int child_read(git_smart_subtransport_stream* s, char* buffer, size_t size, size_t* got) {
    Child* c = child_of(s);
    *got = 0;
    for (;;) {
        ssize_t n = ::recv(c->sock, buffer, size, 0);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return c->failure("could not read from git: " + os_error_text(errno));
        // The other side ended: when it failed, its own words say why.
        ::close(c->sock);
        c->sock = -1;
        c->wait();
        if (!(WIFEXITED(c->status) && WEXITSTATUS(c->status) == 0)) return c->failure("git ended early");
        return 0;
    }
}

int child_write(git_smart_subtransport_stream* s, const char* buffer, size_t len) {
    Child* c = child_of(s);
    if (c->sock < 0) return c->failure("git ended early");
    while (len > 0) {
        ssize_t n = ::send(c->sock, buffer, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return c->failure("could not write to git: " + os_error_text(errno));
        buffer += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

void child_free(git_smart_subtransport_stream* s) {
    Child* c = child_of(s);
    Sub* sub = sub_of(s->subtransport);
    if (sub && sub->current == c) sub->current = nullptr;
    delete c;
}

// Starts `git PROGRAM PATH` talking over a socket.
int start(Child** out, Sub* sub, const char* program, const std::string& path) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        git_error_set_str(GIT_ERROR_OS, ("could not start git: " + os_error_text(errno)).c_str());
        return GIT_ERROR;
    }
    auto* c = new Child();
    c->parent.subtransport = &sub->parent;
    c->parent.read = child_read;
    c->parent.write = child_write;
    c->parent.free = child_free;
    c->sock = pair[0];
    c->err = ::memfd_create("velmor-git-stderr", MFD_CLOEXEC);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && repository_variables().count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string git = "git", prog = program, where = path;
    char* argv[] = {git.data(), prog.data(), where.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    if (c->err >= 0) posix_spawn_file_actions_adddup2(&actions, c->err, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    process::init_child_attributes(&attr);
    int rc = ::posix_spawnp(&c->pid, "git", &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pair[1]);
    if (rc != 0) {
        c->pid = -1;
        delete c;
        git_error_set_str(GIT_ERROR_OS, ("could not start git: " + os_error_text(rc)).c_str());
        return GIT_ERROR;
    }
    *out = c;
    return 0;
}

int sub_close(git_smart_subtransport* t) {
    Sub* sub = sub_of(t);
    if (sub->current) {
        Child* c = sub->current;
        sub->current = nullptr;
        delete c;
    }
    return 0;
}

int sub_action(git_smart_subtransport_stream** out, git_smart_subtransport* t, const char* url,
               git_smart_service_t action) {
    Sub* sub = sub_of(t);
    if (action == GIT_SERVICE_UPLOADPACK || action == GIT_SERVICE_RECEIVEPACK) {
        if (!sub->current) {
            git_error_set_str(GIT_ERROR_NET, "the local transfer was not started");
            return GIT_ERROR;
        }
        *out = &sub->current->parent;
        return 0;
    }
    auto path = local_repository(url ? url : "");
    if (!path) {
        git_error_set_str(GIT_ERROR_NET, "not a repository on this machine");
        return GIT_ERROR;
    }
    sub_close(t);
    const char* program = action == GIT_SERVICE_RECEIVEPACK_LS ? "receive-pack" : "upload-pack";
    Child* c = nullptr;
    if (int rc = start(&c, sub, program, *path); rc < 0) return rc;
    sub->current = c;
    *out = &c->parent;
    return 0;
}

void sub_free(git_smart_subtransport* t) {
    sub_close(t);
    delete sub_of(t);
}

int new_sub(git_smart_subtransport** out, git_transport*, void*) {
    auto* sub = new Sub();
    sub->parent.action = sub_action;
    sub->parent.close = sub_close;
    sub->parent.free = sub_free;
    *out = &sub->parent;
    return 0;
}

git_smart_subtransport_definition kThroughGit = {new_sub, 0, nullptr};

int through_git(git_transport** out, git_remote* owner, void*) {
    // A child that hangs up must not take the program down.
    ::signal(SIGPIPE, SIG_IGN);
    return git_transport_smart(out, owner, &kThroughGit);
}

}  // namespace

std::optional<std::string> local_repository(const std::string& url) {
    std::string path;
    if (url.starts_with("file://")) {
        std::string rest = url.substr(7);
        if (rest.starts_with("localhost/")) rest.erase(0, 9);
        if (!rest.starts_with("/")) return std::nullopt;
        path = percent_decode(rest);
    } else if (url.find("://") == std::string::npos && !url.empty()) {
        path = url;
    } else {
        return std::nullopt;
    }
    if (path.find('\0') != std::string::npos || !is_dir(path)) return std::nullopt;
    // Absolute, so that it can never read as an option of git's.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    return absolute.string();
}

void through_git_programs(git_remote_callbacks& cb, const std::string& url) {
    if (local_repository(url)) cb.transport = through_git;
}

}  // namespace velmor_core::remote
