/*
 * Finds files embedded in the program and unpacks them. file_key turns a request path into a key,
 * find_file looks that key up in a sorted table, and plain_content decompresses the entry.
 * mime_type derives the content type from the key's extension. Bad input yields an empty result,
 * except that mime_type falls back to a general binary type.
 */
#include "velmor_shell/files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace velmor_shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must be there: "%4" is refused, "%41" gives 4 * 16 + 1 = 65, the letter
            // A.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            // An encoded zero byte is refused, as it would cut the path short wherever it is read
            // as a C string.
            if (c == '\0') return std::nullopt;
            i += 2;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> file_key(std::string_view request_path) {
    // Cut before decoding, so an encoded question mark stays in the name: "/a%3Fb?x=1" becomes
    // "/a?b".
    auto end = request_path.find_first_of("?#");
    if (end != std::string_view::npos) request_path = request_path.substr(0, end);
    if (request_path.empty() || request_path.front() != '/') return std::nullopt;
    auto key = percent_decode(request_path);
    // percent_decode refuses only encoded zero bytes; this catches literal ones.
    if (!key || key->find('\0') != std::string::npos) return std::nullopt;
    // Only the root gets the index page; a path such as "/docs/" is looked up as it stands.
    if (*key == "/") *key = "/index.html";
    return key;
}

// The table must be sorted by path in byte order, or the binary search misses entries. The result
// points into the table.
const EmbeddedFile* find_file(const FileTable& table, std::string_view key) {
    const EmbeddedFile* first = table.files;
    const EmbeddedFile* last = table.files + table.count;
    auto it = std::lower_bound(first, last, key,
                               [](const EmbeddedFile& f, std::string_view k) { return std::string_view(f.path) < k; });
    // lower_bound stops at the first path not less than the key, which may be a different file or
    // the end.
    if (it == last || std::string_view(it->path) != key) return nullptr;
    return it;
}

std::optional<std::string> plain_content(const EmbeddedFile& file) {
    std::string out(file.plain_size, '\0');
    std::size_t size = file.plain_size;
    // An empty file decodes to nothing; the decoder wants a valid pointer.
    char dummy = 0;
    auto* dest = reinterpret_cast<std::uint8_t*>(out.empty() ? &dummy : out.data());
    // Goes in as the room available and comes back as the bytes written.
    size_t decoded = out.empty() ? 0 : size;
    if (BrotliDecoderDecompress(file.stored_size, file.data, &decoded, dest) != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    // Output shorter than the recorded size counts as damage, not as a smaller file.
    if (decoded != file.plain_size) return std::nullopt;
    return out;
}

std::string_view mime_type(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"mjs", "text/javascript"},
        {"otf", "font/otf"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"webmanifest", "application/manifest+json"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    };
    // Only the last path component counts, so "/v1.2/readme" has no extension.
    auto slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    // A name whose only dot comes first, like ".env", has no extension either.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // Lower case makes "LOGO.PNG" match png; the bytes are unsigned because tolower is undefined
    // for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace velmor_shell
