// The updater's work, apart from the window: reading the release manifest
// from the update server, downloading a package, checking its minisign
// signature and putting it in place of the installed program; and finding and
// restarting the running program's own file.
//
// The release manifest is a JSON object:
//   {"version": "0.3.0", "notes": "...", "date": "2026-12-01T10:00:00Z",
//    "url": "https://HOST/...", "signature": "<the minisign signature file>"}
// "version" (a semantic version), "url" (HTTPS) and "signature" are needed;
// "notes" and "date" may be absent or null.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor_shell/menu.hpp"  // Made

namespace velmor_shell::update {

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; none for a release
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build" (a leading "v" is allowed).
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence: a < b.
bool older(const Version& a, const Version& b);

struct Release {
    std::string version;
    std::string notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
};

Made<Release> read_manifest(std::string_view text);

struct Settings {
    std::vector<std::string> endpoints;  // HTTPS addresses of the manifest, tried in order
    std::string pubkey;                  // minisign public key (see minisign::read_public_key)
    std::string current_version;
    // The longest a package download may take, redirects included, however
    // steadily the server sends.
    long download_seconds = 30 * 60;
};

// What a release's signed (trusted) comment says about the package, from
// tab- or space-separated "key:value" fields: "version:" the package's
// version and "file:" the file name of its download address, for example
//   timestamp:1765000000	file:velmor-0.3.0.AppImage	version:0.3.0
struct Signed {
    std::optional<std::string> version;
    std::optional<std::string> file;
};
Signed read_trusted_comment(std::string_view comment);

// The newest release when it is newer than the running version, nullopt
// when the running one is the newest; the error text when no endpoint
// answered with a readable manifest.
Made<std::optional<Release>> check(const Settings& settings);

// Downloads the release's package, checks its signature against the
// configured key, that the signed comment names the manifest's version and
// the downloaded file's name, and that this signed version is newer than the
// running one; then replaces `target` with it (a new file beside it, flushed,
// renamed over it). Nothing is changed on any failure.
std::optional<std::string> download_and_install(const Settings& settings, const Release& release,
                                                const std::filesystem::path& target);

// Replaces `target` with `content`, keeping its permissions; the file must
// be a regular file (not a link). Nothing is changed on failure.
std::optional<std::string> replace_file(const std::filesystem::path& target, std::string_view content);

// The running program's own file: the single-file package named by APPIMAGE
// when the program runs from one, else the executable itself.
Made<std::filesystem::path> program_file();

// Starts `program` with `args` (not including the program name) in the
// background; the error text when it could not be started.
std::optional<std::string> relaunch(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace velmor_shell::update
