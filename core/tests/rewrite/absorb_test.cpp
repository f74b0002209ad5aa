// Absorbing uncommitted hunks into the own commits that last wrote them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "fixture.hpp"
#include "files.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/rewrite/absorb.hpp"
#include "velmor_core/rewrite/rewrite.hpp"

using namespace velmor_core;
using velmor_test::chomp;

namespace {

// Takes a full id of forty hex digits, the form the fixture's commit and rev return. The result
// code of git_oid_fromstr is not looked at, so a shortened id must not be passed in.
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
    // Must be read before the vector is moved away on the next line.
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

// "summary|start+count" of each placed hunk, targets newest first, then
// "reason words" of each unplaced hunk.
std::string describe(const absorb::Plan& plan) {
    std::string got;
    for (const auto& t : plan.targets)
        for (const auto& h : t.hunks) got += t.summary + "|" + std::to_string(h.start) + "+" + std::to_string(h.count) + "\n";
    for (const auto& u : plan.unplaced) got += std::string(absorb::reason_words(u.reason)) + "\n";
    return got;
}

// Folds the fixups on top of `topic` into their commits twice: with our own
// rewrite (each fixup right after its target) and with git's autosquash
// rebase, from the same tip. Both must go through without a conflict and
// give the same trees. Uncommitted changes are dropped first.
void expect_fixups_fold(velmor_test::Repo& repo, const std::string& base, const std::string& what) {
    repo.git({"reset", "-q", "--hard"});
    // The tip still holds the fixups. Both folds have to start from it, and the first one moves
    // the branch, so it is remembered here.
    const std::string tip = repo.rev("HEAD");
    std::vector<std::string> lines;
    {
        // Oldest first, because the rewrite steps are given in the order they are to be applied.
        // In "%H %s" the id takes characters 0 to 39 and a blank follows, so the subject starts at
        // 41; after the seven characters of "fixup! " the summary named by a fixup starts at 48.
        std::string log = repo.git({"log", "--reverse", "--format=%H %s", base + "..HEAD"});
        size_t at = 0;
        while (at < log.size()) {
            // Relies on the line feed git prints after the last line too. Without it find would
            // give npos, and nl + 1 would wrap to 0 and start the loop over.
            size_t nl = log.find('\n', at);
            lines.push_back(log.substr(at, nl - at));
            at = nl + 1;
        }
    }
    std::vector<rewrite::Step> steps;
    std::map<std::string, std::vector<git_oid>> fixups;  // by the summary they name
    // A pass of its own: the fixups lie above their targets in the log, so they have to be
    // collected before the steps are laid out.
    for (const auto& l : lines)
        if (l.substr(41).starts_with("fixup! ")) fixups[l.substr(48)].push_back(oid(l.substr(0, 40)));
    // The fixups are looked up by summary, so the own commits of one test need different subjects;
    // two alike would both be given the same fixups. A commit without fixups gets an empty list
    // from the map and stays a plain pick.
    for (const auto& l : lines) {
        if (l.substr(41).starts_with("fixup! ")) continue;
        steps.push_back(rewrite::Step{rewrite::Step::Pick{oid(l.substr(0, 40))}});
        for (const auto& f : fixups[l.substr(41)]) steps.push_back(rewrite::Step{rewrite::Step::Fixup{f}});
    }
    {
        auto r = velmor_test::open(repo);
        auto ours = rewrite::apply(r.get(), "topic", oid(base), steps);
        // A failed ASSERT returns from this helper only, not from the test that called it. A
        // caller that must stop as well has to ask HasFatalFailure.
        ASSERT_TRUE(ours) << what << ": " << ours.error().text();
    }
    // Read now, because the reset below takes the branch back to the commits before the fold.
    const std::string our_tree = repo.rev("HEAD^{tree}");
    EXPECT_EQ(repo.git({"log", "--format=%s", base + "..HEAD"}).find("fixup!"), std::string::npos) << what;
    repo.git({"reset", "-q", "--hard", tip});
    auto theirs = repo.try_git({"-c", "sequence.editor=true", "rebase", "-q", "-i", "--autosquash", base});
    ASSERT_EQ(theirs.status, 0) << what << ": " << theirs.err;
    EXPECT_EQ(repo.rev("HEAD^{tree}"), our_tree) << what;
    // Folding moves changes between commits but may not lose or alter any, so the final tree has
    // to be that of the tip with its separate fixups.
    EXPECT_EQ(repo.rev("HEAD^{tree}"), repo.rev(tip + "^{tree}")) << what;
}

}  // namespace

TEST(Splice, PlacesHunksWhateverTheirOrder) {
    // The last line has no line feed, so the cases also show when that is kept and when the added
    // text replaces it.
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
        // By reference, since splice takes pointers and these must point into the case's own
        // hunks, not into a loop copy.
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
    // Never added, so it shows up neither among the targets nor among the unplaced hunks expected
    // below.
    t.repo.write("loose.txt", "u\n");
    auto r = velmor_test::open(t.repo);
    // The commit passed in is the border: those after it up to HEAD are the own commits, while it
    // and its ancestors count as the trunk.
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
    // Staging the edit first gives the status check below its meaning: the changes begin in the
    // index column, and what is left of them must end in the working tree column.
    t.repo.git({"add", "f.txt"});
    t.repo.write("f.txt", "1\n2 A2\n3 A3\n4\n5\n6\n7 B2\n8\n9\n10\nunplaced tail\n");
    const std::string worktree = t.repo.read("f.txt");
    auto r = velmor_test::open(t.repo);
    auto plan = absorb::plan(r.get(), oid(t.base));
    ASSERT_TRUE(plan) << plan.error().text();
    auto ids = absorb::apply(r.get(), *plan);
    ASSERT_TRUE(ids) << ids.error().text();
    ASSERT_EQ(ids->size(), 2u);
    // The fixups are written in the order of the targets, newest target first, so the one for B
    // comes first and the one for A ends up at HEAD.
    EXPECT_EQ(t.repo.git({"log", "--format=%s", "-3"}), "fixup! A writes two\nfixup! B writes seven\nB writes seven\n");
    EXPECT_EQ(t.repo.git({"show", "HEAD~1:f.txt"}), "1\n2 A\n3 A\n4\n5\n6\n7 B2\n8\n9\n10\n");
    EXPECT_EQ(t.repo.git({"show", "HEAD:f.txt"}), "1\n2 A2\n3 A3\n4\n5\n6\n7 B2\n8\n9\n10\n");
    EXPECT_EQ(t.repo.git({"reflog", "-1", "--format=%gs", "topic"}), "absorb\n");
    // The working tree is untouched; what was not absorbed is unstaged.
    EXPECT_EQ(t.repo.read("f.txt"), worktree);
    // A blank first column means the index equals HEAD; the M in the second is the tail line,
    // which is left in the working tree only.
    EXPECT_EQ(t.repo.git({"status", "--porcelain"}), " M f.txt\n");

    // A rebase refuses to start over uncommitted changes, so the tail line is put aside first.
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
    // Holds the conflict stages; compared at the end to show that the refusals left the index as
    // it was.
    const std::string index = t.repo.git({"ls-files", "--stage"});
    auto r = velmor_test::open(t.repo);
    // Both reasons to refuse hold at this point, the merge and the conflicts, and the merge is the
    // one reported.
    auto during = absorb::plan(r.get(), oid(t.base));
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().text(),
              "the repository is in the middle of something else (Merge) — finish or abort that first");
    // Conflicts left without a merge under way (a stash that did not go
    // back cleanly leaves them so).
    std::filesystem::remove(t.repo.path() / ".git" / "MERGE_HEAD");
    std::filesystem::remove(t.repo.path() / ".git" / "MERGE_MSG");
    std::filesystem::remove(t.repo.path() / ".git" / "MERGE_MODE");
    // Without MERGE_HEAD the repository no longer counts as merging, but the index keeps its
    // conflict stages. The same handle is used again, so plan has to look at the state afresh.
    auto conflicted = absorb::plan(r.get(), oid(t.base));
    ASSERT_FALSE(conflicted);
    EXPECT_EQ(conflicted.error().text(), "the index has unresolved conflicts — resolve them before absorbing");
    // Built by hand, since plan gives none here. It shows that apply checks for conflicts itself
    // and does not count on plan having done so.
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
    // With the tip itself as the border there are no own commits. That is a plan with two empty
    // lists and not an error, although the file has changed.
    auto none = absorb::plan(r.get(), oid(t.b));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->targets.empty());
    EXPECT_TRUE(none->unplaced.empty());
    // An empty plan is refused with the words used for a clean working tree, so callers have to
    // look at the targets first.
    auto nothing = absorb::apply(r.get(), *none);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text(), "there are no uncommitted changes to absorb");
}

// A hunk goes to an own commit only when its fixup can be moved down past
// the own commits after it: git's merge (and ours) takes changes that touch
// or adjoin each other as a conflict.
TEST(AbsorbPlan, PlacesAHunkOnlyWhereItsFixupFolds) {
    const std::string base_text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    struct Case {
        const char* name;
        std::vector<std::string> commits;  // f.txt after each own commit, named c1, c2, ...
        std::string worktree;
        std::string want;  // describe() of the plan
    };
    const std::string conflict = "a later commit changes lines next to it, so its fixup would conflict\n";
    const Case cases[] = {
        {"A writes 5 and 6, B changes 6, the edit is on 5",
         {"1\n2\n3\n4\n5 A\n6 A\n7\n8\n9\n10\n", "1\n2\n3\n4\n5 A\n6 B\n7\n8\n9\n10\n"},
         "1\n2\n3\n4\n5 edit\n6 B\n7\n8\n9\n10\n",
         conflict},
        {"B changes the line above A's",
         {"1\n2\n3\n4\n5 A\n6\n7\n8\n9\n10\n", "1\n2\n3\n4 B\n5 A\n6\n7\n8\n9\n10\n"},
         "1\n2\n3\n4 B\n5 edit\n6\n7\n8\n9\n10\n",
         conflict},
        {"B inserts right after A's line",
         {"1\n2\n3\n4\n5 A\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\n5 A\nB\n6\n7\n8\n9\n10\n"},
         "1\n2\n3\n4\n5 edit\nB\n6\n7\n8\n9\n10\n",
         conflict},
        {"a line between B's change and the edit",
         {"1\n2\n3 A\n4\n5\n6\n7\n8\n9\n10\n", "1\n2\n3 A\n4\n5 B\n6\n7\n8\n9\n10\n"},
         "1\n2\n3 edit\n4\n5 B\n6\n7\n8\n9\n10\n",
         "c1|3+1\n"},
        {"B and C far away, the edit goes to A past both",
         {"1\n2 A\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2 A\n3\n4\n5\n6 B\n7\n8\n9\n10\n",
          "1\n2 A\n3\n4\n5\n6 B\n7\n8\n9 C\n10\n"},
         "1\n2 edit\n3\n4\n5\n6 B2\n7\n8\n9 C\n10\n",
         "c2|6+1\nc1|2+1\n"},
        {"lines inserted below A's line, next to B's change",
         {"1\n2\n3\n4\n5 A\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\n5 A\n6 B\n7\n8\n9\n10\n"},
         "1\n2\n3\n4\n5 A\nnew\n6 B\n7\n8\n9\n10\n",
         conflict},
        {"one hunk over A's and B's lines: B's part is placed, A's touches B's change",
         {"1\n2 A\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2 A\n3 B\n4\n5\n6\n7\n8\n9\n10\n"},
         "1\n2 edit\n3 edit\n4\n5\n6\n7\n8\n9\n10\n",
         "c2|3+1\n" + conflict},
        {"the last commit's own lines next to an earlier commit's",
         {"1\n2\n3\n4\n5 A\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\n5 A\n6 B\n7\n8\n9\n10\n"},
         "1\n2\n3\n4\n5 A\n6 edit\n7\n8\n9\n10\n",
         "c2|6+1\n"},
    };
    for (const auto& c : cases) {
        velmor_test::Repo repo;
        const std::string base = repo.commit("base", "f.txt", base_text);
        repo.git({"checkout", "-q", "-b", "topic"});
        for (size_t i = 0; i < c.commits.size(); ++i) repo.commit("c" + std::to_string(i + 1), "f.txt", c.commits[i]);
        repo.write("f.txt", c.worktree);
        // Taken before absorb adds its fixups, so that the second half of the loop can return to
        // the own commits alone.
        const std::string tip = repo.rev("HEAD");
        auto r = velmor_test::open(repo);
        auto plan = absorb::plan(r.get(), oid(base));
        ASSERT_TRUE(plan) << c.name << ": " << plan.error().text();
        EXPECT_EQ(describe(*plan), c.want) << c.name;
        // apply treats a plan without targets as an error, so it is called only when something was
        // placed.
        if (!plan->targets.empty()) {
            auto ids = absorb::apply(r.get(), *plan);
            ASSERT_TRUE(ids) << c.name << ": " << ids.error().text();
            expect_fixups_fold(repo, base, c.name);
        }
        // Goes on only for cases where nothing at all was placed; the one with "c2|3+1" before the
        // conflict text differs from it and is done here.
        if (c.want != conflict) continue;
        // The fixup absorb used to write here does not fold with git.
        repo.git({"reset", "-q", "--hard", tip});
        repo.write("f.txt", c.worktree);
        repo.git({"commit", "-q", "-am", "fixup! c1"});
        auto git_fold = repo.try_git({"-c", "sequence.editor=true", "rebase", "-q", "-i", "--autosquash", base});
        // git has to fail as well, which shows that the plan left the hunk out for a real conflict
        // and not from too much caution.
        EXPECT_NE(git_fold.status, 0) << c.name;
        repo.try_git({"rebase", "--abort"});
    }
}

// Many small random absorbs: every fixup written must fold into its commit,
// with our rewrite and with git's autosquash.
TEST(AbsorbApply, RandomAbsorbsAlwaysFold) {
    // A fixed seed, so every run makes the same forty rounds and a failure can be repeated. It
    // must not be zero, since the shifts and xors below would then give zero for ever.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    // Gives a number from 0 to n - 1; n must not be 0.
    auto below = [&](std::uint64_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<size_t>(state % n);
    };
    // One random change of a list of lines: replace, insert after or delete.
    auto change = [&](std::vector<std::string>& lines, const std::string& text) {
        size_t at = below(lines.size());
        // Deleting is a choice only while more than three lines are left, so the list never
        // shrinks below three and below(lines.size()) never divides by zero.
        switch (below(lines.size() > 3 ? 3 : 2)) {
            case 0:
                lines[at] = text;
                break;
            case 1:
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, text);
                break;
            default:
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        }
    };
    auto joined = [](const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    };
    size_t placed = 0, left = 0;
    for (int round = 0; round < 40; ++round) {
        velmor_test::Repo repo;
        std::vector<std::string> lines;
        for (int i = 1; i <= 12; ++i) lines.push_back(std::to_string(i));
        const std::string base = repo.commit("base", "f.txt", joined(lines));
        repo.git({"checkout", "-q", "-b", "topic"});
        const size_t commits = 2 + below(2);
        for (size_t c = 1; c <= commits; ++c) {
            // One or two changes for a commit, with texts such as "c2.1" that name the commit and
            // the change, so a line shows who wrote it last.
            for (size_t k = 0, n = 1 + below(2); k < n; ++k) change(lines, "c" + std::to_string(c) + "." + std::to_string(k));
            repo.commit("c" + std::to_string(c), "f.txt", joined(lines));
        }
        for (size_t k = 0, n = 1 + below(3); k < n; ++k) change(lines, "edit " + std::to_string(k));
        repo.write("f.txt", joined(lines));
        const std::string what = "round " + std::to_string(round) + ": " + joined(lines);
        auto r = velmor_test::open(repo);
        auto plan = absorb::plan(r.get(), oid(base));
        if (!plan) continue;  // nothing to absorb: the edits undid each other
        for (const auto& t : plan->targets) placed += t.hunks.size();
        // Counts only the hunks left out because of a later commit; those on trunk lines do not
        // show that the conflict rule was met.
        for (const auto& u : plan->unplaced) left += u.reason == absorb::Skipped::WouldConflict;
        if (plan->targets.empty()) continue;
        auto ids = absorb::apply(r.get(), *plan);
        ASSERT_TRUE(ids) << what << ids.error().text();
        expect_fixups_fold(repo, base, what);
        // Ends the test at the first round that fails to fold, as the helper's ASSERT has returned
        // only from the helper.
        if (HasFatalFailure()) return;
    }
    // Both outcomes were met.
    EXPECT_GT(placed, 0u);
    EXPECT_GT(left, 0u);
}
