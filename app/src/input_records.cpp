/*
 * Turns parsed JSON into records of three fields, with error texts that name the offending type,
 * field or length. The public readers pass a field table and the required positions to
 * read_record, which accepts an object or an array and reads each value through read_field.
 * Reading stops at the first error, so the order of the checks decides which message a caller
 * sees. The nesting measure stands apart from the readers and only looks at a value's depth.
 */
#include "velmor_lib/input_records.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>
#include <cmath>
#include <sstream>

namespace velmor_lib {

const char* const kTextWithNul = "text must not contain NUL";

// Counts levels of arrays and objects: 5 gives 0, [] gives 1 and [[1]] gives 2. The walk keeps its
// own list instead of recursing, so deeply nested input cannot exhaust the call stack.
std::size_t nesting(const nlohmann::json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& x : *v)
            if (x.is_structured()) todo.emplace_back(&x, depth + 1);
    }
    return deepest;
}

std::string describe_json(const nlohmann::json& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
        double d = v.get<double>();
        std::ostringstream ss;
        ss.precision(17);
        ss << d;
        std::string s = ss.str();
        // A whole number prints without a point, so 1.0 comes out as "1" and gets ".0" back to
        // tell it from an integer. Infinities and NaN are left as printed.
        if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
        return "floating point `" + s + "`";
    }
    // dump adds the quotes and escapes; the replace handler substitutes invalid UTF-8, where the
    // default one would throw while an error is being worded.
    case nlohmann::json::value_t::string: return "string " + nlohmann::json(v.get<std::string>()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
    }
}

namespace {

std::string invalid_type(const nlohmann::json& v, const std::string& expected) {
    return "invalid type: " + describe_json(v) + ", expected " + expected;
}

enum class Kind { String, Boolean, OptionalString };

struct Field {
    const char* key;  // JSON key
    Kind kind;
};

// `present` tells a null optional field (present, no text) from one that was absent.
struct Value {
    bool present = false;
    std::optional<std::string> text;
    bool flag = false;
};

using Error = std::string;

velmor_core::Result<Value, Error> read_field(const nlohmann::json& v, Kind kind) {
    Value out;
    out.present = true;
    switch (kind) {
    case Kind::OptionalString:
        // Null leaves `text` empty; anything else must pass the same checks as a plain string.
        if (v.is_null()) break;
        [[fallthrough]];
    case Kind::String:
        if (!v.is_string()) return velmor_core::fail(invalid_type(v, "a string"));
        out.text = v.get<std::string>();
        if (out.text->find('\0') != std::string::npos) return velmor_core::fail(std::string(kTextWithNul));
        break;
    case Kind::Boolean:
        if (!v.is_boolean()) return velmor_core::fail(invalid_type(v, "a boolean"));
        out.flag = v.get<bool>();
        break;
    }
    return out;
}

// Reads the three fields of a record given in position order; `required`
// lists the positions in the order their absence is reported.
velmor_core::Result<std::array<Value, 3>, Error> read_record(const nlohmann::json& v, const std::array<Field, 3>& fields,
                                                             const std::array<int, 2>& required, const std::string& name) {
    std::array<Value, 3> values;
    if (v.is_object()) {
        std::vector<std::string> dups;
        // The object may carry an extra entry under kDuplicateKeys listing the keys that occurred
        // twice, since the parsed object itself holds just one value per key.
        if (auto it = v.find(kDuplicateKeys); it != v.end() && it->is_array())
            for (const auto& d : *it) dups.push_back(d.get<std::string>());
        // Keys in sorted byte order, as nlohmann::json stores them.
        for (auto it = v.begin(); it != v.end(); ++it) {
            // A key that matches no field is passed over, the kDuplicateKeys entry included. A
            // duplicate is reported only for a known field, and before its value is checked.
            for (size_t i = 0; i < fields.size(); ++i) {
                if (it.key() != fields[i].key) continue;
                for (const auto& d : dups)
                    if (d == it.key()) return velmor_core::fail("duplicate field `" + d + "`");
                auto r = read_field(it.value(), fields[i].kind);
                if (!r) return r.failure();
                values[i] = *r;
            }
        }
        // Missing fields are looked for after all present ones were read, so a wrong type is
        // reported ahead of an absence.
        for (int pos : required)
            if (!values[pos].present) return velmor_core::fail(std::string("missing field `") + fields[pos].key + "`");
        return values;
    }
    if (v.is_array()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            // In array form even optional fields need their place: ["a", null] fails with "invalid
            // length 2". Length is checked position by position, so [1] reports the integer's type
            // first.
            if (i >= v.size())
                return velmor_core::fail("invalid length " + std::to_string(v.size()) + ", expected struct " + name +
                                         " with 3 elements");
            auto r = read_field(v[i], fields[i].kind);
            if (!r) return r.failure();
            values[i] = *r;
        }
        if (v.size() > fields.size())
            return velmor_core::fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        return values;
    }
    return velmor_core::fail(invalid_type(v, "struct " + name));
}

}  // namespace

velmor_core::Result<FinishedDto, std::string> read_finished(const nlohmann::json& value) {
    static const std::array<Field, 3> fields = {
        Field{"name", Kind::String}, Field{"landedIn", Kind::OptionalString}, Field{"squashed", Kind::Boolean}};
    // "landedIn" may be left out. Position 0 is required and of Kind::String, so its text is
    // always set by the time it is dereferenced below.
    auto r = read_record(value, fields, {0, 2}, "FinishedDto");
    if (!r) return r.failure();
    return FinishedDto{*(*r)[0].text, (*r)[1].text, (*r)[2].flag};
}

velmor_core::Result<RewriteStepInput, std::string> read_rewrite_step(const nlohmann::json& value) {
    static const std::array<Field, 3> fields = {
        Field{"verb", Kind::String}, Field{"commit", Kind::String}, Field{"message", Kind::OptionalString}};
    // Both dereferenced positions, 0 and 1, are required strings; "message" may be null or absent,
    // and either way ends up empty.
    auto r = read_record(value, fields, {0, 1}, "RewriteStepInput");
    if (!r) return r.failure();
    return RewriteStepInput{*(*r)[0].text, *(*r)[1].text, (*r)[2].text};
}

}  // namespace velmor_lib
