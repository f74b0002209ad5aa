/*
 * Checks IndexFile, which reads git's index file directly, against libgit2 and the git command.
 * The cases build an index with git, and some then edit its raw bytes: slurp loads the file,
 * resealed renews the SHA-1 in the last 20 bytes, and spill writes it back. For an index the
 * reader takes, the entries are turned into text lines and compared in order with those of the
 * other reader. For one it refuses, read must give no value, and status must fail when the index
 * is damaged.
 */
#include "velmor_core/worktree/index_file.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace wt = velmor_core::worktree;
using velmor_test::Repo;

namespace {

// Holds for a main working tree, where .git is a folder; in a linked worktree .git is a file.
std::string index_path(const Repo& r) { return (r.path() / ".git" / "index").string(); }

// Binary, as the index holds arbitrary bytes. A missing file gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file; the stream closes on return, so the next reader sees the whole data.
void spill(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Puts a true checksum at the end of index file bytes that were changed.
std::string resealed(std::string data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The checksum covers everything before its own 20 bytes. The data must hold at least 20, or
    // the unsigned subtraction wraps. Whatever stood in those last bytes is overwritten, so a
    // caller may pass filler there.
    EVP_Digest(data.data(), data.size() - 20, md, &len, EVP_sha1(), nullptr);
    data.replace(data.size() - 20, 20, reinterpret_cast<const char*>(md), 20);
    return data;
}

// Most significant byte first, as the index stores its numbers: 1000 becomes 00 00 03 e8.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// An extension with the given signature put after the others.
void add_extension(const Repo& r, const std::string& signature, const std::string& body) {
    std::string data = slurp(index_path(r));
    // An extension is four signature bytes, a four-byte length and the body, placed right before
    // the checksum. "anything at all" gives a length of 15.
    data.insert(data.size() - 20, signature + be32(std::uint32_t(body.size())) + body);
    spill(index_path(r), resealed(data));
}

// Every entry as "stage mode id path" with its stat data and flags, to
// compare the two readers field by field.
std::vector<std::string> described(const wt::IndexFile& file) {
    std::vector<std::string> out;
    for (const auto& e : file.entries()) {
        char id[GIT_OID_HEXSZ + 1];
        git_oid_tostr(id, sizeof id, &e.id);
        out.push_back(std::to_string(e.stage()) + " " + std::to_string(e.mode) + " " + id + " " +
                      std::string(e.path_view()) + " | " + std::to_string(e.ctime.seconds) + "." +
                      std::to_string(e.ctime.nanoseconds) + " " + std::to_string(e.mtime.seconds) + "." +
                      std::to_string(e.mtime.nanoseconds) + " " + std::to_string(e.dev) + " " + std::to_string(e.ino) +
                      " " + std::to_string(e.uid) + " " + std::to_string(e.gid) + " " + std::to_string(e.file_size) +
                      " flags " + std::to_string(e.flags) + " " + std::to_string(e.flags_extended));
        // The path must end in a NUL exactly at path_size, which also holds for paths too long for
        // the length field in the flags.
        EXPECT_EQ(std::strlen(e.path), e.path_size) << e.path;
    }
    return out;
}

// The same text for libgit2's entries. The two functions must build their lines alike, or the
// comparison fails without any difference in the data.
std::vector<std::string> described(git_index* index) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        char id[GIT_OID_HEXSZ + 1];
        git_oid_tostr(id, sizeof id, &e->id);
        out.push_back(std::to_string(GIT_INDEX_ENTRY_STAGE(e)) + " " + std::to_string(e->mode) + " " + id + " " +
                      e->path + " | " + std::to_string(e->ctime.seconds) + "." + std::to_string(e->ctime.nanoseconds) +
                      " " + std::to_string(e->mtime.seconds) + "." + std::to_string(e->mtime.nanoseconds) + " " +
                      std::to_string(e->dev) + " " + std::to_string(e->ino) + " " + std::to_string(e->uid) + " " +
                      std::to_string(e->gid) + " " + std::to_string(e->file_size) + " flags " +
                      std::to_string(e->flags) + " " + std::to_string(e->flags_extended));
    }
    return out;
}

// A path of more than 4,095 bytes (the most an entry's flags can say), in
// folders of 200-byte names.
std::string long_path(char c) {
    std::string path;
    // 24 folders of 201 bytes with their slash and 8 bytes of file name make 4,832 bytes.
    for (int i = 0; i < 24; ++i) path += std::string(200, c) + "/";
    return path + "file.txt";
}

// Files of several kinds and names, committed.
void some_files(Repo& r) {
    r.write("a.txt", "a\n");
    r.write("dir/b.txt", "b\n");
    r.write("dir/sub/c.txt", "c\n");
    r.write("dir/sub/d.txt", "d\n");
    // "dir-x/" sorts before "dir/", because a hyphen (0x2d) is lower than a slash (0x2f). The
    // order in the index thus differs from one that puts "dir" first.
    r.write("dir-x/e.txt", "e\n");
    r.write("d\xc3\xadr/\xc3\xbc.txt", "non-ASCII\n");
    r.write("\xe6\x97\xa5\xe6\x9c\xac/\xe5\x90\x8d\xe5\x89\x8d.txt", "names\n");
    r.write("run.sh", "#!/bin/sh\n");
    // The owner's execute bit makes git record mode 100755 instead of 100644.
    std::filesystem::permissions(r.path() / "run.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::create_symlink("a.txt", r.path() / "link");
    r.commit("files");
    // Staged after the commit, so this entry differs from HEAD.
    r.write("dir/b.txt", "b, staged edit\n");
    r.git({"add", "dir/b.txt"});
}

// Leaves different sets of stages: both.txt has 1, 2 and 3, gone.txt has 1 and 3 because main
// deleted it, and added.txt has 2 and 3 as it has no common base. fixed.txt ends up at stage 0.
void conflicts(Repo& r) {
    r.write("both.txt", "base\n");
    r.write("gone.txt", "base\n");
    r.write("fixed.txt", "base\n");
    r.commit("base");
    r.git({"checkout", "-q", "-b", "side"});
    r.write("both.txt", "side\n");
    r.write("gone.txt", "side\n");
    r.write("fixed.txt", "side\n");
    r.write("added.txt", "side\n");
    r.commit("side");
    r.git({"checkout", "-q", "main"});
    r.write("both.txt", "main\n");
    r.remove("gone.txt");
    r.write("fixed.txt", "main\n");
    r.write("added.txt", "main\n");
    r.commit("main");
    // The merge stops on conflicts with a non-zero status, which is the wanted outcome, hence
    // try_git.
    r.try_git({"merge", "-q", "side"});
    // One conflict resolved: the index keeps what it was (the REUC extension).
    r.write("fixed.txt", "resolved\n");
    r.git({"add", "fixed.txt"});
}

void long_paths(Repo& r) {
    r.write("a.txt", "a\n");
    r.commit("a");
    // `-w` stores the blob, so the entries below refer to an object that exists.
    std::string blob = velmor_test::chomp(r.git({"hash-object", "-w", "a.txt"}));
    // `--cacheinfo` adds an entry without a file in the working tree; Linux does not accept a path
    // this long in one call.
    r.git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + long_path('p')});
    r.git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + long_path('q')});
    // The flags keep the length in 12 bits, so 4,095 (0xfff) stands for this length or more, and
    // the end must be found by the NUL. 4,095 bytes is the first length that needs this; 4,094 on
    // the next line is the last that does not.
    r.git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + std::string(4095, 'x')});
    r.git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + std::string(4094, 'y')});
}

struct ReadCase {
    const char* name;
    std::function<void(Repo&)> setup;
    // The version the file header must show, which also proves that git wrote the format the row
    // is about.
    std::uint32_t version;
    bool libgit2_reads = true;  // else compared with `git ls-files --stage`
};

// `git ls-files --stage -z` as "stage mode id path" lines.
std::vector<std::string> staged_by_git(Repo& r) {
    std::vector<std::string> out;
    std::string text = r.git({"ls-files", "--stage", "-z"});
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        std::string line = text.substr(start, end - start);  // "mode id stage\tpath"
        auto tab = line.find('\t');
        // The stage is the character before the tab. Git prints the mode in octal and the reader's
        // lines have it in decimal, so 100644 becomes 33188. The id takes the 40 characters from
        // position 7.
        out.push_back(line.substr(tab - 1, 1) + " " + std::to_string(std::stoul(line.substr(0, 6), nullptr, 8)) + " " +
                      line.substr(7, 40) + " " + line.substr(tab + 1));
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(IndexFile, ReadsWhatLibgit2Reads) {
    // Rewrites the existing index in the given version, so it has to run after the files are
    // staged.
    auto version = [](Repo& r, const char* v) { r.git({"update-index", "--index-version", v}); };
    // Intent-to-add and skip-worktree are kept in extended flags, which version 2 lacks; git
    // therefore moves to version 3 by itself. The index with nothing tracked is valid and has zero
    // entries.
    const ReadCase cases[] = {
        {"files, a link, an executable, non-ASCII names", some_files, 2},
        {"nothing tracked", [](Repo& r) { r.commit("a", "a.txt", "a\n"); r.git({"rm", "-q", "--cached", "a.txt"}); }, 2},
        {"intent-to-add and skip-worktree",
         [](Repo& r) {
             some_files(r);
             r.write("new.txt", "new\n");
             r.git({"add", "-N", "new.txt"});
             r.git({"update-index", "--skip-worktree", "dir/sub/c.txt"});
         },
         3},
        {"version 4: paths stored by what they share",
         [&](Repo& r) {
             some_files(r);
             version(r, "4");
         },
         4},
        {"version 4 with intent-to-add and skip-worktree",
         [&](Repo& r) {
             some_files(r);
             r.write("dir/sub/new.txt", "new\n");
             r.git({"add", "-N", "dir/sub/new.txt"});
             r.git({"update-index", "--skip-worktree", "dir/sub/c.txt"});
             version(r, "4");
         },
         4},
        {"conflicts with stages 1 to 3 and a resolved one", conflicts, 2},
        {"version 4 with conflicts", [&](Repo& r) { conflicts(r); version(r, "4"); }, 4},
        {"paths over the flags' length limit", long_paths, 2},
        // (libgit2 refuses these)
        {"version 4 paths over the flags' length limit", [&](Repo& r) { long_paths(r); version(r, "4"); }, 4, false},
        {"an extension a reader may skip",
         [](Repo& r) {
             some_files(r);
             add_extension(r, "ZZZZ", "anything at all");
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        c.setup(r);
        auto file = wt::IndexFile::read(index_path(r));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->version(), c.version);
        if (!c.libgit2_reads) {
            std::vector<std::string> mine;
            // `git ls-files --stage` has no stat data or flags, so the lines are cut at the bar
            // that starts them.
            for (const auto& line : described(*file)) mine.push_back(line.substr(0, line.find(" | ")));
            EXPECT_EQ(mine, staged_by_git(r));
            continue;
        }
        auto repo = velmor_test::open(r);  // (libgit2 set up)
        velmor_core::Index index;
        // Opens the file by its path, apart from the repository's own index. libgit2 must be
        // initialised by then, so the repository is opened first.
        ASSERT_EQ(git_index_open(velmor_core::out(index), index_path(r).c_str()), 0)
            << git_error_last()->message;
        EXPECT_EQ(described(*file), described(index.get()));
    }
}

TEST(IndexFile, RefusesWhatItDoesNotTake) {
    // Makes a setup that overwrites bytes at a fixed offset without changing the file's length.
    // With `reseal` the checksum is true again, so the reader can refuse only for the changed
    // field; without it, the checksum itself is wrong.
    auto patch = [](std::size_t at, const std::string& bytes, bool reseal) {
        // Captures by copy, because the setup runs long after patch has returned and its
        // parameters are gone.
        return [=](Repo& r) {
            some_files(r);
            std::string data = slurp(index_path(r));
            data.replace(at, bytes.size(), bytes);
            spill(index_path(r), reseal ? resealed(data) : data);
        };
    };
    // The header has the signature at offset 0, the version at 4 and the number of entries at 8.
    // The first entry starts at 12 with 8 bytes of ctime, so 12 + 8 is the first byte of its
    // mtime.
    const std::pair<const char*, std::function<void(Repo&)>> cases[] = {
        {"a split index",
         [](Repo& r) {
             some_files(r);
             // Moves the entries into a shared file, so this file alone no longer tells what is
             // staged.
             r.git({"update-index", "--split-index"});
         }},
        {"a sparse index",
         [](Repo& r) {
             some_files(r);
             // Folders outside the chosen cone are stored as one entry for the whole folder
             // instead of one for each file.
             r.git({"sparse-checkout", "init", "--cone", "--sparse-index"});
             r.git({"sparse-checkout", "set", "dir-x"});
         }},
        {"a byte of an entry changed", patch(12 + 8, "\x7f", false)},
        {"the checksum changed",
         [](Repo& r) {
             some_files(r);
             std::string data = slurp(index_path(r));
             data.back() ^= 1;
             spill(index_path(r), data);
         }},
        {"cut short",
         [](Repo& r) {
             some_files(r);
             std::string data = slurp(index_path(r));
             // The 20 zero bytes are only room for the new checksum. That checksum is then true,
             // so the cut shows only in the entries: the header still counts more than the 200
             // bytes hold.
             spill(index_path(r), resealed(data.substr(0, 200) + std::string(20, '\0')));
         }},
        {"version 5", patch(4, be32(5), true)},
        {"version 1", patch(4, be32(1), true)},
        {"more entries than it holds", patch(8, be32(1000), true)},
        {"not an index", patch(0, "DIRD", true)},
        {"an extension that must be understood",
         [](Repo& r) {
             some_files(r);
             // A signature that does not start with a capital letter marks an extension that a
             // reader must know. The "ZZZZ" of the accepted case above may be skipped.
             add_extension(r, "abcd", "anything at all");
         }},
        {"an extension longer than the file", [](Repo& r) {
             some_files(r);
             std::string data = slurp(index_path(r));
             // Claims 1,000 bytes where 5 follow before the checksum, so a reader that trusted the
             // length would run past the end.
             data.insert(data.size() - 20, "ZZZZ" + be32(1000) + "short");
             spill(index_path(r), resealed(data));
         }},
        {"no index at all", [](Repo& r) { r.commit("a", "a.txt", "a\n"); std::filesystem::remove(index_path(r)); }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        Repo r;
        setup(r);
        // Refusal is an empty result for all of these, a missing file included.
        EXPECT_FALSE(wt::IndexFile::read(index_path(r)).has_value());
    }
}

// Where the reader refuses the index, status reads it through libgit2,
// which refuses a damaged index too: an error, not an answer made from
// what the damage left.
TEST(IndexFile, StatusOfADamagedIndexFails) {
    Repo r;
    some_files(r);
    std::string data = slurp(index_path(r));
    // Flips the low seven bits of the first mtime byte, so its value changes whatever it was. The
    // checksum is left as it was and no longer fits.
    data[12 + 8] ^= 0x7f;
    spill(index_path(r), data);
    // Opened after the damage, so no index read earlier can answer in its place.
    auto repo = velmor_test::open(r);
    EXPECT_FALSE(wt::status(repo.get()).ok());
}
