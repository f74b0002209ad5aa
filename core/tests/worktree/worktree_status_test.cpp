// Status of the working tree, compared with `git status --porcelain`.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace wt = velmor_core::worktree;
using velmor_test::Repo;

namespace {

// Opens the repository anew on each call, so nothing held by an earlier handle carries over: what
// a second call sees is what the first left on disk, the index included. The entries are returned
// by value and outlive the handle.
std::vector<wt::Entry> status_of(const Repo& r) {
    auto repo = velmor_test::open(r);
    auto s = wt::status(repo.get());
    // A function that returns a value cannot use the ASSERT macros, which need a void return. The
    // exception ends the test as a failure and carries the library's own error text.
    if (!s) throw std::runtime_error(s.error().full());
    return *s;
}

// Gives one column of git's two-letter code. An empty optional means no change on that side, which
// porcelain shows as a blank, so a file with only an unstaged edit comes out as " M".
char letter(const std::optional<wt::ChangeKind>& k) {
    if (!k) return ' ';
    switch (*k) {
        case wt::ChangeKind::Added: return 'A';
        case wt::ChangeKind::Modified: return 'M';
        case wt::ChangeKind::Deleted: return 'D';
        case wt::ChangeKind::Renamed: return 'R';
        case wt::ChangeKind::Typechange: return 'T';
        case wt::ChangeKind::Untracked: return '?';
        case wt::ChangeKind::Conflicted: return 'U';
    }
    // Reached only by a value outside the listed kinds. Porcelain has no 'x' code, so such an
    // entry cannot match git's line and the comparison fails visibly.
    return 'x';
}

// Our entries in porcelain form: "XY path" (conflicts all as "UU").
std::vector<std::string> ours(const Repo& r) {
    std::vector<std::string> lines;
    for (const auto& e : status_of(r)) {
        if (e.unstaged == wt::ChangeKind::Untracked) {
            // A staged deletion of a file still on disk is one entry here, two lines in git's list.
            if (e.staged) lines.push_back(std::string{letter(e.staged), ' ', ' '} + e.path);
            lines.push_back("?? " + e.path);
        }
        else
            lines.push_back(std::string{letter(e.staged), letter(e.unstaged), ' '} + e.path);
    }
    // The lines keep the order in which status returned the entries. Callers sort them before
    // comparing, since git groups untracked files after the tracked ones.
    return lines;
}

// `git status --porcelain=v1 -z -uall`, renames under their new path,
// every kind of conflict as "UU".
std::vector<std::string> gits(Repo& r) {
    // With -z git ends each path with a NUL and does not quote it, so tabs, backslashes and
    // non-ASCII bytes compare as they are. -uall names each untracked file instead of folding a
    // new folder into one line.
    std::string out = r.git({"status", "--porcelain=v1", "-z", "-uall"});
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\0', start);
        if (end == std::string::npos) end = out.size();
        fields.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string xy = fields[i].substr(0, 2);
        // A field is two status letters, a space and the path, so the path starts at offset 3. A
        // field shorter than that would make substr throw.
        std::string path = fields[i].substr(3);
        // A staged rename of b.txt arrives as two fields, "R  renamed.txt" and "b.txt". Without
        // the skip the second would be cut up as code "b." and path "xt".
        if (xy[0] == 'R' || xy[0] == 'C') ++i;  // the old path follows
        static const std::vector<std::string> conflicts = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
        // The entries under test say only that a path is conflicted, not how, so git's seven
        // conflict codes are folded into the one form that ours() can produce.
        if (std::find(conflicts.begin(), conflicts.end(), xy) != conflicts.end()) xy = "UU";
        lines.push_back(xy + " " + path);
    }
    return lines;
}

// Takes its argument by value and sorts that copy, so the caller's list keeps its order and can
// still be used for checks of the order itself.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// One row of a table of states. The setup runs on a repository that already has its base commit,
// and the name is printed when the comparison fails. std::function allows setups that capture
// helpers of the test.
struct StatusCase {
    const char* name;
    std::function<void(Repo&)> setup;
};

}  // namespace

// Each state gets a fresh repository with a.txt and b.txt committed, so no case sees what another
// left behind.
TEST(WorktreeStatus, MatchesGitPorcelain) {
    const StatusCase cases[] = {
        {"clean", [](Repo&) {}},
        {"staged add, unstaged edit, deletion, untracked in a new folder",
         [](Repo& r) {
             r.write("new.txt", "new\n");
             r.git({"add", "new.txt"});
             r.write("a.txt", "a changed\n");
             r.remove("b.txt");
             r.write("deep/er/u.txt", "u\n");
         }},
        {"staged and unstaged changes of one file",
         [](Repo& r) {
             // The committed, staged and working versions all differ, which gives "MM a.txt". The
             // last two have the same length, so the size cannot tell the second edit from the
             // staged one.
             r.write("a.txt", "a1\n");
             r.git({"add", "a.txt"});
             r.write("a.txt", "a2\n");
         }},
        {"staged deletion and ignored files",
         [](Repo& r) {
             // The list holds "D  b.txt" and the untracked .gitignore itself. x.log and the
             // content of build/ are ignored and must not appear.
             r.git({"rm", "-q", "b.txt"});
             r.write(".gitignore", "*.log\nbuild/\n");
             r.write("x.log", "ignored\n");
             r.write("build/out.o", "ignored\n");
         }},
        {"byte order: a-c before a/b, upper case first, non-ASCII last",
         [](Repo& r) {
             // '-' is 0x2d and '/' is 0x2f, so "a-c" comes before "a/b" although a walk that
             // finishes folder "a" first would give the reverse. The sorted comparison cannot show
             // this; the is_sorted check below does.
             r.write("a/b", "1\n");
             r.write("a-c", "2\n");
             r.write("B", "3\n");
             r.write("\xc3\xa9t\xc3\xa9", "4\n");
         }},
        {"type change to a symbolic link",
         [](Repo& r) {
             // The file has to go first, because create_symlink fails on a name that exists. The
             // path stays tracked as a regular file in the index, so the result is " T a.txt".
             r.remove("a.txt");
             std::filesystem::create_symlink("b.txt", r.path() / "a.txt");
         }},
        {"merge conflict",
         [](Repo& r) {
             r.git({"checkout", "-q", "-b", "side"});
             r.commit("side", "a.txt", "side\n");
             r.git({"checkout", "-q", "main"});
             r.commit("main", "a.txt", "main\n");
             r.write("c.txt", "unrelated\n");
             // The two branches changed the same line, so this merge stops with a conflict and git
             // exits with an error; hence try_git. The untracked c.txt checks that other entries
             // are still listed beside the conflict.
             r.try_git({"merge", "-q", "side"});
         }},
        {"staged rename with a further edit",
         [](Repo& r) {
             // The staged blob is still the committed one, so the rename is exact, and the edit
             // exists only on disk. Both halves belong to one entry, "RM renamed.txt".
             r.git({"mv", "b.txt", "renamed.txt"});
             r.write("renamed.txt", "b line 1\nb line 2\nb line 3\nb line 4\nb line 5 changed\n");
         }},
    };
    for (const auto& c : cases) {
        Repo r;
        r.write("a.txt", "a\n");
        r.write("b.txt", "b line 1\nb line 2\nb line 3\nb line 4\nb line 5\n");
        r.commit("base");
        c.setup(r);
        // Our status goes first. `git status` may refresh the index and write it back, which would
        // leave less for our own call to work out.
        auto mine = ours(r);
        EXPECT_EQ(sorted(mine), sorted(gits(r))) << c.name;
        auto entries = status_of(r);
        // Sorting both lists for the comparison hides the order of the entries, so it is checked
        // here on its own. std::string compares its characters as unsigned bytes, which makes this
        // the byte order.
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                                   [](const wt::Entry& a, const wt::Entry& b) { return a.path < b.path; }))
            << c.name;
    }
}

// Nothing is committed, so all five files are untracked on a branch without commits. The expected
// list is exact: "Z" is 0x5a, "a-" is a prefix of "a-c", and 0xc3 comes last, where a comparison
// of signed chars would put it first.
TEST(WorktreeStatus, OrderIsByBytes) {
    Repo r;
    r.write("a/b", "1\n");
    r.write("a-c", "2\n");
    r.write("a-", "3\n");
    r.write("\xc3\xa9", "4\n");
    r.write("Z", "5\n");
    std::vector<std::string> paths;
    for (const auto& e : status_of(r)) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Z", "a-", "a-c", "a/b", "\xc3\xa9"}));
}

// The index holds three stages of f.txt after the merge: the base, main's and side's version. They
// must come back as one entry, with the conflict set in both columns.
TEST(WorktreeStatus, ConflictIsConflictedOnBothSides) {
    Repo r;
    r.commit("base", "f.txt", "base\n");
    r.git({"checkout", "-q", "-b", "side"});
    r.commit("side", "f.txt", "side\n");
    r.git({"checkout", "-q", "main"});
    r.commit("main", "f.txt", "main\n");
    r.try_git({"merge", "-q", "side"});
    auto s = status_of(r);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].path, "f.txt");
    EXPECT_EQ(s[0].staged, wt::ChangeKind::Conflicted);
    EXPECT_EQ(s[0].unstaged, wt::ChangeKind::Conflicted);
}

// There is no comparison with git's list before staging, because git reports this state as two
// lines, a deletion of old.txt and an untracked new.txt, where status gives one entry.
TEST(WorktreeStatus, RenameSeenInTheWorkingTreeIsListedUnderTheOldPath) {
    Repo r;
    r.commit("base", "old.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
    std::filesystem::rename(r.path() / "old.txt", r.path() / "new.txt");
    auto s = status_of(r);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].path, "old.txt");
    EXPECT_FALSE(s[0].staged);
    EXPECT_EQ(s[0].unstaged, wt::ChangeKind::Renamed);

    // Staging that entry records the deletion; the new file is then untracked.
    auto repo = velmor_test::open(r);
    // old.txt no longer exists on disk, so staging its path takes it out of the index. new.txt is
    // not touched by this. In the expected list '?' (0x3f) sorts before 'D' (0x44).
    ASSERT_TRUE(wt::stage(repo.get(), "old.txt").ok());
    EXPECT_EQ(sorted(gits(r)), (std::vector<std::string>{"?? new.txt", "D  old.txt"}));
}

// A staged rename lists the new path, so the edit made after the rename can
// be staged from the entry the view shows.
TEST(WorktreeStatus, StagedRenameWithEditCanBeStagedFromItsEntry) {
    Repo r;
    r.commit("base", "a.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
    r.git({"mv", "a.txt", "b.txt"});
    // The rename is staged with the content unchanged, and the seventh line is added on disk only.
    // That keeps the staged column at Renamed and puts Modified in the other.
    r.write("b.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
    auto s = status_of(r);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].path, "b.txt");
    EXPECT_EQ(s[0].staged, wt::ChangeKind::Renamed);
    EXPECT_EQ(s[0].unstaged, wt::ChangeKind::Modified);

    auto repo = velmor_test::open(r);
    ASSERT_TRUE(wt::stage(repo.get(), s[0].path).ok());
    // Staging moves the edit into the index, yet git still pairs the files: 28 of the 34 bytes are
    // shared, well above its default limit of half. The unstaged column is now blank.
    EXPECT_EQ(gits(r), (std::vector<std::string>{"R  b.txt"}));
    // ":b.txt" names the staged blob, so this proves that the index holds the seventh line. The
    // status line alone would not show which content was staged.
    EXPECT_EQ(r.git({"show", ":b.txt"}), "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
}

// States of real working trees, each compared with git: the answer must be
// git's whether status reads the tree itself or leaves the state to libgit2,
// and stay the same on the next call (after stale stat data was written back).
TEST(WorktreeStatus, MatchesGitInTheStatesRealTreesAreIn) {
    namespace fs = std::filesystem;
    // Gives the files a fixed time long before the index was written. The stat data in the index
    // no longer matches although no content changed, so status has to read the files to find them
    // clean. With AT_SYMLINK_NOFOLLOW a link gets the time itself, not its target.
    auto touch_all = [](Repo& r) {
        const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        for (const auto& e : fs::recursive_directory_iterator(r.path())) {
            // Leaves the repository's own data alone, above all the index, whose time is compared
            // with the files' times. The test is for a substring, so .gitignore and .gitattributes
            // keep their times too.
            if (e.path().string().find("/.git") != std::string::npos) continue;
            ::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    };
    const StatusCase cases[] = {
        {"ignored folders and files beside tracked ones, untracked ones among them",
         [](Repo& r) {
             // build/ is ignored as a whole, while dir and fresh hold ignored and untracked files
             // side by side. From these folders only dir/new.c and fresh/sub/kept.c are to be
             // listed, the latter below a folder whose direct file is ignored.
             r.write(".gitignore", "build/\n*.o\n");
             r.write("build/x.o", "1\n");
             r.write("build/deep/y.txt", "2\n");
             r.write("dir/z.o", "3\n");
             r.write("dir/new.c", "4\n");
             r.write("fresh/only.o", "5\n");
             r.write("fresh/sub/kept.c", "6\n");
         }},
        {"ignore rules of a sub-folder and of the repository",
         [](Repo& r) {
             // A rule file reaches no higher than its own folder: dir/a.tmp is ignored, top.tmp is
             // listed. "secret*" has no slash, so it applies at any depth and hides both
             // secret.txt and the folder dir/secret.
             r.write("dir/.gitignore", "*.tmp\n");
             r.write("dir/a.tmp", "1\n");
             r.write("top.tmp", "2\n");
             r.write(".git/info/exclude", "secret*\n");
             r.write("secret.txt", "3\n");
             r.write("dir/secret/inner.txt", "4\n");
         }},
        {"untracked file in a tracked folder an ignore rule names",
         [](Repo& r) {
             // Ignore rules do not apply to tracked files. The folder may be skipped when looking
             // for untracked files, which hides dir/new.txt, but the edit of dir/c.txt still has
             // to show.
             r.write(".gitignore", "dir/\n");
             r.write("dir/new.txt", "new\n");
             r.write("dir/c.txt", "c changed\n");
         }},
        {"empty untracked folders and a folder of ignored files only",
         [](Repo& r) {
             // Git does not track folders, so empty ones give no line, and neither does logs/,
             // where the one file is ignored. Only .gitignore remains.
             fs::create_directories(r.path() / "empty" / "deeper");
             r.write(".gitignore", "*.log\n");
             r.write("logs/one.log", "1\n");
         }},
        {"nested repository",
         [](Repo& r) {
             r.git({"init", "-q", "nested"});
             r.write("nested/f.txt", "f\n");
         }},
        {"intent to add",
         [](Repo& r) {
             r.write("later.txt", "later\n");
             // With -N the path enters the index without its content being staged. Git shows it as
             // " A", an addition in the unstaged column, not as untracked.
             r.git({"add", "-N", "later.txt"});
         }},
        {"sparse checkout",
         [](Repo& r) {
             // Git takes files outside the chosen folder off the disk, such as the one in the
             // non-ASCII folder, and marks their entries skip-worktree. Their absence must not be
             // read as deletion, while the edit inside dir is reported.
             r.git({"sparse-checkout", "set", "dir"});
             r.write("dir/c.txt", "c sparse\n");
         }},
        {"symbolic links: target changed at the same length, new link to a folder",
         [](Repo& r) {
             // A link's size is the length of its target. "a.txt" and "b.txt" both have five
             // bytes, so only the target text shows the change. The link to a folder is one
             // untracked entry and is not walked into.
             r.remove("ln");
             fs::create_symlink("b.txt", r.path() / "ln");
             fs::create_symlink("dir", r.path() / "dirlink");
         }},
        {"executable bits set and cleared",
         [](Repo& r) {
             // The contents stay the same, so both changes have to be found from the mode: a.txt
             // gains the bit, and run.sh loses the one it was committed with.
             fs::permissions(r.path() / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
             fs::permissions(r.path() / "run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                             fs::perm_options::remove);
         }},
        {"executable bit when the file system's modes are not trusted",
         [](Repo& r) {
             // With core.filemode off git ignores the executable bit on disk, so the same change
             // as in the case before must give an empty list.
             r.git({"config", "core.filemode", "false"});
             fs::permissions(r.path() / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
         }},
        {"line endings converted, an edit of the same size",
         [](Repo& r) {
             r.git({"config", "core.autocrlf", "true"});
             r.write("a.txt", "b\n");
         }},
        {"attributes with a clean filter, files touched",
         [&](Repo& r) {
             // touch_all makes the stat data differ, so the files are hashed again, now through
             // the filter. The "a" of a.txt becomes "A", which is not the committed blob, so the
             // file counts as modified although nobody edited it.
             r.git({"config", "filter.up.clean", "tr a-z A-Z"});
             r.write(".gitattributes", "*.txt filter=up\n");
             touch_all(r);
         }},
        {"non-ASCII names",
         [](Repo& r) {
             r.write("\xc3\xa9t\xc3\xa9/\xc3\xbc.txt", "changed\n");
             r.write("\xc3\xb1.txt", "new\n");
         }},
        {"names that differ in case only",
         [](Repo& r) {
             // Needs a case-sensitive file system, where README is a new untracked file and readme
             // is the tracked one with an edit. Matching names without regard to case would mix up
             // the two.
             r.write("README", "upper\n");
             r.write("readme", "lower, tracked one edited\n");
         }},
        {"staged type change, mode change and edit",
         [](Repo& r) {
             // After `add -A` the type change of a.txt and the mode change of b.txt are staged
             // only. dir/c.txt is edited again afterwards and has a change in both columns.
             r.remove("a.txt");
             fs::create_symlink("b.txt", r.path() / "a.txt");
             fs::permissions(r.path() / "b.txt", fs::perms::owner_exec, fs::perm_options::add);
             r.write("dir/c.txt", "staged edit\n");
             r.git({"add", "-A"});
             r.write("dir/c.txt", "and another\n");
         }},
        {"tracked folder replaced by a file",
         [](Repo& r) {
             // The path dir/c.txt now runs through a regular file, so looking it up fails with
             // "not a directory" instead of "no such file". Both mean deleted; the new file "dir"
             // is untracked.
             fs::remove_all(r.path() / "dir");
             r.write("dir", "now a file\n");
         }},
        {"tracked folder replaced by a link",
         [](Repo& r) {
             // Git does not follow a link in the middle of a tracked path, so dir/c.txt counts as
             // deleted whatever the link leads to. The link itself is untracked.
             fs::remove_all(r.path() / "dir");
             fs::create_symlink("elsewhere", r.path() / "dir");
             r.write("elsewhere/other.txt", "other\n");
         }},
        {"tracked file replaced by a folder",
         [](Repo& r) {
             // Something still exists at b.txt, but a folder is not the tracked file: the entry is
             // deleted and b.txt/inner.txt is untracked.
             r.remove("b.txt");
             r.write("b.txt/inner.txt", "inner\n");
         }},
        {"files deleted, one folder gone entirely",
         [](Repo& r) {
             r.remove("a.txt");
             fs::remove_all(r.path() / "dir");
         }},
        {"staged deletion, the file kept on disk",
         [](Repo& r) { r.git({"rm", "-q", "--cached", "a.txt"}); }},
        {"staged deletion and staged addition far apart",
         [](Repo& r) {
             r.git({"rm", "-q", "b.txt"});
             // The content has nothing in common with b.txt, so the deletion and the addition must
             // stay two entries and not be joined into a rename.
             r.write("z/new.txt", "something else entirely\n");
             r.git({"add", "z/new.txt"});
         }},
        {"branch without commits, everything staged",
         [](Repo& r) {
             // HEAD names a branch without commits, while the index keeps its entries. There is no
             // tree to compare with, so each tracked file is a staged addition, and dir/c.txt is
             // "AM".
             r.git({"checkout", "-q", "--orphan", "fresh"});
             r.write("dir/c.txt", "c edited\n");
         }},
        {"every timestamp moved, one file edited at the same size",
         [&](Repo& r) {
             touch_all(r);
             r.write("dir/c.txt", "x\n");
             // Gives the edited file the same time as the untouched ones. "c" and "x" are also of
             // equal length, so nothing but the content sets this file apart.
             const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
             ::utimensat(AT_FDCWD, (r.path() / "dir/c.txt").c_str(), times, 0);
         }},
        {"edit of the same size right after the index was written",
         [](Repo& r) {
             // The edit can fall into the same clock step as the index, with size and time as
             // recorded. A file whose time is not older than the index has to be read before it is
             // called unchanged.
             r.git({"update-index", "--refresh"});
             r.write("a.txt", "b\n");
         }},
        {"file hard-linked from another tracked file, edited through the other link",
         [](Repo& r) {
             r.remove("b.txt");
             // Both names now share one inode. Content written into it through a.txt changes b.txt
             // as well, so both paths are modified after a single write.
             fs::create_hard_link(r.path() / "a.txt", r.path() / "b.txt");
             r.commit("linked");
             r.write("a.txt", "z\n");
         }},
        {"hard-linked files, edited through the other link at the same size and time after the index",
         [&](Repo& r) {
             r.remove("b.txt");
             fs::create_hard_link(r.path() / "a.txt", r.path() / "b.txt");
             r.commit("linked");
             // The order matters: the old time is set, the refresh records it in the index, and
             // after the edit the same time is put back. Size and modification time then match the
             // index, and only the change time, which utimensat cannot set, gives the edit away.
             touch_all(r);
             r.git({"update-index", "--refresh"});
             // git compares whole seconds of the change time
             std::this_thread::sleep_for(std::chrono::milliseconds(1100));
             r.write("a.txt", "z\n");
             const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
             ::utimensat(AT_FDCWD, (r.path() / "a.txt").c_str(), times, 0);
         }},
        {"empty files: tracked and kept, tracked and filled, truncated to empty, untracked",
         [](Repo& r) {
             // Git also writes a size of zero into an index entry to mark one it could not tell
             // from a racing edit, so a zero size there does not by itself mean an empty blob.
             // Files that are empty before, after or at both ends cover this.
             r.write("empty.txt", "");
             r.write("dir/filled.txt", "");
             r.commit("empty files");
             r.write("dir/filled.txt", "now with content\n");
             r.write("a.txt", "");
             r.write("new-empty.txt", "");
             r.write("fresh/also-empty", "");
         }},
        {"empty files, every timestamp moved after the index was written",
         [&](Repo& r) {
             r.write("empty.txt", "");
             r.commit("empty file");
             r.write("run.sh", "");
             touch_all(r);
             // run.sh has just been emptied, so the refresh reports that it needs an update and
             // exits with an error; hence try_git. The other entries are refreshed all the same.
             r.try_git({"update-index", "--refresh"});
             r.write("a.txt", "");
             r.write("new-empty.txt", "");
             touch_all(r);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        r.write("a.txt", "a\n");
        r.write("b.txt", "b line 1\nb line 2\nb line 3\nb line 4\nb line 5\n");
        r.write("dir/c.txt", "c\n");
        r.write("readme", "lower\n");
        r.write("run.sh", "#!/bin/sh\n");
        r.write("\xc3\xa9t\xc3\xa9/\xc3\xbc.txt", "u\n");
        // Done before the commit, so that the index records run.sh as executable. The base tree
        // also needs the link, the lower-case readme and the non-ASCII folder, which some of the
        // cases above change.
        fs::permissions(r.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
        fs::create_symlink("a.txt", r.path() / "ln");
        r.commit("base");
        c.setup(r);
        auto first = sorted(ours(r));
        EXPECT_EQ(first, sorted(gits(r)));
        // Both the first call and git may have rewritten the index by now. The answer must not
        // depend on whether the stat data in it is stale or fresh.
        EXPECT_EQ(sorted(ours(r)), first) << "second call";
    }
}

// Each ignore rule alone, in the top folder's ".gitignore", over the same
// untracked names: the list must be git's for every rule (wildcards, "**",
// classes, anchoring, folder-only rules, escapes).
TEST(WorktreeStatus, IgnoreRulesMatchGitsOneByOne) {
    namespace fs = std::filesystem;
    Repo r;
    r.write("tracked.txt", "t\n");
    r.commit("base");
    // Many names come in near pairs, so that a rule that matches too much shows up: "file?.txt"
    // takes file1.txt but not file12.txt, and an escaped star takes "back*slash" but not
    // "backxslash".
    const char* names[] = {
        "a.o",        "dir/b.o",    "file1.txt",   "file12.txt", "log5.txt",     "logx.txt",     "xby",
        "xay",        "X-ray",      "README.md",   "back*slash", "backxslash",   "weird[",       "a/z.txt",
        "a/b/z.txt",  "a/x/y/z.txt", "az.txt",     "gen/f",      "sub/gen/f",    "sub/gen",      "foo/bar",
        "foo/baz/bar", "foo.bar",   "q?",          "qx",         "brack]et",     "-dash",        "sp ace.txt",
        "\xc3\xbcni.txt", "7up",    "tab\tname",   "x.TXT",      "deep/er/est/file.c", "trail ",
    };
    for (const char* n : names) r.write(n, "x\n");
    // A link to a folder is not a folder to git's rules. "alink/" must leave it listed, while
    // "alink" hides it.
    fs::create_symlink("a", r.path() / "alink");
    const char* rules[] = {
        "*.o",          "file?.txt",    "log[0-9].txt", "x[!a]y",      "x[^a]y",       "[[:upper:]]*",
        "[[:digit:]]*", "*[[:punct:]]*", "*[[:space:]]*", "[[:alpha:]][[:alnum:]]y", "[[:bogus:]]*",
        "back\\*slash", "weird[",       "weird\\[",     "**/z.txt",    "a/**/z.txt",   "a/**",         "a/*/z.txt",
        "/a/z.txt",     "/*/z.txt",     "**/gen",       "gen/",        "gen",          "sub/gen/",     "foo/**/bar",
        "foo/*",        "*/bar",        "**",           "*",           "**/",          "*/",           "q\\?",
        "q?",           "brack[]]et",   "[a-]*",        "[!-]*",       "*.[oO]",       "*.txt",        "*.TXT",
        "a?z.txt",      "sp ace.txt",   "trail\\ ",     "trail ",      "a\\",          "deep/**/*.c",  "deep/er/",
        "deep/*/est/",  "est/",         "**/est/**",    "/deep",       "alink/",       "alink",        "a/",
        "*\xc3\xbc*",   "[\xc3\xbc]ni.txt", "?ni.txt",  "??ni.txt",    "[x-z]*",       "[z-x]*",       "ab**",
        "**z.txt",      "a**/z.txt",    "\\a.o",        "[\\]]*",      "[a\\-z]*",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        // Replaces the previous rule, so one repository serves the whole list. The .gitignore is
        // itself untracked and appears in the list unless the rule hides it, as "*" does.
        r.write(".gitignore", std::string(rule) + "\n");
        EXPECT_EQ(sorted(ours(r)), sorted(gits(r)));
    }
}

// Whole sets of ignore rules as repositories hold them: several files, the
// deepest deciding, negations, folders ignored with files inside taken back
// in, and the repository's and the user's own files.
TEST(WorktreeStatus, IgnoreRuleFilesMatchGits) {
    namespace fs = std::filesystem;
    // A case is mostly data: pairs of path and content, where empty content will do because only
    // the name is matched. The setup is for what cannot be written as a file of the repository.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // written before the call, rules among them
        std::function<void(Repo&)> setup = {};
    };
    // XDG_CONFIG_HOME must be set, as a string cannot be built from a null pointer. It should name
    // a folder of the tests' own, because the ignore file in it is overwritten and removed here.
    const std::string xdg_ignore = std::string(std::getenv("XDG_CONFIG_HOME")) + "/git/ignore";
    // In the first case a leading or inner slash ties a rule to the folder of its file: "/top.txt"
    // leaves dir/top.txt listed, and "dir/only-here.txt" leaves dir/sub/only-here.txt listed.
    // "*.tmp" has no slash and works at any depth below dir.
    const Case cases[] = {
        {"anchored rules and rules with a slash in a sub-folder's file",
         {{".gitignore", "/top.txt\ndir/only-here.txt\n"},
          {"dir/.gitignore", "/anch.txt\nsub/x.txt\n*.tmp\n"},
          {"top.txt", ""}, {"dir/top.txt", ""}, {"dir/only-here.txt", ""}, {"dir/sub/only-here.txt", ""},
          {"dir/anch.txt", ""}, {"dir/sub/anch.txt", ""}, {"dir/sub/x.txt", ""}, {"dir/sub/sub/x.txt", ""},
          {"t.tmp", ""}, {"dir/sub/t.tmp", ""}, {"dir/new/t.tmp", ""}}},
        {"the last rule wins; a deeper file takes paths back in",
         {{".gitignore", "*.log\n!important.log\nimportant.log.*\n"},
          {"dir/.gitignore", "!keep.log\n"},
          {"a.log", ""}, {"important.log", ""}, {"important.log.1", ""}, {"dir/keep.log", ""},
          {"dir/other.log", ""}, {"dir/sub/keep.log", ""}, {"fresh/keep.log", ""}}},
        {"a rule in a deeper file ignores what a higher one took back in",
         {{".gitignore", "!*.dat\n"}, {"dir/.gitignore", "*.dat\n"}, {"a.dat", ""}, {"dir/b.dat", ""},
          {"dir/sub/c.dat", ""}}},
        {"nothing is taken back out of an ignored folder",
         {{".gitignore", "junk/\n!junk/keep.txt\nbin\n!bin/keep\n"},
          {"junk/keep.txt", ""}, {"junk/x", ""}, {"junk/.gitignore", "!*\n"}, {"bin/keep", ""}, {"dir/bin", ""}}},
        {"everything ignored but text files, folders taken back in",
         {{".gitignore", "*\n!*/\n!*.txt\n"},
          {"x.bin", ""}, {"dir/new.txt", ""}, {"dir/new.bin", ""}, {"fresh/n.txt", ""}, {"fresh/deeper/n.bin", ""}}},
        {"everything ignored but text files, folders left ignored",
         {{".gitignore", "*\n!*.txt\n"}, {"x.txt", ""}, {"dir/new.txt", ""}, {"fresh/n.txt", ""}}},
        {"untracked files in a tracked folder that a rule ignores",
         {{".gitignore", "dir/\n"}, {"dir/new.txt", ""}, {"dir/.gitignore", "!new.txt\n"}, {"dir/sub/n2.txt", ""},
          {"dir/c.txt", "tracked and edited\n"}}},
        {"a tracked folder named by a rule with a star, its sub-folders below",
         {{".gitignore", "d*/sub/\n"}, {"dir/sub/new.txt", ""}, {"dir/other/new.txt", ""}, {"dir/sub/d.txt", "edited\n"}}},
        {"comments, escapes, spaces, line endings and a byte order mark",
         {{".gitignore",
           "\xef\xbb\xbf*.bom\r\n#comment.txt\r\n\\#hash.txt\r\ntrailing.txt   \r\nspace\\ \r\n\\!bang.txt\r\n"
           "  lead.txt\r\n\r\n   \r\ntab.txt\t\r\nno-final-line-feed.txt"},
          {"a.bom", ""}, {"#comment.txt", ""}, {"#hash.txt", ""}, {"trailing.txt", ""}, {"space ", ""},
          {"!bang.txt", ""}, {"  lead.txt", ""}, {"lead.txt", ""}, {"tab.txt", ""}, {"tab.txt\t", ""},
          {"no-final-line-feed.txt", ""}}},
        {"the repository's exclude file, a configured excludes file, and the ignore files above them",
         {{".git/info/exclude", "*.secret\n!keep.secret\n"}, {".git/my-excludes", "*.mine\n!*.secret\n*.both\n"},
          {".gitignore", "!b.secret\n"}, {"dir/.gitignore", "!*.mine\n"},
          {"a.secret", ""}, {"b.secret", ""}, {"keep.secret", ""}, {"x.mine", ""}, {"dir/x.mine", ""}, {"y.both", ""}},
         [](Repo& r) { r.git({"config", "core.excludesFile", (r.path() / ".git" / "my-excludes").string()}); }},
        {"the user's default excludes file",
         {{"a.xdg", ""}, {"dir/b.xdg", ""}, {"c.txt", ""}},
         [&](Repo&) {
             fs::create_directories(fs::path(xdg_ignore).parent_path());
             std::ofstream(xdg_ignore) << "*.xdg\n";
         }},
        {"an ignored file inside untracked folders, rules in each",
         {{"fresh/.gitignore", "*.o\n"}, {"fresh/deeper/.gitignore", "!keep.o\n/gone/\n"}, {"fresh/a.o", ""},
          {"fresh/deeper/keep.o", ""}, {"fresh/deeper/b.o", ""}, {"fresh/deeper/gone/x", ""},
          {"fresh/deeper/more/gone/x", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        r.write("a.txt", "a\n");
        r.write("dir/c.txt", "c\n");
        r.write("dir/sub/d.txt", "d\n");
        r.commit("base");
        // Written after the commit, so new paths are untracked and a tracked one, such as
        // dir/c.txt, becomes an edit.
        for (const auto& [file, content] : c.files) r.write(file, content);
        if (c.setup) c.setup(r);
        auto first = sorted(ours(r));
        EXPECT_EQ(first, sorted(gits(r)));
        EXPECT_EQ(sorted(ours(r)), first) << "second call";
        // This file lies outside the repository and would outlast it, so "*.xdg" would apply to
        // later cases too. Removing a file that does not exist is no error, so this can run after
        // each case.
        fs::remove(xdg_ignore);
    }
}

// A tree big enough that its files are looked at on several threads: every
// timestamp moved, with edits of every kind spread through it (same-size
// edits with the old times put back, deletions, links in place of files,
// executable bits, folders gone). The answer is git's on the first call and
// the next, and afterwards git finds every unchanged entry's stat data fresh.
TEST(WorktreeStatus, ManyFilesAfterEveryTimestampMovedMatchGit) {
    namespace fs = std::filesystem;
    Repo r;
    const int folders = 30, per_folder = 100;
    auto name = [](int d, int f) { return "d" + std::to_string(d) + "/f" + std::to_string(f) + ".c"; };
    for (int d = 0; d < folders; ++d)
        for (int f = 0; f < per_folder; ++f) r.write(name(d, f), "int f" + std::to_string(d * 1000 + f) + ";\n");
    r.commit("many");
    const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const auto& e : fs::recursive_directory_iterator(r.path())) {
        if (e.path().string().find("/.git") != std::string::npos) continue;
        ::utimensat(AT_FDCWD, e.path().c_str(), old_times, AT_SYMLINK_NOFOLLOW);
    }
    // Takes folders 0, 7, 14, 21 and 28 and changes five files in each, 25 in all. With the
    // hundred files of d29 and one new file the list should have 126 lines.
    for (int d = 0; d < folders; d += 7) {
        // "int f7000;" becomes "int g7000;": same size, old times put back
        std::string edited = name(d, 13);
        std::string content = r.read(edited);
        // Index 4 is the letter right after "int ", so one byte changes and the size stays.
        content[4] = 'g';
        r.write(edited, content);
        ::utimensat(AT_FDCWD, (r.path() / edited).c_str(), old_times, 0);
        r.write(name(d, 50), "longer than before;\n");
        r.remove(name(d, 77));
        r.remove(name(d, 90));
        fs::create_symlink("f1.c", r.path() / name(d, 90));
        fs::permissions(r.path() / name(d, 99), fs::perms::owner_exec, fs::perm_options::add);
    }
    fs::remove_all(r.path() / "d29");
    r.write("d28/new.c", "new\n");
    auto first = sorted(ours(r));
    EXPECT_EQ(first, sorted(gits(r)));
    // Guards against two lists that agree because both are empty or nearly so.
    EXPECT_GT(first.size(), 50u);
    EXPECT_EQ(sorted(ours(r)), first) << "second call";
    // Only the changed entries are left for git to look at again.
    std::vector<std::string> changed;
    for (const auto& line : first)
        if (!line.starts_with("??")) changed.push_back(line.substr(3));
    std::vector<std::string> stale;
    // diff-files compares the index with the disk without refreshing it, so an entry with outdated
    // stat data is named even if its content is unchanged. The list equals the changed paths only
    // if the stat data of the others is up to date.
    std::istringstream lines(r.git({"diff-files", "--name-only"}));
    for (std::string line; std::getline(lines, line);) stale.push_back(line);
    EXPECT_EQ(sorted(stale), sorted(changed));
}

// A file whose time is too recent to rule out a change within it keeps its
// old stat data in the index (the next read hashes it again) instead of
// being checked twice more before the index is written; once its time is
// old enough, its stat data is written back.
TEST(WorktreeStatus, StatDataOfJustTouchedFilesIsWrittenBackOnceSettled) {
    namespace fs = std::filesystem;
    Repo r;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt");
        r.write(names.back(), "line " + std::to_string(i) + "\n");
    }
    r.commit("files");
    // Names the entries whose stat data in the index does not match the disk. diff-files leaves
    // the index as it is, so asking does not disturb what the next call to status finds.
    auto stale = [&] {
        std::vector<std::string> out;
        std::istringstream lines(r.git({"diff-files", "--name-only"}));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    };
    // The starting point has to be a fresh index; otherwise the count of stale entries further
    // down would prove nothing.
    ASSERT_TRUE(stale().empty());
    // Same content, times an hour ahead (as recent as can be, however slowly
    // this runs).
    const timespec ahead[2] = {{std::time(nullptr) + 3600, 0}, {std::time(nullptr) + 3600, 0}};
    for (const auto& n : names) ::utimensat(AT_FDCWD, (r.path() / n).c_str(), ahead, 0);
    EXPECT_TRUE(ours(r).empty());
    EXPECT_TRUE(ours(r).empty());
    // (git refreshes the index itself when asked: it is asked last)
    EXPECT_EQ(stale().size(), names.size()) << "not written while the times are recent";
    const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
    // The times move a second time, so the stat data is still out of date, but they now lie well
    // before the index. A single call to status is then enough to settle all forty files.
    for (const auto& n : names) ::utimensat(AT_FDCWD, (r.path() / n).c_str(), old_times, 0);
    EXPECT_TRUE(ours(r).empty());
    EXPECT_TRUE(stale().empty()) << "written once settled";
    EXPECT_TRUE(gits(r).empty());
}

// The index as git writes it in each of its versions (version 4 stores each
// path by what it shares with the one before), with the entries git marks
// in version 3 and the states the scan leaves to libgit2: the same answer
// as git's, on the first call, after every timestamp moved and on the call
// after that, and the stat data written back as git would.
TEST(WorktreeStatus, MatchesGitWithEveryIndexVersion) {
    namespace fs = std::filesystem;
    // The first state is singled out by its address further down for the check of the stat data,
    // so it has to stay first in the list.
    const StatusCase states[] = {
        {"staged, unstaged, untracked, exec bit, non-ASCII",
         [](Repo& r) {
             r.write("dir/sub/new.c", "new\n");
             r.write("dir/f2.c", "staged edit\n");
             r.git({"add", "dir/sub/new.c", "dir/f2.c"});
             r.write("dir/sub/f1.c", "edited\n");
             r.write("dir/sub/untracked.c", "u\n");
             fs::permissions(r.path() / "dir-x/g0.c", fs::perms::owner_exec, fs::perm_options::add);
             r.write("d\xc3\xadr/\xc3\xbc-new.txt", "u\n");
             r.write("d\xc3\xadr/\xc3\xbc.txt", "edited\n");
         }},
        {"a deletion beside an untracked file", [](Repo& r) {
             r.remove("dir/f0.c");
             r.write("dir/sub/untracked.c", "u\n");
         }},
        {"intent-to-add", [](Repo& r) {
             r.write("dir/intent.c", "later\n");
             r.git({"add", "-N", "dir/intent.c"});
             r.write("dir/sub/f1.c", "edited\n");
         }},
        {"a conflict", [](Repo& r) {
             r.git({"checkout", "-q", "-b", "side"});
             r.commit("side", "dir/sub/f1.c", "side\n");
             r.git({"checkout", "-q", "main"});
             r.commit("main", "dir/sub/f1.c", "main\n");
             r.try_git({"merge", "-q", "side"});
         }},
    };
    // Git chooses between versions 2 and 3 by whether an entry needs the extended flags, whichever
    // of the two is asked for. Among these states only intent-to-add needs them.
    for (const char* version : {"2", "3", "4"}) {
        for (const auto& s : states) {
            SCOPED_TRACE(std::string("index version ") + version + ": " + s.name);
            Repo r;
            for (int i = 0; i < 4; ++i) {
                r.write("dir/f" + std::to_string(i) + ".c", "f" + std::to_string(i) + "\n");
                r.write("dir/sub/f" + std::to_string(i) + ".c", "sub f" + std::to_string(i) + "\n");
                // "dir-x/" sorts before "dir/" in the index because '-' is lower than '/'. Entries
                // of the two folders therefore do not come in the order of the bare folder names.
                r.write("dir-x/g" + std::to_string(i) + ".c", "g" + std::to_string(i) + "\n");
            }
            r.write("d\xc3\xadr/\xc3\xbc.txt", "non-ASCII\n");
            r.commit("base");
            s.setup(r);
            // Comes after the setup, so that the index status reads first was written in the
            // requested version with all the staged changes in it.
            r.git({"update-index", "--index-version", version});
            auto first = sorted(ours(r));
            EXPECT_EQ(first, sorted(gits(r)));
            const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
            for (const auto& e : fs::recursive_directory_iterator(r.path())) {
                if (e.path().string().find("/.git") != std::string::npos) continue;
                ::utimensat(AT_FDCWD, e.path().c_str(), old_times, AT_SYMLINK_NOFOLLOW);
            }
            EXPECT_EQ(sorted(ours(r)), first) << "after every timestamp moved";
            EXPECT_EQ(sorted(ours(r)), first) << "the call after";
            if (&s == &states[0]) {
                // Only the changed entries are left for git to look at again
                // (git status would write them itself, so it comes after).
                std::vector<std::string> changed;
                // Column 1 is the unstaged one. An entry with staged changes alone, such as "M
                // dir/f2.c", agrees with the disk, so diff-files does not name it and it must be
                // left out here.
                for (const auto& line : first)
                    if (line[1] != ' ' && line[1] != '?') changed.push_back(line.substr(3));
                std::vector<std::string> stale;
                // By default git prints non-ASCII paths in quotes with octal escapes, which would
                // not compare equal to the raw bytes in our lines.
                std::istringstream lines(r.git({"-c", "core.quotepath=off", "diff-files", "--name-only"}));
                for (std::string line; std::getline(lines, line);) stale.push_back(line);
                EXPECT_EQ(sorted(stale), sorted(changed)) << "stat data written back";
            }
            EXPECT_EQ(sorted(gits(r)), first);
        }
    }
}

// Enough files for the tracked ones to be looked at on other threads while
// the folders are read, in states where those threads and the walk see
// different things: a folder that is now a link to an edited copy of it
// out of the tree, a folder gone, a folder replaced by a file.
TEST(WorktreeStatus, FilesLookedAtBesideTheWalkMatchGit) {
    namespace fs = std::filesystem;
    // Lies outside the repositories and must outlive the cases, since the first one captures it by
    // reference.
    velmor_test::TempDir elsewhere;
    const StatusCase cases[] = {
        {"a folder moved out of the tree and a link to it in its place",
         [&](Repo& r) {
             // The rule has no trailing slash, so it also matches the link that takes the folder's
             // place. The link is then not listed as untracked, but the 150 tracked files below d3
             // still count as deleted.
             r.commit("the link is ignored", ".gitignore", "/d3\n");
             fs::copy(r.path() / "d3", elsewhere.path() / "d3", fs::copy_options::recursive);
             fs::remove_all(r.path() / "d3");
             fs::create_directory_symlink(elsewhere.path() / "d3", r.path() / "d3");
             // Looking up d3/f1.c by its full path succeeds through the link and finds an edited
             // file. Reporting it as modified would be wrong: a tracked path that runs through a
             // link is deleted.
             std::ofstream(elsewhere.path() / "d3" / "f1.c") << "edited outside the tree\n";
         }},
        {"a folder gone, a file of another edited",
         [](Repo& r) {
             fs::remove_all(r.path() / "d5");
             r.write("d6/f7.c", "edited\n");
         }},
        {"a folder replaced by a file of its name",
         [](Repo& r) {
             fs::remove_all(r.path() / "d1");
             r.write("d1", "a file now\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        for (int d = 0; d < 8; ++d)
            for (int f = 0; f < 150; ++f)
                r.write("d" + std::to_string(d) + "/f" + std::to_string(f) + ".c", "int f" + std::to_string(f) + ";\n");
        r.commit("many");
        c.setup(r);
        // Every timestamp moved, so that the threads read and hash too.
        const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
        // The iterator does not follow links to folders, so the copy outside the tree keeps its
        // times and only the link itself is touched.
        for (const auto& e : fs::recursive_directory_iterator(r.path())) {
            if (e.path().string().find("/.git") != std::string::npos) continue;
            ::utimensat(AT_FDCWD, e.path().c_str(), old_times, AT_SYMLINK_NOFOLLOW);
        }
        auto first = sorted(ours(r));
        // Both calls come before git is asked, so the second works on the index as the first left
        // it and not on one that git has refreshed.
        EXPECT_EQ(sorted(ours(r)), first) << "second call";
        EXPECT_EQ(first, sorted(gits(r)));
    }
}
