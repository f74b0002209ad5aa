// Objects read straight from pack files (with either inflater) are the
// objects libgit2 reads, deltas of both kinds included.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/raw_objects.hpp"

using velmor_test::Repo;

// Builds throwaway repositories with the git command line, lists every object id with cat-file,
// and reads each one through RawObjects, once per value of its fast flag. The first test takes
// libgit2's object database as the reference for type and bytes, and the second damages the pack
// and expects some reads to return errors. In both, the repository is opened only after the pack
// has reached its final state.
TEST(RawObjects, PackedLooseAndMissingObjectsReadAsLibgit2ReadsThem) {
    Repo repo;
    std::string big;
    for (int i = 0; i < 9000; ++i) big += "line " + std::to_string(i) + " of a file large enough for long delta copies\n";
    for (int i = 0; i < 12; ++i) {
        // Inserting in the middle leaves long unchanged runs on both sides, which a delta can
        // express as copies from its base.
        big.insert(big.size() / 2, "edit " + std::to_string(i) + "\n");
        repo.write("big.txt", big);
        repo.write("small.txt", "version " + std::to_string(i) + "\n");
        repo.write("empty.txt", "");
        repo.commit("Change " + std::to_string(i) + "\n\nA body that repeats, so that commits deltify too.\n");
    }
    repo.git({"tag", "-a", "-m", "a tag", "v1"});

    velmor_core::ensure_git();
    // With true, git may write deltas that locate their base by pack offset; with false, they name
    // it by object id. The -f flag recomputes deltas, so the second pass does not reuse those of
    // the first.
    for (const char* offsets : {"true", "false"}) {
        repo.git({"-c", std::string("repack.useDeltaBaseOffset=") + offsets, "repack", "-adfq", "--window=50", "--depth=50"});
        repo.commit("loose after the repack");  // read through libgit2
        auto r = velmor_core::discover_open(repo.str());
        ASSERT_TRUE(r.ok());
        git_odb* odb = nullptr;
        ASSERT_EQ(git_repository_odb(&odb, r->get()), 0);
        std::istringstream all(repo.git({"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"}));
        std::vector<git_oid> ids;
        for (std::string line; std::getline(all, line);) ids.push_back(*velmor_core::parse_full_oid(line));
        // The loop alone yields 12 commits, 12 trees, 12 big blobs, 12 small ones and one shared
        // empty blob; the tag makes 50.
        ASSERT_GT(ids.size(), 40u);
        for (bool fast : {true, false}) {
            velmor_core::RawObjects objects(r->get(), fast);
            // Shared by all reads, so bytes left over from an earlier object would show up as a
            // mismatch.
            std::string data;
            git_object_t type;
            for (const auto& id : ids) {
                auto got = objects.read(id, data, type);
                ASSERT_TRUE(got.ok()) << got.error().message;
                ASSERT_EQ(*got, velmor_core::RawObjects::Found::Yes);
                git_odb_object* obj = nullptr;
                ASSERT_EQ(git_odb_read(&obj, odb, &id), 0);
                EXPECT_EQ(type, git_odb_object_type(obj)) << velmor_core::hex(id);
                EXPECT_EQ(data, std::string(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj)))
                    << velmor_core::hex(id) << (fast ? " fast" : " zlib") << " " << offsets;
                git_odb_object_free(obj);
            }
            // An absent id is a successful read with the result Missing, not an error.
            git_oid none = *velmor_core::parse_full_oid("0123456789012345678901234567890123456789");
            auto missing = objects.read(none, data, type);
            ASSERT_TRUE(missing.ok());
            EXPECT_EQ(*missing, velmor_core::RawObjects::Found::Missing);
        }
        git_odb_free(odb);
    }
}

TEST(RawObjects, DamagedPackIsAnErrorNotACrash) {
    Repo repo;
    for (int i = 0; i < 20; ++i) repo.commit("Change " + std::to_string(i), "f.txt", std::string(200 + i, 'x'));
    repo.git({"repack", "-adq"});
    std::istringstream all(repo.git({"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"}));
    std::vector<git_oid> ids;
    for (std::string line; std::getline(all, line);) ids.push_back(*velmor_core::parse_full_oid(line));
    // Overwrite the second half of the pack with noise.
    for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git/objects/pack")) {
        if (entry.path().extension() != ".pack") continue;
        // Git writes pack files read-only, so opening one for writing needs this first.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        auto size = std::filesystem::file_size(entry.path());
        std::string noise(size / 2, '\x9c');
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char(i * 131 + 7);
        std::fstream f(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        // The noise stops 20 bytes before the end, leaving the trailing checksum and file size
        // unchanged: for 1000 bytes it covers 480 to 979.
        f.seekp(std::streamoff(size - size / 2 - 20));
        f.write(noise.data(), std::streamsize(noise.size()));
    }
    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    ASSERT_TRUE(r.ok());
    for (bool fast : {true, false}) {
        velmor_core::RawObjects objects(r->get(), fast);
        std::string data;
        git_object_t type;
        int failed = 0;
        // Objects stored before the noise may still read well, so only some failure is required.
        for (const auto& id : ids) failed += objects.read(id, data, type).ok() ? 0 : 1;
        EXPECT_GT(failed, 0);
    }
}
