// The notes commands through the real dispatcher, read back with `git notes`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

// Builds the whole line of a refusal, so the rows can hold plain text. The JSON dump adds quotes
// and escapes: 'xyz' is not a commit id becomes err "'xyz' is not a commit id".
std::string err(const std::string& text) { return "err " + json(text).dump(); }

// The message is a std::string, so a NUL inside it reaches the payload as an escape instead of
// ending the text early.
velmor_test::Invoked set_note(const Repo& r, const std::string& id, const std::string& ns, const std::string& message) {
    return invoke("set_note", json{{"path", r.str()}, {"id", id}, {"namespace", ns}, {"message", message}}.dump());
}

}  // namespace

TEST(NotesCommand, SetNoteRoundTripsWithGitNotes) {
    Repo r;
    std::string id = r.commit("first", "a.txt", "a\n");
    struct Case {
        const char* name;
        std::string id;
        const char* ns;
        const char* message;
        const char* ref;    // where git should find it
        const char* shown;  // `git notes show`, nullptr when there is no note
    };
    // The rows share one repository and depend on their order: the second replaces the first one's
    // note, the blank one removes it, and only then has the last nothing to remove.
    const Case cases[] = {
        {"default namespace", id, "", "looks good\n", "refs/notes/commits", "looks good"},
        {"replaced", id, "", "second thoughts", "refs/notes/commits", "second thoughts"},
        {"short id", id.substr(0, 8), "refs/notes/review", "from review", "refs/notes/review", "from review"},
        {"short namespace", id, "review", "again", "refs/notes/review", "again"},
        {"blank removes", id, "", " \n\t", "refs/notes/commits", nullptr},
        {"removing nothing succeeds", id, "", "", "refs/notes/commits", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_note(r, c.id, c.ns, c.message).line, "ok null");
        // Looks up the full id even where the command got eight characters, so the short id must
        // have led to the same commit.
        auto shown = r.try_git({"notes", "--ref", c.ref, "show", id});
        if (c.shown) {
            EXPECT_EQ(shown.status, 0) << shown.err;
            EXPECT_EQ(velmor_test::chomp(shown.out), c.shown);
        } else {
            EXPECT_NE(shown.status, 0);
        }
    }
    // A removal is a commit on the notes reference too: both stay listed.
    EXPECT_EQ(invoke("note_namespaces", json{{"path", r.str()}}.dump()).line,
              R"(ok ["refs/notes/commits","refs/notes/review"])");
    // The configured namespace is listed first, so this setting swaps the two entries.
    r.git({"config", "core.notesRef", "refs/notes/review"});
    EXPECT_EQ(invoke("note_namespaces", json{{"path", r.str()}}.dump()).line,
              R"(ok ["refs/notes/review","refs/notes/commits"])");
}

TEST(NotesCommand, RefusedNotesWriteNothing) {
    Repo r;
    std::string id = r.commit("first", "a.txt", "a\n");
    // Notes hang on references, so an unchanged reference list after each row shows that no note
    // was stored.
    std::string refs = r.git({"for-each-ref"});
    struct Case {
        const char* name;
        std::string id;
        const char* ns;
        std::string message;
        // Empty where only the failing status is checked, not the text.
        std::string line;
    };
    // The NUL row needs its explicit length of 3: built from the literal alone, the string would
    // end after the a.
    const Case cases[] = {
        {"not hexadecimal", "xyz", "", "text", err("'xyz' is not a commit id")},
        {"too long", id + "0", "", "text", err("'" + id + "0' is not a commit id")},
        {"no such object", "0123456789abcdef", "", "text", ""},
        {"a branch as namespace", id, "refs/heads/main", "text",
         err("'refs/heads/main' is not a notes namespace — notes live under refs/notes/")},
        {"NUL in the note", id, "", std::string("a\0b", 3), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = set_note(r, c.id, c.ns, c.message);
        if (c.line.empty())
            EXPECT_EQ(got.status, 1) << got.line;
        else
            EXPECT_EQ(got.line, c.line);
        EXPECT_EQ(r.git({"for-each-ref"}), refs);
    }
}
