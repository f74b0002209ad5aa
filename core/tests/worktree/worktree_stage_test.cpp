// Whole-file staging and partial staging of hunks and lines, compared with
// what git itself writes into the index.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "fixture.hpp"
#include "file_diff.hpp"
#include "open.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace wt = velmor_core::worktree;
using velmor_test::chomp;
using velmor_test::diff_of;
using velmor_test::Repo;

namespace {

std::string short_status(Repo& r) { return r.git({"status", "--porcelain=v1", "-uall"}); }

// The index's text of a path.
std::string staged_text(Repo& r, const std::string& path) { return r.git({"show", ":" + path}); }
// The index entry's mode.
std::string staged_mode(Repo& r, const std::string& path) {
    // ls-files -s starts its line with the six-digit mode. For a path with no entry the output is
    // empty and substr(0, 6) yields an empty string, so the caller's comparison fails instead of
    // this line throwing.
    return r.git({"ls-files", "-s", "--", path}).substr(0, 6);
}

// The positions of the hunk's lines written as origin + content ("+b").
std::vector<std::uint64_t> positions(const wt::Hunk& h, const std::vector<std::string>& wanted) {
    // The positions index h.lines, context lines included. Equal lines resolve to the first one,
    // and content carries no line feed but keeps a carriage return, so a CR LF line is asked for
    // as "+d\r".
    std::vector<std::uint64_t> out;
    for (const auto& w : wanted) {
        bool found = false;
        for (std::size_t i = 0; i < h.lines.size(); ++i) {
            if (std::string(1, h.lines[i].origin) + h.lines[i].content == w) {
                out.push_back(i);
                found = true;
                break;
            }
        }
        // A missing line is a non-fatal failure and adds nothing to the result, so the list can
        // come out shorter than wanted and the test carries on with it.
        if (!found) ADD_FAILURE() << "no line " << w;
    }
    return out;
}

// The file header of git's diff output with only its k-th hunk.
std::string one_hunk_patch(const std::string& diff, std::size_t k) {
    std::istringstream in(diff);
    std::string line, head, hunk;
    std::size_t seen = 0;
    bool in_hunks = false;
    while (std::getline(in, line)) {
        // Inside a hunk git prefixes each line with a space, plus, minus or backslash, so file
        // text that itself begins with "@@" can't be taken for a hunk header here.
        if (line.rfind("@@", 0) == 0) {
            in_hunks = true;
            // seen counts from 1 while k counts from 0, hence the k + 1 below: for k = 0 the lines
            // kept are those read while seen is 1. The header lines go to head, since git apply
            // needs them to know the path.
            ++seen;
        }
        if (!in_hunks)
            head += line + "\n";
        else if (seen == k + 1)
            hunk += line + "\n";
    }
    return head + hunk;
}

// Counts the lines that open a hunk by adding each comparison as 0 or 1. Lines are recognised as
// in one_hunk_patch, so every k below this count selects a hunk there.
std::size_t count_hunks(const std::string& diff) {
    std::size_t n = 0;
    std::istringstream in(diff);
    std::string line;
    while (std::getline(in, line)) n += line.rfind("@@", 0) == 0;
    return n;
}

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

}  // namespace

// ------------------------------------------------------------ whole files

TEST(WorktreeStage, WholeFileOperations) {
    // Each setup starts from a repository whose one commit holds a.txt with the text "a". The
    // operation then runs through the library, and git itself reports the outcome.
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;
        std::function<velmor_core::GitStatus(git_repository*)> op;
        // Compared with the whole status output, so a change to some other path fails the case
        // too. An empty string means that index, working file and HEAD agree.
        const char* status_after;
    };
    const Case cases[] = {
        {"stage an edit", [](Repo& r) { r.write("a.txt", "a2\n"); },
         [](git_repository* g) { return wt::stage(g, "a.txt"); }, "M  a.txt\n"},
        {"stage a deletion", [](Repo& r) { r.remove("a.txt"); },
         [](git_repository* g) { return wt::stage(g, "a.txt"); }, "D  a.txt\n"},
        {"stage a link whose target is gone stages the link",
         [](Repo& r) { std::filesystem::create_symlink("nowhere", r.path() / "link"); },
         [](git_repository* g) { return wt::stage(g, "link"); }, "A  link\n"},
        {"stage a folder replaced by a file",
         [](Repo& r) {
             // d/f has to be tracked before the folder gives way to a file. An index can't hold
             // both d and d/f, so staging d must also drop the entry below it, which shows as the
             // second status line.
             r.commit("folder", "d/f", "f\n");
             r.remove("d/f");
             r.remove("d");
             r.write("d", "now a file\n");
         },
         [](git_repository* g) { return wt::stage(g, "d"); }, "A  d\nD  d/f\n"},
        {"stage a file replaced by a folder records the deletion",
         [](Repo& r) {
             // The path now names a folder, so there is no file content to store for it. Staging
             // a.txt records its deletion and leaves a.txt/x untracked; the folder's contents
             // aren't pulled in.
             r.remove("a.txt");
             r.write("a.txt/x", "x\n");
         },
         [](git_repository* g) { return wt::stage(g, "a.txt"); }, "D  a.txt\n?? a.txt/x\n"},
        {"stage a new file in a new folder", [](Repo& r) { r.write("d/n.txt", "n\n"); },
         [](git_repository* g) { return wt::stage(g, "d/n.txt"); }, "A  d/n.txt\n"},
        {"unstage puts back HEAD's version",
         [](Repo& r) {
             r.write("a.txt", "a2\n");
             r.git({"add", "a.txt"});
         },
         [](git_repository* g) { return wt::unstage(g, "a.txt"); }, " M a.txt\n"},
        {"unstage a staged deletion",
         [](Repo& r) { r.git({"rm", "-q", "a.txt"}); },
         [](git_repository* g) { return wt::unstage(g, "a.txt"); }, " D a.txt\n"},
        {"unstage a new file",
         [](Repo& r) {
             r.write("n.txt", "n\n");
             r.git({"add", "n.txt"});
         },
         [](git_repository* g) { return wt::unstage(g, "n.txt"); }, "?? n.txt\n"},
        {"untrack keeps the file", [](Repo&) {},
         [](git_repository* g) { return wt::untrack(g, "a.txt"); }, "D  a.txt\n?? a.txt\n"},
        {"discard an untracked file changes nothing", [](Repo& r) { r.write("u.txt", "u\n"); },
         [](git_repository* g) { return wt::discard(g, "u.txt"); }, "?? u.txt\n"},
        {"discard staged and unstaged edits",
         [](Repo& r) {
             // Leaves three versions: "a" in HEAD, "a2" in the index and "a3" on disk. Restoring
             // the working file from the index would leave "a2", so the empty status requires
             // HEAD's text in both places.
             r.write("a.txt", "a2\n");
             r.git({"add", "a.txt"});
             r.write("a.txt", "a3\n");
         },
         [](git_repository* g) { return wt::discard(g, "a.txt"); }, ""},
        {"discard a deleted file brings it back", [](Repo& r) { r.remove("a.txt"); },
         [](git_repository* g) { return wt::discard(g, "a.txt"); }, ""},
        {"discard a newly added file leaves it untracked",
         [](Repo& r) {
             // HEAD has no version of n.txt to return to, so discarding takes away the index entry
             // and keeps the file, whose text would otherwise be lost.
             r.write("n.txt", "n\n");
             r.git({"add", "n.txt"});
         },
         [](git_repository* g) { return wt::discard(g, "n.txt"); }, "?? n.txt\n"},
    };
    for (const auto& c : cases) {
        // A fresh repository per case keeps one operation's index from reaching the next. The
        // library opens it after setup has finished its git commands.
        Repo r;
        r.commit("base", "a.txt", "a\n");
        c.setup(r);
        auto repo = velmor_test::open(r);
        auto res = c.op(repo.get());
        ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().full();
        EXPECT_EQ(short_status(r), c.status_after) << c.name;
        // The case name steers this check: a name beginning with "discard" also has a.txt read
        // back. That holds for the cases about u.txt and n.txt as well, since they leave a.txt as
        // committed. A missing a.txt is skipped here but already fails the status comparison
        // above.
        if (std::string(c.name).rfind("discard", 0) == 0 && std::filesystem::exists(r.path() / "a.txt")) {
            EXPECT_EQ(r.read("a.txt"), "a\n") << c.name;
        }
    }
}

// Before the first commit there is no HEAD tree to take a version from, so unstaging can only drop
// the entry. The file stays on disk and turns untracked.
TEST(WorktreeStage, UnstageOnAnUnbornBranchRemovesTheEntry) {
    Repo r;
    r.write("a.txt", "a\n");
    r.git({"add", "a.txt"});
    auto repo = velmor_test::open(r);
    ASSERT_TRUE(wt::unstage(repo.get(), "a.txt").ok());
    EXPECT_EQ(short_status(r), "?? a.txt\n");
    EXPECT_EQ(r.read("a.txt"), "a\n");
}

// Discard and unstage touch exactly the named file: libgit2 would otherwise
// read the name as a pattern ("x[1].txt" matching "x1.txt", "a*" matching
// "abc") or, for a leading "#", as no path at all.
TEST(WorktreeStage, DiscardAndUnstageAddressExactlyOneFile) {
    const std::pair<const char*, const char*> pairs[] = {
        {"x[1].txt", "x1.txt"}, {"a*", "abc"}, {"#note", "other"}, {"?", "q"}};
    // Each pair runs once per operation. The sibling is changed and staged just like the target,
    // so an operation that reached it would show up in its index text, its working text or both.
    for (const auto& [target, sibling] : pairs) {
        for (bool discard : {true, false}) {
            Repo r;
            r.write(target, "t\n");
            r.write(sibling, "s\n");
            r.commit("base");
            r.write(target, "t changed\n");
            r.write(sibling, "s changed\n");
            // Both changes must be in the index first; otherwise unstage would have nothing to
            // undo and the sibling's staged text would prove nothing.
            r.git({"add", "-A"});
            auto repo = velmor_test::open(r);
            auto res = discard ? wt::discard(repo.get(), target) : wt::unstage(repo.get(), target);
            ASSERT_TRUE(res.ok()) << target << ": " << res.error().full();
            EXPECT_EQ(r.read(sibling), "s changed\n") << target << (discard ? " discard" : " unstage");
            EXPECT_EQ(staged_text(r, sibling), "s changed\n") << target << (discard ? " discard" : " unstage");
            // Both operations return the index entry to HEAD's text. They part on the working
            // file: discard rewrites it to "t", unstage keeps "t changed".
            EXPECT_EQ(staged_text(r, target), "t\n") << target;
            EXPECT_EQ(r.read(target), discard ? "t\n" : "t changed\n") << target;
        }
    }
}

// ------------------------------------------------------------ helpers

TEST(WorktreePartial, SplitKeepingEndings) {
    // An ending belongs to the line before it, CR LF included, and text that ends in a line feed
    // yields no extra empty piece: "a\n" is one line, not two. Only the last piece may lack an
    // ending.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a\n"}},
        {"a\r\nb", {"a\r\n", "b"}},
        {"\n\n", {"\n", "\n"}},
    };
    for (const auto& [text, lines] : cases) {
        EXPECT_EQ(wt::split_keeping_endings(text), lines) << text;
        std::string joined;
        // Joining the pieces must give back the input byte for byte; a file rebuilt from such
        // pieces would otherwise change in lines nobody picked.
        for (const auto& l : wt::split_keeping_endings(text)) joined += l;
        EXPECT_EQ(joined, text);
    }
}

// ------------------------------------------------------------ hunks

// Staging one hunk writes what `git apply --cached` of that hunk writes;
// unstaging one hunk of the staged view what `git apply --cached -R` does.
TEST(WorktreePartial, OneHunkMatchesGitApply) {
    struct Case {
        const char* name;
        std::string head, work;
    };
    const Case cases[] = {
        {"three hunks", numbered(1, 40),
         "line 0\n" + numbered(1, 9) + "line ten\n" + numbered(11, 30) + numbered(34, 40) + "end\n"},
        {"no newline at the end", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nlast", "A\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nlast\nmore"},
        {"carriage returns", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\n",
         "a\r\nB\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nJ\r\nk\r\n"},
    };
    for (const auto& c : cases) {
        for (bool stage : {true, false}) {
            Repo r;
            r.commit("base", "f.txt", c.head);
            r.write("f.txt", c.work);
            // For unstaging, the whole edit goes into the index first, so the staged diff holds
            // the same hunks that the unstaged one holds in the staging round.
            if (!stage) r.git({"add", "f.txt"});
            std::vector<std::string> args = {"diff", "-U3"};
            if (!stage) args.push_back("--cached");
            args.push_back("f.txt");
            std::string diff = r.git(args);
            std::size_t n = count_hunks(diff);
            ASSERT_GT(n, 0u);
            for (std::size_t k = 0; k < n; ++k) {
                // The index text is saved because git apply changes it to produce the expected
                // result. It is put back before the library runs, and again afterwards, so hunk k
                // always meets the index that diff was taken from.
                std::string before = staged_text(r, "f.txt");
                std::vector<std::string> apply = {"apply", "--cached"};
                // Unstaging takes a hunk out of the index, so the patch, which leads from HEAD to
                // the index, has to be applied backwards.
                if (!stage) apply.push_back("-R");
                r.git(apply, one_hunk_patch(diff, k));
                std::string expected = staged_text(r, "f.txt");
                // hash-object -w stores the saved text as a blob and update-index points the entry
                // at it without touching the working file. The mode 100644 is that of the file as
                // committed.
                r.git({"update-index", "--cacheinfo", "100644," + chomp(r.git({"hash-object", "-w", "--stdin"}, before)) + ",f.txt"});

                // The flags run opposite ways: diff_of takes true for the staged view, stage_hunk
                // takes true to stage. Staging picks from the unstaged view, unstaging from the
                // staged one.
                auto view = diff_of(r, "f.txt", !stage);
                // Index k is used for both git's hunks and the view's, so the two must split the
                // file into equally many hunks before the results can be compared.
                ASSERT_EQ(view.hunks.size(), n) << c.name;
                auto repo = velmor_test::open(r);
                auto res = wt::stage_hunk(repo.get(), "f.txt", view.hunks[k].header, stage);
                ASSERT_TRUE(res.ok()) << res.error().full();
                EXPECT_EQ(staged_text(r, "f.txt"), expected) << c.name << " hunk " << k << (stage ? " stage" : " unstage");
                EXPECT_EQ(r.read("f.txt"), c.work);
                r.git({"update-index", "--cacheinfo", "100644," + chomp(r.git({"hash-object", "-w", "--stdin"}, before)) + ",f.txt"});
            }
        }
    }
}

TEST(WorktreePartial, StagingEveryHunkInTurnEqualsGitAdd) {
    Repo r;
    r.commit("base", "f.txt", numbered(1, 60));
    std::string work = "top\n" + numbered(1, 14) + numbered(16, 30) + "middle\n" + numbered(31, 58) + "line 59 changed\nline 60";
    r.write("f.txt", work);
    int guard = 0;
    for (;;) {
        // The diff is taken anew each round, since staging a hunk changes the index and with it
        // the ranges in the remaining headers. The loop ends once index and working file agree.
        auto view = diff_of(r, "f.txt", false);
        if (view.hunks.empty()) break;
        // Stops the loop if a staged hunk fails to disappear from the diff. The exact count is
        // checked after the loop: four hunks, four rounds.
        ASSERT_LT(++guard, 10);
        auto repo = velmor_test::open(r);
        ASSERT_TRUE(wt::stage_hunk(repo.get(), "f.txt", view.hunks.back().header, true).ok());
    }
    EXPECT_EQ(guard, 4);
    EXPECT_EQ(chomp(r.git({"rev-parse", ":f.txt"})), chomp(r.git({"hash-object", "f.txt"})));
    EXPECT_EQ(r.read("f.txt"), work);
}

TEST(WorktreePartial, ErrorsLeaveTheIndexAlone) {
    Repo r;
    r.commit("base", "f.txt", "a\nb\n");
    r.write("f.txt", "a\nB\n");
    auto view = diff_of(r, "f.txt", false);
    ASSERT_EQ(view.hunks.size(), 1u);
    auto repo = velmor_test::open(r);
    // An empty selection is an error, unlike a selection of context lines alone, which ChosenLines
    // expects to succeed without changing the index.
    auto none = wt::stage_lines(repo.get(), "f.txt", view.hunks[0].header, {}, true);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "no lines were chosen");
    // The remembered header covers two old and two new lines (-1,2 +1,2). After this write the
    // only hunk is -1,2 +1,3, so the old range matches nothing and the call must refuse instead of
    // staging other text.
    r.write("f.txt", "x\ny\nz\n");
    auto gone = wt::stage_hunk(repo.get(), "f.txt", view.hunks[0].header, true);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message, "that hunk is no longer there — the file changed underneath it");
    EXPECT_EQ(short_status(r), " M f.txt\n");
}

// ------------------------------------------------------------ lines

TEST(WorktreePartial, ChosenLines) {
    // When staging, index is the committed text and work the edited file. When unstaging, index is
    // HEAD's text and work has been staged, so expected is what remains in the index after the
    // picked lines are taken back.
    struct Case {
        const char* name;
        std::string index, work;
        std::vector<std::string> pick;  // origin + content
        bool stage;
        std::string expected;
        bool extra_positions = false;  // also pass duplicates and positions past the hunk
    };
    // In the first case the hunk reads x, -a, -b, +A, +B, y. Picking only +A keeps a and b, and A
    // lands after a, the removal it pairs with, not after the whole block: x, a, A, b, y. Where
    // the old last line has no line feed and stays ahead of a picked line, it must gain one, or
    // "last" and "more" would run together as "lastmore".
    const Case cases[] = {
        {"one addition of a block goes between the old lines", "x\na\nb\ny\n", "x\nA\nB\ny\n", {"+A"}, true,
         "x\na\nA\nb\ny\n"},
        {"one removal of a block", "x\na\nb\ny\n", "x\nA\nB\ny\n", {"-a"}, true, "x\nb\ny\n"},
        {"duplicates and positions past the hunk change nothing more", "x\na\nb\ny\n", "x\nA\nB\ny\n", {"+A"},
         true, "x\na\nA\nb\ny\n", true},
        {"context lines only", "x\na\ny\n", "x\nA\ny\n", {" x", " y"}, true, "x\na\ny\n"},
        {"a kept last line without newline gets one before a picked line", "p\nlast", "p\nlast\nmore", {"+more"},
         true, "p\nlast\nmore"},
        {"a kept line without newline inside a block", "a", "a\nb\n", {"+b"}, true, "a\nb\n"},
        {"carriage returns stay", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", {"+d\r"}, true, "a\r\nb\r\nc\r\nd\r\n"},
        {"unstage one added line", "x\n", "x\nA\nB\n", {"+A"}, false, "x\nB\n"},
        {"unstage one removed line", "x\na\nb\ny\n", "x\ny\n", {"-a"}, false, "x\na\ny\n"},
    };
    for (const auto& c : cases) {
        Repo r;
        r.commit("base", "f.txt", c.index);
        r.write("f.txt", c.work);
        if (!c.stage) r.git({"add", "f.txt"});
        auto view = diff_of(r, "f.txt", !c.stage);
        // One hunk per case means the positions found in hunks[0] cover the whole change.
        ASSERT_EQ(view.hunks.size(), 1u) << c.name;
        auto picks = positions(view.hunks[0], c.pick);
        // The hunk has six lines, at positions 0 to 5, and +A is at 3. The list becomes 3, 3, 6,
        // 1000: a repeat, the first position past the end and one far beyond it. The expected text
        // is the same as for 3 alone.
        if (c.extra_positions) {
            picks.push_back(picks.front());
            picks.push_back(view.hunks[0].lines.size());
            picks.push_back(1000);
        }
        auto repo = velmor_test::open(r);
        auto res = wt::stage_lines(repo.get(), "f.txt", view.hunks[0].header, picks, c.stage);
        ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().full();
        EXPECT_EQ(staged_text(r, "f.txt"), c.expected) << c.name;
        EXPECT_EQ(r.read("f.txt"), c.work) << c.name;
    }
}

// After staging chosen lines, `git diff --cached` shows exactly those lines.
TEST(WorktreePartial, StagedLinesAreWhatGitShowsStaged) {
    Repo r;
    r.commit("base", "f.txt", numbered(1, 8));
    r.write("f.txt", "line 1\nline 2 new\nline 3\nline 4\nline 5\nline 6 new\nline 7\nline 8\n");
    auto view = diff_of(r, "f.txt", false);
    ASSERT_EQ(view.hunks.size(), 1u);
    auto repo = velmor_test::open(r);
    ASSERT_TRUE(wt::stage_lines(repo.get(), "f.txt", view.hunks[0].header,
                                positions(view.hunks[0], {"-line 2", "+line 2 new"}), true)
                    .ok());
    // -U0 leaves out the context, so apart from the headers the output holds changed lines only.
    // The filter below drops the "+++" and "---" file headers, which begin with the same
    // characters.
    std::string cached = r.git({"diff", "--cached", "-U0", "f.txt"});
    std::vector<std::string> changed;
    std::istringstream in(cached);
    std::string line;
    while (std::getline(in, line))
        if ((line[0] == '+' || line[0] == '-') && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0)
            changed.push_back(line);
    EXPECT_EQ(changed, (std::vector<std::string>{"-line 2", "+line 2 new"}));
}

// ------------------------------------------------------------ modes, filters, new and deleted files

TEST(WorktreePartial, EntryModes) {
    // The cases differ in where the mode must come from: an existing index entry keeps its own,
    // and a file without an entry takes it from disk as far as core.filemode allows.
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;  // leaves f.txt with one unstaged hunk
        const char* mode;
    };
    const Case cases[] = {
        {"executable in HEAD",
         [](Repo& r) {
             r.write("f.txt", "a\nb\n");
             ::chmod((r.path() / "f.txt").c_str(), 0755);
             r.commit("base");
             r.write("f.txt", "a\nB\n");
         },
         "100755"},
        {"a staged chmod +x survives",
         [](Repo& r) {
             r.commit("base", "f.txt", "a\nb\n");
             // update-index --chmod sets the bit in the index alone and leaves the file on disk as
             // it was. Taking the mode from the working file would therefore lose the staged
             // change.
             r.git({"update-index", "--chmod=+x", "f.txt"});
             r.write("f.txt", "a\nB\n");
         },
         "100755"},
        {"new executable file takes the working file's mode",
         [](Repo& r) {
             // Committing another file leaves f.txt untracked, so it has no entry whose mode could
             // be kept. Its whole text shows up as one hunk of additions.
             r.commit("base", "other", "o\n");
             r.write("f.txt", "a\nb\n");
             ::chmod((r.path() / "f.txt").c_str(), 0755);
         },
         "100755"},
        {"new file without core.filemode is a regular file",
         [](Repo& r) {
             r.commit("base", "other", "o\n");
             // With core.filemode off git ignores the executable bit on disk, so the 0755 set
             // below must not reach the new entry.
             r.git({"config", "core.filemode", "false"});
             r.write("f.txt", "a\nb\n");
             ::chmod((r.path() / "f.txt").c_str(), 0755);
         },
         "100644"},
        {"new regular file",
         [](Repo& r) {
             r.commit("base", "other", "o\n");
             r.write("f.txt", "a\nb\n");
         },
         "100644"},
    };
    for (const auto& c : cases) {
        Repo r;
        c.setup(r);
        auto view = diff_of(r, "f.txt", false);
        ASSERT_EQ(view.hunks.size(), 1u) << c.name;
        auto repo = velmor_test::open(r);
        ASSERT_TRUE(wt::stage_hunk(repo.get(), "f.txt", view.hunks[0].header, true).ok()) << c.name;
        EXPECT_EQ(staged_mode(r, "f.txt"), c.mode) << c.name;
    }
}

TEST(WorktreePartial, NewFileStagesOnlyThePickedLines) {
    Repo r;
    r.commit("base", "other", "o\n");
    r.write("new.txt", "one\ntwo\nthree\n");
    auto view = diff_of(r, "new.txt", false);
    ASSERT_EQ(view.hunks.size(), 1u);
    auto repo = velmor_test::open(r);
    // There is no earlier entry, so the staged text consists of the picked additions alone: "two"
    // is left out, and the new entry still gets a regular file's mode.
    ASSERT_TRUE(wt::stage_lines(repo.get(), "new.txt", view.hunks[0].header, positions(view.hunks[0], {"+one", "+three"}), true).ok());
    EXPECT_EQ(staged_text(r, "new.txt"), "one\nthree\n");
    EXPECT_EQ(staged_mode(r, "new.txt"), "100644");
}

// Under core.autocrlf=true the index holds line feeds only: the working text
// is cleaned before it is diffed and stored, as `git add` does.
TEST(WorktreePartial, CleanFiltersApplyToTheWorkingText) {
    Repo r;
    // Set before the commit, so that git converts the base text on its way into the index. The
    // assertion after the commit confirms this; without it the rest would compare CR LF with CR
    // LF.
    r.git({"config", "core.autocrlf", "true"});
    r.commit("base", "f.txt", "a\r\nb\r\nc\r\n");
    ASSERT_EQ(staged_text(r, "f.txt"), "a\nb\nc\n");
    r.write("f.txt", "a\r\nB\r\nc\r\n");
    auto view = diff_of(r, "f.txt", false);
    ASSERT_EQ(view.hunks.size(), 1u);
    auto repo = velmor_test::open(r);
    auto res = wt::stage_hunk(repo.get(), "f.txt", view.hunks[0].header, true);
    ASSERT_TRUE(res.ok()) << res.error().full();
    EXPECT_EQ(staged_text(r, "f.txt"), "a\nB\nc\n");
    // hash-object given a path applies the same conversion as git add, so the ids agree although
    // the file on disk still has CR LF endings.
    EXPECT_EQ(chomp(r.git({"rev-parse", ":f.txt"})), chomp(r.git({"hash-object", "f.txt"})));
    EXPECT_EQ(short_status(r), "M  f.txt\n");
}

TEST(WorktreePartial, WholeHunksOfDeletedAndAddedFilesLeaveEmptyEntries) {
    {
        // Staging all lines of a deletion by hunk empties the entry but doesn't remove it. Hence
        // "MD": the index holds an empty file where HEAD has text, and the working file is
        // missing. Staging the whole path gives "D " instead.
        Repo r;
        r.commit("base", "f.txt", "a\nb\n");
        r.remove("f.txt");
        auto view = diff_of(r, "f.txt", false);
        ASSERT_EQ(view.hunks.size(), 1u);
        auto repo = velmor_test::open(r);
        ASSERT_TRUE(wt::stage_hunk(repo.get(), "f.txt", view.hunks[0].header, true).ok());
        EXPECT_EQ(staged_text(r, "f.txt"), "");
        EXPECT_EQ(short_status(r), "MD f.txt\n");
    }
    {
        Repo r;
        r.commit("base", "other", "o\n");
        r.write("f.txt", "a\nb\n");
        r.git({"add", "f.txt"});
        auto view = diff_of(r, "f.txt", true);
        ASSERT_EQ(view.hunks.size(), 1u);
        auto repo = velmor_test::open(r);
        ASSERT_TRUE(wt::stage_hunk(repo.get(), "f.txt", view.hunks[0].header, false).ok());
        EXPECT_EQ(staged_text(r, "f.txt"), "");
        EXPECT_EQ(short_status(r), "AM f.txt\n");
    }
}

TEST(WorktreePartial, RebuildHunkInterleavesKeptLinesByPosition) {
    // Each item holds text, origin and whether it was picked. When staging, unpicked removals stay
    // and picked additions enter: a, A, C, then the context line z. When unstaging, picked
    // removals return and unpicked additions stay: b, B, z. The '<' item is git's note about a
    // missing line feed; it adds no text in either direction, although it is marked as picked.
    std::vector<wt::Chosen> lines = {
        {"a\n", '-', false}, {"b\n", '-', true}, {"A\n", '+', true}, {"B\n", '+', false}, {"C\n", '+', true},
        {"\n\\ No newline at end of file\n", '<', true}, {"z\n", ' ', false},
    };
    EXPECT_EQ(wt::rebuild_hunk(lines, true), "a\nA\nC\nz\n");
    EXPECT_EQ(wt::rebuild_hunk(lines, false), "b\nB\nz\n");
}

// A diff driver from the attributes gives the view's headers a function
// context the raw recomputation doesn't see; the hunk is still found by its
// range.
TEST(WorktreePartial, HunkIsFoundUnderADiffDriversHeader) {
    Repo r;
    r.git({"config", "diff.sections.xfuncname", "^SECTION .*$"});
    r.write(".gitattributes", "*.txt diff=sections\n");
    std::string text = "SECTION one\n" + numbered(1, 10) + "plain words\n" + numbered(11, 20);
    r.commit("base", "f.txt", text);
    std::string work = text;
    work.replace(work.find("line 15\n"), 8, "line fifteen\n");
    r.write("f.txt", work);
    auto view = diff_of(r, "f.txt", false);
    ASSERT_EQ(view.hunks.size(), 1u);
    // Confirms that the driver took effect; otherwise both headers could be alike and the lookup
    // by range would go untested.
    EXPECT_NE(view.hunks[0].header.find("SECTION one"), std::string::npos) << view.hunks[0].header;
    auto repo = velmor_test::open(r);
    auto res = wt::stage_hunk(repo.get(), "f.txt", view.hunks[0].header, true);
    ASSERT_TRUE(res.ok()) << res.error().full();
    EXPECT_EQ(staged_text(r, "f.txt"), work);
}

// Files of a megabyte and more take their own way into the index: the blob
// and the entry must be what git add makes of them, filters and modes
// included, and git must see the file as unchanged afterwards.
TEST(WorktreeStage, LargeFilesAreStagedAsGitAddsThem) {
    std::string big;
    // The limit is 3 * 1048576 / 2 = 1572864 bytes, one and a half megabytes. The CR LF endings
    // give the case with eol=lf something to convert; in the other cases they must be stored
    // unchanged.
    for (int i = 0; big.size() < (3u << 20) / 2; ++i) big += "line " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        const char* attributes;
        const char* filemode;
        bool executable;
    };
    const Case cases[] = {
        {"plain", "", "true", false},
        {"executable", "", "true", true},
        {"line endings converted", "*.txt text eol=lf\n", "true", false},
        {"modes not trusted", "", "false", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        // Set explicitly in every case, so the expected mode doesn't depend on what git chose for
        // the file system when it created the repository.
        r.git({"config", "core.filemode", c.filemode});
        // Written before the commit, since an uncommitted attributes file would add a line of its
        // own to the status checked below.
        if (*c.attributes) r.write(".gitattributes", c.attributes);
        r.commit("base", "small.txt", "s\n");
        r.write("big.txt", big);
        if (c.executable) std::filesystem::permissions(r.path() / "big.txt", std::filesystem::perms::owner_exec,
                                                       std::filesystem::perm_options::add);
        {
            // The inner block ends the library's hold on the repository before git starts working
            // on the same index.
            auto repo = velmor_test::open(r);
            auto res = wt::stage(repo.get(), "big.txt");
            ASSERT_TRUE(res.ok()) << res.error().full();
        }
        // Mode, blob id and stage are recorded before the entry is removed. git add then builds it
        // again from the same file on disk, and the two lines must be identical.
        std::string ours = r.git({"ls-files", "-s", "--", "big.txt"});
        // The blank second column is the check that git sees the file as unchanged, with
        // conversion and mode settings taken into account.
        EXPECT_EQ(short_status(r), "A  big.txt\n");
        r.git({"rm", "-q", "--cached", "big.txt"});
        r.git({"add", "big.txt"});
        EXPECT_EQ(r.git({"ls-files", "-s", "--", "big.txt"}), ours);
        r.git({"fsck", "--no-dangling"});
    }
}

TEST(WorktreeStage, AFileInPlaceOfALinkPassesTheLineEndingFilterAsWithGitAdd) {
    // A tracked symbolic link replaced by a text file with CR LF endings:
    // git converts unless what the link held was itself CR LF text.
    struct Case {
        const char* name;
        const char* attributes;
        // A null here or in attributes leaves that setting out, so each case turns on conversion
        // by one route alone.
        const char* autocrlf;
        const char* link_target;
        std::string content;
    };
    std::string large;
    for (int i = 0; large.size() < (3u << 20) / 2; ++i) large += "line " + std::to_string(i) + "\r\n";
    // A link's blob is its target path, and that is the old content git looks at. "t.txt" has no
    // CR, so the new file is converted. "x\r\ny" counts as CR LF text, so the new file keeps its
    // endings. In "x\ry\r\n" the lone CR makes git treat the blob as binary, so its CR LF doesn't
    // prevent the conversion.
    const Case cases[] = {
        {"text=auto", "* text=auto\n", nullptr, "t.txt", "a\r\nb\r\n"},
        {"core.autocrlf input", nullptr, "input", "t.txt", "a\r\nb\r\n"},
        {"core.autocrlf true", nullptr, "true", "t.txt", "a\r\nb\r\n"},
        {"text=auto, a large file", "* text=auto\n", nullptr, "t.txt", large},
        {"the link held CR LF text", "* text=auto\n", nullptr, "x\r\ny", "a\r\nb\r\n"},
        {"the link held a lone CR", "* text=auto\n", nullptr, "x\ry\r\n", "a\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        if (c.autocrlf) r.git({"config", "core.autocrlf", c.autocrlf});
        if (c.attributes) r.write(".gitattributes", c.attributes);
        r.write("t.txt", "target\n");
        std::filesystem::create_symlink(c.link_target, r.path() / "link");
        r.commit("base");
        // Removes the link itself, not its target. Without this step the write below would follow
        // the link and change t.txt, leaving a link in place.
        std::filesystem::remove(r.path() / "link");
        r.write("link", c.content);

        // The copy is made before the library stages anything, so git add in the twin starts from
        // the same index, objects and settings, with the link's entry still in place.
        velmor_test::TempDir twin_dir;
        std::filesystem::copy(r.path(), twin_dir.path() / "twin", std::filesystem::copy_options::recursive |
                                                                      std::filesystem::copy_options::copy_symlinks);
        velmor_test::run({"git", "add", "link"}, twin_dir.path() / "twin");
        std::string gits = velmor_test::run({"git", "ls-files", "-s", "--", "link"}, twin_dir.path() / "twin").out;
        {
            auto repo = velmor_test::open(r);
            auto res = wt::stage(repo.get(), "link");
            ASSERT_TRUE(res.ok()) << res.error().full();
        }
        // The whole entry is compared: the mode must have changed from link to regular file just
        // as in the twin, and the blob id shows whether the endings were converted.
        EXPECT_EQ(r.git({"ls-files", "-s", "--", "link"}), gits);
    }
}
