// The credential callback every transfer hands to libgit2, and the questions
// it puts to Git's credential helpers.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include <cstdlib>

#include "velmor_core/process.hpp"
#include "velmor_core/remote/remote.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::remote {

namespace {

// credential_callback offers these in order, one existing file per call, and picks out "id_rsa" by
// its exact text. kKeyCount bounds the index into the array, so it has to change together with the
// list.
constexpr const char* kKeyFiles[] = {"id_ed25519", "id_ecdsa", "id_rsa"};
constexpr unsigned kKeyCount = 3;

// Callback failures are plain errors: never the SSH class or the
// authentication code, which would read as refused credentials.
int callback_failure(const char* text) {
    git_error_set_str(GIT_ERROR_CALLBACK, text);
    return GIT_ERROR;
}

// A null or empty path, as an unset or blank variable gives, counts as no socket. stat follows
// symbolic links, so a link to a socket passes. A true result shows that the socket exists, not
// that an agent answers on it.
bool is_socket(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The explicit length 3 keeps the NUL in the searched set; a view built from the bare literal
// would stop before it. Helper input is one "key=value" per line, so a break inside a value would
// start another attribute.
bool has_line_break(std::string_view s) { return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos; }

bool host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// A host name, an IPv4 address, or a bracketed IPv6 literal, then an optional
// ":" and port number.
bool valid_host(std::string_view h) {
    if (h.empty()) return false;
    std::string_view name = h;
    std::string_view port;
    if (h.front() == '[') {
        auto close = h.find(']');
        // close is the index of "]". "[]" gives 1 and is refused, while "[::1]" gives 4 and leaves
        // "::1" for the character check.
        if (close == std::string_view::npos || close < 2) return false;
        for (char c : h.substr(1, close - 1))
            if (!(hex_digit(c) >= 0 || c == ':' || c == '.')) return false;
        std::string_view after = h.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
            if (port.empty()) return false;
        }
        name = {};
    } else if (auto colon = h.find(':'); colon != std::string_view::npos) {
        // The first colon splits name from port, so IPv6 without brackets does not get through:
        // "::1" leaves an empty name, and "fe80::1" leaves the port ":1", which fails the digit
        // check.
        name = h.substr(0, colon);
        port = h.substr(colon + 1);
        if (port.empty()) return false;
    }
    if (h.front() != '[') {
        if (name.empty()) return false;
        for (char c : name)
            if (!host_name_char(c)) return false;
    }
    // A host without a port arrives here with an empty view and passes. A port is checked as text,
    // for length and digits, and is not converted to a number.
    if (port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::string> base64_decoded(std::string_view text) {
    // Base64 comes in groups of four characters, padding included, so any other length is refused
    // before OpenSSL sees it. Empty text is refused as well.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as decoded zero bytes, which would spoil a later comparison.
    // "QUI=" returns 3, and its single "=" cuts that to the two bytes "AB".
    if (text.ends_with("==")) size -= 2;
    else if (text.ends_with("=")) size -= 1;
    out.resize(size);
    return out;
}

// OpenSSH's host pattern: "*" and "?" wildcards.
bool wildcard(std::string_view pattern, std::string_view name) {
    // A used-up pattern matches only a used-up name, so a pattern has to cover the whole name and
    // not just its start.
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*') {
        // The star is tried against every length, from nothing up to the whole name, hence "<=":
        // at i == name.size() the rest of the pattern meets an empty name, which lets a trailing
        // "*" match.
        for (std::size_t i = 0; i <= name.size(); ++i)
            if (wildcard(pattern.substr(1), name.substr(i))) return true;
        return false;
    }
    if (name.empty()) return false;
    // Letters match in either case. The cast to unsigned char is needed because std::tolower is
    // undefined for negative values, which a plain char above 127 can be.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (pattern[0] != '?' && lower(pattern[0]) != lower(name[0])) return false;
    return wildcard(pattern.substr(1), name.substr(1));
}

// Whether a known_hosts host field names `host` ("name", or "[name]:port"
// off port 22): comma-separated patterns, "!" negations, or one hashed name.
bool hosts_match(std::string_view field, const std::string& host) {
    // The hashed form is "|1|salt|hash", both parts in base64, where the hash is the HMAC-SHA1 of
    // the host name keyed with the salt. The name cannot be read back, so `host` is hashed the
    // same way and must have the exact form the entry was made from, port brackets included.
    if (field.starts_with("|1|")) {
        auto bar = field.find('|', 3);
        if (bar == std::string_view::npos) return false;
        auto salt = base64_decoded(field.substr(3, bar - 3));
        auto hash = base64_decoded(field.substr(bar + 1));
        if (!salt || !hash) return false;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
                  reinterpret_cast<const unsigned char*>(host.data()), host.size(), digest, &len))
            return false;
        return std::string(reinterpret_cast<char*>(digest), len) == *hash;
    }
    bool matched = false;
    while (!field.empty()) {
        auto comma = field.find(',');
        std::string_view pattern = field.substr(0, comma);
        // Drops the pattern together with its comma, or all that is left after the last one, so
        // each round shortens the field and the loop ends.
        field.remove_prefix(comma == std::string_view::npos ? field.size() : comma + 1);
        bool negated = pattern.starts_with("!");
        if (negated) pattern.remove_prefix(1);
        if (!wildcard(pattern, host)) continue;
        // A negation that matches decides at once, whatever matched before it. For
        // "*.example.org,!old.example.org" the host "old.example.org" first sets matched and then
        // returns false. A field holding only negations never matches.
        if (negated) return false;
        matched = true;
    }
    return matched;
}

// The port of an ssh:// URL; 22 for other forms.
int ssh_port(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return 22;
    // Without a path, find returns npos and the computed count stays far larger than the string,
    // so substr takes everything that is left.
    std::string authority = url.substr(scheme + 3, url.find('/', scheme + 3) - scheme - 3);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A colon before the "]" belongs to the IPv6 literal and not to a port: "[::1]" gives 22,
    // "[::1]:2222" gives 2222.
    auto close = authority.rfind(']');
    auto colon = authority.rfind(':');
    if (colon == std::string::npos || (close != std::string::npos && colon < close)) return 22;
    // std::stoi throws on text that does not start with a number and on values too large for an
    // int. Both fall back to 22, so no exception leaves this function.
    try {
        return std::stoi(authority.substr(colon + 1));
    } catch (...) {
        return 22;
    }
}

// libgit2 reads known_hosts without its markers: a key marked "@revoked"
// there for this host is refused here, as OpenSSH refuses it.
int check_host_key(git_cert* cert, int, const char* host, void* payload) {
    // GIT_PASSTHROUGH leaves the decision to libgit2's own check. This callback returns either
    // that or an error, so it can refuse a key but never accept one that libgit2 would reject.
    if (!cert || cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2 || !host) return GIT_PASSTHROUGH;
    auto* key = reinterpret_cast<git_cert_hostkey*>(cert);
    if (!(key->type & GIT_CERT_SSH_RAW) || !key->hostkey) return GIT_PASSTHROUGH;
    // Built with an explicit length because the raw key is binary and can contain zero bytes.
    const std::string raw(key->hostkey, key->hostkey_len);
    const auto& attempts = *static_cast<Attempts*>(payload);
    int port = ssh_port(attempts.url);
    // known_hosts lists a host on another port as "[name]:port", so port 2222 on "example.org" is
    // looked up as "[example.org]:2222". The bare name would miss such entries.
    const std::string name = port == 22 ? std::string(host) : "[" + std::string(host) + "]:" + std::to_string(port);
    const char* home = std::getenv("HOME");
    std::ifstream in(std::string(home ? home : "") + "/.ssh/known_hosts");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string marker, hosts, type, blob;
        // Ordinary entries have no marker, so their first word is the host field and fails the
        // comparison. Blank lines and lines with fewer than four words are skipped too, and text
        // after the key is ignored. A file that cannot be opened yields no lines and ends in the
        // passthrough.
        if (!(words >> marker >> hosts >> type >> blob) || marker != "@revoked") continue;
        if (!hosts_match(hosts, name)) continue;
        // The decoded key bytes must be equal as well as the host, so a revoked old key does not
        // block the host's current one.
        if (auto decoded = base64_decoded(blob); decoded && *decoded == raw) {
            std::string text = "the SSH host key of " + strip_user_info(attempts.url) +
                               " is marked @revoked in ~/.ssh/known_hosts — Velmor will not connect to it";
            git_error_set_str(GIT_ERROR_CALLBACK, text.c_str());
            return GIT_ERROR;
        }
    }
    return GIT_PASSTHROUGH;
}

}  // namespace

// Turns a remote URL into the fields of a credential request, or into a message the user can act
// on. A given username takes precedence over one in the URL.
Result<CredentialQuery, std::string> credential_query(const std::string& url,
                                                      const std::optional<std::string>& username) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return fail(std::string("the remote URL has no scheme"));
    CredentialQuery q;
    q.protocol = url.substr(0, scheme);
    std::string rest = url.substr(scheme + 3);
    std::size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    std::optional<std::string> user = username;
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        if (!user) {
            std::string info = authority.substr(0, at);
            user = percent_decode(info.substr(0, info.find(':')));
        }
        authority.erase(0, at + 1);
    }
    // Decoding follows the split, so an encoded "/" or "@" cannot move the borders between the
    // parts. The checks below must in turn follow the decoding, since "%0A" turns into a line
    // break only here.
    q.host = percent_decode(authority);
    q.path = percent_decode(path);
    if (user && !user->empty()) q.username = percent_decode(*user);
    for (char c : q.protocol)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return fail(std::string("the remote URL's scheme is not a plain word"));
    if (has_line_break(q.host) || has_line_break(q.path) || (q.username && has_line_break(*q.username)))
        return fail(std::string("the remote URL holds a line break or NUL character — fix the URL"));
    if (!valid_host(q.host))
        return fail(std::string("the remote URL's host is not a host name, IP address or host:port — fix the URL"));
    return q;
}

// Asks through "git credential fill": attributes go in one per line, closed by a blank line, and
// the reply has the same form. Values are written without escaping, so the query must have passed
// the checks in credential_query.
Result<Credential, std::string> ask_helpers(const CredentialQuery& query) {
    std::string input = "protocol=" + query.protocol + "\nhost=" + query.host + "\n";
    if (!query.path.empty()) input += "path=" + query.path + "\n";
    if (query.username) input += "username=" + *query.username + "\n";
    input += "\n";
    process::Options options;
    // Started from the root directory so that git does not find a repository by walking up from
    // wherever this process happens to run.
    options.cwd = "/";
    options.input = input;
    // No prompt of any kind: not on a terminal, not through an askpass program.
    options.env["GIT_TERMINAL_PROMPT"] = "0";
    options.env["GIT_ASKPASS"] = "";
    options.env["SSH_ASKPASS"] = std::nullopt;
    options.env["GIT_DIR"] = std::nullopt;
    options.env["GIT_WORK_TREE"] = std::nullopt;
    auto r = process::run({"git", "credential", "fill"}, options);
    const std::string none = "failed to acquire username/password from local configuration";
    // A command that did not start, a failed exit and an incomplete reply all give the same
    // message, so callers cannot tell them apart.
    if (!r || !r->success()) return fail(none);
    Credential c;
    bool user = false, pass = false;
    std::size_t start = 0;
    const std::string& text = r->out;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text, and start moves
        // past the end to stop the loop.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.starts_with("username=")) {
            // Both prefixes are nine characters long. Only the prefix is cut, so a password that
            // itself contains "=" is kept whole.
            c.username = std::string(line.substr(9));
            user = true;
        } else if (line.starts_with("password=")) {
            c.password = std::string(line.substr(9));
            pass = true;
        }
        start = end + 1;
    }
    if (!user || !pass) return fail(none);
    return c;
}

// libgit2 calls this again when a server refuses a credential, so progress is kept in Attempts:
// each source is marked as used before it is offered, and the next call moves on. The order is
// agent, key files, credential helper, default credential. Without the marks a refused credential
// would be offered over and over.
int credential_callback(git_credential** cred_out, const char* url, const char* username_from_url,
                        unsigned int allowed_types, void* payload) {
    auto& attempts = *static_cast<Attempts*>(payload);
    std::optional<std::string> url_user;
    if (username_from_url && *username_from_url) url_user = username_from_url;
    std::string user = url_user.value_or("git");

    if (allowed_types & GIT_CREDENTIAL_SSH_KEY) {
        if (!attempts.agent_tried) {
            attempts.agent_tried = true;
            // libssh2 ends the transfer when the agent cannot be reached, so
            // the agent is offered only when there is one to ask.
            if (is_socket(std::getenv("SSH_AUTH_SOCK"))) {
                attempts.tried.emplace_back("ssh-agent");
                return git_credential_ssh_key_from_agent(cred_out, user.c_str());
            }
        }
        const char* home = std::getenv("HOME");
        std::string dir = std::string(home ? home : "") + "/.ssh/";
        while (attempts.next_key < kKeyCount) {
            // The index moves on before the file is looked at, so missing files are passed over
            // and an offered one is not repeated. That is why the name is read back below with
            // next_key - 1.
            std::string key = dir + kKeyFiles[attempts.next_key++];
            if (file_exists(key)) {
                attempts.tried.emplace_back("ssh key file");
                if (std::string_view(kKeyFiles[attempts.next_key - 1]) == "id_rsa") {
                    // Signed here with SHA-256 where libgit2 lets us sign;
                    // else libssh2 signs it with SHA-1.
                    if ((allowed_types & GIT_CREDENTIAL_SSH_CUSTOM) &&
                        rsa_sha2_credential(cred_out, user, key, attempts) == 0)
                        return 0;
                    // The SHA-256 attempt may have left an error behind; it is cleared so that it
                    // is not reported for the plain key offer that follows. rsa_offered is set on
                    // this route only, not when the SHA-256 credential was handed out.
                    git_error_clear();
                    attempts.rsa_offered = true;
                }
                return git_credential_ssh_key_new(cred_out, user.c_str(), nullptr, key.c_str(), nullptr);
            }
        }
    }
    if ((allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT) && !attempts.helper_tried) {
        attempts.helper_tried = true;
        attempts.tried.emplace_back("credential helper");
        Config cfg;
        if (int rc = git_config_open_default(out(cfg)); rc < 0) return rc;
        auto query = credential_query(url ? url : "", url_user);
        // A bad URL or a helper without an answer ends the transfer with its own message; the
        // default credential below is not tried after it.
        if (!query) return callback_failure(query.error().c_str());
        auto cred = ask_helpers(*query);
        if (!cred) return callback_failure(cred.error().c_str());
        return git_credential_userpass_plaintext_new(cred_out, cred->username.c_str(), cred->password.c_str());
    }
    if ((allowed_types & GIT_CREDENTIAL_DEFAULT) && !attempts.default_tried) {
        attempts.default_tried = true;
        attempts.tried.emplace_back("default");
        return git_credential_default_new(cred_out);
    }
    // Reached when every allowed source has been used up or the server allows none of the kinds
    // handled above. The error stops libgit2 from asking again.
    return callback_failure("no usable credential");
}

// The returned struct holds a plain pointer to `attempts`, which must outlive each transfer that
// uses it. Both callbacks cast the payload back to Attempts, so it cannot be replaced by another
// type.
git_remote_callbacks callbacks(Attempts& attempts) {
    git_remote_callbacks cb = GIT_REMOTE_CALLBACKS_INIT;
    cb.credentials = credential_callback;
    // Host keys are SSH's; TLS certificates keep libgit2's own check alone.
    if (!attempts.url.starts_with("http://") && !attempts.url.starts_with("https://"))
        cb.certificate_check = check_host_key;
    cb.payload = &attempts;
    return cb;
}

}  // namespace velmor_core::remote
