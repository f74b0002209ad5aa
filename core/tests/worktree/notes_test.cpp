// Notes: namespaces, reading across them, writing and removing, checked
// against `git notes`.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/notes.hpp"

using velmor_test::Repo;
namespace notes = velmor_core::notes;

namespace {

// Exercises listing, reading, writing and removing notes on fresh repositories, and checks the
// results through git commands as well as through the library's own answers. Commit ids arrive
// from git as text and are parsed to libgit2 ids before each call, with an exception on a
// malformed one. Reads are flattened to "namespace=message" strings, so one vector comparison
// covers order, names and exact text. Configuration changes are made before the handle that
// depends on them is opened.
git_oid oid(const std::string& text) {
    auto id = velmor_core::parse_full_oid(text);
    if (!id) throw std::runtime_error("bad id " + text);
    return *id;
}

// Opens its own handle, so it reads what is stored and not what a writing handle may remember. The
// order is that of notes::read, which makes comparisons sensitive to it.
std::vector<std::string> read_pairs(const Repo& repo, const std::string& commit) {
    auto handle = velmor_test::open(repo);
    std::vector<std::string> out;
    for (const auto& n : notes::read(handle.get(), oid(commit))) out.push_back(n.namespace_ + "=" + n.message);
    return out;
}

}  // namespace

TEST(Notes, NamespacesPutTheDefaultFirst) {
    struct Case {
        const char* notes_ref;  // core.notesRef, or nullptr
        std::vector<std::string> expected;
    };
    // The default namespace comes first and the rest follow by name. With review configured, the
    // order is review, commits, zeta. In the last case the configured namespace has no notes, so
    // it isn't listed and commits leads again.
    const Case cases[] = {
        {nullptr, {"refs/notes/commits", "refs/notes/review", "refs/notes/zeta"}},
        {"refs/notes/review", {"refs/notes/review", "refs/notes/commits", "refs/notes/zeta"}},
        {"refs/notes/nothing-here", {"refs/notes/commits", "refs/notes/review", "refs/notes/zeta"}},
    };
    for (const auto& c : cases) {
        Repo repo;
        std::string id = repo.commit("first", "f", "x\n");
        // Created in the reverse of name order, so a listing in order of creation would fail.
        for (const char* ns : {"zeta", "review", "commits"}) repo.git({"notes", "--ref", ns, "add", "-m", ns, id});
        if (c.notes_ref) repo.git({"config", "core.notesRef", c.notes_ref});
        auto handle = velmor_test::open(repo);
        EXPECT_EQ(notes::namespaces(handle.get()), c.expected) << (c.notes_ref ? c.notes_ref : "unset");
    }
}

TEST(Notes, NoNotesNoNamespaces) {
    Repo repo;
    std::string id = repo.commit("first", "f", "x\n");
    // Naming a default doesn't bring it into being: with no notes written, the list must still be
    // empty.
    repo.git({"config", "core.notesRef", "refs/notes/review"});
    auto handle = velmor_test::open(repo);
    EXPECT_TRUE(notes::namespaces(handle.get()).empty());
    EXPECT_TRUE(notes::read(handle.get(), oid(id)).empty());
}

TEST(Notes, ReadSkipsBlankNotes) {
    Repo repo;
    std::string id = repo.commit("first", "f", "x\n");
    std::string other = repo.commit("second", "f", "y\n");
    // git notes would clean the text; write the blobs as they are.
    auto handle = velmor_test::open(repo);
    ASSERT_TRUE(notes::write(handle.get(), oid(id), "commits", "   ").ok());
    ASSERT_TRUE(notes::write(handle.get(), oid(id), "review", "looks good").ok());
    // The bytes c2 a0 are a no-break space in UTF-8, so blank covers more than ASCII white space.
    ASSERT_TRUE(notes::write(handle.get(), oid(id), "tabs", "\t\n \xc2\xa0\n").ok());
    ASSERT_TRUE(notes::write(handle.get(), oid(id), "spaced", "  keep my spaces \n").ok());
    // A lone e9 byte is Latin-1 and not valid UTF-8. The write succeeds, but the expected list
    // below leaves the note out.
    ASSERT_TRUE(notes::write(handle.get(), oid(id), "latin1", "caf\xe9").ok());
    // Blankness only decides whether a note is listed. The spaced note keeps its leading and
    // trailing white space, so the text isn't trimmed on the way out.
    EXPECT_EQ(read_pairs(repo, id),
              (std::vector<std::string>{"refs/notes/review=looks good", "refs/notes/spaced=  keep my spaces \n"}));
    EXPECT_TRUE(read_pairs(repo, other).empty());
    // What git reads back is the text exactly as written.
    EXPECT_EQ(repo.git({"notes", "--ref", "spaced", "show", id}), "  keep my spaces \n");
}

TEST(Notes, WriteReplacesAndRemoveDeletes) {
    Repo repo;
    std::string id = repo.commit("first", "f", "x\n");
    auto handle = velmor_test::open(repo);
    ASSERT_TRUE(notes::write(handle.get(), oid(id), "refs/notes/commits", "first text").ok());
    // A second write to the same commit and namespace replaces the text without an error and
    // without appending to it.
    ASSERT_TRUE(notes::write(handle.get(), oid(id), "refs/notes/commits", "second text").ok());
    EXPECT_EQ(repo.git({"notes", "show", id}), "second text");
    EXPECT_EQ(read_pairs(repo, id), std::vector<std::string>{"refs/notes/commits=second text"});
    // The note commits carry the default signature.
    EXPECT_EQ(velmor_test::chomp(repo.git({"log", "-1", "--format=%an <%ae>", "refs/notes/commits"})),
              "Test Author <author@example.com>");

    // The short name reaches the note written under the full name, as both resolve to
    // refs/notes/commits.
    ASSERT_TRUE(notes::remove(handle.get(), oid(id), "commits").ok());
    EXPECT_NE(repo.try_git({"notes", "show", id}).status, 0);
    // Taken after the real removal, so the comparison below shows that the repeated one added no
    // notes commit.
    std::string tip = repo.rev("refs/notes/commits");
    // Removing what is not there succeeds and writes nothing.
    ASSERT_TRUE(notes::remove(handle.get(), oid(id), "commits").ok());
    ASSERT_TRUE(notes::remove(handle.get(), oid(id), "never-written").ok());
    EXPECT_EQ(repo.rev("refs/notes/commits"), tip);
    // Removing from a namespace that never existed must not create its reference.
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/notes/never-written"}).status, 0);
}

TEST(Notes, NamespacesAreNotesReferencesOnly) {
    struct Case {
        const char* given;
        const char* full;  // nullptr: refused
    };
    // A short name gets refs/notes/ in front, one starting with notes/ gets only refs/, and a full
    // name stays as it is. HEAD is treated as an ordinary short name. Names under other refs/
    // areas are refused rather than nested below refs/notes/, as are an empty rest and names that
    // git's reference rules forbid.
    const Case cases[] = {
        {"commits", "refs/notes/commits"},
        {"review/team", "refs/notes/review/team"},
        {"notes/review", "refs/notes/review"},
        {"refs/notes/review", "refs/notes/review"},
        {"HEAD", "refs/notes/HEAD"},
        {"refs/heads/main", nullptr},
        {"refs/tags/v1", nullptr},
        {"refs/notes/", nullptr},
        {"refs/notes", nullptr},
        {"", nullptr},
        {"two words", nullptr},
        {"bad..dots", nullptr},
        {"ends.lock", nullptr},
        {"a:b", nullptr},
        {"trailing/", nullptr},
    };
    Repo repo;
    std::string id = repo.commit("first", "f", "x\n");
    std::string main_before = repo.rev("refs/heads/main");
    auto handle = velmor_test::open(repo);
    for (const auto& c : cases) {
        auto full = notes::full_namespace(c.given);
        if (c.full) {
            ASSERT_TRUE(full.ok()) << c.given << ": " << full.error().text();
            EXPECT_EQ(*full, c.full);
            // git agrees that the name is a valid reference name.
            EXPECT_EQ(repo.try_git({"check-ref-format", *full}).status, 0) << *full;
            continue;
        }
        ASSERT_FALSE(full.ok()) << c.given << " gave " << *full;
        EXPECT_EQ(full.error().kind, notes::ErrorKind::InvalidNamespace);
        EXPECT_EQ(full.error().text(),
                  "'" + std::string(c.given) + "' is not a notes namespace — notes live under refs/notes/");
        // Writing and removing must refuse the name themselves, since a caller may not have gone
        // through full_namespace first.
        auto w = notes::write(handle.get(), oid(id), c.given, "text");
        ASSERT_FALSE(w.ok()) << c.given;
        EXPECT_EQ(w.error().kind, notes::ErrorKind::InvalidNamespace);
        EXPECT_FALSE(notes::remove(handle.get(), oid(id), c.given).ok()) << c.given;
    }
    // Nothing was committed onto a branch.
    EXPECT_EQ(repo.rev("refs/heads/main"), main_before);
}

TEST(Notes, WritingNeedsAnIdentity) {
    Repo repo;
    std::string id = repo.commit("first", "f", "x\n");
    repo.git({"config", "--unset", "user.name"});
    repo.git({"config", "--unset", "user.email"});
    velmor_test::TempDir empty_home;
    // Hide the test's global identity from libgit2 for this test.
    velmor_core::ensure_git();
    velmor_core::Buf saved;
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, &saved), 0);
    std::string saved_path = saved.str();
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, empty_home.str().c_str()), 0);
    // Opened after the search path is changed, so its configuration is looked up without the
    // global identity.
    auto handle = velmor_test::open(repo);
    auto w = notes::write(handle.get(), oid(id), "commits", "text");
    // There is no note to remove, which succeeds when an identity is set. Here the missing
    // identity is still reported.
    auto r = notes::remove(handle.get(), oid(id), "commits");
    // Put back right after the two calls and before their results are checked, because a failing
    // ASSERT leaves the test and the path holds for the whole process.
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, saved_path.c_str()), 0);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().kind, notes::ErrorKind::NoIdentity);
    EXPECT_EQ(w.error().text(), "set your name and email before writing a note — a note is a commit like any other");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, notes::ErrorKind::NoIdentity);
    // The failed write must not leave a notes reference behind.
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/notes/commits"}).status, 0);
}
