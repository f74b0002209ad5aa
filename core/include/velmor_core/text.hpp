// Text helpers: UTF-8 checks and lossy conversion, os error texts, URL escapes.
#pragma once

#include <string>
#include <string_view>

namespace velmor_core {

bool is_utf8(std::string_view bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string lossy_utf8(const char* bytes) { return bytes ? lossy_utf8(std::string_view(bytes)) : std::string(); }
// "No such file or directory (os error 2)".
std::string os_error_text(int err);
// What a program wrote to its standard error, as one line for a message:
// lines joined by spaces, GnuPG status lines ("[GNUPG:] ...") left out,
// trimmed, at most 300 characters. Empty when it said nothing.
std::string program_complaint(std::string_view err);
// The value of one hexadecimal digit, or -1.
int hex_digit(char c);
// A URL part with its %XX escapes turned back into bytes; a '%' that starts
// no escape stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace velmor_core
