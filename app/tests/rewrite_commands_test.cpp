// The rewrite, amend, absorb and restack commands through the real
// dispatcher, against git on repositories made with git.
#include <gtest/gtest.h>

#include <filesystem>

#include "files.hpp"
#include "invoke_support.hpp"
#include <nlohmann/json.hpp>

using nlohmann::json;
using velmor_test::chomp;
using velmor_test::invoke;

namespace {

std::string ok(const nlohmann::ordered_json& result) { return "ok " + result.dump(); }
std::string err(const std::string& text) { return "err " + json(text).dump(); }

json result(const velmor_test::Invoked& r) {
    EXPECT_EQ(r.status, 0) << r.line;
    if (!r.line.starts_with("ok ")) return nullptr;
    return json::parse(r.line.substr(3));
}

// main: base; feature: four own commits, two files.
void make_feature(velmor_test::Repo& repo) {
    repo.commit("base", "f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.commit("one\n\nbody\n\nTrailer: yes", "f.txt", "1 a\n2\n3\n4\n5\n6\n7\n8\n");
    repo.commit("two", "g.txt", "g\n");
    repo.commit("three", "f.txt", "1 a\n2\n3\n4 c\n5\n6\n7\n8\n");
    repo.commit("four", "f.txt", "1 a\n2\n3\n4 c\n5\n6\n7 d\n8\n");
}

}  // namespace

TEST(RewriteCommands, PlanListsTheBranchsOwnCommits) {
    velmor_test::Repo repo;
    make_feature(repo);
    auto plan = result(invoke("rewrite_plan", json{{"path", repo.str()}}.dump()));
    std::string listed;
    for (const auto& step : plan) {
        listed += step["commit"].get<std::string>() + "\n";
        EXPECT_EQ(step["verb"], "pick");
        EXPECT_EQ(step["short"], step["commit"].get<std::string>().substr(0, 7));
        EXPECT_EQ(step["author"], "Test Author");
    }
    EXPECT_EQ(listed, repo.git({"rev-list", "--reverse", "main..HEAD"}));
    EXPECT_EQ(plan[0]["summary"], "one");
    EXPECT_EQ(plan[0]["message"], "one\n\nbody\n\nTrailer: yes\n");
    EXPECT_EQ(plan[1]["message"], "two\n");
    EXPECT_EQ(plan[0].size(), 6u);
}

TEST(RewriteCommands, ApplyGivesTheTreesOfGitsRebase) {
    // Verbs per own commit, as the dialog sends them; "Squash" and "edit"
    // read as picks, a reword without a message keeps the message whole.
    struct Case {
        std::vector<std::string> verbs;
        std::vector<std::string> git_verbs;
    };
    const Case cases[] = {
        {{"pick", "squash", "drop", "fixup"}, {"pick", "squash", "drop", "fixup"}},
        {{"reword", "Squash", "edit", "squash"}, {"pick", "pick", "pick", "squash"}},
        {{"drop", "pick", "fixup", "drop"}, {"drop", "pick", "fixup", "drop"}},
    };
    for (const auto& c : cases) {
        velmor_test::Repo ours, theirs;
        make_feature(ours);
        make_feature(theirs);
        auto plan = result(invoke("rewrite_plan", json{{"path", ours.str()}}.dump()));
        json steps = json::array();
        std::string todo;
        auto theirs_ids = theirs.git({"rev-list", "--reverse", "main..HEAD"});
        for (size_t i = 0; i < c.verbs.size(); ++i) {
            // Objects and three-element arrays both read as steps.
            if (i % 2) steps.push_back(json::array({c.verbs[i], plan[i]["commit"], nullptr}));
            else steps.push_back(json{{"verb", c.verbs[i]}, {"commit", plan[i]["commit"]}, {"message", nullptr}});
            todo += c.git_verbs[i] + " " + theirs_ids.substr(i * 41, 40) + "\n";
        }
        velmor_test::write_file(theirs.path() / ".git" / "todo-in", todo);
        theirs.git({"-c", "sequence.editor=cp .git/todo-in", "-c", "core.editor=true", "rebase", "-q", "-i", "main"});
        auto r = invoke("rewrite_apply", json{{"path", ours.str()}, {"steps", steps}}.dump());
        EXPECT_EQ(r.line, ok(ours.rev("feature"))) << c.verbs[0];
        const std::vector<std::string> log = {"log", "--format=%T %an %s", "main..feature"};
        EXPECT_EQ(ours.git(log), theirs.git(log)) << c.verbs[0];
        EXPECT_EQ(ours.git({"status", "--porcelain"}), "");
    }
    // An unedited reword keeps body and trailers.
    velmor_test::Repo repo;
    make_feature(repo);
    const std::string whole = repo.git({"log", "-1", "--format=%B", "feature~3"});
    auto plan = result(invoke("rewrite_plan", json{{"path", repo.str()}}.dump()));
    json steps = json::array();
    for (const auto& p : plan) steps.push_back(json{{"verb", "reword"}, {"commit", p["commit"]}});
    EXPECT_EQ(invoke("rewrite_apply", json{{"path", repo.str()}, {"steps", steps}}.dump()).status, 0);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B", "feature~3"}), whole);
}

TEST(RewriteCommands, ApplyErrors) {
    velmor_test::Repo repo;
    make_feature(repo);
    auto plan = result(invoke("rewrite_plan", json{{"path", repo.str()}}.dump()));
    const std::string tip = repo.rev("feature");
    json steps = json::array();
    for (const auto& p : plan) steps.push_back(json{{"verb", "pick"}, {"commit", p["commit"]}});
    struct Case {
        json steps;
        std::string answer;
    };
    const Case cases[] = {
        {json::array({json::array({"drop", plan[0]["commit"]})}),
         "invalid args `steps` for command `rewrite_apply`: invalid length 2, expected struct RewriteStepInput with 3 "
         "elements"},
        {json::array({json{{"verb", "pick"}, {"commit", "zz"}}}), "unable to parse OID - contains invalid characters"},
        {json::array(), "the steps do not name exactly the branch's own commits — the branch has changed since the "
                        "plan was read; read it again"},
    };
    for (const auto& c : cases) {
        auto r = invoke("rewrite_apply", json{{"path", repo.str()}, {"steps", c.steps}}.dump());
        EXPECT_EQ(r.line, err(c.answer));
        EXPECT_EQ(repo.rev("feature"), tip);
    }
    repo.git({"checkout", "-q", "--detach"});
    EXPECT_EQ(invoke("rewrite_apply", json{{"path", repo.str()}, {"steps", steps}}.dump()).line,
              err("rewriting needs to be on a branch"));
}

// A branch whose parent was amended under it still carries the parent's old
// commit: the plan lists only the branch's own commits, after the commit where
// its work begins, and applying that plan rewrites them there; a restack then
// brings them onto the amended parent. Against git doing the same.
TEST(RewriteCommands, StaleChildRewritesOnlyItsOwnCommits) {
    velmor_test::Repo ours;
    ours.commit("base", "f", "1\n2\n3\n");
    ours.git({"checkout", "-q", "-b", "b1"});
    const std::string old = ours.commit("b1 one", "f", "1 b1\n2\n3\n");
    ours.git({"checkout", "-q", "-b", "b2"});
    ours.commit("b2 one", "f", "1 b1\n2\n3 b2\n");
    ours.commit("b2 two", "g", "g\n");
    ours.git({"checkout", "-q", "b1"});
    ours.write("f", "1 b1 fixed\n2\n3\n");
    ours.git({"commit", "-q", "-a", "--amend", "-m", "b1 one, fixed"});
    ours.git({"checkout", "-q", "b2"});
    velmor_test::Repo theirs;
    std::filesystem::remove_all(theirs.path() / ".git");
    std::filesystem::copy(ours.path(), theirs.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);

    auto plan = result(invoke("rewrite_plan", json{{"path", ours.str()}}.dump()));
    std::string listed;
    for (const auto& step : plan) listed += step["summary"].get<std::string>() + "\n";
    EXPECT_EQ(listed, "b2 one\nb2 two\n");
    json steps = json::array();
    for (size_t i = 0; i < plan.size(); ++i)
        steps.push_back(json{{"verb", i == 0 ? "pick" : "squash"}, {"commit", plan[i]["commit"]}, {"message", nullptr}});
    auto applied = invoke("rewrite_apply", json{{"path", ours.str()}, {"steps", steps}}.dump());
    EXPECT_EQ(applied.line, ok(ours.rev("b2")));
    EXPECT_EQ(ours.git({"log", "--format=%s", "-2", "b2"}), "b2 one\nb1 one\n");

    // Still stale, from the same old commit: the restack it offers finishes the road.
    json stacks = result(invoke("stacks", json{{"path", ours.str()}}.dump()));
    json b2;
    for (const auto& b : stacks["branches"])
        if (b["name"] == "b2") b2 = b;
    EXPECT_EQ(b2["state"], "needs-restack");
    EXPECT_EQ(b2["rebaseFrom"], old);
    auto restacked = invoke("restack", json{{"path", ours.str()}, {"branch", "b2"}, {"parent", "b1"}, {"from", old}}.dump());
    EXPECT_EQ(restacked.line, ok({{"tip", ours.rev("b2")}, {"dirty", false}}));

    const std::string todo = "pick " + theirs.rev("b2~1") + "\nsquash " + theirs.rev("b2") + "\n";
    velmor_test::write_file(theirs.path() / ".git" / "todo-in", todo);
    theirs.git({"-c", "sequence.editor=cp .git/todo-in", "-c", "core.editor=true", "rebase", "-q", "-i", old});
    theirs.git({"rebase", "-q", "--onto", "b1", old, "b2"});
    EXPECT_EQ(ours.git({"log", "--format=%T", "main..b2"}), theirs.git({"log", "--format=%T", "main..b2"}));
    EXPECT_EQ(ours.git({"rev-list", "--count", "b1..b2"}), "1\n");
    EXPECT_EQ(ours.read("f"), "1 b1 fixed\n2\n3 b2\n");
    EXPECT_EQ(ours.git({"status", "--porcelain"}), "");
}

TEST(RewriteCommands, AmendKeepsTheAuthor) {
    velmor_test::Repo repo;
    make_feature(repo);
    repo.git({"config", "user.name", "Committer Now"});
    const std::string author = repo.git({"log", "-1", "--format=%an %ae %ad"});
    repo.write("g.txt", "amended\n");
    repo.git({"add", "g.txt"});
    auto r = invoke("amend_head", json{{"path", repo.str()}, {"message", nullptr}}.dump());
    EXPECT_EQ(r.line, ok(repo.rev("HEAD")));
    EXPECT_EQ(repo.git({"log", "-1", "--format=%an %ae %ad"}), author);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%cn|%s"}), "Committer Now|four\n");
    EXPECT_EQ(repo.git({"show", "HEAD:g.txt"}), "amended\n");
    auto renamed = invoke("amend_head", json{{"path", repo.str()}, {"message", "new words\n"}}.dump());
    EXPECT_EQ(renamed.line, ok(repo.rev("HEAD")));
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "new words\n\n");
}

TEST(RewriteCommands, AbsorbPlanAndApply) {
    velmor_test::Repo repo;
    make_feature(repo);
    repo.write("f.txt", "1 A\n2\n3\n4 C\n5\n6\n7 d\n8\n");
    repo.write("h.txt", "new\n");
    repo.git({"add", "h.txt"});
    auto plan = result(invoke("absorb_plan", json{{"path", repo.str()}}.dump()));
    const std::string three = repo.rev("feature~1"), one = repo.rev("feature~3");
    EXPECT_EQ(plan.dump(),
              json({{"targets",
                     {{{"commit", three}, {"short", three.substr(0, 7)}, {"summary", "three"},
                       {"hunks", {{{"path", "f.txt"}, {"header", "@@ -4 +4 @@"}, {"added", 1}, {"removed", 1}}}}},
                      {{"commit", one}, {"short", one.substr(0, 7)}, {"summary", "one"},
                       {"hunks", {{{"path", "f.txt"}, {"header", "@@ -1 +1 @@"}, {"added", 1}, {"removed", 1}}}}}}},
                    {"unplaced",
                     {{{"path", "h.txt"}, {"header", "@@ -0,0 +1 @@"}, {"reason", "nothing next to it to attribute it to"}}}}})
                  .dump());
    EXPECT_EQ(invoke("absorb_apply", json{{"path", repo.str()}}.dump()).line, "ok 2");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? h.txt\n");
    repo.remove("h.txt");
    repo.git({"-c", "sequence.editor=true", "rebase", "-q", "-i", "--autosquash", "main"});
    EXPECT_EQ(repo.git({"log", "--format=%s", "main..HEAD"}), "four\nthree\ntwo\none\n");
    EXPECT_EQ(repo.git({"show", "HEAD:f.txt"}), "1 A\n2\n3\n4 C\n5\n6\n7 d\n8\n");
    EXPECT_EQ(invoke("absorb_apply", json{{"path", repo.str()}}.dump()).line,
              err("there are no uncommitted changes to absorb"));
}

// "one" wrote line 1 and "five", made after it, changes line 2: a fixup of
// "one" could not be moved past "five" without a conflict.
TEST(RewriteCommands, AbsorbLeavesAHunkWhoseFixupWouldConflict) {
    velmor_test::Repo repo;
    make_feature(repo);
    repo.commit("five", "f.txt", "1 a\n2 e\n3\n4 c\n5\n6\n7 d\n8\n");
    repo.write("f.txt", "1 again\n2 e\n3\n4 c\n5\n6\n7 d\n8\n");
    const std::string head = repo.rev("HEAD");
    EXPECT_EQ(invoke("absorb_plan", json{{"path", repo.str()}}.dump()).line,
              ok({{"targets", json::array()},
                  {"unplaced",
                   {{{"path", "f.txt"},
                     {"header", "@@ -1 +1 @@"},
                     {"reason", "a later commit changes lines next to it, so its fixup would conflict"}}}}}));
    EXPECT_EQ(invoke("absorb_apply", json{{"path", repo.str()}}.dump()).line,
              err("there are no uncommitted changes to absorb"));
    EXPECT_EQ(repo.rev("HEAD"), head);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M f.txt\n");
}

TEST(RestackCommands, AnswersAndRefusals) {
    velmor_test::Repo repo;
    repo.commit("base", "f.txt", "1\n2\n3\n");
    repo.git({"checkout", "-q", "-b", "a"});
    repo.commit("a1", "f.txt", "1 a\n2\n3\n");
    repo.git({"checkout", "-q", "-b", "b"});
    repo.commit("b1", "f.txt", "1 a\n2\n3 b\n");
    repo.git({"checkout", "-q", "a"});
    repo.commit("a2 clash", "f.txt", "1 a\n2\n3 a\n");
    repo.git({"checkout", "-q", "b"});
    const auto args = [&](json from) {
        return json{{"path", repo.str()}, {"branch", "b"}, {"parent", "a"}, {"from", from}}.dump();
    };
    const std::string status = repo.git({"status", "--porcelain=v2", "--branch"});
    EXPECT_EQ(invoke("restack", args(nullptr)).line,
              err("restack stopped on a conflict in f.txt — nothing was changed"));
    EXPECT_EQ(repo.git({"status", "--porcelain=v2", "--branch"}), status);
    EXPECT_EQ(invoke("restack", args("zz")).line, err("unable to parse OID - contains invalid characters"));
    repo.write("f.txt", "dirty\n");
    EXPECT_EQ(invoke("restack", args(nullptr)).line, ok({{"tip", nullptr}, {"dirty", true}}));
    repo.git({"checkout", "--", "f.txt"});
    EXPECT_EQ(invoke("restack", json{{"path", repo.str()}, {"branch", "a"}, {"parent", "main"}, {"from", nullptr}}.dump())
                  .line,
              ok({{"tip", repo.rev("a")}, {"dirty", false}}));
}

TEST(RestackCommands, StackOfAnAmendedParentEndsCurrent) {
    velmor_test::Repo repo;
    repo.commit("base", "f", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    repo.git({"checkout", "-q", "-b", "a"});
    repo.commit("a1", "a.txt", "x\n");
    repo.commit("a2", "f", "1\n2 feature\n3\n4\n5\n6\n7\n8\n9\n10 debug_print()\n11\n12\n");
    repo.git({"checkout", "-q", "-b", "b"});
    repo.commit("b1", "b.txt", "b\n");
    repo.git({"checkout", "-q", "-b", "c"});
    repo.commit("c1", "c.txt", "c\n");
    repo.git({"checkout", "-q", "a"});
    repo.write("f", "1\n2 feature\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    repo.git({"add", "f"});
    EXPECT_EQ(invoke("amend_head", json{{"path", repo.str()}, {"message", "a2 (review: drop debug print)"}}.dump())
                  .status,
              0);
    repo.write("work.txt", "uncommitted\n");
    repo.git({"add", "work.txt"});
    repo.write("work.txt", "uncommitted, more\n");
    for (std::string branch : {"b", "c"}) {
        json stacks = result(invoke("stacks", json{{"path", repo.str()}}.dump()));
        json entry;
        for (const auto& b : stacks["branches"])
            if (b["name"] == branch) entry = b;
        ASSERT_EQ(entry["state"], "needs-restack") << branch;
        auto r = result(invoke("restack_stashing", json{{"path", repo.str()}, {"branch", branch},
                                                        {"parent", entry["parent"]}, {"from", entry["rebaseFrom"]}}
                                                           .dump()));
        EXPECT_EQ(r, json({{"tip", repo.rev(branch)}, {"inStash", false}})) << branch;
        EXPECT_EQ(repo.read("work.txt"), "uncommitted, more\n");
        EXPECT_EQ(repo.git({"status", "--porcelain"}), "AM work.txt\n");
    }
    EXPECT_EQ(repo.git({"show", "c:f"}).find("debug_print"), std::string::npos);
    EXPECT_EQ(chomp(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/a");
    json stacks = result(invoke("stacks", json{{"path", repo.str()}}.dump()));
    for (const auto& b : stacks["branches"]) EXPECT_EQ(b["state"], "current") << b.dump();
}
