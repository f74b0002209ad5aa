// The forge accounts the user has connected: the token lives in Git's
// credential store, only the host's forge kind is recorded, in the global
// Git configuration as velmor.account.<host>.kind.
#pragma once

#include <git2.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/remote/forge.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::accounts {

enum class Source { Configured, Remote };

struct Account {
    std::string host;
    std::string username;  // empty when nothing is stored
    bool connected = false;
    Source source = Source::Configured;
    forge::Kind kind = forge::Kind::Plain;
};

struct Repository {
    std::string full_name;
    std::string clone_url;
    std::string description;
    std::string default_branch;
    bool private_ = true;
};

struct Error {
    enum class Kind { Git, Message, Network, Unsupported };
    Kind kind = Kind::Message;
    std::string text;
    forge::Kind forge = forge::Kind::Plain;  // Unsupported

    static Error git(std::string text) { return {Kind::Git, std::move(text)}; }
    static Error message(std::string text) { return {Kind::Message, std::move(text)}; }
    static Error network(std::string text) { return {Kind::Network, std::move(text)}; }
    static Error unsupported(forge::Kind kind) { return {Kind::Unsupported, {}, kind}; }

    std::string display() const;
    explicit operator std::string() const { return display(); }
};

template <class T>
using AccountResult = Result<T, Error>;

// Configured hosts and the hosts of the repository's remotes, by host.
std::vector<Account> list(git_repository* repo);
AccountResult<Account> connect(git_repository* repo, const std::string& host, forge::Kind kind,
                               const std::string& username, const std::string& secret);
AccountResult<void> disconnect(git_repository* repo, const std::string& host);
// The login the forge reports for the token.
AccountResult<std::string> verify(const std::string& host, forge::Kind kind, const std::string& username,
                                  const std::string& secret);
// One page of at most 50 repositories the stored token can see.
AccountResult<std::vector<Repository>> repositories(const std::string& host, forge::Kind kind,
                                                    const std::string& query);

// The user name stored with a non-empty password for https://host.
std::optional<std::string> stored_username(const std::string& host);
AccountResult<std::string> run_credential(const std::string& action,
                                          const std::vector<std::pair<std::string, std::string>>& pairs);
AccountResult<nlohmann::json> get(const std::string& url, const std::string& header_name,
                                  const std::string& header_value);
// The configuration account kinds are written to: the global level.
AccountResult<Config> global(git_repository* repo);

}  // namespace velmor_core::accounts
