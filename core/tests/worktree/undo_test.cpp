// Undo of the current branch's last move, read from its reflog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/commit_index.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/undo.hpp"

using namespace velmor_core;
using velmor_test::chomp;

namespace {

// Turns the ids git prints into libgit2's form; the tests pass full ids of 40 digits.
git_oid oid(const std::string& text) {
    git_oid id;
    git_oid_fromstr(&id, text.c_str());
    return id;
}

// After setup the newest reflog entry of main goes from base to top, and that is the move the
// tests undo. Each call opens its own handle, so it sees what git did in between.
class Undo : public ::testing::Test {
protected:
    velmor_test::Repo repo;
    std::string base, top;
    void SetUp() override {
        base = repo.commit("base", "a.txt", "one\n");
        top = repo.commit("add b", "b.txt", "bee\n");
    }
    std::optional<undo::Undoable> last() {
        auto r = velmor_test::open(repo);
        auto l = undo::last(r.get());
        // An error is thrown, so an empty optional from this helper means only that there is
        // nothing to undo.
        if (!l) throw std::runtime_error(l.error().message);
        return *l;
    }
    // The id must be the old side of the move now on offer. With keep true only the branch and
    // index move; with false tracked files are reset too.
    GitStatus apply(const std::string& to, bool keep) {
        auto r = velmor_test::open(repo);
        return undo::apply(r.get(), oid(to), keep);
    }
};

}  // namespace

// The offer is the newest entry read as a pair: new_id is where the branch stands and old_id is
// where an undo would take it.
TEST_F(Undo, LastOffersTheNewestMoveOfTheBranch) {
    auto l = last();
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->branch, "main");
    EXPECT_EQ(l->message, chomp(repo.git({"reflog", "-1", "--format=%gs", "main"})));
    EXPECT_EQ(l->message, "commit: add b");
    EXPECT_EQ(hex(l->new_id), top);
    EXPECT_EQ(hex(l->old_id), base);
    EXPECT_FALSE(l->dirty);

    // Our own commit writer's entry is offered the same way.
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    {
        auto r = velmor_test::open(repo);
        // The message has a body, but the reflog entry carries just the first line, which is what
        // the offer shows below.
        ASSERT_TRUE(worktree::commit(r.get(), "edit a\n\nbody").ok());
    }
    l = last();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->message, "commit: edit a");
    // The new entry runs from top to the new commit, so the undo target has moved up from base to
    // top.
    EXPECT_EQ(hex(l->old_id), top);
}

TEST_F(Undo, NothingToOfferOrAnError) {
    // A branch just created never moved.
    repo.git({"switch", "-q", "-c", "fresh"});
    // The only entry of a new branch is its creation, with no earlier tip to go back to.
    EXPECT_FALSE(last().has_value());
    // Detached HEAD.
    repo.git({"switch", "-q", "--detach", "main"});
    EXPECT_FALSE(last().has_value());
    // An entry that did not move the branch.
    repo.git({"switch", "-q", "main"});
    {
        // Appends a line in git's reflog format with the same id on both sides. The entry from
        // base to top still lies beneath it, so this also shows that only the newest entry is
        // considered.
        std::ofstream log(repo.path() / ".git/logs/refs/heads/main", std::ios::app);
        log << top << " " << top << " Test Author <author@example.com> 1700000100 +0000\tsame\n";
    }
    EXPECT_FALSE(last().has_value());
    // An unborn branch cannot be read.
    repo.git({"switch", "-q", "--orphan", "empty"});
    // Called directly because the helper would turn the expected error into an exception.
    auto r = velmor_test::open(repo);
    auto l = undo::last(r.get());
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().message, "reference 'refs/heads/empty' not found");
}

// Undoes the commit while keeping its file, then undoes the undo. No commit is lost in between,
// since the reset writes a reflog entry of its own.
TEST_F(Undo, KeepingChangesMovesBranchAndIndexOnly) {
    repo.write("untracked.txt", "u\n");
    ASSERT_FALSE(last()->dirty) << "untracked files do not count";
    ASSERT_TRUE(apply(base, true).ok());
    EXPECT_EQ(repo.rev("main"), base);
    // HEAD must still be attached to main; an undo that checked out the old commit would leave it
    // detached.
    EXPECT_EQ(chomp(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
    // Mixed, like git reset --mixed: the commit's file is in the tree but not the index.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? b.txt\n?? untracked.txt\n");
    EXPECT_EQ(repo.read("b.txt"), "bee\n");

    // The reset is the next move on offer, and undoing it brings the commit back.
    auto l = last();
    ASSERT_TRUE(l);
    // The reset went from top to base, so the sides are swapped compared with the first offer.
    EXPECT_EQ(hex(l->old_id), top);
    EXPECT_EQ(hex(l->new_id), base);
    // A search pinned to position 0 is a starts-with test. What follows the prefix is not checked.
    EXPECT_EQ(l->message.rfind("reset: moving to ", 0), 0u) << l->message;
    ASSERT_TRUE(apply(top, true).ok());
    EXPECT_EQ(repo.rev("main"), top);
    // b.txt is in the index again and the copy in the tree was never touched, so it matches and
    // drops out of the status.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? untracked.txt\n");
}

TEST_F(Undo, DiscardingChangesResetsTheWorkingTree) {
    repo.write("a.txt", "edited\n");
    repo.write("untracked.txt", "u\n");
    auto l = last();
    ASSERT_TRUE(l);
    // The caller needs this to warn before discarding, as the edit to a.txt is about to be lost.
    EXPECT_TRUE(l->dirty);
    ASSERT_TRUE(apply(hex(l->old_id), false).ok());
    EXPECT_EQ(repo.rev("main"), base);
    EXPECT_EQ(repo.read("a.txt"), "one\n");
    // b.txt is tracked at top and absent from base, so going back removes it, while the untracked
    // file survives.
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "b.txt"));
    EXPECT_EQ(repo.read("untracked.txt"), "u\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? untracked.txt\n");
}

// An offer can be stale by the time it is accepted. Apply therefore compares the id it is given
// with the move on offer now, and refuses if they differ.
TEST_F(Undo, RefusesOnceTheBranchHasMoved) {
    auto offered = last();
    ASSERT_TRUE(offered);
    std::string to = hex(offered->old_id);
    // Work lands from a terminal after the offer was read.
    repo.write("c.txt", "precious\n");
    std::string later = repo.commit("later work");
    // An uncommitted edit on top of the new commit, which an undo that went ahead and discarded
    // changes would wipe out.
    repo.write("a.txt", "edited\n");

    const std::string moved =
        "main has moved since this undo was offered, so nothing was changed — look at it again before undoing";
    for (bool keep : {false, true}) {
        // The newest entry now runs from top to the later commit, so top is on offer and base no
        // longer matches. Keeping the changes does not make a stale undo acceptable.
        auto r = apply(to, keep);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, moved);
    }
    EXPECT_EQ(repo.rev("main"), later);
    EXPECT_EQ(repo.read("a.txt"), "edited\n");
    EXPECT_EQ(repo.read("c.txt"), "precious\n");

    // Any id other than the one now on offer is refused.
    auto r = apply(base, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, moved);

    // Detached: there is nothing on offer at all.
    repo.git({"switch", "-q", "--detach", "main"});
    auto d = apply(base, false);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "there is no branch move to undo here any more, so nothing was changed — look again");
}

// Matching the offered id is not enough. The reflog still offers base, so the refusal has to come
// from seeing that the branch's tip is no longer the entry's new id.
TEST_F(Undo, RefusesWhenTheTipMovedWithoutAReflogEntry) {
    // The newest entry still says base -> top, but the branch file was
    // rewritten behind git's back.
    std::string other = chomp(repo.git({"commit-tree", top + "^{tree}", "-p", top, "-m", "other"}));
    // Writing the ref file directly moves the branch without adding a reflog entry, as git's own
    // commands would.
    repo.write(".git/refs/heads/main", other + "\n");
    ASSERT_EQ(repo.rev("main"), other);
    // Confirms that the stale entry is still the one on offer, so the refusal below is not just
    // the id check again.
    ASSERT_EQ(hex(last()->old_id), base);
    auto r = apply(base, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "main has moved since this undo was offered, so nothing was changed — look at it again before undoing");
    EXPECT_EQ(repo.rev("main"), other);
}

// The id is well formed but names nothing here. The expected error is about the object and not
// about a moved branch, so the target is looked up before it is compared with the offer.
TEST_F(Undo, UnknownObjectIsLibgit2sError) {
    auto r = apply("1234567890123456789012345678901234567890", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("object not found", 0), 0u) << r.error().message;
    EXPECT_EQ(repo.rev("main"), top);
}

// Dirty means that a discarding undo would lose something, so files git does not track do not
// count, and neither do tracked files that a sparse checkout leaves out.
TEST_F(Undo, HasChangesCountsTrackedFilesOnly) {
    struct Case {
        const char* what;
        std::function<void(velmor_test::Repo&)> act;
        bool dirty;
    };
    const Case cases[] = {
        {"clean", [](velmor_test::Repo&) {}, false},
        {"untracked", [](velmor_test::Repo& r) { r.write("new.txt", "n\n"); }, false},
        {"ignored", [](velmor_test::Repo& r) { r.write(".git/info/exclude", "*.log\n"); r.write("x.log", "l\n"); }, false},
        {"staged", [](velmor_test::Repo& r) { r.write("s.txt", "s\n"); r.git({"add", "s.txt"}); }, true},
        {"edited", [](velmor_test::Repo& r) { r.write("a.txt", "changed\n"); }, true},
        {"deleted", [](velmor_test::Repo& r) { r.remove("a.txt"); }, true},
        {"outside a sparse checkout",
         [](velmor_test::Repo& r) {
             r.commit("folders", "keep/k.txt", "k\n");
             r.commit("other", "other/o.txt", "o\n");
             // Takes other/o.txt out of the working tree on purpose. It is still in the index but
             // marked as skipped, so its absence must not read as a deletion.
             r.git({"sparse-checkout", "set", "keep"});
         },
         false},
        {"edited inside a sparse checkout",
         [](velmor_test::Repo& r) {
             r.commit("folders", "keep/k.txt", "k\n");
             r.commit("other", "other/o.txt", "o\n");
             r.git({"sparse-checkout", "set", "keep"});
             // A sparse checkout must not hide edits to the files it does include.
             r.write("keep/k.txt", "edited\n");
         },
         true},
    };
    for (const auto& c : cases) {
        // A repository of its own for each row, so one row's changes cannot make the next one
        // dirty.
        velmor_test::Repo fresh;
        fresh.commit("base", "a.txt", "one\n");
        c.act(fresh);
        // Opened after the row's changes, so the handle starts from the finished index and
        // configuration.
        auto r = velmor_test::open(fresh);
        EXPECT_EQ(undo::has_changes(r.get()), c.dirty) << c.what;
    }
}
