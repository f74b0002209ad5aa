// Change matching: patch ids against git's own, shapes, the bounded walks and
// the squash landing search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/model/change.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/text.hpp"

using namespace velmor_core;
using velmor_test::Repo;

namespace {

git_oid oid(const std::string& hex) { return *parse_full_oid(hex); }

std::string words(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// Empty commits on top of `from`, written in one go; returns the last id.
std::string empty_commits(Repo& r, const std::string& branch, const std::string& from, int n) {
    std::ostringstream s;
    for (int i = 0; i < n; ++i) {
        s << "commit refs/heads/" << branch << "\ncommitter T <t@example.com> " << 1800000000 + i
          << " +0000\ndata 2\nx\n";
        if (i == 0) s << "from " << from << "\n";
        s << "\n";
    }
    r.git({"fast-import", "--quiet", "--force"}, s.str());
    return r.rev(branch);
}

}  // namespace

// libgit2's patch id is git's stable patch id (the one that does not depend
// on the order of the files in the diff).
TEST(Change, PatchIdsAreGitsStablePatchIds) {
    Repo r;
    r.write("a.txt", "1\n2\n3\n");
    r.write("z.txt", "z\n");
    r.write("[x].txt", "pattern\n");
    r.write("deep/er/f.txt", "f\n");
    const std::string base_commit = r.commit("base");
    std::vector<std::string> commits;
    commits.push_back(r.commit("one file", "a.txt", "1\ntwo\n3\n"));
    r.write("z.txt", "zz\n");
    r.write("dir/new.txt", "new\n");
    r.write("a.txt", "1\ntwo\n3\n4\n");
    commits.push_back(r.commit("three files, unsorted by patch order"));
    r.git({"mv", "z.txt", "y.txt"});
    commits.push_back(r.commit_staged("rename without detection"));
    r.remove("dir/new.txt");
    commits.push_back(r.commit("delete"));
    // Names a pattern would read otherwise, a name that is no UTF-8, a deep
    // file beside untouched ones, a folder that became a file.
    r.write("[x].txt", "pattern 2\n");
    r.write("raw\xff.txt", "bytes\n");
    r.write("deep/er/f.txt", "f2\n");
    commits.push_back(r.commit("literal names"));
    r.git({"rm", "-rq", "deep/er"});
    r.write("deep/er", "a file now\n");
    commits.push_back(r.commit("folder to file"));
    auto repo = velmor_test::open(r);
    auto base = oid(base_commit);
    auto ids = own_patch_ids(repo.get(), oid(r.rev("HEAD")), base);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), commits.size());
    for (size_t i = 0; i < commits.size(); ++i) {
        const auto& c = commits[commits.size() - 1 - i];  // newest first
        auto shown = r.git({"show", "--no-renames", "--format=", c});
        auto stable = r.git({"patch-id", "--stable"}, shown).substr(0, 40);
        EXPECT_EQ(hex((*ids)[i].patch_id), stable) << c;
        EXPECT_EQ(hex((*ids)[i].commit), c);
        auto between = patch_id_between(repo.get(), oid(c + ""), oid(c));
        EXPECT_FALSE(between);  // a commit against itself changes nothing
        auto parent = patch_id_between(repo.get(), oid(r.rev(c + "^")), oid(c));
        ASSERT_TRUE(parent);
        EXPECT_EQ(hex(*parent), stable);
    }
}

// An empty change has no patch id: git prints none, and libgit2's id of an
// empty diff is the same for every empty commit.
TEST(Change, EmptyChangesHaveNoPatchId) {
    Repo r;
    r.commit("base", "f", "1\n");
    auto e1 = r.commit("empty");
    auto c = r.commit("real", "f", "2\n");
    auto e2 = r.commit("empty again");
    EXPECT_EQ(r.git({"patch-id", "--stable"}, r.git({"show", e1})), "");
    auto repo = velmor_test::open(r);
    auto ids = own_patch_ids(repo.get(), oid(e2), oid(r.rev("HEAD~3")));
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ(hex((*ids)[0].commit), c);
    EXPECT_FALSE(patch_id_between(repo.get(), oid(c), oid(e2)));
    // Shapes still list every commit; an empty one touches no path.
    auto shapes = own_shapes(repo.get(), oid(e2), oid(r.rev("HEAD~3")));
    ASSERT_TRUE(shapes);
    ASSERT_EQ(shapes->size(), 3u);
    EXPECT_TRUE((*shapes)[0].paths.empty());
    EXPECT_EQ(words((*shapes)[1].paths), "f");
}

TEST(Change, ShapesAreSortedPathsOldestFirstAndMatchGit) {
    Repo r;
    r.write("b.txt", "b\n");
    r.write("link", "target\n");
    auto base = r.commit("base");
    r.write("sub/z.txt", "z\n");
    r.write("a.txt", "a\n");
    r.write("b.txt", "bb\n");
    auto c1 = r.commit("three paths");
    // A file turned into a symbolic link is a deletion and an addition of one
    // path: the path appears twice.
    r.remove("link");
    r.git({"rm", "-q", "--cached", "link"});
    ASSERT_EQ(::symlink("a.txt", (r.path() / "link").c_str()), 0);
    auto c2 = r.commit("type change");
    auto repo = velmor_test::open(r);
    auto shapes = own_shapes(repo.get(), oid(c2), oid(base));
    ASSERT_TRUE(shapes);
    ASSERT_EQ(shapes->size(), 2u);
    EXPECT_EQ(hex((*shapes)[0].commit), c1);
    EXPECT_EQ(words((*shapes)[0].paths), "a.txt b.txt sub/z.txt");
    auto git_paths = r.git({"diff-tree", "--no-commit-id", "--name-only", "-r", c1});
    EXPECT_EQ(git_paths, "a.txt\nb.txt\nsub/z.txt\n");
    EXPECT_EQ(words((*shapes)[1].paths), "link link");
}

namespace {

// The paths of libgit2's diff of a commit against its parent, sorted: what a
// shape has always been.
std::vector<std::string> diff_paths_of(git_repository* repo, const std::string& hex_id) {
    Commit c, p;
    Tree t, pt;
    git_oid id = oid(hex_id);
    EXPECT_EQ(git_commit_lookup(out(c), repo, &id), 0);
    EXPECT_EQ(git_commit_parent(out(p), c.get(), 0), 0);
    EXPECT_EQ(git_commit_tree(out(t), c.get()), 0);
    EXPECT_EQ(git_commit_tree(out(pt), p.get()), 0);
    Diff d;
    EXPECT_EQ(git_diff_tree_to_tree(out(d), repo, pt.get(), t.get(), nullptr), 0);
    std::vector<std::string> paths;
    for (size_t i = 0; i < git_diff_num_deltas(d.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(d.get(), i);
        paths.push_back(lossy_utf8(delta->new_file.path ? delta->new_file.path : delta->old_file.path));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// Shapes are worked out by comparing the two trees where they differ; they
// must list what a diff of the trees lists, for every kind of change.
TEST(Change, ShapesListWhatADiffOfTheTreesLists) {
    Repo r;
    r.write("a.txt", "a\n");
    r.write("dir/x.txt", "x\n");
    r.write("dir/deep/y.txt", "y\n");
    r.write("dir/deep/z.txt", "z\n");
    r.write("exe.sh", "#!/bin/sh\n");
    r.write("same/one.txt", "1\n");
    r.write("other/two.txt", "2\n");
    ASSERT_EQ(::symlink("a.txt", (r.path() / "ln").c_str()), 0);
    auto base = r.commit("base");
    const std::string gitlink = r.rev("HEAD");
    std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"mode only", [&] { r.git({"update-index", "--chmod=+x", "exe.sh"}); }},
        {"deep edit beside untouched folders", [&] { r.write("dir/deep/y.txt", "yy\n"); r.git({"add", "-A"}); }},
        {"file becomes a folder", [&] {
             r.remove("a.txt");
             r.write("a.txt/inner.txt", "in\n");
             r.git({"add", "-A"});
         }},
        {"folder becomes a file", [&] {
             r.git({"rm", "-rq", "dir/deep"});
             r.write("dir/deep", "now a file\n");
             r.git({"add", "-A"});
         }},
        {"link becomes a file", [&] {
             r.remove("ln");
             r.write("ln", "plain\n");
             r.git({"add", "-A"});
         }},
        {"submodule added", [&] { r.git({"update-index", "--add", "--cacheinfo", "160000," + gitlink + ",mod"}); }},
        {"submodule moved", [&] { r.git({"update-index", "--cacheinfo", "160000," + base + ",mod"}); }},
        {"submodule becomes a file", [&] {
             r.git({"rm", "-q", "--cached", "mod"});
             r.write("mod", "file\n");
             r.git({"add", "mod"});
         }},
        {"names outside ASCII and UTF-8", [&] {
             r.write("\xc3\xa9t\xc3\xa9.txt", "summer\n");
             r.write("raw\xff.txt", "bytes\n");
             r.git({"add", "-A"});
         }},
        {"move between folders", [&] { r.git({"mv", "same/one.txt", "other/one.txt"}); }},
        {"whole folder removed", [&] { r.git({"rm", "-rq", "other"}); }},
        {"nothing changed", [&] {}},
    };
    std::vector<std::pair<std::string, std::string>> made;
    for (auto& [name, change] : steps) {
        change();
        made.emplace_back(name, r.commit_staged(name));
    }
    auto repo = velmor_test::open(r);
    auto shapes = own_shapes(repo.get(), oid(made.back().second), oid(base));
    // The same lists through the diffs that patch ids need.
    auto with_ids = own_commits(repo.get(), oid(made.back().second), {oid(base)}, true);
    ASSERT_TRUE(shapes);
    ASSERT_TRUE(with_ids);
    ASSERT_EQ(shapes->size(), made.size());
    ASSERT_EQ(with_ids->shapes.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].first);
        EXPECT_EQ(hex((*shapes)[i].commit), made[i].second);
        auto expected = diff_paths_of(repo.get(), made[i].second);
        EXPECT_EQ(words((*shapes)[i].paths), words(expected));
        EXPECT_EQ(words(with_ids->shapes[i].paths), words(expected));
    }
}

TEST(Change, OwnListsSkipMergesAndStopAtTheBase) {
    Repo r;
    auto base = r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "side"});
    auto s1 = r.commit("side", "s", "1\n");
    r.git({"checkout", "-q", "-b", "topic", "main"});
    auto t1 = r.commit("t1", "t", "1\n");
    r.git({"merge", "-q", "--no-edit", "side"});
    auto t2 = r.commit("t2", "t", "2\n");
    auto repo = velmor_test::open(r);

    struct Case {
        std::string tip, base;
        std::vector<std::string> ids;  // newest first
    } cases[] = {
        {t2, base, {t2, t1, s1}},  // the merge is skipped; walk order is newest first
        {t2, t2, {}},
        {t1, t2, {}},  // contained in the base
        {t2, s1, {t2, t1}},
    };
    for (const auto& c : cases) {
        auto own = own_commits(repo.get(), oid(c.tip), {oid(c.base)});
        ASSERT_TRUE(own);
        std::vector<std::string> got, shapes;
        for (const auto& p : own->patch_ids) got.push_back(hex(p.commit));
        for (const auto& s : own->shapes) shapes.push_back(hex(s.commit));
        std::reverse(shapes.begin(), shapes.end());
        EXPECT_EQ(got, c.ids) << c.tip << " " << c.base;
        EXPECT_EQ(shapes, c.ids);
        EXPECT_TRUE(own->complete);
    }
    EXPECT_FALSE(own_patch_ids(repo.get(), oid(std::string(40, '1')), oid(base)));
    EXPECT_FALSE(own_shapes(repo.get(), oid(std::string(40, '1')), oid(base)));
}

TEST(Change, WalksStopAfterFiftySteps) {
    Repo r;
    auto base = r.commit("base", "f", "0\n");
    std::vector<std::string> ids;
    for (int i = 1; i <= 51; ++i) ids.push_back(r.commit("c" + std::to_string(i), "f", std::to_string(i) + "\n"));
    auto repo = velmor_test::open(r);
    auto own = own_commits(repo.get(), oid(ids.back()), {oid(base)});
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->complete);
    ASSERT_EQ(own->shapes.size(), 50u);
    ASSERT_EQ(own->patch_ids.size(), 50u);
    EXPECT_EQ(hex(own->shapes.front().commit), ids[1]);  // the oldest of the 50 newest
    EXPECT_EQ(hex(own->shapes.back().commit), ids[50]);
    EXPECT_EQ(hex(own->patch_ids.front().commit), ids[50]);
    EXPECT_EQ(hex(own->patch_ids.back().commit), ids[1]);
    // Exactly fifty own commits are a whole list.
    auto fifty = own_commits(repo.get(), oid(ids.back()), {oid(ids[0])});
    ASSERT_TRUE(fifty);
    EXPECT_TRUE(fifty->complete);
    EXPECT_EQ(fifty->shapes.size(), 50u);
}

TEST(Change, SquashLandingFindsTheOneTrunkCommitCarryingTheChange) {
    Repo r;
    auto base = r.commit("base", "f", "0\n");
    r.git({"checkout", "-q", "-b", "topic"});
    r.commit("t1", "a", "1\n");
    auto topic = r.commit("t2", "b", "2\n");
    r.git({"checkout", "-q", "-b", "split", "main"});
    auto s1 = r.commit("s1", "c", "1\n");
    auto split = r.commit("s2", "d", "1\n");
    r.git({"checkout", "-q", "-b", "deep", "main"});
    auto deep = r.commit("deep", "e", "1\n");
    r.git({"checkout", "-q", "-b", "wide", "main"});
    r.write("w/deep/er.txt", "1\n");
    r.write("w/run.sh", "echo\n");
    r.commit("wide 1");
    r.git({"rm", "-q", "f"});
    r.git({"update-index", "--chmod=+x", "w/run.sh"});
    ASSERT_EQ(::symlink("w/run.sh", (r.path() / "link").c_str()), 0);
    r.write("w/deep/er.txt", "2\n");
    auto wide = r.commit("wide 2");
    r.git({"checkout", "-q", "-b", "blank", "main"});
    auto blank = r.commit("blank");  // only an empty commit
    r.git({"checkout", "-q", "main"});
    r.commit("unrelated", "g", "1\n");
    r.git({"merge", "-q", "--squash", "topic"});
    auto landing = r.commit_staged("squashed topic");
    r.git({"cherry-pick", s1, split});  // lands as two commits
    r.commit("empty on trunk");         // must not match `blank`
    r.git({"merge", "-q", "--squash", "wide"});
    auto wide_landing = r.commit_staged("squashed wide");
    r.git({"merge", "-q", "--squash", "deep"});
    auto deep_landing = r.commit_staged("squashed deep");
    auto tip = empty_commits(r, "main", deep_landing, 300);
    auto within = r.rev("main~1");  // deep's landing is the 300th commit from here
    auto repo = velmor_test::open(r);

    struct Case {
        std::string tip, trunk;
        std::optional<std::string> landing;
    } cases[] = {
        {deep, within, deep_landing},
        {deep, tip, std::nullopt},  // the 301st
        {topic, deep_landing, landing},
        {wide, deep_landing, wide_landing},
        {topic, within, std::nullopt},
        {split, deep_landing, std::nullopt},
        {blank, deep_landing, std::nullopt},
        {base, deep_landing, std::nullopt},  // contained in the trunk
    };
    PatchIdCache cache;
    for (const auto& c : cases) {
        for (PatchIdCache* with : {static_cast<PatchIdCache*>(nullptr), &cache}) {
            auto got = squash_landing(repo.get(), oid(c.tip), oid(c.trunk), with);
            EXPECT_EQ(got ? std::optional<std::string>(hex(*got)) : std::nullopt, c.landing)
                << c.tip << (with ? " cached" : "");
        }
    }
    // One walker reset and reused by every search, each left mid-walk by the
    // search before, answers as a new walker does.
    Revwalk shared;
    ASSERT_EQ(git_revwalk_new(out(shared), repo.get()), 0);
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            auto got = squash_landing(repo.get(), oid(c.tip), oid(c.trunk), nullptr, WalkErrors::Count, std::nullopt,
                                      shared.get());
            EXPECT_EQ(got ? std::optional<std::string>(hex(*got)) : std::nullopt, c.landing) << c.tip << " reused walker";
        }
    }
    auto cached = cache.ids.find(oid(landing));
    ASSERT_NE(cached, cache.ids.end());
    ASSERT_TRUE(cached->second);
    EXPECT_EQ(hex(*cached->second), r.git({"patch-id", "--stable"}, r.git({"show", landing})).substr(0, 40));
}
