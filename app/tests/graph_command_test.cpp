// commit_graph through the real dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "invoke_support.hpp"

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

}  // namespace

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
}

TEST(CommitGraphCommand, EmptyAndErrors) {
    Repo repo;
    EXPECT_EQ(invoke("commit_graph", json{{"path", repo.str()}}.dump()).line.substr(0, 28), "ok {\"rows\":[],\"laneCount\":1,");
    repo.commit("one");
    auto zero = graph_of(json{{"path", repo.str()}, {"limit", 0}}.dump());
    EXPECT_EQ(zero["rows"].size(), 0u);
    EXPECT_EQ(zero["laneCount"], 1);

    auto bad = invoke("commit_graph", json{{"path", repo.str()}, {"limit", "10"}}.dump());
    EXPECT_EQ(bad.line, "err \"invalid args `limit` for command `commit_graph`: invalid type: string \\\"10\\\", expected u64\"");
    velmor_test::TempDir dir;
    auto outside = invoke("commit_graph", json{{"path", dir.str()}}.dump());
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.line.rfind("err \"could not find repository", 0), 0u) << outside.line;
}
