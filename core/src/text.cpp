/*
 * Checks and repairs UTF-8, and builds readable text from error numbers, program output and
 * percent-encoded strings. One strict validator decides what counts as valid: the check stops at
 * its first failure, while the repair puts a replacement character there and goes on. Program
 * output is repaired before it is split, trimmed and cut, because the cut counts characters from
 * lead bytes and relies on valid input. Nothing here keeps state between calls.
 */
#include "velmor_core/text.hpp"

#include <algorithm>
#include <cstring>

namespace velmor_core {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t valid_sequence(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n = s.size() - i;
    auto cont = [&](size_t k) { return (b(i + k) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only encode overlong forms of ASCII, so they fall
    // through to the final 0.
    if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && cont(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(1) || !cont(2)) return 0;
        unsigned char c1 = b(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        unsigned char c1 = b(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;
        // F4 90 and above would lie past U+10FFFF, the last code point.
        if (c == 0xF4 && c1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// How many bytes of a broken sequence form one replacement (the maximal
// prefix of a valid sequence, at least one byte), as most decoders do.
size_t broken_prefix(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t need = 0;
    // Only the second byte can have a narrower range than 80 to BF; the loop restores the full
    // range after accepting it.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 1;
    // Counts the lead byte plus the continuation bytes that fit. E2 82 41 gives 2, so the 41
    // survives as a letter; ED A0 gives 1, since A0 is above the 9F limit.
    size_t k = 1;
    while (k <= need && i + k < s.size()) {
        unsigned char x = b(i + k);
        if (x < lo || x > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++k;
    }
    return k;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t n = valid_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = valid_sequence(bytes, i);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // Always at least 1, so the loop advances on any input.
            i += broken_prefix(bytes, i);
        }
    }
    return out;
}

std::string os_error_text(int err) {
    char buf[256];
    // Uses the GNU form of strerror_r, which returns the text and may leave buf untouched, so the
    // returned pointer is what must be read.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// First `limit` characters (not bytes) of valid UTF-8 text.
std::string first_chars(const std::string& text, size_t limit) {
    size_t chars = 0, i = 0;
    while (i < text.size() && chars < limit) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length: C3 shifted right by 5 is 6, so two bytes; E2
        // shifted right by 4 is e, so three.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : 4;
        i += len;
        ++chars;
    }
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace

// Joins the lines with single spaces, dropping status lines that start with the [GNUPG:] marker.
// "a\r\n[GNUPG:] x\nb" becomes "a b".
std::string program_complaint(std::string_view err) {
    std::string text = lossy_utf8(err);
    std::string joined;
    bool first = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[GNUPG:]", 0) == 0) continue;
        if (!first) joined += ' ';
        joined += line;
        first = false;
    }
    size_t b = 0, e = joined.size();
    while (b < e && is_space(joined[b])) ++b;
    while (e > b && is_space(joined[e - 1])) --e;
    // Trimming comes before the cut so that outer blanks don't use up the 300 characters.
    return first_chars(joined.substr(b, e - b), 300);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass: "%41" becomes "A", and "%2541" becomes "%41" and is not decoded again. A
// malformed or cut-off escape such as "%zz" or "%4" is copied unchanged. The result can hold any
// byte, so it need not be valid UTF-8.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace velmor_core
