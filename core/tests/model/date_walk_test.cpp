// The in-memory walk of `tip ^hidden`: the same commits in the same order as
// libgit2's revision walker with its default sorting, and as git rev-list
// where the commit times run forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/model/date_walk.hpp"

using namespace velmor_core;
using velmor_test::Repo;

namespace {

enum class Clock {
    Forward,     // every commit a minute after the one before
    Ties,        // fifteen commits share each minute
    AllEqual,    // one time for every commit
    Skewed,      // some commits older than their parents
};

// A branchy history of `n` commits written with fast-import: each commit on
// one of the last few, some merges of older commits, one unrelated root
// merged in later. Answers the commit ids in order.
std::vector<std::string> random_history(Repo& r, Clock clock, unsigned seed, int n) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::ostringstream s;
    for (int i = 0; i < n; ++i) {
        std::int64_t t = 1700000000;
        switch (clock) {
        case Clock::Forward: t += i * 60; break;
        case Clock::Ties: t += (i / 15) * 60; break;
        case Clock::AllEqual: break;
        case Clock::Skewed: t += i * 60 - (pick(0, 99) < 20 ? pick(0, 3000) : 0); break;
        }
        s << "commit refs/heads/c" << i << "\nmark :" << i + 1 << "\ncommitter T <t@example.com> " << t
          << " +0000\ndata 2\n" << i % 10 << "\n";
        const bool root = i == 0 || i == n / 2;
        if (!root) {
            int first = pick(std::max(0, i - 6), i - 1);
            if (i == n / 2 + 1) first = i - 1;
            s << "from :" << first + 1 << "\n";
            if (pick(0, 99) < 25) {
                int second = pick(std::max(0, i - 40), i - 1);
                if (second != first) s << "merge :" << second + 1 << "\n";
            }
        }
        s << "\n";
    }
    r.git({"fast-import", "--quiet", "--force"}, s.str());
    std::map<int, std::string> ids;
    std::istringstream refs(r.git({"for-each-ref", "--format=%(refname:short) %(objectname)", "refs/heads/c*"}));
    std::string name, id;
    while (refs >> name >> id) ids[std::stoi(name.substr(1))] = id;
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(ids.at(i));
    return out;
}

std::vector<std::string> libgit2_walk(git_repository* repo, const std::string& tip, const std::string& hidden) {
    Revwalk walk;
    EXPECT_EQ(git_revwalk_new(out(walk), repo), 0);
    git_oid t = *parse_full_oid(tip), h = *parse_full_oid(hidden);
    EXPECT_EQ(git_revwalk_push(walk.get(), &t), 0);
    EXPECT_EQ(git_revwalk_hide(walk.get(), &h), 0);
    std::vector<std::string> ids;
    git_oid id;
    while (git_revwalk_next(&id, walk.get()) == 0) ids.push_back(hex(id));
    return ids;
}

std::vector<std::string> hex_list(const std::vector<git_oid>& v) {
    std::vector<std::string> out;
    for (const auto& id : v) out.push_back(hex(id));
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty()) out.push_back(l);
    return out;
}

}  // namespace

TEST(DateWalk, SameOrderAsTheRevisionWalkerAndGit) {
    struct Case {
        const char* name;
        Clock clock;
        unsigned seed;
        bool git_agrees;  // git takes the newer starting point first and stops
                          // differently when times run backwards
    };
    const Case cases[] = {
        {"times run forward", Clock::Forward, 1, true},
        {"times run forward, other shape", Clock::Forward, 2, true},
        {"many equal times", Clock::Ties, 3, true},
        {"one time for all", Clock::AllEqual, 4, true},
        {"clock skew", Clock::Skewed, 5, false},
        {"clock skew, other shape", Clock::Skewed, 6, false},
        {"clock skew, third shape", Clock::Skewed, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        const int n = 160;
        auto ids = random_history(r, c.clock, c.seed, n);
        auto repo = velmor_test::open(r);
        DateWalk walk(repo.get());
        std::mt19937 rng(c.seed * 31);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // Several hidden commits per tip, so that walks from one tip share
        // their start.
        int tip = 0;
        for (int k = 0; k < 48; ++k) {
            if (k % 6 == 0) tip = pick(n / 4, n - 1);
            // Mostly a hidden commit below the tip, as a merge base is;
            // sometimes one beside it, the tip itself, or its parent.
            int hidden = k % 8 == 0 ? tip : k % 5 == 0 ? pick(0, n - 1) : pick(std::max(0, tip - 90), tip);
            std::string hidden_id = k % 12 == 7 ? r.rev(ids[tip] + "^") : ids[hidden];
            SCOPED_TRACE("tip c" + std::to_string(tip) + " hidden " + hidden_id);
            auto expected = libgit2_walk(repo.get(), ids[tip], hidden_id);
            const git_oid t = *parse_full_oid(ids[tip]), h = *parse_full_oid(hidden_id);
            for (bool alone : {false, true}) {
                SCOPED_TRACE(alone ? "walked alone" : "sharing the tip's walk");
                auto whole = alone ? walk.newest_alone(t, h, 100000) : walk.newest(t, h, 100000);
                ASSERT_TRUE(whole);
                EXPECT_EQ(hex_list(*whole), expected);
                auto few = alone ? walk.newest_alone(t, h, 5) : walk.newest(t, h, 5);
                ASSERT_TRUE(few);
                auto first = expected;
                first.resize(std::min<size_t>(first.size(), 5));
                EXPECT_EQ(hex_list(*few), first);
            }
            if (c.git_agrees) {
                EXPECT_EQ(expected, lines(r.git({"rev-list", ids[tip], "^" + hidden_id})));
            }
        }
    }
}

// What the repository's commit-graph file lists.
enum class GraphFile {
    None,
    Older,  // the older half of the history, the rest made since
    Chain,  // everything, in a chain of three layers
    Whole,  // everything, in one file
};

// Writes the commit-graph file (or chain) of `kind`, removing any earlier one.
void write_graph_file(Repo& r, GraphFile kind, const std::vector<std::string>& ids) {
    std::filesystem::remove(r.path() / ".git/objects/info/commit-graph");
    std::filesystem::remove_all(r.path() / ".git/objects/info/commit-graphs");
    const int n = int(ids.size());
    switch (kind) {
    case GraphFile::None: break;
    case GraphFile::Older:
        r.git({"commit-graph", "write", "--stdin-commits"}, ids[n / 2 - 1] + "\n" + ids[n / 2 - 3] + "\n");
        break;
    case GraphFile::Chain:
        r.git({"commit-graph", "write", "--split=no-merge", "--stdin-commits"}, ids[n / 3] + "\n");
        r.git({"commit-graph", "write", "--split=no-merge", "--stdin-commits"}, ids[2 * n / 3] + "\n");
        r.git({"commit-graph", "write", "--split=no-merge", "--reachable"});
        ASSERT_TRUE(std::filesystem::exists(r.path() / ".git/objects/info/commit-graphs/commit-graph-chain"));
        break;
    case GraphFile::Whole: r.git({"commit-graph", "write", "--reachable"}); break;
    }
}

// The commits of several tips that one hidden commit does not reach, against
// git's own answer: everything the tips reach less everything the hidden
// commit reaches, each listed in full. The walk reads what it can from the
// commit-graph file; where the file lists every commit its levels make the
// answer exact even with clock skew.
TEST(DateWalk, ManyTipsGiveTheCommitsTheHiddenOneDoesNotReach) {
    struct Case {
        const char* name;
        Clock clock;
        unsigned seed;
        bool exact;  // with clock skew a few commits the hidden one reaches may be kept
    };
    const Case cases[] = {
        {"times run forward", Clock::Forward, 11, true},
        {"times run forward, other shape", Clock::Forward, 12, true},
        {"many equal times", Clock::Ties, 13, true},
        {"one time for all", Clock::AllEqual, 14, true},
        {"clock skew", Clock::Skewed, 15, false},
        {"clock skew, other shape", Clock::Skewed, 16, false},
    };
    const std::pair<GraphFile, const char*> files[] = {
        {GraphFile::None, "no commit-graph file"},
        {GraphFile::Older, "a commit-graph file of the older half"},
        {GraphFile::Chain, "a chain of commit-graph files"},
        {GraphFile::Whole, "a commit-graph file of everything"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        const int n = 160;
        auto ids = random_history(r, c.clock, c.seed, n);
        std::map<std::string, std::vector<std::string>> parents_of;
        for (const auto& line : lines(r.git({"rev-list", "--all", "--parents"}))) {
            std::istringstream in(line);
            std::string id, p;
            in >> id;
            while (in >> p) parents_of[id].push_back(p);
        }
        struct Set {
            std::string trace;
            std::vector<git_oid> tips;
            git_oid hidden;
            std::vector<std::string> expected;
        };
        std::vector<Set> sets;
        std::mt19937 rng(c.seed * 17);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int k = 0; k < 40; ++k) {
            // Mostly a hidden commit below the tips, as the trunk lies below
            // the branches; sometimes one above some of them, or a tip itself.
            const int hidden = k % 7 == 3 ? pick(n / 2, n - 1) : pick(n / 4, n - 1);
            std::vector<int> tips;
            const int count = k % 9 == 0 ? 1 : pick(2, 9);
            for (int i = 0; i < count; ++i) tips.push_back(pick(std::max(0, hidden - 60), n - 1));
            if (k % 10 == 4) tips.push_back(hidden);
            if (k % 8 == 5) tips.push_back(tips.front());  // given twice
            Set set;
            set.trace = "hidden c" + std::to_string(hidden) + ", tips";
            for (int t : tips) set.trace += " c" + std::to_string(t);
            std::vector<std::string> args{"rev-list"};
            for (int t : tips) {
                args.push_back(ids[t]);
                set.tips.push_back(*parse_full_oid(ids[t]));
            }
            set.hidden = *parse_full_oid(ids[hidden]);
            auto reached = lines(r.git(args));
            auto below_hidden = lines(r.git({"rev-list", ids[hidden]}));
            std::sort(reached.begin(), reached.end());
            std::sort(below_hidden.begin(), below_hidden.end());
            std::set_difference(reached.begin(), reached.end(), below_hidden.begin(), below_hidden.end(),
                                std::back_inserter(set.expected));
            sets.push_back(std::move(set));
        }

        for (const auto& [file, file_name] : files) {
            SCOPED_TRACE(file_name);
            write_graph_file(r, file, ids);
            auto repo = velmor_test::open(r);
            // One table for every walk, as the stacks model keeps it: walks
            // also run over commits an earlier one read.
            DateWalk walk(repo.get());
            ASSERT_EQ(walk.graph_file() != nullptr, file != GraphFile::None);
            const bool exact = c.exact || file == GraphFile::Chain || file == GraphFile::Whole;
            for (const auto& set : sets) {
                SCOPED_TRACE(set.trace);
                std::vector<std::string> got;
                auto walked = walk.reachable(set.tips, set.hidden, 100000,
                                             [&](const git_oid& x, std::vector<git_oid>&& ps) {
                                                 got.push_back(hex(x));
                                                 EXPECT_EQ(hex_list(ps), parents_of[hex(x)]) << hex(x);
                                             });
                ASSERT_EQ(walked, DateWalk::Walked::Done);
                std::sort(got.begin(), got.end());
                EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a commit given twice";
                if (exact) {
                    EXPECT_EQ(got, set.expected);
                } else {
                    EXPECT_TRUE(std::includes(got.begin(), got.end(), set.expected.begin(), set.expected.end()));
                }

                // The bound: exactly as many as come out is still whole.
                if (!got.empty()) {
                    size_t visited = 0;
                    auto count_them = [&](const git_oid&, std::vector<git_oid>&&) { ++visited; };
                    EXPECT_EQ(walk.reachable(set.tips, set.hidden, got.size() - 1, count_them),
                              DateWalk::Walked::TooMany);
                    EXPECT_EQ(visited, 0u);
                    EXPECT_EQ(walk.reachable(set.tips, set.hidden, got.size(), count_them), DateWalk::Walked::Done);
                    EXPECT_EQ(visited, got.size());
                }
            }
        }
    }
}

TEST(DateWalk, MissingCommitLeavesTheWalkToTheCaller) {
    Repo r;
    r.commit("one", "a.txt", "1\n");
    auto two = r.commit("two", "a.txt", "2\n");
    auto repo = velmor_test::open(r);
    DateWalk walk(repo.get());
    EXPECT_FALSE(walk.newest(*parse_full_oid(two), *parse_full_oid(std::string(40, 'e')), 10));
    EXPECT_FALSE(walk.newest_alone(*parse_full_oid(two), *parse_full_oid(std::string(40, 'e')), 10));
    bool visited = false;
    auto visit = [&](const git_oid&, std::vector<git_oid>&&) { visited = true; };
    const git_oid missing = *parse_full_oid(std::string(40, 'e'));
    EXPECT_EQ(walk.reachable({*parse_full_oid(two)}, missing, 10, visit), DateWalk::Walked::Unreadable);
    EXPECT_EQ(walk.reachable({missing}, *parse_full_oid(two), 10, visit), DateWalk::Walked::Unreadable);
    EXPECT_FALSE(visited);
    // The walker is whole again afterwards.
    auto all = walk.newest(*parse_full_oid(two), *parse_full_oid(r.rev("HEAD~1")), 10);
    ASSERT_TRUE(all);
    EXPECT_EQ(hex_list(*all), std::vector<std::string>{two});
}

// Of a few commits, the one that reaches all the others, against git's
// independent commits of the same set: found exactly when git names a single
// one and the commit-graph file lists them all, never one git does not name.
TEST(DateWalk, TopOfAFewCommitsIsGitsOnlyIndependentOne) {
    Repo r;
    const auto ids = random_history(r, Clock::Skewed, 21, 160);
    std::mt19937 rng(22);
    auto pick = [&] { return ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)]; };
    std::vector<std::vector<std::string>> sets;
    for (int i = 0; i < 24; ++i) {
        std::vector<std::string> set;
        const int size = 2 + i % 3;
        for (int k = 0; k < size; ++k) set.push_back(pick());
        sets.push_back(set);
    }
    // Sets along one line of history, where a single one always reaches the rest.
    for (int i = 0; i < 6; ++i) {
        const std::string tip = pick();
        auto below = lines(r.git({"rev-list", "--max-count=40", tip}));
        sets.push_back({tip, below[below.size() / 2], below.back()});
    }
    std::vector<std::string> independent;
    for (const auto& set : sets) {
        std::vector<std::string> args{"merge-base", "--independent"};
        args.insert(args.end(), set.begin(), set.end());
        auto found = lines(r.git(args));
        independent.push_back(found.size() == 1 ? found.front() : "-");
    }
    for (GraphFile kind : {GraphFile::None, GraphFile::Older, GraphFile::Chain, GraphFile::Whole}) {
        SCOPED_TRACE(int(kind));
        write_graph_file(r, kind, ids);
        auto repo = velmor_test::open(r.str());
        DateWalk walk(repo.get());
        int answered = 0;
        for (size_t i = 0; i < sets.size(); ++i) {
            std::vector<git_oid> set;
            for (const auto& id : sets[i]) set.push_back(*parse_full_oid(id));
            auto top = walk.top_of(set, 1000000);
            if (top) {
                ++answered;
                EXPECT_EQ(hex(*top), independent[i]) << "set " << i;
            } else if (kind == GraphFile::Chain || kind == GraphFile::Whole) {
                EXPECT_EQ(independent[i], "-") << "set " << i;
            }
        }
        if (kind == GraphFile::None) {
            EXPECT_EQ(answered, 0);
        }
    }
}

// Merge bases found in memory are git's (and libgit2's) where the two commits
// have one best common ancestor, whatever the clock; of several (criss-cross
// merges), libgit2's choice.
TEST(DateWalk, MergeBaseIsGitsWhereThereIsOne) {
    for (Clock clock : {Clock::Forward, Clock::Ties, Clock::Skewed}) {
        SCOPED_TRACE(int(clock));
        Repo r;
        const auto ids = random_history(r, clock, 31 + unsigned(clock), 150);
        std::mt19937 rng(32);
        auto pick = [&] { return ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)]; };
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 0; i < 60; ++i) pairs.emplace_back(pick(), pick());
        pairs.emplace_back(ids[10], ids[10]);
        pairs.emplace_back(ids[5], ids[40]);             // often one below the other
        pairs.emplace_back(ids[1], ids[ids.size() / 2]);  // the unrelated root: no common history
        std::vector<std::vector<std::string>> gits;
        for (const auto& [x, y] : pairs) {
            auto run = r.try_git({"merge-base", "--all", x, y});
            gits.push_back(run.status == 0 ? lines(run.out) : std::vector<std::string>{});
        }
        for (GraphFile kind : {GraphFile::None, GraphFile::Chain}) {
            SCOPED_TRACE(int(kind));
            write_graph_file(r, kind, ids);
            auto repo = velmor_test::open(r.str());
            DateWalk walk(repo.get());
            int unique = 0, answered = 0;
            for (size_t i = 0; i < pairs.size(); ++i) {
                SCOPED_TRACE(pairs[i].first + " " + pairs[i].second);
                auto found = walk.merge_base(*parse_full_oid(pairs[i].first), *parse_full_oid(pairs[i].second));
                if (gits[i].size() == 1) ++unique;
                if (!found) {
                    EXPECT_NE(gits[i].size(), 1u);
                    continue;
                }
                ++answered;
                ASSERT_GE(gits[i].size(), 1u);
                if (gits[i].size() == 1) {
                    EXPECT_EQ(hex(*found), gits[i].front());
                }
                git_oid theirs, x = *parse_full_oid(pairs[i].first), y = *parse_full_oid(pairs[i].second);
                ASSERT_EQ(git_merge_base(&theirs, repo.get(), &x, &y), 0);
                EXPECT_EQ(hex(*found), hex(theirs));
            }
            EXPECT_GT(unique, 20);
            EXPECT_GE(answered, unique);
        }
    }
}

// The best common ancestors of one commit and any of several others are
// git's (`git merge-base --all A B C...`) and libgit2's, as sets.
TEST(DateWalk, MergeBasesOfOneAndSeveralAreGits) {
    for (Clock clock : {Clock::Forward, Clock::Ties, Clock::Skewed}) {
        SCOPED_TRACE(int(clock));
        Repo r;
        const auto ids = random_history(r, clock, 51 + unsigned(clock), 150);
        std::mt19937 rng(52);
        auto pick = [&] { return ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)]; };
        std::vector<std::vector<std::string>> sets;
        for (int i = 0; i < 40; ++i) {
            std::vector<std::string> set{pick()};
            for (int k = 1 + i % 3; k > 0; --k) set.push_back(pick());
            sets.push_back(set);
        }
        sets.push_back({ids[1], ids[ids.size() / 2], ids[ids.size() - 1]});  // the unrelated root among them
        std::vector<std::vector<std::string>> gits;
        for (const auto& set : sets) {
            std::vector<std::string> args{"merge-base", "--all"};
            args.insert(args.end(), set.begin(), set.end());
            auto run = r.try_git(args);
            auto found = run.status == 0 ? lines(run.out) : std::vector<std::string>{};
            std::sort(found.begin(), found.end());
            gits.push_back(found);
        }
        for (GraphFile kind : {GraphFile::None, GraphFile::Chain}) {
            SCOPED_TRACE(int(kind));
            write_graph_file(r, kind, ids);
            auto repo = velmor_test::open(r.str());
            DateWalk walk(repo.get());
            for (size_t i = 0; i < sets.size(); ++i) {
                std::vector<git_oid> input;
                for (const auto& id : sets[i]) input.push_back(*parse_full_oid(id));
                auto found = walk.merge_bases(input.front(), std::vector<git_oid>(input.begin() + 1, input.end()));
                ASSERT_TRUE(found.has_value());
                std::vector<std::string> ours;
                for (const auto& id : *found) ours.push_back(hex(id));
                std::sort(ours.begin(), ours.end());
                EXPECT_EQ(ours, gits[i]) << i;
                git_oidarray many{};
                std::vector<std::string> theirs;
                if (git_merge_bases_many(&many, repo.get(), input.size(), input.data()) == 0)
                    for (size_t k = 0; k < many.count; ++k) theirs.push_back(hex(many.ids[k]));
                git_oidarray_dispose(&many);
                std::sort(theirs.begin(), theirs.end());
                EXPECT_EQ(ours, theirs) << i;
            }
        }
    }
}

// Criss-cross merges leave two best common ancestors: libgit2 gives the
// newer one, and so does the walk; between two of the same time it is asked.
TEST(DateWalk, MergeBaseOfACrissCrossIsLibgit2sChoice) {
    for (bool same_time : {false, true}) {
        SCOPED_TRACE(same_time);
        Repo r;
        // m0 <- x1, m0 <- y1; x2 = x1 + y1, y2 = y1 + x1.
        auto commit = [](const std::string& name, int mark, long t, const std::string& from, const std::string& merge) {
            std::string s = "commit refs/heads/" + name + "\nmark :" + std::to_string(mark) +
                            "\ncommitter T <t@example.com> " + std::to_string(t) + " +0000\ndata 2\n" + name.substr(0, 1) + "\n";
            if (!from.empty()) s += "from " + from + "\n";
            if (!merge.empty()) s += "merge " + merge + "\n";
            return s + "\n";
        };
        const long y1_time = same_time ? 1700000100 : 1700000200;
        std::string text = commit("m0", 1, 1700000000, "", "") + commit("x1", 2, 1700000100, ":1", "") +
                           commit("y1", 3, y1_time, ":1", "") + commit("x2", 4, 1700000300, ":2", ":3") +
                           commit("y2", 5, 1700000400, ":3", ":2");
        r.git({"fast-import", "--quiet", "--force"}, text);
        auto bases = lines(r.git({"merge-base", "--all", "x2", "y2"}));
        ASSERT_EQ(bases.size(), 2u);
        auto repo = velmor_test::open(r.str());
        DateWalk walk(repo.get());
        git_oid x = *parse_full_oid(r.rev("x2")), y = *parse_full_oid(r.rev("y2")), theirs;
        ASSERT_EQ(git_merge_base(&theirs, repo.get(), &x, &y), 0);
        auto found = walk.merge_base(x, y);
        if (same_time) {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(hex(*found), hex(theirs));
            EXPECT_EQ(hex(*found), r.rev("y1"));
        }
    }
}
