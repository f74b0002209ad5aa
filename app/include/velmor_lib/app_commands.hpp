// What the application commands read from the process: its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor_lib {

// Keeps the process's arguments for startup_paths and startup_view; the
// program's entry calls it first thing.
void set_process_args(int argc, const char* const* argv);

// The repositories named on a command line (`args` without the program's own
// name): each leading argument that is an existing folder, as its canonical
// path; the first other argument ends the list.
std::vector<std::string> startup_paths_of(const std::vector<std::string>& args);

// The start view named on a command line (`args` without the program's own
// name): the first argument that is no existing folder, without its leading
// "--", when it is "changes", "history", "pulls" or begins with "pulls:".
std::optional<std::string> startup_view_of(const std::vector<std::string>& args);

}  // namespace velmor_lib
