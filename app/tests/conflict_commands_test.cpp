// The Conflicts view's commands through the real dispatcher, on operations
// git itself stopped, against what git reports for the same repository.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "fixture.hpp"
#include "invoke_support.hpp"
#include "stopped.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using velmor_test::chomp;
using velmor_test::err_text;
using velmor_test::invoke;
using velmor_test::ok_json;
using velmor_test::payload;
using velmor_test::Repo;
using velmor_test::Stop;

namespace {

}  // namespace

// Brings a fresh repository into a stopped merge, cherry-pick, revert, rebase or patch
// application, sends commands through `invoke`, and compares the replies with fixed text or with
// git's own answer for the same state. The commands follow the path of a resolution: `conflicts`
// lists the files, `conflict_regions` and `conflict_side` read one of them, `resolve_conflict` and
// `resolve_regions` settle it, then `commit_merge` concludes or `abort_operation` goes back. The
// commit is accepted only after every file is settled, so the resolving steps must come first.
// Checks made after a refusal show that nothing was changed.
TEST(ConflictCommands, ConflictsMatchGitLsFilesWithTheOperation) {
    struct Case {
        Stop stop;
        const char* operation;
        const char* ours;
        const char* theirs;
    };
    // In a rebase "ours" is the branch being moved onto, because git replays the commits on top of
    // it; the user's own commit is "theirs". Both rebase variants must give the same operation
    // name and labels.
    const Case cases[] = {
        {Stop::Merge, "merge", "your changes", "the incoming changes"},
        {Stop::CherryPick, "cherry-pick", "the branch you are on", "the commit being picked"},
        {Stop::Revert, "revert", "the branch you are on", "the revert"},
        {Stop::Am, "apply-patch", "the branch you are on", "the patch being applied"},
        {Stop::Rebase, "rebase", "the branch you are moving onto", "the commit being replayed"},
        {Stop::RebaseApply, "rebase", "the branch you are moving onto", "the commit being replayed"},
    };
    for (const auto& c : cases) {
        Repo r;
        velmor_test::stop(r, c.stop);
        auto reply = ok_json(invoke("conflicts", payload(r)));
        EXPECT_EQ(reply["operation"], c.operation);
        EXPECT_EQ(reply["oursLabel"], c.ours) << c.operation;
        EXPECT_EQ(reply["theirsLabel"], c.theirs) << c.operation;
        // Maps each path to the stages it has, written as digits: a file changed here and deleted
        // there gives "12", one added on both sides gives "23".
        std::map<std::string, std::string> ours;
        // Kept beside the map because the map sorts its keys and would hide the order of the
        // reply.
        std::vector<std::string> order;
        for (const auto& f : reply["files"]) {
            ours[f["path"]] = std::string(f["hasBase"] ? "1" : "") + (f["hasOurs"] ? "2" : "") +
                              (f["hasTheirs"] ? "3" : "");
            order.push_back(f["path"]);
        }
        auto git = velmor_test::unmerged_stages(r);
        EXPECT_EQ(ours, git) << c.operation;
        std::vector<std::string> git_order;
        // `git` is a map ordered by path, so this asks the reply to list its files in byte order
        // of their names.
        for (const auto& [path, stages] : git) git_order.push_back(path);
        EXPECT_EQ(order, git_order) << c.operation;
    }
}

// One stopped merge serves all the cases, so none of them may change it. The last one depends on
// that: `commit_merge` is refused because the conflicts are still there.
TEST(ConflictCommands, RepliesOfAStoppedMerge) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    struct Case {
        const char* name;
        json args;
        std::string reply;
    };
    // A side that a file lacks is null when read but an error when taken, as dh.txt shows for
    // "theirs". Likewise keep.txt, which isn't conflicted, has null regions but can't be resolved.
    // Side words are matched by exact case, so "Theirs" is answered with our side.
    const Case cases[] = {
        {"conflicts", json::object(),
         R"(ok {"operation":"merge","oursLabel":"your changes","theirsLabel":"the incoming changes","files":[)"
         R"({"path":"a.txt","kind":"both changed it","hasBase":true,"hasOurs":true,"hasTheirs":true,"exactName":true},)"
         R"({"path":"both added.txt","kind":"both added it","hasBase":false,"hasOurs":true,"hasTheirs":true,"exactName":true},)"
         R"({"path":"dh.txt","kind":"changed here, deleted there","hasBase":true,"hasOurs":true,"hasTheirs":false,"exactName":true},)"
         R"({"path":"dt.txt","kind":"deleted here, changed there","hasBase":true,"hasOurs":false,"hasTheirs":true,"exactName":true},)"
         R"({"path":"sub/z.txt","kind":"both changed it","hasBase":true,"hasOurs":true,"hasTheirs":true,"exactName":true}],)"
         R"("mergeMessage":)" + json(r.read(".git/MERGE_MSG")).dump() + "}"},
        {"conflict_regions", {{"file", "a.txt"}},
         R"(ok [{"kind":"settled","lines":["one"]},{"kind":"hunk","ours":["ours"],"theirs":["theirs"],"base":null},)"
         R"({"kind":"settled","lines":["three"]}])"},
        {"conflict_regions", {{"file", "keep.txt"}}, "ok null"},
        {"conflict_side", {{"file", "a.txt"}, {"side", "theirs"}}, R"(ok "one\ntheirs\nthree\n")"},
        {"conflict_side", {{"file", "a.txt"}, {"side", "Theirs"}}, R"(ok "one\nours\nthree\n")"},
        {"conflict_side", {{"file", "a.txt"}, {"side", ""}}, R"(ok "one\nours\nthree\n")"},
        {"conflict_side", {{"file", "both added.txt"}, {"side", "base"}}, "ok null"},
        {"conflict_side", {{"file", "dh.txt"}, {"side", "theirs"}}, "ok null"},
        {"resolve_conflict", {{"file", "dh.txt"}, {"side", "theirs"}},
         R"(err "dh.txt does not exist on that side (Theirs), so taking it would mean deleting the file — do that explicitly")"},
        {"resolve_conflict", {{"file", "../outside"}, {"side", "ours"}},
         R"(err "'../outside' is not a path inside the working tree")"},
        {"resolve_regions", {{"file", "keep.txt"}, {"content", "x\n"}},
         R"(err "'keep.txt' is not conflicted — there is nothing to resolve")"},
        {"commit_merge", {{"message", "Merge"}},
         R"(err "the merge still has unresolved conflicts — resolve every conflicted file, or abort the merge")"},
    };
    for (const auto& c : cases) EXPECT_EQ(invoke(c.name, payload(r, c.args)).line, c.reply) << c.name << " " << c.args;
}

TEST(ConflictCommands, SidesEqualGitShow) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    for (const char* file : {"a.txt", "both added.txt", "dh.txt", "dt.txt", "sub/z.txt"}) {
        // Git numbers the stages of an unmerged file: 1 is the common ancestor, 2 is ours, 3 is
        // theirs.
        for (const auto& [word, stage] : {std::pair{"base", "1"}, {"ours", "2"}, {"theirs", "3"}}) {
            auto got = invoke("conflict_side", payload(r, {{"file", file}, {"side", word}}));
            // `:3:dh.txt` asks the index for stage 3 of that file. Git fails when the stage is
            // missing, so `try_git` is used and the failure becomes the expected null.
            auto git = r.try_git({"show", std::string(":") + stage + ":" + file});
            json expected = git.status == 0 ? json(git.out) : json(nullptr);
            EXPECT_EQ(ok_json(got), expected) << file << " " << word;
        }
    }
}

TEST(ConflictCommands, Diff3RegionsCarryTheBase) {
    Repo r;
    // Has to be set before the merge, since git writes the conflict markers at that moment. In the
    // default style the markers carry no base, and the hunk's `base` is null.
    r.git({"config", "merge.conflictStyle", "diff3"});
    r.commit("base", "f.txt", "top\nbase line\nbottom\n");
    r.git({"switch", "-q", "-c", "side"});
    r.commit("side", "f.txt", "top\ntheirs line\nbottom\n");
    r.git({"switch", "-q", "main"});
    r.commit("main", "f.txt", "top\nours line\nbottom\n");
    // A conflict makes `git merge` exit with a status other than zero. Had the merge gone through,
    // there would be no regions to read.
    ASSERT_NE(r.try_git({"merge", "side"}).status, 0);
    EXPECT_EQ(invoke("conflict_regions", payload(r, {{"file", "f.txt"}})).line,
              R"(ok [{"kind":"settled","lines":["top"]},)"
              R"({"kind":"hunk","ours":["ours line"],"theirs":["theirs line"],"base":["base line"]},)"
              R"({"kind":"settled","lines":["bottom"]}])");
}

// Every way of resolving clears the conflict; the merge then commits with
// both parents.
TEST(ConflictCommands, ResolveEveryWayThenCommitTheMerge) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    std::string head = r.rev("HEAD");
    // Read now, because git keeps MERGE_HEAD only while the merge is in progress.
    std::string merge_head = r.rev("MERGE_HEAD");
    // This file is deleted on our side. The text is written by hand so that it matches neither
    // side, and the "worktree" case must stage exactly what is on disk.
    r.write("dt.txt", "kept by hand\n");
    struct Case {
        const char* name;
        json args;
        const char* file;
        std::string content;  // what the index holds afterwards
    };
    // Each file is settled in a different way, and together the cases cover all five conflicts.
    // Leaving one out would make the commit below fail.
    const Case cases[] = {
        {"resolve_conflict", {{"file", "a.txt"}, {"side", "theirs"}}, "a.txt", "one\ntheirs\nthree\n"},
        {"resolve_conflict", {{"file", "dh.txt"}, {"side", "ours"}}, "dh.txt", "dh changed on main\n"},
        {"resolve_conflict", {{"file", "dt.txt"}, {"side", "worktree"}}, "dt.txt", "kept by hand\n"},
        {"resolve_regions", {{"file", "both added.txt"}, {"content", "added on main\nadded on the side\n"}},
         "both added.txt", "added on main\nadded on the side\n"},
        {"resolve_conflict", {{"file", "sub/z.txt"}, {"side", "base"}}, "sub/z.txt", "z base\n"},
    };
    for (const auto& c : cases) {
        // Stops at the first failure, since the empty list and the commit further down need every
        // case to have worked.
        ASSERT_EQ(invoke(c.name, payload(r, c.args)).line, "ok null") << c.name << " " << c.args;
        EXPECT_EQ(velmor_test::unmerged_stages(r).count(c.file), 0u) << c.file;
        // `:file` without a number reads stage 0, which exists only once the conflict is gone.
        // Together with the next check it shows that index and working file got the same content.
        EXPECT_EQ(r.git({"show", std::string(":") + c.file}), c.content) << c.file;
        EXPECT_EQ(r.read(c.file), c.content) << c.file;
    }
    // The list is empty although the merge is still open; only the commit ends the operation.
    EXPECT_EQ(ok_json(invoke("conflicts", payload(r)))["files"], json::array());
    auto id = ok_json(invoke("commit_merge", payload(r, {{"message", "Merge side"}})));
    EXPECT_EQ(id, r.rev("HEAD"));
    // The order of the parents matters: the branch that was merged into comes first, the merged
    // commit second.
    EXPECT_EQ(chomp(r.git({"log", "-1", "--format=%P"})), head + " " + merge_head);
    EXPECT_EQ(chomp(r.git({"log", "-1", "--format=%B"})), "Merge side");
    EXPECT_EQ(r.git({"status", "--porcelain"}), "");
    EXPECT_EQ(ok_json(invoke("conflicts", payload(r)))["operation"], "none");
}

TEST(ConflictCommands, TheMessageGitPreparedIsOfferedAndConcludesTheMergeAsGitCommitNoEdit) {
    auto merged = [](Repo& r) {
        r.commit("base", "f.txt", "base\n");
        r.git({"switch", "-q", "-c", "side"});
        r.commit("side", "f.txt", "side\n");
        r.git({"switch", "-q", "main"});
        r.commit("main", "f.txt", "main\n");
        // Git stores the `-m` text in MERGE_MSG when the merge stops, so the prepared message
        // holds words that the test can look for.
        EXPECT_NE(r.try_git({"merge", "-m", "Merge side, reviewed by Kim", "side"}).status, 0);
        r.write("f.txt", "both\n");
    };
    // The same steps run in two repositories; one is concluded through the commands, the other by
    // git, which gives the expected result.
    Repo r, twin;
    merged(r);
    merged(twin);
    auto state = ok_json(invoke("conflicts", payload(r)));
    ASSERT_TRUE(state["mergeMessage"].is_string());
    EXPECT_EQ(state["mergeMessage"], r.read(".git/MERGE_MSG"));
    EXPECT_NE(state["mergeMessage"].get<std::string>().find("reviewed by Kim"), std::string::npos);

    ASSERT_EQ(invoke("resolve_conflict", payload(r, {{"file", "f.txt"}, {"side", "worktree"}})).line, "ok null");
    // The offered message is sent back untouched, as when a user accepts it without editing.
    auto id = ok_json(invoke("commit_merge", payload(r, {{"message", state["mergeMessage"]}})));
    ASSERT_EQ(id, r.rev("HEAD"));
    twin.git({"add", "f.txt"});
    twin.git({"commit", "-q", "--no-edit"});
    // Message and tree are compared instead of commit ids, which also depend on the time of the
    // commit.
    EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), twin.git({"log", "-1", "--format=%B"}));
    EXPECT_EQ(r.rev("HEAD^{tree}"), twin.rev("HEAD^{tree}"));

    // Nothing prepared: nothing offered.
    EXPECT_EQ(ok_json(invoke("conflicts", payload(r)))["mergeMessage"], nullptr);
}

TEST(ConflictCommands, AConflictedNameThatIsNotUtf8IsShownAndRefusedPlainly) {
    Repo r;
    // The byte E9 followed by a dot isn't valid UTF-8, so this name can't be carried in JSON as it
    // is.
    const std::string name = "caf\xe9.txt";
    r.commit("base", name, "base\n");
    r.git({"switch", "-q", "-c", "side"});
    r.commit("side", name, "side\n");
    r.git({"switch", "-q", "main"});
    r.commit("main", name, "main\n");
    ASSERT_NE(r.try_git({"merge", "side"}).status, 0);
    // The reply puts U+FFFD, the bytes EF BF BD, in place of the bad byte. The result is a
    // different name, which is why `exactName` must be false.
    const std::string shown = "caf\xef\xbf\xbd.txt";
    // The stages in the index together with the file's content, taken before any attempt and
    // compared again at the end.
    auto before = r.git({"ls-files", "-s", "-u"}) + r.read(name);

    auto files = ok_json(invoke("conflicts", payload(r)))["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["path"], shown);
    EXPECT_EQ(files[0]["exactName"], false);
    const std::string refusal =
        "the name of '" + shown + "' is not valid UTF-8, so Velmor cannot name that file — resolve it in a terminal";
    // Even "worktree" is refused: the name sent is the shown one, and acting on it would address a
    // file that doesn't exist.
    for (const char* side : {"ours", "theirs", "worktree"})
        EXPECT_EQ(err_text(invoke("resolve_conflict", payload(r, {{"file", shown}, {"side", side}}))), refusal) << side;
    EXPECT_EQ(err_text(invoke("resolve_regions", payload(r, {{"file", shown}, {"content", "x\n"}}))), refusal);
    // Staging the name as shown stages nothing and says so.
    EXPECT_EQ(err_text(invoke("stage", payload(r, {{"file", shown}}))),
              "'" + shown + "' is not in the working tree or the index — there is nothing to stage");
    EXPECT_EQ(r.git({"ls-files", "-s", "-u"}) + r.read(name), before);
}

TEST(ConflictCommands, AbortKeepsAnUnrelatedEdit) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    std::string head = r.rev("HEAD");
    // The edit is in a file that isn't conflicted. Aborting has to put the merge's files back
    // without resetting this one.
    r.write("keep.txt", "edited while the merge stood\n");
    EXPECT_EQ(invoke("abort_operation", payload(r)).line, "ok null");
    EXPECT_EQ(r.read("keep.txt"), "edited while the merge stood\n");
    EXPECT_EQ(r.rev("HEAD"), head);
    // The kept edit is the only difference left, so every file the merge had touched is back at
    // HEAD.
    EXPECT_EQ(r.git({"status", "--porcelain"}), " M keep.txt\n");
    EXPECT_FALSE(fs::exists(r.path() / ".git" / "MERGE_HEAD"));
    // A second abort finds no operation and has to say so. If it reset the tree anyway, the edit
    // checked next would be lost.
    EXPECT_EQ(err_text(invoke("abort_operation", payload(r))),
              "there is nothing to abort — no merge, revert, cherry-pick, rebase or patch application is in progress");
    EXPECT_EQ(r.read("keep.txt"), "edited while the merge stood\n");
}

TEST(ConflictCommands, AbortAndCommitDuringRebaseAndPatches) {
    for (Stop how : {Stop::Rebase, Stop::Am}) {
        Repo r;
        velmor_test::stop(r, how);
        // The rebase was started from `side` and the patches are applied on `main`. The branch is
        // read by name because HEAD is detached while a rebase is stopped.
        std::string before = r.rev(how == Stop::Rebase ? "side" : "main");
        // Staging everything settles the conflicts, so the refusal below can't come from
        // unresolved files. It has to come from the kind of operation.
        r.git({"add", "-A"});
        std::string refused = err_text(invoke("commit_merge", payload(r, {{"message", "Merge"}})));
        EXPECT_NE(refused.find("would drop the rest of its series"), std::string::npos) << refused;
        EXPECT_EQ(invoke("abort_operation", payload(r)).line, "ok null");
        // After the abort HEAD is at the starting tip again, so commits already replayed or
        // applied are off the branch.
        EXPECT_EQ(r.rev("HEAD"), before);
        EXPECT_EQ(ok_json(invoke("conflicts", payload(r)))["operation"], "none");
    }
}
