// The two services every forge reader shares: one authenticated GET of a JSON
// document, and the token from Git's credential store.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>

#include "forge_client.hpp"
#include "velmor_core/process.hpp"
#include "velmor_core/remote/pulls.hpp"
#include "velmor_core/remote/remote.hpp"

namespace velmor_core::forge_client {

namespace {

// The static flag lets the first get() run curl's global set-up once, while a concurrent first
// call waits until it has finished.
void curl_once() {
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Filled by collect() during a transfer. The flag is needed because libcurl reports a refused
// write as a plain write error, which alone would not say that size was the cause.
struct Body {
    std::string text;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* body = static_cast<Body*>(user);
    // Tested before appending, so the text cannot grow past the limit. With 16,777,210 bytes held,
    // a chunk of 6 still fits exactly and a chunk of 7 is refused.
    if (body->text.size() + size * n > kBodyLimit) {
        body->too_large = true;
        return 0;  // ends the transfer
    }
    body->text.append(data, size * n);
    // libcurl takes a count other than the one it offered as a failed write, so the full size has
    // to be returned.
    return size * n;
}

// Adds OpenSSL's default trust (SSL_CERT_FILE / SSL_CERT_DIR, else the
// system's store) to the connection's.
CURLcode trust_defaults(CURL*, void* ctx, void*) {
    // The cast holds when libcurl's TLS backend is OpenSSL, which then passes its SSL_CTX here. A
    // code other than CURLE_OK makes the transfer fail with that code.
    if (SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ctx)) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Owns the handle and the header list, so each early return in get() releases both. libcurl does
// not copy the list, which must therefore outlive the transfer.
struct Easy {
    CURL* h = nullptr;
    curl_slist* headers = nullptr;
    ~Easy() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
// would end before it.
bool has_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

const std::string& too_large() {
    // Built on the first call and shared afterwards. pulls::get() recognises this failure by
    // comparing texts, so both sides have to take the wording from here. The shift turns
    // 16,777,216 bytes into "16".
    static const std::string text = "the answer is larger than " + std::to_string(kBodyLimit >> 20) +
                                    " MiB, more than a forge sends for this — Velmor stopped reading it";
    return text;
}

// Steps from lead byte to lead byte and counts one per step. For "aé€" (1 + 2 + 3 bytes) and a
// limit of 2, i stops at 3 and "aé" is returned.
std::string cut(const std::string& text, std::size_t limit) {
    std::size_t count = 0, i = 0;
    while (i < text.size() && count < limit) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the one-byte test
        // below without this cast.
        auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >>
        // 4 is 0xE, so three. A stray continuation byte counts as one character of one byte, so
        // the loop still advances on malformed text.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence broken off at the end of the text is clamped, so i cannot pass the end.
        if (i + len > text.size()) len = text.size() - i;
        i += len;
        ++count;
    }
    return text.substr(0, i);
}

// Statuses of 400 and above come back as an ordinary Answer; turning them into errors is left to
// the caller, as pulls::get() does.
Result<Answer, std::string> get(const std::string& url, const std::string& header_name,
                                const std::string& header_value, long timeout) {
    curl_once();
    Easy easy;
    easy.h = curl_easy_init();
    if (!easy.h) return fail(std::string("could not start TLS: the HTTP client could not be set up"));
    // A header value cannot carry a second header.
    if (has_break(header_name) || has_break(header_value))
        return fail(std::string("the stored token holds a line break — store it again"));
    // Starts empty, so that after a failure an empty buffer means libcurl left no detail and the
    // generic text for the code is used.
    char error_text[CURL_ERROR_SIZE] = {0};
    Answer answer;
    easy.headers = curl_slist_append(easy.headers, "User-Agent: velmor");
    easy.headers = curl_slist_append(easy.headers, "Accept: application/json");
    // curl_slist_append copies the string, so the temporary may die at the end of this statement.
    easy.headers = curl_slist_append(easy.headers, (header_name + ": " + header_value).c_str());
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // A URL with another scheme, such as http, fails instead of sending the token unencrypted.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty string switches proxies off even when variables such as https_proxy name one;
    // leaving the option unset would let them apply.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // The first check covers the certificate chain, the second that the certificate names this
    // host. Without the second, a valid certificate for another host would pass.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // This is a minimum; later versions can still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, trust_defaults);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout);
    // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    Body body;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // A body announced larger than the limit is refused before it comes.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kBodyLimit));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    CURLcode rc = curl_easy_perform(h);
    // Tested before the general failure, because a stop by collect() also sets rc. The flag covers
    // bodies whose length was not announced, the code those that announced too much.
    if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail(too_large());
    if (rc != CURLE_OK) return fail(std::string(error_text[0] ? error_text : curl_easy_strerror(rc)));
    answer.body = std::move(body.text);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    // A redirect is never followed, so the token never reaches another host.
    if (answer.status >= 300 && answer.status < 400)
        return fail("the host answered " + std::to_string(answer.status) + " to go elsewhere, which is not followed");
    return answer;
}

// Puts the host into a URL and parses it again: it has to come back unchanged and without a user
// name, so text that parsing would split or alter is refused.
bool credential_host(const std::string& host) {
    auto query = remote::credential_query("https://" + host + "/", std::nullopt);
    return query && query->host == host && !query->username;
}

// Keys and values are written as they are, so a line break in a value would start another
// attribute. Callers check first, as pulls::credential() does with credential_host().
Result<std::string, std::string> credential(const std::string& action,
                                            const std::vector<std::pair<std::string, std::string>>& pairs) {
    process::Options options;
    for (const auto& [key, value] : pairs) options.input += key + "=" + value + "\n";
    // The blank line ends the description. For https and example.org the input is
    // "protocol=https\nhost=example.org\n\n".
    options.input += "\n";
    options.env["GIT_TERMINAL_PROMPT"] = "0";
    // Set but empty, it takes precedence over core.askPass and SSH_ASKPASS and names no program,
    // so git opens no password dialog.
    options.env["GIT_ASKPASS"] = "";
    options.env["SSH_ASKPASS"] = std::nullopt;
    // These two variables decide which repository's configuration git reads, and with it the
    // credential helpers, so inherited values could change which token is found.
    options.env["GIT_DIR"] = std::nullopt;
    options.env["GIT_WORK_TREE"] = std::nullopt;
    auto run = process::run({"git", "credential", action}, options);
    if (!run) return fail(run.error());
    return std::move(run->out);
}

std::optional<std::string> credential_value(const std::string& output, const std::string& key) {
    std::optional<std::string> value;
    const std::string prefix = key + "=";
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        // A carriage return left on the token would make get() refuse it as a line break.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Everything after the first "=" is kept, so "password=a=b" yields "a=b". A later match
        // overwrites an earlier one.
        if (line.starts_with(prefix)) value = std::string(line.substr(prefix.size()));
        start = end + 1;
    }
    return value;
}

}  // namespace velmor_core::forge_client

namespace velmor_core::pulls {

// This and the factories below fill just the fields message() reads for their kind.
Error Error::no_credential(std::string host) {
    Error e;
    e.kind = Kind::NoCredential;
    e.host = std::move(host);
    return e;
}
Error Error::http_status(std::uint16_t status, std::string body) {
    Error e;
    e.kind = Kind::Status;
    e.status = status;
    e.body = std::move(body);
    return e;
}
Error Error::unsupported(forge::Kind kind) {
    Error e;
    e.kind = Kind::Unsupported;
    e.forge = kind;
    return e;
}
Error Error::network(std::string text) {
    Error e;
    e.kind = Kind::Network;
    e.text = std::move(text);
    return e;
}
Error Error::unexpected(std::string text) {
    Error e;
    e.kind = Kind::Unexpected;
    e.text = std::move(text);
    return e;
}

std::string Error::message() const {
    switch (kind) {
        case Kind::NoCredential:
            return "no stored credential for " + host + " — sign in the way you do for git, and this will use the same token";
        case Kind::Status: {
            std::string hint;
            if (status == 401 || status == 403) hint = " — the stored token may not cover reading pull requests";
            // Forges commonly answer 404 for a private repository the token cannot see, so the
            // hint names both causes.
            if (status == 404) hint = " — the repository may be private to this token, or the path is wrong";
            return "the host answered " + std::to_string(status) + hint + ": " + forge_client::cut(body, 200);
        }
        case Kind::Unsupported:
            // A remote on no known forge (a folder, a plain git server) has
            // no pull requests at all: "plain" is no name to show a user.
            if (forge == forge::Kind::Plain)
                return "this remote is not on a forge Velmor knows, so it has no pull requests to read — fetch and push "
                       "still work";
            return std::string("Velmor cannot read ") + forge::name(forge) +
                   " yet — fetch and push still work, and the web page opens";
        // This kind also carries failures from before any connection, such as a refused host name
        // or git not starting, and redirects.
        case Kind::Network: return "could not reach the host: " + text;
        case Kind::Unexpected: return "the host sent something unexpected: " + text;
    }
    return text;
}

PullResult<nlohmann::json> get(const std::string& url, const Header& authorisation) {
    auto answer = forge_client::get(url, authorisation.name, authorisation.value, 30);
    // The failure is a plain string, so its text is compared. An oversized answer means the host
    // was reached, hence not a network error.
    if (!answer && answer.error() == forge_client::too_large()) return fail(Error::unexpected(answer.error()));
    if (!answer) return fail(Error::network(answer.error()));
    // Lower statuses go on to the parser, where an empty body throws and ends as Unexpected.
    if (answer->status >= 400) return fail(Error::http_status(static_cast<std::uint16_t>(answer->status), answer->body));
    try {
        return nlohmann::json::parse(answer->body);
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::unexpected(e.what()));
    }
}

PullResult<Credential> credential(const std::string& host) {
    // The checks every question put to `git credential` passes.
    if (!forge_client::credential_host(host))
        return fail(Error::network("the host is not a host name, IP address or host:port — fix the remote URL"));
    auto out = forge_client::credential("fill", {{"protocol", "https"}, {"host", host}});
    if (!out) return fail(Error::network(out.error()));
    auto user = forge_client::credential_value(*out, "username");
    auto token = forge_client::credential_value(*out, "password");
    // An empty user name is accepted, an empty token is not: requests authenticate with the token
    // alone.
    if (!user || !token || token->empty()) return fail(Error::no_credential(host));
    return Credential{*user, *token};
}

}  // namespace velmor_core::pulls
