/*
 * Checks the low-level helpers on real inputs: UTF-8 repair on byte strings, child processes with
 * sh and true, and object lookup and error text on throwaway git repositories. The tests share no
 * state. Those on git open a fixture through discover_open, and the result keeps the repository
 * handle that the lookups borrow, so it must outlive them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/process.hpp"
#include "velmor_core/text.hpp"

using namespace velmor_core;

TEST(Text, LossyUtf8ReplacesEachBrokenSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out);
        // Valid text must come back byte for byte, so comparing in with out gives the expected
        // is_utf8 answer without a separate flag.
        EXPECT_EQ(is_utf8(c.in), c.in == c.out);
    }
}

TEST(Process, FeedsInputAndCollectsBothOutputs) {
    process::Options o;
    o.input = "hello\n";
    // A non-zero exit is still an ok result; the 3 is reported in status.
    auto r = process::run({"sh", "-c", "cat; echo oops >&2; exit 3"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->out, "hello\n");
    EXPECT_EQ(r->err, "oops\n");
}

TEST(Process, ChildThatNeverReadsItsInputIsNoFailure) {
    process::Options o;
    o.input = std::string(1 << 20, 'x');  // more than a pipe holds
    auto r = process::run({"true"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 0);
}

TEST(Process, MissingProgramIsAnError) {
    auto r = process::run({"velmor-no-such-program"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("could not start velmor-no-such-program"), std::string::npos);
}

TEST(Git, ResolveOidNeverPadsShortText) {
    velmor_test::Repo repo;
    std::string id = repo.commit("one", "a.txt", "a\n");
    auto r = discover_open(repo.str());
    ASSERT_TRUE(r.ok());
    git_repository* g = r->get();
    auto full = resolve_oid(g, id);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(hex(*full), id);
    auto prefix = resolve_oid(g, id.substr(0, 8));
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(hex(*prefix), id);
    // A prefix that names nothing, short text, and non-hex text all fail.
    std::string other = id.substr(0, 7) == "0000000" ? "1111111" : "0000000";
    // The choice of digits keeps other from being id's own prefix: an id that starts with 0000000
    // is tested with 1111111.
    EXPECT_FALSE(resolve_oid(g, other).ok());
    EXPECT_FALSE(resolve_oid(g, "ab").ok());
    EXPECT_FALSE(resolve_oid(g, "xyz12345").ok());
    EXPECT_FALSE(resolve_oid(g, "").ok());
}

TEST(Git, FullErrorTextNamesClassAndCode) {
    velmor_test::Repo repo;
    auto r = discover_open(repo.str());
    ASSERT_TRUE(r.ok());
    Reference ref;
    int rc = git_reference_lookup(out(ref), r->get(), "refs/heads/nope");
    ASSERT_LT(rc, 0);
    // This must follow the failed lookup directly, because libgit2 keeps just the latest error of
    // the thread.
    GitError e = git_failure(rc);
    EXPECT_EQ(e.full(), e.message + "; class=Reference (4); code=NotFound (-3)");
    EXPECT_EQ(own_error("x").full(), "x");
}

TEST(Git, RepositoryOfAnotherUserIsRefusedWithTheReason) {
    // Handing files to another user takes root, so the test skips itself for everyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    velmor_test::Repo repo;
    velmor_test::run({"chown", "-R", "nobody", repo.str()}, repo.path());
    auto r = discover_open(repo.str());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "repository path '" + repo.str() + "/.git' is not owned by current user");
    velmor_test::run({"chown", "-R", "root", repo.str()}, repo.path());
}
