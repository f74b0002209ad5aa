// The addresses the URL opener may hand to the desktop, and the addresses
// of our own pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor_shell {

// Glob match where "*" stands for any run of characters (also none); every
// other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// True when the URL matches one of the patterns and holds no control
// characters or spaces (an address the desktop would read differently).
bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url);

// True for an address of a page of `origin` (scheme and host, no final
// slash): the origin followed by a path.
bool within_origin(std::string_view origin, std::string_view uri);

}  // namespace velmor_shell
