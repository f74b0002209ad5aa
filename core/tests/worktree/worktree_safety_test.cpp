// The working-tree operations on states real repositories are in: links in
// place of tracked files and folders, sparse checkouts, submodules,
// conflicts, and an index whose stat data went stale.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/undo.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace fs = std::filesystem;
namespace wt = velmor_core::worktree;
using velmor_test::Repo;
using velmor_test::TempDir;

namespace {

// With -uall each untracked file is listed by itself instead of being folded into its folder.
// Running git status may also refresh the index on disk, so checks of stored stat data have to
// come before a call to this.
std::string porcelain(Repo& r) { return r.git({"status", "--porcelain=v1", "-uall"}); }
// The --debug output adds the stat data of each entry, so comparing two listings also catches an
// entry whose id and mode stayed the same but whose stat fields were rewritten.
std::string index_listing(Repo& r) { return r.git({"ls-files", "-s", "--debug"}); }

// Opening with "wb" follows links and truncates the existing file in place. A failed assertion
// leaves only this helper, not the calling test.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string read_file(const fs::path& p) {
    std::string s;
    FILE* f = std::fopen(p.c_str(), "rb");
    // A missing file gives a marker text, so a comparison fails with a readable message.
    if (!f) return "<missing>";
    char buf[4096];
    // Appending by length keeps zero bytes, which matters because the binary index file is read
    // through here too.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// What each way of putting a link in place of tracked content leaves behind.
struct LinkSetup {
    const char* name;
    std::function<void(Repo&, const fs::path& outside)> make;
    const char* outside_file;  // the outside file that must keep its content
    const char* path;          // the tracked path the operation restores
};

// Both the discard and the undo test run over this list. It is built on first use and shared, so
// the setups must keep no state between runs.
const std::vector<LinkSetup>& link_setups() {
    static const std::vector<LinkSetup> setups = {
        {"file replaced by a link to an outside file",
         [](Repo& r, const fs::path& outside) {
             // The name has to be free before a link can be created there. Afterwards, opening
             // notes.txt for writing would reach the outside file.
             r.remove("notes.txt");
             fs::create_symlink(outside / "mine.txt", r.path() / "notes.txt");
         },
         "mine.txt", "notes.txt"},
        {"folder replaced by a link to an outside folder",
         [](Repo& r, const fs::path& outside) {
             // Here the link is a parent folder, so d/f itself looks like an ordinary file and
             // only a check of the path's leading parts reveals it.
             fs::remove_all(r.path() / "d");
             fs::create_symlink(outside / "dir", r.path() / "d");
         },
         "dir/f", "d/f"},
        {"file hard-linked to an outside file",
         [](Repo& r, const fs::path& outside) {
             r.remove("notes.txt");
             // A hard link looks like a regular file, with only the link count giving it away.
             // Writing into it in place would change the outside file, so it has to be replaced by
             // a new one.
             fs::create_hard_link(outside / "mine.txt", r.path() / "notes.txt");
         },
         "mine.txt", "notes.txt"},
    };
    return setups;
}

// These texts differ from every tracked text in the link tests, so a write that went through a
// link changes what is read back.
void make_outside(const fs::path& outside) {
    write_file(outside / "mine.txt", "mine\n");
    write_file(outside / "dir" / "f", "mine too\n");
}

}  // namespace

// ------------------------------------------------------------ links

TEST(WorktreeLinks, DiscardWritesTheFileAnewInsteadOfThroughALink) {
    for (const auto& s : link_setups()) {
        SCOPED_TRACE(s.name);
        TempDir outside;
        make_outside(outside.path());
        Repo r;
        r.write("notes.txt", "tracked\n");
        r.write("d/f", "tracked f\n");
        r.commit("base");
        s.make(r, outside.path());
        auto repo = velmor_test::open(r);
        auto res = wt::discard(repo.get(), s.path);
        ASSERT_TRUE(res.ok()) << res.error().full();
        // If 'd' were still a link, this and the read of s.path below would see the same file yet
        // expect different texts, so both can pass only when the folder is real again.
        EXPECT_EQ(read_file(outside.path() / s.outside_file), std::string(s.path) == "d/f" ? "mine too\n" : "mine\n");
        struct stat st;
        // Uses lstat because stat would follow a link at the path and report the regular file
        // behind it.
        ASSERT_EQ(::lstat((r.path() / s.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A count of 1 shows that the hard link was broken and not written through.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(r.read(s.path), std::string(s.path) == "d/f" ? "tracked f\n" : "tracked\n");
    }
}

// A folder that became a file (or a link to itself) in the working tree: a
// file there is the user's, untracked, and discarding a path below it keeps
// it and says so, with the index untouched; a link is replaced by the folder.
TEST(WorktreeLinks, DiscardBelowAFolderThatBecameSomethingElse) {
    struct Case {
        const char* name;
        bool link;
        // Compared as the whole message, not searched for as a fragment, so a change of wording in
        // the refusal needs a change here.
        const char* error;  // empty: the path is restored
    };
    const Case cases[] = {
        {"folder became a file", false,
         "'lib/l.txt' was not discarded: 'lib' is a file now, which discarding keeps — move or delete that file first"},
        {"folder became a link to itself", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        r.write("lib/l.txt", "l\n");
        r.write("a.txt", "a\n");
        r.commit("base");
        r.git({"rm", "-q", "--cached", "a.txt"});  // a staged change the refusal must leave
        fs::remove_all(r.path() / "lib");
        // The relative target makes 'lib' point at itself, so resolving any path below it fails
        // with a loop error. Discard has to handle the link itself to get past it.
        if (c.link) fs::create_symlink("lib", r.path() / "lib");
        else r.write("lib", "mine\n");
        // Compares the raw bytes of the index, so even a rewrite that left the entries equal would
        // be noticed.
        std::string index_before = read_file(r.path() / ".git" / "index");
        auto repo = velmor_test::open(r);
        auto res = wt::discard(repo.get(), "lib/l.txt");
        if (*c.error) {
            ASSERT_FALSE(res.ok());
            EXPECT_EQ(res.error().message, c.error);
            EXPECT_EQ(r.read("lib"), "mine\n");
            EXPECT_EQ(read_file(r.path() / ".git" / "index"), index_before);
        } else {
            ASSERT_TRUE(res.ok()) << res.error().full();
            EXPECT_EQ(r.read("lib/l.txt"), "l\n");
        }
    }
}

TEST(WorktreeLinks, UndoWithoutKeepingChangesWritesTheFileAnew) {
    for (const auto& s : link_setups()) {
        SCOPED_TRACE(s.name);
        TempDir outside;
        make_outside(outside.path());
        Repo r;
        r.write("notes.txt", "tracked\n");
        r.write("d/f", "tracked f\n");
        r.commit("base");
        // The second commit gives undo something to step back over, with both files differing
        // between the two commits.
        r.write("notes.txt", "newer\n");
        r.write("d/f", "newer f\n");
        r.commit("newer");
        // The links are made after the commit, so they are uncommitted changes that undo is told
        // not to keep.
        s.make(r, outside.path());
        auto repo = velmor_test::open(r);
        auto offer = velmor_core::undo::last(repo.get());
        // The first test is for the call having worked, the second for there being something to
        // undo; both must hold before old_id is read.
        ASSERT_TRUE(offer && *offer);
        auto res = velmor_core::undo::apply(repo.get(), (*offer)->old_id, false);
        ASSERT_TRUE(res.ok()) << res.error().full();
        EXPECT_EQ(read_file(outside.path() / s.outside_file), std::string(s.path) == "d/f" ? "mine too\n" : "mine\n");
        // Both files are checked in every case, because the one that was not replaced by a link
        // must go back to the older commit as well.
        EXPECT_EQ(r.read("notes.txt"), "tracked\n");
        EXPECT_EQ(r.read("d/f"), "tracked f\n");
        struct stat st;
        ASSERT_EQ(::lstat((r.path() / s.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        // An empty status means HEAD, index and files agree, and that undo left no stray untracked
        // files behind.
        EXPECT_EQ(porcelain(r), "");
    }
}

// ------------------------------------------------------------ undo keeps work

TEST(WorktreeUndoKeepsWork, RefusesWhatWouldLoseWork) {
    struct Case {
        const char* name;
        std::function<void(Repo&)> after_commit;
        // Passed as the last argument of apply. The untracked files must block even an undo that
        // drops changes, while the staged case is about an undo that keeps them.
        bool keep;
        const char* error;
        const char* file;
        const char* content;  // the file's content before and after
    };
    const std::vector<Case> cases = {
        {"an untracked file where the undone commit deleted one",
         [](Repo& r) { r.write("gone.txt", "new work\n"); }, false, "would overwrite the untracked file gone.txt",
         "gone.txt", "new work\n"},
        {"an untracked file where the undone commit deleted a folder",
         [](Repo& r) { r.write("dir", "a file now\n"); }, false, "would overwrite the untracked file dir", "dir",
         "a file now\n"},
        {"staged work edited again",
         [](Repo& r) {
             // Leaves three versions of a.txt: "a" in HEAD, "staged" in the index and "edited
             // again" on disk. The staged one exists nowhere but in the index, so resetting the
             // index would lose it.
             r.write("a.txt", "staged\n");
             r.git({"add", "a.txt"});
             r.write("a.txt", "edited again\n");
         },
         true, "would lose the staged version of a.txt", "a.txt", "edited again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        r.write("a.txt", "a\n");
        r.write("gone.txt", "old\n");
        r.write("dir/inner.txt", "inner\n");
        r.commit("base");
        // Undoing this deletion means writing gone.txt and dir/inner.txt again, which is where the
        // user's new files stand in the way. A plain file named dir blocks the whole folder, so
        // the message names dir and not the file inside.
        r.remove("gone.txt");
        fs::remove_all(r.path() / "dir");
        std::string top = r.commit("delete");
        c.after_commit(r);
        // Taken after the case's own changes, so that staged work is part of what must survive.
        std::string index_before = index_listing(r);
        auto repo = velmor_test::open(r);
        auto offer = velmor_core::undo::last(repo.get());
        ASSERT_TRUE(offer && *offer);
        auto res = velmor_core::undo::apply(repo.get(), (*offer)->old_id, c.keep);
        ASSERT_FALSE(res.ok());
        EXPECT_NE(res.error().message.find(c.error), std::string::npos) << res.error().message;
        // A refusal must come before anything moves: HEAD stays on the newer commit, and the index
        // and the file remain as they were.
        EXPECT_EQ(r.rev("HEAD"), top);
        EXPECT_EQ(index_listing(r), index_before);
        EXPECT_EQ(r.read(c.file), c.content);
    }
}

// The counterpart to the refused staged case: file and index hold the same text, so resetting the
// index loses nothing.
TEST(WorktreeUndoKeepsWork, StagedWorkTheFileStillHoldsIsKept) {
    Repo r;
    r.commit("base", "a.txt", "a\n");
    r.commit("second", "b.txt", "b\n");
    r.write("a.txt", "staged\n");
    r.git({"add", "a.txt"});
    auto repo = velmor_test::open(r);
    auto offer = velmor_core::undo::last(repo.get());
    ASSERT_TRUE(offer && *offer);
    auto res = velmor_core::undo::apply(repo.get(), (*offer)->old_id, true);
    ASSERT_TRUE(res.ok()) << res.error().full();
    EXPECT_EQ(r.read("a.txt"), "staged\n");
    // The index is back at the base commit, so the staged edit shows as unstaged and b.txt, added
    // by the undone commit, is left on disk as an untracked file.
    EXPECT_EQ(porcelain(r), " M a.txt\n?? b.txt\n");
}

// ------------------------------------------------------------ refusals

TEST(WorktreeRefusals, PathsGitWouldNotStage) {
    struct Case {
        const char* name;
        std::function<void(Repo&, const fs::path& outside)> setup;
        std::function<velmor_core::GitStatus(git_repository*)> op;
        const char* error;
    };
    auto beyond_link = [](Repo& r, const fs::path& outside) {
        // The link itself is committed, so link/f names a file that lies outside the repository
        // although its path looks like one inside.
        fs::create_symlink(outside / "dir", r.path() / "link");
        r.commit("link");
        write_file(outside / "dir" / "f", "mine too, edited\n");
    };
    auto in_submodule = [](Repo& r, const fs::path&) {
        std::string head = r.rev("HEAD");
        // Mode 160000 marks a submodule entry, which records a commit id. Any commit id will do,
        // so the repository's own HEAD serves and no second repository is needed.
        r.git({"update-index", "--add", "--cacheinfo", "160000," + head + ",sub"});
        r.commit_staged("submodule");
        r.write("sub/file.txt", "inside\n");
    };
    auto conflicted = [](Repo& r, const fs::path&) {
        r.git({"checkout", "-q", "-b", "other"});
        r.commit("theirs", "a.txt", "theirs\n");
        r.git({"checkout", "-q", "main"});
        r.commit("ours", "a.txt", "ours\n");
        // The merge is meant to fail, hence try_git. It leaves a.txt with conflict entries and no
        // stage 0 entry, and with the conflict text in the file.
        r.try_git({"merge", "-q", "other"});
    };
    auto sparse = [](Repo& r, const fs::path&) {
        r.write("keep/k.txt", "k\n");
        r.write("other/notes.txt", "notes\n");
        r.commit("folders");
        // Git removes other/notes.txt from disk but keeps its index entry, marked as skipped.
        r.git({"sparse-checkout", "set", "keep"});
    };
    // The headers fit the content each setup leaves: "@@ -1 +1,5 @@" covers a conflicted file of
    // five lines, three markers around "ours" and "theirs". A refusal therefore has to come from
    // the kind of path and not from a header that matches no hunk.
    const std::vector<Case> cases = {
        {"stage beyond a link", beyond_link, [](git_repository* g) { return wt::stage(g, "link/f"); },
         "'link/f' is beyond a symbolic link"},
        {"stage a hunk beyond a link", beyond_link,
         [](git_repository* g) { return wt::stage_hunk(g, "link/f", "@@ -0,0 +1 @@", true); },
         "'link/f' is beyond a symbolic link"},
        {"stage inside a submodule", in_submodule, [](git_repository* g) { return wt::stage(g, "sub/file.txt"); },
         "'sub/file.txt' is in submodule 'sub'"},
        {"stage a hunk inside a submodule", in_submodule,
         [](git_repository* g) { return wt::stage_hunk(g, "sub/file.txt", "@@ -0,0 +1 @@", true); },
         "'sub/file.txt' is in submodule 'sub'"},
        {"stage a hunk of a conflict", conflicted,
         [](git_repository* g) { return wt::stage_hunk(g, "a.txt", "@@ -1 +1,5 @@", true); },
         "path 'a.txt' is unmerged"},
        {"stage lines of a conflict", conflicted,
         [](git_repository* g) { return wt::stage_lines(g, "a.txt", "@@ -1 +1,5 @@", {0}, true); },
         "path 'a.txt' is unmerged"},
        {"stage outside the sparse checkout", sparse,
         [](git_repository* g) { return wt::stage(g, "other/notes.txt"); },
         "outside of your sparse-checkout definition"},
        {"discard outside the sparse checkout", sparse,
         [](git_repository* g) { return wt::discard(g, "other/notes.txt"); },
         "outside of your sparse-checkout definition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside;
        make_outside(outside.path());
        Repo r;
        r.commit("base", "a.txt", "a\n");
        c.setup(r, outside.path());
        std::string index_before = index_listing(r);
        std::string status_before = porcelain(r);
        auto repo = velmor_test::open(r);
        auto res = c.op(repo.get());
        ASSERT_FALSE(res.ok());
        // Looks for a fragment only, so text around it may vary while the path and the reason must
        // be there.
        EXPECT_NE(res.error().message.find(c.error), std::string::npos) << res.error().message;
        EXPECT_EQ(index_listing(r), index_before);
        EXPECT_EQ(porcelain(r), status_before);
        // Matters for the sparse cases, where a refused discard must not bring the skipped file
        // back; in the others the file does not exist to begin with.
        EXPECT_FALSE(fs::exists(r.path() / "other" / "notes.txt"));
    }
}

// ------------------------------------------------------------ sparse status

TEST(WorktreeSparse, SkippedEntriesAreUnchanged) {
    Repo r;
    r.write("top.txt", "top\n");
    r.write("keep/k.txt", "k\n");
    // Long enough for similarity detection: if the skipped file were taken for deleted, the
    // identical copy made below could be reported as its rename.
    r.write("other/notes.txt", "a long enough text to be found similar\nline two\nline three\n");
    r.write("other/more.txt", "more\n");
    r.commit("base");
    // From here the files under other/ are absent from disk, and status must not report them as
    // deleted.
    r.git({"sparse-checkout", "set", "keep"});
    // A copy of a skipped file elsewhere is untracked, not its rename.
    r.write("keep/copy.txt", "a long enough text to be found similar\nline two\nline three\n");
    r.write("keep/k.txt", "k edited\n");
    auto repo = velmor_test::open(r);
    auto st = wt::status(repo.get());
    ASSERT_TRUE(st.ok()) << st.error().full();
    std::vector<std::string> ours;
    for (const auto& e : *st) {
        auto word = [](const std::optional<wt::ChangeKind>& k) {
            if (!k) return ' ';
            // Any other kind becomes 'X', which is in no expected line, so an unexpected deletion
            // or rename fails the comparison.
            return *k == wt::ChangeKind::Modified ? 'M' : *k == wt::ChangeKind::Untracked ? '?' : 'X';
        };
        char x = word(e.staged), y = word(e.unstaged);
        // Git prints untracked files with both columns as '?', while the entry carries that kind
        // only on its unstaged side.
        if (y == '?') x = '?';
        ours.push_back(std::string(1, x) + y + " " + e.path);
    }
    // git lists untracked files last.
    EXPECT_EQ(ours, (std::vector<std::string>{"?? keep/copy.txt", " M keep/k.txt"}));
    // Git's own answer is compared as well, in its own order: tracked changes first, while the
    // list above is in path order.
    EXPECT_EQ(porcelain(r), " M keep/k.txt\n?? keep/copy.txt\n");
}

// ------------------------------------------------------------ stale stat data

TEST(WorktreeStatusRefresh, StaleStatDataIsWrittenBack) {
    Repo r;
    for (int i = 0; i < 20; ++i) r.write("f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    r.commit("base");
    // Every file's timestamps move, as after a formatter or a branch switch.
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / ("f" + std::to_string(i) + ".txt")).c_str(), times, 0), 0);
    // Returns the seconds part of the stored time: from "mtime: 1600000000:0" it skips the 7
    // characters of the label and stops at the next colon. It reads the index without refreshing
    // it, and gives an empty string when the label is missing.
    auto mtime_in_index = [&](const std::string& path) {
        std::string debug = r.git({"ls-files", "--debug", "--", path});
        auto at = debug.find("mtime: ");
        return at == std::string::npos ? std::string() : debug.substr(at + 7, debug.find(':', at + 7) - at - 7);
    };
    // Makes sure the entry really is stale; otherwise the later checks would pass without status
    // having written anything.
    ASSERT_NE(mtime_in_index("f3.txt"), "1600000000");

    // Someone else holds the index: status reads, writes nothing.
    std::string lock = (r.path() / ".git" / "index.lock").string();
    // Git and libgit2 take the index lock by creating this file, so its presence makes the index
    // look held by another process.
    write_file(lock, "");
    std::string before = read_file(r.path() / ".git" / "index");
    {
        auto repo = velmor_test::open(r);
        auto st = wt::status(repo.get());
        ASSERT_TRUE(st.ok()) << st.error().full();
        EXPECT_TRUE(st->empty());
    }
    // Being unable to write is no error for status: it still finds no changes, leaves the index
    // bytes alone and does not remove a lock it did not create.
    EXPECT_EQ(read_file(r.path() / ".git" / "index"), before);
    EXPECT_TRUE(fs::exists(lock));
    // The lock has to go before the next part, in which status is expected to write.
    fs::remove(lock);

    std::string ids_before = r.git({"ls-files", "-s"});
    {
        auto repo = velmor_test::open(r);
        auto st = wt::status(repo.get());
        ASSERT_TRUE(st.ok()) << st.error().full();
        EXPECT_TRUE(st->empty());
        // git finds every entry's stat data fresh (it lists stale entries
        // without looking at their content), ids and modes as they were.
        EXPECT_EQ(r.git({"diff-files", "--name-only"}), "");
        EXPECT_EQ(r.git({"ls-files", "-s"}), ids_before);
        // The same repository keeps working with its own index afterwards.
        r.write("f1.txt", "changed\n");
        // Status has just rewritten the index file under this open handle. Staging through the
        // same handle must build on that newer index and not on an older copy in memory.
        ASSERT_TRUE(wt::stage(repo.get(), "f1.txt").ok());
    }
    // Checked before porcelain runs, since git status could refresh the entry itself and hide a
    // missing write. It also shows that staging f1.txt kept the refreshed data of the other
    // entries.
    EXPECT_EQ(mtime_in_index("f3.txt"), "1600000000");
    EXPECT_EQ(porcelain(r), "M  f1.txt\n");
    // No lock or temporary file whose name contains "index." may be left in the git folder.
    for (const auto& e : fs::directory_iterator(r.path() / ".git"))
        EXPECT_EQ(e.path().filename().string().find("index."), std::string::npos) << e.path();

    // The same when status leaves the state to libgit2 (a staged deletion
    // beside a staged addition may be a rename).
    r.git({"rm", "-q", "f19.txt"});
    r.write("new.txt", "something else\n");
    r.git({"add", "new.txt"});
    // A second, different time makes the entries stale again after the first refresh.
    const timespec later[2] = {{1600000100, 0}, {1600000100, 0}};
    // Stops at 19 because f19.txt has been removed, and setting times on a missing file would fail
    // the assertion.
    for (int i = 0; i < 19; ++i)
        ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / ("f" + std::to_string(i) + ".txt")).c_str(), later, 0), 0);
    // Confirms the entries are stale before status runs; diff-files names them from their stat
    // data alone.
    ASSERT_NE(r.git({"diff-files", "--name-only"}), "");
    {
        auto repo = velmor_test::open(r);
        auto st = wt::status(repo.get());
        ASSERT_TRUE(st.ok()) << st.error().full();
        // The staged edit, the deletion and the addition: the last two stay separate because their
        // texts differ, and the merely touched files are not listed.
        EXPECT_EQ(st->size(), 3u);
    }
    EXPECT_EQ(r.git({"diff-files", "--name-only"}), "");
    EXPECT_EQ(mtime_in_index("f3.txt"), "1600000100");
    EXPECT_EQ(porcelain(r), "M  f1.txt\nD  f19.txt\nA  new.txt\n");
}

// Files whose timestamps moved are hashed again; where a filter applies the
// file's bytes are not what would be stored, so the answer stays git's
// wherever the filter comes from.
TEST(WorktreeStatusRefresh, TouchedFilesAgreeWithGitWhateverFilterApplies) {
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;  // after the commit, before the files are touched
        const char* expected;              // git status --porcelain -uall
    };
    // Each expected text is checked against git as well as used to describe the case. The
    // same-size case swaps "abc" for "xyz", so only hashing the content can tell the difference.
    const Case cases[] = {
        {"no filter anywhere", [](Repo&) {}, ""},
        {"the same size, other content",
         [](Repo& r) { write_file(r.path() / "sub" / "b.txt", "xyz\n"); }, " M sub/b.txt\n"},
        {"attributes in a folder, untracked",
         [](Repo& r) {
             // The clean filter turns "abc" into "ABC" before hashing. The bytes on disk still
             // match the stored blob, so a raw hash would say unchanged while git reports the file
             // as modified.
             r.git({"config", "filter.up.clean", "tr a-z A-Z"});
             write_file(r.path() / "sub" / ".gitattributes", "b.txt filter=up\n");
         },
         " M sub/b.txt\n?? sub/.gitattributes\n"},
        {"the repository's own attributes",
         [](Repo& r) {
             r.git({"config", "filter.up.clean", "tr a-z A-Z"});
             // Attributes in this file apply without any .gitattributes in the working tree, so a
             // search of the folders alone would miss the filter.
             write_file(r.path() / ".git" / "info" / "attributes", "a.txt filter=up\n");
         },
         " M a.txt\n"},
        {"an attributes file named in the configuration",
         [](Repo& r) {
             r.git({"config", "filter.up.clean", "tr a-z A-Z"});
             write_file(r.path() / ".git" / "more-attributes", "a.txt filter=up\n");
             // The filter is reached only through this setting. The attributes file sits inside
             // .git, so it does not show up as untracked.
             r.git({"config", "core.attributesFile", (r.path() / ".git" / "more-attributes").string()});
         },
         " M a.txt\n"},
        // git leaves line endings alone in a file the index holds with CRLF.
        {"line endings converted",
         [](Repo& r) { r.git({"config", "core.autocrlf", "true"}); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        r.write("a.txt", "abc\n");
        r.write("sub/b.txt", "abc\n");
        r.write("crlf.txt", "one\r\ntwo\r\n");
        r.commit("base");
        // Runs before the timestamps are set, so files the case rewrites are given the same moved
        // time as the rest.
        c.setup(r);
        const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        for (const char* f : {"a.txt", "sub/b.txt", "crlf.txt"})
            ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / f).c_str(), times, 0), 0);
        std::string ours;
        {
            // Our status must run before git's: git status may refresh the index, and our code
            // would then no longer meet stale entries.
            auto repo = velmor_test::open(r);
            auto st = wt::status(repo.get());
            ASSERT_TRUE(st.ok()) << st.error().full();
            for (const auto& e : *st) {
                // Untracked files are left out here and again when git's lines are filtered, so
                // only tracked files are compared and the order of untracked ones does not matter.
                if (e.unstaged == wt::ChangeKind::Untracked) continue;
                // Written in git's format for an unstaged change. Any kind but a modification
                // gives '?', which matches no tracked line.
                ours += std::string(" ") + (e.unstaged == wt::ChangeKind::Modified ? "M" : "?") + " " + e.path + "\n";
            }
        }
        std::string git = porcelain(r);
        // Checks the case itself: if the filter did not apply as intended, git's answer would
        // differ from the expected text.
        EXPECT_EQ(git, c.expected);
        std::string tracked;
        std::istringstream lines(git);
        for (std::string l; std::getline(lines, l);)
            if (!l.starts_with("??")) tracked += l + "\n";
        EXPECT_EQ(ours, tracked);
    }
}
