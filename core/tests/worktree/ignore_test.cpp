// Ignore rules: the suggested rules, whether a file can be ignored, the live
// preview of a rule and writing it, each checked against what git makes of
// the same files (`git check-ignore`, `git ls-files -i`).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/ignore.hpp"

namespace fs = std::filesystem;
namespace wt = velmor_core::worktree;
using velmor_test::chomp;
using velmor_test::Repo;

namespace {

// Keeps the order of the candidates, so a comparison also pins which suggestion comes first.
std::string describe(const std::vector<wt::Candidate>& cs) {
    std::string out;
    for (const auto& c : cs) {
        const char* kind = c.kind == wt::CandidateKind::File ? "file" : c.kind == wt::CandidateKind::Kind ? "kind" : "dir";
        out += std::string(kind) + " " + c.pattern + "\n";
    }
    return out;
}

// A final line feed adds no empty element, and empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Takes a copy, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The paths git reports ignored among `files`.
std::string git_ignored(Repo& r, const std::vector<std::string>& files) {
    // With `-z` paths go in and come out ended by NUL and unquoted, so names with a backslash or a
    // trailing blank arrive unchanged.
    std::string input;
    for (const auto& f : files) input += f + '\0';
    // `check-ignore` exits with 1 when no path is ignored, which is a valid answer here, hence
    // try_git. `--no-index` makes it apply the rules to tracked paths too.
    std::string out = r.try_git({"check-ignore", "-z", "--stdin", "--no-index"}, input).out;
    // Turned into lines for easy comparison; this works as long as no name holds a line feed.
    std::replace(out.begin(), out.end(), '\0', '\n');
    return out;
}

// Gives an empty string on success. `private_` picks the exclude file in the git folder instead of
// .gitignore. Each call opens the repository anew, so a repeated call has to find the earlier rule
// in the file.
std::string ignore_error(Repo& r, const std::string& rule, bool private_) {
    auto repo = velmor_test::open(r);
    auto done = wt::ignore_in(repo.get(), rule, private_);
    return done ? "" : done.error().message;
}

}  // namespace

TEST(IgnoreCandidates, SuggestsTheFileItsKindAndItsFolders) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"notes.txt", "file /notes.txt\nkind *.txt\n"},
        {".env", "file /.env\n"},
        {"config/.env", "file /config/.env\ndir /config/\n"},
        {"Makefile", "file /Makefile\n"},
        {"docs.old/Makefile", "file /docs.old/Makefile\ndir /docs.old/\n"},
        {"a.tar.gz", "file /a.tar.gz\nkind *.gz\n"},
        {"name.", "file /name.\n"},
        {"/src/x.c", "file /src/x.c\nkind *.c\ndir /src/\n"},
        {"build/", "file /build/\ndir /build/\n"},
        {"doc/guide/intro.txt", "file /doc/guide/intro.txt\nkind *.txt\ndir /doc/guide/\ndir /doc/\n"},
        // Names are written literally.
        {"[abc].txt", "file /\\[abc].txt\nkind *.txt\n"},
        {"a*b?.c\\d", "file /a\\*b\\?.c\\\\d\nkind *.c\\\\d\n"},
        {"odd [x]/f.md", "file /odd \\[x]/f.md\nkind *.md\ndir /odd \\[x]/\n"},
        {"trail  ", "file /trail\\ \\ \n"},
        {"", "file /\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(wt::ignore_candidates(c.path)), c.expected) << c.path;
}

// Each suggested rule, written with ignore_in, hides exactly what git says it
// hides: the one file for a file rule, however odd its name.
TEST(IgnoreCandidates, FileRulesHideOnlyThatFile) {
    // Each odd name has a neighbour that a careless rule would hide too: unescaped, `[abc].txt`
    // matches a.txt, `b*.log` matches bx.log and `q?.md` matches qq.md. Without its escape the
    // blank of "trail " is lost and the rule hits "trail". Without the leading slash the rule
    // would reach sub/[abc].txt.
    const std::vector<std::string> files = {"[abc].txt", "a.txt", "b*.log", "bx.log", "trail ", "trail",
                                            "q?.md",     "qq.md", "back\\slash", "sub/[abc].txt"};
    for (const auto& target : files) {
        SCOPED_TRACE(target);
        // A new repository for each target, because rules add up in .gitignore.
        Repo r;
        for (const auto& f : files) r.write(f, "x\n");
        // The first candidate is the rule for the file itself, as the table in the test above
        // shows.
        std::string rule = wt::ignore_candidates(target).front().pattern;
        ASSERT_EQ(ignore_error(r, rule, false), "");
        EXPECT_EQ(git_ignored(r, files), target + "\n");
        // Opened after the rule was written, so the answers come from the file on disk.
        auto repo = velmor_test::open(r);
        for (const auto& f : files)
            EXPECT_EQ(wt::can_ignore(repo.get(), f), f == target ? wt::IgnoreAnswer::Already : wt::IgnoreAnswer::Yes)
                << f;
    }
}

TEST(IgnoreIn, AppendsOnceAndGitAgrees) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* rule;
        const char* after;
    };
    const Case cases[] = {
        {"missing file", nullptr, "*.log", "*.log\n"},
        {"empty file", "", "*.log", "*.log\n"},
        {"trimmed", "a\n", "  *.log \t", "a\n*.log\n"},
        {"no final line feed", "a", "*.log", "a\n*.log\n"},
        {"already there", "a\n*.log\nb\n", "*.log", "a\n*.log\nb\n"},
        {"already there with spaces and CR", "a\r\n  *.log \r\nb", "*.log", "a\r\n  *.log \r\nb"},
        {"a longer line is another rule", "*.logs\n", "*.log", "*.logs\n*.log\n"},
        {"escaped trailing blank kept", "", "/trail\\ ", "/trail\\ \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        r.write("x.log", "x\n");
        r.write("keep.txt", "k\n");
        // A null `before` leaves the file out altogether, which is a different case from an empty
        // one.
        if (c.before) velmor_test::write_file(r.path() / ".gitignore", c.before);
        ASSERT_EQ(ignore_error(r, c.rule, false), "");
        EXPECT_EQ(velmor_test::slurp(r.path() / ".gitignore"), c.after);
        // A second time changes nothing.
        ASSERT_EQ(ignore_error(r, c.rule, false), "");
        EXPECT_EQ(velmor_test::slurp(r.path() / ".gitignore"), c.after);
    }
    // Both rules now stand in one file, so git itself confirms that the escaped blank still
    // matches "trail " and that keep.txt stays visible.
    Repo r;
    r.write("x.log", "x\n");
    r.write("keep.txt", "k\n");
    r.write("trail ", "t\n");
    ASSERT_EQ(ignore_error(r, "*.log", false), "");
    ASSERT_EQ(ignore_error(r, "/trail\\ ", false), "");
    EXPECT_EQ(git_ignored(r, {"x.log", "keep.txt", "trail "}), "x.log\ntrail \n");
}

TEST(IgnoreIn, PrivateRulesGoToTheCommonGitFolder) {
    Repo r;
    // The commit is also needed further down: `git worktree add` with a new branch starts from
    // HEAD.
    r.commit("one", "a.txt", "a\n");
    // Without the info folder, ignore_in has to create it before it can write the exclude file.
    fs::remove_all(r.path() / ".git" / "info");
    r.write("x.log", "x\n");
    ASSERT_EQ(ignore_error(r, "*.log", true), "");
    EXPECT_EQ(velmor_test::slurp(r.path() / ".git" / "info" / "exclude"), "*.log\n");
    // A private rule must leave no trace in the working tree, where it could be committed.
    EXPECT_FALSE(fs::exists(r.path() / ".gitignore"));
    EXPECT_EQ(git_ignored(r, {"x.log", "a.txt"}), "x.log\n");

    // From a linked worktree: where git and libgit2 read it.
    velmor_test::TempDir wt_dir;
    fs::path linked = wt_dir.path() / "linked";
    // A linked worktree has a git folder of its own under .git/worktrees, but git reads
    // info/exclude from the common one. A rule written to the worktree's own folder would have no
    // effect.
    r.git({"worktree", "add", "-q", linked.string(), "-b", "other"});
    velmor_test::write_file(linked / "y.tmp", "y\n");
    {
        auto repo = velmor_test::open(linked.string());
        auto done = wt::ignore_in(repo.get(), "*.tmp", true);
        ASSERT_TRUE(done.ok()) << done.error().message;
        // Asked through the handle that wrote the rule, so the rule must count without opening the
        // repository again.
        EXPECT_EQ(wt::can_ignore(repo.get(), "y.tmp"), wt::IgnoreAnswer::Already);
    }
    // The second rule follows the first in the main repository's file.
    EXPECT_EQ(velmor_test::slurp(r.path() / ".git" / "info" / "exclude"), "*.log\n*.tmp\n");
    EXPECT_EQ(velmor_test::run({"git", "check-ignore", "y.tmp"}, linked).out, "y.tmp\n");
}

TEST(IgnoreIn, RefusesAndLeavesTheFileAlone) {
    struct Case {
        const char* name;
        std::function<void(Repo&)> setup;
        std::string rule;
        std::string error;  // a prefix of the error
    };
    // Two kinds of refusal: the rule itself is unfit, or .gitignore is not a regular UTF-8 file.
    // The NUL row passes a length of 3, because a string made from the bare literal would end at
    // the NUL and be just "a". Writing through the links would change elsewhere.txt or create
    // nowhere.txt.
    const Case cases[] = {
        {"blank rule", [](Repo&) {}, " \t ", "an ignore rule cannot be empty"},
        {"line feed inside", [](Repo&) {}, "a\nb", "an ignore rule must be one line"},
        {"carriage return inside", [](Repo&) {}, "a\rb", "an ignore rule must be one line"},
        {"NUL inside", [](Repo&) {}, std::string("a\0b", 3), "an ignore rule must be one line"},
        {"symbolic link",
         [](Repo& r) {
             r.write("elsewhere.txt", "precious\n");
             fs::create_symlink("elsewhere.txt", r.path() / ".gitignore");
         },
         "*.log", ".gitignore\" is not a regular file"},
        {"dangling symbolic link",
         [](Repo& r) { fs::create_symlink("nowhere.txt", r.path() / ".gitignore"); }, "*.log",
         ".gitignore\" is not a regular file"},
        {"directory", [](Repo& r) { fs::create_directory(r.path() / ".gitignore"); }, "*.log",
         ".gitignore\" is not a regular file"},
        {"not UTF-8", [](Repo& r) { velmor_test::write_file(r.path() / ".gitignore", "a\xff\n"); }, "*.log",
         ".gitignore\" is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        c.setup(r);
        std::string before = velmor_test::slurp(r.path() / ".gitignore");
        std::string other = velmor_test::slurp(r.path() / "elsewhere.txt");
        // Texts name the file by its full path.
        std::string error = ignore_error(r, c.rule, false);
        // Searched for anywhere in the message, because for the file errors the path stands in
        // front of the expected text.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(velmor_test::slurp(r.path() / ".gitignore"), before);
        EXPECT_EQ(velmor_test::slurp(r.path() / "elsewhere.txt"), other);
        // Opening the dangling link for writing would have created its target.
        EXPECT_FALSE(fs::exists(r.path() / "nowhere.txt"));
    }

    // Root reads files whatever their mode, so taking the permissions away proves nothing there.
    if (::geteuid() != 0) {
        Repo r;
        velmor_test::write_file(r.path() / ".gitignore", "a\n");
        ::chmod((r.path() / ".gitignore").c_str(), 0);
        std::string error = ignore_error(r, "*.log", false);
        ::chmod((r.path() / ".gitignore").c_str(), 0644);
        // rfind with position 0 only matches at the start, so this tests for a prefix.
        EXPECT_EQ(error.rfind("could not read \"", 0), 0u) << error;
        // 13 is EACCES, permission denied.
        EXPECT_NE(error.find("(os error 13)"), std::string::npos) << error;
        // The mode was set back before the checks, otherwise this read would fail as well.
        EXPECT_EQ(velmor_test::slurp(r.path() / ".gitignore"), "a\n");
    }

    // A bare repository has no working tree to hold a .gitignore.
    Repo bare("main", true);
    EXPECT_EQ(ignore_error(bare, "*.log", false), "a bare repository has nothing to ignore");
}

TEST(CanIgnore, TrackedAlreadyOrYes) {
    Repo r;
    r.write(".gitignore", "/out/\n*.tmp\n");
    r.write("tracked.tmp", "t\n");
    // `-f` is needed because `*.tmp` already ignores the file. Once tracked, it must be reported
    // as Tracked although the rule matches it.
    r.git({"add", "-f", "tracked.tmp"});
    r.commit("base", "kept.txt", "k\n");
    r.write("out/deep/file.txt", "o\n");
    r.write("new.txt", "n\n");
    r.write("scratch.tmp", "s\n");
    struct Case {
        const char* path;
        wt::IgnoreAnswer answer;
    };
    // out/deep/file.txt is hidden through its top folder, not by a rule of its own. A path that
    // does not exist still gets an answer, as the rules need only its name.
    const Case cases[] = {
        {"kept.txt", wt::IgnoreAnswer::Tracked},      {"tracked.tmp", wt::IgnoreAnswer::Tracked},
        {"out/deep/file.txt", wt::IgnoreAnswer::Already}, {"scratch.tmp", wt::IgnoreAnswer::Already},
        {"new.txt", wt::IgnoreAnswer::Yes},           {"no/such/file", wt::IgnoreAnswer::Yes},
    };
    auto repo = velmor_test::open(r);
    for (const auto& c : cases) EXPECT_EQ(wt::can_ignore(repo.get(), c.path), c.answer) << c.path;
}

TEST(IgnorePreview, EqualsGitLsFiles) {
    Repo r;
    r.write(".gitignore", "*.bak\n");
    r.write("app.log", "t\n");
    r.write("src/main.c", "m\n");
    r.write("src/keep.log", "k\n");
    // Splits the files: those written so far are tracked, those below are untracked.
    r.commit("base");
    r.write("run.log", "r\n");
    r.write("deep/er/trace.log", "t\n");
    r.write("deep/er/notes.txt", "n\n");
    r.write("old.bak", "b\n");
    r.write("build/out.o", "o\n");
    r.write("build/sub/more.o", "o\n");
    r.write("[abc].txt", "x\n");
    r.write("a.txt", "x\n");

    struct Case {
        const char* rule;
        // The rule as git gets it on the command line; it differs from `rule` only where the
        // preview has to trim blanks first.
        const char* git_rule;
        bool directory;  // git lists an ignored folder once only with --directory
    };
    // For `*.log` the tracked matches are app.log and src/keep.log. The ignored list holds run.log
    // and deep/er/trace.log, and also old.bak, which .gitignore hides already.
    const Case cases[] = {{"*.log", "*.log", false},     {"  *.log  ", "*.log", false},
                          {"/build/", "/build/", true},  {"src/", "src/", false},
                          {"/\\[abc\\].txt", "/\\[abc\\].txt", false}, {"*.bak", "*.bak", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        std::string exclude = std::string("--exclude=") + c.git_rule;
        // `-o -i` lists the untracked files that are ignored, by the standard rules and the extra
        // one together. The preview must therefore give all that would be hidden, not just what
        // the new rule adds.
        std::vector<std::string> untracked = {"ls-files", "-o", "-i", "--exclude-standard", exclude};
        if (c.directory) untracked.push_back("--directory");
        auto expected_ignored = sorted(lines(r.git(untracked)));
        auto expected_tracked = sorted(lines(r.git({"ls-files", "-c", "-i", "--exclude-standard", exclude})));

        auto repo = velmor_test::open(r);
        auto got = wt::ignore_preview(repo.get(), c.rule);
        ASSERT_TRUE(got.ok()) << got.error().message;
        // Only git's list is sorted here, so the preview has to deliver its own in byte order.
        EXPECT_EQ(got->ignored, expected_ignored);
        EXPECT_EQ(got->tracked, expected_tracked);
        // The rule lived only for the preview.
        EXPECT_EQ(wt::can_ignore(repo.get(), "run.log"), wt::IgnoreAnswer::Yes);
        // The preview must not write the rule to disk either.
        EXPECT_EQ(velmor_test::slurp(r.path() / ".gitignore"), "*.bak\n");
    }

    auto repo = velmor_test::open(r);
    // A blank rule gives two empty lists and no error, while ignore_in refuses it. Even old.bak,
    // already ignored, is left out.
    auto blank = wt::ignore_preview(repo.get(), "   ");
    ASSERT_TRUE(blank.ok());
    EXPECT_TRUE(blank->ignored.empty());
    EXPECT_TRUE(blank->tracked.empty());
}

TEST(IgnorePreview, HidesAndMatchesWhatGitWould) {
    // Tracked and untracked files side by side in one folder, a tracked link
    // to a folder, a negation in a folder's own rules, the private exclude
    // file, a repository of its own and an empty folder.
    Repo r;
    r.write(".gitignore", "*.log\n");
    r.write("docs/guide.md", "g\n");
    r.write("src/a.c", "a\n");
    // Lets src/keep.log be committed although the top .gitignore ignores `*.log`.
    r.write("src/.gitignore", "!keep.log\n");
    r.write("src/keep.log", "k\n");
    // Made before the commit, so the link is tracked. To git it is not a folder, which sets the
    // rules `srclink/` and `srclink` apart.
    fs::create_symlink("src", r.path() / "srclink");
    r.commit("base");
    r.write("docs/new.md", "n\n");
    r.write("docs/sub/x.md", "x\n");
    r.write("src/new.log", "n\n");
    r.write("src/gen/out.o", "o\n");
    r.write("logs/deep.log", "d\n");
    r.write("build/out.o", "o\n");
    r.write("build/sub/more.o", "o\n");
    r.write("top.log", "t\n");
    r.write("notes.tmp", "t\n");
    fs::create_directories(r.path() / "empty/inner");
    Repo nested;
    nested.commit("own", "n.txt", "n\n");
    // The copy includes the .git folder, which makes vendor a repository of its own; git lists it
    // as `vendor/` and does not look inside.
    fs::copy(nested.path(), r.path() / "vendor", fs::copy_options::recursive);
    r.write(".git/info/exclude", "*.tmp\n");

    // git lists files; a folder listed once stands for every file below it.
    auto expand = [&](const std::vector<std::string>& listed) {
        std::vector<std::string> files;
        for (const auto& p : listed) {
            // Plain files and nested repositories stay as listed. An entry must not be empty,
            // because back() needs a last character.
            if (p.back() != '/' || fs::exists(r.path() / p / ".git")) {
                files.push_back(p);
                continue;
            }
            // For example, `build/` becomes build/out.o and build/sub/more.o, while a folder
            // without files adds nothing.
            for (const auto& e : fs::recursive_directory_iterator(r.path() / p))
                if (!e.is_directory()) files.push_back(e.path().lexically_relative(r.path()).string());
        }
        return sorted(files);
    };
    // Anchored and free patterns, rules for folders only, and negations. Git ranks a pattern from
    // `--exclude` above the ignore files, so `!*.tmp` brings back notes.tmp from the private
    // exclude file, and `*.log` overrides the negation in src.
    for (const char* rule : {"docs/", "/*/", "*.md", "sub", "/*", "*.log", "!keep.log", "srclink/", "srclink",
                             "build", "src/", "*.o", "vendor/", "empty/", "!*.tmp"}) {
        SCOPED_TRACE(rule);
        std::string exclude = std::string("--exclude=") + rule;
        // Three listings: the single hidden files, the same with wholly hidden folders folded into
        // one entry, and the tracked files the rules match.
        auto files = sorted(lines(r.git({"ls-files", "-o", "-i", "--exclude-standard", exclude})));
        auto folders = lines(r.git({"ls-files", "-o", "-i", "--directory", "--exclude-standard", exclude}));
        auto tracked = lines(r.git({"ls-files", "-c", "-i", "--exclude-standard", exclude}));

        auto repo = velmor_test::open(r);
        auto got = wt::ignore_preview(repo.get(), rule);
        ASSERT_TRUE(got.ok()) << got.error().message;
        // Compared after expanding, so this check does not depend on which folders the preview
        // folds.
        EXPECT_EQ(expand(got->ignored), files);
        // The folding is checked here: a folder the preview lists as one must be one that git
        // folds too.
        for (const auto& p : got->ignored)
            if (p.back() == '/')
                EXPECT_NE(std::find(folders.begin(), folders.end(), p), folders.end()) << p;
        EXPECT_EQ(got->tracked, sorted(tracked));
    }
}
