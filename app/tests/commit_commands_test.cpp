// The commit, undo, identity and signing commands through the real dispatcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.hpp"
#include "invoke_support.hpp"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using velmor_test::slurp;
using nlohmann::json;
using velmor_test::chomp;
using velmor_test::invoke;

namespace {

// Sends each command by name with a JSON payload through `invoke` and compares the single reply
// line, byte for byte, with what `ok` or `err` builds. The effect is then checked apart from the
// reply, by running git on the same temporary repository: tip, parent, index, reflog and file
// content. Every test builds its own `Repo`, but the cases inside a test share it and run in
// order, so a later expectation often rests on what an earlier step left behind. `TMPDIR` and the
// configuration under `HOME` belong to the whole process, not to one test.
std::string args(const json& payload) { return payload.dump(); }

// Records keep their keys in field order.
std::string ok(const nlohmann::ordered_json& result) { return "ok " + result.dump(); }
// Dumping the text as JSON adds the quotes and escapes, so `err("a")` gives `err "a"`. Characters
// outside ASCII, such as the dash in several messages, stay as plain UTF-8.
std::string err(const std::string& text) { return "err " + json(text).dump(); }

}  // namespace

// Nothing is staged after the base commit, so every accepted case makes a commit with its parent's
// tree. The command must not refuse a commit for lack of changes, or this table fails.
TEST(CommitCommand, MessagesAreTrimmedAndCommitted) {
    velmor_test::Repo repo;
    std::string base = repo.commit("base", "a.txt", "one\n");
    struct Case {
        json message;
        std::string stored;  // empty: refused
    };
    // Only the two ends are trimmed. The second case loses its final "\n \n" but keeps the blank
    // line between subject and body.
    const Case cases[] = {
        {"  msg\n\n", "msg"},
        {"subject\n\nbody line\n \n", "subject\n\nbody line"},
        {"\xe3\x80\x80wide\xc2\xa0", "wide"},  // U+3000 and U+00A0 are white space too
        {" \n\t \n", ""},
        {"", ""},
    };
    // Follows the expected tip: an accepted case moves it on, a refused one leaves it, so the next
    // case also proves that nothing slipped in between.
    std::string parent = base;
    for (const auto& c : cases) {
        auto r = invoke("commit", args({{"path", repo.str()}, {"message", c.message}}));
        if (c.stored.empty()) {
            EXPECT_EQ(r.line, err("A commit needs a message.")) << c.message;
            EXPECT_EQ(repo.rev("HEAD"), parent);
            continue;
        }
        std::string head = repo.rev("HEAD");
        EXPECT_EQ(r.line, ok(head)) << c.message;
        EXPECT_EQ(repo.rev("HEAD^"), parent);
        std::string raw = repo.git({"cat-file", "commit", "HEAD"});
        // A raw commit object separates headers from message with one blank line. Matching "\n\n"
        // plus the stored text up to the end shows that no leading white space survived and that
        // no final newline was added.
        EXPECT_TRUE(raw.ends_with("\n\n" + c.stored)) << raw;
        parent = head;
    }
    // A blank message is refused before the repository is looked for.
    EXPECT_EQ(invoke("commit", args({{"path", "/nonexistent/velmor"}, {"message", "  \n"}})).line,
              err("A commit needs a message."));
    // The same path with a usable message gets the path error, which shows that the reply above
    // came from the message check running first.
    EXPECT_EQ(invoke("commit", args({{"path", "/nonexistent/velmor"}, {"message", "m"}})).line,
              err("failed to resolve path '/nonexistent/velmor': No such file or directory"));
}

TEST(CommitCommand, StagedChangesOnAnUnbornBranch) {
    velmor_test::Repo repo;
    repo.write("dir/f.txt", "x\n");
    repo.git({"add", "dir/f.txt"});
    repo.write("untracked.txt", "u\n");
    // The path names a directory below the root, so the command has to find the repository by
    // going up from it. What is committed is still the index, wherever the path points.
    auto r = invoke("commit", args({{"path", (repo.path() / "dir").string()}, {"message", "first\n"}}));
    // Reads the branch by its full name: the first commit has to create `refs/heads/main`, as HEAD
    // named it before it existed.
    EXPECT_EQ(r.line, ok(repo.rev("refs/heads/main")));
    EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", "HEAD"}), "dir/f.txt\n");
    EXPECT_EQ(repo.git({"log", "--format=%s|%an|%ae"}), "first|Test Author|author@example.com\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? untracked.txt\n");
}

TEST(CommitCommand, SignedWithSshAndWithFailingSigners) {
    velmor_test::Repo repo;
    std::string base = repo.commit("base", "a.txt", "one\n");
    // Key, signer list and fake signer live outside the repository, so they can't show up as
    // untracked files there.
    velmor_test::TempDir scratch;
    fs::path key = scratch.path() / "key";
    velmor_test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}, scratch.path());
    fs::path allowed = scratch.path() / "allowed";
    // Each line of an allowed signers file is a principal followed by a public key. Without this
    // entry `verify-commit` can't tie the key to the author and would fail even on a good
    // signature.
    std::ofstream(allowed) << "author@example.com " << slurp(key.string() + ".pub");
    // A directory of its own for temporary files, so that anything signing leaves behind can be
    // seen. It is checked once after a successful signature and again after the failed ones.
    fs::path tmp = scratch.path() / "tmp";
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    repo.git({"config", "commit.gpgsign", "true"});
    repo.git({"config", "gpg.format", "ssh"});
    repo.git({"config", "user.signingkey", key.string()});
    repo.git({"config", "gpg.ssh.allowedSignersFile", allowed.string()});

    EXPECT_EQ(invoke("signing", args({{"path", repo.str()}})).line, ok("ssh"));
    auto r = invoke("commit", args({{"path", repo.str()}, {"message", "signed\n"}}));
    EXPECT_EQ(r.line, ok(repo.rev("HEAD")));
    EXPECT_TRUE(fs::is_empty(tmp));
    auto verified = repo.try_git({"verify-commit", "HEAD"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // The reflog text has the form git writes itself, and `undoable` later hands such a text out
    // as `what`.
    EXPECT_EQ(chomp(repo.git({"reflog", "-1", "--format=%gs"})), "commit: signed");
    // The tip that all the failing attempts below must leave in place.
    std::string signed_tip = repo.rev("HEAD");

    fs::path fake = scratch.path() / "fake-gpg";
    {
        std::ofstream f(fake);
        // The script drains its input before failing, so the writer isn't cut off by a closed
        // pipe. Of its two lines on standard error the reply quotes only the readable one; the
        // `[GNUPG:]` status line is left out.
        f << "#!/bin/sh\ncat >/dev/null\necho '[GNUPG:] NO_SECKEY' >&2\necho 'secret key not available' >&2\nexit 2\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    repo.git({"config", "gpg.format", "openpgp"});
    repo.git({"config", "gpg.program", fake.string()});
    EXPECT_EQ(invoke("signing", args({{"path", repo.str()}})).line, ok("openpgp"));
    EXPECT_EQ(invoke("commit", args({{"path", repo.str()}, {"message", "refused"}})).line,
              err(fake.string() + " would not sign this commit: secret key not available"));
    // `signing` still reports x509 as the configured format, while `commit` refuses it. Knowing
    // the format and being able to sign with it are separate answers.
    repo.git({"config", "gpg.format", "x509"});
    EXPECT_EQ(invoke("signing", args({{"path", repo.str()}})).line, ok("x509"));
    EXPECT_EQ(invoke("commit", args({{"path", repo.str()}, {"message", "x"}})).line,
              err("this repository signs with x509, which Velmor cannot drive yet — commit from a terminal, or unset "
                  "commit.gpgsign for it"));
    // `gpg.format` is still x509 here, so "none" shows that `commit.gpgsign` decides before the
    // format is looked at.
    repo.git({"config", "commit.gpgsign", "false"});
    EXPECT_EQ(invoke("signing", args({{"path", repo.str()}})).line, ok("none"));
    EXPECT_EQ(repo.rev("HEAD"), signed_tip);
    EXPECT_TRUE(fs::is_empty(tmp));
    ::unsetenv("TMPDIR");
}

TEST(UndoCommands, RoundTripKeepingAndDiscarding) {
    velmor_test::Repo repo;
    std::string base = repo.commit("base", "a.txt", "one\n");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    // Committed through the command rather than by git, so the reflog entry that the offer is
    // built from is the command's own.
    auto made = invoke("commit", args({{"path", repo.str()}, {"message", "second"}}));
    std::string second = repo.rev("HEAD");
    ASSERT_EQ(made.line, ok(second));

    // `to` is the commit the branch would return to, and callers pass it back to `undo` as proof
    // of which offer they saw. `dirty` is false because file, index and commit agree.
    nlohmann::ordered_json offer = {{"branch", "main"}, {"what", "commit: second"}, {"from", second}, {"to", base}, {"dirty", false}};
    EXPECT_EQ(invoke("undoable", args({{"path", repo.str()}})).line, ok(offer));

    // Keeping: the branch and index go back, the file keeps the commit's content.
    EXPECT_EQ(invoke("undo", args({{"path", repo.str()}, {"to", base}, {"keepChanges", true}})).line, ok(nullptr));
    EXPECT_EQ(repo.rev("main"), base);
    // A blank first column with M in the second means that the index equals HEAD and only the
    // working file differs.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M a.txt\n");
    EXPECT_EQ(repo.read("a.txt"), "two\n");
    // The undo is itself a reflog entry, so it becomes the next move on offer, with `from` and
    // `to` swapped. The kept content "two" now differs from base, hence `dirty` is true.
    nlohmann::ordered_json back = {{"branch", "main"}, {"what", "reset: moving to " + base}, {"from", base}, {"to", second}, {"dirty", true}};
    EXPECT_EQ(invoke("undoable", args({{"path", repo.str()}})).line, ok(back));

    // Undoing the undo, then discarding.
    EXPECT_EQ(invoke("undo", args({{"path", repo.str()}, {"to", second}, {"keepChanges", false}})).line, ok(nullptr));
    EXPECT_EQ(repo.rev("main"), second);
    // Going forward to `second` leaves nothing modified, since its content is the "two" that was
    // on disk.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(invoke("undo", args({{"path", repo.str()}, {"to", base}, {"keepChanges", false}})).line, ok(nullptr));
    EXPECT_EQ(repo.rev("main"), base);
    // Discarding rewrites the file as well; compare the keeping undo above, which left "two" in
    // place.
    EXPECT_EQ(repo.read("a.txt"), "one\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

TEST(UndoCommands, RefusalsAndErrors) {
    velmor_test::Repo repo;
    std::string base = repo.commit("base", "a.txt", "one\n");
    std::string second = repo.commit("second", "b.txt", "b\n");
    // The front end read the offer (to = base); then work lands from a terminal.
    std::string third = repo.commit("third", "c.txt", "c\n");
    // An uncommitted edit, so that a refused undo which touched the working tree all the same
    // would be noticed.
    repo.write("a.txt", "edited\n");
    const std::string p = repo.str();
    struct Case {
        json payload;
        std::string line;
    };
    // The latest move is second to third, so only `second` is a valid `to`; `base` belongs to an
    // older offer. The ids fail in two stages: "xyz" and the 41 digits don't parse, while "abc"
    // parses, is padded with zeros to 40 digits and then isn't found.
    const Case cases[] = {
        {{{"path", p}, {"to", base}, {"keepChanges", false}},
         err("main has moved since this undo was offered, so nothing was changed — look at it again before undoing")},
        {{{"path", p}, {"to", "xyz"}, {"keepChanges", true}}, err("unable to parse OID - contains invalid characters")},
        {{{"path", p}, {"to", std::string(41, '0')}, {"keepChanges", true}}, err("unable to parse OID - too long")},
        {{{"path", p}, {"to", ""}, {"keepChanges", true}}, err("unable to parse OID - too short")},
        {{{"path", p}, {"to", "abc"}, {"keepChanges", true}},
         err("object not found - no match for id (abc0000000000000000000000000000000000000)")},
        {{{"path", p}, {"to", base}}, err("invalid args `keepChanges` for command `undo`: command undo missing required key keepChanges")},
    };
    for (const auto& c : cases) EXPECT_EQ(invoke("undo", args(c.payload)).line, c.line) << c.payload.dump();
    EXPECT_EQ(repo.rev("main"), third);
    EXPECT_EQ(repo.read("a.txt"), "edited\n");
    // The move on offer now is the third commit, and that one can be undone.
    EXPECT_EQ(invoke("undo", args({{"path", p}, {"to", second}, {"keepChanges", true}})).line, ok(nullptr));
    EXPECT_EQ(repo.rev("main"), second);

    // With HEAD detached there is no branch to move back, so the reply is null and not an error.
    repo.git({"switch", "-q", "--detach", "HEAD"});
    EXPECT_EQ(invoke("undoable", args({{"path", p}})).line, ok(nullptr));
    // The edit to a.txt is still uncommitted, so git would refuse a plain switch. HEAD then names
    // a branch without a commit, which is reported as an error, unlike the detached case.
    repo.git({"switch", "-q", "--discard-changes", "--orphan", "empty"});
    EXPECT_EQ(invoke("undoable", args({{"path", p}})).line, err("reference 'refs/heads/empty' not found"));
}

TEST(IdentityCommands, ReadSetAndClear) {
    {
        // Replaces the global configuration before the local pair is unset, so that neither level
        // names a user. A name left here would keep the first step from answering "unset".
        std::ofstream(fs::path(::getenv("HOME")) / ".gitconfig", std::ios::trunc) << "[init]\n\tdefaultBranch = main\n";
    }
    velmor_test::Repo repo;
    repo.git({"config", "--unset", "user.name"});
    repo.git({"config", "--unset", "user.email"});
    const std::string p = repo.str();
    struct Step {
        const char* command;
        json payload;
        std::string line;
    };
    // The steps build on each other. " Ada " comes back with its spaces, so names aren't trimmed
    // as messages are, and clearing an identity that is already gone succeeds.
    const Step steps[] = {
        {"identity", {{"path", p}}, ok({{"name", nullptr}, {"email", nullptr}, {"source", "unset"}})},
        {"set_identity", {{"path", p}, {"name", " Ada "}, {"email", "ada@example.com"}}, ok(nullptr)},
        {"identity", {{"path", p}}, ok({{"name", " Ada "}, {"email", "ada@example.com"}, {"source", "local"}})},
        {"clear_identity", {{"path", p}}, ok(nullptr)},
        {"identity", {{"path", p}}, ok({{"name", nullptr}, {"email", nullptr}, {"source", "unset"}})},
        {"clear_identity", {{"path", p}}, ok(nullptr)},
        {"set_identity", {{"path", p}, {"name", "Ada"}}, err("invalid args `email` for command `set_identity`: command set_identity missing required key email")},
        {"identity", {{"path", "/nonexistent/velmor"}}, err("failed to resolve path '/nonexistent/velmor': No such file or directory")},
    };
    for (const auto& s : steps) EXPECT_EQ(invoke(s.command, args(s.payload)).line, s.line) << s.command << " " << s.payload.dump();
    // Commits without an identity fail with libgit2's text and write nothing.
    repo.write("f", "1\n");
    repo.git({"add", "f"});
    // The missing `user.name` also shows that the `set_identity` call without an e-mail address
    // stored nothing, not even the name it did have.
    EXPECT_EQ(invoke("commit", args({{"path", p}, {"message", "m"}})).line,
              err("config value 'user.name' was not found"));
    // No commit exists yet, so HEAD still can't be resolved.
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "HEAD"}).status, 0);
}

TEST(CommitCommand, ForeignRepositoryConfigurationIsNotTrusted) {
    // gpg.program comes from the repository's configuration: a repository owned
    // by someone else is refused before anything of it is run.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the repository to another user";
    velmor_test::Repo repo;
    repo.commit("base", "a.txt", "one\n");
    velmor_test::TempDir scratch;
    fs::path marker = scratch.path() / "ran";
    fs::path fake = scratch.path() / "fake-gpg";
    // The marker file is the evidence: it appears only if this program is started.
    std::ofstream(fake) << "#!/bin/sh\ntouch " << marker.string() << "\ncat >/dev/null\necho sig\n";
    fs::permissions(fake, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    repo.git({"config", "commit.gpgsign", "true"});
    repo.git({"config", "gpg.program", fake.string()});
    std::string before = repo.rev("HEAD");
    // The test means nothing unless the owner really changes, so a failed `chown` ends it here.
    ASSERT_EQ(velmor_test::run({"chown", "-R", "nobody", repo.str()}, scratch.path()).status, 0);
    auto r = invoke("commit", args({{"path", repo.str()}, {"message", "m"}}));
    // Only the "err " prefix is checked; the wording of the refusal is left open.
    EXPECT_EQ(r.line.rfind("err ", 0), 0u) << r.line;
    EXPECT_FALSE(fs::exists(marker));
    // Ownership has to come back first, because git also refuses a repository owned by another
    // user and `rev` would fail.
    velmor_test::run({"chown", "-R", "root", repo.str()}, scratch.path());
    EXPECT_EQ(repo.rev("HEAD"), before);
}

TEST(IdentityCommands, RefusesWhatACommitCannotCarry) {
    velmor_test::Repo repo;
    repo.commit("base", "a.txt", "one\n");
    const std::string p = repo.str();
    struct Case {
        std::string name;
        std::string email;
        std::string line;
    };
    // The explicit length 8 keeps the part after the NUL; built from the bare literal, the string
    // would end at "Nul".
    const Case cases[] = {
        {"Two\nLines", "ada@example.com",
         err("the name contains a line feed, which a commit cannot carry — leave it out")},
        // The argument reader refuses a NUL before the identity sees it.
        {std::string("Nul\0Name", 8), "ada@example.com",
         err("invalid args `name` for command `set_identity`: text must not contain NUL")},
        {"Ada <Lovelace>", "ada@example.com",
         err("the name contains an angle bracket ('<' or '>'), which a commit cannot carry — leave it out")},
        {"Ada", "ada@\nexample.com",
         err("the e-mail address contains a line feed, which a commit cannot carry — leave it out")},
        {"Ada", "<ada@example.com>",
         err("the e-mail address contains an angle bracket ('<' or '>'), which a commit cannot carry — leave it out")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke("set_identity", args({{"path", p}, {"name", c.name}, {"email", c.email}})).line, c.line)
            << c.name << " " << c.email;
        // Nothing was written: the fixture's pair is still there.
        EXPECT_EQ(repo.git({"config", "--local", "user.name"}), "Test Author\n");
        // Both keys are read back, since a refusal because of the address must not leave a new
        // name behind.
        EXPECT_EQ(repo.git({"config", "--local", "user.email"}), "author@example.com\n");
    }
    // Accents and parentheses are allowed; the rule covers only what would break the author line.
    EXPECT_EQ(invoke("set_identity", args({{"path", p}, {"name", "Ada (née Byron)"}, {"email", "ada@example.com"}})).line,
              ok(nullptr));
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    auto r = invoke("commit", args({{"path", p}, {"message", "by ada"}}));
    EXPECT_EQ(r.line, ok(repo.rev("HEAD")));
    EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>"}), "Ada (née Byron) <ada@example.com>\n");
}

TEST(CommitCommand, MessageWithANulIsRefused) {
    velmor_test::Repo repo;
    std::string base = repo.commit("base", "a.txt", "one\n");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    // 7 characters, the NUL and 6 more make 14. The change staged above means that a commit would
    // have had real content to record.
    auto r = invoke("commit", args({{"path", repo.str()}, {"message", std::string("subject\0hidden", 14)}}));
    // Refused by the argument reader; the commit writer refuses it too (its own test).
    EXPECT_EQ(r.line, err("invalid args `message` for command `commit`: text must not contain NUL"));
    EXPECT_EQ(repo.rev("HEAD"), base);
}
