#include "velmor_lib/json.hpp"

#include <sys/mman.h>

#include <array>
#include <charconv>
#include <cstdlib>

namespace velmor_lib {

std::string dump_compact(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "null";
    }
}

namespace {

// How an ASCII byte goes out inside a string: 0 as it is, a letter for the
// two-character escapes, 'u' for \u00xx.
constexpr std::array<char, 128> escapes() {
    std::array<char, 128> e{};
    for (int c = 0; c < 0x20; ++c) e[c] = 'u';
    e['\b'] = 'b';
    e['\t'] = 't';
    e['\n'] = 'n';
    e['\f'] = 'f';
    e['\r'] = 'r';
    e['"'] = '"';
    e['\\'] = '\\';
    return e;
}
constexpr std::array<char, 128> kEscape = escapes();

// The length of the valid UTF-8 sequence at s[i] (a lead byte of 0x80 or
// more), or, when it is not valid, the number of bytes one replacement
// character stands for: the longest start of a valid sequence there, at least
// one byte (a byte that cannot continue the sequence starts the next one).
std::size_t sequence(std::string_view s, std::size_t i, bool& valid) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        valid = false;
        return 1;
    }
    std::size_t n = 1;
    for (; n <= need; ++n) {
        if (i + n >= s.size()) break;
        auto c = static_cast<unsigned char>(s[i + n]);
        if (n == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
    }
    valid = n == need + 1;
    return n;
}

}  // namespace

void JsonOut::string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    raw('"');
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of bytes that go out as they are.
        std::size_t run = i;
        while (run < s.size()) {
            auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x80) {
                if (kEscape[c]) break;
                ++run;
                continue;
            }
            bool valid;
            std::size_t n = sequence(s, run, valid);
            if (!valid) break;
            run += n;
        }
        if (run > i) raw(s.substr(i, run - i));
        i = run;
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            char e = kEscape[c];
            if (e == 'u') {
                char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                raw(std::string_view(u, 6));
            } else {
                char two[2] = {'\\', e};
                raw(std::string_view(two, 2));
            }
            ++i;
        } else {
            bool valid;
            i += sequence(s, i, valid);
            raw(std::string_view("\xEF\xBF\xBD"));
        }
    }
    raw('"');
}

void JsonOut::number(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonOut::number(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonOut::advise_large(std::string& buffer) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (buffer.capacity() < 2 * kHuge) return;
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    std::uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
    // Only a hint: where large pages are not to be had, small ones serve.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string JsonOut::take() {
    flush();
    std::string out;
    if (blocks_.empty()) {
        out = std::move(text_);
    } else {
        out.reserve(blocks_size_ + text_.size());
        advise_large(out);
        for (auto& block : blocks_) {
            out.append(block);
            std::string().swap(block);
        }
        out.append(text_);
        blocks_.clear();
        blocks_size_ = 0;
    }
    text_ = std::string();
    return out;
}

void JsonOut::hand_over() {
    blocks_size_ += text_.size();
    sink_(text_);
    text_.clear();
}

void JsonOut::finish() {
    flush();
    if (!text_.empty()) hand_over();
}

void write_json(JsonOut& out, const nlohmann::json& v) {
    try {
        out.raw(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
        out.null();
    }
}

}  // namespace velmor_lib
