/*
 * Decides by plain text comparison, without parsing a URL, whether an address may be used:
 * url_in_scope accepts the first pattern that glob_match fits, and within_origin does a
 * case-sensitive prefix check.
 */
#include "velmor_shell/url_scope.hpp"

namespace velmor_shell {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one backtracking point per star.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The latest star takes in one more character and matching resumes after it: for "a*c"
            // on "abbbc" it grows to "bbb".
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    for (const auto& pattern : patterns)
        if (glob_match(pattern, url)) return true;
    return false;
}

bool within_origin(std::string_view origin, std::string_view uri) {
    return !origin.empty() && uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
           uri[origin.size()] == '/';
}

}  // namespace velmor_shell
