// Trunk tip, remote-tracking branches, tags and tracking on real repositories.
#include <gtest/gtest.h>

#include <sstream>

#include "fixture.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/model/refs.hpp"

using velmor_test::Repo;
namespace refs = velmor_core::refs;

namespace {

// A failed open is only recorded, since an ASSERT cannot be used in a function that returns a
// value. The test then goes on with an empty Repository, so its later expectations fail too.
velmor_core::Repository open(const Repo& repo) {
    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    EXPECT_TRUE(r.ok());
    return r ? std::move(*r) : velmor_core::Repository();
}

// Folds the optional into text so that one EXPECT_EQ checks both presence and value. "none" can
// never equal a hex id.
std::string tip_text(const std::optional<git_oid>& id) { return id ? velmor_core::hex(*id) : "none"; }

// There is no default case, so a compiler can warn about an enumerator that is not handled. A
// value outside the enum gives "?", which matches no word the tests expect.
const char* landed_word(refs::RemoteLanded l) {
    switch (l) {
        case refs::RemoteLanded::No: return "no";
        case refs::RemoteLanded::Merged: return "merged";
        case refs::RemoteLanded::Squashed: return "squashed";
    }
    return "?";
}

}  // namespace

// The two commits serve as markers: whether the answer is first or second tells which source won.
// The same handle r is kept throughout, so trunk_tip must also notice refs and config that git
// changes after the repository was opened.
TEST(TrunkTip, ConfiguredThenCandidatesThenOriginHead) {
    Repo repo("work");
    std::string first = repo.commit("first");
    std::string second = repo.commit("second");
    auto r = open(repo);
    // No candidate and no origin/HEAD.
    EXPECT_EQ(tip_text(refs::trunk_tip(r.get())), "none");
    // The remote-tracking ref is written directly, so no remote has to exist or be fetched.
    repo.git({"update-ref", "refs/remotes/origin/main", first});
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    EXPECT_EQ(tip_text(refs::trunk_tip(r.get())), first);
    repo.git({"branch", "develop", first});
    EXPECT_EQ(tip_text(refs::trunk_tip(r.get())), first);
    // master at second beats both develop and origin/HEAD, which are at first, so the changed
    // answer shows that candidates come before origin/HEAD and master before develop.
    repo.git({"branch", "master", second});
    EXPECT_EQ(tip_text(refs::trunk_tip(r.get())), second);
    // A configured branch that does not exist falls through to the candidates.
    repo.git({"config", "velmor.trunk", "nothing-here"});
    EXPECT_EQ(tip_text(refs::trunk_tip(r.get())), second);
    // develop loses to master as a candidate, so getting first back can only come from the
    // configured name being asked before the candidates.
    repo.git({"config", "velmor.trunk", "develop"});
    EXPECT_EQ(tip_text(refs::trunk_tip(r.get())), first);
}

TEST(Tags, OrderTargetsAndMessages) {
    Repo repo;
    std::string c1 = repo.commit("one");
    std::string c2 = repo.commit("two");
    repo.git({"tag", "v9", c1});
    repo.git({"tag", "v10", c2});
    repo.git({"tag", "-a", "-m", "  Title\r\nbody text", "v1.0", c1});
    // Verbatim cleanup with an empty text makes a real tag object without a message. Such a tag
    // must read as annotated and yet have no message.
    repo.git({"tag", "-a", "--cleanup=verbatim", "-m", "", "empty", c2});
    repo.git({"tag", "-a", "-m", "on a tag", "nested", "v1.0"});
    // A tag need not lead to a commit: this one names a tree, and its target is then the tree's
    // own id.
    repo.git({"tag", "tree", "HEAD^{tree}"});
    repo.git({"tag", "feature/x", c2});
    // The temporary Repository is gone at the end of this statement, so the returned tags have to
    // own their names, ids and messages.
    auto list = refs::tags(open(repo).get());

    // Same order and peeled targets as git (a tag of a tag is peeled to its
    // commit, which %(*objectname) does not do: checked below).
    std::vector<std::string> got;
    for (const auto& t : list) got.push_back(t.name + " " + (t.name == "nested" ? "" : velmor_core::hex(t.target)));
    std::vector<std::string> want;
    // For a lightweight tag %(*objectname) is empty, and the format falls back to %(objectname).
    // For an annotated one it gives the id of the tagged object. Stripping two components removes
    // refs/tags/ but keeps the slash in feature/x.
    std::istringstream in(repo.git({"for-each-ref", "--sort=-refname",
                                    "--format=%(refname:strip=2) %(if)%(*objectname)%(then)%(*objectname)%(else)%(objectname)%(end)",
                                    "refs/tags"}));
    // The id of nested is blanked on both sides, leaving "nested " with its space, so its place in
    // the order is still compared here while its target is checked on its own further down.
    for (std::string line; std::getline(in, line);) want.push_back(line.starts_with("nested ") ? "nested " : line);
    EXPECT_EQ(got, want);
    EXPECT_EQ(list.front().name, "v9");  // bytes, not versions: "v9" > "v10"

    // Returns a copy. An unknown name records a failure and gives a default Tag, so the remaining
    // expectations still run.
    auto find = [&](const std::string& name) {
        for (const auto& t : list)
            if (t.name == name) return t;
        ADD_FAILURE() << name;
        return refs::Tag{};
    };
    EXPECT_FALSE(find("v9").annotated);
    EXPECT_FALSE(find("v9").message.has_value());
    EXPECT_TRUE(find("v1.0").annotated);
    // Only the first line is reported, without the spaces around it: "  Title\r\nbody text"
    // becomes "Title".
    EXPECT_EQ(find("v1.0").message.value_or("none"), "Title");
    EXPECT_TRUE(find("empty").annotated);
    EXPECT_FALSE(find("empty").message.has_value());
    EXPECT_EQ(velmor_core::hex(find("nested").target), c1);
    EXPECT_EQ(velmor_core::hex(find("tree").target), repo.rev("HEAD^{tree}"));
}

TEST(Tags, CreateAndDelete) {
    Repo repo;
    std::string c1 = repo.commit("one");
    repo.commit("two");
    auto r = open(repo);

    // A message of nothing but whitespace counts as no message. The result is a lightweight tag,
    // whose ref points straight at the commit, as cat-file shows.
    auto light = refs::tag(r.get(), "blank", "HEAD~1", std::string("   \n "));
    ASSERT_TRUE(light.ok()) << light.error().message;
    EXPECT_EQ(velmor_core::hex(*light), c1);
    EXPECT_EQ(repo.git({"cat-file", "-t", "blank"}), "commit\n");

    auto annotated = refs::tag(r.get(), "rel", "HEAD", std::string("  Release\n"));
    ASSERT_TRUE(annotated.ok());
    EXPECT_EQ(repo.git({"cat-file", "-t", "rel"}), "tag\n");
    EXPECT_EQ(velmor_core::hex(*annotated), repo.rev("rel"));
    // In a tag object a blank line ends the headers, hence the two line breaks before the text.
    // The leading spaces show that nothing is trimmed on writing, unlike the message that tags()
    // reports.
    EXPECT_NE(repo.git({"cat-file", "-p", "rel"}).find("\n\n  Release\n"), std::string::npos);  // message kept as sent

    // An existing name is refused and the tag stays.
    auto again = refs::tag(r.get(), "blank", "HEAD", std::nullopt);
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(repo.rev("blank"), c1);
    EXPECT_FALSE(refs::tag(r.get(), "x", "no-such-rev", std::nullopt).ok());

    ASSERT_TRUE(refs::delete_tag(r.get(), "rel").ok());
    // try_git is used because git is expected to fail here: with --verify, a missing ref gives a
    // nonzero status.
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/tags/rel"}).status, 0);
    EXPECT_FALSE(refs::delete_tag(r.get(), "rel").ok());
}

TEST(RemoteBranches, NamesLocalsHeadsAndMerges) {
    Repo repo;
    std::string base = repo.commit("base", "f.txt", "1\n");
    std::string merged = repo.commit("merged work", "f.txt", "2\n");
    repo.git({"checkout", "-q", "-b", "side", base});
    std::string open_work = repo.commit("open work", "g.txt", "x\n");
    repo.git({"checkout", "-q", "main"});
    // The remotes are only configured and never contacted. The refs below them are written with
    // update-ref.
    repo.git({"remote", "add", "origin", "https://example.invalid/r.git"});
    repo.git({"remote", "add", "upstream", "https://example.invalid/u.git"});
    repo.git({"update-ref", "refs/remotes/origin/main", merged});
    repo.git({"update-ref", "refs/remotes/origin/feature/x", base});
    repo.git({"update-ref", "refs/remotes/origin/side", open_work});
    repo.git({"update-ref", "refs/remotes/upstream/a-first", open_work});
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    repo.git({"branch", "feature/x", base});

    auto list = refs::remote_branches(open(repo).get());
    ASSERT_TRUE(list.ok());
    std::vector<std::string> got;
    for (const auto& b : *list)
        got.push_back(b.remote + " " + b.name + " " + b.full + " " + velmor_core::hex(b.tip).substr(0, 7) +
                      (b.has_local ? " local" : "") + (b.is_head ? " head" : "") + " " + landed_word(b.landed));
    auto s = [](const std::string& id) { return id.substr(0, 7); };
    // Rows follow the full ref name, so upstream/a-first comes last although its short name would
    // sort first. origin/HEAD is a row of its own with the tip of origin/main. feature/x at base
    // is merged because base is an ancestor of main, and side is not, because its tip has a commit
    // main lacks.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "origin HEAD origin/HEAD " + s(merged) + " head merged",
                       "origin feature/x origin/feature/x " + s(base) + " local merged",
                       "origin main origin/main " + s(merged) + " local merged",
                       "origin side origin/side " + s(open_work) + " local no",
                       "upstream a-first upstream/a-first " + s(open_work) + " no",
                   }));
}

TEST(RemoteBranches, SquashedLanding) {
    Repo repo;
    repo.commit("base", "f.txt", "1\n");
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.commit("t1", "t.txt", "a\n");
    std::string topic = repo.commit("t2", "t.txt", "a\nb\n");
    repo.git({"checkout", "-q", "main"});
    // The trunk moves before the landing, so the landing's tree differs from topic's (f.txt is 2
    // against 1). Only the change itself can be matched, not the whole tree.
    repo.commit("unrelated", "f.txt", "2\n");
    // A squash merge stages the result without recording topic as a parent, so ancestry alone
    // cannot show that topic landed.
    repo.git({"merge", "-q", "--squash", "topic"});
    repo.commit_staged("squashed topic");
    repo.git({"update-ref", "refs/remotes/origin/topic", topic});
    // topic~1 has to be resolved before the branch is deleted below. It adds only "a" to t.txt,
    // while the landing adds "a" and "b".
    repo.git({"update-ref", "refs/remotes/origin/other", repo.rev("topic~1")});
    repo.git({"branch", "-D", "topic"});

    auto list = refs::remote_branches(open(repo).get());
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "other");
    EXPECT_EQ(landed_word((*list)[0].landed), std::string("no"));  // only part of the change landed
    EXPECT_EQ((*list)[1].name, "topic");
    EXPECT_EQ(landed_word((*list)[1].landed), std::string("squashed"));
    EXPECT_FALSE((*list)[1].has_local);

    // Without a trunk nothing has landed.
    repo.git({"branch", "-m", "main", "work"});
    auto none = refs::remote_branches(open(repo).get());
    ASSERT_TRUE(none.ok());
    for (const auto& b : *none) EXPECT_EQ(b.landed, refs::RemoteLanded::No);
}

// A remote branch of a history that shares no commit with the trunk has not
// landed; one whose history began apart and later took the trunk in is
// searched like any other.
TEST(RemoteBranches, HistoriesThatBeganApart) {
    Repo repo;
    repo.commit("base", "f.txt", "1\n");
    repo.git({"checkout", "-q", "--orphan", "todo"});
    // An orphan checkout keeps the index and the files of the branch it left. Without this removal
    // f.txt would be part of the new history's first commit.
    repo.git({"rm", "-q", "-rf", "."});
    repo.commit("notes", "n.txt", "a\n");
    std::string todo = repo.commit("more notes", "n.txt", "a\nb\n");
    repo.git({"checkout", "-q", "--orphan", "joined"});
    repo.git({"rm", "-q", "-rf", "."});
    repo.commit("apart", "j.txt", "x\n");
    repo.git({"merge", "-q", "--allow-unrelated-histories", "-m", "take main", "main"});
    std::string joined = repo.commit("after", "j.txt", "x\ny\n");
    repo.git({"checkout", "-q", "main"});
    repo.git({"merge", "-q", "--squash", "joined"});
    repo.commit_staged("squashed joined");
    repo.git({"update-ref", "refs/remotes/origin/todo", todo});
    repo.git({"update-ref", "refs/remotes/origin/joined", joined});
    repo.git({"branch", "-D", "todo", "joined"});

    auto list = refs::remote_branches(open(repo).get());
    ASSERT_TRUE(list.ok());
    std::vector<std::string> got;
    for (const auto& b : *list) got.push_back(b.name + " " + landed_word(b.landed));
    EXPECT_EQ(got, (std::vector<std::string>{"joined squashed", "todo no"}));
}

// A landing is searched for among the 300 newest trunk commits above the
// branch's merge base: at the 300th it is found, one commit deeper it is not,
// with the commits read from the object store and from a commit-graph file
// with changed-path filters alike. A branch that only shares a file with the
// landing is not taken for it.
TEST(RemoteBranches, SquashedLandingAmongTheNewest300) {
    for (bool graph_file : {false, true}) {
        SCOPED_TRACE(graph_file ? "commit-graph file" : "no commit-graph file");
        Repo repo;
        repo.commit("base", "f.txt", "1\n");
        repo.git({"checkout", "-q", "-b", "topic"});
        std::string topic = repo.commit("t1", "t.txt", "a\n");
        repo.git({"checkout", "-q", "-b", "near", "main"});
        // Adds the same file as topic with other content, so a match by path alone would wrongly
        // report near as squashed.
        std::string near = repo.commit("n1", "t.txt", "b\n");
        repo.git({"checkout", "-q", "main"});
        repo.git({"merge", "-q", "--squash", "topic"});
        repo.commit_staged("squashed topic");
        repo.git({"update-ref", "refs/remotes/origin/topic", topic});
        repo.git({"update-ref", "refs/remotes/origin/near", near});
        repo.git({"branch", "-D", "topic", "near"});
        // Calls add up, since each one puts its commits on top of those already on main. The
        // landing starts as the newest trunk commit, is the 300th after 299 more, and the 301st
        // after one more.
        auto landed_after = [&](int more) {
            std::ostringstream s;
            for (int i = 0; i < more; ++i) {
                // These commits carry no file commands, so each keeps its parent's tree and has an
                // empty change. They push the landing deeper without offering anything that could
                // match.
                s << "commit refs/heads/main\ncommitter T <t@example.com> " << 1900000000 + i << " +0000\ndata 2\nx\n";
                // A new fast-import process does not continue an existing branch by itself, so the
                // first commit names main's current tip as its parent. Later commits in the same
                // stream follow on from the one before.
                if (i == 0) s << "from refs/heads/main^0\n";
                s << "\n";
            }
            if (more) repo.git({"fast-import", "--quiet", "--force"}, s.str());
            // Written again after each import so that the file also covers the commits just added,
            // and before the repository is opened for the read.
            if (graph_file) repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
            auto list = refs::remote_branches(open(repo).get());
            EXPECT_TRUE(list.ok());
            std::string words;
            for (const auto& b : *list) words += b.name + "=" + landed_word(b.landed) + " ";
            return words;
        };
        EXPECT_EQ(landed_after(0), "near=no topic=squashed ");
        EXPECT_EQ(landed_after(299), "near=no topic=squashed ");  // the landing is the 300th
        EXPECT_EQ(landed_after(1), "near=no topic=no ");           // and now the 301st
    }
}

TEST(Track, CreatesATrackingBranchOnce) {
    Repo repo;
    repo.commit("base");
    std::string tip = repo.commit("tip");
    // Adding the remote also sets its fetch refspec, which git needs to turn the branch's upstream
    // setting into origin/feature/x.
    repo.git({"remote", "add", "origin", "https://example.invalid/r.git"});
    repo.git({"update-ref", "refs/remotes/origin/feature/x", tip});
    auto r = open(repo);

    auto made = refs::track(r.get(), "origin", "feature/x", std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(*made, "feature/x");
    EXPECT_EQ(repo.rev("feature/x"), tip);
    EXPECT_EQ(velmor_test::chomp(repo.git({"rev-parse", "--abbrev-ref", "feature/x@{upstream}"})), "origin/feature/x");

    EXPECT_FALSE(refs::track(r.get(), "origin", "feature/x", std::nullopt).ok());  // exists now
    // The refusal above concerns the local name only: under another name a second branch may track
    // the same remote branch.
    auto named = refs::track(r.get(), "origin", "feature/x", std::string("mine"));
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(*named, "mine");

    auto missing = refs::track(r.get(), "origin", "nothing", std::nullopt);
    EXPECT_FALSE(missing.ok());
    // A failed track must leave no half-made local branch behind.
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/heads/nothing"}).status, 0);
}
