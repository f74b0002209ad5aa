// Paths announced with `git add -N`: status shows them as git status does,
// and staging one really adds it.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace wt = velmor_core::worktree;
using velmor_test::Repo;

namespace {

char letter(const std::optional<wt::ChangeKind>& kind) {
    if (!kind) return ' ';
    switch (*kind) {
    case wt::ChangeKind::Added: return 'A';
    case wt::ChangeKind::Modified: return 'M';
    case wt::ChangeKind::Deleted: return 'D';
    case wt::ChangeKind::Renamed: return 'R';
    case wt::ChangeKind::Typechange: return 'T';
    case wt::ChangeKind::Untracked: return '?';
    case wt::ChangeKind::Conflicted: return 'U';
    }
    return ' ';
}

// Our status in the form of `git status --porcelain`.
std::string porcelain(Repo& repo) {
    auto r = velmor_test::open(repo);
    auto list = wt::status(r.get());
    if (!list) return "error: " + list.error().message;
    std::string out;
    for (const auto& e : *list) {
        if (e.unstaged == wt::ChangeKind::Untracked && !e.staged)
            out += "?? " + e.path + "\n";
        else
            out += std::string{letter(e.staged), letter(e.unstaged), ' '} + e.path + "\n";
    }
    return out;
}

}  // namespace

TEST(IntentToAdd, StatusShowsAnnouncedPathsAsGitStatusDoes) {
    Repo repo;
    repo.write("a.txt", "tracked\n");
    repo.write("kept.txt", "kept\n");
    repo.commit("base");
    repo.write("new.txt", "new content\n");
    repo.write("empty.txt", "");
    repo.write("gone.txt", "soon gone\n");
    repo.write("sub/deep.txt", "deep\n");
    repo.git({"add", "-N", "new.txt", "empty.txt", "gone.txt", "sub/deep.txt"});
    repo.remove("gone.txt");
    // Untracked from the index, then announced again: a staged deletion.
    repo.git({"rm", "-q", "--cached", "a.txt"});
    repo.git({"add", "-N", "a.txt"});
    repo.write("untracked.txt", "u\n");

    std::string git = repo.git({"status", "--porcelain", "-uall", "--no-renames"});
    ASSERT_EQ(git, "DA a.txt\n A empty.txt\n D gone.txt\n A new.txt\n A sub/deep.txt\n?? untracked.txt\n");
    EXPECT_EQ(porcelain(repo), git);

    // Staging an announced path adds its content for real.
    auto r = velmor_test::open(repo);
    ASSERT_TRUE(wt::stage(r.get(), "new.txt").ok());
    ASSERT_TRUE(wt::stage(r.get(), "empty.txt").ok());
    git = repo.git({"status", "--porcelain", "-uall", "--no-renames"});
    EXPECT_EQ(git, "DA a.txt\nA  empty.txt\n D gone.txt\nA  new.txt\n A sub/deep.txt\n?? untracked.txt\n");
    EXPECT_EQ(porcelain(repo), git);
}
