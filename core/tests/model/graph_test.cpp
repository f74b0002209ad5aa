// The commit graph on real repositories: row order, lanes, segments, labels,
// limits, commit-graph files and shallow clones.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "fixture.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/model/graph.hpp"
#include "velmor_core/text.hpp"
#include "pack_files.hpp"

using velmor_test::Repo;
namespace graph = velmor_core::graph;

namespace {

// A failed open or build is recorded as a test failure without stopping the test, and a failed
// build gives an empty graph; callers that index into the rows check their count first where it
// matters. The default limit lies far above any history made here, so only tests that pass their
// own limit see rows cut.
graph::Graph build(const Repo& repo, std::size_t limit = 50000) {
    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    EXPECT_TRUE(r.ok());
    auto g = graph::build(r->get(), limit);
    EXPECT_TRUE(g.ok()) << (g ? "" : g.error().full());
    return g ? std::move(*g) : graph::Graph{};
}

// The word is what the expected rows are written with. A kind with no case here would show as "?"
// in a rendered row.
const char* kind_word(graph::RefKind k) {
    switch (k) {
        case graph::RefKind::Branch: return "branch";
        case graph::RefKind::Remote: return "remote";
        case graph::RefKind::Tag: return "tag";
        case graph::RefKind::Head: return "head";
    }
    return "?";
}

// One line per row: "summary lane | from>to@lane ... | name:kind ...".
std::vector<std::string> render(const graph::Graph& g) {
    std::vector<std::string> lines;
    for (const auto& row : g.rows) {
        // The first bar is written even when no line leaves the row, so a last row without labels
        // reads "one 0 |"; the second bar appears only with labels. Ids, authors, emails and times
        // are left out, so tests that care about them compare them separately.
        std::ostringstream s;
        s << row.summary << " " << row.lane << " |";
        for (const auto& c : row.connections) s << " " << c.from << ">" << c.to << "@" << c.lane;
        if (!row.refs.empty()) {
            s << " |";
            for (const auto& r : row.refs) s << " " << r.name << ":" << kind_word(r.kind);
        }
        lines.push_back(s.str());
    }
    return lines;
}

std::vector<std::string> ids(const graph::Graph& g) {
    std::vector<std::string> out;
    for (const auto& row : g.rows) out.push_back(velmor_core::hex(row.id));
    return out;
}

// Blank lines are dropped, so empty git output gives an empty list rather than one empty entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// Every line that reaches a row either ends in that row's dot or goes on
// below it; the last row has none.
void expect_lines_end_in_dots(const graph::Graph& g) {
    // An empty graph has no last row to look at, and back() needs one.
    if (g.rows.empty()) return;
    EXPECT_TRUE(g.rows.back().connections.empty());
    for (std::size_t i = 0; i + 1 < g.rows.size(); ++i) {
        const auto& next = g.rows[i + 1];
        for (const auto& c : g.rows[i].connections) {
            EXPECT_LT(c.to, g.lane_count);
            if (c.to == next.lane) continue;
            bool goes_on = false;
            // A line that misses the next row's dot must be picked up by a connection starting in
            // the same column. After "a1 2 | 1>1@1 2>2@2" the next dot is in column 0, so both
            // lines count as going on only because that row has 1>0 and 2>0.
            for (const auto& d : next.connections) goes_on |= d.from == c.to;
            EXPECT_TRUE(goes_on) << "row " << i << " line to column " << c.to << " ends nowhere";
        }
    }
}

// Every row comes before the rows of its parents, and the rows are exactly
// the commits git reaches from branches, remote-tracking branches and tags.
void expect_sound_order(Repo& repo, const graph::Graph& g) {
    // From commit id to row number, so that a child and its parent can be compared by position.
    std::map<std::string, std::size_t> at;
    auto order = ids(g);
    for (std::size_t i = 0; i < order.size(); ++i) at[order[i]] = i;
    // HEAD itself is not asked for, while build() also gives rows to work on a detached HEAD. This
    // check therefore fits only repositories whose HEAD is on a branch.
    auto reachable = lines_of(repo.git({"rev-list", "--branches", "--remotes", "--tags"}));
    // Compared as sets, because git's order among unrelated commits need not be the order of the
    // rows.
    EXPECT_EQ(std::set<std::string>(reachable.begin(), reachable.end()), std::set<std::string>(order.begin(), order.end()));
    for (const auto& line : lines_of(repo.git({"rev-list", "--parents", "--branches", "--remotes", "--tags"}))) {
        std::istringstream in(line);
        std::string child, parent;
        in >> child;
        while (in >> parent) {
            // A parent without a row has no position. Without this test at[parent] would insert it
            // as row 0, and no child can come before row 0.
            if (!at.count(parent)) continue;
            EXPECT_LT(at[child], at[parent]) << child << " before its parent " << parent;
        }
    }
    expect_lines_end_in_dots(g);
}

}  // namespace

TEST(Graph, NoReferencesNoRows) {
    Repo repo;
    auto g = build(repo);
    // A repository without commits is a success with nothing in it, not an error: build() would
    // have recorded a failure otherwise.
    EXPECT_TRUE(g.rows.empty());
    EXPECT_EQ(g.lane_count, 0u);
}

TEST(Graph, LinearHistory) {
    Repo repo;
    repo.commit("one");
    repo.commit("two");
    repo.commit("three");
    auto g = build(repo);
    // Read "0>0@0" as a line from column 0 of this row to column 0 of the next, belonging to lane
    // 0. The oldest commit has no parent and so no line.
    EXPECT_EQ(render(g), (std::vector<std::string>{"three 0 | 0>0@0 | main:head", "two 0 | 0>0@0", "one 0 |"}));
    EXPECT_EQ(g.lane_count, 1u);
    // The fields stand in the same order as the string put together below. %ct is the committer's
    // time, so this also pins down which of a commit's two times a row carries.
    auto log = lines_of(repo.git({"log", "--format=%H %an %ae %ct %s"}));
    ASSERT_EQ(g.rows.size(), log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto& r = g.rows[i];
        EXPECT_EQ(velmor_core::hex(r.id) + " " + r.author + " " + r.email + " " + std::to_string(r.time) + " " + r.summary,
                  log[i]);
    }
}

TEST(Graph, HandCheckedShapes) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> steps;  // git commands, "commit X" commits
        std::vector<std::string> rows;
    };
    // In the first case main~1 is base, so a and b both fork there and three lines meet in its
    // row. In the second, "0>0@0 0>1@1" is the merge's dot sending one line to each parent, and
    // "1>0@1" is the topic's line moving into column 0 while it keeps its own lane number 1.
    const Case cases[] = {
        {"two branches off main",
         {{"commit", "base"}, {"commit", "m1"}, {"checkout", "-q", "-b", "a", "main~1"}, {"commit", "a1"},
          {"checkout", "-q", "-b", "b", "main~1"}, {"commit", "b1"}, {"commit", "b2"}, {"checkout", "-q", "main"}},
         // main is the trunk: lane 0 is held for it, so the newer feature tips take
         // lanes 1 and 2, nothing is drawn in lane 0 above main's row, and all
         // three lines meet at base in the trunk's lane.
         {"b2 1 | 1>1@1 | b:branch", "b1 1 | 1>1@1", "a1 2 | 1>1@1 2>2@2 | a:branch",
          "m1 0 | 0>0@0 1>0@1 2>0@2 | main:head", "base 0 |"}},
        {"no-ff merge",
         {{"commit", "base"}, {"checkout", "-q", "-b", "topic"}, {"commit", "t1"}, {"commit", "t2"},
          {"checkout", "-q", "main"}, {"commit", "m1"}, {"merge", "-q", "--no-ff", "topic", "-m", "merge topic"}},
         // The merge's second parent opens lane 1 and is shown right after it;
         // the topic's line runs down to base beside the trunk.
         {"merge topic 0 | 0>0@0 0>1@1 | main:head", "t2 1 | 0>0@0 1>1@1 | topic:branch", "t1 1 | 0>0@0 1>1@1",
          "m1 0 | 0>0@0 1>0@1", "base 0 |"}},
    };
    for (const auto& c : cases) {
        Repo repo;
        for (const auto& step : c.steps) {
            if (step[0] == "commit")
                repo.commit(step[1]);
            else
                repo.git(step);
        }
        auto g = build(repo);
        EXPECT_EQ(render(g), c.rows) << c.name;
        // This takes commits and parents from git rev-list, so it does not depend on the rows
        // written by hand above.
        expect_sound_order(repo, g);
    }
}

TEST(Graph, TrunkLaneAndBranchTips) {
    // Without a trunk candidate the newest tip takes lane 0.
    Repo repo("work");
    // The branch is called work so that no usual trunk name exists until the setting further down
    // names one.
    repo.commit("base");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("s1");
    repo.git({"checkout", "-q", "work"});
    repo.commit("w1");
    EXPECT_EQ(render(build(repo)),
              (std::vector<std::string>{"w1 0 | 0>0@0 | work:head", "s1 1 | 0>0@0 1>0@1 | side:branch", "base 0 |"}));
    // velmor.trunk names the trunk: its line keeps lane 0 although it is older.
    repo.git({"config", "velmor.trunk", "side"});
    // Only the setting has changed, so the rows keep their order and just the lanes swap: w1 goes
    // from 0 to 1 and s1 from 1 to 0. The line that joins base from the side is now the one of w1.
    EXPECT_EQ(render(build(repo)),
              (std::vector<std::string>{"w1 1 | 1>1@1 | work:head", "s1 0 | 0>0@0 1>0@1 | side:branch", "base 0 |"}));
}

TEST(Graph, LimitsCutTheRowsNotTheWalk) {
    Repo repo;
    repo.commit("base");
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.commit("t1");
    repo.git({"checkout", "-q", "main"});
    repo.commit("m1");
    repo.git({"merge", "-q", "--no-ff", "topic", "-m", "merge"});
    auto full = build(repo);
    ASSERT_EQ(full.rows.size(), 4u);
    // The history has four commits, so each of these limits cuts something, from no row at all to
    // all but the oldest.
    for (std::size_t limit : {0, 1, 2, 3}) {
        auto g = build(repo, limit);
        ASSERT_EQ(g.rows.size(), limit);
        for (std::size_t i = 0; i < limit; ++i) {
            EXPECT_TRUE(git_oid_equal(&g.rows[i].id, &full.rows[i].id));
            EXPECT_EQ(g.rows[i].lane, full.rows[i].lane);
            // The last row kept loses its lines, because the row they lead to is gone, so only the
            // rows before it can equal the full graph's. With limit 3, rows 0 and 1 are compared
            // whole and row 2 by id and lane.
            if (i + 1 < limit) {
                EXPECT_EQ(render(g)[i], render(full)[i]);
            }
        }
        // With limit 0 there is no last row to ask for.
        if (limit) {
            EXPECT_TRUE(g.rows.back().connections.empty());
        }
    }
    EXPECT_EQ(build(repo, 0).lane_count, 0u);
}

TEST(Graph, LabelsAreRankedAndFiltered) {
    Repo repo;
    std::string first = repo.commit("first");
    std::string tip = repo.commit("tip");
    repo.git({"branch", "alpha"});
    repo.git({"branch", "x/HEAD"});
    repo.git({"tag", "-a", "-m", "release", "release"});
    repo.git({"tag", "light"});
    repo.git({"update-ref", "refs/remotes/origin/main", tip});
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    repo.git({"tag", "on-tree", "HEAD^{tree}"});
    repo.git({"update-ref", "refs/notes/commits", tip});  // not a label
    // The tag on a tree has no commit row to sit on, and the symbolic origin/HEAD gives no label
    // of its own. The local branch x/HEAD does keep its label, so a name ending in HEAD is not
    // enough to be left out.
    auto g = build(repo);
    // The checked-out branch leads, then come the other branches, the tags and the remote-tracking
    // branches, each group by name. The annotated tag is shown on the commit it points to, like
    // the light one.
    EXPECT_EQ(render(g), (std::vector<std::string>{
                             "tip 0 | 0>0@0 | main:head alpha:branch x/HEAD:branch light:tag release:tag origin/main:remote",
                             "first 0 |"}));

    // Detached on the branch's commit: no head label.
    repo.git({"checkout", "-q", "--detach", "main"});
    // With no head label, main is an ordinary branch and falls into its place by name, between
    // alpha and x/HEAD.
    EXPECT_EQ(render(build(repo))[0],
              "tip 0 | 0>0@0 | alpha:branch main:branch x/HEAD:branch light:tag release:tag origin/main:remote");
    // Work on a detached HEAD that nothing else reaches has its rows, with
    // no label.
    repo.commit("detached one");
    repo.commit("detached two");
    EXPECT_EQ(render(build(repo)), (std::vector<std::string>{
                             // main is the trunk: its lane is held.
                             "detached two 1 | 1>1@1", "detached one 1 | 1>0@1",
                             "tip 0 | 0>0@0 | alpha:branch main:branch x/HEAD:branch light:tag release:tag origin/main:remote",
                             "first 0 |"}));
    // Back on a branch, the commits left behind have no row.
    repo.git({"checkout", "-q", "main"});
    // Only the reflog still knows the two detached commits, and it gives no rows: tip and first
    // remain.
    EXPECT_EQ(build(repo).rows.size(), 2u);
    (void)first;
}

TEST(Graph, EqualTimesGiveTheSameRowsEveryTime) {
    Repo repo;
    repo.commit("base");
    // Several tips committed in the same second.
    for (const char* name : {"p", "q", "r", "s"}) {
        // Each branch starts from main again, so the four commits are siblings on base and nothing
        // but time and id can order them.
        repo.git({"checkout", "-q", "-b", name, "main"});
        ::setenv("GIT_COMMITTER_DATE", "1700009999 +0000", 1);
        ::setenv("GIT_AUTHOR_DATE", "1700009999 +0000", 1);
        // Git takes both dates from the environment set above, and --allow-empty is needed because
        // no file changes. Tree, parent and dates are the same for all four, so the message alone
        // makes their ids differ.
        velmor_test::run({"git", "commit", "-q", "--allow-empty", "-m", name}, repo.path());
        ::unsetenv("GIT_COMMITTER_DATE");
        ::unsetenv("GIT_AUTHOR_DATE");
    }
    repo.git({"checkout", "-q", "main"});
    auto first = build(repo);
    // Between equal times the smaller id comes first.
    auto first_ids = ids(first);
    // Base is the parent of all four tips, so it comes after them and the first four rows are the
    // tips.
    std::vector<std::string> tips(first_ids.begin(), first_ids.begin() + 4);
    auto sorted = tips;
    // Ids in hex all have the same length, so sorting them as text orders them as their bytes
    // would.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(tips, sorted);
    // The same rows whatever order the references come in (packed or loose).
    repo.git({"pack-refs", "--all"});
    EXPECT_EQ(render(build(repo)), render(first));
    EXPECT_EQ(ids(build(repo)), ids(first));
}

TEST(Graph, CommitGraphFileGivesTheSameRows) {
    Repo repo;
    repo.commit("root");
    repo.commit("base");
    // Even branches fork one commit behind main and odd ones at its tip, which is why two commits
    // are made first: main~1 must exist at i = 0. Branches 0 and 3 are merged on the way, which
    // leaves 1, 2 and 4 for the octopus and 5 reachable only by its own branch and tag.
    for (int i = 0; i < 6; ++i) {
        std::string b = "b" + std::to_string(i);
        repo.git({"checkout", "-q", "-b", b, i % 2 ? "main" : "main~1"});
        // Each branch writes to a file of its own, so that the merges, the octopus among them, do
        // not run into conflicts with one another.
        repo.commit(b + " one", b + ".txt", "1");
        repo.commit(b + " two", b + ".txt", "2");
        repo.git({"checkout", "-q", "main"});
        repo.commit("m" + std::to_string(i));
        if (i % 3 == 0) repo.git({"merge", "-q", "--no-ff", b, "-m", "merge " + b});
    }
    // An octopus merge exercises the extra edge list.
    repo.git({"merge", "-q", "--no-ff", "b1", "b2", "b4", "-m", "octopus"});
    repo.git({"tag", "-a", "-m", "t", "v1", "b5"});
    auto plain = build(repo);
    expect_sound_order(repo, plain);

    repo.git({"commit-graph", "write", "--reachable"});
    EXPECT_EQ(render(build(repo)), render(plain));
    EXPECT_EQ(ids(build(repo)), ids(plain));

    // Commits newer than the file are read from the objects.
    repo.commit("after the file");
    // Built while the file still lacks the newest commit, then again with the file gone, when
    // everything comes from the objects. The file has to be removed between the two builds, or the
    // comparison would show nothing.
    auto newer = build(repo);
    repo.remove(".git/objects/info/commit-graph");
    EXPECT_EQ(render(build(repo)), render(newer));

    // A split chain of layers.
    repo.git({"commit-graph", "write", "--reachable", "--split"});
    repo.commit("second layer");
    // no-merge keeps git from folding the new commit into the first layer, so that two layers are
    // there to be read together.
    repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
    auto layered = build(repo);
    // A split chain lives in this directory and not in the single file removed earlier; with it
    // gone the next builds read the objects.
    std::filesystem::remove_all(repo.path() / ".git/objects/info/commit-graphs");
    EXPECT_EQ(render(layered), render(build(repo)));
    EXPECT_EQ(ids(layered), ids(build(repo)));

    // A damaged file is not trusted.
    repo.git({"commit-graph", "write", "--reachable"});
    // Git writes the file read-only, so it has to be made writable before it can be cut. A hundred
    // bytes cannot hold even the fanout table of 256 four-byte entries. No commit was made since
    // the layered build, so its rows are still the right ones.
    auto file = repo.path() / ".git/objects/info/commit-graph";
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::resize_file(file, 100);
    EXPECT_EQ(render(build(repo)), render(layered));
}

TEST(Graph, ShallowCloneStopsAtTheBoundary) {
    Repo origin;
    origin.commit("one");
    origin.commit("two");
    origin.git({"checkout", "-q", "-b", "side"});
    origin.commit("s1");
    origin.git({"checkout", "-q", "main"});
    origin.commit("three");
    origin.git({"merge", "-q", "--no-ff", "side", "-m", "merge side"});
    origin.commit("four");

    velmor_test::TempDir dir;
    auto clone = velmor_test::run({"git", "clone", "-q", "--no-local", "--depth", "2", "--no-single-branch",
                                   "file://" + origin.str(), "c"},
                                  dir.path());
    ASSERT_EQ(clone.status, 0) << clone.err;
    velmor_core::ensure_git();
    auto repo = velmor_core::discover_open((dir.path() / "c").string());
    ASSERT_TRUE(repo.ok());
    auto g = graph::build(repo->get(), 50000);
    ASSERT_TRUE(g.ok()) << g.error().full();

    // Run inside the clone, git honours its shallow boundary, so these are the commits that really
    // are there. Asking the origin would list more.
    auto git_rows = lines_of(velmor_test::run({"git", "rev-list", "--branches", "--remotes", "--tags"}, dir.path() / "c").out);
    std::vector<std::string> got = ids(*g);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(git_rows.begin(), git_rows.end()));
    // The boundary commits end their lines: no lane is left expecting a commit
    // that has no row.
    ASSERT_FALSE(g->rows.empty());
    expect_lines_end_in_dots(*g);
}

TEST(Graph, RowTextsReadLikeLibgit2) {
    Repo repo;
    // With no input mktree writes the empty tree, which all the commits below share.
    std::string tree = velmor_test::chomp(repo.git({"mktree"}, ""));
    const char* messages[] = {
        "plain title\n",
        "  leading blanks\n",
        "title\nsecond line of the paragraph\n\nbody\n",
        "title   \n\n",
        "\n\nafter blank lines\n",
        "a\r\nb\r\n\r\nbody\r\n",
        "tabs\tinside\t\n",
        "title\n   \nnot a paragraph break for git\n",
        "no line feed",
        "",
        "caf\xc3\xa9 ok\n",
        "bad \xff byte\n",
    };
    // Taken in turn by k % 3: a plain signature, one with stray blanks, and one with bytes that
    // are not UTF-8 in both the name and the email.
    const char* authors[] = {"Test Author <author@example.com>", "  Spaced   Name   <  spaced@example.com > ",
                             "Bad \xfe Name <bad\xfe@example.com>"};
    std::string parent;
    int k = 0;
    for (const char* m : messages) {
        std::string raw = "tree " + tree + "\n";
        if (!parent.empty()) raw += "parent " + parent + "\n";
        raw += std::string("author ") + authors[k % 3] + " 1700000000 +0000\n";
        // The committer's time rises by a second per commit while the author's stays the same, so
        // a row that showed the author's time would fail the time check below.
        raw += "committer C <c@example.com> " + std::to_string(1700000000 + k) + " +0000\n\n";
        raw += m;
        // git commit would tidy these messages and signatures; --literally stores the bytes as
        // given. Each commit is the parent of the next, so the one reference set below reaches
        // them all.
        parent = velmor_test::chomp(repo.git({"hash-object", "-t", "commit", "-w", "--stdin", "--literally"}, raw));
        ++k;
    }
    repo.git({"update-ref", "refs/heads/main", parent});
    auto g = build(repo);
    ASSERT_EQ(g.rows.size(), std::size(messages));

    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    ASSERT_TRUE(r.ok());
    for (const auto& row : g.rows) {
        velmor_core::Commit c;
        ASSERT_EQ(git_commit_lookup(out(c), r->get(), &row.id), 0);
        const char* summary = git_commit_summary(c.get());
        const git_signature* a = git_commit_author(c.get());
        // The expected text is libgit2's own, except where it is not valid UTF-8: then the summary
        // and the email are empty and the author is "unknown". The last message, "bad \xff byte",
        // falls on the third signature (11 % 3 = 2), so that row shows all three fallbacks at
        // once.
        EXPECT_EQ(row.summary, summary && velmor_core::is_utf8(summary) ? summary : "") << velmor_core::hex(row.id);
        EXPECT_EQ(row.author, velmor_core::is_utf8(a->name) ? a->name : "unknown");
        EXPECT_EQ(row.email, velmor_core::is_utf8(a->email) ? a->email : "");
        EXPECT_EQ(row.time, git_commit_time(c.get()));
    }
}

TEST(Graph, PackedAndDeltifiedCommitsReadAlike) {
    Repo repo;
    std::string filler;
    // The long shared body makes the commit objects big and alike, so that git finds it worth
    // storing some as deltas of others.
    for (int i = 0; i < 60; ++i) filler += "A long body line that repeats from commit to commit, number " + std::to_string(i) + "\n";
    for (int i = 0; i < 25; ++i) {
        if (i == 12) repo.git({"checkout", "-q", "-b", "side"});
        if (i == 18) repo.git({"checkout", "-q", "main"});
        // Commits 12 to 17 touch only side files and the others only main files, so the merge has
        // no conflict.
        std::string file = (i >= 12 && i < 18 ? "side" : "main") + std::to_string(i % 4) + ".txt";
        repo.commit("Change " + std::to_string(i) + "\n\n" + filler, file, std::to_string(i));
    }
    repo.git({"merge", "-q", "--no-ff", "side", "-m", "merge side"});
    auto loose = build(repo);

    // Offset deltas, then deltas against a named base.
    for (const char* offsets : {"true", "false"}) {
        // -a and -d put everything into one pack and drop what it replaces, and -f works the
        // deltas out anew in each round. With the setting off, a delta names its base by id
        // instead of by its distance in the pack.
        repo.git({"-c", std::string("repack.useDeltaBaseOffset=") + offsets, "repack", "-adfq", "--window=50", "--depth=50"});
        std::string verify;
        for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git/objects/pack"))
            if (entry.path().extension() == ".idx") verify += repo.git({"verify-pack", "-v", entry.path().string()});
        // Some commits are stored as deltas: "id commit size packed offset depth base".
        bool delta_commit = false;
        std::istringstream in(verify);
        for (std::string line; std::getline(in, line);) {
            // Each line gets a stream of its own, so a short line cannot borrow words from the
            // next. An entry that is no delta ends after its offset and leaves depth empty, and
            // verify-pack's closing statistics do not have "commit" as their second word.
            std::istringstream f(line);
            std::string id, type, size, packed, offset, depth;
            f >> id >> type >> size >> packed >> offset >> depth;
            delta_commit |= type == "commit" && !depth.empty();
        }
        // If git had stored no commit as a delta, the comparisons below would pass without reading
        // one.
        EXPECT_TRUE(delta_commit) << offsets;
        auto packed = build(repo);
        EXPECT_EQ(render(packed), render(loose)) << offsets;
        EXPECT_EQ(ids(packed), ids(loose)) << offsets;
        // render() and ids() do not cover these three fields, which also come out of the unpacked
        // commit.
        for (std::size_t i = 0; i < packed.rows.size(); ++i) {
            EXPECT_EQ(packed.rows[i].author, loose.rows[i].author);
            EXPECT_EQ(packed.rows[i].email, loose.rows[i].email);
            EXPECT_EQ(packed.rows[i].time, loose.rows[i].time);
        }
    }
}

namespace {

// Like build(), but a graph that cannot be built is an answer and not a test failure: its message
// goes into `error` and the graph is empty. Success sets `error` to "", so one string can serve
// several builds in a row.
graph::Graph build_or_fail(const Repo& repo, std::string& error) {
    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    EXPECT_TRUE(r.ok());
    auto g = graph::build(r->get(), 50000);
    error = g ? "" : g.error().message;
    return g ? std::move(*g) : graph::Graph{};
}

void write_commit_graph(Repo& repo) { repo.git({"commit-graph", "write", "--reachable"}); }

}  // namespace

TEST(Graph, ACommitThatCannotBeReadFailsTheCall) {
    struct Case {
        const char* name;
        bool packed;
        bool graph_file;
    };
    const Case cases[] = {
        {"loose object deleted", false, false},
        {"loose object deleted, commit-graph file", false, true},
        {"packed entry turned into a blob", true, false},
        {"packed entry turned into a blob, commit-graph file", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo repo;
        for (int i = 0; i < 5; ++i) repo.commit("c" + std::to_string(i), "f.txt", std::to_string(i));
        // The commit in the middle of five: no reference points to it, so it is reached only as
        // the parent of the next one.
        std::string lost = repo.rev("HEAD~2");
        // A window of 0 stores every object whole. The entry then carries the plain commit type,
        // which the change below can turn into another.
        if (c.packed) repo.git({"repack", "-adfq", "--window=0"});
        // Written before the damage, while git can still read every commit. The file goes on
        // listing the lost commit and its parents, so a walk that trusted it alone would pass over
        // the gap.
        if (c.graph_file) write_commit_graph(repo);
        if (!c.packed) {
            // A loose object's directory is named by the first two hex digits of its id and the
            // file by the other 38.
            repo.remove(".git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2));
        } else {
            // The entry's type bits say blob: the reader must not take it for
            // another object, nor leave the commit out.
            velmor_test::PackFiles files(repo.path());
            std::string pack = velmor_test::slurp(files.pack);
            auto at = files.offset(files.position(lost));
            // The mask keeps the top bit, which says that the size goes on in the next byte, and
            // the low four bits of the size; only the three type bits between them change. A first
            // byte of 0x9c becomes 0x8c under the mask and 0xbc with the blob type.
            pack[at] = char((pack[at] & 0x8f) | 3 << 4);
            velmor_test::spit(files.pack, pack);
        }
        std::string error;
        auto g = build_or_fail(repo, error);
        EXPECT_TRUE(g.rows.empty());
        if (!c.packed)
            EXPECT_EQ(error, "the history is incomplete: commit " + lost + " is missing — the repository may be damaged");
        else
            EXPECT_FALSE(error.empty());
        // The layout fails as it starts, before it hands over any row: a
        // caller that sends the rows on as they come never sends a part.
        auto opened = velmor_core::discover_open(repo.str());
        ASSERT_TRUE(opened.ok());
        EXPECT_FALSE(graph::Layout::start(opened->get(), 50000).ok());
        // git agrees that the history cannot be read.
        EXPECT_NE(repo.try_git({"-c", "core.commitGraph=false", "rev-list", "--all"}).status, 0);
    }
}

TEST(Graph, TimesBeyondTheCommitGraphFileGiveTheSameRows) {
    // The file keeps 34 bits of a commit time: year 2514 and negative times
    // do not fit, and tips are ordered by their times.
    Repo repo;
    repo.commit("base");
    std::string tree = velmor_test::chomp(repo.git({"rev-parse", "HEAD^{tree}"}));
    std::string base = repo.rev("HEAD");
    const std::pair<const char*, const char*> tips[] = {
        {"future", "17179870184"},  // 2^34 + 1000
        {"negative", "-1000"},
        {"now", "1700000000"},
        {"far", "34359738368"},  // 2^35
    };
    for (const auto& [name, time] : tips) {
        // The committer's time has to be the odd one, as rows are ordered by it. All four tips
        // hang on base, so their times alone decide their order.
        std::string raw = "tree " + tree + "\nparent " + base + "\nauthor A <a@example.com> " + time +
                          " +0000\ncommitter C <c@example.com> " + time + " +0000\n\n" + name + "\n";
        std::string id = velmor_test::chomp(repo.git({"hash-object", "-t", "commit", "-w", "--stdin", "--literally"}, raw));
        repo.git({"update-ref", std::string("refs/heads/") + name, id});
    }
    std::string error;
    auto plain = build_or_fail(repo, error);
    ASSERT_EQ(error, "");
    std::vector<std::string> order;
    for (const auto& row : plain.rows) order.push_back(row.summary + " " + std::to_string(row.time));
    // Base comes last although "negative" is older by its time, because a parent never precedes
    // its child. Its own time is taken from the row, as only its place matters here.
    EXPECT_EQ(order, (std::vector<std::string>{"far 34359738368", "future 17179870184", "now 1700000000", "negative -1000",
                                               "base " + std::to_string(plain.rows.back().time)}));
    write_commit_graph(repo);
    auto with_file = build_or_fail(repo, error);
    ASSERT_EQ(error, "");
    // Cut to 34 bits, "future" would read as 1000 and "far" as 0, and both would sink below "now";
    // equal rows show that the real times were used.
    EXPECT_EQ(render(with_file), render(plain));
    EXPECT_EQ(ids(with_file), ids(plain));
    for (std::size_t i = 0; i < plain.rows.size() && i < with_file.rows.size(); ++i)
        EXPECT_EQ(with_file.rows[i].time, plain.rows[i].time);
}

TEST(Graph, ACommitGraphFanoutOffByOneGivesOneRowPerCommit) {
    Repo repo;
    for (int i = 0; i < 12; ++i) repo.commit("c" + std::to_string(i), "f.txt", std::to_string(i));
    repo.git({"checkout", "-q", "-b", "side", "HEAD~6"});
    repo.commit("side");
    repo.git({"checkout", "-q", "main"});
    // A commit reached both as a tip (found by id) and as a parent (found by
    // its position in the file).
    repo.git({"branch", "mark", "main~3"});
    git_oid mark = *velmor_core::parse_full_oid(repo.rev("mark"));
    std::string error;
    auto plain = build_or_fail(repo, error);
    write_commit_graph(repo);
    // End the mark's fanout bucket just before it, so that it seems to be in
    // the next bucket, where a look-up by id does not find it.
    auto file = repo.path() / ".git/objects/info/commit-graph";
    std::string data = velmor_test::slurp(file);
    std::size_t fanout = 0, oids = 0;
    // Byte 6 of the header counts the chunks. Their table starts at byte 8 with 12 bytes per
    // entry, a four-letter name and an eight-byte offset; a file this small needs only the
    // offset's low half, found 8 bytes into the entry.
    for (std::size_t i = 0; i < static_cast<unsigned char>(data[6]); ++i) {
        std::size_t entry = 8 + i * 12;
        if (data.compare(entry, 4, "OIDF") == 0) fanout = std::size_t(velmor_test::get32(data, entry + 8));
        if (data.compare(entry, 4, "OIDL") == 0) oids = std::size_t(velmor_test::get32(data, entry + 8));
    }
    ASSERT_NE(fanout, 0u);
    ASSERT_NE(oids, 0u);
    // The last fanout entry counts all the commits in the file. The loop then looks through the
    // sorted ids one by one for the mark's position, which stays equal to count if it is not
    // there.
    std::uint32_t count = velmor_test::get32(data, fanout + 255 * 4), at = 0;
    while (at < count && data.compare(oids + std::size_t(at) * 20, 20, reinterpret_cast<const char*>(mark.id), 20) != 0) ++at;
    ASSERT_LT(at, count);
    // A fanout entry counts the ids whose first byte is at most its index, so it is also where
    // that bucket ends. With the mark at position 5, an entry of 6 becomes 5, and a search of the
    // bucket stops just short of it.
    velmor_test::put32(data, fanout + std::size_t(mark.id[0]) * 4, at);
    // The checksum is made to match the changed bytes again, so that the wrong fanout entry is the
    // only thing amiss with the file.
    velmor_test::fix_checksum(data);
    velmor_test::spit(file, data);
    auto damaged = build_or_fail(repo, error);
    ASSERT_EQ(error, "");
    // If the tip and the parent were taken for two different commits, the mark would get two rows
    // here and the lists would differ.
    EXPECT_EQ(render(damaged), render(plain));
    EXPECT_EQ(ids(damaged), ids(plain));
}
