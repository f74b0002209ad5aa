// Damaged repositories through the real dispatcher: every command answers
// an error where git refuses too, and none of them dies or reads a damaged
// history as a shorter one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "invoke_support.hpp"
#include "pack_files.hpp"

using json = nlohmann::ordered_json;
using velmor_test::Repo;
using velmor_test::get32;
using velmor_test::put32;
using velmor_test::slurp;
using velmor_test::spit;

namespace {

constexpr auto ok = velmor_test::ok_reply;
constexpr auto err = velmor_test::err_reply;


// Returns an empty path when the directory holds no .idx, and whichever one the iteration meets
// last when it holds several. The caller therefore has to repack everything into one pack first.
std::filesystem::path only_index(const Repo& repo) {
    std::filesystem::path idx;
    for (const auto& e : std::filesystem::directory_iterator(repo.path() / ".git/objects/pack"))
        if (e.path().extension() == ".idx") idx = e.path();
    return idx;
}

}  // namespace

// Each case packs the same six commits, overwrites the recorded offset of a single tree, and then
// compares the replies of the commands with the refusal. The objects themselves stay whole; the
// lookup alone is wrong.
TEST(DamagedRepositories, AnOffsetBeyondThePackIsRefusedBeforeAnythingReadsIt) {
    struct Case {
        const char* name;
        // Arguments for git, to which the pack's path is added. In the version text "2,12" the
        // second number is a threshold: objects at offsets above 12 get their offset in the 64-bit
        // table even though the pack is tiny.
        std::vector<std::string> index_pack;  // how the index is written again, if at all
        bool multi_pack_index = false;        // the damage is in the multi-pack index instead
    };
    const Case cases[] = {
        {"32-bit offset", {}},
        {"64-bit offset", {"index-pack", "--index-version=2,12"}},
        {"multi-pack index", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo repo;
        // The run of x grows by one each time, so every commit has a blob and a tree of its own.
        // HEAD~3 is "Change 2", with three x in its file.
        for (int i = 0; i < 6; ++i)
            repo.commit("Change " + std::to_string(i), "f.txt", "line\n" + std::string(std::size_t(i) + 1, 'x') + "\n");
        // One pack with no loose copies left: otherwise git could still find the tree elsewhere
        // and the damage would not show. A window of 0 stores objects whole, so no delta chain
        // gets in the way.
        repo.git({"repack", "-adfq", "--window=0"});
        auto idx = only_index(repo);
        auto pack = std::filesystem::path(idx).replace_extension(".pack");
        if (!c.index_pack.empty()) {
            std::filesystem::remove(idx);
            auto args = c.index_pack;
            args.push_back(pack.string());
            repo.git(args);
        }
        // Both ids are taken while the repository is still readable.
        std::string old = repo.rev("HEAD~3");
        std::string tree = repo.rev("HEAD~3^{tree}");

        // Far past the end but, for a pack this small, still under 2^31. In a 32-bit entry the top
        // bit stays clear and the value reads as a plain offset.
        auto beyond = std::uint32_t(std::filesystem::file_size(pack) + 1000000);
        if (c.multi_pack_index) {
            repo.git({"multi-pack-index", "write"});
            auto file = repo.path() / ".git/objects/pack/multi-pack-index";
            std::string midx = slurp(file);
            std::size_t oid_fanout = 0, oid_lookup = 0, object_offsets = 0;
            // Byte 6 of the header is the number of chunks. The chunk table starts at byte 12 with
            // 12 bytes a row: a 4-byte id, then a 64-bit file offset. Row 1 has its id at 24 and
            // the low word of its offset at 32.
            for (std::size_t i = 0; i < std::size_t(static_cast<unsigned char>(midx[6])); ++i) {
                std::string id = midx.substr(12 + i * 12, 4);
                std::size_t at = std::size_t(get32(midx, 12 + i * 12 + 8));  // small files: the high word is 0
                if (id == "OIDF") oid_fanout = at;
                if (id == "OIDL") oid_lookup = at;
                if (id == "OOFF") object_offsets = at;
            }
            // The fan-out is cumulative, so its last entry is the number of objects.
            std::uint32_t count = get32(midx, oid_fanout + 255 * 4);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::string hex;
                for (int k = 0; k < 20; ++k) {
                    char b[3];
                    std::snprintf(b, 3, "%02x", static_cast<unsigned char>(midx[oid_lookup + i * 20 + std::size_t(k)]));
                    hex += b;
                }
                // A row here is 8 bytes, the pack's number and then the offset. Adding 4 changes
                // the offset and leaves the pack number as it was.
                if (hex == tree) put32(midx, object_offsets + i * 8 + 4, beyond);
            }
            spit(file, midx);
            EXPECT_NE(repo.try_git({"show", old}).status, 0);
            const std::pair<const char*, json> reads[] = {
                {"commit_detail", {{"path", repo.str()}, {"id", old}}},
                {"file_history", {{"path", repo.str()}, {"file", "f.txt"}, {"limit", nullptr}}},
            };
            for (const auto& [name, args] : reads)
                EXPECT_EQ(err(name, args), "damaged pack index: multi-pack-index points beyond the end of " +
                                               pack.filename().string() + " — the repository may be damaged")
                    << name;
            // The .idx is intact in this case, so the edits and messages below do not apply to it.
            continue;
        }

        // The older commit's tree entry points far past the pack's end.
        std::string index = slurp(idx);
        // A version 2 index has 8 bytes of header and 256 fan-out entries of 4 bytes. The total is
        // the last of them, at byte 1028, and the ids begin at 1032.
        std::uint32_t count = get32(index, 8 + 255 * 4);
        // Starts as a value no object can have, so a tree that is not found stops at the assertion
        // below instead of damaging some other entry.
        std::uint32_t position = count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char* id = reinterpret_cast<const unsigned char*>(index.data()) + 8 + 1024 + i * 20;
            char hex[41];
            // Each call writes two digits and a terminator that the next call overwrites; the last
            // terminator lands in hex[40].
            for (int k = 0; k < 20; ++k) std::snprintf(hex + 2 * k, 3, "%02x", id[k]);
            if (tree == hex) position = i;
        }
        ASSERT_LT(position, count);
        // Ids take 20 bytes an object and checksums 4, hence 24 before the offsets. With 18
        // objects and position 5 the entry is at 1032 + 432 + 20 = 1484.
        std::size_t entry = 8 + 1024 + std::size_t(count) * 24 + std::size_t(position) * 4;
        if (c.index_pack.empty()) {
            put32(index, entry, beyond);
        } else {
            std::uint32_t v = get32(index, entry);
            // A set top bit means that the other 31 bits are a row in the 64-bit table. Without it
            // the case would only repeat the 32-bit one.
            ASSERT_TRUE(v & 0x80000000u);
            // The 64-bit table follows the 4-byte offsets, so 28 bytes an object come before it.
            // With 18 objects it starts at 1032 + 504 = 1536, and row 3 is at 1560.
            std::size_t large = 8 + 1024 + std::size_t(count) * 28 + std::size_t(v & 0x7fffffffu) * 8;
            put32(index, large, 0);
            put32(index, large + 4, beyond);
        }
        spit(idx, index);
        // git refuses the tree too.
        EXPECT_NE(repo.try_git({"show", old}).status, 0);

        const json p = {{"path", repo.str()}};
        // The damage is reported even by commands whose arguments do not name the damaged commit.
        // HEAD~5 can still be resolved at this point, because following parents reads commits and
        // only a tree's offset was changed.
        const std::pair<const char*, json> commands[] = {
            {"commit_detail", {{"path", repo.str()}, {"id", old}}},
            {"file_history", {{"path", repo.str()}, {"file", "f.txt"}, {"limit", nullptr}}},
            {"blame", {{"path", repo.str()}, {"file", "f.txt"}}},
            {"compare", {{"path", repo.str()}, {"from", repo.rev("HEAD~5")}, {"to", "HEAD"}}},
            {"stacks", {{"path", repo.str()}, {"trunk", nullptr}}},
            {"commit_graph", {{"path", repo.str()}, {"limit", nullptr}}},
            {"open_repository", p},
        };
        for (const auto& [name, args] : commands)
            EXPECT_EQ(err(name, args), "damaged pack index: " + idx.stem().string() +
                                           ".idx points beyond the end of " + pack.filename().string() +
                                           " — the repository may be damaged")
                << name;
    }
}

// Two entries of a pack that are deltas of each other keep libgit2 (and git)
// resolving the chain for ever, the memory growing, inside any read: the
// reads over the history refuse the repository with a plain text before
// they start, and the graph's own reader says what it met.
TEST(DamagedRepositories, DeltasOfEachOtherAreRefusedBeforeAnythingReadsThem) {
    Repo repo;
    for (int i = 0; i < 6; ++i)
        repo.commit("Change " + std::to_string(i), "f.txt", "line\n" + std::string(std::size_t(i) + 1, 'x') + "\n");
    repo.git({"repack", "-adfq", "--window=0"});
    std::string target = repo.rev("HEAD~2"), other = repo.rev("HEAD~3");
    velmor_test::PackFiles files(repo.path());
    // Both commit texts have to be read before the pack is changed, since afterwards git could not
    // resolve them.
    std::string a = repo.git({"cat-file", "commit", target});
    std::string b = repo.git({"cat-file", "commit", other});
    // Builds a pack entry of type 7, a delta that names its base by id: the header with the
    // delta's size before compression, the 20 raw bytes of the base id, then the compressed delta.
    auto ref_delta = [](const std::string& base_hex, std::size_t base_size, const std::string& content) {
        git_oid base = *velmor_core::parse_full_oid(base_hex);
        std::string delta = velmor_test::insert_delta(base_size, content);
        return velmor_test::entry_header(7, delta.size()) + std::string(reinterpret_cast<char*>(base.id), 20) +
               velmor_test::deflate(delta);
    };
    // The loop is closed here: the entry for each commit names the other commit as its base.
    std::string entry_a = ref_delta(other, b.size(), a);
    std::string entry_b = ref_delta(target, a.size(), b);
    // The two entries are appended together, so the second starts where the first ends. If the
    // first is at 2000 and is 180 bytes long, the second is at 2180.
    auto at = velmor_test::append_to_pack(files.pack, entry_a + entry_b);
    files.set_offset(files.position(target), std::uint32_t(at));
    files.set_offset(files.position(other), std::uint32_t(at + entry_a.size()));
    files.save();
    const std::string why = "damaged pack file: " + files.pack.stem().string() +
                            ".pack holds objects that are deltas of each other — the repository may be damaged";
    const std::pair<const char*, json> commands[] = {
        {"commit_detail", {{"path", repo.str()}, {"id", target}}},
        {"file_history", {{"path", repo.str()}, {"file", "f.txt"}, {"limit", nullptr}}},
        {"resolve_revision", {{"path", repo.str()}, {"rev", "HEAD~2^{tree}"}}},
        {"compare", {{"path", repo.str()}, {"from", "HEAD~5"}, {"to", "HEAD"}}},
        {"compare_file", {{"path", repo.str()}, {"from", "HEAD~5"}, {"to", "HEAD"}, {"file", "f.txt"}}},
        {"blame", {{"path", repo.str()}, {"file", "f.txt"}}},
    };
    for (const auto& [name, args] : commands) EXPECT_EQ(err(name, args), why) << name;
    EXPECT_NE(err("commit_graph", {{"path", repo.str()}, {"limit", nullptr}}).find("delta chain loops"), std::string::npos);

    // Chains of deltas that name their bases by id are whole.
    Repo whole;
    // Makes repack write the same kind of entry as the loop above, so a check that refused any
    // delta based on an id would fail here.
    whole.git({"config", "repack.useDeltaBaseOffset", "false"});
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "line " + std::to_string(i) + " of a file that grows by one line in every version\n";
        whole.commit("Version " + std::to_string(i), "f.txt", text);
    }
    whole.git({"repack", "-adfq", "--depth=50", "--window=50"});
    // Shows that the pack really has deltas built on other deltas; without them the history read
    // below would prove nothing.
    EXPECT_NE(whole.git({"verify-pack", "-v", velmor_test::PackFiles(whole.path()).idx.string()}).find("chain length = 2"),
              std::string::npos);
    auto history = ok("file_history", {{"path", whole.str()}, {"file", "f.txt"}, {"limit", nullptr}});
    // Every one of the 40 commits changes the file, so a chain cut short would show as a smaller
    // number.
    EXPECT_EQ(history.size(), 40u);
}

TEST(DamagedRepositories, AMissingFirstParentIsADamagedHistoryUnlessItIsTheShallowBoundary) {
    Repo repo;
    repo.commit("one", "a.txt", "a\n");
    std::string parent = repo.commit("two", "b.txt", "b\n");
    std::string child = repo.commit("three", "a.txt", "a2\n");
    // Nothing was repacked, so the commit is a loose object: the first two hex digits name the
    // directory and the other 38 the file.
    repo.remove(".git/objects/" + parent.substr(0, 2) + "/" + parent.substr(2));
    // git cannot read the commit's history either.
    EXPECT_NE(repo.try_git({"log", "--oneline", child}).status, 0);
    std::string why = "the history is incomplete: commit " + parent + " is missing — the repository may be damaged";
    EXPECT_EQ(err("commit_detail", {{"path", repo.str()}, {"id", child}}), why);
    // "two" does not touch a.txt, yet its loss must be reported: stopping at "three" would pass
    // off a shorter history as the full one.
    EXPECT_EQ(err("file_history", {{"path", repo.str()}, {"file", "a.txt"}, {"limit", nullptr}}), why);

    // A shallow clone's boundary has no parent to read: its files are added.
    Repo source;
    source.commit("one", "a.txt", "a\n");
    source.commit("two", "b.txt", "b\n");
    std::string tip = source.commit("three", "a.txt", "a2\n");
    velmor_test::TempDir clone;
    auto cloned = velmor_test::run(
        {"git", "clone", "-q", "--depth", "1", "file://" + source.str(), clone.str() + "/c"}, clone.path());
    ASSERT_EQ(cloned.status, 0) << cloned.err;
    auto detail = ok("commit_detail", {{"path", clone.str() + "/c"}, {"id", tip}});
    ASSERT_TRUE(detail.is_object());
    // The commit's own text still names its parent, so the id is listed although the clone does
    // not hold that object.
    EXPECT_EQ(detail["parents"].size(), 1u);
    std::vector<std::string> files;
    for (const auto& f : detail["files"]) {
        // In the full history "three" only modifies a.txt; at the boundary there is nothing to
        // compare with, so its whole tree counts as added.
        EXPECT_EQ(f["status"], "added");
        files.push_back(f["path"]);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "b.txt"}));
}
