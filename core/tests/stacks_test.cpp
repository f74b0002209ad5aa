// The branch stacks model on small repositories made with git. Every read runs
// twice: with the in-memory graph of own commits, and asking libgit2 every
// ancestry question; both must give the same stacks.
#include <gtest/gtest.h>

#include <map>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/stacks.hpp"

using namespace velmor_core;
using velmor_test::Repo;

namespace {

// One line per branch: "name parent=P ahead=N state from=ID landed=ID".
std::string describe(const Branch& b) {
    std::string s = b.name;
    s += " parent=" + b.parent.value_or("-");
    s += " ahead=" + std::to_string(b.commits_ahead);
    s += std::string(" ") + state_word(b.state);
    s += " from=" + (b.rebase_from ? hex(*b.rebase_from) : "-");
    s += " landed=" + (b.landed_in ? hex(*b.landed_in) : "-");
    if (b.is_trunk) s += " trunk";
    return s;
}

struct Read {
    bool ok = false;
    std::string error;
    std::string trunk;
    std::vector<std::string> branches;  // describe() of each, in order
    std::map<std::string, std::string> by_name;
    std::map<std::string, std::string> tips;
};

Read read_repo(const Repo& r, std::optional<std::string> trunk = std::nullopt) {
    auto repo = velmor_test::open(r);
    Read out[2];
    size_t limits[2] = {1000000, 0};
    for (int i = 0; i < 2; ++i) {
        auto s = detail::read(repo.get(), trunk, limits[i]);
        if (!s) {
            out[i].error = s.error().text();
            continue;
        }
        out[i].ok = true;
        out[i].trunk = s->trunk;
        for (const auto& b : s->branches) {
            out[i].branches.push_back(describe(b));
            out[i].by_name[b.name] = describe(b);
            out[i].tips[b.name] = hex(b.tip);
        }
    }
    EXPECT_EQ(out[0].error, out[1].error);
    EXPECT_EQ(out[0].branches, out[1].branches) << "in-memory graph and libgit2 disagree";
    auto plain = read(repo.get(), trunk);
    EXPECT_EQ(plain.ok(), out[0].ok);
    return out[0];
}

std::string line(const std::string& name, const std::string& parent, int ahead, const std::string& state,
                 const std::string& from = "-", const std::string& landed = "-") {
    return name + " parent=" + parent + " ahead=" + std::to_string(ahead) + " " + state + " from=" + from +
           " landed=" + landed;
}

std::string trunk_line(const std::string& name) { return line(name, "-", 0, "current") + " trunk"; }

}  // namespace

TEST(Stacks, TrunkChoice) {
    {
        Repo r("master");
        r.commit("one", "f", "1\n");
        auto s = read_repo(r);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.trunk, "master");
        EXPECT_EQ(s.branches, std::vector<std::string>{trunk_line("master")});
    }
    Repo r("master");
    r.commit("one", "f", "1\n");
    r.git({"branch", "main"});
    r.git({"branch", "develop"});
    EXPECT_EQ(read_repo(r).trunk, "main");
    EXPECT_EQ(read_repo(r, "develop").trunk, "develop");
    auto d = read_repo(r, "develop");
    EXPECT_EQ(d.branches.front(), trunk_line("develop"));
    EXPECT_EQ(d.by_name["main"], line("main", "-", 0, "landed"));

    // A name that exists only as a remote-tracking branch is no trunk.
    r.git({"update-ref", "refs/remotes/origin/release", "HEAD"});
    const std::string no_trunk = "no trunk branch found — looked for main, master, trunk, develop";
    EXPECT_EQ(read_repo(r, "release").error, no_trunk);
    EXPECT_EQ(read_repo(r, "origin/release").error, no_trunk);
    Repo none("work");
    none.commit("one", "f", "1\n");
    EXPECT_EQ(read_repo(none).error, no_trunk);
}

TEST(Stacks, StackOfThreeAndLandedBranches) {
    Repo r;
    auto base = r.commit("base", "f", "0\n");
    auto next = r.commit("next", "f", "1\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a = r.commit("a1", "a", "1\n");
    r.git({"checkout", "-q", "-b", "b"});
    auto b1 = r.commit("b1", "b", "1\n");
    auto b = r.commit("b2", "b", "2\n");
    r.git({"checkout", "-q", "-b", "c"});
    r.commit("c1", "c", "1\n");
    r.git({"branch", "Zed", "main"});      // at the trunk's tip
    r.git({"branch", "old", base});        // an older trunk commit
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.branches, (std::vector<std::string>{
                              trunk_line("main"),
                              line("Zed", "-", 0, "landed"),  // upper case sorts first
                              line("a", "-", 1, "current"),
                              line("b", "a", 2, "current", a),
                              line("c", "b", 1, "current", b),
                              line("old", "-", 0, "landed"),
                          }));
    (void)next;
    (void)b1;
    // The counts are git's.
    EXPECT_EQ(r.git({"rev-list", "--count", "a..b"}), "2\n");
    EXPECT_EQ(r.git({"rev-list", "--count", "main..a"}), "1\n");
}

TEST(Stacks, AmendedParentNeedsRestack) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a1 = r.commit("a1", "a", "1\n");
    auto a2 = r.commit("a2", "a", "2\n");
    r.git({"checkout", "-q", "-b", "b"});
    r.commit("b1", "b", "1\n");
    r.git({"checkout", "-q", "-b", "c", "a"});
    r.commit("c1", "c", "1\n");
    r.git({"checkout", "-q", "a"});
    // Only the message of a's last commit changes: b still carries the same
    // change, and its own work begins after the old a2.
    r.git({"commit", "-q", "--amend", "-m", "a2 reworded"});
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["a"], line("a", "-", 2, "current"));
    EXPECT_EQ(s.by_name["b"], line("b", "a", 2, "needs-restack", a2));
    EXPECT_EQ(s.by_name["c"], line("c", "a", 2, "needs-restack", a2));

    // Now the content of a2 changes too: the old a2 is not the same work as
    // the new one, so b's own work is taken to begin after a1 (a restack then
    // replays the old a2 and may stop on a conflict, but never drops it).
    r.git({"checkout", "-q", "a"});
    r.write("a", "2 fixed\n");
    r.git({"commit", "-q", "-a", "--amend", "-m", "a2 fixed"});
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b"], line("b", "a", 2, "needs-restack", a1));
}

TEST(Stacks, RebasedParentIsFoundByPatchIdsAndShapes) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    r.commit("a1", "a", "1\n");
    auto a2 = r.commit("a2", "x", "1\n");
    r.git({"checkout", "-q", "-b", "b"});
    r.commit("b1", "b", "1\n");
    r.git({"checkout", "-q", "main"});
    r.commit("main moves", "f", "1\n");
    r.git({"checkout", "-q", "a"});
    r.git({"rebase", "-q", "main"});
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    // Every commit of a reappears in b with the same patch id.
    EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a2));
    EXPECT_EQ(s.by_name["a"], line("a", "-", 2, "current"));

    // Rewritten on the new main with other content but the same paths: found
    // by shape, and with no commit known to be the same work there is no
    // boundary.
    r.git({"checkout", "-q", "-B", "a", "main"});
    r.commit("a1 again", "a", "one\n");
    r.commit("a2 again", "x", "two\n");
    r.git({"checkout", "-q", "main"});
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack"));
}

TEST(Stacks, LandingsSquashedAndMerged) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "sq"});
    r.commit("s1", "s", "1\n");
    r.commit("s2", "s", "2\n");
    r.git({"checkout", "-q", "-b", "merged", "main"});
    r.commit("m1", "m", "1\n");
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--squash", "sq"});
    auto landing = r.commit_staged("squash sq");
    r.git({"merge", "-q", "--no-ff", "--no-edit", "merged"});
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["sq"], line("sq", "-", 2, "squashed", "-", landing));
    EXPECT_EQ(s.by_name["merged"], line("merged", "-", 0, "landed"));
}

// Mended: empty commits all have the same empty change and must not make
// branches look squashed or stacked on each other.
TEST(Stacks, EmptyCommitsProveNothing) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "e1"});
    r.commit("e1 one");
    r.commit("e1 two");
    r.git({"checkout", "-q", "-b", "e2", "main"});
    r.commit("e2 one");
    r.commit("e2 two");
    r.commit("e2 three");
    r.git({"checkout", "-q", "main"});
    r.commit("empty on trunk");
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["e1"], line("e1", "-", 2, "current"));
    EXPECT_EQ(s.by_name["e2"], line("e2", "-", 3, "current"));
}

// Mended: a branch with more than 50 own commits cannot be lined up with its
// parent position by position; no boundary is better than one that swallows
// own work.
TEST(Stacks, LongBranchGetsNoBoundaryFromACutList) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a1 = r.commit("a1", "x", "a1\n");
    r.commit("a2", "x", "a2\n");
    r.git({"checkout", "-q", "-b", "b"});
    for (int i = 0; i < 55; ++i) r.commit("b" + std::to_string(i), "x", "b" + std::to_string(i) + "\n");
    r.git({"checkout", "-q", "a"});
    r.write("x", "a2 fixed\n");
    r.git({"commit", "-q", "-a", "--amend", "-m", "a2 fixed"});
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["b"], line("b", "a", 56, "needs-restack"));
    (void)a1;
}

// Mended: a branch with history of its own (a pages branch) does not break
// the read; it sits on nothing and all its commits are its own.
TEST(Stacks, UnrelatedBranchIsCurrentWithoutParent) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    r.commit("a1", "a", "1\n");
    r.git({"checkout", "-q", "--orphan", "pages"});
    r.git({"rm", "-q", "-rf", "."});
    r.commit("p1", "index.html", "1\n");
    r.commit("p2", "index.html", "2\n");
    r.git({"checkout", "-q", "-b", "pages-next"});
    r.commit("p3", "index.html", "3\n");
    r.git({"checkout", "-q", "main"});
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.branches, (std::vector<std::string>{
                              trunk_line("main"),
                              line("a", "-", 1, "current"),
                              line("pages", "-", 2, "current"),
                              line("pages-next", "-", 3, "current"),
                          }));
}

TEST(Stacks, DivergedCandidatesAndDepth) {
    // b and c both grow from a's first commit; c has fewer own commits above
    // it, so b sits on c (diverged: needs a restack), but c does not sit on b.
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a1 = r.commit("a1", "a", "1\n");
    auto a2 = r.commit("a2", "a", "2\n");
    r.git({"checkout", "-q", "-b", "b", a1});
    r.commit("b1", "b", "1\n");
    r.commit("b2", "b", "2\n");
    r.commit("b3", "b", "3\n");
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["a"], line("a", "-", 2, "current"));
    EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a1));
    EXPECT_EQ(r.git({"merge-base", "a", "b"}), a1 + "\n");
    (void)a2;
}

TEST(Stacks, GetFindsExactNames) {
    Stacks s;
    s.trunk = "main";
    s.branches.resize(3);
    s.branches[0].name = "main";
    s.branches[1].name = "Feature";
    s.branches[2].name = "feature";
    ASSERT_NE(s.get("feature"), nullptr);
    EXPECT_EQ(s.get("feature"), &s.branches[2]);
    EXPECT_EQ(s.get("feature "), nullptr);
    EXPECT_EQ(s.get("FEATURE"), nullptr);
}

TEST(Stacks, GitErrorsShowClassAndCode) {
    Error e = Error::git(GitError{GIT_ENOTFOUND, GIT_ERROR_REFERENCE, "reference 'x' not found"});
    EXPECT_EQ(e.text(), "reference 'x' not found; class=Reference (4); code=NotFound (-3)");
    EXPECT_EQ(Error::git(GitError{GIT_ERROR, GIT_ERROR_OS, "oops"}).text(), "oops; class=Os (2)");
    EXPECT_EQ(Error::git(GitError{-36, 0, "owner"}).text(), "owner; code=Owner (-36)");
}
