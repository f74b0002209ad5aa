#include "velmor_core/worktree/filter_drivers.hpp"

#include <git2.h>
#include <git2/sys/filter.h>

#include <memory>
#include <optional>

#include "velmor_core/config.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/process.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::filter_drivers {

namespace {

// One file on its way through a driver command.
struct Job {
    std::string driver;
    std::string direction;  // "clean" or "smudge"
    std::string path;
    std::string command;    // expanded, run by the shell
    std::string cwd;
    bool required = false;
};

// Sets libgit2's error for the operation that is filtering and answers the
// code that fails it.
int refuse(const std::string& text) {
    git_error_set_str(GIT_ERROR_FILTER, text.c_str());
    return GIT_ERROR;
}

// The driver's complaint in one short line.
std::string complaint(const process::Output& ran) {
    std::string joined = program_complaint(ran.err);
    if (!joined.empty()) return joined;
    if (ran.signal) return "it was ended by signal " + std::to_string(ran.signal);
    return "it exited with status " + std::to_string(ran.status);
}

// Buffers what libgit2 writes, runs the command on close and passes its
// output (or, for a driver that may fail, the content unchanged) on.
struct Pending {
    const Job* job;
    git_writestream* next;
    std::string input;
};

// libgit2 sees `base`; the rest hangs off a plain pointer so the struct
// stays a C layout that can be cast to and from its first member.
struct Stream {
    git_writestream base;
    Pending* pending;
};

Pending& pending_of(git_writestream* s) { return *reinterpret_cast<Stream*>(s)->pending; }

int stream_write(git_writestream* s, const char* buffer, size_t len) {
    try {
        pending_of(s).input.append(buffer, len);
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
    return 0;
}

int pass_on(git_writestream* next, const std::string& data) {
    if (!data.empty()) {
        if (int rc = next->write(next, data.data(), data.size()); rc < 0) return rc;
    }
    return next->close(next);
}

int stream_close(git_writestream* s) {
    Pending& self = pending_of(s);
    const Job& job = *self.job;
    process::Options options;
    options.cwd = job.cwd;
    options.input = std::move(self.input);
    self.input.clear();
    // As git does: the shell runs the command, with itself named after it.
    auto ran = process::run({"/bin/sh", "-c", job.command, job.command}, options);
    if (ran && ran->success()) return pass_on(self.next, ran->out);
    if (job.required) {
        std::string why = ran ? complaint(*ran) : ran.error();
        return refuse("the " + job.direction + " filter '" + job.driver + "' failed on " + job.path + ": " + why +
                      " — check filter." + job.driver + "." + job.direction);
    }
    // A driver that is not required and fails leaves the content as it is.
    return pass_on(self.next, options.input);
}

void stream_free(git_writestream* s) {
    auto* self = reinterpret_cast<Stream*>(s);
    delete self->pending;
    delete self;
}

std::optional<std::string> config_value(git_config* cfg, const std::string& key) {
    return config_string(cfg, key.c_str());
}

bool config_flag(git_config* cfg, const std::string& key) {
    int value = 0;
    if (git_config_get_bool(&value, cfg, key.c_str()) < 0) {
        git_error_clear();
        return false;
    }
    return value != 0;
}

int check(git_filter*, void** payload, const git_filter_source* src, const char** attr_values) {
    const char* driver = attr_values ? attr_values[0] : nullptr;
    git_repository* repo = git_filter_source_repo(src);
    const char* path = git_filter_source_path(src);
    if (!driver || !*driver || !repo || !path) return GIT_PASSTHROUGH;

    Config cfg;
    if (int rc = git_repository_config_snapshot(out(cfg), repo); rc < 0) return rc;
    std::string prefix = std::string("filter.") + driver + ".";
    bool clean = git_filter_source_mode(src) == GIT_FILTER_TO_ODB;
    auto job = std::make_unique<Job>();
    job->driver = driver;
    job->direction = clean ? "clean" : "smudge";
    job->path = path;
    job->required = config_flag(cfg.get(), prefix + "required");
    auto command = config_value(cfg.get(), prefix + job->direction);
    if (!command) {
        if (!job->required) return GIT_PASSTHROUGH;
        if (config_value(cfg.get(), prefix + "process"))
            return refuse(job->path + " needs the filter process of '" + job->driver + "' (filter." + job->driver +
                          ".process), which Velmor cannot run — set filter." + job->driver + ".clean and filter." +
                          job->driver + ".smudge as well");
        return refuse(job->path + " needs the " + job->direction + " filter '" + job->driver +
                      "', which is not configured — set filter." + job->driver + "." + job->direction +
                      ", or unset filter." + job->driver + ".required");
    }
    job->command = expand_command(*command, job->path);
    // git runs drivers from the top of the working tree.
    const char* workdir = git_repository_workdir(repo);
    job->cwd = workdir ? workdir : git_repository_path(repo);
    *payload = job.release();
    return 0;
}

int stream(git_writestream** out_stream, git_filter*, void** payload, const git_filter_source*, git_writestream* next) {
    auto* s = new (std::nothrow) Stream{};
    auto* pending = new (std::nothrow) Pending{static_cast<const Job*>(*payload), next, {}};
    if (!s || !pending) {
        delete s;
        delete pending;
        git_error_set_oom();
        return GIT_ERROR;
    }
    s->base.write = stream_write;
    s->base.close = stream_close;
    s->base.free = stream_free;
    s->pending = pending;
    *out_stream = &s->base;
    return 0;
}

void cleanup(git_filter*, void* payload) { delete static_cast<Job*>(payload); }

}  // namespace

std::string expand_command(const std::string& command, const std::string& path) {
    // The path in single quotes; a quote or "!" inside leaves the quotes and
    // is escaped on its own, as git quotes it.
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'' || c == '!') {
            quoted += "'\\";
            quoted += c;
            quoted += '\'';
        } else {
            quoted += c;
        }
    }
    quoted += '\'';

    std::string expanded;
    expanded.reserve(command.size());
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size()) {
            if (command[i + 1] == 'f') {
                expanded += quoted;
                ++i;
                continue;
            }
            if (command[i + 1] == '%') {
                expanded += '%';
                ++i;
                continue;
            }
        }
        expanded += command[i];
    }
    return expanded;
}

void register_filter() {
    static git_filter filter = [] {
        git_filter f = GIT_FILTER_INIT;
        f.attributes = "filter=*";
        f.check = check;
        f.stream = stream;
        f.cleanup = cleanup;
        return f;
    }();
    if (git_filter_register("velmor-driver", &filter, GIT_FILTER_DRIVER_PRIORITY) < 0) git_error_clear();
}

}  // namespace velmor_core::filter_drivers
