// The Conflicts view's model: which operation stopped, which paths of the
// index are conflicted and how, one side of a conflicted file, the working
// file cut at its conflict markers; and the writing side: taking a side,
// marking a file resolved, concluding or aborting the stopped operation.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::conflict {

// How the two sides of a conflicted path differ.
enum class ConflictKind { BothChanged, BothAdded, DeletedHere, DeletedThere };

// The operation in progress.
enum class Operation { Merge, Rebase, CherryPick, Revert, ApplyPatch, None };

// A stage of a conflicted path: the common ancestor (1), ours (2), theirs (3).
enum class Side { Base, Ours, Theirs };

// "Base", "Ours", "Theirs".
const char* side_name(Side side);

// One conflicted path of the index.
struct Conflict {
    std::string path;  // as the index stores it, invalid UTF-8 replaced
    // False when the stored path is not valid UTF-8: `path` then names it
    // only for showing, and no operation here can be given it back.
    bool exact_name = true;
    bool has_base = false;
    bool has_ours = false;
    bool has_theirs = false;
    ConflictKind kind = ConflictKind::BothChanged;
};

// One stretch of a conflicted working file. Lines carry no line endings.
struct Region {
    // Lines outside any conflict; never empty.
    struct Settled {
        std::vector<std::string> lines;
    };
    // One disagreement. `base` is absent when the conflict carried no
    // common-ancestor section, present (possibly empty) when it did.
    struct Hunk {
        std::vector<std::string> ours;
        std::vector<std::string> theirs;
        std::optional<std::vector<std::string>> base;
    };
    std::variant<Settled, Hunk> value;
};

// The error of every operation of this module.
struct Error {
    struct Git {
        GitError error;
    };
    // The path has no entry on the chosen side.
    struct Missing {
        std::string path;
        Side side;
    };
    // The working file was not written.
    struct Write {
        std::string path;
        std::string message;
    };
    std::variant<Git, Missing, Write> kind;

    Error(GitError e) : kind(Git{std::move(e)}) {}
    Error(Missing m) : kind(std::move(m)) {}
    Error(Write w) : kind(std::move(w)) {}

    // The text the user sees.
    std::string text() const;
    explicit operator std::string() const { return text(); }
};

template <class T>
using ConflictResult = Result<T, Error>;

// The operation the repository's state files say is in progress; a bisect
// counts as none. Never fails.
Operation operation(git_repository* repo);

// The conflicted paths of the index, sorted by path byte by byte.
ConflictResult<std::vector<Conflict>> list(git_repository* repo);

// The content of one side of a conflicted path as the index holds it,
// invalid UTF-8 replaced; absent when that side has no entry for the path or
// holds a binary blob.
ConflictResult<std::optional<std::string>> side(git_repository* repo, const std::string& path, Side which);

// The conflicted working file cut at its conflict markers, in file order;
// absent when the path is not a conflicted path of the working tree, the file
// cannot be read, is not valid UTF-8, has markers that are incomplete or out
// of order, or holds no conflict at all. Never fails.
std::optional<std::vector<Region>> regions(git_repository* repo, const std::string& path);

// Resolves a conflicted path with one side: the side's blob is written to
// the working file through the repository's filters with the side's mode,
// and becomes the path's one entry in the index. Taking a side that deleted
// the path is refused (Missing).
ConflictResult<void> take(git_repository* repo, const std::string& path, Side which);

// Marks a conflicted path resolved with the working file as it stands.
ConflictResult<void> resolve_with_worktree(git_repository* repo, const std::string& path);

// Writes a resolution of a conflicted path into its working file and marks
// it resolved. The text arrives with line feeds; it is written with the line
// endings the conflicted file uses and keeps that file's final-newline state.
ConflictResult<void> write_resolution(git_repository* repo, const std::string& path, const std::string& content);

// The message git prepared for the commit that concludes the stopped
// operation (MERGE_MSG), invalid UTF-8 replaced; absent when there is none.
std::optional<std::string> prepared_message(git_repository* repo);

// Concludes a stopped merge (a commit with HEAD and the merge heads as
// parents), cherry-pick or revert (a commit on HEAD) once no conflict is
// left; refused during a rebase or a patch application, and when nothing is
// in progress.
ConflictResult<git_oid> commit_merge(git_repository* repo, const std::string& message);

// Abandons the operation in progress. A merge, cherry-pick or revert puts
// back the paths it touched, as `git merge --abort` does, and keeps every
// other change; a rebase goes back to where it started; a patch application
// is aborted by git. With nothing in progress nothing changes.
ConflictResult<void> abort(git_repository* repo);

}  // namespace velmor_core::conflict
