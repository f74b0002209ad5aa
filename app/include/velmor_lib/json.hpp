// JSON of result records: keys in field order, compact, invalid UTF-8 replaced.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor_lib {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD; never throws.
std::string dump_compact(const Json& value);

// Compact JSON text written straight into one growing buffer, as
// dump_compact would write the same value: strings escaped as JSON requires
// (the control characters as \b \t \n \f \r or \u00xx, quotation mark and
// backslash), every other character as it is in UTF-8, each invalid UTF-8
// sequence as U+FFFD.
class JsonOut {
public:
    // Takes a full block of a text that leaves while it is written. It may
    // take the block's text (move it away) or leave it: the writer then
    // reuses its room for the next block.
    using BlockSink = std::function<void(std::string& block)>;

    JsonOut() = default;
    // `block`: the size from which the text grows in blocks (see kBlock).
    explicit JsonOut(std::size_t block) : block_(block) {}
    // A text that is never held whole: every `block` bytes (cut there, even
    // inside a character) go to `sink` as soon as they are written; `finish`
    // hands over the rest.
    JsonOut(std::size_t block, BlockSink sink) : block_(std::max<std::size_t>(block, 1)), sink_(std::move(sink)) {}
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    // Room for about this many bytes, so a large reply is not copied while it
    // grows.
    void reserve(std::size_t bytes) {
        text_.reserve(bytes);
        advise_large(text_);
    }

    void raw(char c) {
        if (used_ == kStage) flush();
        stage_[used_++] = c;
    }
    // Text that needs no escaping: punctuation and quoted keys.
    void raw(std::string_view s) {
        if (s.size() > kStage - used_) {
            flush();
            if (s.size() > kStage) {
                append(s.data(), s.size());
                return;
            }
        }
        std::memcpy(stage_ + used_, s.data(), s.size());
        used_ += s.size();
    }
    // Room for `n` bytes (at most 16 KiB) written in place, then kept with
    // `wrote`: for a caller writing many small pieces of text that needs no
    // escaping.
    char* room(std::size_t n) {
        if (n > kStage - used_) flush();
        return stage_ + used_;
    }
    void wrote(std::size_t n) { used_ += n; }
    void string(std::string_view s);
    void number(std::uint64_t v);
    void number(std::int64_t v);
    void boolean(bool v) { raw(v ? std::string_view("true") : std::string_view("false")); }
    void null() { raw(std::string_view("null")); }

    std::size_t size() const { return blocks_size_ + text_.size() + used_; }
    // The text written; the writer is empty afterwards. Not for a writer
    // with a sink.
    std::string take();
    // A writer with a sink: hands the text not yet handed over to the sink
    // (none when there is none).
    void finish();

private:
    static constexpr std::size_t kStage = 16384;
    // A large text grows in blocks of about this size instead of being
    // copied each time its buffer doubles; `take` joins them, giving each
    // back as soon as it is copied.
    static constexpr std::size_t kBlock = std::size_t(64) << 20;
    void make_room(std::size_t n) {
        if (text_.size() + n <= text_.capacity()) return;
        if (text_.size() < block_) {
            text_.reserve(std::max(text_.size() + n, 2 * text_.capacity()));
            advise_large(text_);
            return;
        }
        blocks_size_ += text_.size();
        blocks_.push_back(std::move(text_));
        text_ = std::string();
        text_.reserve(std::max(block_, n));
        advise_large(text_);
    }
    // Asks for large pages under a large buffer: a reply of hundreds of
    // megabytes otherwise spends most of its time faulting in small pages.
    static void advise_large(std::string& buffer);
    void append(const char* data, std::size_t n) {
        if (!sink_) {
            make_room(n);
            text_.append(data, n);
            return;
        }
        while (n > 0) {
            if (text_.capacity() < block_) reserve(block_);
            std::size_t part = std::min(n, block_ - text_.size());
            text_.append(data, part);
            data += part;
            n -= part;
            if (text_.size() == block_) hand_over();
        }
    }
    void hand_over();
    void flush() {
        append(stage_, used_);
        used_ = 0;
    }
    std::size_t block_ = kBlock;
    BlockSink sink_;  // none: the text is kept (in blocks_ and text_)
    std::vector<std::string> blocks_;  // full blocks, in order, before text_
    std::size_t blocks_size_ = 0;      // with a sink: the bytes handed over
    std::string text_;
    std::size_t used_ = 0;
    char stage_[kStage];
};

inline Json to_json_value(const std::string& v) { return Json(v); }
inline Json to_json_value(bool v) { return Json(v); }
inline Json to_json_value(std::uint64_t v) { return Json(v); }
inline Json to_json_value(std::int64_t v) { return Json(v); }
inline Json to_json_value(std::uint32_t v) { return Json(static_cast<std::uint64_t>(v)); }
inline Json to_json_value(std::int32_t v) { return Json(static_cast<std::int64_t>(v)); }
// The session object keeps nlohmann::json's sorted keys at every level.
inline Json to_json_value(const nlohmann::json& v) { return Json::parse(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); }
template <class T>
    requires requires(Json& j, const T& t) { to_json(j, t); }
Json to_json_value(const T& v) {
    Json j;
    to_json(j, v);
    return j;
}
template <class T>
Json to_json_value(const std::optional<T>& v) {
    return v ? to_json_value(*v) : Json(nullptr);
}
template <class T>
Json to_json_value(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(to_json_value(x));
    return a;
}

// The direct writers, one per value type; the generated records add theirs.
inline void write_json(JsonOut& out, const std::string& v) { out.string(v); }
inline void write_json(JsonOut& out, bool v) { out.boolean(v); }
inline void write_json(JsonOut& out, std::uint64_t v) { out.number(v); }
inline void write_json(JsonOut& out, std::int64_t v) { out.number(v); }
inline void write_json(JsonOut& out, std::uint32_t v) { out.number(static_cast<std::uint64_t>(v)); }
inline void write_json(JsonOut& out, std::int32_t v) { out.number(static_cast<std::int64_t>(v)); }
// The session object: keys in byte order at every level.
void write_json(JsonOut& out, const nlohmann::json& v);
// A record written by hand only into a value tree.
template <class T>
    requires requires(Json& j, const T& t) { to_json(j, t); }
void write_json(JsonOut& out, const T& v) {
    out.raw(dump_compact(to_json_value(v)));
}
template <class T>
void write_json(JsonOut& out, const std::optional<T>& v) {
    if (v)
        write_json(out, *v);
    else
        out.null();
}
template <class T>
void write_json(JsonOut& out, const std::vector<T>& v) {
    out.raw('[');
    bool first = true;
    for (const auto& x : v) {
        if (!first) out.raw(',');
        first = false;
        write_json(out, x);
    }
    out.raw(']');
}

// About how long the text of a value is (exactly, for strings that need no
// escaping); the generated records add theirs.
inline std::size_t json_size_hint(const std::string& v) { return v.size() + 2; }
inline std::size_t json_size_hint(bool) { return 5; }
inline std::size_t json_size_hint(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}
inline std::size_t json_size_hint(std::int64_t v) {
    return v < 0 ? 1 + json_size_hint(std::uint64_t(0) - static_cast<std::uint64_t>(v))
                 : json_size_hint(static_cast<std::uint64_t>(v));
}
inline std::size_t json_size_hint(std::uint32_t v) { return json_size_hint(static_cast<std::uint64_t>(v)); }
inline std::size_t json_size_hint(std::int32_t v) { return json_size_hint(static_cast<std::int64_t>(v)); }
inline std::size_t json_size_hint(const nlohmann::json&) { return 0; }
template <class T>
    requires requires(Json& j, const T& t) { to_json(j, t); }
std::size_t json_size_hint(const T&) {
    return 0;
}
template <class T>
std::size_t json_size_hint(const std::optional<T>& v) {
    return v ? json_size_hint(*v) : 4;
}
template <class T>
std::size_t json_size_hint(const std::vector<T>& v) {
    std::size_t n = v.empty() ? 2 : v.size() + 1;
    for (const auto& x : v) n += json_size_hint(x);
    return n;
}

// The compact text of a result, written into a buffer made about large
// enough first.
template <class T>
std::string write_compact(const T& v) {
    JsonOut out;
    out.reserve(json_size_hint(v) + 64);
    write_json(out, v);
    return out.take();
}

}  // namespace velmor_lib
