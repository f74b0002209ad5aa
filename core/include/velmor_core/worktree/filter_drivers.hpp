// Clean and smudge filter drivers as git runs them: a path whose `filter`
// attribute names a driver is passed through the commands the repository
// configures (`filter.<driver>.clean` into the index, `.smudge` into the
// working tree), everywhere libgit2 filters content.
#pragma once

#include <string>

namespace velmor_core::filter_drivers {

// Registers the driver filter with libgit2; ensure_git calls it once, right
// after libgit2 starts.
void register_filter();

// The command line git builds from a driver command: every "%f" becomes the
// path quoted for the shell, "%%" a single "%"; anything else stays.
std::string expand_command(const std::string& command, const std::string& path);

}  // namespace velmor_core::filter_drivers
