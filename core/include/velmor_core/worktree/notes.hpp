// Git notes: free text attached to a commit, kept under notes references
// ("refs/notes/commits" and the like), one note per commit and namespace.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::notes {

struct Note {
    std::string namespace_;  // full name of the notes reference
    std::string message;     // exactly as stored
};

enum class ErrorKind {
    NoIdentity,        // no user.name / user.email to sign the note commit
    InvalidNamespace,  // not a reference name under refs/notes/
    Git,               // any other libgit2 failure
};

struct Error {
    ErrorKind kind = ErrorKind::Git;
    std::string detail;  // Git: libgit2's message; InvalidNamespace: the name given

    // What the user sees.
    std::string text() const;
    explicit operator std::string() const { return text(); }
};

// The notes references of the repository: the default one (core.notesRef,
// else refs/notes/commits) first when it exists, the others by name.
// Never fails; a repository without notes answers an empty list.
std::vector<std::string> namespaces(git_repository* repo);

// The commit's non-blank notes, at most one per namespace, in namespace
// order. Never fails.
std::vector<Note> read(git_repository* repo, const git_oid& id);

// True when valid UTF-8 text holds nothing but white space: such a note is
// never shown, and writing one removes the note instead.
bool blank(std::string_view text);

// The full notes reference a namespace names, as `git notes --ref` reads it:
// "review" and "notes/review" mean refs/notes/review. Anything that is not a
// valid reference name under refs/notes/ (refs/heads/main among them) is
// refused.
Result<std::string, Error> full_namespace(const std::string& ns);

// Writes (replacing) the note of `id` in `ns`, as a commit on the notes
// reference signed with the default signature.
Result<void, Error> write(git_repository* repo, const git_oid& id, const std::string& ns, const std::string& message);

// Removes the note of `id` in `ns`; a note that is not there is no failure.
Result<void, Error> remove(git_repository* repo, const git_oid& id, const std::string& ns);

}  // namespace velmor_core::notes
