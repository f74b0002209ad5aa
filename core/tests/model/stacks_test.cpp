// The branch stacks model on small repositories made with git. Every read runs
// twice: with the in-memory graph of own commits, and asking libgit2 every
// ancestry question; both must give the same stacks. Each of the two runs once
// more working out every own commit's patch id, where the model otherwise
// works out only those whose files match another commit's: the same stacks
// again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/model/change_memo.hpp"
#include "velmor_core/model/stacks.hpp"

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

Read read_repo(const std::string& path, std::optional<std::string> trunk = std::nullopt) {
    auto repo = velmor_test::open(path);
    Read out[4];
    const size_t limits[4] = {1000000, 0, 1000000, 0};
    for (int i = 0; i < 4; ++i) {
        auto s = detail::read(repo.get(), trunk, limits[i], i >= 2);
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
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(out[i - 2].error, out[i].error);
        EXPECT_EQ(out[i - 2].branches, out[i].branches) << "patch ids worked out for every own commit disagree";
    }
    auto plain = read(repo.get(), trunk);
    EXPECT_EQ(plain.ok(), out[0].ok);
    // Each branch read alone, both ways: its line in the whole read.
    for (const auto& [name, want] : out[0].by_name)
        for (int i = 0; i < 2; ++i) {
            auto one = detail::read(repo.get(), trunk, limits[i], false, &name);
            if (!one) {
                ADD_FAILURE() << name << " alone: " << one.error().text();
                continue;
            }
            EXPECT_EQ(one->trunk, out[0].trunk);
            EXPECT_EQ(one->branches.size(), 1u) << name;
            if (!one->branches.empty()) EXPECT_EQ(describe(one->branches[0]), want) << "read alone";
        }
    if (!out[0].ok) {
        EXPECT_FALSE(read_branch(repo.get(), trunk, "main").ok());
    }
    return out[0];
}

Read read_repo(const Repo& r, std::optional<std::string> trunk = std::nullopt) { return read_repo(r.str(), trunk); }

std::string line(const std::string& name, const std::string& parent, int ahead, const std::string& state,
                 const std::string& from = "-", const std::string& landed = "-") {
    return name + " parent=" + parent + " ahead=" + std::to_string(ahead) + " " + state + " from=" + from +
           " landed=" + landed;
}

std::string trunk_line(const std::string& name) { return line(name, "-", 0, "current") + " trunk"; }

// git's fork point of `branch` from `parent`, or "-" when it finds none.
std::string git_fork_point(Repo& r, const std::string& parent, const std::string& branch) {
    auto run = r.try_git({"merge-base", "--fork-point", parent, branch});
    return run.status == 0 ? velmor_test::chomp(run.out) : "-";
}

// Forgets what the branch's reflog knew.
void drop_reflog(const Repo& r, const std::string& branch) {
    std::filesystem::remove(r.path() / ".git" / "logs" / "refs" / "heads" / branch);
}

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
    r.commit("a1", "a", "1\n");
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
    EXPECT_EQ(git_fork_point(r, "a", "b"), a2);

    // Now the content of a2 changes too: b's own work still begins after the
    // old a2, which git's fork point knows from a's reflog and the lists of
    // own commits find by its shape.
    r.git({"checkout", "-q", "a"});
    r.write("a", "2 fixed\n");
    r.git({"commit", "-q", "-a", "--amend", "-m", "a2 fixed"});
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b"], line("b", "a", 2, "needs-restack", a2));
    EXPECT_EQ(git_fork_point(r, "a", "b"), a2);
    drop_reflog(r, "a");
    drop_reflog(r, "b");
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b"], line("b", "a", 2, "needs-restack", a2));
}

// The review fix of a parent's last commit removes a line; a restack from
// the answered commit must not bring it back.
TEST(Stacks, AmendedParentForkPoint) {
    Repo r;
    r.commit("base", "f", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a1 = r.commit("a1", "a.txt", "x\n");
    auto a2 = r.commit("a2", "f", "1\n2 feature\n3\n4\n5\n6\n7\n8\n9\n10 debug_print()\n11\n12\n");
    r.git({"checkout", "-q", "-b", "b"});
    auto b1 = r.commit("b1", "b.txt", "b\n");
    r.git({"checkout", "-q", "a"});
    r.write("f", "1\n2 feature\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    r.git({"commit", "-q", "-a", "--amend", "-m", "a2 (review: drop debug print)"});

    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["a"], line("a", "-", 2, "current"));
    EXPECT_EQ(s.by_name["b"], line("b", "a", 2, "needs-restack", a2));
    EXPECT_EQ(a2, r.rev("b~1"));
    EXPECT_EQ(git_fork_point(r, "a", "b"), a2);

    r.git({"rebase", "-q", "--onto", "a", a2, "b"});
    EXPECT_EQ(r.read("f").find("debug_print"), std::string::npos);
    EXPECT_EQ(r.git({"rev-list", "--count", "a..b"}), "1\n");
    (void)a1;
    (void)b1;
}

// The parent gains a commit that touches exactly the files of the child's
// first own commit: both of the child's commits are still its own work.
TEST(Stacks, GrownParentKeepsEveryOwnCommit) {
    auto make = [](Repo& r) {
        r.commit("base", "shared.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
        r.git({"checkout", "-q", "-b", "p"});
        auto p1 = r.commit("p1", "p.txt", "p\n");
        r.git({"checkout", "-q", "-b", "k"});
        r.commit("k1", "shared.txt", "1\n2\n3\n4\n5\n6 k1\n7\n8\n9\n10\n11\n12\n");
        r.commit("k2", "shared.txt", "1\n2\n3\n4\n5\n6 k1\n7\n8\n9\n10 k2\n11\n12\n");
        r.git({"checkout", "-q", "p"});
        r.commit("p2", "shared.txt", "1\n2 p2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
        return p1;
    };
    Repo r;
    auto p1 = make(r);
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["k"], line("k", "p", 2, "needs-restack", p1));
    EXPECT_EQ(git_fork_point(r, "p", "k"), p1);
    r.git({"rebase", "-q", "--onto", "p", p1, "k"});
    EXPECT_EQ(r.git({"log", "--format=%s", "p..k"}), "k2\nk1\n");
    EXPECT_EQ(r.read("shared.txt"), "1\n2 p2\n3\n4\n5\n6 k1\n7\n8\n9\n10 k2\n11\n12\n");

    // Without the parent's reflog the lists are lined up position by
    // position, where p2 matches k1 by its files alone.
    Repo plain;
    make(plain);
    drop_reflog(plain, "p");
    s = read_repo(plain);
    EXPECT_EQ(s.by_name["k"], line("k", "p", 2, "needs-restack", plain.rev("k~1")));
}

// a was made on the trunk and b on a's first commit; a then grew. b sits on
// a, never a on b, however many commits each has.
TEST(Stacks, GrownBranchIsNotTheChildOfItsChild) {
    auto make = [](Repo& r) {
        r.commit("base", "f", "1\n");
        r.git({"checkout", "-q", "-b", "a"});
        auto a1 = r.commit("a1", "a", "1\n");
        r.git({"checkout", "-q", "-b", "b"});
        r.commit("b1", "b", "1\n");
        r.git({"checkout", "-q", "a"});
        r.commit("fix1", "a", "1\n2\n");
        r.commit("fix2", "a", "1\n2\n3\n");
        return a1;
    };
    Repo r;
    auto a1 = make(r);
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["a"], line("a", "-", 3, "current"));
    EXPECT_EQ(s.by_name["b"], line("b", "a", 1, "needs-restack", a1));
    EXPECT_EQ(git_fork_point(r, "a", "b"), a1);

    // A grown parent whose child has more commits of its own is still found.
    r.git({"checkout", "-q", "b"});
    r.commit("b2", "b", "1\n2\n");
    r.commit("b3", "b", "1\n2\n3\n");
    s = read_repo(r);
    EXPECT_EQ(s.by_name["a"], line("a", "-", 3, "current"));
    EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a1));

    // Without a's reflog the branch with fewer own commits above the merge
    // base is taken as the parent.
    Repo plain;
    make(plain);
    drop_reflog(plain, "a");
    s = read_repo(plain);
    EXPECT_EQ(s.by_name["a"], line("a", "b", 2, "needs-restack", a1));
    EXPECT_EQ(s.by_name["b"], line("b", "a", 1, "needs-restack", a1));
}

// b1 <- b2 <- b3 <- b4, and s made beside b2 at b1's commit. b1 gains a
// commit and b2 is restacked onto it as git would (rebase --onto from where b2
// forked): b3 was made on b2's old tip, which b2's reflog names, so b3 sits on
// b2 (to restack from that old tip), not on b1 whose merge base with b3 lies
// as deep. The chain stays a chain after restacking b3; s stays on b1.
TEST(Stacks, RestackedBranchKeepsTheBranchMadeOnIt) {
    Repo r;
    r.commit("init", "base", "base\n");
    r.git({"checkout", "-q", "-b", "b1"});
    auto c1 = r.commit("b1 one", "f1", "1\n");
    r.git({"checkout", "-q", "-b", "b2"});
    auto c2 = r.commit("b2 one", "f2", "2\n");
    r.git({"checkout", "-q", "-b", "b3"});
    auto c3 = r.commit("b3 one", "f3", "3\n");
    r.git({"checkout", "-q", "-b", "b4"});
    auto c4 = r.commit("b4 one", "f4", "4\n");
    r.git({"checkout", "-q", "-b", "s", "b1"});
    r.commit("s one", "s", "1\n");
    r.git({"checkout", "-q", "b1"});
    r.commit("b1 two", "f1b", "more\n");

    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["b2"], line("b2", "b1", 1, "needs-restack", c1));
    EXPECT_EQ(s.by_name["b3"], line("b3", "b2", 1, "current", c2));
    EXPECT_EQ(s.by_name["s"], line("s", "b1", 1, "needs-restack", c1));

    r.git({"rebase", "-q", "--onto", "b1", c1, "b2"});
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b1"], line("b1", "-", 2, "current"));
    EXPECT_EQ(s.by_name["b2"], line("b2", "b1", 1, "current", s.tips["b1"]));
    EXPECT_EQ(s.by_name["b3"], line("b3", "b2", 2, "needs-restack", c2));
    EXPECT_EQ(s.by_name["b4"], line("b4", "b3", 1, "current", c3));
    EXPECT_EQ(s.by_name["s"], line("s", "b1", 1, "needs-restack", c1));
    EXPECT_EQ(git_fork_point(r, "b2", "b3"), c2);

    r.git({"rebase", "-q", "--onto", "b2", c2, "b3"});
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b3"], line("b3", "b2", 1, "current", s.tips["b2"]));
    EXPECT_EQ(s.by_name["b4"], line("b4", "b3", 3, "needs-restack", c3));
    r.git({"rebase", "-q", "--onto", "b3", c3, "b4"});
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b4"], line("b4", "b3", 1, "current", s.tips["b3"]));
    for (auto [lower, upper] : {std::pair{"b1", "b2"}, {"b2", "b3"}, {"b3", "b4"}}) {
        EXPECT_EQ(r.try_git({"merge-base", "--is-ancestor", lower, upper}).status, 0) << lower << " " << upper;
        EXPECT_EQ(r.git({"rev-list", "--count", std::string(lower) + ".." + upper}), "1\n") << lower << " " << upper;
    }
    (void)c4;
}

// main <- b1 (two commits) <- b2. b1 is rewritten as git's interactive rebase
// does it (every commit written anew); b2 still carries b1's old commits and
// sits on b1, to restack from b1's old tip, which b1's reflog names. After
// that restack b2 holds only its own commit on the rewritten b1.
TEST(Stacks, RewrittenParentKeepsItsChild) {
    struct Case {
        const char* what;
        const char* todo;  // X1, X2: b1's two commits
        int b1_ahead;
    };
    const Case cases[] = {
        {"squash", "pick X1\nsquash X2\n", 1},
        {"fixup", "pick X1\nfixup X2\n", 1},
        {"reword", "pick X1\nexec git commit -q --amend -m 'b1 one, reworded'\npick X2\n", 2},
        {"drop the first", "drop X1\npick X2\n", 1},
        {"drop the last", "pick X1\ndrop X2\n", 1},
        {"reorder", "pick X2\npick X1\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Repo r;
        r.commit("init", "base", "base\n");
        r.git({"checkout", "-q", "-b", "b1"});
        auto x1 = r.commit("b1 one", "f1", "1\n");
        auto x2 = r.commit("b1 two", "f1b", "2\n");
        r.git({"checkout", "-q", "-b", "b2"});
        r.commit("b2 one", "f2", "3\n");
        r.git({"checkout", "-q", "b1"});
        std::string todo = c.todo;
        for (auto [mark, id] : {std::pair{"X1", x1}, {"X2", x2}})
            for (size_t at; (at = todo.find(mark)) != std::string::npos;) todo.replace(at, 2, id);
        r.write(".git/todo-in", todo);
        r.git({"-c", "sequence.editor=cp .git/todo-in", "-c", "core.editor=true", "rebase", "-q", "-i",
               "--force-rebase", "main"});

        auto s = read_repo(r);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(s.by_name["b1"], line("b1", "-", c.b1_ahead, "current"));
        EXPECT_EQ(s.by_name["b2"], line("b2", "b1", 3, "needs-restack", x2));
        EXPECT_EQ(git_fork_point(r, "b1", "b2"), x2);

        r.git({"rebase", "-q", "--onto", "b1", x2, "b2"});
        s = read_repo(r);
        EXPECT_EQ(s.by_name["b2"], line("b2", "b1", 1, "current", s.tips["b1"]));
        EXPECT_EQ(r.git({"log", "--format=%s", "b1..b2"}), "b2 one\n");
        EXPECT_EQ(r.git({"diff", "--name-only", "b1", "b2"}), "f2\n");
    }
}

// lo <- a <- b; lo lands on main as one squashed commit and is deleted, then
// a's first commit is amended after review and a grows by two commits. b was
// made on a's first commit: a never sits on b, made on it, however many own
// commits each has; b sits on a, to restack from a's old first commit. With
// b's reflog gone, a's reflog alone still tells.
TEST(Stacks, BranchNeverSitsOnABranchMadeOnIt) {
    auto make = [](Repo& r) {
        r.commit("init", "base", "base\n");
        r.git({"checkout", "-q", "-b", "lo"});
        r.commit("lo one", "lo", "1\n");
        r.git({"checkout", "-q", "-b", "a"});
        auto a1 = r.commit("a one", "a", "1\n");
        r.git({"checkout", "-q", "-b", "b"});
        r.commit("b one", "b", "1\n");
        r.git({"checkout", "-q", "main"});
        r.git({"merge", "-q", "--squash", "lo"});
        r.commit_staged("lo, squashed");
        r.git({"branch", "-q", "-D", "lo"});
        r.git({"checkout", "-q", "a"});
        r.write("a", "1 after review\n");
        r.git({"commit", "-q", "-a", "--amend", "-m", "a one, after review"});
        r.commit("a two", "a2", "2\n");
        r.commit("a three", "a3", "3\n");
        return a1;
    };
    for (bool b_log : {true, false}) {
        SCOPED_TRACE(b_log ? "both reflogs" : "without b's reflog");
        Repo r;
        auto a1 = make(r);
        if (!b_log) drop_reflog(r, "b");
        auto s = read_repo(r);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(s.by_name["a"], line("a", "-", 4, "current"));
        EXPECT_EQ(s.by_name["b"], line("b", "a", 2, "needs-restack", a1));
        r.git({"rebase", "-q", "--onto", "a", a1, "b"});
        s = read_repo(r);
        EXPECT_EQ(s.by_name["a"], line("a", "-", 4, "current"));
        EXPECT_EQ(s.by_name["b"], line("b", "a", 1, "current", s.tips["a"]));
        EXPECT_EQ(r.git({"log", "--format=%s", "a..b"}), "b one\n");
    }
}

namespace {

// a's first commits before it was rebased.
struct OldParent {
    std::string a1, a2;
};

// A branch b (b1) made on a (a1, a2); then main moves and a is rebased onto
// it, so that b still sits on the old a2. Ends on a.
OldParent stack_with_rebased_parent(Repo& r) {
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    OldParent old;
    old.a1 = r.commit("a1", "a", "1\n");
    old.a2 = r.commit("a2", "x", "1\n");
    r.git({"checkout", "-q", "-b", "b"});
    r.commit("b1", "b", "1\n");
    r.git({"checkout", "-q", "main"});
    r.commit("main moves", "f", "1\n");
    r.git({"checkout", "-q", "a"});
    r.git({"rebase", "-q", "main"});
    return old;
}

}  // namespace

TEST(Stacks, RebasedParentIsFoundByPatchIdsAndShapes) {
    Repo r;
    const auto a2 = stack_with_rebased_parent(r).a2;
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    // Every commit of a reappears in b with the same patch id.
    EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a2));
    EXPECT_EQ(s.by_name["a"], line("a", "-", 2, "current"));

    EXPECT_EQ(git_fork_point(r, "a", "b"), a2);

    // Rewritten on the new main with other content but the same paths: found
    // by shape. a's reflog still knows the old a2 that b forked from; without
    // it the commits are lined up by their files, which finds it too.
    r.git({"checkout", "-q", "-B", "a", "main"});
    r.commit("a1 again", "a", "one\n");
    r.commit("a2 again", "x", "two\n");
    r.git({"checkout", "-q", "main"});
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a2));
    EXPECT_EQ(git_fork_point(r, "a", "b"), a2);
    drop_reflog(r, "a");
    s = read_repo(r);
    EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a2));
}

// Patch ids are compared only between commits that touch the same files;
// look-alikes that touch the same files with other content, or that carry one
// rewritten commit beside a commit of their own, are still told apart, and a
// commit with an empty change neither matches nor stands in the way.
TEST(Stacks, RewrittenParentAmongLookAlikes) {
    {
        SCOPED_TRACE("look-alikes of a rebased parent");
        Repo r;
        const auto [a1, a2] = stack_with_rebased_parent(r);
        // The same files as a's two commits, other content.
        r.git({"checkout", "-q", "-b", "same-files", "main"});
        r.commit("d1", "a", "other\n");
        r.commit("d2", "x", "other\n");
        // a's first commit again, and a commit of its own.
        r.git({"checkout", "-q", "-b", "one-of-two", "main"});
        r.git({"cherry-pick", a1});
        r.commit("e2", "e", "1\n");
        r.git({"checkout", "-q", "main"});
        auto s = read_repo(r);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a2));
        EXPECT_EQ(s.by_name["same-files"], line("same-files", "-", 2, "current"));
        EXPECT_EQ(s.by_name["one-of-two"], line("one-of-two", "-", 2, "current"));
        drop_reflog(r, "a");
        s = read_repo(r);
        EXPECT_EQ(s.by_name["b"], line("b", "a", 3, "needs-restack", a2));
    }
    {
        SCOPED_TRACE("a rewritten parent with an empty commit");
        Repo r;
        r.commit("base", "f", "0\n");
        r.git({"checkout", "-q", "-b", "a"});
        auto a1 = r.commit("a1", "a", "1\n");
        auto empty = r.commit("a marker");
        r.git({"checkout", "-q", "-b", "b"});
        r.commit("b1", "b", "1\n");
        r.commit("b2", "b", "2\n");
        r.git({"checkout", "-q", "main"});
        r.commit("main moves", "f", "1\n");
        r.git({"checkout", "-q", "-B", "a", "main"});
        r.git({"cherry-pick", a1});
        r.commit("a marker again");
        r.git({"checkout", "-q", "main"});
        drop_reflog(r, "a");
        auto s = read_repo(r);
        ASSERT_TRUE(s.ok) << s.error;
        // Lined up by files, the empty commits match nothing: the boundary
        // is a's first commit.
        EXPECT_EQ(s.by_name["b"], line("b", "a", 4, "needs-restack", a1));
        (void)empty;
    }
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
// own work. The parent's reflog still knows where it forked.
TEST(Stacks, LongBranchGetsNoBoundaryFromACutList) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "a"});
    auto a1 = r.commit("a1", "x", "a1\n");
    auto a2 = r.commit("a2", "x", "a2\n");
    r.git({"checkout", "-q", "-b", "b"});
    for (int i = 0; i < 55; ++i) r.commit("b" + std::to_string(i), "x", "b" + std::to_string(i) + "\n");
    r.git({"checkout", "-q", "a"});
    r.write("x", "a2 fixed\n");
    r.git({"commit", "-q", "-a", "--amend", "-m", "a2 fixed"});
    auto s = read_repo(r);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.by_name["b"], line("b", "a", 56, "needs-restack", a2));
    EXPECT_EQ(git_fork_point(r, "a", "b"), a2);
    drop_reflog(r, "a");
    s = read_repo(r);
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

// One branch that points at a missing commit makes the whole read fail, and
// the text says which branch it is.
TEST(Stacks, UnreadableBranchIsNamed) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"branch", "fine"});
    {
        std::ofstream f(r.path() / ".git" / "refs" / "heads" / "gone", std::ios::binary);
        f << "0123456789abcdef0123456789abcdef01234567\n";
    }
    auto s = read_repo(r);
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.error.starts_with("cannot read branch 'gone': ")) << s.error;
    EXPECT_TRUE(s.error.ends_with("; code=NotFound (-3)")) << s.error;
}

// A shallow clone with a second local branch: the shallow commits are where
// history begins, as git sees it.
TEST(Stacks, ShallowCloneEndsAtItsShallowCommits) {
    Repo origin;
    origin.commit("c1", "f", "1\n");
    origin.commit("c2", "f", "2\n");
    origin.commit("c3", "f", "3\n");
    origin.git({"checkout", "-q", "-b", "topic"});
    origin.commit("t1", "t", "1\n");
    origin.commit("t2", "t", "2\n");
    origin.git({"checkout", "-q", "-b", "upper"});
    origin.commit("u1", "u", "1\n");
    origin.git({"checkout", "-q", "-b", "squashed", "main"});
    origin.commit("s1", "s", "1\n");
    origin.commit("s2", "s", "2\n");
    origin.git({"checkout", "-q", "main"});
    origin.commit("c4", "f", "4\n");
    origin.git({"merge", "-q", "--squash", "squashed"});
    origin.commit_staged("squash");
    origin.git({"branch", "lone", "main~1"});

    for (const char* depth : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("depth ") + depth);
        velmor_test::TempDir dir;
        auto clone = dir.path() / "clone";
        velmor_test::run({"git", "clone", "-q", "--depth", depth, "--no-single-branch", "file://" + origin.str(),
                          clone.string()},
                         dir.path());
        ASSERT_TRUE(std::filesystem::exists(clone / ".git" / "shallow"));
        for (const char* b : {"topic", "upper", "squashed", "lone"})
            velmor_test::run({"git", "branch", "-q", b, std::string("origin/") + b}, clone);
        auto s = read_repo(clone.string());
        ASSERT_TRUE(s.ok) << s.error;
        // Counts as git gives them on the same clone.
        for (const char* b : {"topic", "upper", "squashed", "lone"}) {
            auto desc = s.by_name[b];
            std::string parent = desc.substr(desc.find("parent=") + 7);
            parent = parent.substr(0, parent.find(' '));
            std::string below = parent == "-" ? "main" : parent;
            auto base = velmor_test::run({"git", "merge-base", below, b}, clone);
            std::string range = base.status == 0 ? below + ".." + b : b;
            auto count = velmor_test::run({"git", "rev-list", "--count", range}, clone);
            EXPECT_NE(desc.find(" ahead=" + velmor_test::chomp(count.out) + " "), std::string::npos) << desc;
        }
        if (std::string(depth) == "4") {
            EXPECT_EQ(s.by_name["upper"].substr(0, 20), "upper parent=topic a");
            EXPECT_NE(s.by_name["squashed"].find(" squashed "), std::string::npos) << s.by_name["squashed"];
            EXPECT_NE(s.by_name["lone"].find(" landed "), std::string::npos) << s.by_name["lone"];
        }
    }
}

namespace {

// The stacks read with the repository's commit-graph files set aside, so
// that every commit comes from the object store.
Read read_without_graph_file(Repo& r) {
    const auto info = r.path() / ".git" / "objects" / "info";
    const auto aside = r.path() / ".git" / "graph-aside";
    std::filesystem::create_directories(aside);
    for (const char* name : {"commit-graph", "commit-graphs"})
        if (std::filesystem::exists(info / name)) std::filesystem::rename(info / name, aside / name);
    auto s = read_repo(r);
    for (const char* name : {"commit-graph", "commit-graphs"})
        if (std::filesystem::exists(aside / name)) std::filesystem::rename(aside / name, info / name);
    return s;
}

// The stacks read with the commit-graph files and without: the same answer,
// with counts of own commits as git gives them.
Read read_with_and_without_graph_file(Repo& r) {
    auto with = read_repo(r);
    auto without = read_without_graph_file(r);
    EXPECT_TRUE(with.ok) << with.error;
    EXPECT_EQ(with.branches, without.branches) << "the commit-graph file changed the answer";
    for (const auto& [name, desc] : with.by_name) {
        std::string parent = desc.substr(desc.find("parent=") + 7);
        parent = parent.substr(0, parent.find(' '));
        const std::string below = parent == "-" ? "main" : parent;
        const std::string base = velmor_test::chomp(r.git({"merge-base", below, name}));
        const std::string count = velmor_test::chomp(r.git({"rev-list", "--count", base + ".." + name}));
        EXPECT_NE(desc.find(" ahead=" + count + " "), std::string::npos) << desc;
    }
    return with;
}

}  // namespace

// The commit-graph file only saves reading commits: with a file of the whole
// history, with commits made since it was written, and with a chain of layers
// and commits made since, every answer is the one read from the commits.
TEST(Stacks, CommitGraphFileGivesTheSameAnswers) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"branch", "deep"});
    for (int i = 1; i <= 4; ++i) r.commit("m" + std::to_string(i), "f", std::to_string(i) + "\n");
    r.git({"checkout", "-q", "-b", "a", "main~1"});
    r.commit("a1", "a", "1\n");
    auto a2 = r.commit("a2", "a2", "1\n");
    r.git({"checkout", "-q", "-b", "b"});
    auto b1 = r.commit("b1", "b", "1\n");
    r.git({"checkout", "-q", "deep"});
    r.commit("d1", "d", "1\n");
    r.git({"checkout", "-q", "-b", "sq", "main~2"});
    r.commit("s1", "s", "1\n");
    r.commit("s2", "s", "2\n");
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--squash", "sq"});
    auto landing = r.commit_staged("squash sq");
    const auto info = r.path() / ".git" / "objects" / "info";

    {
        SCOPED_TRACE("a file of the whole history");
        r.git({"commit-graph", "write", "--reachable", "--changed-paths"});
        ASSERT_TRUE(std::filesystem::exists(info / "commit-graph"));
        auto s = read_with_and_without_graph_file(r);
        EXPECT_EQ(s.by_name["sq"], line("sq", "-", 2, "squashed", "-", landing));
        EXPECT_EQ(s.by_name["b"], line("b", "a", 1, "current", a2));
        EXPECT_EQ(s.by_name["deep"], line("deep", "-", 1, "current"));
    }

    // Since the file: the trunk moves on, a second squash landing, a branch
    // on b, and a's last commit amended under b.
    r.commit("m5", "f", "5\n");
    r.git({"checkout", "-q", "-b", "sq2", "main~3"});
    r.commit("t1", "t", "1\n");
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--squash", "sq2"});
    auto landing2 = r.commit_staged("squash sq2");
    r.git({"checkout", "-q", "-b", "c", "b"});
    auto c1 = r.commit("c1", "c", "1\n");
    r.git({"checkout", "-q", "a"});
    r.write("a2", "amended\n");
    r.git({"commit", "-q", "-a", "--amend", "-m", "a2 amended"});
    r.git({"checkout", "-q", "main"});
    {
        SCOPED_TRACE("commits made since the file was written");
        auto s = read_with_and_without_graph_file(r);
        EXPECT_EQ(s.by_name["sq2"], line("sq2", "-", 1, "squashed", "-", landing2));
        EXPECT_EQ(s.by_name["sq"], line("sq", "-", 2, "squashed", "-", landing));
        EXPECT_EQ(s.by_name["b"], line("b", "a", 2, "needs-restack", a2));
        EXPECT_EQ(s.by_name["c"], line("c", "b", 1, "current", b1));
    }

    // A chain: the old file and the commits since as layers, one more layer
    // after more commits, and commits made after that.
    r.git({"commit-graph", "write", "--reachable", "--changed-paths", "--split=no-merge"});
    r.git({"checkout", "-q", "-b", "e", "c"});
    auto e1 = r.commit("e1", "e", "1\n");
    r.git({"checkout", "-q", "main"});
    r.commit("m6", "f", "6\n");
    r.git({"commit-graph", "write", "--reachable", "--changed-paths", "--split=no-merge"});
    ASSERT_TRUE(std::filesystem::exists(info / "commit-graphs" / "commit-graph-chain"));
    ASSERT_GE(velmor_test::chomp(r.read(".git/objects/info/commit-graphs/commit-graph-chain")).size(), 81u);
    r.git({"checkout", "-q", "-b", "sq3", "main~1"});
    r.commit("u1", "u", "1\n");
    r.commit("u2", "u", "2\n");
    r.git({"checkout", "-q", "-b", "f", "e"});
    r.commit("f1", "g", "1\n");
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--squash", "sq3"});
    auto landing3 = r.commit_staged("squash sq3");
    r.commit("m7", "f", "7\n");
    {
        SCOPED_TRACE("a chain of layers and commits made since");
        auto s = read_with_and_without_graph_file(r);
        EXPECT_EQ(s.by_name["sq3"], line("sq3", "-", 2, "squashed", "-", landing3));
        EXPECT_EQ(s.by_name["sq2"], line("sq2", "-", 1, "squashed", "-", landing2));
        EXPECT_EQ(s.by_name["e"], line("e", "c", 1, "current", c1));
        EXPECT_EQ(s.by_name["f"], line("f", "e", 1, "current", e1));
        EXPECT_EQ(s.by_name["deep"], line("deep", "-", 1, "current"));
    }
}

// A branch that merges the trunk into itself meets the trunk at several
// commits; with the commit-graph file's levels the newest of them is found
// to reach the others in memory. Where none reaches all the others (a fork
// from a side line of the trunk that also merged the trunk) libgit2 answers.
TEST(Stacks, BranchesThatMergeTheTrunkMeetItWhereItLastMerged) {
    Repo r;
    r.commit("base", "f", "0\n");
    r.commit("m1", "f", "1\n");
    r.git({"checkout", "-q", "-b", "side"});
    auto s1 = r.commit("s1", "s", "1\n");
    r.git({"checkout", "-q", "-b", "topic", "main"});
    r.commit("t1", "t", "1\n");
    r.git({"checkout", "-q", "main"});
    r.commit("m2", "f", "2\n");
    r.git({"checkout", "-q", "topic"});
    r.git({"merge", "-q", "--no-edit", "main"});
    r.commit("t2", "t", "2\n");
    r.git({"checkout", "-q", "main"});
    r.git({"merge", "-q", "--no-ff", "--no-edit", "side"});
    r.commit("m3", "f", "3\n");
    r.git({"checkout", "-q", "topic"});
    r.git({"merge", "-q", "--no-edit", "main"});
    r.commit("t3", "t", "3\n");
    r.git({"checkout", "-q", "-b", "upper"});
    r.commit("u1", "u", "1\n");
    // From the side line before the trunk merged it, with the trunk's m2
    // merged in: s1 and m2 do not reach each other.
    r.git({"checkout", "-q", "-b", "crossed", s1});
    r.git({"merge", "-q", "--no-edit", "main~1^1"});
    r.commit("c1", "c", "1\n");
    r.git({"checkout", "-q", "main"});
    r.commit("m4", "f", "4\n");
    r.git({"commit-graph", "write", "--reachable"});
    auto s = read_with_and_without_graph_file(r);
    EXPECT_EQ(s.by_name["topic"], line("topic", "-", 5, "current"));
    EXPECT_EQ(s.by_name["upper"], line("upper", "topic", 1, "current", s.tips["topic"]));
    EXPECT_EQ(s.by_name["crossed"], line("crossed", "-", 3, "current"));
}

namespace {

// One read, every answer worked out afresh or, with `keeping`, inside a scope
// that keeps what it works out for the next read (as the program's commands
// do): each branch described, or the error's text.
std::vector<std::string> read_once(const std::string& path, bool keeping) {
    std::optional<change_memo::Scope> scope;
    if (keeping) scope.emplace();
    auto repo = velmor_test::open(path);
    auto s = read(repo.get(), std::nullopt);
    if (!s) return {"error: " + s.error().text()};
    std::vector<std::string> out;
    for (const auto& b : s->branches) out.push_back(describe(b));
    return out;
}

}  // namespace

// The program keeps what it worked out about commits (changed files, patch
// ids, merge bases, counts, landings) from one read to the next. Later reads
// give the answers a fresh read gives: again and again, after the branches
// and the trunk moved, and for a copy of the repository whose objects are
// damaged, which is never answered from the first repository's answers.
TEST(Stacks, AnswersKeptFromEarlierReadsAreTheFreshOnes) {
    change_memo::forget_all();
    Repo r;
    r.commit("base", "f", "0\n");
    r.git({"branch", "deep"});
    for (int i = 1; i <= 3; ++i) r.commit("m" + std::to_string(i), "f", std::to_string(i) + "\n");
    r.git({"checkout", "-q", "-b", "a", "main~1"});
    r.commit("a1", "a", "1\n");
    r.commit("a2", "a2", "1\n");
    r.git({"checkout", "-q", "-b", "b"});
    r.commit("b1", "b", "1\n");
    r.git({"checkout", "-q", "-b", "c"});
    r.commit("c1", "c", "1\n");
    r.git({"checkout", "-q", "deep"});
    r.commit("d1", "d", "1\n");
    r.git({"merge", "-q", "--no-edit", "main"});
    r.git({"checkout", "-q", "-b", "sq", "main~2"});
    r.commit("s1", "s", "1\n");
    r.commit("s2", "s", "2\n");
    r.git({"checkout", "-q", "-b", "later", "main"});
    r.commit("l1", "l", "1\n");
    r.git({"checkout", "-q", "main"});

    auto same_as_fresh = [&](const std::string& path, const char* when) {
        SCOPED_TRACE(when);
        auto fresh = read_once(path, false);
        auto first = read_once(path, true);
        EXPECT_GT(change_memo::size(), 0u);
        auto again = read_once(path, true);
        EXPECT_EQ(first, fresh);
        EXPECT_EQ(again, fresh);
        return fresh;
    };
    auto before = same_as_fresh(r.str(), "first reads");

    // The trunk takes sq as one commit and moves on; a's last commit is
    // amended under b; c is rebased onto main; later gains a commit whose
    // change is the one the trunk already has.
    r.git({"merge", "-q", "--squash", "sq"});
    auto landing = r.commit_staged("squash sq");
    r.commit("m4", "f", "4\n");
    r.git({"checkout", "-q", "a"});
    r.write("a2", "amended\n");
    r.git({"commit", "-q", "-a", "--amend", "-m", "a2 amended"});
    r.git({"rebase", "-q", "--onto", "main", "b", "c"});
    r.git({"checkout", "-q", "later"});
    r.commit("l2", "f", "4\n");
    r.git({"checkout", "-q", "main"});
    auto after = same_as_fresh(r.str(), "after the branches and the trunk moved");
    EXPECT_NE(after, before);
    bool squashed = false;
    for (const auto& line : after)
        if (line.rfind("sq ", 0) == 0) squashed = line.find(" squashed ") != std::string::npos && line.find(landing) != std::string::npos;
    EXPECT_TRUE(squashed) << ::testing::PrintToString(after);

    // A copy of the repository without the file content sq's change and its
    // landing share (so that the landing cannot be proved there): its commits
    // have the same ids as the first repository's, whose answers are kept,
    // yet it is read as it is.
    velmor_test::TempDir dir;
    auto copy = dir.path() / "copy";
    std::filesystem::copy(r.path(), copy, std::filesystem::copy_options::recursive);
    const std::string blob = velmor_test::chomp(r.git({"rev-parse", "sq:s"}));
    ASSERT_TRUE(std::filesystem::remove(copy / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2)));
    auto damaged = read_once(copy.string(), false);
    ASSERT_NE(damaged, after) << "the copy's damage does not show";
    EXPECT_EQ(read_once(copy.string(), true), damaged);
    EXPECT_EQ(read_once(r.str(), true), after);
    change_memo::forget_all();
    EXPECT_EQ(change_memo::size(), 0u);
}

// What the reflogs say is read afresh on every read: the same commits with
// other reflogs give the answers a fresh read gives, though the answers
// worked out about those commits are kept.
TEST(Stacks, KeptAnswersFollowTheReflogs) {
    change_memo::forget_all();
    Repo r;
    r.commit("init", "base", "base\n");
    r.git({"checkout", "-q", "-b", "b1"});
    auto c1 = r.commit("b1 one", "f1", "1\n");
    r.git({"checkout", "-q", "-b", "b2"});
    r.commit("b2 one", "f2", "2\n");
    r.git({"checkout", "-q", "-b", "b3"});
    r.commit("b3 one", "f3", "3\n");
    r.git({"checkout", "-q", "b1"});
    r.commit("b1 two", "f1b", "more\n");
    r.git({"rebase", "-q", "--onto", "b1", c1, "b2"});

    auto with_logs = read_once(r.str(), false);
    EXPECT_EQ(read_once(r.str(), true), with_logs);
    EXPECT_EQ(read_once(r.str(), true), with_logs);
    drop_reflog(r, "b2");
    auto without = read_once(r.str(), false);
    EXPECT_NE(without, with_logs);
    EXPECT_EQ(read_once(r.str(), true), without);
    change_memo::forget_all();
}
