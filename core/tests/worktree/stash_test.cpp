// The stash list against git's: pushing, applying, popping, dropping and the
// careful restore, with ignored files that must survive every one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/stash.hpp"

using namespace velmor_core;
using velmor_test::chomp;
using velmor_test::Repo;

namespace {

// Prints one line per entry, newest first, as the commit id, a space and the reflog text. That is
// the shape the first test builds from the library's own list, so the two can be compared as plain
// strings.
std::string stash_list(Repo& r) { return r.git({"stash", "list", "--format=%H %gs"}); }

// Everything stashing could change: HEAD, index and working tree as git sees
// them (ignored files included) and the stash list.
std::string state(Repo& r) {
    // Plain -uall keeps git from folding an untracked folder into one line, so a single file lost
    // inside notes/ shows up as a difference. Status gives names but not contents of untracked and
    // ignored files, so tests that care about those bytes read the files as well.
    return r.git({"rev-parse", "HEAD"}) + r.git({"status", "--porcelain=v1", "-uall", "--ignored"}) +
           r.git({"diff", "--cached"}) + r.git({"diff"}) + stash_list(r);
}

}  // namespace

// Pushes twice through the library and lets git read the result back, once with only a tracked
// edit and once with only an untracked file. A third push then finds a clean tree.
TEST(Stash, ListAndPushAgreeWithGit) {
    Repo r;
    r.commit("first", "a.txt", "a\n");
    auto repo = velmor_test::open(r);
    EXPECT_TRUE(worktree::stashes(repo.get()).empty());

    r.write("a.txt", "one\n");
    // With nullopt the library words the message itself. The wording is not pinned here, only that
    // git and the library read the same text from the entry.
    auto first = worktree::stash_push(repo.get(), std::nullopt);
    // The result has to be asserted before it is dereferenced, because a failed push holds an
    // error and no id.
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(hex(*first), r.rev("stash@{0}"));
    EXPECT_EQ(r.read("a.txt"), "a\n");

    // Nothing tracked is changed at this point, so this push succeeds only if untracked files
    // count as something to stash.
    r.write("new.txt", "untracked\n");
    auto second = worktree::stash_push(repo.get(), std::string("my words"));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(std::filesystem::exists(r.path() / "new.txt"));
    EXPECT_EQ(r.git({"status", "--porcelain"}), "");

    auto listed = worktree::stashes(repo.get());
    ASSERT_EQ(listed.size(), 2u);
    std::string ours;
    // Joined in list order, so the comparison with git checks the order, the ids and the messages
    // at once.
    for (const auto& s : listed) ours += s.id + " " + s.message + "\n";
    EXPECT_EQ(ours, stash_list(r));
    EXPECT_EQ(listed[0].index, 0u);
    EXPECT_EQ(listed[0].id, hex(*second));
    // The reflog text of a named stash is "On", the branch and the words given, so callers get the
    // prefix too and not just "my words".
    EXPECT_EQ(listed[0].message, "On main: my words");
    EXPECT_EQ(listed[1].index, 1u);

    // Nothing left to stash: libgit2's error, the list unchanged.
    auto nothing = worktree::stash_push(repo.get(), std::nullopt);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().code, GIT_ENOTFOUND);
    EXPECT_EQ(worktree::stashes(repo.get()).size(), 2u);
}

// Both entries are made by git, so this test depends on the library only for using them. Indexes
// count from the newest: 0 holds b.txt and 1 holds the edit to a.txt.
TEST(Stash, ApplyPopAndDropWorkOnTheIndexGiven) {
    Repo r;
    r.commit("first", "a.txt", "a\n");
    r.write("a.txt", "older\n");
    // This puts a.txt back to its committed text, which leaves the second stash with b.txt alone.
    r.git({"stash", "push", "-q"});
    r.write("b.txt", "newer, untracked\n");
    // b.txt is untracked and is the only change, so without -u git would find nothing to stash and
    // there would be no second entry.
    r.git({"stash", "push", "-q", "-u"});
    // The id is noted now because indexes shift: once entry 0 is popped, this one moves from 1 to
    // 0 and only its id still identifies it.
    std::string older = r.rev("stash@{1}");
    auto repo = velmor_test::open(r);

    ASSERT_TRUE(worktree::stash_apply(repo.get(), 1));
    EXPECT_EQ(r.read("a.txt"), "older\n");
    EXPECT_EQ(worktree::stashes(repo.get()).size(), 2u);
    // Apply left its edit in a.txt. It is undone here so that the pop starts from a tree without
    // local changes.
    r.git({"checkout", "--", "a.txt"});

    // Pop is apply followed by drop, so both halves are checked: the file is back, and the one
    // entry left is the older one.
    ASSERT_TRUE(worktree::stash_pop(repo.get(), 0));
    EXPECT_EQ(r.read("b.txt"), "newer, untracked\n");
    auto left = worktree::stashes(repo.get());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, older);

    ASSERT_TRUE(worktree::stash_drop(repo.get(), 0));
    EXPECT_TRUE(worktree::stashes(repo.get()).empty());
    // An index past the end must come back as an error from each of the three operations. Here the
    // list is empty, so even 0 is out of range.
    EXPECT_FALSE(worktree::stash_drop(repo.get(), 0));
    EXPECT_FALSE(worktree::stash_apply(repo.get(), 3));
    EXPECT_FALSE(worktree::stash_pop(repo.get(), 3));
}

// A pop that conflicts has done half its work: the conflict is in the index, but the entry must
// stay since it still holds the only full copy of the stashed text.
TEST(Stash, ConflictedPopKeepsItsEntryAsGitDoes) {
    auto build = [](Repo& r) {
        // The stash turns a into stashed while the later commit turns the same line into
        // committed, so a three-way merge from the common base a cannot choose between them.
        r.commit("first", "a.txt", "a\n");
        r.write("a.txt", "stashed\n");
        r.git({"stash", "push", "-q"});
        r.commit("moved on", "a.txt", "committed\n");
    };
    // Two repositories get the same steps, one for the library and one for git. Their stash lists
    // are later compared with one string, ids included, so anything that enters a commit's hash
    // must be the same in both.
    Repo ours, theirs;
    build(ours);
    build(theirs);
    std::string before = stash_list(ours);
    {
        // The inner scope closes the library's handle before git is asked about the same
        // repository.
        auto repo = velmor_test::open(ours);
        auto got = worktree::stash_pop(repo.get(), 0);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message,
                  "the stash applied with conflicts, so it was kept — resolve them, then drop the stash");
    }
    EXPECT_EQ(stash_list(ours), before);
    // Unmerged index entries prove that the pop really went as far as a conflict and did not
    // merely refuse to start.
    EXPECT_NE(ours.git({"ls-files", "-u"}), "");

    // A failing exit status is the expected answer here, so the call has to hand the status back
    // for checking.
    auto git = theirs.try_git({"stash", "pop"});
    EXPECT_NE(git.status, 0);
    EXPECT_EQ(stash_list(theirs), before);
    // These lines carry the stage numbers and blob ids of base, ours and theirs, so equality means
    // the same conflict was recorded, not just some conflict.
    EXPECT_EQ(ours.git({"ls-files", "-u"}), theirs.git({"ls-files", "-u"}));
}

// Unlike pop, the restore reports "could not go back cleanly" as a successful result holding
// false. An error is left for real failures, which is why the result is asserted first and its
// value compared afterwards.
TEST(Stash, RestoreGivesBackOnlyWhatGoesBackCleanly) {
    struct Case {
        const char* what;
        const char* commit_after;  // a.txt committed after stashing, or nullptr
        const char* local_edit;    // a.txt edited before restoring, or nullptr
        // True means the changes are back and the entry is gone; false means the entry is still on
        // the list.
        bool restored;
    };
    const Case cases[] = {
        {"clean", nullptr, nullptr, true},
        {"conflicting with a later commit", "committed\n", nullptr, false},
        {"local changes in the way", nullptr, "local\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Repo r;
        r.commit("first", "a.txt", "a\n");
        r.write("a.txt", "stashed\n");
        r.write("new.txt", "untracked\n");
        r.git({"stash", "push", "-q", "-u"});
        if (c.commit_after) r.commit("moved on", "a.txt", c.commit_after);
        if (c.local_edit) r.write("a.txt", c.local_edit);
        auto repo = velmor_test::open(r);
        auto got = worktree::restore_stash(repo.get(), 0);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, c.restored);
        // Holds in all three cases. Where stash_pop would leave conflict stages in the index, the
        // restore must leave none.
        EXPECT_EQ(r.git({"ls-files", "-u"}), "");
        if (c.restored) {
            EXPECT_EQ(r.read("a.txt"), "stashed\n");
            EXPECT_TRUE(worktree::stashes(repo.get()).empty());
        } else {
            EXPECT_EQ(worktree::stashes(repo.get()).size(), 1u);
            // What stood in the file before the restore has to be there afterwards. A row that
            // expects false therefore needs one of the two texts set, or there would be nothing to
            // compare with.
            EXPECT_EQ(r.read("a.txt"), c.local_edit ? c.local_edit : c.commit_after);
        }
        if (c.local_edit) {
            // git refuses the same way: the untracked files come back, the
            // tracked ones are left alone and the entry stays.
            Repo twin;
            // The twin repeats the setup step by step so that the only difference between the two
            // trees is who applied the stash.
            twin.commit("first", "a.txt", "a\n");
            twin.write("a.txt", "stashed\n");
            twin.write("new.txt", "untracked\n");
            twin.git({"stash", "push", "-q", "-u"});
            twin.write("a.txt", c.local_edit);
            EXPECT_NE(twin.try_git({"stash", "apply"}).status, 0);
            // Both should show a.txt as modified and new.txt as untracked. The diff on the next
            // line then checks that a.txt holds the local text in both.
            EXPECT_EQ(r.git({"status", "--porcelain=v1", "-uall"}), twin.git({"status", "--porcelain=v1", "-uall"}));
            EXPECT_EQ(r.git({"diff"}), twin.git({"diff"}));
        }
    }
}

// Runs one repository through push, apply, pop and restore in a row, checking the ignored files
// after each. The order matters, since each step starts from the tree the one before left.
TEST(Stash, IgnoredFilesSurviveEveryStashOperation) {
    auto build = [](Repo& r) {
        r.write(".gitignore", "*.log\nbuild/\n");
        r.write("src/main.c", "int main;\n");
        // Committed before the log and the object file are written, so the ignore rules are
        // already in force when those appear.
        r.commit("first");
        r.write("src/main.c", "int main(void);\n");
        r.write("src/trace.log", "beside tracked files\n");
        r.write("build/out.o", "in an ignored folder\n");
        r.write("notes/todo.txt", "untracked folder\n");
    };
    // The files that must keep their place and their bytes. One sits in a folder with tracked
    // files, the other in a folder that is ignored as a whole.
    const std::vector<std::pair<std::string, std::string>> ignored = {
        {"src/trace.log", "beside tracked files\n"}, {"build/out.o", "in an ignored folder\n"}};
    auto kept = [&](Repo& r) {
        for (const auto& [file, content] : ignored) EXPECT_EQ(r.read(file), content) << file;
    };

    // Ignored files beside tracked ones and in ignored folders go nowhere.
    Repo r;
    build(r);
    auto repo = velmor_test::open(r);
    ASSERT_TRUE(worktree::stash_push(repo.get(), std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(r.path() / "notes"));
    kept(r);
    ASSERT_TRUE(worktree::stash_apply(repo.get(), 0));
    kept(r);
    // Apply brought the edit and notes/ back, and the coming pop would find them in its way. Reset
    // clears the tracked edit and clean removes the untracked folder; without -x, clean leaves
    // ignored files alone.
    r.git({"reset", "-q", "--hard"});
    r.git({"clean", "-q", "-d", "-f"});
    ASSERT_TRUE(worktree::stash_pop(repo.get(), 0));
    kept(r);
    EXPECT_EQ(r.read("notes/todo.txt"), "untracked folder\n");
    // The pop emptied the list and put the changes back in the tree, so they are stashed again to
    // give the restore something to work on.
    ASSERT_TRUE(worktree::stash_push(repo.get(), std::nullopt));
    auto restored = worktree::restore_stash(repo.get(), 0);
    // Two questions in one: the call did not fail, and the value inside says that everything went
    // back.
    ASSERT_TRUE(restored && *restored);
    kept(r);

    // One inside an untracked folder would be deleted: refused, nothing changes.
    const std::pair<std::string, std::string> inside_untracked[] = {
        {"notes/debug.log", "notes/debug.log"},
        {"notes/deeper/build/x.o", "notes/deeper/build/"},  // an ignored folder is named as one
    };
    for (const auto& [inside, named] : inside_untracked) {
        SCOPED_TRACE(inside);
        // The restore above left notes/ untracked in the tree, which this relies on: *.log ignores
        // debug.log and build/ ignores the folder around x.o.
        r.write(inside, "would be lost\n");
        // Taken after the file is written, so that the later comparison covers that file too.
        std::string before = state(r);
        auto refused = worktree::stash_push(repo.get(), std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "stashing would delete " + named +
                      ", an ignored path inside the untracked folder notes/, and keep it nowhere — move it out of "
                      "that folder or commit the folder's files first");
        EXPECT_EQ(r.read(inside), "would be lost\n");
        EXPECT_EQ(state(r), before);
        kept(r);
        // Removed so that the next round has a single offending path and its message can name only
        // that one.
        r.remove(inside);
    }
}

// A push resets tracked files to their committed text. With a link standing where the file was,
// that write could land in the link's target, so the push has to refuse before it touches
// anything.
TEST(Stash, RefusesToWriteThroughLinksWhereTrackedFilesWere) {
    struct Case {
        const char* what;
        const char* replaced;  // the tracked path a link now stands at
        bool folder;           // the link points to a folder
        std::string error;
    };
    const Case cases[] = {
        {"a file", "a.txt", false,
         "stashing would write through the symbolic link a.txt into what it points to — remove the link or commit "
         "it first"},
        {"a folder", "dir", true,
         "stashing would write through the symbolic link dir into what it points to — remove the link or commit it "
         "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velmor_test::TempDir outside;
        // The target has the same names as the repository but other contents. A write through the
        // link would turn "kept" into "one" or "two", which the loop at the end would catch.
        std::filesystem::create_directories(outside.path() / "dir");
        std::ofstream(outside.path() / "a.txt") << "kept\n";
        std::ofstream(outside.path() / "dir" / "b.txt") << "kept\n";
        Repo r;
        r.write("a.txt", "one\n");
        r.write("dir/b.txt", "two\n");
        r.commit("first");
        // remove_all takes both a file and a folder with contents, so one line serves both cases.
        std::filesystem::remove_all(r.path() / c.replaced);
        std::filesystem::create_symlink(outside.path() / c.replaced, r.path() / c.replaced);
        std::string before = state(r);
        auto repo = velmor_test::open(r);
        auto got = worktree::stash_push(repo.get(), std::nullopt);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.error);
        EXPECT_EQ(state(r), before);
        // Both outside files are read in both cases, directly from disk since they lie outside the
        // repository.
        for (const char* file : {"a.txt", "dir/b.txt"}) {
            std::ifstream in(outside.path() / file);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(content, "kept\n") << file;
        }
    }
}
