// Git remotes: transfers (fetch, push, pull, clone) with the user's own
// credentials, the list of remotes and how local branches stand against their
// upstreams.
#pragma once

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::remote {

struct Error {
    enum class Kind {
        Git,          // git: libgit2's failure
        Credentials,  // url, tried
        Moved,        // name: the reference a lease no longer holds for
        NoRemote,     // name
        NotTracking,  // name: the branch
        Diverged,     // name: the branch, ahead, behind
        HostKey,      // url: the SSH server whose key is unknown or changed
        Declined,     // name: the reference, reason: the server's words
        Ssh,          // url, reason: an SSH connection that failed before any credential was asked for
    };
    Kind kind = Kind::Git;
    GitError git;
    std::string url;
    std::string name;
    std::vector<std::string> tried;
    std::size_t ahead = 0;
    std::size_t behind = 0;
    std::string reason;

    // The message shown to the user, with any password or token in a URL
    // masked, whichever library wrote it.
    std::string text() const;
    std::string raw_text() const;
    explicit operator std::string() const { return text(); }
};

template <class T>
using RemoteResult = Result<T, Error>;

// A URL with the user name and password (everything between "://" and the
// last "@" of the authority) removed; URLs without "://" stay as they are.
std::string strip_user_info(const std::string& url);

// ---- transfers ----

// The state of one transfer's credential callback.
struct Attempts {
    std::string url;                 // the address the transfer talks to
    std::vector<std::string> tried;  // labels of the credentials handed out, in order
    unsigned next_key = 0;           // next key file to consider
    bool agent_tried = false;
    bool helper_tried = false;
    bool default_tried = false;
    bool rsa_offered = false;  // the id_rsa key file was handed out to be signed with SHA-1
    std::shared_ptr<void> keep;  // a key the transfer's credential signs with
};

// A credential for an RSA key file (OpenSSH's format or PEM, without a
// passphrase) offered as "rsa-sha2-256" and signed with SHA-256 here; the
// key stays in `attempts`. GIT_ENOTFOUND when the file is no such key.
int rsa_sha2_credential(git_credential** out, const std::string& user, const std::string& path, Attempts& attempts);

enum class PushMode : std::uint8_t { Plain = 0, Lease = 1, Force = 2 };

struct Pulled {
    bool up_to_date = true;
    std::size_t forwarded = 0;  // commits the branch moved forward
};

RemoteResult<void> fetch(git_repository* repo, const std::string& remote);
RemoteResult<void> push(git_repository* repo, const std::string& remote, const std::string& branch, PushMode mode);
// Fetches, then fast-forwards the current branch to its upstream; never merges.
RemoteResult<Pulled> pull(git_repository* repo, const std::string& remote);
RemoteResult<Repository> clone(const std::string& url, const std::filesystem::path& into);

// The credential callback for libgit2; `payload` is the transfer's Attempts.
int credential_callback(git_credential** out, const char* url, const char* username_from_url,
                        unsigned int allowed_types, void* payload);
// Remote callbacks carrying the credential callback over `attempts` and,
// unless `attempts.url` is an HTTP(S) address, the host key check of
// known_hosts markers.
git_remote_callbacks callbacks(Attempts& attempts);
// The absolute path of the repository folder a local path or file:// URL
// names; none for other URLs or when no such folder exists.
std::optional<std::string> local_repository(const std::string& url);
// For a repository on this machine, has the transfer speak to git's own
// upload-pack and receive-pack there (which keep its receive.* rules and
// hooks) rather than write into it directly; other URLs are left alone.
void through_git_programs(git_remote_callbacks& cb, const std::string& url);
// Turns a failed transfer into the user's message.
Error finish(const GitError& error, const std::string& url, const Attempts& attempts);

// ---- credentials from Git's helpers ----

struct Credential {
    std::string username;
    std::string password;
};

// The pieces of a URL handed to `git credential`, checked: none holds a line
// feed, carriage return or NUL after percent-decoding, and the host is a host
// name, an IP literal or host:port. Failure: a message naming the bad piece.
struct CredentialQuery {
    std::string protocol;
    std::string host;
    std::string path;
    std::optional<std::string> username;
};
Result<CredentialQuery, std::string> credential_query(const std::string& url,
                                                      const std::optional<std::string>& username);
// Asks the configured credential helpers (through `git credential fill`, with
// no prompt of any kind) for a user name and password.
Result<Credential, std::string> ask_helpers(const CredentialQuery& query);

// ---- bookkeeping ----

struct Remote {
    std::string name;
    std::string url;                      // empty when not valid UTF-8
    std::optional<std::string> push_url;  // absent when none or not valid UTF-8
};

struct Tracked {
    std::string branch;
    std::optional<std::string> upstream;
    std::size_t ahead = 0;
    std::size_t behind = 0;
    bool gone = false;
};

struct AheadBehind {
    std::size_t ahead = 0;
    std::size_t behind = 0;
};

RemoteResult<std::vector<Remote>> remotes(git_repository* repo);
// "origin" when there is one, else the first remote; none without remotes.
std::optional<std::string> default_remote(git_repository* repo);
RemoteResult<void> add(git_repository* repo, const std::string& name, const std::string& url);
RemoteResult<void> remove(git_repository* repo, const std::string& name);
// Answers the fetch refspecs libgit2 could not rename.
RemoteResult<std::vector<std::string>> rename(git_repository* repo, const std::string& from, const std::string& to);
RemoteResult<void> set_url(git_repository* repo, const std::string& name, const std::string& url);
RemoteResult<std::optional<AheadBehind>> tracking(git_repository* repo, const std::string& branch);
RemoteResult<std::vector<Tracked>> tracking_all(git_repository* repo);

// Whether a URL's user name (with no password) is a token rather than a
// name: a forge's token prefix, or a long run of letters and digits.
bool looks_like_token(std::string_view user);
// A URL as shown to the user: its password, if any, replaced by "***"; a
// user name that looks like a token (and has no password) replaced whole.
std::string mask_password(const std::string& url);
// `url` with a masked password ("***") given back replaced by the password
// of `stored` when both name the same user and host (and a masked token in
// place of the user name by the stored token); otherwise unchanged.
std::string unmask_password(const std::string& url, const std::string& stored);
// `text` with every URL in it masked as mask_password does: what any
// library's error text says about a URL is shown this way.
std::string mask_secrets(const std::string& text);

}  // namespace velmor_core::remote
