// The name and e-mail address a repository's commits carry.
#pragma once

#include <optional>
#include <string>

#include "velmor_core/git.hpp"

namespace velmor_core::identity {

// Where the e-mail address comes from.
enum class IdentitySource { Local, Inherited, Unset };

// "local", "inherited" or "unset".
std::string source_word(IdentitySource source);

struct Identity {
    std::optional<std::string> name;   // user.name; absent when unset, unreadable or empty
    std::optional<std::string> email;  // user.email; likewise
    IdentitySource source = IdentitySource::Unset;
};

GitResult<Identity> read(git_repository* repo);
// Why a commit could not carry this name and address: a line feed, a NUL or
// an angle bracket in either would break the commit's author line. Absent
// when both can be used.
std::optional<std::string> unusable(const std::string& name, const std::string& email);
// Writes user.name and user.email, exactly as given, into the repository's
// own configuration; refuses a pair a commit could not carry (see unusable)
// and then writes nothing.
GitStatus set_local(git_repository* repo, const std::string& name, const std::string& email);
// Removes both keys from the repository's own configuration; keys that are
// not there are no error.
GitStatus clear_local(git_repository* repo);

}  // namespace velmor_core::identity
