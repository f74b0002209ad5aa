// The stacks command on repositories made with git, and the absorb boundary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "invoke_support.hpp"
#include "velmor_core/git.hpp"
#include "velmor_lib/absorb_boundary.hpp"
#include "velmor_lib/open.hpp"

using nlohmann::json;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

// Turns text into a JSON string with its quotes and escapes, so a path can be placed in a request,
// or in an expected error, whatever characters it holds.
std::string quoted(const std::string& text) { return json(text).dump(); }

// `extra` is raw JSON placed after the path, so it must bring its own leading comma, as in
// ,"trunk":"one". A good reply is "ok " followed by JSON, hence the cut after three characters.
json stacks_of(const std::string& path, const std::string& extra = "") {
    auto got = invoke("stacks", R"({"path":)" + quoted(path) + extra + "}");
    // ASSERT macros work only in functions that return nothing, so the failure is recorded here
    // and a null value is returned by hand.
    EXPECT_EQ(got.status, 0) << got.line;
    if (got.status != 0) return json();
    return json::parse(got.line.substr(3));
}

json branch(const json& stacks, const std::string& name) {
    for (const auto& b : stacks["branches"])
        if (b["name"] == name) return b;
    ADD_FAILURE() << "no branch " << name;
    return json();
}

// The fields of a branch that do not restate its name and tip.
std::string summary(const json& b) {
    // Null becomes "-", so a missing parent shows up plainly in the text, as in "parent=- ahead=2
    // current from=- landed=-".
    auto or_dash = [](const json& v) { return v.is_null() ? std::string("-") : v.get<std::string>(); };
    return "parent=" + or_dash(b["parent"]) + " ahead=" + std::to_string(b["commitsAhead"].get<int>()) + " " +
           b["state"].get<std::string>() + " from=" + or_dash(b["rebaseFrom"]) + " landed=" + or_dash(b["landedIn"]);
}

}  // namespace

TEST(StacksCommand, AnswersTheRecordInFieldOrder) {
    Repo r;
    auto base = r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a = r.commit("a1", "a", "1\n");
    auto got = invoke("stacks", R"({"path":)" + quoted(r.str()) + "}");
    // The raw line is compared because parsing would sort the keys and lose the field order. A
    // branch that sits directly on the trunk has a null parent, not "main", and nothing to rebase
    // from.
    EXPECT_EQ(got.line, "ok {\"trunk\":\"main\",\"branches\":["
                        "{\"name\":\"main\",\"tip\":\"" + base + "\",\"parent\":null,\"commitsAhead\":0,"
                        "\"rebaseFrom\":null,\"state\":\"current\",\"isTrunk\":true,\"landedIn\":null},"
                        "{\"name\":\"a\",\"tip\":\"" + a + "\",\"parent\":null,\"commitsAhead\":1,"
                        "\"rebaseFrom\":null,\"state\":\"current\",\"isTrunk\":false,\"landedIn\":null}]}");
    // A folder deep inside the working tree and the Git folder answer the same.
    r.write("deep/er/x", "x\n");
    EXPECT_EQ(invoke("stacks", R"({"path":)" + quoted(r.str() + "/deep/er") + "}").line, got.line);
    EXPECT_EQ(invoke("stacks", R"({"path":)" + quoted(r.str() + "/.git") + "}").line, got.line);
}

TEST(StacksCommand, StacksOfRepositories) {
    // The repository holds main <- one (two commits) <- two <- three, with sq and merged each
    // starting from main. Later main takes in sq as one squashed commit and merged through a real
    // merge.
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "one"});
    auto one1 = r.commit("one 1", "one", "1\n");
    auto one2 = r.commit("one 2", "one", "2\n");
    r.git({"checkout", "-q", "-b", "two"});
    r.commit("two", "two", "1\n");
    auto two = r.rev("HEAD");
    r.git({"checkout", "-q", "-b", "three"});
    r.commit("three", "three", "1\n");
    r.git({"checkout", "-q", "-b", "sq", "main"});
    r.commit("sq 1", "sq", "1\n");
    r.commit("sq 2", "sq", "2\n");
    r.git({"checkout", "-q", "-b", "merged", "main"});
    r.commit("merged", "m", "1\n");
    r.git({"checkout", "-q", "main"});
    // A squash merge only stages the combined change. The commit made from it has no link to sq,
    // so sq stays 2 ahead and is recognised as squashed, with the landing commit named. The merge
    // with --no-ff below makes merged an ancestor of main, so that one is 0 ahead and needs no
    // landing commit.
    r.git({"merge", "-q", "--squash", "sq"});
    auto landing = r.commit_staged("sq squashed");
    r.git({"merge", "-q", "--no-ff", "--no-edit", "merged"});

    auto s = stacks_of(r.str());
    EXPECT_EQ(s["trunk"], "main");
    std::vector<std::string> names;
    for (const auto& b : s["branches"]) names.push_back(b["name"]);
    // The trunk comes first and the others follow by name, not by their place in the stack: three
    // stands before two.
    EXPECT_EQ(names, (std::vector<std::string>{"main", "merged", "one", "sq", "three", "two"}));
    EXPECT_EQ(summary(branch(s, "one")), "parent=- ahead=2 current from=- landed=-");
    EXPECT_EQ(summary(branch(s, "two")), "parent=one ahead=1 current from=" + one2 + " landed=-");
    EXPECT_EQ(summary(branch(s, "three")), "parent=two ahead=1 current from=" + two + " landed=-");
    EXPECT_EQ(summary(branch(s, "sq")), "parent=- ahead=2 squashed from=- landed=" + landing);
    EXPECT_EQ(summary(branch(s, "merged")), "parent=- ahead=0 landed from=- landed=-");

    // Amending the bottom of the stack (its message) leaves the branch above
    // it to restack, from the old commit it still carries.
    r.git({"checkout", "-q", "one"});
    // Amending gives `one` a new tip, while `two` still carries the old commit. Counted from the
    // new tip, `two` is therefore 2 ahead: the old commit and its own. `three` stays current
    // because the tip of `two` has not moved.
    r.git({"commit", "-q", "--amend", "-m", "one 2, reworded"});
    s = stacks_of(r.str());
    EXPECT_EQ(summary(branch(s, "two")), "parent=one ahead=2 needs-restack from=" + one2 + " landed=-");
    EXPECT_EQ(summary(branch(s, "three")), "parent=two ahead=1 current from=" + two + " landed=-");
    (void)one1;

    // The caller names the trunk.
    s = stacks_of(r.str(), R"(,"trunk":"one")");
    EXPECT_EQ(s["trunk"], "one");
    EXPECT_EQ(s["branches"][0]["name"], "one");
    EXPECT_EQ(s["branches"][0]["isTrunk"], true);
    // main now sits on `merged`, which it contains.
    EXPECT_EQ(summary(branch(s, "main")), "parent=merged ahead=2 current from=" + r.rev("merged") + " landed=-");
    // The two commits are the squashed landing of sq and the merge commit itself, and git's own
    // count confirms the answer above.
    EXPECT_EQ(r.git({"rev-list", "--count", "merged..main"}), "2\n");
}

TEST(StacksCommand, Failures) {
    Repo r;
    r.commit("base", "f", "0\n");
    // This makes a remote-tracking branch without a local one. Naming it as the trunk fails in
    // both spellings, and the command does not fall back on main although main exists.
    r.git({"update-ref", "refs/remotes/origin/release", "HEAD"});
    const std::string no_trunk = "err \"no trunk branch found — looked for main, master, trunk, develop\"";
    EXPECT_EQ(invoke("stacks", R"({"path":)" + quoted(r.str()) + R"(,"trunk":"release"})").line, no_trunk);
    EXPECT_EQ(invoke("stacks", R"({"path":)" + quoted(r.str()) + R"(,"trunk":"origin/release"})").line, no_trunk);
    velmor_test::TempDir outside;
    auto got = invoke("stacks", R"({"path":)" + quoted(outside.str()) + "}");
    // libgit2's message alone, without class or code.
    EXPECT_EQ(got.line, "err " + quoted("could not find repository from '" + outside.str() + "'"));
}

TEST(AbsorbBoundary, WhereTheOwnWorkBeginsOrRefusal) {
    Repo r;
    auto base = r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a = r.commit("a1", "a", "1\n");
    r.git({"checkout", "-q", "-b", "b"});
    auto b = r.commit("b1", "b", "1\n");
    // The repository is opened anew on each call, so the answer reflects what the git commands
    // between calls did to HEAD and the branches. Commit id and error text come back as one
    // string, which lets a single comparison cover both outcomes.
    auto boundary = [&]() -> std::string {
        auto repo = velmor_lib::open(r.str());
        if (!repo) return "open failed";
        auto got = velmor_lib::absorb_boundary(repo->get());
        return got ? velmor_core::hex(*got) : got.error();
    };
    struct Case {
        std::string checkout, expect;
    } cases[] = {
        {"b", a},        // on a branch placed on a parent: the parent's tip
        {"a", base},     // based on the trunk: the trunk's tip
        {"main", base},  // the trunk itself
        {b, base},       // detached HEAD
    };
    // The first and last cases check out the same commit. On branch b the boundary is the tip of
    // a; with HEAD detached there it is the trunk's tip, so the answer depends on the branch and
    // not just on the commit.
    for (const auto& c : cases) {
        r.git({"checkout", "-q", c.checkout});
        EXPECT_EQ(boundary(), c.expect) << c.checkout;
    }
    // A branch whose parent was amended under it: the old parent commit it
    // still carries, where its own work begins.
    r.git({"checkout", "-q", "a"});
    // The variable `a` keeps the id from before the amend. That commit is no longer the tip of
    // branch a, but b is still built on it, so the boundary must be the old id and not the new
    // tip.
    r.git({"commit", "-q", "--amend", "-m", "a1, reworded"});
    r.git({"checkout", "-q", "b"});
    EXPECT_EQ(boundary(), a);
    // An orphan checkout leaves HEAD naming a branch that has no commit yet, and this is refused
    // like having no branch at all.
    r.git({"checkout", "-q", "--orphan", "unborn"});
    EXPECT_EQ(boundary(), "absorb needs to be on a branch");
    // The orphan checkout kept the files of b staged; -f discards them while switching to main.
    r.git({"checkout", "-q", "-f", "main"});
    // HEAD follows the rename, so the repository is still on a branch. What is missing now is any
    // of the four trunk names, since only work, a and b remain.
    r.git({"branch", "-m", "main", "work"});
    EXPECT_EQ(boundary(), "no trunk branch found — looked for main, master, trunk, develop");
}
