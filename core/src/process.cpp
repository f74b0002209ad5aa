/*
 * Runs a child program to its end, feeding it the given input and collecting its output and error
 * text in memory. run() sets up three pipes, spawns the child with the environment from build_env,
 * moves data in one poll loop and then reaps the child. It ignores SIGPIPE for the whole process,
 * and init_child_attributes undoes that setting in the child.
 */
#include "velmor_core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmor_core/text.hpp"

extern char** environ;

namespace velmor_core::process {

namespace {

// Closes its descriptor on scope exit, so the early returns in run() leak nothing. The value -1
// means closed, and the poll loop uses it to see which pipes are still open.
struct Fd {
    int fd = -1;
    ~Fd() { close_now(); }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::vector<std::string> build_env(const Options& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        // Splits at the first '=', so "P=a=b" gives the name P and the value "a=b".
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Overrides come after the inherited variables. An entry without a value removes the variable,
    // while an empty string keeps it as an empty one.
    for (const auto& [key, value] : options.env) {
        if (value) vars[key] = *value;
        else vars.erase(key);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

Result<Output> run(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return fail("no program to run");
    // A child that exits without reading its input must not take us down.
    ::signal(SIGPIPE, SIG_IGN);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the child from holding the pipes under their original numbers; with its
    // own copy of in_w it would wait for input that never ends.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail("could not start " + argv[0] + ": " + os_error_text(errno));
    Fd in_r{in_pipe[0]}, in_w{in_pipe[1]};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail("could not start " + argv[0] + ": " + os_error_text(errno));
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail("could not start " + argv[0] + ": " + os_error_text(errno));
    Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    posix_spawnattr_t attr;
    init_child_attributes(&attr);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envp points into these strings, so they must live until the spawn call returns.
    auto env_strings = build_env(options);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) return fail("could not start " + argv[0] + ": " + os_error_text(rc));

    // out_r and err_r report end of file once no write end is open, so keeping these copies would
    // make the loop wait forever.
    in_r.close_now();
    out_w.close_now();
    err_w.close_now();
    ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

    Output result;
    size_t written = 0;
    if (options.input.empty()) in_w.close_now();
    char buf[65536];
    // Writing and reading share one loop because a child blocked on a full output pipe stops
    // reading its input.
    while (in_w.fd >= 0 || out_r.fd >= 0 || err_r.fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (in_w.fd >= 0) { idx_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
        if (out_r.fd >= 0) { idx_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
        if (err_r.fd >= 0) { idx_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (idx_in >= 0 && fds[idx_in].revents) {
            if (fds[idx_in].revents & (POLLERR | POLLHUP)) {
                in_w.close_now();
            } else {
                // A write may take part of the input: of 100000 bytes, 65536 may go now and the
                // other 34464 on a later turn.
                ssize_t w = ::write(in_w.fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR) in_w.close_now();
                if (written >= options.input.size()) in_w.close_now();
            }
        }
        auto drain = [&](int idx, Fd& fd, std::string& sink) {
            // A hangup also leads to a read, since buffered bytes can remain; the pipe is closed
            // when read returns 0.
            if (idx < 0 || !fds[idx].revents) return;
            ssize_t r = ::read(fd.fd, buf, sizeof buf);
            if (r > 0) sink.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN)) fd.close_now();
        };
        drain(idx_out, out_r, result.out);
        drain(idx_err, err_r, result.err);
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) {
        // Exit codes are 0 to 255, so -1 marks a child ended by a signal.
        result.status = -1;
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

// An ignored signal stays ignored across exec. The set takes effect through the flag below, and
// the caller must destroy attr.
void init_child_attributes(posix_spawnattr_t* attr) {
    posix_spawnattr_init(attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(attr, &defaults);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF);
}

}  // namespace velmor_core::process
