// Ignore rules: whether a file can be ignored, suggested rules for it, what a
// rule would hide, and adding a rule to the shared ".gitignore" or to the
// repository's private exclude file. Rules use Git's ignore-file syntax and
// are matched by libgit2.
#pragma once

#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree {

enum class CandidateKind {
    File,       // this one file
    Kind,       // every file with this extension, anywhere
    Directory,  // a folder above the file and everything in it
};

struct Candidate {
    std::string pattern;
    CandidateKind kind = CandidateKind::File;
};

struct Preview {
    std::vector<std::string> ignored;  // paths ignored while the rule is in force, sorted
    std::vector<std::string> tracked;  // index paths the rules match while the rule is in force, sorted
};

enum class IgnoreAnswer {
    Yes,      // the file can be ignored
    Already,  // the ignore rules already match it
    Tracked,  // the index holds it, so a rule would not hide it
};

// The suggested rules for a path relative to the working tree (leading "/"
// passed over): the file itself, its extension when the file name has one,
// then each folder above it from the deepest. Names are written literally:
// wildcard characters, backslashes and trailing blanks are escaped.
std::vector<Candidate> ignore_candidates(const std::string& path);

// Never fails: an index that cannot be read, or a question libgit2 cannot
// answer, counts as "can be ignored".
IgnoreAnswer can_ignore(git_repository* repo, const std::string& path);

// With `pattern` added for the moment (nothing is written), the paths that are
// ignored and the index paths the rules match. A blank pattern answers two
// empty lists.
GitResult<Preview> ignore_preview(git_repository* repo, const std::string& pattern);

// Appends `pattern` (trimmed) on a line of its own to the private exclude file
// of the common Git folder (`private_`) or to the ".gitignore" at the top of
// the working tree, unless a line already holds it. Appends only, never
// rewrites; a file that is not a regular one (a symbolic link among them),
// cannot be read or is not UTF-8 text is left alone and refused, and so is a
// rule holding a line break or a NUL.
GitStatus ignore_in(git_repository* repo, const std::string& pattern, bool private_);

}  // namespace velmor_core::worktree
