/*
 * Turns the JSON payload of a command into typed arguments. The readers that take a key look it up
 * with find, check the JSON type and answer either the value or a failure text naming key and
 * command. An absent key fails the required readers, while the optional ones take it, like a null,
 * as no value. The list readers go through list_of and differ only in the element reader they hand
 * it.
 */
#include "velmor_lib/args.hpp"

namespace velmor_lib::args {

namespace {

using nlohmann::json;

// For key `index` of command `stash_pop` the text begins "invalid args `index` for command
// `stash_pop`: " and ends with why.
std::string wrap(const char* key, const char* command, const std::string& why) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + why;
}

std::string missing(const char* key, const char* command) {
    return wrap(key, command, std::string("command ") + command + " missing required key " + key);
}

// Leaves out key and command, so that element readers need to know neither; the reader that holds
// both adds them with wrap.
std::string mismatch(const json& v, const std::string& expected) {
    return "invalid type: " + describe_json(v) + ", expected " + expected;
}

// The pointer leads into p and must not outlive it. A payload that is not an object counts as
// having no keys, so a required key is then reported as missing.
const json* find(const json& p, const char* key) {
    if (!p.is_object()) return nullptr;
    auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
}

// A whole number from 0 to 2^64-1 written without fraction or exponent.
velmor_core::Result<std::uint64_t, std::string> whole_value(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // The unsigned test has to come first: is_number_integer holds for unsigned values too, and
    // one above 2^63-1 would not fit the signed read below. A stored -1 ends as "invalid value", a
    // 1.5 as "invalid type".
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return velmor_core::fail("invalid value: " + describe_json(v) + ", expected u64");
    }
    return velmor_core::fail(mismatch(v, "u64"));
}

// The first element that fails ends the read, and no partial list is answered; the failure names
// the key but not the position. An empty array gives an empty vector.
template <class T, class F>
Read<std::vector<T>> list_of(const json& p, const char* key, const char* command, F element) {
    const json* v = find(p, key);
    if (!v) return velmor_core::fail(missing(key, command));
    if (!v->is_array()) return velmor_core::fail(wrap(key, command, mismatch(*v, "a sequence")));
    std::vector<T> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        auto r = element(e);
        if (!r) return velmor_core::fail(wrap(key, command, r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

// Drops the duplicate-key markers of parse_payload from a value kept whole,
// level by level (the depth was bounded before).
void strip_markers(json& root) {
    std::vector<json*> todo{&root};
    while (!todo.empty()) {
        json* v = todo.back();
        todo.pop_back();
        if (v->is_object()) {
            // Erased before the children are collected, so the walk does not descend into the
            // marker's own list.
            v->erase(kDuplicateKeys);
            for (auto& [k, x] : v->items()) todo.push_back(&x);
        } else if (v->is_array()) {
            for (auto& x : *v) todo.push_back(&x);
        }
    }
}

}  // namespace

velmor_core::Result<std::string, std::string> text_value(const json& v) {
    if (!v.is_string()) return velmor_core::fail(mismatch(v, "a string"));
    const auto& s = v.get_ref<const std::string&>();
    // The commands pass texts on as C strings, which would end at a NUL.
    if (s.find('\0') != std::string::npos) return velmor_core::fail(std::string(kTextWithNul));
    return s;
}

Read<std::string> text(const json& p, const char* key, const char* command) {
    const json* v = find(p, key);
    if (!v) return velmor_core::fail(missing(key, command));
    auto r = text_value(*v);
    if (!r) return velmor_core::fail(wrap(key, command, r.error()));
    return std::move(*r);
}

// Only an absent key or a null means no value; an empty string stays a value of its own.
Read<std::optional<std::string>> optional_text(const json& p, const char* key, const char* command) {
    const json* v = find(p, key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    auto r = text_value(*v);
    if (!r) return velmor_core::fail(wrap(key, command, r.error()));
    return std::optional<std::string>(std::move(*r));
}

Read<bool> flag(const json& p, const char* key, const char* command) {
    const json* v = find(p, key);
    if (!v) return velmor_core::fail(missing(key, command));
    if (!v->is_boolean()) return velmor_core::fail(wrap(key, command, mismatch(*v, "a boolean")));
    return v->get<bool>();
}

Read<std::uint64_t> whole(const json& p, const char* key, const char* command) {
    const json* v = find(p, key);
    if (!v) return velmor_core::fail(missing(key, command));
    auto r = whole_value(*v);
    if (!r) return velmor_core::fail(wrap(key, command, r.error()));
    return *r;
}

Read<std::optional<std::uint64_t>> optional_whole(const json& p, const char* key, const char* command) {
    const json* v = find(p, key);
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    auto r = whole_value(*v);
    if (!r) return velmor_core::fail(wrap(key, command, r.error()));
    return std::optional<std::uint64_t>(*r);
}

Read<std::vector<std::string>> text_list(const json& p, const char* key, const char* command) {
    return list_of<std::string>(p, key, command, text_value);
}

Read<std::vector<std::uint64_t>> number_list(const json& p, const char* key, const char* command) {
    return list_of<std::uint64_t>(p, key, command, whole_value);
}

Read<std::vector<FinishedDto>> finished_list(const json& p, const char* key, const char* command) {
    return list_of<FinishedDto>(p, key, command, read_finished);
}

Read<std::vector<RewriteStepInput>> rewrite_step_list(const json& p, const char* key, const char* command) {
    return list_of<RewriteStepInput>(p, key, command, read_rewrite_step);
}

Read<json> object(const json& p, const char* key, const char* command) {
    const json* v = find(p, key);
    if (!v) return velmor_core::fail(missing(key, command));
    if (!v->is_object()) return velmor_core::fail(wrap(key, command, mismatch(*v, "a map")));
    // Measured before the copy, because copying a json value recurses level by level. The copy is
    // needed since p is const and the markers have to come out of the answer.
    if (nesting(*v) > kMaxNesting)
        return velmor_core::fail(wrap(key, command, "nesting deeper than " + std::to_string(kMaxNesting) + " levels"));
    json copy = *v;
    strip_markers(copy);
    return copy;
}

}  // namespace velmor_lib::args
