// Objects read straight from pack files (with either inflater) are the
// objects libgit2 reads, deltas of both kinds included; damaged packs are
// clean errors, whatever their entries claim.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "pack_files.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/model/graph.hpp"
#include "velmor_core/model/raw_objects.hpp"

using velmor_test::Repo;

namespace {

// The ways a reader can be set up: through the packs' mappings or from their
// files, keeping delta bases or not (with little room, so that bases are
// pushed out while the chains are read).
struct ReaderSetup {
    // fast goes to the RawObjects constructor to choose the inflater; the other two take effect
    // only through set_up().
    bool fast, from_files, keep_bases;
};
// Six of the eight combinations: zlib from files without kept bases, and zlib over the mapping
// with them, are left out.
const ReaderSetup kSetups[] = {
    {true, false, false}, {false, false, false}, {true, true, false},
    {true, false, true},  {true, true, true},    {false, true, true},
};
// Labels a failure with its setup: {true, true, false} gives "fast from files".
std::string describe(const ReaderSetup& s) {
    return std::string(s.fast ? "fast" : "zlib") + (s.from_files ? " from files" : " mapped") +
           (s.keep_bases ? " keeping bases" : "");
}
// Every caller runs this on a new reader before its first read. The room is 262144, while one
// version of the big.txt written below takes about 494,000 bytes.
void set_up(velmor_core::RawObjects& objects, const ReaderSetup& s) {
    if (s.from_files) objects.read_scattered();
    if (s.keep_bases) objects.keep_delta_bases(256 * 1024);
}

}  // namespace

TEST(RawObjects, PackedLooseAndMissingObjectsReadAsLibgit2ReadsThem) {
    Repo repo;
    std::string big;
    for (int i = 0; i < 9000; ++i) big += "line " + std::to_string(i) + " of a file large enough for long delta copies\n";
    for (int i = 0; i < 12; ++i) {
        // An insertion in the middle leaves some 247 kB unchanged on either side, so successive
        // versions suit deltas with long copies.
        big.insert(big.size() / 2, "edit " + std::to_string(i) + "\n");
        repo.write("big.txt", big);
        repo.write("small.txt", "version " + std::to_string(i) + "\n");
        // The content never changes, so all the commits share one blob of length zero, which has
        // to read as empty data and not as a failure.
        repo.write("empty.txt", "");
        repo.commit("Change " + std::to_string(i) + "\n\nA body that repeats, so that commits deltify too.\n");
    }
    // An annotated tag is an object of its own, so all four types (commit, tree, blob and tag) are
    // read.
    repo.git({"tag", "-a", "-m", "a tag", "v1"});

    velmor_core::ensure_git();
    // With "true" git may name a delta's base by its distance back in the pack, with "false" by
    // its full id. The -f computes the deltas anew on each pass.
    for (const char* offsets : {"true", "false"}) {
        repo.git({"-c", std::string("repack.useDeltaBaseOffset=") + offsets, "repack", "-adfq", "--window=50", "--depth=50"});
        // Has to come after the repack, which would otherwise pack this commit too. The listing
        // below covers packed and loose objects alike.
        repo.commit("loose after the repack");  // read through libgit2
        auto r = velmor_core::discover_open(repo.str());
        ASSERT_TRUE(r.ok());
        git_odb* odb = nullptr;
        ASSERT_EQ(git_repository_odb(&odb, r->get()), 0);
        std::istringstream all(repo.git({"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"}));
        std::vector<git_oid> ids;
        for (std::string line; std::getline(all, line);) ids.push_back(*velmor_core::parse_full_oid(line));
        // Twelve commits, trees, versions of big.txt and versions of small.txt, one empty blob and
        // one tag already make 50.
        ASSERT_GT(ids.size(), 40u);
        for (const auto& setup : kSetups) {
            velmor_core::RawObjects objects(r->get(), setup.fast);
            set_up(objects, setup);
            // Shared by all reads of a setup, so anything left over from the object before shows
            // up as a difference, for instance when the empty blob follows a large one.
            std::string data;
            git_object_t type;
            // Both ways through the objects, so that kept bases serve the
            // chains read after them.
            std::vector<git_oid> order = ids;
            order.insert(order.end(), ids.rbegin(), ids.rend());
            for (const auto& id : order) {
                auto got = objects.read(id, data, type);
                ASSERT_TRUE(got.ok()) << got.error().message;
                ASSERT_EQ(*got, velmor_core::RawObjects::Found::Yes);
                git_odb_object* obj = nullptr;
                ASSERT_EQ(git_odb_read(&obj, odb, &id), 0);
                EXPECT_EQ(type, git_odb_object_type(obj)) << velmor_core::hex(id);
                // Built from pointer and size, because trees hold raw ids and zero bytes that
                // would cut a C string short.
                EXPECT_EQ(data, std::string(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj)))
                    << velmor_core::hex(id) << " " << describe(setup) << " " << offsets;
                git_odb_object_free(obj);
            }
            // An id that no object has is a successful read with the answer Missing, not an error.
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
        // The bytes run 7, 138, 13 and so on; as 131 is odd, all 256 values occur before the
        // pattern repeats.
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char(i * 131 + 7);
        std::fstream f(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        // The noise stops 20 bytes before the end, leaving the pack's trailing checksum as it was.
        // With 3000 bytes it covers 1480 up to 2980. Opening for both in and out keeps the rest of
        // the file, and the index still leads to the old offsets.
        f.seekp(std::streamoff(size - size / 2 - 20));
        f.write(noise.data(), std::streamsize(noise.size()));
    }
    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    ASSERT_TRUE(r.ok());
    for (const auto& setup : kSetups) {
        velmor_core::RawObjects objects(r->get(), setup.fast);
        set_up(objects, setup);
        std::string data;
        git_object_t type;
        int failed = 0;
        // Entries ahead of the noise may still read well, so the test asks for some failures, not
        // for all; getting through the loop shows that no read crashes.
        for (const auto& id : ids) failed += objects.read(id, data, type).ok() ? 0 : 1;
        EXPECT_GT(failed, 0);
    }
}

namespace {

// A history of six commits in one pack (so commits are read by this
// reader), with no deltas between commits. Damage is done to `target`
// (HEAD~2), below the branch tip, which libgit2 reads for the reference.
struct DamagedPack {
    Repo repo;
    std::string target, other;

    // Arguments, if given, are a git command that indexes the pack again; the pack's path is added
    // as the last one. The old index is removed first, once files has supplied both paths.
    DamagedPack(const std::vector<std::string>& index_pack_args = {}) {
        for (int i = 0; i < 6; ++i) repo.commit("Change " + std::to_string(i), "f.txt", std::string(100 + i, 'x'));
        repo.git({"repack", "-adfq", "--window=0"});
        if (!index_pack_args.empty()) {
            velmor_test::PackFiles files(repo.path());
            std::filesystem::remove(files.idx);
            auto args = index_pack_args;
            args.push_back(files.pack.string());
            repo.git(args);
        }
        // Change 3 and Change 2 of the commits numbered 0 to 5.
        target = repo.rev("HEAD~2");
        other = repo.rev("HEAD~3");
    }

    // Reads `target` with the pack reader and builds the graph: both must
    // fail, and the process must not grow by anything near what damaged
    // sizes claim.
    std::string expect_clean_failure() {
        velmor_core::ensure_git();
        auto r = velmor_core::discover_open(repo.str());
        EXPECT_TRUE(r.ok());
        // The function returns a value, so a fatal ASSERT cannot be used here; the early return
        // keeps a failed open from being dereferenced.
        if (!r) return {};
        auto before = peak_kb();
        std::string message;
        for (const auto& setup : kSetups) {
            velmor_core::RawObjects objects(r->get(), setup.fast);
            set_up(objects, setup);
            std::string data;
            git_object_t type;
            auto got = objects.read(*velmor_core::parse_full_oid(target), data, type);
            EXPECT_FALSE(got.ok()) << describe(setup);
            // Later setups overwrite the message, so callers that search it see the one from the
            // last setup that failed.
            if (!got.ok()) message = got.error().message;
        }
        auto g = velmor_core::graph::build(r->get(), 50000);
        EXPECT_FALSE(g.ok());
        EXPECT_LT(peak_kb() - before, 512 * 1024) << "kB more at the peak";
        return message;
    }

    // The highest resident size so far, in kB on Linux. It never falls, so memory that was taken
    // and freed again between two calls still counts.
    static long peak_kb() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    }
};

}  // namespace

// The 12 in the index version is the limit above which index-pack stores an offset in the 64-bit
// table.
TEST(RawObjects, OffsetBeyondThePackIsAnError) {
    // Every offset in the index's 64-bit table; one points far past the end.
    DamagedPack d({"index-pack", "--index-version=2,12"});
    velmor_test::PackFiles files(d.repo.path());
    // A set top bit means that the other 31 bits are a row in the table of 8-byte offsets:
    // 0x80000003 is row 3, 24 bytes into it.
    std::uint32_t entry = velmor_test::get32(files.index, files.offset_entry(files.position(d.target)));
    ASSERT_TRUE(entry & 0x80000000u);
    std::size_t at = files.large_table() + std::size_t(entry & 0x7fffffffu) * 8;
    // High half first, the two words make 0xFFFFFFFFFFFFF000. That is -4096 when taken as signed,
    // and adding 4096 wraps it to zero, so careless bounds arithmetic would let it pass.
    velmor_test::put32(files.index, at, 0xFFFFFFFFu);
    velmor_test::put32(files.index, at + 4, 0xFFFFF000u);
    files.save();
    // Git failing too shows that the edit reached the offset in use for target.
    EXPECT_NE(d.repo.try_git({"cat-file", "-p", d.target}).status, 0);
    EXPECT_NE(d.expect_clean_failure().find("offset beyond end of packfile"), std::string::npos);
}

TEST(RawObjects, SizesBeyondTheDataAreErrorsWithoutTheMemory) {
    struct Case {
        const char* name;
        bool delta;
    };
    for (const Case& c : {Case{"an entry claims 8 GiB", false}, Case{"a delta claims an 8 GiB result", true}}) {
        DamagedPack d;
        velmor_test::PackFiles files(d.repo.path());
        std::string content = d.repo.git({"cat-file", "commit", d.target});
        // 2 to the power 33, which does not fit in 32 bits.
        constexpr std::uint64_t kHuge = std::uint64_t(8) << 30;
        std::string entry;
        if (!c.delta) {
            // Type 1 is a commit. Only the size in the header is false; the stream behind it
            // inflates to the real content.
            entry = velmor_test::entry_header(1, kHuge) + velmor_test::deflate(content);
        } else {
            std::string base = d.repo.git({"cat-file", "commit", d.other});
            std::string delta = velmor_test::insert_delta(base.size(), content);
            // A delta opens with the base's size and the result's size, seven bits to a byte. Only
            // the second is falsified, so the base still matches. The header grows, as 200 takes
            // two bytes and 8 GiB takes five, hence a replace by length.
            delta.replace(0, velmor_test::delta_varint(base.size()).size() + velmor_test::delta_varint(content.size()).size(),
                          velmor_test::delta_varint(base.size()) + velmor_test::delta_varint(kHuge));
            git_oid base_id = *velmor_core::parse_full_oid(d.other);
            // Type 7 is a delta that names its base by id: the 20 raw bytes stand uncompressed
            // between the header and the deflated delta.
            entry = velmor_test::entry_header(7, delta.size()) + std::string(reinterpret_cast<char*>(base_id.id), 20) +
                    velmor_test::deflate(delta);
        }
        auto at = velmor_test::append_to_pack(files.pack, entry);
        // Nothing in the pack is overwritten; the index is pointed at the appended entry instead.
        files.set_offset(files.position(d.target), std::uint32_t(at));
        files.save();
        SCOPED_TRACE(c.name);
        d.expect_clean_failure();
    }
}

TEST(RawObjects, DeltasOfEachOtherAreAnErrorNotALoop) {
    DamagedPack d;
    velmor_test::PackFiles files(d.repo.path());
    std::string a = d.repo.git({"cat-file", "commit", d.target});
    std::string b = d.repo.git({"cat-file", "commit", d.other});
    auto ref_delta = [](const std::string& base_hex, std::size_t base_size, const std::string& content) {
        git_oid base = *velmor_core::parse_full_oid(base_hex);
        std::string delta = velmor_test::insert_delta(base_size, content);
        return velmor_test::entry_header(7, delta.size()) + std::string(reinterpret_cast<char*>(base.id), 20) +
               velmor_test::deflate(delta);
    };
    // Each delta is well formed by itself. The loop needs bases named by id, since a base given by
    // distance can only lie earlier in the pack.
    std::string entry_a = ref_delta(d.other, b.size(), a);
    std::string entry_b = ref_delta(d.target, a.size(), b);
    auto at = velmor_test::append_to_pack(files.pack, entry_a + entry_b);
    files.set_offset(files.position(d.target), std::uint32_t(at));
    // The second entry starts where the first ends: with at 1000 and 200 bytes in entry_a, that is
    // 1200.
    files.set_offset(files.position(d.other), std::uint32_t(at + entry_a.size()));
    files.save();
    EXPECT_NE(d.expect_clean_failure().find("delta chain loops"), std::string::npos);
}

TEST(RawObjects, AnEntryThatIsAnotherObjectIsNotTrusted) {
    // Two index offsets swapped: each id leads to the other commit's entry.
    DamagedPack d;
    velmor_test::PackFiles files(d.repo.path());
    auto i = files.position(d.target), j = files.position(d.other);
    // Both offsets are read before either is written; otherwise both ids would end up at the same
    // entry. Each entry stays a valid commit that inflates well, so only hashing the result can
    // tell that it is the wrong one.
    auto oi = std::uint32_t(files.offset(i)), oj = std::uint32_t(files.offset(j));
    files.set_offset(i, oj);
    files.set_offset(j, oi);
    files.save();
    // libgit2 reads it again and names the damage.
    EXPECT_NE(d.expect_clean_failure().find("object hash mismatch"), std::string::npos);
}
