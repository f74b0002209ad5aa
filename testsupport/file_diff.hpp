// One file's diff as the working-tree module reads it.
#pragma once

#include <stdexcept>
#include <string>

#include "open.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace velmor_test {

// The file's staged (index against HEAD) or unstaged (working tree against
// index) diff; throws with libgit2's error when it cannot be read.
inline velmor_core::worktree::FileDiff diff_of(const Repo& r, const std::string& path, bool staged) {
    auto repo = open(r);
    auto d = velmor_core::worktree::file_diff(repo.get(), path, staged);
    if (!d) throw std::runtime_error(d.error().full());
    return *d;
}

}  // namespace velmor_test
