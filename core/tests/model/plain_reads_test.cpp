// Reads that turn libgit2's checks of each object off, one inside another:
// the checks stay off until the last of them ends, and come back on then.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/model/plain_reads.hpp"

using velmor_test::Repo;

TEST(PlainReads, ChecksComeBackWhenTheLastReadEnds) {
    Repo repo;
    // A loose object stored under another object's id: libgit2's check of
    // each object it reads refuses it.
    std::string right = repo.git({"hash-object", "-w", "--stdin"}, "right\n");
    std::string wrong = repo.git({"hash-object", "-w", "--stdin"}, "wrong\n");
    right.pop_back();
    wrong.pop_back();
    auto loose = [&](const std::string& id) { return repo.path() / ".git/objects" / id.substr(0, 2) / id.substr(2); };
    std::filesystem::permissions(loose(right), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::copy_file(loose(wrong), loose(right), std::filesystem::copy_options::overwrite_existing);

    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    ASSERT_TRUE(r.ok());
    git_odb* odb = nullptr;
    ASSERT_EQ(git_repository_odb(&odb, r->get()), 0);
    git_oid id = *velmor_core::parse_full_oid(right);
    auto reads = [&] {
        git_odb_object* obj = nullptr;
        int rc = git_odb_read(&obj, odb, &id);
        git_odb_object_free(obj);
        return rc == 0;
    };
    using velmor_core::PlainReads;
    EXPECT_FALSE(reads());
    {
        PlainReads outer;
        EXPECT_TRUE(reads());
        {
            PlainReads inner(PlainReads::Cache::Kept);
            EXPECT_TRUE(reads());
        }
        EXPECT_TRUE(reads()) << "the outer read still runs";
    }
    EXPECT_FALSE(reads());
    git_odb_free(odb);
}
