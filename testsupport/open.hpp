// Opening a test repository with libgit2.
#pragma once

#include <string>

#include "fixture.hpp"
#include "velmor_core/git.hpp"

namespace velmor_test {

// Opens the repository at (or above) the path; throws with libgit2's error
// when there is none, which fails the test.
velmor_core::Repository open(const std::string& path);
velmor_core::Repository open(const Repo& repo);

}  // namespace velmor_test
