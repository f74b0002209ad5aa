// The forge of a repository: its default remote's URL, identified with the
// configured forge kind.
#pragma once

#include <git2.h>

#include <optional>

#include "velmor_core/remote/forge.hpp"

namespace velmor_lib {

// None when there is no remote, or the default remote cannot be looked up or
// has no URL that is valid UTF-8.
std::optional<velmor_core::forge::Forge> repo_forge(git_repository* repo);

}  // namespace velmor_lib
