/*
 * Works out which hosting service a remote URL belongs to and builds the web, API and change
 * request addresses for it. identify splits the URL into a host and path segments, takes the kind
 * from the configured name or else guesses it from host and path, and brings Azure paths into one
 * common form. The Forge methods then only join those stored parts, so they depend on identify
 * having normalized them. Everything here is string work: nothing is fetched, and an address that
 * cannot be formed comes back as an empty optional.
 */
#include "velmor_core/remote/forge.hpp"

#include <algorithm>
#include <cstdint>

namespace velmor_core::forge {

namespace {

constexpr std::string_view kGitHubHost = "github.com";
constexpr std::string_view kGitHubApiHost = "api.github.com";
constexpr std::string_view kAzureHost = "dev.azure.com";
constexpr std::string_view kAzureSshHost = "ssh.dev.azure.com";
constexpr std::string_view kAzureLegacySuffix = ".visualstudio.com";
constexpr std::string_view kBitbucketHost = "bitbucket.org";
constexpr std::string_view kBitbucketApiHost = "api.bitbucket.org";

// Unicode white space, as UTF-8, besides the ASCII blanks.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    // Each round removes one blank, either a single byte or a whole UTF-8 sequence, and the loop
    // ends after a round that removes nothing. Taking whole sequences avoids cutting a character
    // in half.
    for (bool changed = true; changed && !s.empty();) {
        changed = false;
        if (ascii_space(s.front())) {
            s.remove_prefix(1);
            changed = true;
            continue;
        }
        for (auto w : kWideSpaces)
            if (s.starts_with(w)) {
                s.remove_prefix(w.size());
                changed = true;
                break;
            }
    }
    for (bool changed = true; changed && !s.empty();) {
        changed = false;
        if (ascii_space(s.back())) {
            s.remove_suffix(1);
            changed = true;
            continue;
        }
        for (auto w : kWideSpaces)
            if (s.ends_with(w)) {
                s.remove_suffix(w.size());
                changed = true;
                break;
            }
    }
    return s;
}

// Folds ASCII letters only and does not depend on the locale, so the bytes of UTF-8 text pass
// through unchanged.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The order matters. Azure's own hosts and a "_git" path segment are tested before the name
// fragments, so a "_git" path means Azure even on a host called "github.example.org". The
// fragments match anywhere in the host, which covers self-hosted servers such as
// "gitlab.example.org".
Kind detect(const std::string& host, const std::vector<std::string>& segs) {
    std::string h = lower(host);
    if (h == kAzureHost || h == kAzureSshHost || h.ends_with(kAzureLegacySuffix)) return Kind::Azure;
    if (std::find(segs.begin(), segs.end(), "_git") != segs.end()) return Kind::Azure;
    if (contains(h, "github")) return Kind::GitHub;
    if (contains(h, "gitlab")) return Kind::GitLab;
    if (contains(h, "bitbucket")) return Kind::Bitbucket;
    if (contains(h, "gitea") || contains(h, "forgejo") || contains(h, "codeberg")) return Kind::Gitea;
    return Kind::Plain;
}

// The host name of an authority without its port; an IPv6 literal keeps its
// brackets.
std::string_view host_name(std::string_view authority) {
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        // An unclosed bracket leaves no way to tell the host from the port, so the authority is
        // returned whole.
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool https_scheme(std::string_view scheme) { return lower(scheme) == "https"; }

// The web and API pages of an https remote are served on the remote's own
// port, so it stays with the host ("localhost:8443"); the default port 443 and
// a port that is empty, not a number or out of range are dropped. Ports of
// other schemes (ssh, git, http) are not the port of the forge's https pages
// and are dropped too.
std::string https_authority(std::string_view authority) {
    // "example.org:08443" becomes "example.org:8443", while "example.org:443" and
    // "example.org:0443" both become "example.org", because leading zeros are removed before the
    // comparison.
    std::string_view name = host_name(authority);
    std::string_view rest = authority.substr(name.size());
    if (!rest.starts_with(':')) return std::string(name);
    std::string_view port = rest.substr(1);
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    bool number = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Comparing as text is correct here because both sides have five digits, where text order
    // equals number order: "65536" is dropped and "65535" is kept.
    if (!number || port == "0" || port == "443" || (port.size() == 5 && port > "65535")) return std::string(name);
    return std::string(name) + ":" + std::string(port);
}

// Brings both Azure layouts to organization, project, repository: "org/project/_git/repo" loses
// its "_git" and "v3/org/project/repo" loses its "v3". web_url relies on this when it counts three
// segments.
std::vector<std::string> azure_segments(std::vector<std::string> segs) {
    auto git = std::find(segs.begin(), segs.end(), "_git");
    if (git != segs.end()) {
        std::vector<std::string> r(segs.begin(), git);
        // Only the segment right after "_git" is kept, so anything further down the path is
        // dropped. A path ending in "_git" adds nothing.
        if (git + 1 != segs.end()) r.push_back(*(git + 1));
        return r;
    }
    if (!segs.empty() && segs.front() == "v3") segs.erase(segs.begin());
    return segs;
}

}  // namespace

// Each text returned here is also accepted by parse and gives the same kind back, so a stored name
// can be read again. Keep the two in step when adding a kind.
const char* name(Kind kind) {
    switch (kind) {
        case Kind::GitHub: return "github";
        case Kind::GitLab: return "gitlab";
        case Kind::Azure: return "azure";
        case Kind::Bitbucket: return "bitbucket";
        case Kind::Gitea: return "gitea";
        case Kind::Plain: break;
    }
    return "plain";
}

// Reads a configured kind, ignoring case and surrounding blanks. An empty optional means the text
// is not known, which differs from Kind::Plain: identify then falls back to guessing, while
// "plain" or "none" turns the guess off.
std::optional<Kind> parse(std::string_view text) {
    std::string t = lower(trim(text));
    if (t.empty()) return std::nullopt;
    if (t == "github") return Kind::GitHub;
    if (t == "gitlab") return Kind::GitLab;
    if (t == "azure" || t == "azuredevops" || t == "azure-devops" || t == "vsts") return Kind::Azure;
    if (t == "bitbucket") return Kind::Bitbucket;
    if (t == "gitea" || t == "forgejo") return Kind::Gitea;
    if (t == "plain" || t == "none") return Kind::Plain;
    return std::nullopt;
}

std::vector<std::string> segments(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    while (path.ends_with(".git")) path.remove_suffix(4);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        // Empty pieces are skipped, so "/team//app.git/" gives "team" and "app". The outer slashes
        // went first, since a trailing one would have hidden the ".git" ending.
        if (slash > start) out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

Forge identify(std::string_view url, const std::optional<std::string>& configured) {
    std::string_view u = trim(url);
    std::string host;
    std::string_view path;
    if (auto scheme = u.find("://"); scheme != std::string_view::npos) {
        std::string_view rest = u.substr(scheme + 3);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // The last "@" ends the user part, so a user name or password in the URL does not reach
        // the stored host or the addresses built from it.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        host = https_scheme(u.substr(0, scheme)) ? https_authority(authority) : std::string(host_name(authority));
    } else if (auto colon = u.find(':'); colon != std::string_view::npos) {
        std::string_view before = u.substr(0, colon);
        if (auto at = before.rfind('@'); at != std::string_view::npos) before.remove_prefix(at + 1);
        host = std::string(before);
        path = u.substr(colon + 1);
    } else {
        // With neither a scheme nor a colon the text is taken as a plain path and the host stays
        // empty.
        path = u;
    }
    Forge f;
    f.host = std::move(host);
    f.segments = segments(path);
    std::optional<Kind> kind = configured ? parse(*configured) : std::nullopt;
    // A recognized setting overrides the guess, which is how a server with a neutral name gets its
    // kind. The guess is given the host without its port, since the comparisons with full host
    // names would fail on "dev.azure.com:8443".
    f.kind = kind ? *kind : detect(std::string(host_name(f.host)), f.segments);
    if (f.kind == Kind::Azure) f.segments = azure_segments(std::move(f.segments));
    return f;
}

std::optional<std::string> Forge::web_url() const {
    if (segments.empty()) return std::nullopt;
    std::string url = "https://" + host;
    // Puts back the "_git" that azure_segments removed. Azure paths of any other length are joined
    // as they stand.
    if (kind == Kind::Azure && segments.size() == 3)
        return url + "/" + segments[0] + "/" + segments[1] + "/_git/" + segments[2];
    for (const auto& s : segments) url += "/" + s;
    return url;
}

std::optional<std::string> Forge::api_base() const {
    switch (kind) {
        case Kind::GitHub:
            // The public service has its API on a separate host, while other hosts of this kind
            // serve it under a path of their own. Bitbucket is split in the same way below.
            if (host == kGitHubHost) return "https://" + std::string(kGitHubApiHost);
            return "https://" + host + "/api/v3";
        case Kind::GitLab: return "https://" + host + "/api/v4";
        case Kind::Azure:
            // The Azure address needs the first segment as the organization, so a remote without a
            // path has none.
            if (segments.empty()) return std::nullopt;
            return "https://" + std::string(kAzureHost) + "/" + segments.front() + "/_apis";
        case Kind::Bitbucket:
            if (host == kBitbucketHost) return "https://" + std::string(kBitbucketApiHost) + "/2.0";
            return "https://" + host + "/rest/api/1.0";
        case Kind::Gitea: return "https://" + host + "/api/v1";
        case Kind::Plain: break;
    }
    return std::nullopt;
}

// Builds the page that opens a new change request from `source` into `target`. Plain remotes and
// those without path segments give an empty optional.
std::optional<std::string> Forge::change_request_url(const std::string& source, const std::string& target) const {
    auto web = web_url();
    if (!web || kind == Kind::Plain) return std::nullopt;
    // Branch names are encoded before they are joined in: a "/", "&" or "#" in one would otherwise
    // change the structure of the address. "feature/login" becomes "feature%2Flogin".
    std::string s = urlencode(source);
    std::string t = urlencode(target);
    switch (kind) {
        // The target comes first in the comparison form: source "fix" into target "main" gives
        // "/compare/main...fix". Swapping them would propose the opposite merge.
        case Kind::GitHub: return *web + "/compare/" + t + "..." + s + "?expand=1";
        case Kind::GitLab:
            return *web + "/-/merge_requests/new?merge_request%5Bsource_branch%5D=" + s +
                   "&merge_request%5Btarget_branch%5D=" + t;
        case Kind::Azure: return *web + "/pullrequestcreate?sourceRef=" + s + "&targetRef=" + t;
        case Kind::Bitbucket: return *web + "/pull-requests/new?source=" + s + "&dest=" + t;
        case Kind::Gitea: return *web + "/compare/" + t + "..." + s;
        case Kind::Plain: break;
    }
    return std::nullopt;
}

std::string urlencode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Goes byte by byte, so a UTF-8 character becomes several escapes. The unsigned type keeps
    // bytes above 127 positive; a negative value would index outside digits.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high half of the byte comes first, then the low half: "/" is 0x2F, giving
            // digits[2] and digits[15], written "%2F".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

}  // namespace velmor_core::forge
