// commit_graph through the real dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "fixture.hpp"
#include "invoke_support.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/invoke_host.hpp"

using json = nlohmann::ordered_json;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

json graph_of(const std::string& payload) {
    auto r = invoke("commit_graph", payload);
    EXPECT_EQ(r.status, 0) << r.line;
    if (r.line.rfind("ok ", 0) != 0) return json();
    return json::parse(r.line.substr(3));
}

// The reply's text without its build time, which differs from one writing
// to the next.
std::string without_time(const std::string& text) {
    auto at = text.rfind(",\"tookMs\":");
    return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

TEST(CommitGraphCommand, RepliesWrittenInBlocksEqualTheWholeReply) {
    // Branches that stay open give every row several segments; summaries,
    // names and labels with multi-byte characters and escapes land on block
    // edges for the small block sizes.
    Repo repo;
    repo.commit("Anfang \xc3\xbc\xe2\x82\xac \"quoted\"\tand\\slashed");
    for (int b = 0; b < 4; ++b) {
        repo.git({"checkout", "-q", "-b", "t\xc3\xb6pic-" + std::to_string(b), "main"});
        for (int i = 0; i < 3; ++i) repo.commit("\xf0\x9f\x98\x80 work " + std::to_string(b) + "." + std::to_string(i));
    }
    repo.git({"checkout", "-q", "main"});
    repo.commit("tip \xe6\x97\xa5\xe6\x9c\xac");
    repo.git({"tag", "v\xc3\xa9", "main~1"});

    velmor_lib::InvokeHost host;
    auto reply = velmor_lib::dispatch("commit_graph", {{"path", repo.str()}, {"limit", nullptr}}, host.context());
    ASSERT_TRUE(reply && reply->ok);
    ASSERT_TRUE(reply->stream) << "a graph is written as it is sent";
    auto whole = reply->whole();
    ASSERT_TRUE(whole);
    auto g = json::parse(*whole);
    EXPECT_EQ(g["rows"].size(), 14u);
    EXPECT_EQ(g["laneCount"], 5);
    for (std::size_t block : {std::size_t(1), std::size_t(3), std::size_t(64), std::size_t(4096)}) {
        SCOPED_TRACE(block);
        std::string joined;
        std::vector<std::size_t> sizes;
        velmor_lib::JsonOut out(block, [&](std::string& b) {
            joined += b;
            sizes.push_back(b.size());
        });
        EXPECT_FALSE(reply->stream(out));
        out.finish();
        // Every block full but the last (the build time in this writing may
        // have another number of digits than in the whole reply's).
        ASSERT_FALSE(sizes.empty());
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], block) << "block " << i;
        EXPECT_GE(sizes.back(), 1u);
        EXPECT_LE(sizes.back(), block);
        EXPECT_EQ(without_time(joined), without_time(*whole));
    }
    // velmor-invoke sends the same text, block by block.
    auto line = invoke("commit_graph", json{{"path", repo.str()}, {"limit", nullptr}}.dump()).line;
    EXPECT_EQ(without_time(line), "ok " + without_time(*whole));
}

TEST(CommitGraphCommand, RowsAndRecords) {
    Repo repo;
    std::string base = repo.commit("base");
    repo.git({"checkout", "-q", "-b", "topic"});
    std::string t1 = repo.commit("t1");
    repo.git({"checkout", "-q", "main"});
    std::string m1 = repo.commit("m1");
    repo.git({"merge", "-q", "--no-ff", "topic", "-m", "merge topic"});
    std::string merge = repo.rev("HEAD");
    repo.git({"tag", "v1", base});
    repo.git({"update-ref", "refs/remotes/origin/main", m1});

    auto g = graph_of(json{{"path", repo.str()}, {"limit", nullptr}}.dump());
    ASSERT_TRUE(g.is_object());
    EXPECT_EQ(g["laneCount"], 2);
    EXPECT_TRUE(g["tookMs"].is_number_unsigned());
    ASSERT_EQ(g["rows"].size(), 4u);
    const auto& top = g["rows"][0];
    EXPECT_EQ(top.dump(), "{\"id\":\"" + merge + "\",\"short\":\"" + merge.substr(0, 7) +
                              "\",\"summary\":\"merge topic\",\"author\":\"Test Author\",\"email\":\"author@example.com\","
                              "\"time\":" + repo.git({"log", "-1", "--format=%ct", merge}).substr(0, 10) +
                              ",\"lane\":0,\"connections\":[{\"from\":0,\"to\":0,\"lane\":0},{\"from\":0,\"to\":1,\"lane\":1}],"
                              "\"refs\":[{\"name\":\"main\",\"kind\":\"head\"}]}");
    std::vector<std::string> order;
    for (const auto& row : g["rows"]) order.push_back(row["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{merge, t1, m1, base}));
    EXPECT_EQ(g["rows"][1]["refs"].dump(), "[{\"name\":\"topic\",\"kind\":\"branch\"}]");
    EXPECT_EQ(g["rows"][2]["refs"].dump(), "[{\"name\":\"origin/main\",\"kind\":\"remote\"}]");
    EXPECT_EQ(g["rows"][3]["refs"].dump(), "[{\"name\":\"v1\",\"kind\":\"tag\"}]");
    EXPECT_EQ(g["rows"][3]["connections"].dump(), "[]");

    // A missing limit is the default; a limit cuts the rows.
    auto same = graph_of(json{{"path", repo.str()}}.dump());
    same.erase("tookMs");
    g.erase("tookMs");
    EXPECT_EQ(same, g);
    auto two = graph_of(json{{"path", repo.str()}, {"limit", 2}}.dump());
    ASSERT_EQ(two["rows"].size(), 2u);
    EXPECT_EQ(two["rows"][1]["connections"].dump(), "[]");

    // The reply says whether the limit left commits out: a limit of exactly
    // the history's size leaves nothing out.
    EXPECT_EQ(g["cut"], false);
    EXPECT_EQ(two["cut"], true);
    for (auto [limit, cut] : {std::pair{3, true}, std::pair{4, false}, std::pair{5, false}}) {
        auto h = graph_of(json{{"path", repo.str()}, {"limit", limit}}.dump());
        EXPECT_EQ(h["rows"].size(), std::min<std::size_t>(limit, 4)) << limit;
        EXPECT_EQ(h["cut"], cut) << limit;
    }
}

TEST(CommitGraphCommand, EmptyAndErrors) {
    Repo repo;
    EXPECT_EQ(invoke("commit_graph", json{{"path", repo.str()}}.dump()).line.substr(0, 28), "ok {\"rows\":[],\"laneCount\":1,");
    repo.commit("one");
    auto zero = graph_of(json{{"path", repo.str()}, {"limit", 0}}.dump());
    EXPECT_EQ(zero["rows"].size(), 0u);
    EXPECT_EQ(zero["laneCount"], 1);
    EXPECT_EQ(zero["cut"], true);

    auto bad = invoke("commit_graph", json{{"path", repo.str()}, {"limit", "10"}}.dump());
    EXPECT_EQ(bad.line, "err \"invalid args `limit` for command `commit_graph`: invalid type: string \\\"10\\\", expected u64\"");
    velmor_test::TempDir dir;
    auto outside = invoke("commit_graph", json{{"path", dir.str()}}.dump());
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.line.rfind("err \"could not find repository", 0), 0u) << outside.line;

    // A commit whose text is read only for its row (its parents come from
    // the commit-graph file) fails the call before any row is sent.
    for (int i = 0; i < 4; ++i) repo.commit("more " + std::to_string(i));
    repo.git({"commit-graph", "write", "--reachable"});
    std::string lost = repo.rev("HEAD~1");
    repo.remove(".git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2));
    auto damaged = invoke("commit_graph", json{{"path", repo.str()}}.dump());
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.line, "err \"the history is incomplete: commit " + lost + " is missing — the repository may be damaged\"");
}
