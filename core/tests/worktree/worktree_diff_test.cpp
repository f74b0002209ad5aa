// File diffs and comparisons, compared with `git diff`.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "fixture.hpp"
#include "file_diff.hpp"
#include "open.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace wt = velmor_core::worktree;
using velmor_test::diff_of;
using velmor_test::Repo;

namespace {

// A line that exists on one side only has no number on the other and is shown as a dash.
std::string num(const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : "-"; }

// One hunk as text lines "origin old new content"; end-of-file markers as "\".
std::vector<std::string> render(const wt::FileDiff& d) {
    std::vector<std::string> out;
    for (const auto& h : d.hunks) {
        out.push_back(h.header);
        for (const auto& l : h.lines) {
            // Libgit2 has three markers for a missing final newline, depending on which side lacks
            // it. Git prints one kind of line for all of them, so they are folded into one here.
            if (l.origin == '=' || l.origin == '<' || l.origin == '>')
                out.push_back("\\");
            else
                out.push_back(std::string(1, l.origin) + " " + num(l.old_line) + " " + num(l.new_line) + " " + l.content);
        }
    }
    return out;
}

// The same rendering of git's unified diff output, numbering lines from the
// hunk ranges.
std::vector<std::string> render_git(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // Before the first hunk come lines such as "--- a/f.txt" and "+++ b/f.txt", which would
    // otherwise be taken for removed and added lines.
    bool in_hunk = false;
    unsigned o = 0, n = 0;
    while (std::getline(in, line)) {
        if (line.rfind("@@", 0) == 0) {
            in_hunk = true;
            // Git leaves out a count of one, so counts start at 1 and are overwritten when written
            // out: "@@ -1 +1,2 @@" means one old line and two new ones.
            unsigned a = 0, b = 1, c = 0, d = 1;
            if (std::sscanf(line.c_str(), "@@ -%u,%u +%u,%u", &a, &b, &c, &d) < 4) {
                // The first attempt may have filled b before failing, so both counts go back to 1
                // before the shorter forms are tried. For "@@ -1,3 +1 @@" the second form stops at
                // the comma and the third reads 1, 3 and 1.
                b = 1, d = 1;
                if (std::sscanf(line.c_str(), "@@ -%u +%u,%u", &a, &c, &d) < 2 &&
                    std::sscanf(line.c_str(), "@@ -%u,%u +%u", &a, &b, &c) < 3)
                    std::sscanf(line.c_str(), "@@ -%u +%u", &a, &c);
            }
            // With a count of zero the start names the line before the gap, so numbering begins
            // one later. "-0,0" gives 1, and the same holds for the new side.
            o = b == 0 ? a + 1 : a;
            n = d == 0 ? c + 1 : c;
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
            out.push_back(line);
            continue;
        }
        // Even a blank line of the file carries its origin character in a hunk, so a wholly empty
        // line is not file content.
        if (!in_hunk || line.empty()) continue;
        char origin = line[0];
        std::string content = line.substr(1);
        if (origin == '\\') {
            out.push_back("\\");
        } else if (origin == ' ') {
            // A context line advances both counters, a removed one only the old and an added one
            // only the new. That is how the numbers follow from the hunk header alone.
            out.push_back("  " + std::to_string(o++) + " " + std::to_string(n++) + " " + content);
        } else if (origin == '-') {
            out.push_back("- " + std::to_string(o++) + " - " + content);
        } else if (origin == '+') {
            out.push_back("+ - " + std::to_string(n++) + " " + content);
        }
    }
    return out;
}

// One file in three places: the last commit, the index and the working tree. An empty optional
// means that the file does not exist there, so head against index is the staged diff and index
// against work the unstaged one.
struct DiffCase {
    const char* name;
    std::optional<std::string> head, index, work;
};

// Both ends are included and each line ends in a newline, so numbered(1, 3) gives three lines; a
// range that ends before it starts gives an empty string.
std::string numbered(int from, int to, const std::string& prefix = "line ") {
    std::string s;
    for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\n";
    return s;
}

}  // namespace

// Builds each case with git, then compares the staged and the unstaged diff with git's own. The
// rendering includes line numbers and hunk headers, so both have to match and not just the text.
TEST(WorktreeDiff, StagedAndUnstagedMatchGit) {
    // Two functions long enough that the two edits fall into separate hunks, each of whose headers
    // may name the function around it.
    std::string c_file = "int main() {\n" + numbered(1, 20, "  x") + "}\nstatic void f(void)\n{\n" +
                         numbered(1, 10, "  y") + "}\n";
    std::string c_edit = c_file;
    c_edit.replace(c_edit.find("  x15"), 5, "  X15");
    c_edit.replace(c_edit.find("  y8"), 4, "  Y8");
    const DiffCase cases[] = {
        {"edits far apart give two hunks", numbered(1, 40), numbered(1, 40),
         "line 1\nline 2 changed\n" + numbered(3, 37) + "line 38 changed\nline 39\nline 40\n"},
        {"lines added at the top and removed at the end", numbered(1, 10), "top\n" + numbered(1, 10),
         "top\n" + numbered(1, 7)},
        {"last line loses its newline", "a\nb\nc\n", "a\nb\nc\n", "a\nb\nc"},
        {"last line gains a newline and more lines", "a\nb\nc", "a\nb\nc", "a\nb\nc\nd\n"},
        {"neither side ends in a newline", "a\nb\nc", "a\nb\nc", "a\nB\nc"},
        {"carriage returns stay", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "a\r\nB\r\nC\r\n"},
        {"file deleted in the working tree", "a\nb\n", "a\nb\n", std::nullopt},
        {"new file in the index", std::nullopt, "n1\nn2\n", "n1\nn2\nn3\n"},
        {"function context in headers", c_file, c_file, c_edit},
        {"staged and unstaged differ", numbered(1, 12), "line 0\n" + numbered(1, 12), "line 0\n" + numbered(1, 11)},
    };
    for (const auto& c : cases) {
        Repo r;
        // Gives the base commit something to hold even when the case's file does not exist in it.
        r.write("other.txt", "x\n");
        if (c.head) r.write("f.txt", *c.head);
        r.commit("base");
        if (c.index) {
            r.write("f.txt", *c.index);
            r.git({"add", "f.txt"});
        } else {
            // Takes the file out of the index but leaves it on disk; --ignore-unmatch keeps git
            // from failing when it was not there.
            r.git({"rm", "-q", "--cached", "--ignore-unmatch", "f.txt"});
        }
        if (c.work)
            r.write("f.txt", *c.work);
        else
            r.remove("f.txt");
        // Three lines of context are asked for outright, so a user's git configuration cannot
        // change the number.
        EXPECT_EQ(render(diff_of(r, "f.txt", true)), render_git(r.git({"diff", "--cached", "-U3", "--", "f.txt"})))
            << c.name << " (staged)";
        EXPECT_EQ(render(diff_of(r, "f.txt", false)), render_git(r.git({"diff", "-U3", "--", "f.txt"})))
            << c.name << " (unstaged)";
    }
}

// Git's plain diff leaves untracked files out, so the reference is a comparison with /dev/null.
// The file lacks its final newline, which adds a marker after the third line.
TEST(WorktreeDiff, UntrackedFileIsOneAddedHunk) {
    Repo r;
    r.commit("base", "a.txt", "a\n");
    r.write("dir/new.txt", "one\ntwo\nthree");
    auto d = diff_of(r, "dir/new.txt", false);
    // With --no-index git exits with 1 when the files differ, so the call must accept a failing
    // status.
    auto git = r.try_git({"diff", "--no-index", "-U3", "--", "/dev/null", "dir/new.txt"});
    EXPECT_EQ(render(d), render_git(git.out));
    ASSERT_EQ(d.hunks.size(), 1u);
    EXPECT_EQ(d.hunks[0].header, "@@ -0,0 +1,3 @@");
    EXPECT_EQ(d.hunks[0].lines[0].new_line, 1u);
    EXPECT_FALSE(d.hunks[0].lines[0].old_line);
}

// Before the first commit there is no HEAD tree to compare with. The staged diff has to treat that
// as an empty tree and show the file as added, as git does.
TEST(WorktreeDiff, StagedNewFileOnAnUnbornBranch) {
    Repo r;
    r.write("f.txt", "a\nb\n");
    r.git({"add", "f.txt"});
    auto d = diff_of(r, "f.txt", true);
    EXPECT_EQ(render(d), render_git(r.git({"diff", "--cached", "-U3", "--", "f.txt"})));
    ASSERT_EQ(d.hunks.size(), 1u);
    EXPECT_EQ(d.hunks[0].lines.size(), 2u);
}

TEST(WorktreeDiff, BinaryFileHasNoHunks) {
    Repo r;
    // The length is given because the text contains a NUL byte, at which a plain literal would
    // end.
    r.commit("base", "bin.dat", std::string("a\0b", 3));
    r.write("bin.dat", std::string("a\0c\0", 4));
    r.git({"add", "bin.dat"});
    // The working copy differs from the staged one and that from the commit, so both diffs have a
    // change to report and neither is empty for want of one.
    r.write("bin.dat", std::string("a\0d\0", 4));
    for (bool staged : {true, false}) {
        auto d = diff_of(r, "bin.dat", staged);
        EXPECT_TRUE(d.binary) << staged;
        EXPECT_TRUE(d.hunks.empty()) << staged;
    }
}

// No change is a valid answer and not an error: the path is filled in, there are no hunks and the
// file is not called binary.
TEST(WorktreeDiff, UnchangedPathIsAnEmptyDiff) {
    Repo r;
    r.commit("base", "a.txt", "a\n");
    for (bool staged : {true, false}) {
        auto d = diff_of(r, "a.txt", staged);
        EXPECT_EQ(d.path, "a.txt");
        EXPECT_TRUE(d.hunks.empty());
        EXPECT_FALSE(d.binary);
    }
}

// A path names one file: brackets, stars and a leading "#" are not patterns,
// and a folder's name does not reach into it.
TEST(WorktreeDiff, PathsAreExact) {
    // Names chosen in pairs: read as patterns, x[1].txt would match x1.txt and a* would match abc.
    // Each file's first line is its own name, so a diff shows which file it came from.
    const char* names[] = {"x[1].txt", "x1.txt", "a*", "abc", "#note", "d/inner.txt"};
    Repo r;
    for (const char* n : names) r.write(n, std::string(n) + "\n");
    r.commit("base");
    for (const char* n : names) r.write(n, std::string(n) + "\nchanged\n");
    for (const char* n : {"x[1].txt", "a*", "#note"}) {
        for (bool staged : {false, true}) {
            // The unstaged diff has to be taken first, because adding everything leaves nothing
            // unstaged.
            if (staged) r.git({"add", "-A"});
            auto d = diff_of(r, n, staged);
            ASSERT_EQ(d.hunks.size(), 1u) << n;
            // One context line with the name and one added line. A second file matched by mistake
            // would add more.
            EXPECT_EQ(d.hunks[0].lines.size(), 2u) << n;
            EXPECT_EQ(d.hunks[0].lines[0].content, n);
        }
        // Takes the changes out of the index again, so that the next name also starts with them
        // unstaged.
        r.git({"reset", "-q"});
    }
    auto repo = velmor_test::open(r);
    r.git({"add", "-A"});
    r.commit_staged("changed");
    auto g = wt::compare_file(repo.get(), "HEAD~1", "HEAD", "x[1].txt");
    ASSERT_TRUE(g.ok());
    // Git would read the brackets as a pattern, so it is told to take the path literally.
    EXPECT_EQ(render(*g), render_git(r.git({"diff", "-U3", "HEAD~1", "HEAD", "--", ":(literal)x[1].txt"})));
    // The folder holds a changed file, yet naming the folder gives an empty diff and not an error.
    auto dir = wt::compare_file(repo.get(), "HEAD~1", "HEAD", "d");
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(dir->hunks.empty());
}

// Compares two commits holding an edit, a deletion, an addition, a mode change, a rename and a
// binary change, and checks status and line counts against git.
TEST(WorktreeCompare, MatchesGitNumstat) {
    Repo r;
    r.write("keep.txt", numbered(1, 10));
    r.write("gone.txt", "bye\n");
    r.write("exec.sh", "echo hi\n");
    r.write("moved.txt", numbered(1, 6));
    r.write("bin.dat", std::string("\0\1\2", 3));
    std::string a = r.commit("first");
    r.write("keep.txt", "line 0\n" + numbered(1, 4) + numbered(6, 10));
    r.remove("gone.txt");
    r.write("added.txt", "new\nfile\n");
    std::filesystem::permissions(r.path() / "exec.sh", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    // Renames are not detected on either side: the old name counts as deleted with six lines and
    // the new one as added with six.
    std::filesystem::rename(r.path() / "moved.txt", r.path() / "moved2.txt");
    r.write("bin.dat", std::string("\0\1\3", 3));
    std::string b = r.commit("second");
    // An annotated tag is an object of its own, so comparing with v2 works only if the tag is
    // followed to its commit.
    r.git({"tag", "-a", "-m", "tagged", "v2", b});

    auto repo = velmor_test::open(r);
    auto changes = wt::compare(repo.get(), a, "v2");
    ASSERT_TRUE(changes.ok()) << changes.error().full();

    std::map<std::string, std::string> ours, git;
    for (const auto& c : *changes)
        ours[c.path] = c.status + " " + std::to_string(c.additions) + " " + std::to_string(c.deletions);
    std::istringstream numstat(r.git({"diff", "--no-renames", "--numstat", a, b}));
    std::istringstream names(r.git({"diff", "--no-renames", "--name-status", a, b}));
    std::string add, del, path, st;
    // A changed file type counts as modified, since the library's statuses are compared as these
    // three words.
    std::map<char, std::string> words = {{'A', "added"}, {'D', "deleted"}, {'M', "modified"}, {'T', "modified"}};
    // Both outputs list the files in the same order, so they can be read in step and the path from
    // the second simply replaces the same path from the first.
    while (numstat >> add >> del >> path && names >> st >> path) {
        if (add == "-") add = del = "0";  // binary: no lines counted
        git[path] = words[st[0]] + " " + add + " " + del;
    }
    EXPECT_EQ(ours, git);
    // Only the executable bit changed, so the file is listed as modified although no line differs.
    EXPECT_EQ(ours["exec.sh"], "modified 0 0");
    // The maps would swallow a path listed twice, so the length of the list is checked as well.
    EXPECT_EQ(changes->size(), git.size());
}

TEST(WorktreeCompare, FailuresAreLibgit2Messages) {
    Repo r;
    r.commit("base", "a.txt", "a\n");
    auto repo = velmor_test::open(r);
    auto unknown = wt::compare(repo.get(), "HEAD", "no-such-branch");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "revspec 'no-such-branch' not found");
    // This names a file's content, which cannot be turned into a tree to compare, so the call has
    // to fail.
    auto blob = wt::compare(repo.get(), "HEAD:a.txt", "HEAD");
    EXPECT_FALSE(blob.ok());
}

TEST(WorktreeCompare, FileAgainstTheEmptyTree) {
    Repo r;
    r.commit("root", "a.txt", "a\nb\n");
    auto repo = velmor_test::open(r);
    // The well-known SHA-1 id of git's empty tree. It names no commit, so the comparison has to
    // accept a tree as one of its sides.
    auto d = wt::compare_file(repo.get(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "HEAD", "a.txt");
    ASSERT_TRUE(d.ok()) << d.error().full();
    // Git shows a root commit as a diff against nothing, which is the same comparison. The empty
    // format drops the commit's header.
    EXPECT_EQ(render(*d), render_git(r.git({"show", "--format=", "-U3", "HEAD", "--", "a.txt"})));
}

// An empty working file under conversion filters: an untracked one adds no
// line, a tracked one truncated to nothing removes all of its lines, as git
// shows them.
TEST(WorktreeDiff, EmptyWorkingFilesUnderFilters) {
    struct Setup {
        const char* name;
        std::string attributes;
        std::string autocrlf;
    };
    const std::vector<Setup> setups = {
        {"text=auto", "* text=auto\n", ""},
        {"eol=lf", "* text eol=lf\n", ""},
        {"eol=crlf", "* text eol=crlf\n", ""},
        {"ident", "* ident\n", ""},
        {"autocrlf", "", "true"},
        {"autocrlf input", "", "input"},
        {"no filter", "", ""},
    };
    for (const auto& s : setups) {
        SCOPED_TRACE(s.name);
        Repo r;
        // The conversion settings go in before the first commit, so f.py is stored under the same
        // rules it is later compared with.
        if (!s.autocrlf.empty()) r.git({"config", "core.autocrlf", s.autocrlf});
        if (!s.attributes.empty()) r.write(".gitattributes", s.attributes);
        r.write("f.py", "hi\nthere\n");
        r.commit("init");
        r.write("__init__.py", "");
        // f.py is tracked and loses both its lines, while __init__.py is new and empty. The first
        // must give one removing hunk and the second none, whatever filter is in force.
        r.write("f.py", "");
        EXPECT_TRUE(diff_of(r, "__init__.py", false).hunks.empty());
        EXPECT_EQ(render(diff_of(r, "f.py", false)), render_git(r.git({"diff", "--", "f.py"})));
        // Staged, the truncation reads the same.
        r.git({"add", "f.py", "__init__.py"});
        EXPECT_EQ(render(diff_of(r, "f.py", true)), render_git(r.git({"diff", "--cached", "--", "f.py"})));
        EXPECT_TRUE(diff_of(r, "__init__.py", true).hunks.empty());
    }
}

// A file added or deleted as a whole is read without a diff; its lines must
// be exactly those of libgit2's diff, and git's. Where anything besides the
// bytes could change the answer (filters, ignore rules, nested repositories,
// links, a changed tracked file), the whole-file reader steps aside.
TEST(WorktreeDiff, WholeFilesReadDirectlyAreTheDiffsLines) {
    namespace fs = std::filesystem;
    // Keeps the path, the binary flag and the exact end-of-file markers, which render folds
    // together. Both sides compared this way come from the library, so they have to agree on those
    // too.
    auto exact = [](const wt::FileDiff& d) {
        std::vector<std::string> out{d.path, d.binary ? "binary" : "text"};
        for (const auto& h : d.hunks) {
            out.push_back(h.header);
            for (const auto& l : h.lines)
                out.push_back(std::string(1, l.origin) + " " + num(l.old_line) + " " + num(l.new_line) + " " + l.content);
        }
        return out;
    };
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;
        const char* path;
        // When false the reader must return nothing, not a wrong diff.
        bool direct;  // whether the whole-file reader answers
    };
    // Git looks for a NUL only in the first 8000 bytes. Here it comes after 8500 letters, so the
    // file is still text. The row with 7999 letters puts it at byte 8000, the last one looked at,
    // and is binary.
    const std::string late_nul = std::string(8500, 'a') + std::string("\0\n", 2);
    const Case cases[] = {
        {"lines, blank lines, no final line feed", [](Repo& r) { r.write("n.txt", "one\n\ntwo\n\n\nthree"); },
         "n.txt", true},
        {"one line", [](Repo& r) { r.write("n.txt", "single\n"); }, "n.txt", true},
        {"one line feed only", [](Repo& r) { r.write("n.txt", "\n"); }, "n.txt", true},
        {"carriage returns, at line ends and alone", [](Repo& r) { r.write("n.txt", "a\r\nb\rc\r\n\r"); }, "n.txt",
         true},
        {"invalid UTF-8, control characters, quotes",
         [](Repo& r) { r.write("n.txt", "caf\xe9\n\x01\x1b[0m\t\"q\\\n\xe2\x82\n\xc3\xa9t\xc3\xa9\n\xff"); }, "n.txt",
         true},
        {"a NUL byte after the first 8000", [&](Repo& r) { r.write("n.txt", late_nul); }, "n.txt", true},
        {"a NUL byte among the first 8000", [](Repo& r) { r.write("n.bin", std::string(7999, 'a') + std::string("\0\n", 2)); },
         "n.bin", true},
        {"deep in untracked folders", [](Repo& r) { r.write("new/deeper/n.txt", "x\ny\n"); }, "new/deeper/n.txt",
         true},
        {"in a tracked folder", [](Repo& r) { r.write("dir/n.txt", "x\n"); }, "dir/n.txt", true},
        {"tracked file deleted, no final line feed", [](Repo& r) { r.remove("t.txt"); }, "t.txt", true},
        {"tracked file deleted with its folder", [](Repo& r) { fs::remove_all(r.path() / "dir"); }, "dir/c.txt",
         true},
        {"tracked binary file deleted", [](Repo& r) { r.remove("b.bin"); }, "b.bin", true},
        {"tracked file deleted and its deletion staged", [](Repo& r) { r.git({"rm", "-q", "t.txt"}); }, "t.txt",
         false},
        {"ignored file",
         [](Repo& r) {
             r.write(".gitignore", "*.log\n");
             r.write("x.log", "x\n");
         },
         "x.log", false},
        {"a file taken back in by a rule, inside a folder an earlier rule ignores",
         [](Repo& r) {
             // The star ignores the folder sub as well, and git does not take a file back in while
             // its folder is ignored. The file therefore stays ignored.
             r.write(".gitignore", "*\n!*.txt\n");
             r.write("sub/n.txt", "x\n");
         },
         "sub/n.txt", false},
        {"the same, with folders taken back in too",
         [](Repo& r) {
             // The third rule takes folders back in, so the second can now reach the file and it
             // is plainly untracked.
             r.write(".gitignore", "*\n!*.txt\n!*/\n");
             r.write("sub/n.txt", "x\n");
         },
         "sub/n.txt", true},
        {"attributes beside the file",
         [](Repo& r) {
             // The attribute tells git not to show these files as text, so their bytes alone no
             // longer decide the answer.
             r.write("dir/.gitattributes", "*.txt -diff\n");
             r.write("dir/n.txt", "x\n");
         },
         "dir/n.txt", false},
        {"line endings converted", [](Repo& r) {
             // With this setting git converts the line endings, so the lines in its diff are not
             // the bytes on disk.
             r.git({"config", "core.autocrlf", "true"});
             r.write("n.txt", "a\r\nb\r\n");
         },
         "n.txt", false},
        {"in a nested repository",
         [](Repo& r) {
             // The file belongs to the inner repository and is not an untracked file of the outer
             // one.
             r.git({"init", "-q", "nested"});
             r.write("nested/n.txt", "x\n");
         },
         "nested/n.txt", false},
        {"through a link to a folder",
         [](Repo& r) {
             r.write("real/n.txt", "x\n");
             fs::create_symlink("real", r.path() / "via");
         },
         "via/n.txt", false},
        {"a link", [](Repo& r) { fs::create_symlink("t.txt", r.path() / "ln"); }, "ln", false},
        {"tracked file changed", [](Repo& r) { r.write("t.txt", "changed\n"); }, "t.txt", false},
        {"empty file", [](Repo& r) { r.write("n.txt", ""); }, "n.txt", false},
        {"path leaving the folder", [](Repo& r) { r.write("n.txt", "x\n"); }, "dir/../n.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        // The missing final newline is deliberate: deleting this file has to produce the
        // end-of-file marker on the old side.
        r.write("t.txt", "first\nsecond");
        r.write("dir/c.txt", "c\n");
        r.write("b.bin", std::string("\0\1\2", 3));
        r.commit("base");
        c.setup(r);
        // Opened after the setup, so the handle sees the configuration and ignore rules that the
        // row put in place.
        auto repo = velmor_test::open(r);
        auto whole = wt::whole_file_diff(repo.get(), c.path);
        ASSERT_EQ(bool(whole), c.direct);
        // For these rows stepping aside is the whole expectation. The others go on to be compared
        // with libgit2 and with git.
        if (!whole) continue;
        auto libgit2 = wt::file_diff(repo.get(), c.path, false);
        ASSERT_TRUE(libgit2.ok()) << libgit2.error().full();
        auto lines = whole->lines();
        EXPECT_EQ(exact(lines), exact(*libgit2));
        // Plain git diff says nothing about an untracked file, so an added one is compared with
        // /dev/null. A deleted file is still in the index, and there the ordinary diff shows it.
        std::string git = whole->added() ? r.try_git({"diff", "--no-index", "-U3", "--", "/dev/null", c.path}).out
                                         : r.git({"diff", "-U3", "--", c.path});
        // Git prints a single sentence for a binary file and no hunks, so there are no lines to
        // compare; the flag is checked below.
        if (!lines.binary) {
            auto gits = render_git(git);
            // Git prints the raw bytes, while the library gives text in which invalid UTF-8 has
            // been replaced. The same replacement is made here before comparing.
            for (auto& l : gits) l = velmor_core::lossy_utf8(l);  // as the lines' contents are given
            EXPECT_EQ(render(lines), gits);
        }
        EXPECT_EQ(lines.binary, git.find("Binary files") != std::string::npos);
    }
}
