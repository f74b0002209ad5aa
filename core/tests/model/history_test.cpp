// File history and blame, compared with what git answers on the same
// repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <random>

#include <map>
#include <set>
#include <sstream>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/model/history.hpp"

using velmor_test::Repo;
namespace history = velmor_core::history;

namespace {

// One commit's row in a compared history. The defaulted equality takes in the full id and both
// sums, so comparing two vectors checks the order of the commits as well as their counts.
struct Counted {
    std::string id;
    size_t additions = 0;
    size_t deletions = 0;
    bool operator==(const Counted&) const = default;
};

// Lets gtest print readable rows when two histories differ. The id is cut to seven characters for
// display, while equality still uses the whole id.
std::ostream& operator<<(std::ostream& os, const Counted& c) {
    return os << c.id.substr(0, 7) << " +" << c.additions << " -" << c.deletions;
}

// `git log --numstat -- PATH`, lines summed per commit.
std::vector<Counted> git_log(Repo& repo, const std::string& path, std::vector<std::string> extra = {}) {
    // The @ in the format marks commit lines: a numstat row starts with a digit or a dash, so the
    // two can't be confused. With --no-renames a moved file counts as a removal plus an addition.
    std::vector<std::string> args = {"log", "--numstat", "--no-renames", "--format=@%H"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Without the separator git refuses a path that exists neither in the tree nor on disk as an
    // ambiguous argument, and the paths that match nothing could not be compared. Extra arguments
    // go before it so that git reads them as options.
    args.push_back("--");
    args.push_back(path);
    std::istringstream in(repo.git(args));
    std::vector<Counted> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '@') {
            out.push_back(Counted{line.substr(1)});
            continue;
        }
        std::istringstream f(line);
        std::string a, d;
        // A folder gives several rows under one commit, which add up. In build_history the commit
        // "main edits f and y" changes lib/deep/y by +1 -1 and lib/with space.txt by +1 -1, so
        // "lib" gets +2 -2. The path column is not read, so spaces or quoting in it don't matter.
        f >> a >> d;
        // A dash stands where git counts no lines, as for binary files, and adds nothing to the
        // sum. The row belongs to the commit line read last, which git prints before its rows.
        if (a != "-") out.back().additions += std::stoul(a);
        if (d != "-") out.back().deletions += std::stoul(d);
    }
    return out;
}

// Runs file_history on a handle opened for this call and reduces its touches to the rows git_log
// gives. An error becomes an exception, which gtest reports as a failure, so it can't pass for an
// empty history. The default limit is far above the number of commits in these fixtures.
std::vector<Counted> ours(Repo& repo, const std::string& path, size_t limit = 1000) {
    auto handle = velmor_test::open(repo);
    auto r = history::file_history(handle.get(), path, limit);
    if (!r) throw std::runtime_error(r.error().full());
    std::vector<Counted> out;
    for (const auto& t : *r) out.push_back(Counted{velmor_core::hex(t.id), t.additions, t.deletions});
    return out;
}

std::string lines(int from, int to, const std::string& tag = "line") {
    std::string s;
    for (int i = from; i <= to; ++i) s += tag + " " + std::to_string(i) + "\n";
    return s;
}

// A history with files in folders, a move, a side branch merged with
// --no-ff (it adds a file of its own) and edits on both sides of the merge.
void build_history(Repo& repo) {
    // The order of commits matters to the tests. "trim f" has to stay two commits below the tip,
    // where TouchCarriesCommitFacts looks for it as HEAD~2 and where the shallow clone of depth 3
    // ends.
    repo.commit("start", "f", lines(1, 5));
    repo.write("dir/a.txt", "alpha\n");
    repo.write("dir/b.md", "beta\n");
    repo.write("lib/x", lines(1, 3));
    repo.write("lib/deep/y", lines(1, 3));
    repo.write("lib/with space.txt", "spaced\n");
    repo.commit("add folders");
    repo.commit("edit f", "f", lines(1, 3) + "changed\n" + lines(5, 7));
    // The move is already in the index after git mv, so it is committed from there. Seen without
    // renames, dir/moved.txt begins at this commit with +1, while "dir" as a whole gets +1 -1.
    repo.git({"mv", "dir/a.txt", "dir/moved.txt"});
    repo.commit_staged("move a");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("side adds a file", "side.txt", "side\n");
    repo.git({"checkout", "-q", "main"});
    repo.write("lib/deep/y", lines(2, 4));
    repo.write("lib/with space.txt", "spaced out\n");
    repo.commit("main edits f and y", "f", "head\n" + lines(1, 3) + "changed\n" + lines(5, 7));
    // Against its first parent the merge changes nothing but side.txt. For the paths the tests
    // compare, it therefore brings no change, and git's simplified log and file_history agree on
    // leaving it out.
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    repo.commit("trim f", "f", lines(1, 3));
    repo.commit("edit b", "dir/b.md", "beta\nmore\n");
    repo.commit("unrelated", "other", "x\n");
}

}  // namespace

TEST(FileHistory, MatchesGitLog) {
    Repo repo;
    build_history(repo);
    // Files, folders at two depths and a name with a space, then three paths that no commit has.
    // For those both sides must give an empty list, not an error, even where the path would lead
    // through a file as if it were a folder.
    for (const char* path : {"f", "dir/moved.txt", "dir/b.md", "dir", "lib", "lib/deep", "lib/deep/y", "lib/with space.txt", "other",
                             "never-there", "dir/missing", "f/not-a-folder"}) {
        EXPECT_EQ(ours(repo, path), git_log(repo, path)) << path;
    }
}

// With a commit-graph file (its changed-path filters rule commits out), in
// layers, and with commits newer than the file: the same answers.
TEST(FileHistory, CommitGraphFileGivesTheSameAnswers) {
    Repo repo;
    build_history(repo);
    // The changed-path filters are keyed by a hash of the path's bytes. Bytes above 0x7f must be
    // hashed as git hashed them, or a filter could rule out a commit that did touch the file and
    // the commit would go missing from the history.
    repo.commit("non-ascii path", "naïve/café.txt", "crème\n");
    const std::vector<std::string> paths = {"f", "dir/moved.txt", "dir/b.md", "dir", "lib", "lib/deep", "lib/deep/y",
                                            "lib/with space.txt", "other", "never-there", "naïve/café.txt", "naïve"};
    // Compares the whole list of paths again at a given stage. The repository is opened anew for
    // each path, so a handle from an earlier stage can't hide the graph file written since.
    auto check = [&](const char* stage) {
        for (const auto& path : paths) EXPECT_EQ(ours(repo, path), git_log(repo, path)) << stage << ": " << path;
    };
    repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
    check("one graph file");
    // These two commits are not in the graph file, so no filter speaks for them and their trees
    // have to be compared. The walk then moves from them into commits the file does cover.
    repo.commit("edit y again", "lib/deep/y", lines(3, 9));
    repo.commit("edit the non-ascii file", "naïve/café.txt", "crème brûlée\n");
    check("commits newer than the graph file");
    // With no-merge the newer commits go into a layer of their own rather than being folded into
    // the existing one. The commit that follows lies outside both layers, so the last stage mixes
    // all three sources.
    repo.git({"commit-graph", "write", "--reachable", "--changed-paths", "--split=no-merge"});
    repo.commit("edit f once more", "f", lines(1, 2));
    check("graph layers");
}

TEST(FileHistory, TouchCarriesCommitFacts) {
    Repo repo;
    build_history(repo);
    auto handle = velmor_test::open(repo);
    auto r = history::file_history(handle.get(), "f", 1);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    const auto& t = r->front();
    // Above "trim f" lie "edit b" and "unrelated", neither of which touches f. With a limit of 1
    // the walk must pass over both and still return one touch: the limit counts touches, not
    // commits visited.
    EXPECT_EQ(velmor_core::hex(t.id), repo.rev("HEAD~2"));
    EXPECT_EQ(t.short_, repo.rev("HEAD~2").substr(0, 7));
    EXPECT_EQ(t.summary, "trim f");
    EXPECT_EQ(t.author, "Test Author");
    EXPECT_EQ(t.path, "f");
    // The time is checked against %ct, the committer date in seconds since the epoch.
    EXPECT_EQ(t.time, std::stoll(repo.git({"log", "-1", "--format=%ct", "HEAD~2"})));
}

TEST(FileHistory, LimitTakesTheNewest) {
    Repo repo;
    build_history(repo);
    auto all = git_log(repo, "f");
    // Keeps begin() + limit inside the vector for the largest limit tried below. In this history f
    // has four touches.
    ASSERT_GE(all.size(), 3u);
    // A limit of 0 has to give an empty list; it does not mean unlimited. The other limits must
    // give the first entries of git's newest-first list.
    for (size_t limit : {0, 1, 2}) {
        auto got = ours(repo, "f", limit);
        EXPECT_EQ(got, std::vector<Counted>(all.begin(), all.begin() + limit)) << limit;
    }
}

TEST(FileHistory, PatternPathsMatchAsPatterns) {
    Repo repo;
    build_history(repo);
    // A wildcard goes through libgit2's pathspec rules rather than a lookup
    // of one tree entry; in one folder they agree with git's.
    EXPECT_EQ(ours(repo, "dir/*.md"), git_log(repo, "dir/b.md"));
    // This pattern covers the file under both of its names: "add folders" counts +1 for dir/a.txt,
    // and "move a" counts +1 -1 because the old name goes and the new one comes.
    EXPECT_EQ(ours(repo, "dir/*.txt"), git_log(repo, "dir/*.txt"));
}

// Pins the one place where file_history lists more than plain git log does: a merge that brings a
// change onto its first parent.
TEST(FileHistory, MergeIsListedWhenItDiffersFromItsFirstParent) {
    Repo repo;
    repo.commit("start", "f", "one\n");
    repo.git({"checkout", "-q", "-b", "side"});
    std::string side = repo.commit("side changes f", "f", "one\ntwo\n");
    repo.git({"checkout", "-q", "main"});
    // Main leaves f alone, so the merged f is exactly the one from the side branch and differs
    // from the first parent by one added line.
    repo.commit("main elsewhere", "g", "g\n");
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    std::string merge = repo.rev("HEAD");
    // git follows the side the merge equals; the merge itself brings f's
    // change onto the first parent and is listed with that change.
    auto expected = git_log(repo, "f");
    // The merge is newest and goes to the front with +1 -0. The side commit keeps its own entry
    // behind it, so the added line shows up in two touches.
    expected.insert(expected.begin(), Counted{merge, 1, 0});
    EXPECT_EQ(ours(repo, "f"), expected);
    EXPECT_EQ(ours(repo, "f")[1].id, side);
}

// The oldest commit of a shallow clone has parents that are not there, and must be treated as if
// it had none: its whole tree counts as added. Here that commit is "trim f", so f gets +3 there
// and lib gets +7, from three lines in x, three in deep/y and one in "with space.txt".
TEST(FileHistory, ShallowCloneStopsAtItsBoundary) {
    Repo origin;
    build_history(origin);
    velmor_test::TempDir dir;
    auto clone = dir.path() / "clone";
    velmor_test::run({"git", "clone", "-q", "--depth", "3", "file://" + origin.str(), clone.string()}, dir.path());
    // Makes sure the clone really is shallow; with a full one the comparison below would pass
    // without testing the boundary.
    ASSERT_TRUE(std::filesystem::exists(clone / ".git" / "shallow"));
    auto handle = velmor_test::open(clone.string());
    for (const char* path : {"f", "dir", "lib", "other"}) {
        auto r = history::file_history(handle.get(), path, 100);
        ASSERT_TRUE(r.ok()) << path << ": " << r.error().full();
        auto log = velmor_test::run({"git", "log", "--numstat", "--no-renames", "--format=@%H", "--", path}, clone);
        std::istringstream in(log.out);
        std::vector<Counted> expected;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            if (line[0] == '@') {
                expected.push_back(Counted{line.substr(1)});
                continue;
            }
            // The text files of this fixture give plain numbers in both columns, so they are read
            // straight into integers, without the dash case that git_log handles.
            std::istringstream f(line);
            size_t a = 0, d = 0;
            f >> a >> d;
            expected.back().additions += a;
            expected.back().deletions += d;
        }
        std::vector<Counted> got;
        for (const auto& t : *r) got.push_back(Counted{velmor_core::hex(t.id), t.additions, t.deletions});
        EXPECT_EQ(got, expected) << path;
    }
}

// f changes in each of the three commits, so neither walk can settle its answer at the tip: both
// need the parent that is gone. They must stop with the same message instead of returning a
// shortened history.
TEST(History, MissingCommitIsAClearError) {
    Repo repo;
    repo.commit("one", "f", "1\n");
    std::string lost = repo.commit("two", "f", "1\n2\n");
    repo.commit("three", "f", "1\n2\n3\n");
    // Objects of a fresh fixture are loose: take one commit away.
    std::filesystem::remove(repo.path() / ".git" / "objects" / lost.substr(0, 2) / lost.substr(2));
    auto handle = velmor_test::open(repo);
    std::string expected = "the history is incomplete: commit " + lost + " is missing — the repository may be damaged";
    auto h = history::file_history(handle.get(), "f", 10);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message, expected);
    auto b = history::blame(handle.get(), "f");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message, expected);
}

// HEAD names a branch that has no commit yet. This is an error rather than an empty history, and
// the message must name the missing ref.
TEST(FileHistory, FailsOnUnbornHead) {
    Repo repo;
    auto handle = velmor_test::open(repo);
    auto r = history::file_history(handle.get(), "f", 10);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("refs/heads/main"), std::string::npos) << r.error().message;
}

// ---- blame ----

namespace {

struct Span {
    std::string commit;
    size_t start;
    size_t end;
    bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << s.commit.substr(0, 7) << " " << s.start << "-" << s.end;
}

// `git blame --porcelain HEAD -- PATH` (or of another range), consecutive
// lines of one commit joined into one span.
std::vector<Span> blame_by_git(Repo& repo, const std::string& path, const std::string& range = "HEAD") {
    std::istringstream in(repo.git({"blame", "--porcelain", range, "--", path}));
    std::vector<Span> spans;
    std::string line;
    while (std::getline(in, line)) {
        // In porcelain output a header starts with a 40-digit id, a space and the line numbers.
        // Shorter lines and those without a space at index 40 can't be headers.
        if (line.size() < 41 || line[40] != ' ') continue;
        // Index 40 is known to hold a space, so the search stops there at the latest, and reaching
        // it means the 40 characters before are hex digits. Source lines begin with a tab and stop
        // at 0; a field such as "author" stops at its "u".
        bool hex = line.find_first_not_of("0123456789abcdef") >= 40;
        if (!hex) continue;
        std::istringstream h(line);
        std::string id;
        size_t orig = 0, final_line = 0;
        h >> id >> orig >> final_line;
        if (!spans.empty() && spans.back().commit == id && spans.back().end + 1 == final_line)
            spans.back().end = final_line;
        else
            spans.push_back(Span{id, final_line, final_line});
    }
    return spans;
}

// Takes the repository as a path, so that clones and bare repositories can be blamed as well as
// fixtures. A failure is thrown, which keeps it apart from a file without runs.
std::vector<history::BlameRun> blame_of(const std::string& repo_path, const std::string& path) {
    auto handle = velmor_test::open(repo_path);
    auto r = history::blame(handle.get(), path);
    if (!r) throw std::runtime_error(r.error().full());
    return std::move(*r);
}

// Converts run by run without joining neighbours. blame must therefore return runs that are
// already as long as they can be, or the result won't equal blame_by_git, which does join.
std::vector<Span> spans_of(const std::vector<history::BlameRun>& runs) {
    std::vector<Span> out;
    for (const auto& r : runs) out.push_back(Span{velmor_core::hex(r.commit), r.start, r.end});
    return out;
}

}  // namespace

TEST(Blame, MatchesGitBlame) {
    struct Case {
        const char* name;
        std::vector<std::string> versions;  // successive contents of f, one commit each
    };
    const Case cases[] = {
        {"one commit", {lines(1, 4)}},
        {"edits in the middle", {lines(1, 10), lines(1, 3) + "new\n" + lines(5, 10), lines(1, 3) + "new\n" + lines(5, 8) + "x\n"}},
        {"lines added at both ends", {lines(1, 3), "top\n" + lines(1, 3), "top\n" + lines(1, 3) + "bottom\n"}},
        // The second commit's lines sit on both sides of an older line.
        {"same commit split", {lines(1, 3), "a\n" + lines(2, 2) + "b\n"}},
        {"everything replaced", {lines(1, 3), lines(1, 3, "other")}},
        {"no final newline", {"a\nb", "a\nc"}},
        // A function added between two alike ones: where the added lines sit
        // is a choice of the diff, made as git makes it.
        {"alike blocks",
         {"int a() {\n    return 1;\n}\n\nint b() {\n    return 2;\n}\n",
          "int a() {\n    return 1;\n}\n\nint c() {\n    return 3;\n}\n\nint b() {\n    return 2;\n}\n"}},
        {"repeated lines", {"x\nx\nx\n", "x\nx\nx\nx\nx\n", "y\nx\nx\ny\nx\nx\n"}},
        {"emptied and refilled", {lines(1, 3), "", lines(2, 4)}},
        // Versions that share most of their head and tail, up to inside a line.
        {"a line grows at its start", {"a\nx\nz\n", "a\nyx\nz\n"}},
        {"a line is split", {"top\nab\nc\n", "top\na\nb\nc\n"}},
        {"a final newline comes and goes", {"a\nb", "a\nb\n", "a\nb\nc", "a\nb\nc\n"}},
        {"one version is the other's tail", {"x\ny\n", "w\nx\ny\n", "x\ny\n"}},
    };
    for (const auto& c : cases) {
        Repo repo;
        int n = 0;
        for (const auto& v : c.versions) repo.commit("version " + std::to_string(++n), "f", v);
        auto runs = blame_of(repo.str(), "f");
        EXPECT_EQ(spans_of(runs), blame_by_git(repo, "f")) << c.name;
        // Texts are the lines of the version blamed.
        std::vector<std::string> all;
        for (const auto& r : runs) {
            // The texts have to fill the run exactly, one per line. An end that were exclusive or
            // a lost blank line would show here.
            EXPECT_EQ(r.lines.size(), r.end - r.start + 1) << c.name;
            all.insert(all.end(), r.lines.begin(), r.lines.end());
        }
        std::string joined;
        for (const auto& l : all) joined += l + "\n";
        std::string file = c.versions.back();
        // Run texts carry no line ends, so joining them puts a newline after each. A file without
        // a final newline gets one here to be comparable: "a\nc" becomes "a\nc\n".
        if (!file.empty() && file.back() != '\n') file += "\n";
        EXPECT_EQ(joined, file) << c.name;
    }
}

// Repetitive source text (blank lines, braces and the same statements in
// every function), edited a line at a time in many versions: where a line
// goes is decided as git's diff decides it, which weighs how common a line
// is across the whole of both versions.
TEST(Blame, RepetitiveSourceMatchesGitBlame) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // The standard fixes the output of mt19937, and a plain remainder avoids the library's
        // distributions, whose results may differ between implementations. A seed in a failure
        // report thus names the same edits everywhere.
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        std::vector<std::vector<std::string>> blocks(40);
        for (auto& b : blocks) b = {"\tint r = 0;\n", "\n", "\tr += step(c);\n"};
        // Renders the blocks as one source file. At the start a function has ten lines, seven of
        // them the same in form around a three-line body, so the file has 400 lines of which few
        // are unique.
        auto text = [&] {
            std::string s;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                s += "static int fn_" + std::to_string(i) + "(struct ctx *c)\n{\n";
                for (const auto& l : blocks[i]) s += l;
                s += "\tif (!r)\n\t\treturn 0;\n\treturn r;\n}\n\n";
            }
            return s;
        };
        const std::string lines_of_kind[] = {"\n", "\tr += step(c);\n", "\t}\n", "\tif (!r)\n\t\treturn 0;\n", "\tr++;\n"};
        Repo repo;
        repo.commit("start", "f.c", text());
        for (int v = 0; v < 120; ++v) {
            auto& b = blocks[std::size_t(pick(int(blocks.size())))];
            int what = pick(3);
            // About half the edits use a line that occurs all over the file, and the rest a line
            // unique to this version. The mix exercises both rare lines that anchor a diff and
            // common ones that leave it a choice.
            std::string line = pick(2) ? lines_of_kind[pick(5)] : "\tr += item_" + std::to_string(v) + "(c);\n";
            // A block with fewer than two entries gets an insertion whatever was drawn. Erasing
            // thus starts from at least two entries and leaves one, and the draws below are never
            // taken from an empty range. The insertion draws from size + 1 positions so that it
            // can also append.
            if (what == 0 || b.size() < 2)
                b.insert(b.begin() + pick(int(b.size()) + 1), line);
            else if (what == 1)
                b[std::size_t(pick(int(b.size())))] = line;
            else
                b.erase(b.begin() + pick(int(b.size())));
            repo.commit("version " + std::to_string(v), "f.c", text());
        }
        EXPECT_EQ(spans_of(blame_of(repo.str(), "f.c")), blame_by_git(repo, "f.c"));
    }
}

TEST(Blame, MergedBranchesMatchGitBlame) {
    Repo repo;
    repo.commit("start", "f", lines(1, 12));
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("side edits the end", "f", lines(1, 10) + "side 11\nside 12\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("main edits the top", "f", "main 1\n" + lines(2, 12));
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    auto runs = blame_of(repo.str(), "f");
    EXPECT_EQ(spans_of(runs), blame_by_git(repo, "f"));
}

// Blame that passes only through the commits of a branch stops where
// `git blame BASE..HEAD` stops: lines older than the branch stay with the
// first commit outside it.
TEST(Blame, SpansDownToABaseMatchGitBlameOfTheRange) {
    Repo repo;
    repo.commit("start", "f", lines(1, 12));
    repo.commit("early", "f", lines(1, 7) + "early 8\n" + lines(9, 12));
    const std::string tail = "early 8\n" + lines(9, 12);
    repo.commit("main 2", "f", "main 1\n" + lines(2, 7) + tail);
    repo.commit("main 3", "f", "main 1\n" + lines(2, 5) + "main 6\n" + lines(7, 7) + tail);
    repo.git({"checkout", "-q", "-b", "topic", "HEAD~2"});
    repo.commit("topic 1", "f", lines(1, 3) + "topic 4\n" + lines(5, 7) + tail);
    repo.git({"merge", "-q", "--no-edit", "main~1"});
    repo.commit("topic 2", "f", "main 1\n" + lines(2, 3) + "topic 4\n" + lines(5, 7) + "early 8\n" + lines(9, 10) +
                                    "topic 11\n" + lines(12, 12));
    repo.git({"checkout", "-q", "main"});
    repo.commit("main 4", "f", "main 1\n" + lines(2, 5) + "main 6\n" + lines(7, 7) + "early 8\n" + lines(9, 11) + "main 12\n");
    repo.git({"checkout", "-q", "topic"});

    // Collects the commits that blame may pass through: the two topic commits and the merge
    // between them. "early" and "main 2" are reachable from main and so are outside.
    std::set<std::string> branch;
    {
        std::istringstream in(repo.git({"rev-list", "main..HEAD"}));
        for (std::string id; std::getline(in, id);) branch.insert(id);
    }
    auto handle = velmor_test::open(repo);
    git_oid head;
    ASSERT_EQ(git_reference_name_to_id(&head, handle.get(), "HEAD"), 0);
    auto spans = history::blame_spans(handle.get(), head, "f",
                                      [&](const git_oid& c) { return branch.count(velmor_core::hex(c)) != 0; });
    ASSERT_TRUE(spans) << spans.error().message;
    std::vector<Span> ours;
    for (const auto& s : *spans) {
        const std::string id = velmor_core::hex(s.commit);
        // blame_spans gives a start and a count, so the end is start + count - 1: start 5 with
        // count 6 covers 5-10. Neighbours of one commit are joined as blame_by_git does, so that
        // how the pass cut its pieces has no effect on the comparison.
        if (!ours.empty() && ours.back().commit == id && ours.back().end + 1 == s.start)
            ours.back().end = s.start + s.count - 1;
        else
            ours.push_back(Span{id, s.start, s.start + s.count - 1});
    }
    EXPECT_EQ(ours, blame_by_git(repo, "f", "main..HEAD"));
    // Without a bound the old lines go down to the commits that wrote them.
    EXPECT_NE(ours, blame_by_git(repo, "f"));
}

TEST(Blame, FollowsRenamesLikeGit) {
    Repo repo;
    repo.commit("start", "old/name.txt", lines(1, 20));
    repo.commit("edit", "old/name.txt", lines(1, 5) + "edited\n" + lines(7, 20));
    repo.git({"mv", "old/name.txt", "new.txt"});
    repo.commit_staged("rename");
    repo.commit("edit after", "new.txt", lines(1, 5) + "edited\n" + lines(7, 19) + "last\n");
    auto runs = blame_of(repo.str(), "new.txt");
    EXPECT_EQ(spans_of(runs), blame_by_git(repo, "new.txt"));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().summary, "start");
}

// With a commit-graph file whose changed-path filters rule most commits out,
// in layers, and with commits newer than the file: git's answers, for a file
// edited among many commits to its neighbours, through merges both ways and
// a rename.
TEST(Blame, CommitGraphFileGivesTheSameAnswers) {
    Repo repo;
    repo.commit("start", "old/f.c", lines(1, 30));
    // A neighbour whose path begins with the blamed one: src/f.cc must not be taken for src/f.c by
    // a lookup that compares prefixes.
    repo.commit("neighbour", "src/f.cc", "other\n");
    repo.git({"mv", "old/f.c", "src/f.c"});
    repo.commit_staged("rename");
    for (int i = 0; i < 6; ++i) {
        repo.commit("noise " + std::to_string(i), "src/g" + std::to_string(i) + ".c", lines(1, i + 1));
        repo.commit("edit " + std::to_string(i), "src/f.c",
                    lines(1, 3 * i + 1) + "edit " + std::to_string(i) + "\n" + lines(3 * i + 3, 30));
    }
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("side edits the end", "src/f.c", lines(1, 28) + "side 29\nside 30\n");
    repo.commit("side noise", "src/side.c", "side\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("main noise", "README", "readme\n");
    // Main has changed just README since the fork, so the merged src/f.c equals the second
    // parent's and the blame has to continue there.
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    repo.git({"checkout", "-q", "-b", "quiet"});
    repo.commit("quiet noise", "docs/x.md", "x\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("main edits the top", "src/f.c", "top\n" + repo.read("src/f.c"));
    // The opposite case: the quiet branch left src/f.c alone, so the merge equals its first parent
    // and the blame stays on main.
    repo.git({"merge", "-q", "--no-ff", "-m", "merge quiet", "quiet"});
    const std::vector<std::string> paths = {"src/f.c", "src/f.cc", "src/g3.c", "README"};
    auto check = [&](const char* stage) {
        for (const auto& path : paths) EXPECT_EQ(spans_of(blame_of(repo.str(), path)), blame_by_git(repo, path)) << stage << ": " << path;
    };
    check("no graph file");
    repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
    check("one graph file");
    repo.commit("after the graph file", "src/f.c", repo.read("src/f.c") + "tail\n");
    repo.commit("noise after the graph file", "src/g1.c", "changed\n");
    check("commits newer than the graph file");
    repo.git({"commit-graph", "write", "--reachable", "--changed-paths", "--split=no-merge"});
    repo.commit("edit after the layers", "src/f.c", "first\n" + repo.read("src/f.c"));
    check("graph layers");
}

TEST(Blame, MergeThatResolvesAConflict) {
    Repo repo;
    repo.commit("start", "f", lines(1, 6));
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("side", "f", lines(1, 2) + "side 3\n" + lines(4, 6));
    repo.git({"checkout", "-q", "main"});
    repo.commit("main", "f", lines(1, 2) + "main 3\n" + lines(4, 5) + "main 6\n");
    repo.try_git({"merge", "-q", "side"});
    repo.write("f", lines(1, 2) + "resolved 3\n" + lines(4, 5) + "main 6\n");
    repo.git({"add", "f"});
    repo.commit_staged("merge side");
    EXPECT_EQ(spans_of(blame_of(repo.str(), "f")), blame_by_git(repo, "f"));
}

TEST(Blame, ShallowCloneBlamesItsBoundary) {
    Repo origin;
    origin.commit("one", "f", lines(1, 4));
    origin.commit("two", "f", lines(1, 4) + "five\n");
    origin.commit("three", "f", "zero\n" + lines(1, 4) + "five\n");
    velmor_test::TempDir dir;
    auto clone = dir.path() / "clone";
    velmor_test::run({"git", "clone", "-q", "--depth", "2", "file://" + origin.str(), clone.string()}, dir.path());
    auto runs = blame_of(clone.string(), "f");
    auto porcelain = velmor_test::run({"git", "blame", "--porcelain", "HEAD", "--", "f"}, clone).out;
    std::vector<Span> spans;
    for (const auto& r : runs) spans.push_back(Span{velmor_core::hex(r.commit), r.start, r.end});
    // Lines older than the clone's history belong to its oldest commit.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(runs[0].summary, "three");
    EXPECT_EQ(runs[1].summary, "two");
    EXPECT_EQ(runs[1].start, 2u);
    EXPECT_EQ(runs[1].end, 6u);
    EXPECT_NE(porcelain.find(spans[1].commit + " 1 2 5"), std::string::npos) << porcelain;
}

TEST(Blame, RunsCarryCommitFacts) {
    Repo repo;
    std::string first = repo.commit("first", "f", lines(1, 2));
    std::string second = repo.commit("second", "f", lines(1, 2) + "three\n");
    auto runs = blame_of(repo.str(), "f");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(velmor_core::hex(runs[0].commit), first);
    EXPECT_EQ(runs[0].short_, first.substr(0, 7));
    EXPECT_EQ(runs[0].summary, "first");
    EXPECT_EQ(runs[0].author, "Test Author");
    EXPECT_EQ(runs[0].time, std::stoll(repo.git({"log", "-1", "--format=%ct", first})));
    EXPECT_EQ(runs[1].summary, "second");
    // The second run holds just the added line, without its newline.
    EXPECT_EQ(runs[1].lines, std::vector<std::string>{"three"});
}

// The texts are those of the version blamed (HEAD's), whatever the working
// file holds: uncommitted edits never put a text beside the wrong commit.
TEST(Blame, TextsComeFromTheBlamedVersion) {
    struct Case {
        const char* name;
        const char* committed;  // second version of f
        const char* working;    // nullptr: deleted
        std::vector<std::vector<std::string>> texts;
    };
    // Each second version keeps a and b and adds a third line, so the runs are 1-2 and 3-3
    // throughout, whatever the working file holds. A carriage return before the line feed is not
    // part of the text. One byte that isn't UTF-8 leaves the texts of both runs empty, even for
    // the plain lines of the first, while the line ranges remain.
    const Case cases[] = {
        {"unchanged", "a\nb\nc\n", "a\nb\nc\n", {{"a", "b"}, {"c"}}},
        {"windows line endings", "a\nb\nc\r\n", "a\nb\nc\r\n", {{"a", "b"}, {"c"}}},
        {"edited in the working tree", "a\nb\nc\n", "A\nb\nC\n", {{"a", "b"}, {"c"}}},
        {"a line inserted above", "a\nb\nc\n", "new\na\nb\nc\n", {{"a", "b"}, {"c"}}},
        {"shorter working file", "a\nb\nc\n", "a\n", {{"a", "b"}, {"c"}}},
        {"deleted working file", "a\nb\nc\n", nullptr, {{"a", "b"}, {"c"}}},
        {"no final line feed", "a\nb\nc", "a\nb\nc", {{"a", "b"}, {"c"}}},
        {"not utf-8", "a\nb\nc\xff\n", "a\nb\nc\xff\n", {{}, {}}},
    };
    for (const auto& c : cases) {
        Repo repo;
        repo.commit("first", "f", "a\nb\n");
        repo.commit("second", "f", c.committed);
        if (c.working)
            repo.write("f", c.working);
        else
            repo.remove("f");
        auto runs = blame_of(repo.str(), "f");
        ASSERT_EQ(runs.size(), 2u) << c.name;
        EXPECT_EQ(runs[0].start, 1u);
        EXPECT_EQ(runs[0].end, 2u);
        EXPECT_EQ(runs[1].start, 3u);
        EXPECT_EQ(runs[0].lines, c.texts[0]) << c.name;
        EXPECT_EQ(runs[1].lines, c.texts[1]) << c.name;
    }
}

// A bare clone has no working file at all, so the texts can come from nowhere but the stored
// objects.
TEST(Blame, BareRepositoryHasTexts) {
    Repo repo;
    repo.commit("first", "f", "a\nb\n");
    velmor_test::TempDir dir;
    auto bare = dir.path() / "bare.git";
    velmor_test::run({"git", "clone", "-q", "--bare", repo.str(), bare.string()}, dir.path());
    auto runs = blame_of(bare.string(), "f");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, 2u);
    EXPECT_EQ(runs[0].lines, (std::vector<std::string>{"a", "b"}));
}

// Many branches changing one file, merged one after another: the pass goes
// back and forth between their versions of the file, more of them than it
// keeps at hand at once.
TEST(Blame, ManyMergedBranchesMatchGitBlame) {
    Repo repo;
    const int branches = 7;
    auto block = [](int b, const std::string& tag) {
        std::string s;
        for (int i = 0; i < 4; ++i) s += "block " + std::to_string(b) + " line " + std::to_string(i) + " " + tag + "\n";
        return s + "\n";
    };
    auto text = [](const std::vector<std::string>& blocks) {
        std::string s;
        for (const auto& x : blocks) s += x;
        return s;
    };
    std::vector<std::string> start;
    for (int b = 0; b <= branches; ++b) start.push_back(block(b, "start"));
    // state[k] is the file as it stands on branch k, with index 0 unused. Block 0 is edited by no
    // branch and keeps its lines from "start".
    std::vector<std::vector<std::string>> state(branches + 1, start);
    repo.commit("start", "f", text(start));
    for (int k = 1; k <= branches; ++k) repo.git({"branch", "b" + std::to_string(k)});
    // Each branch edits its own block in turn, several rounds over.
    for (int round = 0; round < 3; ++round) {
        for (int k = 1; k <= branches; ++k) {
            repo.git({"checkout", "-q", "b" + std::to_string(k)});
            // A round rewrites the four text lines of the block, so in the end they belong to the
            // branch's last round. The earlier rounds add versions that the blame has to pass on
            // its way to "start".
            state[k][k] = block(k, "round " + std::to_string(round) + " of b" + std::to_string(k));
            repo.commit("b" + std::to_string(k) + " round " + std::to_string(round), "f", text(state[k]));
        }
    }
    repo.git({"checkout", "-q", "main"});
    std::vector<std::string> merged = start;
    for (int k = 1; k <= branches; ++k) {
        merged[k] = state[k][k];
        // The merge is left uncommitted and the file is then written out in full, so the content
        // doesn't depend on how git merged it or whether it met a conflict. committing from the
        // index afterwards records the branch as a parent.
        repo.try_git({"merge", "-q", "--no-ff", "--no-commit", "b" + std::to_string(k)});
        repo.write("f", text(merged));
        repo.git({"add", "f"});
        repo.commit_staged("merge b" + std::to_string(k));
    }
    // The new first line shifts the rest down by one, so line numbers in HEAD differ from those in
    // the versions below it.
    repo.commit("after", "f", "top\n" + text(merged));
    EXPECT_EQ(spans_of(blame_of(repo.str(), "f")), blame_by_git(repo, "f"));
}

// An octopus merge of branches that each changed their own part of the file:
// the merge hands lines to one parent after another, each with a version of
// its own, more versions than the pass keeps at hand at once.
TEST(Blame, OctopusMergeMatchesGitBlame) {
    Repo repo;
    const int branches = 6;
    // The file with one line added at the end of the given part. Part 0 is changed by no branch.
    // Since the branches touch separate parts, the octopus merge goes through without conflicts,
    // which git requires of it. The result has 42 plain lines and 6 added ones, one for each
    // branch.
    auto text = [&](int changed) {
        std::string s;
        for (int b = 0; b <= branches; ++b) {
            for (int i = 0; i < 5; ++i) s += "part " + std::to_string(b) + " line " + std::to_string(i) + "\n";
            if (b == changed) s += "part " + std::to_string(b) + " changed on its branch\n";
            s += "\n";
        }
        return s;
    };
    auto plain = [&] {
        std::string s;
        for (int b = 0; b <= branches; ++b) {
            for (int i = 0; i < 5; ++i) s += "part " + std::to_string(b) + " line " + std::to_string(i) + "\n";
            s += "\n";
        }
        return s;
    };
    repo.commit("start", "f", plain());
    std::vector<std::string> names;
    for (int k = 1; k <= branches; ++k) {
        names.push_back("b" + std::to_string(k));
        repo.git({"checkout", "-q", "-b", names.back(), "main"});
        repo.commit("change part " + std::to_string(k), "f", text(k));
    }
    repo.git({"checkout", "-q", "main"});
    std::vector<std::string> merge = {"merge", "-q", "--no-ff", "-m", "octopus"};
    merge.insert(merge.end(), names.begin(), names.end());
    repo.git(merge);
    EXPECT_EQ(spans_of(blame_of(repo.str(), "f")), blame_by_git(repo, "f"));
}

TEST(Blame, Failures) {
    Repo unborn;
    unborn.write("f", "x\n");
    Repo repo;
    repo.commit("first", "f", "a\n");
    repo.write("untracked", "u\n");
    struct Case {
        Repo* repo;
        const char* path;
    };
    // Blame works on HEAD, so a file that is merely on disk is no help: the first repository has
    // no commit, and in the second "untracked" was never committed. Both must fail just as the
    // path that exists nowhere does.
    for (const Case& c : {Case{&unborn, "f"}, Case{&repo, "untracked"}, Case{&repo, "missing"}}) {
        auto handle = velmor_test::open(c.repo->str());
        auto r = history::blame(handle.get(), c.path);
        EXPECT_FALSE(r.ok()) << c.path;
    }
}

// Histories in which the blamed path changes its kind or what holds it (an
// executable bit, a link in place of the file, a file in place of one of
// its folders), blamed with the objects loose and again packed with long
// delta chains (the versions and trees then come from the packs).
TEST(Blame, KindsAtThePathMatchGitBlameLooseAndPacked) {
    using Step = std::function<void(Repo&)>;
    auto version = [](const std::string& path, std::string content) {
        return Step([path, content](Repo& r) { r.commit("edit " + path, path, content); });
    };
    // Sets the mode in the index and commits from there, without touching the working file's own
    // permissions.
    auto chmod = [](const std::string& path, const char* how) {
        return Step([path, how](Repo& r) {
            r.git({"update-index", std::string("--chmod=") + how, path});
            r.commit_staged(std::string("chmod ") + how);
        });
    };
    auto link = [](const std::string& path, const std::string& target) {
        return Step([path, target](Repo& r) {
            r.remove(path);
            std::filesystem::create_symlink(target, r.path() / path);
            r.commit("a link at " + path);
        });
    };
    // The link has to go first: writing to the path while it is still a link would put the content
    // into the link's target.
    auto unlink = [](const std::string& path, std::string content) {
        return Step([path, content](Repo& r) {
            std::filesystem::remove(r.path() / path);
            r.commit("a file again at " + path, path, content);
        });
    };
    struct Case {
        const char* name;
        std::string path;
        std::vector<Step> steps;
    };
    std::string base = lines(1, 40);
    auto edited = [&](int k) { return lines(1, 10) + "edit " + std::to_string(k) + "\n" + lines(12, 40 + k); };
    std::vector<Case> cases = {
        {"executable bit set, then cleared with an edit", "f",
         {version("f", base), chmod("f", "+x"), version("f", edited(1)), chmod("f", "-x"), version("f", edited(2))}},
        {"a link in between", "f", {version("f", base), version("f", edited(1)), link("f", "g"), unlink("f", edited(2))}},
        {"a file in place of its folder, earlier", "d/e/f",
         {version("d", "a file\n"), Step([](Repo& r) {
              r.remove("d");
              r.commit("folder", "d/e/f", lines(1, 40));
          }),
          version("d/e/f", edited(1)), version("d/e/g", "beside\n"), version("d/e/f", edited(2))}},
        {"non-ASCII and non-UTF-8 names on the way", "doss\xc3\xa9/raw\xff/f\xc3\xa9.txt",
         {version("doss\xc3\xa9/raw\xff/f\xc3\xa9.txt", base), version("doss\xc3\xa9/raw\xff/g.txt", "beside\n"),
          version("doss\xc3\xa9/raw\xff/f\xc3\xa9.txt", edited(1))}},
        {"deep path, many versions", "a/b/c/f.txt", {}},
    };
    // Fills the last case, which has to stay at the end of the list. The tail grows from 60 to 66
    // lines and falls back, and the insertions go to a byte offset rather than a line start, so
    // they can split a line in two. Every fifth version is followed by a file in a/b, which
    // changes the folders above c but not c.
    for (int k = 0; k < 40; ++k) {
        std::string text = lines(1, 60 + k % 7);
        for (int j = 0; j <= k; j += 3) text.insert(text.size() / (2 + j % 3), "added " + std::to_string(j) + "\n");
        cases.back().steps.push_back(version("a/b/c/f.txt", text));
        if (k % 5 == 0) cases.back().steps.push_back(version("a/b/other" + std::to_string(k), "x\n"));
    }
    for (const auto& c : cases) {
        Repo repo;
        for (const auto& step : c.steps) step(repo);
        EXPECT_EQ(spans_of(blame_of(repo.str(), c.path)), blame_by_git(repo, c.path)) << c.name << ", loose";
        // Packs the objects into one new pack, computing the deltas afresh with chains of up to
        // 50. Pruning then removes loose copies of packed objects, so the second blame, on a newly
        // opened handle, has to read from the pack.
        repo.git({"repack", "-adfq", "--window=50", "--depth=50"});
        repo.git({"prune-packed"});
        EXPECT_EQ(spans_of(blame_of(repo.str(), c.path)), blame_by_git(repo, c.path)) << c.name << ", packed";
    }
}
