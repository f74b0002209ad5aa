// Runs an external program and collects what it writes.
#pragma once

#include <spawn.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor_core/result.hpp"

namespace velmor_core::process {

struct Options {
    std::string cwd;                                     // empty: the current folder
    std::map<std::string, std::optional<std::string>> env;  // set (value) or remove (nullopt)
    std::string input;                                   // fed to standard input, then closed
};

struct Output {
    int status = -1;       // exit status, or -1 when killed by a signal
    int signal = 0;        // the signal that ended it, if any
    std::string out;
    std::string err;
    bool success() const { return status == 0; }
};

// Starts argv[0] from the PATH with the arguments, feeds `input` while draining
// both outputs (a child that never reads its input is not an error), and waits.
// Fails only when the program cannot be started.
Result<Output> run(const std::vector<std::string>& argv, const Options& options = {});

// Initialises `attr` for a child that starts with SIGPIPE at its default
// action: this program ignores it, and a child must not inherit that.
void init_child_attributes(posix_spawnattr_t* attr);

}  // namespace velmor_core::process
