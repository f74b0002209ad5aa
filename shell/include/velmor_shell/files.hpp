// The front-end files compiled into the program and how a request path finds
// one of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmor_shell {

// One file, stored brotli-compressed, keyed by its absolute path ("/index.html").
struct EmbeddedFile {
    const char* path;
    const unsigned char* data;
    std::size_t stored_size;
    std::size_t plain_size;
};

// The generated table: files sorted by path (byte order).
struct FileTable {
    const EmbeddedFile* files = nullptr;
    std::size_t count = 0;
};

// Decodes %XX escapes; none for a bad escape or an escaped NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// The file key a request path names: the query and the fragment are dropped,
// percent escapes decoded, and "/" means "/index.html". None when the path
// cannot name a file (not absolute, a bad escape, a NUL byte).
std::optional<std::string> file_key(std::string_view request_path);

// The file with exactly this key, or null.
const EmbeddedFile* find_file(const FileTable& table, std::string_view key);

// The file's plain content; none when the stored data is damaged.
std::optional<std::string> plain_content(const EmbeddedFile& file);

// The MIME type served for a file key, from its extension.
std::string_view mime_type(std::string_view key);

}  // namespace velmor_shell
