// The invoke protocol through the real dispatcher: name selection, argument
// reading and error texts, as tables of requests and the exact lines
// velmor-invoke prints for them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "invoke_support.hpp"

using velmor_test::invoke;
using velmor_test::Repo;

namespace {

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
    ASSERT_EQ(all.rfind("ok {\"laneCount\":", 0), 0u) << all;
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
