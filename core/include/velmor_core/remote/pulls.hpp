// Reading a forge's open pull (merge) requests and their discussions over its
// web API, with the token Git's credential store already holds for the host.
// Every request is a GET; nothing is kept between calls.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor_core/remote/forge.hpp"
#include "velmor_core/result.hpp"

namespace velmor_core::pulls {

struct Pull {
    std::uint64_t number = 0;
    std::string title;
    std::string author;
    std::string source;
    std::string target;
    bool draft = false;
    std::string url;
    std::uint64_t comments = 0;
};

struct Review {
    std::string author;
    std::string state;  // "approved", "changes requested", or the forge's word in lower case
    std::string body;
    std::string submitted;
};

struct Comment {
    std::string author;
    std::string body;
    std::string created;
    std::optional<std::string> path;
    std::optional<std::uint64_t> line;
    std::optional<std::string> context;
    bool outdated = false;
};

struct Discussion {
    std::vector<Review> reviews;
    std::vector<Comment> comments;      // on code lines
    std::vector<Comment> conversation;  // the general discussion
};

struct Credential {
    std::string username;
    std::string token;
};

struct Error {
    enum class Kind { NoCredential, Status, Unsupported, Network, Unexpected };
    Kind kind = Kind::Unexpected;
    std::string host;           // NoCredential
    std::uint16_t status = 0;   // Status
    std::string body;           // Status
    forge::Kind forge = forge::Kind::Plain;  // Unsupported
    std::string text;           // Network, Unexpected

    static Error no_credential(std::string host);
    static Error http_status(std::uint16_t status, std::string body);
    static Error unsupported(forge::Kind kind);
    static Error network(std::string text);
    static Error unexpected(std::string text);

    // The message shown to the user; never holds the token.
    std::string message() const;
    explicit operator std::string() const { return message(); }
};

template <class T>
using PullResult = Result<T, Error>;

// The open requests: one page of at most 50.
PullResult<std::vector<Pull>> list(const forge::Forge& forge);
PullResult<Pull> one(const forge::Forge& forge, std::uint64_t number);
PullResult<Discussion> discussion(const forge::Forge& forge, std::uint64_t number);

// One authenticated GET of a JSON document over verified TLS (1.2 or later),
// without proxies and without following redirects.
struct Header {
    std::string name;
    std::string value;
};
PullResult<nlohmann::json> get(const std::string& url, const Header& authorisation);

// The user name and token Git's credential store holds for https://host.
PullResult<Credential> credential(const std::string& host);

// Readers of one element of a forge's answer; none rejects it.
std::optional<Pull> github_pull(const nlohmann::json& value);
std::optional<Pull> gitlab_pull(const nlohmann::json& value);
std::optional<Review> github_review(const nlohmann::json& value);
std::optional<Comment> github_comment(const nlohmann::json& value);
std::optional<Comment> github_issue_comment(const nlohmann::json& value);

}  // namespace velmor_core::pulls
