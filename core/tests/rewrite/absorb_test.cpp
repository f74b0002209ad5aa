// Absorbing uncommitted hunks into the own commits that last wrote them.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "files.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/rewrite/absorb.hpp"

using namespace velmor_core;
using velmor_test::chomp;

namespace {

git_oid oid(const std::string& text) {
    git_oid id;
    git_oid_fromstr(&id, text.c_str());
    return id;
}

absorb::HunkRef hunk(std::uint32_t start, std::uint32_t count, std::vector<std::string> added) {
    absorb::HunkRef h;
    h.start = start;
    h.count = count;
    h.removed_count = count;
    h.added_count = added.size();
    h.added = std::move(added);
    return h;
}

// main: base with ten lines; topic: A writes lines 2-3, B writes line 7.
struct Topic {
    velmor_test::Repo repo;
    std::string base, a, b;
    Topic() {
        base = repo.commit("base", "f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
        repo.git({"checkout", "-q", "-b", "topic"});
        a = repo.commit("A writes two", "f.txt", "1\n2 A\n3 A\n4\n5\n6\n7\n8\n9\n10\n");
        b = repo.commit("B writes seven", "f.txt", "1\n2 A\n3 A\n4\n5\n6\n7 B\n8\n9\n10\n");
    }
};

}  // namespace

TEST(Splice, PlacesHunksWhateverTheirOrder) {
    const std::vector<std::string> lines = {"1\n", "2\n", "3\n", "4\n", "5\n", "6\n", "7\n", "8\n", "9\n",
                                            "10\n", "11\n", "12"};
    struct Case {
        const char* name;
        std::vector<absorb::HunkRef> hunks;
        std::string want;
    };
    const Case cases[] = {
        {"replace 10-12 by four and insert after 3",
         {hunk(10, 3, {"a\n", "b\n", "c\n", "d\n"}), hunk(3, 0, {"x\n"})},
         "1\n2\n3\nx\n4\n5\n6\n7\n8\n9\na\nb\nc\nd\n"},
        {"keeps the missing last line feed", {hunk(1, 1, {"one\r\n"})}, "one\r\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"},
        {"removes every line", {hunk(1, 12, {})}, ""},
        {"two runs of one hunk", {hunk(5, 1, {"e\n"}), hunk(4, 1, {"d\n"})},
         "1\n2\n3\nd\ne\n6\n7\n8\n9\n10\n11\n12"},
        {"insert after the last line", {hunk(12, 0, {"\nend\n"})}, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\nend\n"},
    };
    for (const auto& c : cases) {
        std::vector<const absorb::HunkRef*> refs;
        for (const auto& h : c.hunks) refs.push_back(&h);
        EXPECT_EQ(absorb::splice(lines, refs), c.want) << c.name;
    }
}

TEST(AbsorbPlan, AttributesToTheCommitThatLastWroteTheLines) {
    Topic t;
    // Lines 1-3 replaced one for one (line 1 is the trunk's, 2-3 are A's),
    // line 7 (B's) replaced by two lines, a staged new file and an
    // untracked file.
    t.repo.write("f.txt", "1 edited\n2 A2\n3 A3\n4\n5\n6\n7 B2\n7.5\n8\n9\n10\n");
    t.repo.write("new.txt", "n\n");
    t.repo.git({"add", "new.txt"});
    t.repo.write("loose.txt", "u\n");
    auto r = velmor_test::open(t.repo);
    auto plan = absorb::plan(r.get(), oid(t.base));
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->targets.size(), 2u);
    EXPECT_EQ(hex(plan->targets[0].commit), t.b);  // newest first
    EXPECT_EQ(plan->targets[0].summary, "B writes seven");
    EXPECT_EQ(hex(plan->targets[1].commit), t.a);
    EXPECT_EQ(plan->targets[1].short_id, t.a.substr(0, 7));
    std::string got;
    for (const auto& target : plan->targets)
        for (const auto& h : target.hunks)
            got += target.summary + "|" + h.path + "|" + std::to_string(h.start) + "+" + std::to_string(h.count) +
                   "|" + std::to_string(h.added_count) + "\n";
    // The diff with no context joins 1-3 into one hunk: line 1 is the
    // trunk's and goes unplaced, lines 2-3 go to A.
    EXPECT_EQ(got,
              "B writes seven|f.txt|7+1|2\n"
              "A writes two|f.txt|2+2|2\n");
    std::string unplaced;
    for (const auto& u : plan->unplaced) unplaced += u.path + "|" + absorb::reason_words(u.reason) + "\n";
    EXPECT_EQ(unplaced,
              "f.txt|those lines are already on the trunk\n"
              "new.txt|nothing next to it to attribute it to\n");
}

TEST(AbsorbApply, FixupsFoldCleanlyWithGitsAutosquash) {
    Topic t;
    t.repo.write("f.txt", "1\n2 A2\n3 A3\n4\n5\n6\n7 B2\n8\n9\n10\nunplaced tail\n");
    t.repo.git({"add", "f.txt"});
    t.repo.write("f.txt", "1\n2 A2\n3 A3\n4\n5\n6\n7 B2\n8\n9\n10\nunplaced tail\n");
    const std::string worktree = t.repo.read("f.txt");
    auto r = velmor_test::open(t.repo);
    auto plan = absorb::plan(r.get(), oid(t.base));
    ASSERT_TRUE(plan) << plan.error().text();
    auto ids = absorb::apply(r.get(), *plan);
    ASSERT_TRUE(ids) << ids.error().text();
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ(t.repo.git({"log", "--format=%s", "-3"}), "fixup! A writes two\nfixup! B writes seven\nB writes seven\n");
    EXPECT_EQ(t.repo.git({"show", "HEAD~1:f.txt"}), "1\n2 A\n3 A\n4\n5\n6\n7 B2\n8\n9\n10\n");
    EXPECT_EQ(t.repo.git({"show", "HEAD:f.txt"}), "1\n2 A2\n3 A3\n4\n5\n6\n7 B2\n8\n9\n10\n");
    EXPECT_EQ(t.repo.git({"reflog", "-1", "--format=%gs", "topic"}), "absorb\n");
    // The working tree is untouched; what was not absorbed is unstaged.
    EXPECT_EQ(t.repo.read("f.txt"), worktree);
    EXPECT_EQ(t.repo.git({"status", "--porcelain"}), " M f.txt\n");

    t.repo.git({"stash", "-q"});
    t.repo.git({"-c", "sequence.editor=true", "rebase", "-q", "-i", "--autosquash", t.base});
    EXPECT_EQ(t.repo.git({"log", "--format=%s", t.base + "..HEAD"}), "B writes seven\nA writes two\n");
    EXPECT_EQ(t.repo.git({"show", "HEAD~1:f.txt"}), "1\n2 A2\n3 A3\n4\n5\n6\n7\n8\n9\n10\n");
    EXPECT_EQ(t.repo.git({"show", "HEAD:f.txt"}), "1\n2 A2\n3 A3\n4\n5\n6\n7 B2\n8\n9\n10\n");
}

TEST(Absorb, RefusesDuringAnOperationOrWithConflicts) {
    Topic t;
    t.repo.git({"checkout", "-q", "-b", "other", t.base});
    t.repo.commit("other", "f.txt", "1\n2 other\n3\n4\n5\n6\n7\n8\n9\n10\n");
    t.repo.git({"checkout", "-q", "topic"});
    EXPECT_NE(t.repo.try_git({"merge", "other"}).status, 0);
    const std::string index = t.repo.git({"ls-files", "--stage"});
    auto r = velmor_test::open(t.repo);
    auto during = absorb::plan(r.get(), oid(t.base));
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().text(),
              "the repository is in the middle of something else (Merge) — finish or abort that first");
    // Conflicts left without a merge under way (a stash that did not go
    // back cleanly leaves them so).
    std::filesystem::remove(t.repo.path() / ".git" / "MERGE_HEAD");
    std::filesystem::remove(t.repo.path() / ".git" / "MERGE_MSG");
    std::filesystem::remove(t.repo.path() / ".git" / "MERGE_MODE");
    auto conflicted = absorb::plan(r.get(), oid(t.base));
    ASSERT_FALSE(conflicted);
    EXPECT_EQ(conflicted.error().text(), "the index has unresolved conflicts — resolve them before absorbing");
    absorb::Plan fake;
    fake.targets.push_back(absorb::Target{"", "A writes two", {}, oid(t.a)});
    auto applied = absorb::apply(r.get(), fake);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind, absorb::Error::Kind::Conflicts);
    EXPECT_EQ(t.repo.git({"ls-files", "--stage"}), index);
}

TEST(Absorb, NothingToAbsorbAndNoOwnCommits) {
    Topic t;
    auto r = velmor_test::open(t.repo);
    auto clean = absorb::plan(r.get(), oid(t.base));
    ASSERT_FALSE(clean);
    EXPECT_EQ(clean.error().text(), "there are no uncommitted changes to absorb");
    t.repo.write("f.txt", "changed\n");
    auto none = absorb::plan(r.get(), oid(t.b));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->targets.empty());
    EXPECT_TRUE(none->unplaced.empty());
    auto nothing = absorb::apply(r.get(), *none);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text(), "there are no uncommitted changes to absorb");
}
