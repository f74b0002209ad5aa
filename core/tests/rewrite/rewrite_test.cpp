// Rewrite plans, their replay and amend, against git's own rebase.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.hpp"
#include "files.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/rewrite/rewrite.hpp"

using namespace velmor_core;
using velmor_test::chomp;
namespace fs = std::filesystem;

namespace {

git_oid oid(const std::string& text) {
    git_oid id;
    git_oid_fromstr(&id, text.c_str());
    return id;
}

using rewrite::Step;

// main: base; feature: f1 f2 f3 f4, each touching its own lines of one file.
struct Stack {
    velmor_test::Repo repo;
    // Full hex id of the commit feature was forked from, which is also main's tip. It stays valid
    // as the base of every plan in these tests.
    std::string base;
    // The ids oldest first, so own[0] is f1 and own[3] is f4. Plans are built in this order.
    std::vector<std::string> own;
    // Leaves feature checked out, so a rewrite of it also has to update the working tree unless
    // the test switches away first.
    Stack() {
        base = repo.commit("base", "f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
        repo.git({"checkout", "-q", "-b", "feature"});
        // The body and the trailer are there for the message test: a rewrite that kept only the
        // subject line would lose them.
        own.push_back(repo.commit("f1 first\n\nbody of one\n\nSigned-off-by: A <a@x>\n", "f.txt",
                                  "1 a\n2\n3\n4\n5\n6\n7\n8\n"));
        own.push_back(repo.commit("f2 second", "g.txt", "g\n"));
        own.push_back(repo.commit("f3 third", "f.txt", "1 a\n2\n3\n4 c\n5\n6\n7\n8\n"));
        own.push_back(repo.commit("f4 fourth", "f.txt", "1 a\n2\n3\n4 c\n5\n6\n7 d\n8\n"));
    }
    // The plan that changes nothing: one pick per commit in branch order. Tests copy it and alter
    // single steps.
    std::vector<Step> picks() const {
        std::vector<Step> s;
        for (const auto& c : own) s.push_back(Step{Step::Pick{oid(c)}});
        return s;
    }
};

// `branch` is a name but `base` must be a full hex id, because it goes through oid(). Each call
// opens a new handle, so it starts from what earlier git commands left on disk.
Result<git_oid, rewrite::Error> apply(velmor_test::Repo& repo, const std::string& branch, const std::string& base,
                                      const std::vector<Step>& steps) {
    auto r = velmor_test::open(repo);
    return rewrite::apply(r.get(), branch, oid(base), steps);
}

}  // namespace

TEST(RewritePlan, ListsWhatRevListListsOldestFirst) {
    Stack s;
    // A merge among the own commits: parents still come before children.
    s.repo.git({"checkout", "-q", "-b", "side", s.own[1]});
    std::string side = s.repo.commit("side work", "side.txt", "s\n");
    s.repo.git({"checkout", "-q", "feature"});
    s.repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    s.repo.commit("after merge", "h.txt", "h\n");
    auto r = velmor_test::open(s.repo);
    struct Case {
        std::string tip, base;
    };
    // Covers a plan with no steps (feature against itself), a base that is not an ancestor of the
    // tip (side forks before f4, leaving just "side work"), and a base partway up, where f3, f4,
    // the side commit, the merge and the commit after it remain.
    const Case cases[] = {{"feature", s.base}, {"feature", "feature"}, {"side", s.own[3]}, {"feature", s.own[1]}};
    for (const auto& c : cases) {
        auto plan = rewrite::plan_for(r.get(), oid(s.repo.rev(c.tip)), oid(s.repo.rev(c.base)));
        ASSERT_TRUE(plan) << plan.error().text();
        std::string listed;
        // The merge commit is listed as a pick like the rest, since rev-list prints merges too.
        for (const auto& step : *plan) {
            EXPECT_STREQ(step.verb(), "pick");
            listed += hex(step.commit()) + "\n";
        }
        // Comparing the joined text checks the order and the number of steps in one go.
        EXPECT_EQ(listed, s.repo.git({"rev-list", "--reverse", "--topo-order", c.tip, "^" + c.base})) << c.tip;
    }
}

TEST(RewriteApply, GivesTheTreesOfGitsInteractiveRebase) {
    struct Case {
        const char* name;
        std::vector<std::string> verbs;  // one per own commit
    };
    // Traced for two of them: "fixup into the first" folds f2 into f1 and f4 into f3, leaving two
    // commits; "squash" keeps f1 and gathers f3 and f4 into f2, again leaving two.
    const Case cases[] = {
        {"all picked", {"pick", "pick", "pick", "pick"}},
        {"drop the middle", {"pick", "drop", "pick", "pick"}},
        {"fixup into the first", {"pick", "fixup", "pick", "fixup"}},
        {"squash", {"pick", "pick", "squash", "squash"}},
        {"reorder-free reword", {"reword", "pick", "drop", "pick"}},
        {"drop the first", {"drop", "pick", "fixup", "pick"}},
    };
    for (const auto& c : cases) {
        Stack ours, theirs;
        std::string todo;
        std::vector<Step> steps;
        for (size_t i = 0; i < c.verbs.size(); ++i) {
            const std::string& v = c.verbs[i];
            // git's reword would open an editor; keeping the message is what
            // an editor that changes nothing gives.
            todo += (v == "reword" ? std::string("pick") : v) + " " + theirs.own[i] + "\n";
            git_oid id = oid(ours.own[i]);
            if (v == "pick") steps.push_back(Step{Step::Pick{id}});
            if (v == "reword") steps.push_back(Step{Step::Reword{id, std::nullopt}});
            if (v == "drop") steps.push_back(Step{Step::Drop{id}});
            if (v == "fixup") steps.push_back(Step{Step::Fixup{id}});
            if (v == "squash") steps.push_back(Step{Step::Squash{id}});
        }
        // Kept inside .git so that it does not appear as an untracked file in the working tree.
        velmor_test::write_file(theirs.repo.path() / ".git" / "todo-in", todo);
        theirs.repo.git({"-c", "sequence.editor=cp .git/todo-in", "-c", "core.editor=true", "rebase", "-q", "-i",
                         theirs.base});
        auto tip = apply(ours.repo, "feature", ours.base, steps);
        ASSERT_TRUE(tip) << c.name << ": " << tip.error().text();
        EXPECT_EQ(hex(*tip), ours.repo.rev("feature"));
        // Commit ids are left out because they also depend on the committer's time. The number of
        // lines still shows whether the same commits were folded or dropped.
        const std::vector<std::string> log = {"log", "--format=%T %an %s", "main..feature"};
        EXPECT_EQ(ours.repo.git(log), theirs.repo.git(log)) << c.name;
        // HEAD's branch was rewritten: the working tree follows, clean.
        EXPECT_EQ(ours.repo.git({"status", "--porcelain"}), "") << c.name;
    }
}

TEST(RewriteApply, KeepsOrReplacesMessagesWhole) {
    Stack s;
    const std::string full = s.repo.git({"log", "-1", "--format=%B", s.own[0]});
    // Four steps give three commits, because f3 is squashed into f2. So feature~2 is the reworded
    // f1, feature~1 the squashed pair and feature itself f4.
    auto tip = apply(s.repo, "feature", s.base,
                     {Step{Step::Reword{oid(s.own[0]), std::nullopt}}, Step{Step::Reword{oid(s.own[1]), "new words"}},
                      Step{Step::Squash{oid(s.own[2])}}, Step{Step::Pick{oid(s.own[3])}}});
    ASSERT_TRUE(tip) << tip.error().text();
    // An absent message keeps the body and the trailers.
    EXPECT_EQ(s.repo.git({"log", "-1", "--format=%B", "feature~2"}), full);
    // cat-file prints the header lines, a blank line and then the stored message. Cutting after
    // the first blank line compares the message itself, without the newline that log adds to its
    // output.
    EXPECT_EQ(s.repo.git({"cat-file", "-p", "feature~1"}).substr(
                  s.repo.git({"cat-file", "-p", "feature~1"}).find("\n\n") + 2),
              "new words\n\nf3 third");
}

TEST(RewriteApply, RefusesStepsThatAreNotExactlyTheBranch) {
    Stack s;
    // One repository serves all the cases, which works only because each refusal must leave
    // feature at this commit.
    const std::string before = s.repo.rev("feature");
    auto steps = s.picks();
    struct Case {
        const char* name;
        std::vector<Step> steps;
        rewrite::Error::Kind kind;
    };
    auto missing = steps;
    missing.pop_back();
    auto twice = steps;
    twice.push_back(steps[1]);
    auto foreign = steps;
    // The plan still has four steps, so counting them would not notice the swap; the ids
    // themselves have to be compared with the branch's commits.
    foreign[0] = Step{Step::Pick{oid(s.base)}};
    const Case cases[] = {
        {"one left out", missing, rewrite::Error::Kind::Mismatch},
        {"one named twice", twice, rewrite::Error::Kind::Mismatch},
        {"a commit of the trunk", foreign, rewrite::Error::Kind::Mismatch},
        {"fixup first", {Step{Step::Fixup{oid(s.own[0])}}, steps[1], steps[2], steps[3]},
         rewrite::Error::Kind::FoldFirst},
        {"squash after drops only",
         {Step{Step::Drop{oid(s.own[0])}}, Step{Step::Squash{oid(s.own[1])}}, steps[2], steps[3]},
         rewrite::Error::Kind::FoldFirst},
    };
    for (const auto& c : cases) {
        auto r = apply(s.repo, "feature", s.base, c.steps);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().text();
        EXPECT_EQ(s.repo.rev("feature"), before) << c.name;
    }
    // The branch moved since the plan was read: the old plan is refused.
    s.repo.commit("added later", "late.txt", "l\n");
    auto r = apply(s.repo, "feature", s.base, steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "the steps do not name exactly the branch's own commits — the branch has changed since the plan was "
              "read; read it again");
}

TEST(RewriteApply, RefusesABranchLongerThanAPlan) {
    velmor_test::Repo repo;
    std::string base = repo.commit("base", "f.txt", "0\n");
    repo.git({"checkout", "-q", "-b", "long"});
    // 501 commits made in one go with fast-import.
    std::string stream;
    for (int i = 1; i <= 501; ++i) {
        stream += "commit refs/heads/long\ncommitter T <t@x> " + std::to_string(1700000000 + i) + " +0000\n";
        std::string msg = "c" + std::to_string(i);
        stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
        if (i == 1) stream += "from " + base + "\n";
        std::string content = std::to_string(i) + "\n";
        stream += "M 100644 inline f.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    repo.git({"fast-import", "--quiet", "--force"}, stream);
    repo.git({"reset", "-q", "--hard", "long"});
    auto r = velmor_test::open(repo);
    auto plan = rewrite::plan_for(r.get(), oid(repo.rev("long")), oid(base));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->size(), rewrite::kPlanBound);
    const std::string before = repo.rev("long");
    auto done = rewrite::apply(r.get(), "long", oid(base), *plan);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "the branch has more than 500 commits of its own — too many to rewrite here");
    EXPECT_EQ(repo.rev("long"), before);
}

TEST(RewriteApply, GuardsLeaveEverythingAlone) {
    Stack s;
    const std::string before = s.repo.rev("feature");
    // A tracked change blocks; an untracked file does not.
    s.repo.write("f.txt", "changed\n");
    auto dirty = apply(s.repo, "feature", s.base, s.picks());
    ASSERT_FALSE(dirty);
    EXPECT_EQ(dirty.error().text(), "there are uncommitted changes — commit or stash them before rewriting history");
    s.repo.git({"checkout", "--", "f.txt"});
    s.repo.write("loose.txt", "untracked\n");

    // Another worktree has the branch checked out.
    velmor_test::TempDir other;
    s.repo.git({"checkout", "-q", "main"});
    s.repo.git({"worktree", "add", "-q", (other.path() / "wt").string(), "feature"});
    auto elsewhere = apply(s.repo, "feature", s.base, s.picks());
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().kind, rewrite::Error::Kind::CheckedOutElsewhere) << elsewhere.error().text();
    EXPECT_NE(elsewhere.error().text().find((other.path() / "wt").string()), std::string::npos);
    EXPECT_EQ(s.repo.rev("feature"), before);
    s.repo.git({"worktree", "remove", "--force", (other.path() / "wt").string()});

    // Not HEAD's branch: it moves, nothing is checked out.
    auto moved = apply(s.repo, "feature", s.base, s.picks());
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(chomp(s.repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
    EXPECT_EQ(s.repo.git({"status", "--porcelain"}), "?? loose.txt\n");
    EXPECT_EQ(s.repo.git({"reflog", "-1", "--format=%gs", "feature"}), "rewrite\n");
}

TEST(RewriteApply, NeverOverwritesAnUntrackedOrIgnoredFile) {
    for (bool ignored : {false, true}) {
        Stack s;
        // f2 added g.txt; a later commit stops tracking it, so it lies
        // untracked in the working tree. Dropping that commit would bring
        // g.txt back over it.
        s.repo.git({"rm", "-q", "--cached", "g.txt"});
        std::string untrack = s.repo.commit_staged("untrack g");
        s.repo.write("g.txt", "precious\n");
        if (ignored) velmor_test::write_file(s.repo.path() / ".git" / "info" / "exclude", "g.txt\n");
        auto steps = s.picks();
        steps.push_back(Step{Step::Drop{oid(untrack)}});
        const std::string before = s.repo.rev("feature");
        auto done = apply(s.repo, "feature", s.base, steps);
        ASSERT_FALSE(done) << ignored;
        EXPECT_EQ(done.error().text(),
                  "the rewritten branch would overwrite the untracked file g.txt — move it away first; nothing was "
                  "changed");
        EXPECT_EQ(s.repo.read("g.txt"), "precious\n");
        EXPECT_EQ(s.repo.rev("feature"), before);
        EXPECT_EQ(s.repo.git({"diff", "--cached", "--stat"}), "");
    }
}

TEST(RewriteApply, ConflictNamesTheCommitAndChangesNothing) {
    Stack s;
    s.own.push_back(s.repo.commit("f5 again", "f.txt", "1 b\n2\n3\n4 c\n5\n6\n7 d\n8\n"));
    const std::string before = s.repo.rev("feature");
    auto steps = s.picks();
    std::swap(steps[0], steps[4]);
    auto done = apply(s.repo, "feature", s.base, steps);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "\"f5 again\" conflicts in f.txt — nothing was changed");
    EXPECT_EQ(s.repo.rev("feature"), before);
    EXPECT_EQ(s.repo.git({"status", "--porcelain"}), "");
}

TEST(Amend, KeepsAuthorParentsAndUnstagedWork) {
    velmor_test::Repo repo;
    repo.commit("base", "a.txt", "1\n");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("side", "s.txt", "s\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("main work", "m.txt", "m\n");
    repo.git({"-c", "user.name=Merger", "merge", "-q", "--no-ff", "-m", "merge side\n\nwith a body", "side"});
    const std::string author = repo.git({"log", "-1", "--format=%an <%ae> %ad"});
    const std::string parents = repo.git({"log", "-1", "--format=%P"});
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    repo.write("m.txt", "unstaged\n");
    repo.git({"config", "user.name", "Someone Else"});
    auto r = velmor_test::open(repo);
    auto id = rewrite::amend(r.get(), std::nullopt);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(hex(*id), repo.rev("main"));
    EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae> %ad"}), author);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%P"}), parents);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "merge side\n\nwith a body\n\n");
    EXPECT_EQ(repo.git({"show", "HEAD:a.txt"}), "staged\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M m.txt\n");
    auto again = rewrite::amend(r.get(), std::string(""));
    ASSERT_TRUE(again);
    EXPECT_EQ(repo.git({"cat-file", "-p", "HEAD"}).ends_with("\n\n"), true);
}

TEST(Amend, AParentThatCannotBeLoadedIsAnError) {
    velmor_test::Repo origin;
    origin.commit("one", "a.txt", "1\n");
    origin.commit("two", "a.txt", "2\n");
    velmor_test::TempDir dir;
    velmor_test::run({"git", "clone", "-q", "--depth", "1", "file://" + origin.str(), "shallow"}, dir.path());
    auto r = velmor_test::open((dir.path() / "shallow").string());
    git_oid before;
    ASSERT_EQ(git_reference_name_to_id(&before, r.get(), "HEAD"), 0);
    auto id = rewrite::amend(r.get(), std::string("again"));
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().text().find("cannot be read"), std::string::npos) << id.error().text();
    git_oid after;
    ASSERT_EQ(git_reference_name_to_id(&after, r.get(), "HEAD"), 0);
    EXPECT_TRUE(git_oid_equal(&before, &after));

    // Replaying that commit fails too instead of treating it as a root.
    Commit head;
    ASSERT_EQ(git_commit_lookup(out(head), r.get(), &before), 0);
    auto tree = rewrite::replay(r.get(), head.get(), head.get());
    ASSERT_FALSE(tree);
    EXPECT_NE(tree.error().text().find("cannot be read"), std::string::npos) << tree.error().text();
}
