// The invoke protocol through the real dispatcher: name selection, argument
// reading and error texts, as tables of requests and the exact lines
// velmor-invoke prints for them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <random>

#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/json.hpp"

#include "invoke_support.hpp"

using velmor_test::invoke;
using velmor_test::Repo;

namespace {

// Every reply of this test program, through velmor-invoke and through the
// dispatcher in process, is also written through a value tree; a reply whose
// two texts differ stops the program. So every command's fixtures compare
// the two writers.
const bool kCheckWriters = [] { return ::setenv("VELMOR_CHECK_WRITERS", "1", 1) == 0; }();

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

struct Case {
    std::string name;
    std::string payload;
    std::string line;  // what velmor-invoke prints
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto got = invoke(c.name, c.payload);
        EXPECT_EQ(got.line, c.line) << c.name << " " << c.payload;
        EXPECT_EQ(got.status, c.line.rfind("ok ", 0) == 0 ? 0 : 1) << c.name << " " << c.payload;
    }
}

}  // namespace

TEST(Protocol, NamesMatchExactly) {
    Repo r;
    r.commit("one", "f", "1\n");
    const std::string p = R"({"path":)" + quoted(r.str()) + "}";
    const std::string ok = invoke("stacks", p).line;
    ASSERT_EQ(ok.rfind("ok {\"trunk\":\"main\",", 0), 0u) << ok;
    check({
        {"stacks", p, ok},
        {"Stacks", p, "err \"Command Stacks not found\""},
        {"STACKS", p, "err \"Command STACKS not found\""},
        {"stacks ", p, "err \"Command stacks  not found\""},
        {" stacks", p, "err \"Command  stacks not found\""},
        {"stack", p, "err \"Command stack not found\""},
        {"abc", p, "err \"Command abc not found\""},                                      // 3 characters
        {"stacks_stacks_stacks1", p, "err \"Command stacks_stacks_stacks1 not found\""},  // 21 characters
        {"", p, "err \"Command  not found\""},
    });
}

TEST(Protocol, ArgumentsAreReadByKeyInParameterOrder) {
    Repo r;
    r.commit("one", "f", "1\n");
    r.git({"branch", "develop"});
    const std::string path = quoted(r.str());
    const std::string ok = invoke("stacks", R"({"path":)" + path + "}").line;
    const std::string ok_develop = invoke("stacks", R"({"path":)" + path + R"(,"trunk":"develop"})").line;
    ASSERT_EQ(ok_develop.rfind("ok {\"trunk\":\"develop\",", 0), 0u) << ok_develop;
    const std::string missing = "err \"invalid args `path` for command `stacks`: command stacks missing required key path\"";
    check({
        // Missing required key vs null: two different failures.
        {"stacks", "{}", missing},
        {"stacks", "[]", missing},  // a payload that is no object has no keys
        {"stacks", R"({"Path":)" + path + "}", missing},  // keys are case-sensitive
        {"stacks", R"({"trunk":5})", missing},  // the first failing key stops the reading
        {"stacks", R"({"path":null})", "err \"invalid args `path` for command `stacks`: invalid type: null, expected a string\""},
        {"stacks", R"({"path":5})", "err \"invalid args `path` for command `stacks`: invalid type: integer `5`, expected a string\""},
        {"stacks", R"({"path":-1.5})", "err \"invalid args `path` for command `stacks`: invalid type: floating point `-1.5`, expected a string\""},
        {"stacks", R"({"path":[]})", "err \"invalid args `path` for command `stacks`: invalid type: sequence, expected a string\""},
        // An optional key: missing and null both mean none; a wrong type fails.
        {"stacks", R"({"path":)" + path + R"(,"trunk":null})", ok},
        {"stacks", R"({"trunk":null,"path":)" + path + "}", ok},
        {"stacks", R"({"path":)" + path + R"(,"trunk":"develop"})", ok_develop},
        {"stacks", R"({"path":)" + path + R"(,"trunk":false})", "err \"invalid args `trunk` for command `stacks`: invalid type: boolean `false`, expected a string\""},
        {"stacks", R"({"path":)" + path + R"(,"trunk":{}})", "err \"invalid args `trunk` for command `stacks`: invalid type: map, expected a string\""},
        // Keys the command does not read are ignored.
        {"stacks", R"({"path":)" + path + R"(,"limit":-1,"extra":{"a":1}})", ok},
    });
}

TEST(Protocol, ErrorTextsArriveIntact) {
    velmor_test::TempDir dir;
    // A folder whose name has a quote, a backslash and a line break, outside
    // any repository: libgit2's message names it, escaped only as JSON requires.
    const std::string odd = dir.str() + "/say \"hi\"\\\nthere";
    std::filesystem::create_directories(odd);
    Repo r("work");
    r.commit("one", "f", "1\n");
    check({
        {"stacks", R"({"path":)" + quoted(odd) + "}", "err " + quoted("could not find repository from '" + odd + "'")},
        {"stacks", R"({"path":)" + quoted(odd + "/missing") + "}",
         "err " + quoted("failed to resolve path '" + odd + "/missing': No such file or directory")},
        {"stacks", R"({"path":)" + quoted(r.str()) + "}",
         "err " + quoted("no trunk branch found — looked for main, master, trunk, develop")},
    });
    auto line = invoke("stacks", R"({"path":)" + quoted(odd) + "}").line;
    EXPECT_NE(line.find("\\\"hi\\\"\\\\\\nthere"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(Protocol, WholeNumbersRejectSignsFractionsAndExponents) {
    Repo r;
    r.commit("one", "f", "1\n");
    r.commit("two", "f", "2\n");
    const std::string path = quoted(r.str());
    // The graph's own timing differs from call to call; the rest must not.
    auto graph = [&](const std::string& payload) {
        auto got = invoke("commit_graph", payload);
        if (got.line.rfind("ok ", 0) != 0) return got.line;
        auto j = nlohmann::json::parse(got.line.substr(3));
        j.erase("tookMs");
        return "ok " + j.dump();
    };
    const std::string all = graph(R"({"path":)" + path + "}");
    ASSERT_EQ(all.rfind("ok {\"cut\":false,\"laneCount\":", 0), 0u) << all;
    EXPECT_EQ(graph(R"({"path":)" + path + R"(,"limit":null})"), all);
    EXPECT_NE(graph(R"({"path":)" + path + R"(,"limit":1})"), all);
    const std::string bad = "err \"invalid args `limit` for command `commit_graph`: ";
    struct {
        std::string limit, line;
    } cases[] = {
        {"-1", bad + "invalid value: integer `-1`, expected u64\""},
        {"1.5", bad + "invalid type: floating point `1.5`, expected u64\""},
        {"1e3", bad + "invalid type: floating point `1000.0`, expected u64\""},
        {"2.0", bad + "invalid type: floating point `2.0`, expected u64\""},
        {"\"10\"", bad + "invalid type: string \\\"10\\\", expected u64\""},
        {"true", bad + "invalid type: boolean `true`, expected u64\""},
    };
    for (const auto& c : cases) EXPECT_EQ(graph(R"({"path":)" + path + R"(,"limit":)" + c.limit + "}"), c.line) << c.limit;
    // Keys are read in parameter order: a missing path is reported first.
    EXPECT_EQ(graph(R"({"limit":-1})"),
              "err \"invalid args `path` for command `commit_graph`: command commit_graph missing required key path\"");
}

TEST(Protocol, TextWithNulIsRefusedAndNothingRuns) {
    ASSERT_TRUE(kCheckWriters);
    Repo r;
    r.commit("one", "f", "1\n");
    r.git({"tag", "v1"});
    const std::string path = quoted(r.str());
    auto nul = [](const char* key, const char* command) {
        return std::string("err \"invalid args `") + key + "` for command `" + command + "`: text must not contain NUL\"";
    };
    check({
        {"delete_tag", R"({"path":)" + path + R"(,"name":"v1\u0000anything"})", nul("name", "delete_tag")},
        {"create_tag", R"({"path":)" + path + R"(,"name":"new\u0000tail","rev":"HEAD","message":null})",
         nul("name", "create_tag")},
        {"create_tag", R"({"path":)" + path + R"(,"name":"new","rev":"HEAD","message":"m\u0000"})",
         nul("message", "create_tag")},
        {"stage", R"({"path":)" + path + R"(,"file":"f\u0000.txt"})", nul("file", "stage")},
        {"stacks", R"({"path":)" + quoted(r.str() + std::string(1, '\0') + "/x") + "}", nul("path", "stacks")},
    });
    EXPECT_EQ(r.git({"tag", "-l"}), "v1\n");
    EXPECT_EQ(r.git({"status", "--porcelain"}), "");
}

TEST(Protocol, DeeplyNestedArgumentsAreRefusedAndNothingIsWritten) {
    velmor_test::TempDir data;
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_HOME", data.str().c_str(), 1);
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    auto got = invoke("write_session", R"({"state":{"a":)" + deep + "}}");
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_EQ(got.line, "err \"could not read the arguments: nesting deeper than " +
                            std::to_string(velmor_lib::kMaxNesting + 1) + " levels\"");
    EXPECT_EQ(got.status, 1);
    EXPECT_FALSE(std::filesystem::exists(data.path() / "dev.velmor.app" / "session.json"));
}

// The direct writer against the value tree, for strings of every kind: the
// escapes, characters outside ASCII, and invalid UTF-8 (each bad sequence one
// U+FFFD, as the tree writer counts them).
TEST(RecordWriter, StringsAsTheValueTreeWritesThem) {
    using velmor_lib::Json;
    const std::string table[] = {
        "", "plain", "quote \" backslash \\ slash /", std::string("nul \0 one \x01 us \x1f del \x7f", 22),
        "\b\t\n\f\r", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8", "\xff", "\x80", "\xc3", "\xc3(",
        "\xe2\x82", "\xe2\x82(", "\xed\xa0\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xf0\x8f\xbf\xbf",
        "\xf8\x88\x80\x80\x80", "a\xf0\x9f\x98", "\xef\xbb\xbf bom", std::string(20000, 'x') + "\xe2\x82",
    };
    for (const auto& s : table) EXPECT_EQ(velmor_lib::write_compact(s), velmor_lib::dump_compact(Json(s))) << s;
    // Random bytes, drawn mostly from the bytes that start or continue
    // sequences.
    std::mt19937 rng(20261217);
    const unsigned char edge[] = {0x00, 0x22, 0x5c, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2,
                                  0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 'a', '\n'};
    for (int i = 0; i < 20000; ++i) {
        std::string s(rng() % 12, ' ');
        for (auto& c : s) c = static_cast<char>(rng() % 3 ? edge[rng() % sizeof edge] : rng() % 256);
        ASSERT_EQ(velmor_lib::write_compact(s), velmor_lib::dump_compact(Json(s))) << nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    }
}

TEST(RecordWriter, LongTextsGrowInBlocksAndJoinWhole) {
    // Pieces of every size around the staging buffer's and the block's, so
    // that pieces land at, across and beyond block ends; the joined text must
    // be every piece in order.
    for (std::size_t block : {std::size_t(1), std::size_t(100), std::size_t(20000), std::size_t(1) << 20}) {
        velmor_lib::JsonOut out(block);
        std::string expected;
        std::mt19937 rng(static_cast<unsigned>(block));
        const std::size_t sizes[] = {0, 1, 7, 99, 100, 101, 16383, 16384, 16385, 40000};
        for (int i = 0; i < 300; ++i) {
            std::string piece(sizes[rng() % std::size(sizes)], static_cast<char>('a' + i % 26));
            if (rng() % 2) {
                out.raw(piece);
                expected += piece;
            } else {
                out.string(piece);
                expected += '"' + piece + '"';
            }
            out.raw(',');
            expected += ',';
            ASSERT_EQ(out.size(), expected.size()) << block;
        }
        EXPECT_EQ(out.take(), expected) << block;
        EXPECT_EQ(out.size(), 0u);
        out.raw("again");
        EXPECT_EQ(out.take(), "again");
    }
}

TEST(RecordWriter, TextsSentInBlocksJoinToTheWholeText) {
    // The same pieces through a writer that keeps the text and through ones
    // that hand it over in blocks of many sizes: the blocks are full but the
    // last, cut at exact sizes (inside characters too), and join to the
    // kept text byte for byte, whether the sink takes each block away or
    // leaves its room to be reused.
    const std::string pieces[] = {"", "a", "\xc3\xbc", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "line\nbreak \"q\"",
                                  "\xff broken", std::string(16385, 'x'), std::string(5000, '\xc3') + "\xbc"};
    std::mt19937 rng(7);
    std::vector<std::pair<bool, std::size_t>> script;  // (as a string, which piece)
    for (int i = 0; i < 200; ++i) script.emplace_back(rng() % 2 == 0, rng() % std::size(pieces));
    auto write = [&](velmor_lib::JsonOut& out) {
        for (auto [as_string, which] : script) {
            if (as_string)
                out.string(pieces[which]);
            else
                out.raw(pieces[which]);
            out.number(std::int64_t(-12));
        }
    };
    velmor_lib::JsonOut kept;
    write(kept);
    const std::string whole = kept.take();
    for (std::size_t block : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(100), std::size_t(16384),
                              std::size_t(20000), std::size_t(1) << 20}) {
        SCOPED_TRACE(block);
        for (bool take_blocks : {false, true}) {
            std::string joined;
            std::vector<std::size_t> sizes;
            velmor_lib::JsonOut sent(block, [&](std::string& b) {
                sizes.push_back(b.size());
                if (take_blocks) {
                    std::string taken = std::move(b);
                    joined += taken;
                } else {
                    joined += b;
                }
            });
            write(sent);
            EXPECT_EQ(sent.size(), whole.size());
            sent.finish();
            sent.finish();  // nothing left to hand over
            ASSERT_FALSE(sizes.empty());
            for (std::size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], block) << i;
            EXPECT_GE(sizes.back(), 1u);
            EXPECT_LE(sizes.back(), block);
            ASSERT_EQ(joined.size(), whole.size());
            EXPECT_TRUE(joined == whole);
        }
    }
}

TEST(RecordWriter, RecordsAsTheValueTreeWritesThem) {
    using namespace velmor_lib;
    GraphDto graph;
    graph.laneCount = 3;
    graph.tookMs = 18446744073709551615ull;
    for (int i = 0; i < 3; ++i) {
        RowDto row;
        row.id = std::string(40, static_cast<char>('a' + i));
        row.short_ = row.id.substr(0, 7);
        row.summary = i == 1 ? "Merge \"topic\"\n\xff" : "";
        row.author = "J\xc3\xbcrgen";
        row.time = i == 2 ? std::numeric_limits<std::int64_t>::min() : -1;
        row.lane = static_cast<std::uint64_t>(i);
        for (int k = 0; k < i * 2; ++k) row.connections.push_back(ConnectionDto{std::uint64_t(k), 0, 12345});
        if (i == 0) row.refs = {RefDto{"main", "head"}, RefDto{"v1.0", "tag"}};
        graph.rows.push_back(row);
    }
    EXPECT_EQ(write_compact(graph), dump_compact(to_json_value(graph)));
    EXPECT_EQ(write_compact(GraphDto{}), R"({"rows":[],"laneCount":0,"tookMs":0,"cut":false})");

    CommitDetail detail;
    detail.parents = {"p1", "p2"};
    detail.files = {FileChange{"a\tb", "modified", 1, 2}};
    detail.notes = {NoteDto{"commits", "note"}};
    EXPECT_EQ(write_compact(detail), dump_compact(to_json_value(detail)));

    FileDiffDto diff{"f", {HunkDto{"@@ -1 +1 @@", {DiffLineDto{"-", 1, std::nullopt, "old"},
                                                    DiffLineDto{"+", std::nullopt, 1, "new\r"}}}},
                     false};
    EXPECT_EQ(write_compact(diff), dump_compact(to_json_value(diff)));
    std::vector<StatusEntry> status = {{"x", std::nullopt, "untracked", false}, {"y", "added", "conflicted", true}};
    EXPECT_EQ(write_compact(status), dump_compact(to_json_value(status)));
    std::optional<UndoableDto> none;
    EXPECT_EQ(write_compact(none), "null");
    EXPECT_EQ(write_compact(IdentityDto{}), R"({"name":null,"email":null,"source":""})");

    // The session object: keys in byte order at every level, numbers as read.
    auto session = nlohmann::json::parse(R"({"b":[1,-2,1.5,100.0,1e300],"a":{"z":null,"\u00e9":"\u2028"},"":true})");
    EXPECT_EQ(write_compact(session), dump_compact(to_json_value(session)));

    // The size hint is exact where no character needs escaping, so a reply is
    // written into one buffer of the right size.
    EXPECT_EQ(json_size_hint(detail) + 1, write_compact(detail).size());  // the tab's escape is a byte longer
    GraphDto plain = graph;
    for (auto& row : plain.rows) row.summary = "plain";
    EXPECT_EQ(json_size_hint(plain), write_compact(plain).size());
}
