// The argument readers and the input records, as the dispatcher applies them.
#include <gtest/gtest.h>

#include "velmor_lib/args.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/input_records.hpp"

using nlohmann::json;
namespace args = velmor_lib::args;

namespace {

// A payload that does not parse is reported as a failure with its text, and a null value is
// returned, so the test goes on without reading a failed result.
json parse(const std::string& text) {
    auto r = velmor_lib::parse_payload(text);
    EXPECT_TRUE(r.ok()) << text;
    return r ? *r : json();
}

}  // namespace

struct WholeCase {
    const char* payload;
    const char* expect;  // value, or the error text
};

TEST(Args, WholeNumbers) {
    // The range ends at 2^64 - 1 = 18446744073709551615. A negative integer is a wrong value,
    // while 1.5 is a wrong type, and so are 2.0 and 1e3: the spelling decides, even when the
    // number is whole. An array as payload has no keys and is answered as a missing key.
    const WholeCase cases[] = {
        {R"({"index":0})", "0"},
        {R"({"index":18446744073709551615})", "18446744073709551615"},
        {R"({"index":-1})", "invalid args `index` for command `stash_pop`: invalid value: integer `-1`, expected u64"},
        {R"({"index":1.5})", "invalid args `index` for command `stash_pop`: invalid type: floating point `1.5`, expected u64"},
        {R"({"index":1e3})", "invalid args `index` for command `stash_pop`: invalid type: floating point `1000.0`, expected u64"},
        {R"({"index":2.0})", "invalid args `index` for command `stash_pop`: invalid type: floating point `2.0`, expected u64"},
        {R"({"index":null})", "invalid args `index` for command `stash_pop`: invalid type: null, expected u64"},
        {R"({"index":"3"})", "invalid args `index` for command `stash_pop`: invalid type: string \"3\", expected u64"},
        {R"({})", "invalid args `index` for command `stash_pop`: command stash_pop missing required key index"},
        {R"([1])", "invalid args `index` for command `stash_pop`: command stash_pop missing required key index"},
    };
    for (const auto& c : cases) {
        auto r = args::whole(parse(c.payload), "index", "stash_pop");
        // Success and failure are brought to one string, so a single table can hold both.
        std::string got = r ? std::to_string(*r) : r.error();
        EXPECT_EQ(got, c.expect) << c.payload;
    }
}

TEST(Args, OptionalArgumentsTreatMissingAndNullAlike) {
    // Both payloads must succeed with an empty optional, so a caller cannot tell a missing key
    // from null.
    for (const char* p : {R"({})", R"({"limit":null})"}) {
        auto r = args::optional_whole(parse(p), "limit", "commit_graph");
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r->has_value());
    }
    // Optional covers absence only: a value of the wrong type is still refused, with the same text
    // as for a required argument.
    auto wrong = args::optional_whole(parse(R"({"limit":"10"})"), "limit", "commit_graph");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "invalid args `limit` for command `commit_graph`: invalid type: string \"10\", expected u64");
    auto text = args::optional_text(parse(R"({"trunk":5})"), "trunk", "stacks");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "invalid args `trunk` for command `stacks`: invalid type: integer `5`, expected a string");
}

TEST(Args, RequiredTextNullIsATypeMismatch) {
    // The key is present here, so the answer speaks of the type and not of a missing key; an
    // optional text would accept the same null.
    auto r = args::text(parse(R"({"path":null})"), "path", "stage");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `path` for command `stage`: invalid type: null, expected a string");
}

TEST(Args, ListsFailAsAWhole) {
    // The two good numbers before -3 do not survive. The error names the argument and the bad
    // value, but not its position.
    auto r = args::number_list(parse(R"({"lines":[1,2,-3]})"), "lines", "stage_lines");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `lines` for command `stage_lines`: invalid value: integer `-3`, expected u64");
    auto t = args::text_list(parse(R"({"files":"a"})"), "files", "apply_patches");
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "invalid args `files` for command `apply_patches`: invalid type: string \"a\", expected a sequence");
    // An empty list is a valid value, not a missing one.
    auto ok = args::text_list(parse(R"({"files":[]})"), "files", "apply_patches");
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok->empty());
}

TEST(Args, SessionObjectDropsNoRealKeys) {
    auto r = args::object(parse(R"({"state":{"b":1,"a":{"x":[1,{"y":2}]}}})"), "state", "write_session");
    ASSERT_TRUE(r.ok());
    // Object keys come out sorted because the JSON type keeps them in an ordered map; the elements
    // of an array keep their order.
    EXPECT_EQ(r->dump(), R"({"a":{"x":[1,{"y":2}]},"b":1})");
    // Of two equal keys the later value wins here, whereas the record readers below refuse a
    // repeated field.
    auto dup = args::object(parse(R"({"state":{"a":1,"a":2}})"), "state", "write_session");
    ASSERT_TRUE(dup.ok());
    EXPECT_EQ(dup->dump(), R"({"a":2})");
}

struct RecordCase {
    const char* element;
    const char* expect;  // "ok name|landed|squashed" or the error text
};

TEST(InputRecords, FinishedBranch) {
    // A record may be an object or an array in field order. An object may leave out landedIn and
    // may have extra keys, but an array needs exactly three elements, so a missing landedIn must
    // be written as null there. Two elements and four give different texts. When both required
    // fields are missing, name is the one reported.
    const RecordCase cases[] = {
        {R"({"name":"a","squashed":false})", "ok a|-|0"},
        {R"({"name":"a","landedIn":null,"squashed":true,"extra":1})", "ok a|-|1"},
        {R"({"name":"a","landedIn":"abc","squashed":true})", "ok a|abc|1"},
        {R"(["a",null,true])", "ok a|-|1"},
        {R"({"name":"a","squashed":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"squashed":true})", "missing field `name`"},
        {R"({})", "missing field `name`"},
        {R"({"name":"a"})", "missing field `squashed`"},
        {R"({"name":"a","name":"b","squashed":true})", "duplicate field `name`"},
        {R"(["a",null])", "invalid length 2, expected struct FinishedDto with 3 elements"},
        {R"(["a",null,true,1])", "invalid length 4, expected fewer elements in array"},
        {R"(["a",5,true])", "invalid type: integer `5`, expected a string"},
        {R"(5)", "invalid type: integer `5`, expected struct FinishedDto"},
    };
    for (const auto& c : cases) {
        auto r = velmor_lib::read_finished(parse(c.element));
        // Folds the record into one line: name a, no landedIn and squashed false become "ok
        // a|-|0".
        std::string got = r ? "ok " + r->name + "|" + r->landedIn.value_or("-") + "|" + (r->squashed ? "1" : "0")
                            : r.error();
        EXPECT_EQ(got, c.expect) << c.element;
    }
}

TEST(InputRecords, RewriteStep) {
    // A message that is missing or null reads as absent and prints as a hyphen. In the array form
    // its place must still be filled, so ["pick","c1"] fails and ["pick","c1",null] passes.
    const RecordCase cases[] = {
        {R"({"verb":"pick","commit":"c1"})", "ok pick|c1|-"},
        {R"({"verb":"reword","commit":"c1","message":"m","x":true})", "ok reword|c1|m"},
        {R"({"verb":"drop","commit":"c1","message":null})", "ok drop|c1|-"},
        {R"(["pick","c1"])", "invalid length 2, expected struct RewriteStepInput with 3 elements"},
        {R"(["pick","c1",null])", "ok pick|c1|-"},
        {R"(5)", "invalid type: integer `5`, expected struct RewriteStepInput"},
        {R"({"commit":"c1"})", "missing field `verb`"},
        {R"({"verb":"pick"})", "missing field `commit`"},
        {R"({"verb":true,"commit":"c"})", "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = velmor_lib::read_rewrite_step(parse(c.element));
        std::string got = r ? "ok " + r->verb + "|" + r->commit + "|" + r->message.value_or("-") : r.error();
        EXPECT_EQ(got, c.expect) << c.element;
    }
}

TEST(InputRecords, ListArgumentWrapsTheFirstFailure) {
    // The first element is good and the second lacks squashed, so the whole list fails. The list
    // reader puts the argument and command in front of the bare text that the record reader gives.
    auto r = args::finished_list(parse(R"({"branches":[{"name":"a","squashed":true},{"name":"b"}]})"), "branches",
                                 "delete_finished");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `branches` for command `delete_finished`: missing field `squashed`");
    auto empty = args::rewrite_step_list(parse(R"({"steps":[]})"), "steps", "rewrite_apply");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// A NUL would cut a text where the commands hand it on as a C string: every
// text reader refuses it, in the invalid-args form, and reads nothing else.
TEST(Args, TextWithNulIsRefused) {
    const std::string nul = "invalid args `name` for command `delete_tag`: text must not contain NUL";
    const json with_nul = parse(R"({"name":"v1\u0000anything","list":["a","b\u0000"],"none":null})");
    auto t = args::text(with_nul, "name", "delete_tag");
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), nul);
    auto o = args::optional_text(with_nul, "name", "delete_tag");
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error(), nul);
    // Only the second element holds a NUL, so this fails if the reader checks just the first.
    auto l = args::text_list(with_nul, "list", "apply_patches");
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error(), "invalid args `list` for command `apply_patches`: text must not contain NUL");
    // Null is no text, so there is nothing to check and the optional stays valid.
    EXPECT_TRUE(args::optional_text(with_nul, "none", "x").ok());

    // The NUL sits in a different field in each case, in both the object and the array form; the
    // second case has it in an optional field of a later element.
    struct {
        const char* list;
        const char* key;
    } records[] = {
        {R"({"branches":[{"name":"a\u0000b","squashed":false}]})", "branches"},
        {R"({"branches":[["a",null,false],["b","c\u0000",true]]})", "branches"},
        {R"({"steps":[{"verb":"pick","commit":"abc\u0000"}]})", "steps"},
        {R"({"steps":[{"verb":"reword","commit":"abc","message":"m\u0000"}]})", "steps"},
    };
    for (const auto& c : records) {
        auto p = parse(c.list);
        // The key picks the reader, as branches and steps hold different records. The error is
        // kept as a string of its own because the result it comes from is a temporary.
        std::string error = std::string(c.key) == "branches" ? args::finished_list(p, c.key, "cmd").error()
                                                              : args::rewrite_step_list(p, c.key, "cmd").error();
        EXPECT_EQ(error, std::string("invalid args `") + c.key + "` for command `cmd`: text must not contain NUL") << c.list;
    }
    // Other control characters are text like any other.
    auto tab = args::text(parse(R"({"name":"a\tb\u0001"})"), "name", "create_tag");
    ASSERT_TRUE(tab.ok());
    // The control characters arrive as they were sent, neither removed nor replaced.
    EXPECT_EQ(*tab, "a\tb\x01");
}

// Nesting is bounded where requests are read: the whole request by the
// parser, an object argument by its reader; neither recurses over the value.
TEST(Args, NestingIsBounded) {
    // Wraps a text in arrays: nested(2, "1") gives [[1]].
    auto nested = [](std::size_t levels, const std::string& inner) {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    };
    const std::size_t limit = velmor_lib::kMaxNesting;
    // The request object is one level above its arguments.
    auto deepest = velmor_lib::parse_payload(R"({"state":{"a":)" + nested(limit - 1, "1") + "}}");
    // The request and the state object make two levels and the arrays limit - 1 more, so limit + 1
    // in all; the innermost number adds none. This is the deepest request that the parser accepts.
    ASSERT_TRUE(deepest.ok());
    EXPECT_EQ(velmor_lib::nesting(*deepest), limit + 1);
    auto state = args::object(*deepest, "state", "write_session");
    ASSERT_TRUE(state.ok()) << state.error();
    // Without the request object around it the argument is one level shallower, which is exactly
    // its own bound.
    EXPECT_EQ(velmor_lib::nesting(*state), limit);

    // With the innermost object these requests have levels + 3 levels, which is over the bound for
    // both values. The text names the bound and not the depth found, so 30000 levels read the same
    // as a few too many.
    for (std::size_t levels : {limit, std::size_t(30000)}) {
        auto r = velmor_lib::parse_payload(R"({"state":{"a":)" + nested(levels, "{}") + "}}");
        ASSERT_FALSE(r.ok()) << levels;
        EXPECT_EQ(r.error(), "nesting deeper than " + std::to_string(limit + 1) + " levels");
    }
    // A value made in code rather than parsed meets the object reader's bound.
    json deep = json::object();
    // Each round puts an empty object under k and steps into it. After limit rounds there are
    // limit + 1 levels, one more than an argument may have.
    json* at = &deep;
    for (std::size_t i = 0; i < limit; ++i) at = &((*at)["k"] = json::object());
    auto refused = args::object(json{{"state", deep}}, "state", "write_session");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid args `state` for command `write_session`: nesting deeper than " +
                                   std::to_string(limit) + " levels");
    // A plain value has no level of its own.
    EXPECT_EQ(velmor_lib::nesting(json(1)), 0u);
    // The deepest branch counts, not the sum: three arrays inside one another give 3, and the
    // object beside them reaches only 2.
    EXPECT_EQ(velmor_lib::nesting(json::array({1, json::object(), json::array({json::array()})})), 3u);
}
