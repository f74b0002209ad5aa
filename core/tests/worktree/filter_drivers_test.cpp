// Clean and smudge filter drivers, run as git runs them: what staging stores,
// what status sees and what a checkout writes, compared with git itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/filter_drivers.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace fs = std::filesystem;
namespace wt = velmor_core::worktree;
using velmor_test::chomp;
using velmor_test::Repo;

namespace {

// A repository whose attributes send *.up through an upper-casing driver and
// *.where through one that prints the path it was given and its folder.
class FilterDrivers : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files, config and index start over
    // every time.
    Repo repo;

    // Only upper and where get commands here. The attributes also name broken, which stays without
    // any config in this repository; FailingAndMissingDrivers sets that one up in repositories of
    // its own.
    void SetUp() override {
        repo.write(".gitattributes", "*.up filter=upper\n*.where filter=where\n*.bad filter=broken\n");
        repo.git({"config", "filter.upper.clean", "tr a-z A-Z"});
        repo.git({"config", "filter.upper.smudge", "tr A-Z a-z"});
        // The command is expanded before the shell sees it: `%%s` arrives as `%s` and `%f` as the
        // quoted path. The stored text is therefore the path and a bar, the content, then the
        // folder the driver ran in.
        repo.git({"config", "filter.where.clean", "printf '%%s|' %f; cat; pwd"});
        // With the attributes committed, the `git status --porcelain` checks list nothing but the
        // files a test adds or edits.
        repo.commit("attributes");
    }

    // The blob git's clean conversion makes of the working file.
    std::string git_blob(const std::string& path) {
        // `--path` picks the filters by the attributes of that path. Without `-w` the id is only
        // printed and no object is stored, so asking does not change the repository.
        return chomp(repo.git({"hash-object", "--path=" + path, "--", path}));
    }
    // `:path` names the stage 0 entry, so this reads what is staged and not what HEAD holds.
    std::string index_blob(const std::string& path) { return chomp(repo.git({"rev-parse", ":" + path})); }

    // Gives an empty string on success, else the error text. `from` changes only the folder the
    // repository is opened from; `path` stays relative to the top of the working tree. The
    // repository is opened anew on each call.
    std::string stage(const std::string& path, const std::string& from = {}) {
        auto r = velmor_test::open(from.empty() ? repo.str() : from);
        auto done = wt::stage(r.get(), path);
        return done ? "" : done.error().message;
    }

    // One path per line without the kind of change. An error turns into text as well, so a failed
    // status cannot pass for a clean one where "" is expected.
    std::string statuses() {
        auto r = velmor_test::open(repo);
        auto list = wt::status(r.get());
        if (!list) return "error: " + list.error().message;
        std::string out;
        for (const auto& e : *list) out += e.path + "\n";
        return out;
    }
};

std::string big_text() {
    std::string s;
    while (s.size() < 400 * 1024) s += "some lower-case text, line " + std::to_string(s.size()) + "\n";
    return s;
}

}  // namespace

TEST(FilterDriverCommand, PathIsQuotedForTheShellAsGitQuotesIt) {
    struct Case {
        const char* command;
        const char* path;
        const char* expanded;
    };
    // A quote or an exclamation mark closes the quoted part, is escaped by a backslash and opens a
    // new part: `it's!.txt` becomes `'it'\''s'\!'.txt'`. `%%` turns into one percent sign; an
    // unknown letter as in `%d` and a lone `%` at the end stay as they are.
    const Case cases[] = {
        {"lfs clean -- %f", "a b.bin", "lfs clean -- 'a b.bin'"},
        {"x %f", "it's!.txt", "x 'it'\\''s'\\!'.txt'"},
        {"x %f %f", "$(rm).txt", "x '$(rm).txt' '$(rm).txt'"},
        {"printf '%%s' %f", "d/f", "printf '%s' 'd/f'"},
        {"keep %d %", "f", "keep %d %"},
        {"no path", "f", "no path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmor_core::filter_drivers::expand_command(c.command, c.path), c.expanded) << c.command;
}

TEST_F(FilterDrivers, StagingStoresTheDriversOutputAsGitAddDoes) {
    const std::pair<std::string, std::string> files[] = {
        {"plain.up", "hello world\n"},
        {"dir/with space.up", "spaced\n"},
        {"empty.up", ""},
        {"big.up", big_text()},
        {"sub/it's $(x) !.where", "content\n"},
        {"top.where", "top\n"},
    };
    // The folder has to exist before the loop, because the first file is already staged through a
    // repository opened there.
    fs::create_directories(repo.path() / "sub");
    for (const auto& [path, content] : files) {
        repo.write(path, content);
        // Opened from a subfolder: the driver still runs at the top.
        ASSERT_EQ(stage(path, (repo.path() / "sub").string()), "") << path;
        // Both ids are hashes of converted content, so equal ids mean that the driver got the same
        // input, path and folder as under git.
        EXPECT_EQ(index_blob(path), git_blob(path)) << path;
    }
    // Equal ids only show agreement; this and the next check pin the stored bytes themselves.
    EXPECT_EQ(repo.git({"show", ":plain.up"}), "HELLO WORLD\n");
    EXPECT_EQ(repo.git({"show", ":top.where"}), "top.where|top\n" + repo.str() + "\n");
    // What git would now stage again is what is staged.
    EXPECT_EQ(repo.git({"status", "--porcelain"}),
              "A  big.up\nA  \"dir/with space.up\"\nA  empty.up\nA  plain.up\nA  \"sub/it's $(x) !.where\"\nA  top.where\n");
}

TEST_F(FilterDrivers, TouchedFilteredFilesAreUnchangedAsGitStatusSays) {
    repo.write("a.up", "lower case\n");
    repo.write("b.up", big_text());
    repo.commit("filtered");
    ASSERT_EQ(repo.git({"show", "HEAD:a.up"}), "LOWER CASE\n");
    // A newer time makes the stat data in the index stale, so the files have to be compared by
    // content. The raw "lower case" differs from the stored "LOWER CASE", so only a comparison
    // after the clean driver finds them unchanged.
    auto later = fs::last_write_time(repo.path() / "a.up") + std::chrono::seconds(30);
    fs::last_write_time(repo.path() / "a.up", later);
    fs::last_write_time(repo.path() / "b.up", later);
    // Asked before git: `git status` may write refreshed stat data into the index, after which the
    // times would match and no content would need comparing.
    EXPECT_EQ(statuses(), "");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    // A real edit still shows.
    repo.write("a.up", "lower case!\n");
    EXPECT_EQ(statuses(), "a.up\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M a.up\n");
}

TEST_F(FilterDrivers, DiscardWritesTheSmudgedContent) {
    // The driver pair loses the case: the commit stores "MIXED CASE" and the smudge makes "mixed
    // case" of it. The text after the discard is thus neither the blob nor the file first written.
    repo.write("a.up", "Mixed Case\n");
    repo.commit("filtered");
    repo.write("a.up", "edited\n");
    auto r = velmor_test::open(repo);
    ASSERT_TRUE(wt::discard(r.get(), "a.up").ok());
    EXPECT_EQ(repo.read("a.up"), "mixed case\n");
    // Cleaning "mixed case" gives the stored "MIXED CASE" again, so git sees no change.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

TEST_F(FilterDrivers, FailingAndMissingDrivers) {
    struct Case {
        const char* what;
        // Keys and values for `git config`, set before the attributes are committed.
        std::vector<std::pair<std::string, std::string>> config;
        std::string error;  // empty: stored as git stores it
    };
    // `required` decides the outcome: with it a failing or missing clean command is an error,
    // without it the content is stored unfiltered. The error quotes what the driver wrote to
    // stderr, and falls back to the exit status when it wrote nothing.
    const Case cases[] = {
        {"required driver fails",
         {{"filter.broken.clean", "cat >/dev/null; echo driver is broken >&2; exit 3"}, {"filter.broken.required", "true"}},
         "the clean filter 'broken' failed on x.bad: driver is broken — check filter.broken.clean"},
        {"required driver fails silently",
         {{"filter.broken.clean", "exit 1"}, {"filter.broken.required", "true"}},
         "the clean filter 'broken' failed on x.bad: it exited with status 1 — check filter.broken.clean"},
        {"required driver without a clean command",
         {{"filter.broken.smudge", "cat"}, {"filter.broken.required", "true"}},
         "x.bad needs the clean filter 'broken', which is not configured — set filter.broken.clean, or unset "
         "filter.broken.required"},
        {"required driver that is only a long-running process",
         {{"filter.broken.process", "cat"}, {"filter.broken.required", "true"}},
         "x.bad needs the filter process of 'broken' (filter.broken.process), which Velmor cannot run — set "
         "filter.broken.clean and filter.broken.smudge as well"},
        {"optional driver fails: the content goes in as it is", {{"filter.broken.clean", "exit 1"}}, ""},
        {"optional driver cannot be started", {{"filter.broken.clean", "/nonexistent/driver"}}, ""},
        {"no driver configured", {}, ""},
    };
    for (const auto& c : cases) {
        // A repository per row keeps the config of one row from reaching the next.
        Repo fresh;
        fresh.write(".gitattributes", "*.bad filter=broken\n");
        for (const auto& [k, v] : c.config) fresh.git({"config", k, v});
        fresh.commit("attributes");
        // Written after the commit, so the file is not in the index yet and the commit runs no
        // driver on it.
        fresh.write("x.bad", "raw content\n");
        std::string before = velmor_test::slurp(fresh.path() / ".git" / "index");
        auto r = velmor_test::open(fresh);
        auto done = wt::stage(r.get(), "x.bad");
        // Git tries the same file after wt::stage, in the same repository. The index comparison at
        // the end therefore covers both attempts.
        bool git_refuses = fresh.try_git({"add", "x.bad"}).status != 0;
        if (c.error.empty()) {
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // asked for on success.
            ASSERT_TRUE(done.ok()) << c.what << ": " << done.error().message;
            EXPECT_FALSE(git_refuses) << c.what;
            EXPECT_EQ(fresh.git({"show", ":x.bad"}), "raw content\n") << c.what;
            continue;
        }
        ASSERT_FALSE(done.ok()) << c.what;
        EXPECT_EQ(done.error().message, c.error) << c.what;
        EXPECT_TRUE(git_refuses) << c.what;
        // Nothing was staged.
        EXPECT_EQ(velmor_test::slurp(fresh.path() / ".git" / "index"), before) << c.what;
    }
}
