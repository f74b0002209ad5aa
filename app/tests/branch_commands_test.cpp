// The branch, switching, stash, HEAD and reset commands through the real
// dispatcher, against git on the same fixtures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "fixture.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::chomp;
using velmor_test::invoke;
using velmor_test::payload;
using velmor_test::Repo;

namespace {

// Records keep their keys in field order.
std::string ok(const nlohmann::ordered_json& result) { return "ok " + result.dump(); }
// The text is encoded as a JSON string, so quotes and other escaped characters in a message match
// the way the reply writes them.
std::string err(const std::string& text) { return "err " + json(text).dump(); }

// Empty lines are dropped, so output without any entry gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The full ref name keeps a tag or a commit of the same name from counting as a branch. A missing
// ref is an answer here and no failure, hence try_git.
bool has_branch(Repo& r, const std::string& name) {
    return r.try_git({"rev-parse", "--verify", "-q", "refs/heads/" + name}).status == 0;
}

// main: a.txt, b.txt; other: both changed, plus c.txt.
void two_branches(Repo& r) {
    // Ends on main with a clean tree. Local edits to a.txt or b.txt then stand in the way of
    // switching to other, while files of other names do not.
    r.write("a.txt", "a\n");
    r.write("b.txt", "b\n");
    r.commit("base");
    r.git({"checkout", "-q", "-b", "other"});
    r.write("a.txt", "a on other\n");
    r.write("b.txt", "b on other\n");
    r.write("c.txt", "c\n");
    r.commit("other's work");
    r.git({"checkout", "-q", "main"});
}

// A snapshot to compare before and after a command: the commit and branch of HEAD, the status with
// untracked and ignored files, the unstaged changes and the stash. On a detached HEAD symbolic-ref
// fails, so it goes through try_git. Staged content is not part of it; only its status letters
// are.
std::string where(Repo& r) {
    return r.git({"rev-parse", "HEAD"}) + r.try_git({"symbolic-ref", "-q", "HEAD"}).out +
           r.git({"status", "--porcelain=v1", "-uall", "--ignored"}) + r.git({"diff"}) +
           r.git({"stash", "list", "--format=%H %gs"});
}

}  // namespace

TEST(BranchCommands, CheckoutAnswersBlockersOrSwitches) {
    Repo r;
    two_branches(r);
    // Written in reverse order, while the answer is expected to list a.txt first.
    r.write("b.txt", "mine\n");
    r.write("a.txt", "mine\n");
    std::string before = where(r);
    EXPECT_EQ(invoke("checkout", payload(r, {{"branch", "other"}})).line, ok({{"blocked", {"a.txt", "b.txt"}}}));
    EXPECT_EQ(where(r), before);
    // Git refuses the same switch and names the same two files, which confirms the expected
    // blockers. The tree must be unchanged up to here for that comparison to hold.
    auto git = r.try_git({"switch", "other"});
    EXPECT_NE(git.status, 0);
    EXPECT_NE(git.err.find("\ta.txt\n\tb.txt\n"), std::string::npos) << git.err;

    // A revision is no branch: nothing is checked out.
    auto rev = invoke("checkout", payload(r, {{"branch", "main~1"}}));
    // The revision main~1 is refused, and the snapshot shows that HEAD and the edits stayed as
    // they were.
    EXPECT_EQ(rev.status, 1);
    EXPECT_EQ(where(r), before);

    // The edits are still there, but staying on the same branch has no file to overwrite, so
    // nothing blocks.
    EXPECT_EQ(invoke("checkout", payload(r, {{"branch", "main"}})).line, ok({{"blocked", json::array()}}));
    // Drops the edits, so the next switch meets a clean tree and goes through.
    r.git({"checkout", "--", "."});
    EXPECT_EQ(invoke("checkout", payload(r, {{"branch", "other"}})).line, ok({{"blocked", json::array()}}));
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/other");
}

TEST(BranchCommands, CheckoutStashingCarriesWorkOrKeepsItInTheStash) {
    Repo r;
    two_branches(r);
    // One staged and one untracked file, neither of which exists on other, so both can be carried
    // over without a conflict.
    r.write("e.txt", "staged\n");
    r.git({"add", "e.txt"});
    r.write("notes.txt", "untracked\n");
    EXPECT_EQ(invoke("checkout_stashing", payload(r, {{"branch", "other"}})).line, ok({{"inStash", false}}));
    EXPECT_EQ(r.git({"stash", "list"}), "");
    EXPECT_EQ(r.read("notes.txt"), "untracked\n");
    // The file must still be staged on the new branch, and not merely be present in the folder.
    EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "e.txt\n");
    EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/other");

    // Clears the carried file and goes back to main for the second half. notes.txt is left in
    // place on purpose and shows up in the last check.
    r.git({"reset", "-q"});
    r.remove("e.txt");
    r.git({"checkout", "-q", "-f", "main"});
    // a.txt differs between the branches, so an edit made on main does not apply cleanly on other.
    r.write("a.txt", "conflicting\n");
    EXPECT_EQ(invoke("checkout_stashing", payload(r, {{"branch", "other"}})).line, ok({{"inStash", true}}));
    EXPECT_EQ(chomp(r.git({"stash", "list", "--format=%gs"})), "On main: Velmor: switching to other");
    // The switch has happened and a.txt is as other has it: the conflicting edit is in the stash
    // only, and the status lists just the untracked file.
    EXPECT_EQ(r.git({"status", "--porcelain"}), "?? notes.txt\n");
}

TEST(BranchCommands, StashCommands) {
    Repo r;
    r.write(".gitignore", "*.log\n");
    r.commit("first", "a.txt", "a\n");
    EXPECT_EQ(invoke("stashes", payload(r)).line, "ok []");

    r.write("a.txt", "changed\n");
    auto pushed = invoke("stash_push", payload(r, {{"message", nullptr}}));
    ASSERT_EQ(pushed.status, 0) << pushed.line;
    // Skips the three characters of "ok " to get at the JSON text of the answer.
    std::string id = json::parse(pushed.line.substr(3)).get<std::string>();
    EXPECT_EQ(id, r.rev("stash@{0}"));
    // With a null message the command chooses the text, so the expected one is taken from git's
    // own list.
    std::string message = chomp(r.git({"stash", "list", "--format=%gs"}));
    EXPECT_EQ(invoke("stashes", payload(r)).line, ok(nlohmann::ordered_json::array({{{"index", 0}, {"message", message}, {"id", id}}})));

    // An ignored file inside an untracked folder: refused, and kept.
    r.write("a.txt", "changed again\n");
    // The pattern *.log makes run.log ignored, while new.txt makes the folder untracked. The stash
    // must not take the folder away and lose the ignored file with it.
    r.write("fresh/new.txt", "new\n");
    r.write("fresh/run.log", "log\n");
    std::string before = where(r);
    auto refused = invoke("stash_push", payload(r, {{"message", "x"}}));
    EXPECT_EQ(refused.line, err("stashing would delete fresh/run.log, an ignored path inside the untracked folder "
                                "fresh/, and keep it nowhere — move it out of that folder or commit the folder's "
                                "files first"));
    EXPECT_EQ(where(r), before);
    EXPECT_EQ(r.read("fresh/run.log"), "log\n");
    // Both files go, so the folder does not make the later pushes fail as well.
    r.remove("fresh/run.log");
    r.remove("fresh/new.txt");

    // The older entry conflicts with the work now committed: the pop keeps it.
    r.commit("moved on", "a.txt", "committed\n");
    std::string listed = r.git({"stash", "list"});
    // The entry turns a into changed while the commit turned a into committed, so the same line
    // differs on both sides. The pop reports this and the list must keep the entry.
    EXPECT_EQ(invoke("stash_pop", payload(r, {{"index", 0}})).line,
              err("the stash applied with conflicts, so it was kept — resolve them, then drop the stash"));
    EXPECT_EQ(r.git({"stash", "list"}), listed);
    // Clears the conflicted state left by the pop, so the next commands start from a clean tree.
    r.git({"reset", "-q", "--hard"});

    // Only entry 0 exists, so index 1 must fail and leave that entry for the drop.
    EXPECT_EQ(invoke("stash_apply", payload(r, {{"index", 1}})).status, 1);
    EXPECT_EQ(invoke("stash_drop", payload(r, {{"index", 0}})).line, "ok null");
    EXPECT_EQ(invoke("stashes", payload(r)).line, "ok []");

    r.write("a.txt", "again\n");
    ASSERT_EQ(invoke("stash_push", payload(r, {{"message", "clean"}})).status, 0);
    // Unlike pop, apply keeps the entry, which is why the pop two steps on still finds it.
    EXPECT_EQ(invoke("stash_apply", payload(r, {{"index", 0}})).line, "ok null");
    // Takes the applied change out again, so the pop works on an unchanged file.
    r.git({"checkout", "--", "a.txt"});
    EXPECT_EQ(invoke("stash_pop", payload(r, {{"index", 0}})).line, "ok null");
    EXPECT_EQ(r.read("a.txt"), "again\n");
    EXPECT_EQ(r.git({"stash", "list"}), "");

    // None of these is an unsigned whole number; a text holding digits is not converted.
    for (const json& bad : {json(-1), json(1.5), json("0")})
        EXPECT_EQ(invoke("stash_drop", payload(r, {{"index", bad}})).status, 1) << bad.dump();
}

TEST(BranchCommands, HeadDescription) {
    Repo r;
    // Before the first commit HEAD points at no commit, and the answer is null instead of an
    // error.
    EXPECT_EQ(invoke("head_description", payload(r)).line, "ok null");
    std::string first = r.commit("first", "a.txt", "a\n");
    // The branch starts at the first commit and then moves one ahead, so it still contains the
    // commit that main is on.
    r.git({"branch", "later"});
    r.git({"checkout", "-q", "later"});
    r.commit("later", "a.txt", "a2\n");
    r.git({"checkout", "-q", "main"});
    // The branch named later contains this commit too, yet onBranches stays empty: the list is
    // filled only when HEAD is detached.
    EXPECT_EQ(invoke("head_description", payload(r)).line,
              ok({{"detached", false},
                  {"branch", "main"},
                  {"commit", first},
                  {"summary", "first"},
                  {"onBranches", json::array()}}));
    r.git({"checkout", "-q", "--detach"});
    // The expected branches come from git itself, and the next check pins them down so that an
    // empty list on both sides could not pass.
    nlohmann::ordered_json contains = lines(r.git({"for-each-ref", "--contains", "HEAD", "--format=%(refname:short)", "refs/heads"}));
    EXPECT_EQ(contains, nlohmann::ordered_json({"later", "main"}));
    EXPECT_EQ(invoke("head_description", payload(r)).line,
              ok({{"detached", true},
                  {"branch", nullptr},
                  {"commit", first},
                  {"summary", "first"},
                  {"onBranches", contains}}));
}

TEST(BranchCommands, CreateRenameDeleteAndVisit) {
    Repo r;
    std::string first = r.commit("first", "a.txt", "a\n");
    std::string second = r.commit("second", "a.txt", "a2\n");
    struct Step {
        const char* command;
        json args;
        std::string expect;
    };
    // The steps run in one repository and each builds on those before. Creating new switches to
    // it, which lets main, at the same commit, be deleted without force. Visiting older then
    // detaches HEAD at the first commit; new is one commit ahead of it and so counts as not
    // merged. An empty expectation asks for a failure without fixing its text.
    const Step steps[] = {
        {"create_branch", {{"name", "old"}, {"at", "HEAD~1"}, {"switch", false}}, "ok null"},
        {"create_branch", {{"name", "new"}, {"at", nullptr}, {"switch", true}}, "ok null"},
        {"create_branch", {{"name", "x"}, {"at", ""}, {"switch", false}}, ""},
        {"create_branch", {{"name", "old"}, {"at", nullptr}, {"switch", false}}, ""},
        {"rename_branch", {{"from", "old"}, {"to", "older"}}, "ok null"},
        {"rename_branch", {{"from", "older"}, {"to", "main"}}, ""},
        {"delete_branch", {{"name", "new"}, {"force", true}},
         err("that is the branch you are on — switch somewhere else first")},
        {"delete_branch", {{"name", "main"}, {"force", false}}, "ok null"},
        {"checkout_commit", {{"rev", "older"}}, "ok null"},
        {"delete_branch", {{"name", "new"}, {"force", false}},
         err("that branch is not merged into the one you are on — deleting it would orphan its commits")},
        {"checkout_commit", {{"rev", "nope"}}, ""},
        {"reset_to", {{"rev", "new"}, {"mode", "Hard"}}, err("Hard is not a kind of reset — soft, mixed or hard")},
        {"reset_to", {{"rev", "new"}, {"mode", "hard"}}, "ok null"},
    };
    for (const auto& s : steps) {
        auto got = invoke(s.command, payload(r, s.args));
        // For these failures only the status is checked, and the reply is printed in case the
        // command succeeds.
        if (s.expect.empty())
            EXPECT_EQ(got.status, 1) << s.command << " " << s.args.dump() << ": " << got.line;
        else
            EXPECT_EQ(got.line, s.expect) << s.command << " " << s.args.dump();
    }
    // The rename kept the commit, and the refused steps before the reset moved neither branch.
    EXPECT_EQ(r.rev("older"), first);
    EXPECT_EQ(r.rev("new"), second);
    EXPECT_FALSE(has_branch(r, "main"));
    EXPECT_FALSE(has_branch(r, "x"));
    EXPECT_FALSE(has_branch(r, "old"));
    EXPECT_EQ(r.try_git({"symbolic-ref", "-q", "HEAD"}).status, 1);  // still detached, moved by the reset
    EXPECT_EQ(r.rev("HEAD"), second);
    EXPECT_EQ(r.read("a.txt"), "a2\n");
}

TEST(BranchCommands, ResetToAsGitReset) {
    // Leaves an unstaged edit and a newly staged file on top of two commits, so that soft, mixed
    // and hard each end in a different state.
    auto build = [](Repo& r) {
        r.commit("first", "a.txt", "a\n");
        r.commit("second", "a.txt", "a2\n");
        r.write("a.txt", "edited\n");
        r.write("b.txt", "new\n");
        r.git({"add", "b.txt"});
    };
    for (std::string mode : {"soft", "mixed", "hard"}) {
        SCOPED_TRACE(mode);
        // Two repositories built alike, one for the command and one for git. The snapshot holds
        // commit ids, so the comparison needs both builds to give the same commits.
        Repo ours, theirs;
        build(ours);
        build(theirs);
        EXPECT_EQ(invoke("reset_to", payload(ours, {{"rev", "HEAD~1"}, {"mode", mode}})).line, "ok null");
        theirs.git({"reset", "-q", "--" + mode, "HEAD~1"});
        EXPECT_EQ(where(ours), where(theirs));
        // Compared on its own because the snapshot holds only the unstaged diff, and the modes
        // differ in what they leave staged.
        EXPECT_EQ(ours.git({"diff", "--cached"}), theirs.git({"diff", "--cached"}));
    }
}

TEST(BranchCommands, DeleteFinishedReportsEachFailure) {
    Repo r;
    r.commit("base", "a.txt", "a\n");
    // The squash merge brings this branch's change to main as a new commit, so the branch itself
    // is not an ancestor of main and is not merged in git's sense.
    r.git({"checkout", "-q", "-b", "squashed"});
    r.commit("work", "s.txt", "s\n");
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--squash", "squashed"});
    std::string landed = r.commit_staged("squashed work");
    // Sits on the same commit as main and is therefore merged, so it can go without being marked
    // as squashed.
    r.git({"branch", "landed"});
    // HEAD stays on this branch, which makes it the one that cannot be deleted.
    r.git({"checkout", "-q", "-b", "current"});

    // A malformed element: the reader's text, and nothing is deleted.
    struct Bad {
        json element;
        std::string why;
    };
    const Bad bads[] = {
        {json::array({"landed", nullptr}), "invalid length 2, expected struct FinishedDto with 3 elements"},
        {json::array({"landed", nullptr, true, 1}), "invalid length 4, expected fewer elements in array"},
        {{{"name", "landed"}, {"squashed", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
        {{{"squashed", true}}, "missing field `name`"},
        {{{"name", "landed"}}, "missing field `squashed`"},
        {json(5), "invalid type: integer `5`, expected struct FinishedDto"},
    };
    for (const auto& b : bads) {
        // A valid entry stands before the bad one. That squashed still exists afterwards shows
        // that the whole list is read before any branch is deleted.
        json list = json::array({json::array({"squashed", landed, true}), b.element});
        EXPECT_EQ(invoke("delete_finished", payload(r, {{"branches", list}})).line,
                  err("invalid args `branches` for command `delete_finished`: " + b.why))
            << b.element.dump();
        EXPECT_TRUE(has_branch(r, "squashed"));
    }

    // Both forms alike; the current branch is reported by name.
    json list = json::array({json::array({"squashed", landed, true}),
                             {{"name", "current"}, {"landedIn", nullptr}, {"squashed", false}},
                             {{"name", "landed"}, {"squashed", false}, {"other", 1}}});
    // The failing branch is in the middle, and landed after it is still deleted, so one failure
    // does not stop the rest. Only failures are listed; the successes are seen from the missing
    // branches.
    EXPECT_EQ(invoke("delete_finished", payload(r, {{"branches", list}})).line,
              ok(nlohmann::ordered_json::array({{{"name", "current"}, {"why", "that is the branch you are on — switch somewhere else first"}}})));
    EXPECT_FALSE(has_branch(r, "squashed"));
    EXPECT_FALSE(has_branch(r, "landed"));
    EXPECT_TRUE(has_branch(r, "current"));
    // With nothing to delete there is nothing to report, and the answer is an empty list.
    EXPECT_EQ(invoke("delete_finished", payload(r, {{"branches", json::array()}})).line, "ok []");
}
