// Small readers of a raw commit's header lines, shared by the graph's and the
// date walk's own commit parsers.
#pragma once

#include <git2.h>

#include <cstdint>

namespace velmor_core::commit_text {

inline bool hex_value(char c, unsigned& v) {
    if (c >= '0' && c <= '9') v = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = unsigned(c - 'A' + 10);
    else return false;
    return true;
}

// The 40 hexadecimal digits at p as an id; false when they are not there.
inline bool parse_hex_oid(const char* p, const char* end, git_oid& id) {
    if (end - p < GIT_OID_HEXSZ) return false;
    for (int i = 0; i < GIT_OID_RAWSZ; ++i) {
        unsigned hi, lo;
        if (!hex_value(p[2 * i], hi) || !hex_value(p[2 * i + 1], lo)) return false;
        id.id[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// The time of a "Name <email> TIME ZONE" signature: the number after the last
// ">"; 0 when there is none.
inline std::int64_t signature_time(const char* line, const char* end) {
    const char* gt = nullptr;
    for (const char* p = line; p < end; ++p)
        if (*p == '>') gt = p;
    if (!gt) return 0;
    const char* p = gt + 1;
    while (p < end && *p == ' ') ++p;
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    std::int64_t t = 0;
    while (p < end && *p >= '0' && *p <= '9') t = t * 10 + (*p++ - '0');
    return negative ? -t : t;
}

}  // namespace velmor_core::commit_text
