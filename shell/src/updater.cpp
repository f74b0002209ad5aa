/*
 * Finds, checks and installs a newer version of the program over HTTPS. The check step asks the
 * configured endpoints for a manifest and hands back a release; the install step takes that
 * release, verifies its signed comment, downloads the package into memory, verifies it and only
 * then swaps the file on disk. Finding the file to replace and starting it again are separate
 * calls for the caller to make. Failures travel as text: a Made holds a value or an error, while a
 * function returning an optional string gives nullopt for success. Calls share no state except
 * curl's one-time setup.
 */
#include "velmor_shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "velmor_shell/minisign.hpp"

extern char** environ;

namespace velmor_shell::update {

namespace fs = std::filesystem;

namespace {

// Both limits are enforced while the bytes arrive, because a whole body is held in memory.
constexpr std::size_t kManifestLimit = 1u << 20;     // 1 MiB
constexpr std::size_t kPackageLimit = 1024u << 20;   // 1 GiB
// Counts requests, not redirects followed: hops run from 0 to 4, so four redirects are followed
// and a fifth ends the download.
constexpr int kRedirects = 5;

// curl's global setup must come before the first handle, and the once flag keeps threads that
// fetch at the same time from running it twice.
void curl_once() {
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// OpenSSL's default trust (SSL_CERT_FILE / SSL_CERT_DIR, else the system's
// store) on top of the connection's.
CURLcode trust_defaults(CURL*, void* ctx, void*) {
    // OpenSSL reports success as 1; any other result becomes a curl error, which ends the
    // transfer.
    if (SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ctx)) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// What one request has gathered. Each hop gets a new one, so the body of a redirect answer never
// mixes with the package.
struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool too_large = false;
};

// curl's write callback. Taking fewer bytes than offered makes curl fail with a general write
// error, so the flag records the real cause for fetch. A body of exactly the limit passes; one
// byte more does not.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->body.size() + size * n > sink->limit) {
        sink->too_large = true;
        return 0;  // ends the transfer
    }
    sink->body.append(data, size * n);
    return size * n;
}

struct UrlParts {
    std::string scheme, host, port;
};

// Splits an address so that two can be compared. Nullopt means curl could not parse it; a part
// that is absent comes back as an empty string.
std::optional<UrlParts> parts_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        // curl allocates the text it returns, so it is copied and released here.
        auto get = [&](CURLUPart part, unsigned flags) -> std::string {
            char* v = nullptr;
            if (curl_url_get(u, part, &v, flags) != CURLUE_OK || !v) return {};
            std::string s = v;
            curl_free(v);
            return s;
        };
        // The default port is filled in, so an https address without a port equals the same one
        // with :443.
        UrlParts p{get(CURLUPART_SCHEME, 0), get(CURLUPART_HOST, 0), get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
        // Schemes and host names ignore case. The cast matters because tolower is undefined for
        // negative char values.
        for (auto& c : p.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : p.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out = p;
    }
    curl_url_cleanup(u);
    return out;
}

// One GET over HTTPS with certificate checks. Redirects are followed only
// to the same host (and port), over HTTPS, a few times at most.
std::string duration_text(long seconds) {
    // Whole minutes are shown as minutes: 60 gives "1 minute", 600 gives "10 minutes", but 90
    // gives "90 seconds".
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// `large` downloads (packages) may take up to `seconds` in all; small ones
// (the manifest) 30 seconds each.
Made<std::string> fetch(std::string url, std::size_t limit, bool large, long seconds = 0) {
    curl_once();
    auto first = parts_of(url);
    if (!first || first->scheme != "https") return {std::nullopt, "the update address is not an https address: " + url};
    // The address changes with each redirect; the time-out messages name the one first asked for.
    const std::string asked = url;
    // Taken once, before the loop, so that all hops of a large download share one allowance. Small
    // downloads do not use it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Each hop starts from a new handle, so every option has to be set again.
    for (int hop = 0;; ++hop) {
        CURL* h = curl_easy_init();
        if (!h) return {std::nullopt, "could not start a download"};
        Sink sink;
        sink.limit = limit;
        char error_text[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        // curl must not follow redirects itself: the new address is checked below before anything
        // is sent to it.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        // The star matches every host, so no proxy is used even if the environment names one.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, trust_defaults);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "velmor-updater");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
        if (large) {
            // A big package on a slow line: give up when it stalls, and in
            // any case once the whole download has taken its time.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Needed besides the time-out below, because curl takes a time-out of 0 as no limit at
            // all.
            if (left.count() <= 0) {
                curl_easy_cleanup(h);
                return {std::nullopt, "the download of " + asked + " did not finish within " + duration_text(seconds) +
                                          " — try again later"};
            }
            // Less than one byte a second for 60 seconds counts as a stall. curl reports it with
            // the same code as the overall time-out, hence the clock comparison after the
            // transfer.
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        } else {
            curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
        }
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        std::string location;
        // curl resolves a relative location to a full address here. The text belongs to the
        // handle, so it is copied before the cleanup.
        if (char* loc = nullptr; curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) location = loc;
        curl_easy_cleanup(h);
        // Tested before the curl result, which would show only a failed write.
        if (sink.too_large) return {std::nullopt, "the download from " + url + " is larger than an update can be"};
        // The overall limit, not a stall (which times out as well, earlier);
        // curl's clock may fire a moment before ours.
        if (rc == CURLE_OPERATION_TIMEDOUT && large &&
            std::chrono::steady_clock::now() + std::chrono::milliseconds(250) >= deadline)
            return {std::nullopt, "the download of " + asked + " did not finish within " + duration_text(seconds) +
                                      " — try again later"};
        if (rc != CURLE_OK)
            return {std::nullopt,
                    "could not download " + url + ": " + (error_text[0] ? error_text : curl_easy_strerror(rc))};
        if (status >= 300 && status < 400) {
            if (location.empty()) return {std::nullopt, "the update server answered " + std::to_string(status) + " for " + url};
            auto next = parts_of(location);
            auto here = parts_of(url);
            // Each hop is compared with the one before it, which in turn matched its predecessor,
            // so the whole chain stays on the first host and port.
            if (!next || !here || next->scheme != "https" || next->host != here->host || next->port != here->port)
                return {std::nullopt, "the update server sent the download to another host — refused " + location};
            if (hop + 1 >= kRedirects) return {std::nullopt, "the update server redirected too often"};
            url = location;
            continue;
        }
        // curl treats an answer such as 404 as a completed transfer, so the status has to be
        // tested here.
        if (status != 200) return {std::nullopt, "the update server answered " + std::to_string(status) + " for " + url};
        return {std::move(sink.body), ""};
    }
}

bool numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Accepts "0" and "10" but not "01". Eighteen digits always fit the type, so stoull cannot throw.
std::optional<unsigned long long> number(std::string_view s) {
    if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
    return std::stoull(std::string(s));
}

// Yields at least one piece and keeps empty ones: "1.2." gives "1", "2" and "", which lets callers
// reject it. The pieces point into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto i = s.find(sep);
        out.push_back(s.substr(0, i));
        if (i == std::string_view::npos) return out;
        s.remove_prefix(i + 1);
    }
}

// A null member counts as missing. A missing optional member is a success with an empty string; a
// wrong type is an error even for an optional one.
Made<std::string> text_member(const nlohmann::json& j, const char* key, bool needed) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (needed) return {std::nullopt, std::string("the update manifest has no \"") + key + "\""};
        return {std::string(), ""};
    }
    if (!it->is_string()) return {std::nullopt, std::string("the update manifest's \"") + key + "\" is not a text"};
    return {it->get<std::string>(), ""};
}

// Compared with the file system type that statfs reports, to tell whether the executable runs from
// a FUSE mount.
constexpr unsigned long kFuseMagic = 0x65735546;

// The last piece of the address's path: the name the package is published as.
std::string file_name_of(const std::string& url) {
    // Query and fragment are left out: a path "/v2/app.pkg" followed by "?x=1" gives "app.pkg". An
    // address that cannot be parsed, or a path ending in a slash, gives an empty name. Percent
    // escapes stay as written.
    std::string path;
    if (CURLU* u = curl_url()) {
        char* v = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PATH, &v, 0) == CURLUE_OK && v) {
            path = v;
            curl_free(v);
        }
        curl_url_cleanup(u);
    }
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Nullopt when the signed comment binds the package to the manifest's
// version and file name and that version is newer than the running one.
std::optional<std::string> check_signed(const Signed& said, const Release& release, const Version& current,
                                        const std::string& current_text) {
    const std::string tail = " — nothing was installed";
    if (!said.version || !said.file)
        return "the update's signature does not name its version and file" + tail;
    auto version = parse_version(*said.version);
    if (!version) return "the update's signature names no semantic version: " + *said.version + tail;
    // The signed version is measured against the running one, since the manifest's own version
    // carries no signature.
    if (!older(current, *version))
        return "the update's signature is for version " + *said.version + ", which is not newer than the running version " +
               current_text + tail;
    // Neither being older means equal precedence, so "v1.2.0" and "1.2.0+7" match although their
    // texts differ.
    auto offered = parse_version(release.version);
    if (!offered || older(*offered, *version) || older(*version, *offered))
        return "the update's signature is for version " + *said.version + ", but the update server offers " +
               release.version + tail;
    std::string file = file_name_of(release.url);
    if (*said.file != file)
        return "the update's signature is for the file " + *said.file + ", but the download is " +
               (file.empty() ? std::string("not a file") : file) + tail;
    return std::nullopt;
}

}  // namespace

// Reads fields such as "version:1.2.0" separated by tabs or spaces. Words without a colon and
// unknown keys are skipped. Only the first colon splits, so a value may contain more. Call it on a
// comment whose signature has been verified if the result is to be relied on.
Signed read_trusted_comment(std::string_view comment) {
    Signed out;
    bool seen_version = false, seen_file = false;
    // A field given twice is ambiguous: neither copy counts.
    auto take = [](std::optional<std::string>& slot, bool& seen, std::string_view value) {
        // The seen flag stays set, so a third copy cannot fill the slot again.
        if (seen) slot.reset();
        else slot = std::string(value);
        seen = true;
    };
    while (!comment.empty()) {
        auto end = comment.find_first_of("\t ");
        std::string_view field = comment.substr(0, end);
        comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
        auto colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
        if (key == "version") take(out.version, seen_version, value);
        else if (key == "file") take(out.file, seen_file, value);
    }
    return out;
}

// Example: "v1.4.0-beta.2+77" gives 1, 4, 0 and the pre-release parts "beta" and "2".
std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // Cut before the dash is looked for, because build metadata may itself contain one, as in
    // "1.0.0+a-b".
    text = text.substr(0, text.find('+'));  // build metadata plays no part
    Version v;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
            // Leading zeros are refused in numbers ("01") but allowed in words ("0a"); the
            // comparison in older relies on this.
            if (numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

// A strict order: equal versions are not older in either direction, and callers use that to test
// for equality.
bool older(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    if (a.patch != b.patch) return a.patch < b.patch;
    // A pre-release comes before its release.
    if (a.pre.empty() || b.pre.empty()) return !a.pre.empty() && b.pre.empty();
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        if (x == y) continue;
        bool nx = numeric(x), ny = numeric(y);
        // Without leading zeros the longer number is the larger, so "9" sorts before "10" with no
        // conversion that could overflow.
        if (nx && ny) return x.size() != y.size() ? x.size() < y.size() : x < y;
        if (nx != ny) return nx;  // numbers before words
        return x < y;
    }
    // All shared parts are equal, so the shorter list comes first: 1.0.0-beta before 1.0.0-beta.1.
    return a.pre.size() < b.pre.size();
}

// Parsing runs with exceptions off, so broken JSON arrives as a discarded value. The address is
// only read as text here; fetch insists on https.
Made<Release> read_manifest(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {std::nullopt, "the update manifest is not a JSON object"};
    Release r;
    auto version = text_member(j, "version", true);
    auto url = text_member(j, "url", true);
    auto signature = text_member(j, "signature", true);
    auto notes = text_member(j, "notes", false);
    auto date = text_member(j, "date", false);
    // After this loop all five values exist and may be dereferenced.
    for (auto* m : {&version, &url, &signature, &notes, &date})
        if (!*m) return {std::nullopt, m->error};
    // The check step dereferences the parsed version without testing it and depends on this line.
    if (!parse_version(*version.value))
        return {std::nullopt, "the update manifest's version is not a semantic version: " + *version.value};
    r.version = *version.value;
    r.url = *url.value;
    r.signature = *signature.value;
    r.notes = *notes.value;
    if (!date.value->empty()) r.date = *date.value;
    return {r, ""};
}

// Three outcomes: an error, a value holding an empty optional when nothing newer exists, or a
// value holding the release.
Made<std::optional<Release>> check(const Settings& settings) {
    if (settings.endpoints.empty()) return {std::nullopt, "no update server is configured for this build"};
    auto current = parse_version(settings.current_version);
    if (!current) return {std::nullopt, "the running version is not a semantic version: " + settings.current_version};
    std::string error;
    // The first endpoint with a readable manifest decides, even when it offers nothing newer;
    // later ones are asked only after a failure. If all fail, the last error is returned.
    for (const auto& endpoint : settings.endpoints) {
        auto body = fetch(endpoint, kManifestLimit, false);
        if (!body) {
            error = body.error;
            continue;
        }
        auto release = read_manifest(*body.value);
        if (!release) {
            error = release.error;
            continue;
        }
        if (!older(*current, *parse_version(release.value->version))) return {std::optional<Release>(), ""};
        return {std::optional<Release>(std::move(*release.value)), ""};
    }
    return {std::nullopt, error};
}

// Tests that need no network come first, so that a release which cannot be installed costs no
// download.
std::optional<std::string> download_and_install(const Settings& settings, const Release& release,
                                                const fs::path& target) {
    if (settings.pubkey.empty()) return "no update key is configured for this build";
    auto key = minisign::read_public_key(settings.pubkey);
    if (!key) return key.error;
    auto current = parse_version(settings.current_version);
    auto offered = parse_version(release.version);
    if (!current || !offered) return "the update's version is not a semantic version: " + release.version;
    if (!older(*current, *offered))
        return "the update " + release.version + " is not newer than the running version " + settings.current_version;
    auto signature = minisign::read_signature(release.signature);
    if (!signature) return signature.error;
    // The signed comment says which version and file the signature is for:
    // checked before anything is downloaded, so that an old package cannot
    // come back under a new version number.
    if (auto bad = minisign::verify_comment(*key.value, *signature.value)) return *bad + " — nothing was installed";
    // The comment's fields mean something only after the signature over it has passed just above,
    // so the order must stay.
    if (auto bad = check_signed(read_trusted_comment(signature.value->trusted_comment), release, *current,
                                settings.current_version))
        return bad;
    // lstat does not follow a symbolic link, so a link is refused rather than replaced by the
    // rename. replace_file repeats the test, as the file may change during a long download.
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the program file " + target.string() + " is not a regular file — it cannot be replaced";
    auto package = fetch(release.url, kPackageLimit, true, settings.download_seconds);
    if (!package) return package.error;
    // Nothing has been written to disk yet; a package that fails here is simply dropped from
    // memory.
    if (auto bad = minisign::verify(*key.value, *signature.value, *package.value)) return *bad + " — nothing was installed";
    return replace_file(target, *package.value);
}

// The new content goes to a temporary file that is then renamed over the target, so the path names
// either the old file or the complete new one. Any failure before the rename leaves the target
// untouched.
std::optional<std::string> replace_file(const fs::path& target, std::string_view content) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the program file " + target.string() + " is not a regular file — it cannot be replaced";
    fs::path dir = target.parent_path();
    // Kept in the target's own directory because a rename cannot cross file systems.
    std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // Replaces the X's in the pattern, which from then on names the real file for the unlink and
    // the rename.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return "could not write beside " + target.string() + ": " + std::strerror(errno);
    // The message is built first, since close and unlink may change errno. A descriptor of -1
    // means it is already closed.
    auto fail = [&](const char* what) -> std::optional<std::string> {
        std::string text = std::string("could not ") + what + " " + target.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(pattern.c_str());
        return text;
    };
    // A single write may take only part of the content, so the loop goes on from where it stopped.
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write the new version of");
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates a file only its owner can read and write; copying the old mode keeps the
    // program executable.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail("set the permissions of the new version of");
    // Flushed before the rename, so that a crash cannot leave the program's name on incomplete
    // content.
    if (::fsync(fd) != 0) return fail("flush the new version of");
    if (::close(fd) != 0) {
        // The descriptor must not be closed a second time, even after a failed close.
        fd = -1;
        return fail("write the new version of");
    }
    fd = -1;
    if (::rename(pattern.c_str(), target.c_str()) != 0) return fail("replace");
    // Flushes the directory so that the rename itself lasts. The new file is already in place, so
    // a failure here is not reported.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

// Gives the file an update has to replace: the executable, or the package named by APPIMAGE when
// the program runs from one.
Made<fs::path> program_file() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {std::nullopt, "could not find the running program"};
    // Once replaced, the running file shows as "PATH (deleted)".
    std::string s = exe.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // Removing the suffix yields the path where the new file now lies.
    if (s.size() > kDeleted.size() && s.compare(s.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        exe = s.substr(0, s.size() - kDeleted.size());
    const char* image = std::getenv("APPIMAGE");
    if (!image || !*image) return {exe, ""};
    fs::path package = image;
    if (!package.is_absolute()) return {std::nullopt, "APPIMAGE does not name an absolute path"};
    // The package is ours when it is the executable itself, or when the
    // executable runs from the package's mounted image.
    struct statfs where;
    // The variable may be inherited from another program, so it is believed only with evidence.
    // Inside a mounted image the executable's path differs from the package's, so the mount itself
    // serves as that evidence.
    bool mounted = ::statfs("/proc/self/exe", &where) == 0 && static_cast<unsigned long>(where.f_type) == kFuseMagic;
    // Both paths are resolved first, so links or ".." do not make one file look like two.
    if (!mounted && fs::weakly_canonical(package, ec) != fs::weakly_canonical(exe, ec))
        return {std::nullopt, "APPIMAGE names " + package.string() + ", but the program runs from " + exe.string()};
    return {package, ""};
}

// Starts a new process and returns without waiting for it; the current one keeps running. The
// arguments exclude the program's name, which is put first here.
std::optional<std::string> relaunch(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings above, so the list must be complete before they are
    // taken and must live until the spawn.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn returns its error number instead of setting errno.
    int rc = ::posix_spawn(&pid, all[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return "could not restart " + program.string() + ": " + std::strerror(rc);
    return std::nullopt;
}

}  // namespace velmor_shell::update
