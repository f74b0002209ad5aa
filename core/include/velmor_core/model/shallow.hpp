// The boundary of a shallow clone.
#pragma once

#include <git2.h>

#include <unordered_set>

#include "velmor_core/model/change.hpp"

namespace velmor_core {

// The commits a shallow clone keeps without their parents (`shallow` in the
// common Git folder); empty for a complete repository. libgit2 does not read
// this file itself: its walks fail at the missing parents.
std::unordered_set<git_oid, OidHash, OidEq> shallow_commits(git_repository* repo);

}  // namespace velmor_core
