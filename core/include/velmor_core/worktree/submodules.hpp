// The submodules of a repository and bringing one to its recorded commit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::submodules {

struct Submodule {
    std::string name;  // empty when not valid UTF-8
    std::string path;  // lossy UTF-8
    std::optional<std::string> url;
    std::optional<std::string> recorded;     // the superproject index's commit, 40 hex digits
    std::optional<std::string> checked_out;  // HEAD inside the submodule's working directory
    bool initialised = false;                // checked_out is present
    bool modified = false;                   // both present and different
};

// Sorted by path (byte order).
GitResult<std::vector<Submodule>> list(git_repository* repo);

// Initialises when needed, clones or fetches, and checks the recorded commit
// out. `name` may be the submodule's name or its path.
GitStatus update(git_repository* repo, const std::string& name);

}  // namespace velmor_core::submodules
