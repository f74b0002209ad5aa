// Merge, revert and cherry-pick through the real dispatcher, beside git
// doing the same in a copy of the fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "invoke_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using velmor_test::chomp;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

// Checks what merge, revert and cherry-pick answer and where they leave HEAD. Each case sets up a
// repository, copies it to a twin and runs the command on the original; where a commit or
// fast-forward is expected, git does the same in the twin. The copy has to come after the setup
// and before the command, so that both start from the same state. HEAD's trees are compared, not
// commit ids, which also depend on times and messages.
std::string err(const std::string& text) { return "err " + json(text).dump(); }

// The exit status is not looked at, so a failing git shows only through the tree comparison that
// follows.
std::string git_in(const fs::path& top, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return chomp(velmor_test::run(argv, top).out);
}

// base, then side changes b.txt while main changes a.txt; `clash` makes side
// change a.txt's line as well.
void diverged(Repo& r, bool clash) {
    r.write("a.txt", "a1\na2\n");
    r.write("b.txt", "b1\nb2\n");
    r.commit("base");
    r.git({"switch", "-q", "-c", "side"});
    r.commit("side work", "b.txt", "b1\nB2\n");
    if (clash) r.commit("side clash", "a.txt", "SIDE\na2\n");
    r.git({"switch", "-q", "main"});
    r.commit("main work", "a.txt", "A1\na2\n");
}

}  // namespace

TEST(MergeCommand, AnswersOneWordPerOutcome) {
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;
        const char* branch;
        std::string line;
    };
    // Main stays an ancestor of side, so merging only has to move the branch forward.
    auto ahead = [](Repo& r) {
        r.commit("one", "a.txt", "1\n");
        r.git({"switch", "-q", "-c", "side"});
        r.commit("two", "a.txt", "2\n");
        r.git({"switch", "-q", "main"});
    };
    const Case cases[] = {
        {"same branch", [](Repo& r) { r.commit("one", "a.txt", "1\n"); }, "main", "ok \"already-up-to-date\""},
        {"ahead", ahead, "side", "ok \"fast-forward\""},
        {"diverged", [](Repo& r) { diverged(r, false); }, "side", "ok \"merged\""},
        {"clash", [](Repo& r) { diverged(r, true); }, "side", "ok \"conflicted\""},
        {"unknown", [](Repo& r) { r.commit("one", "a.txt", "1\n"); }, "nope",
         err("cannot locate remote-tracking branch 'nope'")},
        {"detached", [&](Repo& r) {
             // The branch could be fast-forwarded from here, so the refusal comes from the
             // detached HEAD alone.
             ahead(r);
             r.git({"switch", "-q", "--detach", "main"});
         },
         "side", err("HEAD is detached")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        c.setup(r);
        velmor_test::TempDir twin;
        fs::copy(r.path(), twin.path(), fs::copy_options::recursive);
        auto got = invoke("merge", json{{"path", r.str()}, {"branch", c.branch}}.dump());
        EXPECT_EQ(got.line, c.line);
        if (got.line == "ok \"merged\"" || got.line == "ok \"fast-forward\"") {
            git_in(twin.path(), {"merge", "--no-edit", c.branch});
            EXPECT_EQ(r.rev("HEAD^{tree}"), git_in(twin.path(), {"rev-parse", "HEAD^{tree}"}));
        }
    }
    EXPECT_EQ(invoke("merge", json{{"path", "/nonexistent/velmor"}, {"branch", "x"}}.dump()).status, 1);
}

TEST(MergeCommand, RevertAndCherryPickAnswerWhetherTheyCommitted) {
    struct Case {
        const char* command;
        const char* rev;
        bool clash;
        std::string line;
        std::vector<std::string> git;  // the same with git, when it commits
    };
    // A conflict answers `ok false`, not an error. An empty `line` means only the exit status is
    // checked, and an empty `git` list means HEAD must not move.
    const Case cases[] = {
        {"revert", "HEAD", false, "ok true", {"revert", "--no-edit", "HEAD"}},
        {"cherry_pick", "side", false, "ok true", {"cherry-pick", "side"}},
        {"cherry_pick", "side", true, "ok false", {}},
        {"revert", "no-such-rev", false, err("revspec 'no-such-rev' not found"), {}},
        {"cherry_pick", "", false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.rev);
        Repo r;
        diverged(r, c.clash);
        velmor_test::TempDir twin;
        fs::copy(r.path(), twin.path(), fs::copy_options::recursive);
        std::string before = r.rev("HEAD");
        auto got = invoke(c.command, json{{"path", r.str()}, {"rev", c.rev}}.dump());
        if (c.line.empty()) {
            EXPECT_EQ(got.status, 1) << got.line;
        } else {
            EXPECT_EQ(got.line, c.line);
        }
        if (!c.git.empty()) {
            git_in(twin.path(), c.git);
            EXPECT_EQ(r.rev("HEAD^{tree}"), git_in(twin.path(), {"rev-parse", "HEAD^{tree}"}));
            // Exactly one commit was added on top of the old HEAD.
            EXPECT_EQ(r.rev("HEAD~1"), before);
        } else {
            EXPECT_EQ(r.rev("HEAD"), before);
        }
    }
    // A missing argument is refused before anything runs.
    Repo r;
    diverged(r, false);
    EXPECT_EQ(invoke("revert", json{{"path", r.str()}}.dump()).status, 1);
    // A branch of the wrong JSON type is refused as well.
    EXPECT_EQ(invoke("merge", json{{"path", r.str()}, {"branch", 3}}.dump()).status, 1);
}
