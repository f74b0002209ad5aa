// Which forge hosts a repository, worked out from a remote's URL alone, and
// the web pages and API base built from that. Pure functions: no network, no
// state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor_core::forge {

enum class Kind : int { GitHub, GitLab, Azure, Bitbucket, Gitea, Plain };

// "github", "gitlab", "azure", "bitbucket", "gitea", "plain".
const char* name(Kind kind);
// A kind name as a user writes it (blanks and case ignored, a few aliases);
// none for anything else.
std::optional<Kind> parse(std::string_view text);

struct Forge {
    // As written in the URL, without user; an https URL's port other than 443
    // stays ("localhost:8443"), any other scheme's port is dropped.
    std::string host;
    std::vector<std::string> segments;  // path pieces without ".git"
    Kind kind = Kind::Plain;

    std::optional<std::string> web_url() const;
    std::optional<std::string> api_base() const;
    std::optional<std::string> change_request_url(const std::string& source, const std::string& target) const;
};

// The forge of a remote URL; `configured` (a kind name) wins over detection
// when it parses.
Forge identify(std::string_view url, const std::optional<std::string>& configured);

// The non-empty path pieces with every trailing ".git" removed.
std::vector<std::string> segments(std::string_view path);

// Percent-encoding of one URL component: everything but ASCII letters, digits
// and "-._~" becomes %XX.
std::string urlencode(std::string_view text);

}  // namespace velmor_core::forge
