// The commit identity: where user.email comes from, and setting or clearing
// the repository's own pair.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/identity.hpp"

using namespace velmor_core;
using velmor_test::chomp;

namespace {

// Replaces the whole file, so HOME must be set and must name a folder whose .gitconfig may be
// overwritten. The temporary stream closes at the end of the statement, which puts the text on
// disk before git or libgit2 reads it.
void global_config(const std::string& text) {
    std::ofstream(std::filesystem::path(::getenv("HOME")) / ".gitconfig", std::ios::trunc) << text;
}

// A missing name or address shows as "-", so an absent value cannot be mistaken for an empty one.
std::string shown(const identity::Identity& id) {
    return id.name.value_or("-") + " <" + id.email.value_or("-") + "> " + identity::source_word(id.source);
}

}  // namespace

TEST(Identity, SourceFollowsTheEmailAddress) {
    struct Case {
        const char* what;
        std::string global;                                   // the global file
        std::vector<std::pair<std::string, std::string>> local;  // repository-level keys
        std::string expect;
    };
    // Only the address decides the source: a global name with a local address is "local", and a
    // local name without an address is "unset". An empty local address counts as unset and does
    // not fall back to the global one.
    const Case cases[] = {
        {"inherited", "[user]\n\tname = Global Name\n\temail = global@example.com\n", {}, "Global Name <global@example.com> inherited"},
        {"local", "[user]\n\tname = Global Name\n\temail = global@example.com\n",
         {{"user.email", "mine@example.com"}}, "Global Name <mine@example.com> local"},
        {"empty local email hides the global one", "[user]\n\temail = global@example.com\n",
         {{"user.email", ""}}, "- <-> unset"},
        {"only a name", "[user]\n\tname = Only Name\n", {}, "Only Name <-> unset"},
        {"local name, no email", "", {{"user.name", "Local"}}, "Local <-> unset"},
        {"nothing", "", {}, "- <-> unset"},
    };
    for (const auto& c : cases) {
        // Rewritten for each row, since the file outlives the row's repository.
        global_config(c.global);
        velmor_test::Repo repo;
        // With the repository's own pair gone, only the row's keys stand at the local level.
        repo.git({"config", "--unset", "user.name"});
        repo.git({"config", "--unset", "user.email"});
        // An empty value is stored as a key with empty text, which is not the same as having no
        // key.
        for (const auto& [k, v] : c.local) repo.git({"config", k, v});
        auto r = velmor_test::open(repo);
        auto id = identity::read(r.get());
        ASSERT_TRUE(id.ok()) << c.what;
        EXPECT_EQ(shown(*id), c.expect) << c.what;
    }
}

TEST(Identity, SetAndClearTheRepositoryLevel) {
    global_config("[user]\n\tname = Global Name\n\temail = global@example.com\n");
    velmor_test::Repo repo;
    repo.git({"config", "--unset", "user.name"});
    repo.git({"config", "--unset", "user.email"});
    // This one handle stays open through setting, clearing and git's own commit, so the later
    // reads also show that it follows changes to the config.
    auto r = velmor_test::open(repo);

    // Unquoted, the config syntax drops outer blanks and takes a double quote as the start of a
    // quoted part. Both values survive only if they are written quoted and escaped.
    ASSERT_TRUE(identity::set_local(r.get(), "  Spaced Name ", "odd\"mail@example.com").ok());
    // Compared together with its line feed, so the trailing blank counts.
    EXPECT_EQ(repo.git({"config", "--local", "user.name"}), "  Spaced Name \n");
    EXPECT_EQ(chomp(repo.git({"config", "--local", "user.email"})), "odd\"mail@example.com");
    auto id = identity::read(r.get());
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(shown(*id), "  Spaced Name  <odd\"mail@example.com> local");
    // Git's own commits take it (git trims the name).
    repo.commit("by me");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%an|%ae"}), "Spaced Name|odd\"mail@example.com\n");

    ASSERT_TRUE(identity::clear_local(r.get()).ok());
    // `git config` exits with a non-zero status for a key that is not there, hence try_git.
    EXPECT_NE(repo.try_git({"config", "--local", "user.name"}).status, 0);
    EXPECT_NE(repo.try_git({"config", "--local", "user.email"}).status, 0);
    // With the local pair gone, the same handle has to fall back to the global file.
    id = identity::read(r.get());
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(shown(*id), "Global Name <global@example.com> inherited");
    // Clearing again is no error; the global level is untouched.
    EXPECT_TRUE(identity::clear_local(r.get()).ok());
    EXPECT_EQ(chomp(repo.git({"config", "--global", "user.email"})), "global@example.com");
}
