// The errors for objects a repository does not have: a commit missing from
// a history that names it, and file contents a partial clone never fetched.
#pragma once

#include <git2.h>

#include <string>

#include "velmor_core/git.hpp"

namespace velmor_core {

// A commit that another commit or a reference names but that cannot be read.
GitError history_incomplete(const git_oid& commit);

// Whether the repository is a partial clone: objects may be missing on
// purpose, to be fetched from a promisor remote.
bool is_partial_clone(git_repository* repo);

// The error for a failed read of the contents of `file`: in a partial clone
// an object that is not there is one that was never fetched, and the text
// says so; any other failure is `failure` unchanged. Take `failure` right
// after the failing call, before anything else touches libgit2's error.
GitError missing_contents(git_repository* repo, GitError failure, const std::string& file);

// The same for a failed walk over the lines of `diff`: the file named is the
// first one of the diff whose contents the repository does not have.
GitError missing_diff_contents(git_repository* repo, GitError failure, const git_diff* diff);

}  // namespace velmor_core
