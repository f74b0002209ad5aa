// The one writer of new commits, plain or signed by an external signer.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::signing {

// How the repository's configuration asks commits to be signed.
enum class SignFormat { OpenPgp, Ssh, X509 };

// "openpgp", "ssh", "x509", or "none" when commits are not signed.
std::string format_word(std::optional<SignFormat> format);

// Why a commit could not be signed.
struct Error {
    // The signer could not be started, fed or waited for, a temporary file
    // could not be written, or the configuration could not be opened.
    struct Run {
        std::string program;
        std::string detail;
    };
    // The signer ran and failed, or gave no signature.
    struct Refused {
        std::string program;
        std::string reason;
    };
    // A format this program cannot drive (always "x509").
    struct Unsupported {
        std::string word;
    };
    // SSH signing without user.signingkey.
    struct NoSshKey {};

    std::variant<Run, Refused, Unsupported, NoSshKey> kind;

    // The text the user sees.
    std::string text() const;
    explicit operator std::string() const { return text(); }
};

// The signing format the repository wants; absent when commits are not
// signed. Never fails: configuration that cannot be read means "do not sign".
std::optional<SignFormat> wanted(git_repository* repo);

// Writes a new commit, as git_commit_create would, signing it when the
// configuration asks. When `update_ref` is given the reference (or the branch
// a symbolic one points at) is moved to the new commit; a signed commit moves
// it only while it still points at the first parent (or, for a root commit,
// while it does not exist yet). Signing failures come back as libgit2-style
// errors carrying their text. A message holding a NUL is refused.
GitResult<git_oid> commit(git_repository* repo, const std::optional<std::string>& update_ref,
                          const git_signature* author, const git_signature* committer, const std::string& message,
                          const git_tree* tree, const std::vector<const git_commit*>& parents);

// Moves `name` (or, when it is symbolic, the reference it points at) to `id`,
// whatever it pointed at before, with the reflog message "commit: " + the
// message's first line.
GitResult<Reference> move_ref(git_repository* repo, const std::string& name, const git_oid& id,
                              const std::string& message);

// As move_ref, but only while the reference still holds `expected`: an id, or
// nullopt for "does not exist yet". Otherwise the reference is left alone and
// the error says that it moved.
GitResult<Reference> move_ref_from(git_repository* repo, const std::string& name, const git_oid& id,
                                   const std::string& message, const std::optional<git_oid>& expected);

// Runs a signer: `input` goes to its standard input (none when empty). With
// `output_required` its standard output is the signature and must not be
// blank; otherwise the answer is empty text.
Result<std::string, Error> run(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input, bool output_required);

// Expands a leading "~/" to the home folder.
std::string shellexpand(const std::string& text);

}  // namespace velmor_core::signing
