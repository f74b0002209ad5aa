// The road a user of stacked branches walks every day, through the real
// dispatcher: read the stacks, restack what they offer (with the stash when
// there is uncommitted work), read again, until nothing is stale; rewrite a
// lower branch and restack what sits on it. Each result is checked with git
// against a twin repository in which git's own rebase did the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::chomp;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

json stacks_of(const Repo& r) { return velmor_test::ok_json(invoke("stacks", velmor_test::payload(r))); }

json branch_of(const json& stacks, const std::string& name) {
    for (const auto& b : stacks["branches"])
        if (b["name"] == name) return b;
    ADD_FAILURE() << "no branch " << name;
    return json();
}

// Restacks the first stale branch the stacks offer, as the window's Restack
// does, until none is stale; answers each restack as "branch onto parent", in
// order.
std::vector<std::string> restack_until_current(const Repo& r) {
    std::vector<std::string> done;
    for (int round = 0; round < 8; ++round) {
        json s = stacks_of(r);
        json stale;
        for (const auto& b : s["branches"])
            if (b["state"] == "needs-restack" && !b["parent"].is_null()) {
                stale = b;
                break;
            }
        if (stale.is_null()) return done;
        json args = {{"branch", stale["name"]}, {"parent", stale["parent"]}, {"from", stale["rebaseFrom"]}};
        json tried = velmor_test::ok_json(invoke("restack", velmor_test::payload(r, args)));
        if (tried["dirty"] == true) {
            json stashed = velmor_test::ok_json(invoke("restack_stashing", velmor_test::payload(r, args)));
            EXPECT_EQ(stashed["inStash"], false) << stale.dump();
        }
        done.push_back(stale["name"].get<std::string>() + " onto " + stale["parent"].get<std::string>());
    }
    ADD_FAILURE() << "still stale after 8 restacks";
    return done;
}

void expect_every_branch_current(const Repo& r) {
    const json s = stacks_of(r);
    for (const auto& b : s["branches"]) EXPECT_EQ(b["state"], "current") << b.dump();
}

// Makes `into` a copy of `from`, files and Git folder.
void copy_repo(const Repo& from, Repo& into) {
    std::filesystem::remove_all(into.path() / ".git");
    std::filesystem::copy(from.path(), into.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Uncommitted work that the restacked commits do not touch: a change to a
// tracked file, a new file staged, and an untracked file.
void make_work(Repo& r) {
    r.write("notes", "notes, edited\n");
    r.write("staged-new", "staged\n");
    r.git({"add", "staged-new"});
    r.write("scratch", "untracked\n");
}

// The trees of a branch's commits above another, newest first.
std::string trees(Repo& r, const std::string& range) { return r.git({"log", "--format=%T %s", range}); }

}  // namespace

// main <- b1 <- b2 <- b3; b1 gains a commit. The road restacks b2, then b3
// (made on b2's old tip): the chain stays a chain, with HEAD on each branch
// and with uncommitted work kept where it was.
TEST(StackRoad, ChainAfterTheLowestBranchGrows) {
    struct Case {
        std::string head;
        bool work;
    };
    const Case cases[] = {{"b1", false}, {"b2", false}, {"b3", false}, {"b1", true}, {"b2", true}, {"b3", true}};
    Repo made;
    made.commit("init", "notes", "notes\n");
    made.git({"checkout", "-q", "-b", "b1"});
    const auto c1 = made.commit("b1 one", "f1", "1\n");
    made.git({"checkout", "-q", "-b", "b2"});
    const auto c2 = made.commit("b2 one", "f2", "2\n");
    made.git({"checkout", "-q", "-b", "b3"});
    made.commit("b3 one", "f3", "3\n");
    made.git({"checkout", "-q", "b1"});
    made.commit("b1 two", "f1b", "more\n");
    for (const auto& c : cases) {
        SCOPED_TRACE("HEAD on " + c.head + (c.work ? ", uncommitted work" : ""));
        Repo r, twin;
        copy_repo(made, r);
        copy_repo(made, twin);
        r.git({"checkout", "-q", c.head});
        if (c.work) make_work(r);
        const std::string status = r.git({"status", "--porcelain"});

        EXPECT_EQ(restack_until_current(r), (std::vector<std::string>{"b2 onto b1", "b3 onto b2"}));
        expect_every_branch_current(r);
        json s = stacks_of(r);
        EXPECT_EQ(branch_of(s, "b2")["parent"], "b1");
        EXPECT_EQ(branch_of(s, "b3")["parent"], "b2");
        for (auto [lower, upper] : {std::pair{"b1", "b2"}, {"b2", "b3"}}) {
            EXPECT_EQ(r.try_git({"merge-base", "--is-ancestor", lower, upper}).status, 0) << lower << " " << upper;
            EXPECT_EQ(r.git({"rev-list", "--count", std::string(lower) + ".." + upper}), "1\n");
        }
        EXPECT_EQ(r.git({"rev-list", "--count", "b1..b3"}), "2\n");

        twin.git({"rebase", "-q", "--onto", "b1", c1, "b2"});
        twin.git({"rebase", "-q", "--onto", "b2", c2, "b3"});
        EXPECT_EQ(trees(r, "main..b3"), trees(twin, "main..b3"));
        EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/" + c.head);
        EXPECT_EQ(r.git({"status", "--porcelain"}), status);
        if (c.work) EXPECT_EQ(r.read("notes"), "notes, edited\n");
    }
}

// main <- b1 (two commits) <- b2. b1 is rewritten with rewrite_plan and
// rewrite_apply (squash, reword, drop, reorder); the road then restacks b2
// onto the new b1 with only its own commit, as git's rebase from b1's old tip
// does, with HEAD on either branch and with uncommitted work kept.
TEST(StackRoad, RewriteBelowThenRestack) {
    struct Step {
        size_t commit;  // 0 or 1: b1's first or second commit
        const char* verb;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string todo;  // the same for git: X1, X2 stand for b1's commits
        std::string head;
        bool work;
    };
    const std::string reword_todo = "pick X1\nexec git commit -q --amend -m 'b1 one, reworded'\npick X2\n";
    const Case cases[] = {
        {"squash", {{0, "pick"}, {1, "squash"}}, "pick X1\nsquash X2\n", "b1", false},
        {"squash", {{0, "pick"}, {1, "squash"}}, "pick X1\nsquash X2\n", "b2", false},
        {"squash", {{0, "pick"}, {1, "squash"}}, "pick X1\nsquash X2\n", "b1", true},
        {"squash", {{0, "pick"}, {1, "squash"}}, "pick X1\nsquash X2\n", "b2", true},
        {"reword", {{0, "reword"}, {1, "pick"}}, reword_todo, "b2", true},
        {"drop", {{0, "drop"}, {1, "pick"}}, "drop X1\npick X2\n", "b1", false},
        {"reorder", {{1, "pick"}, {0, "pick"}}, "pick X2\npick X1\n", "b2", true},
    };
    Repo made;
    made.commit("init", "notes", "notes\n");
    made.git({"checkout", "-q", "-b", "b1"});
    const auto x1 = made.commit("b1 one", "f1", "1\n");
    const auto x2 = made.commit("b1 two", "f1b", "2\n");
    made.git({"checkout", "-q", "-b", "b2"});
    made.commit("b2 one", "f2", "3\n");
    made.git({"checkout", "-q", "b1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", HEAD on " + c.head + (c.work ? ", uncommitted work" : ""));
        Repo r, twin;
        copy_repo(made, r);
        copy_repo(made, twin);

        json plan = velmor_test::ok_json(invoke("rewrite_plan", velmor_test::payload(r)));
        ASSERT_EQ(plan.size(), 2u);
        json steps = json::array();
        for (const auto& s : c.steps)
            steps.push_back({{"verb", s.verb}, {"commit", plan[s.commit]["commit"]}, {"message", "b1 one, reworded"}});
        velmor_test::ok_json(invoke("rewrite_apply", velmor_test::payload(r, {{"steps", steps}})));
        r.git({"checkout", "-q", c.head});
        if (c.work) make_work(r);
        const std::string status = r.git({"status", "--porcelain"});

        json b2 = branch_of(stacks_of(r), "b2");
        EXPECT_EQ(b2["parent"], "b1");
        EXPECT_EQ(b2["state"], "needs-restack");
        EXPECT_EQ(b2["rebaseFrom"], x2);
        EXPECT_EQ(restack_until_current(r), std::vector<std::string>{"b2 onto b1"});
        expect_every_branch_current(r);
        EXPECT_EQ(branch_of(stacks_of(r), "b2")["parent"], "b1");
        EXPECT_EQ(r.try_git({"merge-base", "--is-ancestor", "b1", "b2"}).status, 0);
        EXPECT_EQ(r.git({"log", "--format=%s", "b1..b2"}), "b2 one\n");

        std::string todo = c.todo;
        for (auto [mark, id] : {std::pair{"X1", x1}, {"X2", x2}})
            for (size_t at; (at = todo.find(mark)) != std::string::npos;) todo.replace(at, 2, id);
        velmor_test::write_file(twin.path() / ".git" / "todo-in", todo);
        twin.git({"-c", "sequence.editor=cp .git/todo-in", "-c", "core.editor=true", "rebase", "-q", "-i",
                  "--force-rebase", "main"});
        twin.git({"rebase", "-q", "--onto", "b1", x2, "b2"});
        EXPECT_EQ(r.git({"log", "--format=%T", "main..b2"}), twin.git({"log", "--format=%T", "main..b2"}));
        EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/" + c.head);
        EXPECT_EQ(r.git({"status", "--porcelain"}), status);
    }
}
