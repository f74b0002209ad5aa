// The commit writer: plain commits, real OpenPGP and SSH signatures checked by
// git, the signer failures, the private temporary files, and a branch that
// moves while the signer runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/commit_index.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/signing.hpp"

namespace fs = std::filesystem;
using velmor_test::slurp;
using namespace velmor_core;
using velmor_test::chomp;

namespace {

// The inner block closes the stream before the mode changes and before anything runs the script,
// since a script still open for writing can be refused with "text file busy". Truncating lets one
// path be given a new body many times in a test.
void write_script(const fs::path& p, const std::string& body) {
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << "#!/bin/sh\n" << body;
    }
    fs::permissions(p, fs::perms::owner_all);
}

// The doubled backslashes leave \n as two characters in the script text, so the line breaks are
// made by the shell's printf when the script runs. Because the text starts with dashes, the
// scripts call it as printf --, or it would be taken for an option.
const char* const kFakeSignature = "-----BEGIN PGP SIGNATURE-----\\nfake\\n-----END PGP SIGNATURE-----\\n";

// A repository with one commit, a scratch folder for scripts and keys, and a
// TMPDIR of its own so the signer's leftovers can be seen.
class Signing : public ::testing::Test {
protected:
    velmor_test::Repo repo;
    velmor_test::TempDir scratch;
    fs::path tmpdir;
    // Hash of the first commit. Failure tests compare HEAD with it to show that the branch did not
    // move.
    std::string base;

    void SetUp() override {
        base = repo.commit("base", "a.txt", "one\n");
        // The second line is staged but not committed, so the index differs from HEAD and each
        // test has a real change to commit.
        repo.write("a.txt", "one\ntwo\n");
        repo.git({"add", "a.txt"});
        tmpdir = scratch.path() / "tmp";
        fs::create_directory(tmpdir);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
    }
    // The environment belongs to the whole process, so a later test outside this fixture would
    // otherwise inherit this test's folder.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // This reaches the fixture's own repository and no other. Tests that make a second repository
    // must set their signing keys there themselves.
    void config(const std::string& key, const std::string& value) { repo.git({"config", key, value}); }

    // Signing on with a fake gpg of the given script body.
    fs::path fake_gpg(const std::string& body) {
        // The path is the same on each call, so a later call replaces the script for every
        // repository already configured to use it. Signer errors begin with this path, which is
        // why it is returned.
        fs::path p = scratch.path() / "fake-gpg";
        write_script(p, body);
        config("commit.gpgsign", "true");
        config("gpg.program", p.string());
        return p;
    }

    GitResult<git_oid> commit_index(const std::string& message) {
        // A new handle for each commit means that settings and refs changed by the git command
        // between two commits are read afresh.
        auto r = velmor_test::open(repo);
        return worktree::commit(r.get(), message);
    }

    std::string commit_error(const std::string& message) {
        auto r = commit_index(message);
        // An unexpected success becomes a text that matches no expected error, so the comparison
        // fails and shows the commit that was made.
        if (r) return "committed " + hex(*r);
        return r.error().message;
    }

    std::vector<std::string> leftovers() const {
        // Lists the top level only, in no set order, so callers compare with an empty list or a
        // single name.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmpdir)) names.push_back(e.path().filename().string());
        return names;
    }
};

}  // namespace

TEST_F(Signing, WantedReadsTheConfiguration) {
    struct Case {
        const char* gpgsign;  // nullptr: unset
        const char* format;   // nullptr: unset
        const char* word;
    };
    // The signing switch decides first: unset, false or a non-boolean such as "maybe" gives "none"
    // even with a format set, while "yes" counts as true. The format is then trimmed and matched
    // without regard to case, so "  SSH  " gives "ssh". An unset format and "gpg" both mean
    // "openpgp".
    const Case cases[] = {
        {nullptr, "ssh", "none"},     {"false", "ssh", "none"},     {"true", nullptr, "openpgp"},
        {"true", "openpgp", "openpgp"}, {"true", "gpg", "openpgp"},  {"true", "  SSH  ", "ssh"},
        {"true", "X509", "x509"},     {"yes", "ssh", "ssh"},        {"maybe", "ssh", "none"},
    };
    for (const auto& c : cases) {
        // Each case must start clean: the third leaves the format unset and would otherwise keep
        // "ssh" from the second. Git exits with an error when the key to unset is absent, as in
        // the first round, so the tolerant call is used.
        repo.try_git({"config", "--unset", "commit.gpgsign"});
        repo.try_git({"config", "--unset", "gpg.format"});
        if (c.gpgsign) config("commit.gpgsign", c.gpgsign);
        if (c.format) config("gpg.format", c.format);
        auto r = velmor_test::open(repo);
        EXPECT_EQ(signing::format_word(signing::wanted(r.get())), c.word)
            << (c.gpgsign ? c.gpgsign : "-") << " " << (c.format ? c.format : "-");
    }
}

TEST_F(Signing, PlainCommitOfTheIndexMatchesGit) {
    // gpg.format alone does not sign.
    config("gpg.format", "ssh");
    auto id = commit_index("second\n\nbody");
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_EQ(hex(*id), repo.rev("main"));
    EXPECT_EQ(repo.rev("HEAD^"), base);
    // Committing leaves the index as it was, so write-tree still gives the tree that the commit
    // should hold.
    EXPECT_EQ(repo.rev("HEAD^{tree}"), chomp(repo.git({"write-tree"})));
    std::string raw = repo.git({"cat-file", "commit", "HEAD"});
    EXPECT_EQ(raw.find("gpgsig"), std::string::npos);
    // The message is stored exactly as passed, with no line break added at the end. The first of
    // the two leading line breaks ends the last header, and the second is the blank line before
    // the message.
    EXPECT_TRUE(raw.ends_with("\n\nsecond\n\nbody")) << raw;
    EXPECT_NE(raw.find("author Test Author <author@example.com>"), std::string::npos);
    // The reflog takes the first line of the message, not the body.
    EXPECT_EQ(chomp(repo.git({"reflog", "-1", "--format=%gs", "main"})), "commit: second");
    // Nothing staged: the tree equals the parent's.
    auto again = commit_index("empty");
    ASSERT_TRUE(again.ok());
    // A commit without changes is accepted here, whereas git commit would ask for --allow-empty.
    // Other tests rely on this when they commit the same index twice.
    EXPECT_EQ(repo.rev("HEAD^{tree}"), repo.rev("HEAD^^{tree}"));
}

TEST_F(Signing, CommitOnAnUnbornBranchWritesARootCommit) {
    // This repository has no commit yet, so its HEAD names a branch that does not exist. The
    // fixture's own repository already has one and could not show this.
    velmor_test::Repo fresh;
    fresh.write("f.txt", "x\n");
    fresh.git({"add", "f.txt"});
    auto r = velmor_test::open(fresh);
    auto id = worktree::commit(r.get(), "first");
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_EQ(hex(*id), fresh.rev("refs/heads/main"));
    // A count of one proves that the new commit has no parent.
    EXPECT_EQ(chomp(fresh.git({"rev-list", "--count", "HEAD"})), "1");
    EXPECT_EQ(chomp(fresh.git({"show", "HEAD:f.txt"})), "x");
}

TEST_F(Signing, CommitWithoutIdentityFailsWithLibgit2sText) {
    repo.git({"config", "--unset", "user.name"});
    // A name can come from the repository or from the user's global file, so it has to go from
    // both. The unnamed stream closes at the end of the statement, which puts the new content on
    // disk before the commit reads it.
    std::ofstream(fs::path(::getenv("HOME")) / ".gitconfig", std::ios::trunc) << "[init]\n\tdefaultBranch = main\n";
    EXPECT_EQ(commit_error("x"), "config value 'user.name' was not found");
    EXPECT_EQ(repo.rev("HEAD"), base);
}

TEST_F(Signing, SshSignatureVerifiesWithGitAndLeavesNothingBehind) {
    fs::path key = scratch.path() / "id_ed25519";
    // The empty passphrase after -N keeps ssh-keygen from prompting, both here and when the key is
    // used to sign.
    velmor_test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "velmor", "-f", key.string()},
                     scratch.path());
    std::string pub = chomp(slurp(key.string() + ".pub"));
    fs::path allowed = scratch.path() / "allowed";
    // Git reports an SSH signature as good only when its key is listed in the allowed signers file
    // beside a principal, here the author's address. Without this entry verify-commit would fail
    // even for a correct signature.
    std::ofstream(allowed) << "author@example.com " << pub << "\n";
    config("commit.gpgsign", "true");
    config("gpg.format", "ssh");
    config("user.signingkey", key.string());
    config("gpg.ssh.allowedSignersFile", allowed.string());

    // The carriage return tests two rules at once: the reflog subject must lose it and read
    // "commit: signed", while the stored message must keep it.
    auto id = commit_index("signed\r\n\nbody");
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::exists(key)) << "a configured key file stays";
    EXPECT_EQ(hex(*id), repo.rev("main"));
    EXPECT_EQ(repo.rev("HEAD^"), base);
    EXPECT_EQ(chomp(repo.git({"reflog", "-1", "--format=%gs", "main"})), "commit: signed");
    EXPECT_EQ(chomp(repo.git({"reflog", "-1", "--format=%gs", "HEAD"})), "commit: signed");
    auto verified = repo.try_git({"verify-commit", "HEAD"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // Git prints the result of a signature check on its error stream, so that is the text
    // searched.
    EXPECT_NE(verified.err.find("Good \"git\" signature"), std::string::npos) << verified.err;
    // The header has no blank continuation line after the signature.
    std::string raw = repo.git({"cat-file", "commit", "HEAD"});
    EXPECT_NE(raw.find("-----END SSH SIGNATURE-----\n\nsigned\r\n\nbody"), std::string::npos) << raw;
}

TEST_F(Signing, SshKeyUnderHomeIsExpandedAndKept) {
    fs::path home = ::getenv("HOME");
    fs::create_directories(home / ".ssh");
    fs::path key = home / ".ssh" / "signing";
    velmor_test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}, scratch.path());
    fs::path allowed = scratch.path() / "allowed";
    std::ofstream(allowed) << "author@example.com " << chomp(slurp(key.string() + ".pub")) << "\n";
    config("commit.gpgsign", "true");
    config("gpg.format", "ssh");
    // Git stores the tilde as plain text and ssh-keygen does not expand it, so the commit code
    // must turn it into the home folder before it passes the path on.
    config("user.signingkey", "~/.ssh/signing");
    config("gpg.ssh.allowedSignersFile", allowed.string());
    auto id = commit_index("home key");
    ASSERT_TRUE(id.ok()) << id.error().message;
    // Cleaning up may remove only files the signer made itself. A key file named in the
    // configuration belongs to the user.
    EXPECT_TRUE(fs::exists(key));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(repo.try_git({"verify-commit", "HEAD"}).status, 0);
}

TEST_F(Signing, SshPublicKeyInTheConfigurationSignsThroughTheAgent) {
    fs::path key = scratch.path() / "agent_key";
    velmor_test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}, scratch.path());
    std::string pub = chomp(slurp(key.string() + ".pub"));
    fs::path sock = scratch.path() / "agent.sock";
    auto started = velmor_test::run({"ssh-agent", "-s", "-a", sock.string()}, scratch.path());
    ASSERT_EQ(started.status, 0) << started.err;
    auto at = started.out.find("SSH_AGENT_PID=");
    ASSERT_NE(at, std::string::npos) << started.out;
    // The agent prints shell text such as "SSH_AGENT_PID=4321; export SSH_AGENT_PID;". The prefix
    // is 14 characters long and stoi stops at the semicolon, which gives 4321.
    pid_t agent = std::stoi(started.out.substr(at + 14));
    ::setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
    // This must not be an ASSERT: that would return at once and leave the agent running with its
    // socket still in the environment. For the same reason the agent is stopped before the first
    // ASSERT on the commit.
    EXPECT_EQ(velmor_test::run({"ssh-add", "-q", key.string()}, scratch.path()).status, 0);
    fs::remove(key);  // only the agent can sign now

    fs::path allowed = scratch.path() / "allowed";
    std::ofstream(allowed) << "author@example.com " << pub << "\n";
    config("commit.gpgsign", "true");
    config("gpg.format", "ssh");
    // The value is the public key itself and not a path, so the signer has to put it in a
    // temporary file for ssh-keygen, and that file must be gone afterwards.
    config("user.signingkey", pub);
    config("gpg.ssh.allowedSignersFile", allowed.string());
    auto id = commit_index("agent");
    ::kill(agent, SIGTERM);
    ::unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_TRUE(leftovers().empty());
    // Checking needs only the public key, so it works although the agent has ended and the private
    // key is deleted.
    EXPECT_EQ(repo.try_git({"verify-commit", "HEAD"}).status, 0);
}

TEST_F(Signing, SshSignerFilesArePrivateAndRemoved) {
    // A stale entry under the old fixed name must not be written through.
    fs::path victim = scratch.path() / "victim";
    std::ofstream(victim) << "keep";
    std::string pid = std::to_string(::getpid());
    // The commit runs in this same process, so the name can be foretold: process 4321 would use
    // velmor-sign-4321. If the signer opened that name directly in TMPDIR, its write would follow
    // the link and replace the victim's content.
    fs::create_symlink(victim, tmpdir / ("velmor-sign-" + pid));

    fs::path rec = scratch.path() / "rec";
    fs::create_directory(rec);
    fs::path program = scratch.path() / "fake-ssh";
    // The script copies the files and notes their modes while it runs, because the signer's folder
    // is gone once the commit returns. Its sixth argument is the key file and its seventh the
    // payload. Like ssh-keygen, it leaves the signature beside the payload with .sig added to the
    // name.
    write_script(program, "printf '%s\\n' \"$@\" > " + rec.string() + "/args\n"
                          "cp \"$6\" " + rec.string() + "/key\n"
                          "stat -c %a \"$(dirname \"$7\")\" > " + rec.string() + "/dirmode\n"
                          "stat -c %a \"$7\" \"$6\" > " + rec.string() + "/modes\n"
                          "cp \"$7\" " + rec.string() + "/payload\n"
                          "printf -- '-----BEGIN SSH SIGNATURE-----\\nfake\\n-----END SSH SIGNATURE-----\\n' > \"$7.sig\"\n");
    std::string literal = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFLRc+ueGgn2lqaJymLXwgZWszg8MbGbNNnCKDs5wW1j me";
    config("commit.gpgsign", "true");
    config("gpg.format", "ssh");
    config("gpg.ssh.program", program.string());
    config("user.signingkey", literal);

    auto id = commit_index("literal key");
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_EQ(slurp(victim), "keep");
    // The stale link itself must stay, since the signer did not create it. Any second name here
    // would be a file or folder left by the signer.
    EXPECT_EQ(leftovers(), std::vector<std::string>{"velmor-sign-" + pid}) << "only the stale link remains";

    std::istringstream args(slurp(rec / "args"));
    std::vector<std::string> argv;
    for (std::string line; std::getline(args, line);) argv.push_back(line);
    // Five set arguments, then the key file, then the payload. The script wrote one per line, so a
    // path split in two would change the count.
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
              (std::vector<std::string>{"-Y", "sign", "-n", "git", "-f"}));
    fs::path folder = fs::path(argv[6]).parent_path();
    // Both files sit in a folder of their own directly under TMPDIR, so the stale link beside that
    // folder cannot clash with them.
    EXPECT_EQ(folder.parent_path(), tmpdir);
    EXPECT_EQ(fs::path(argv[5]), folder / ("velmor-key-" + pid + ".pub"));
    EXPECT_EQ(fs::path(argv[6]).filename(), "velmor-sign-" + pid);
    EXPECT_EQ(chomp(slurp(rec / "dirmode")), "700");
    // The payload's mode comes first and the key's second, in the order the script names them.
    EXPECT_EQ(slurp(rec / "modes"), "600\n600\n");
    // The configured text goes into the key file unchanged, without a line break at its end.
    EXPECT_EQ(slurp(rec / "key"), literal);
    // The payload is the commit as git reads it back without its signature.
    std::string raw = repo.git({"cat-file", "commit", "HEAD"});
    std::string payload = slurp(rec / "payload");
    EXPECT_TRUE(payload.ends_with("\n\nliteral key")) << payload;
    // In a commit object the further lines of a header start with a space, so the signature's
    // second and third lines are indented. The empty line straight after the last one ends the
    // headers.
    EXPECT_NE(raw.find("gpgsig -----BEGIN SSH SIGNATURE-----\n fake\n -----END SSH SIGNATURE-----\n\nliteral key"),
              std::string::npos)
        << raw;
}

TEST_F(Signing, OpenPgpSignatureVerifiesWithGit) {
    fs::path gnupg = scratch.path() / "gnupg";
    fs::create_directory(gnupg);
    fs::permissions(gnupg, fs::perms::owner_all);
    ::setenv("GNUPGHOME", gnupg.c_str(), 1);
    // A destructor does the cleanup so that it also runs when an ASSERT leaves the test early. The
    // agent must be stopped while GNUPGHOME is still set, because gpgconf finds the agent through
    // that folder.
    struct KillAgent {
        fs::path dir;
        ~KillAgent() {
            velmor_test::run({"gpgconf", "--kill", "gpg-agent"}, dir);
            ::unsetenv("GNUPGHOME");
        }
    } kill_agent{scratch.path()};
    // Loopback mode with an empty passphrase lets gpg make the key without opening a prompt, which
    // would hang the test.
    auto made = velmor_test::run({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                                  "--quick-gen-key", "Velmor Test <author@example.com>", "ed25519", "sign", "never"},
                                 scratch.path());
    ASSERT_EQ(made.status, 0) << made.err;
    auto listed = velmor_test::run({"gpg", "--batch", "--with-colons", "--list-secret-keys"}, scratch.path());
    auto fpr = listed.out.find("\nfpr:");
    ASSERT_NE(fpr, std::string::npos) << listed.out;
    // The match begins at the line break before "fpr", so one is added to skip it. The length then
    // runs up to the next line break.
    std::string line = listed.out.substr(fpr + 1, listed.out.find('\n', fpr + 1) - fpr - 1);
    // In gpg's colon format the fingerprint is the tenth field: "fpr" and nine colons make 12
    // characters, and 40 hexadecimal digits follow.
    std::string fingerprint = line.substr(12, 40);

    config("commit.gpgsign", "true");
    // The first round sets no signing key, so gpg falls back on its default key. The second names
    // the key by fingerprint. The loop text serves as a switch and as part of the message, so the
    // last commit reads "pgp with key".
    for (const char* key : {"", "with key"}) {
        if (*key) config("user.signingkey", fingerprint);
        auto id = commit_index(std::string("pgp ") + key);
        ASSERT_TRUE(id.ok()) << id.error().message;
        EXPECT_TRUE(leftovers().empty());
        auto verified = repo.try_git({"verify-commit", "-v", "HEAD"});
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_NE(verified.err.find("Good signature"), std::string::npos) << verified.err;
    }
    std::string raw = repo.git({"cat-file", "commit", "HEAD"});
    EXPECT_NE(raw.find("-----END PGP SIGNATURE-----\n\npgp with key"), std::string::npos) << raw;
}

TEST_F(Signing, SignerFailuresGiveTheirTexts) {
    std::string long_line;
    // Each é takes two bytes, so this line is 400 characters but 800 bytes. The expected text
    // keeps 300 characters, or 600 bytes, which shows that the limit counts characters and does
    // not split one in half.
    for (int i = 0; i < 400; ++i) long_line += "\xc3\xa9";  // é
    std::string cut;
    for (int i = 0; i < 300; ++i) cut += "\xc3\xa9";
    struct Case {
        std::string script;
        std::string expect;  // after the program's name
    };
    // Status lines starting with [GNUPG:] are dropped from the reason, and the other lines are
    // trimmed and joined by a space: "first", a status line and "second" give "first second". A
    // signer that exits with zero but prints only blanks has produced no signature. One killed by
    // a signal counts as a failure without a reason.
    const Case cases[] = {
        {"cat >/dev/null\necho '[GNUPG:] KEY_CONSIDERED 1234' >&2\necho 'no secret key' >&2\nexit 2\n",
         " would not sign this commit: no secret key"},
        {"cat >/dev/null\nprintf 'first\\r\\n[GNUPG:] X\\r\\nsecond\\r\\n' >&2\nexit 1\n",
         " would not sign this commit: first second"},
        {"cat >/dev/null\nexit 1\n", " would not sign this commit: it gave no reason"},
        {"cat >/dev/null\nprintf '  \\n\\t\\n'\n", " would not sign this commit: it succeeded and produced no signature"},
        {"cat >/dev/null\nprintf '" + long_line + "' >&2\nexit 1\n", " would not sign this commit: " + cut},
        {"kill -9 $$\n", " would not sign this commit: it gave no reason"},
    };
    for (const auto& c : cases) {
        fs::path program = fake_gpg(c.script);
        EXPECT_EQ(commit_error("x"), program.string() + c.expect) << c.script;
        EXPECT_EQ(repo.rev("HEAD"), base);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(Signing, SignerArgumentsAndInput) {
    fs::path rec = scratch.path() / "rec";
    // Here rec is a prefix for two file names and not a folder. The script overwrites both files
    // on each run, so they describe the latest commit.
    fake_gpg("printf '%s\\n' \"$@\" > " + rec.string() + ".args\ncat > " + rec.string() + ".in\nprintf -- '" +
             kFakeSignature + "'\n");
    ASSERT_TRUE(commit_index("no key").ok());
    // Without a configured key there is no -u option, and gpg chooses the key. Status output goes
    // to descriptor 2, the stream that also carries the error text, which is why the failure
    // reason has to be filtered.
    EXPECT_EQ(slurp(rec.string() + ".args"), "--status-fd=2\n-bsa\n");
    config("user.signingkey", " Some Key ");
    auto id = commit_index("keyed");
    ASSERT_TRUE(id.ok());
    // The key reaches gpg as one argument with its outer spaces kept, unlike the format, which is
    // trimmed.
    EXPECT_EQ(slurp(rec.string() + ".args"), "--status-fd=2\n-bsa\n-u\n Some Key \n");
    // The signed text is the commit without its signature header.
    std::string raw = repo.git({"cat-file", "commit", "HEAD"});
    std::string in = slurp(rec.string() + ".in");
    auto sig_at = raw.find("gpgsig ");
    ASSERT_NE(sig_at, std::string::npos);
    // The END line is 27 characters and its line break makes 28, so the cut ends exactly where the
    // signature header does.
    auto sig_end = raw.find("-----END PGP SIGNATURE-----\n", sig_at) + 28;
    // The two halves must match the signer's input byte for byte, because git rebuilds the signed
    // text in the same way when it verifies.
    EXPECT_EQ(raw.substr(0, sig_at) + raw.substr(sig_end), in);
    EXPECT_EQ(chomp(repo.git({"log", "-1", "--format=%s"})), "keyed");
}

TEST_F(Signing, MissingProgramUnsupportedFormatAndMissingSshKey) {
    config("commit.gpgsign", "true");
    config("gpg.program", "/nonexistent/velmor-gpg");
    EXPECT_EQ(commit_error("x"),
              "this repository signs its commits, and /nonexistent/velmor-gpg could not be run: No such file or "
              "directory (os error 2)");

    fs::path marker = scratch.path() / "ran";
    // The script would create this file if it ran, so its absence proves that the refusal came
    // before any signer was started.
    fake_gpg("touch " + marker.string() + "\n");
    config("gpg.format", "x509");
    EXPECT_EQ(commit_error("x"),
              "this repository signs with x509, which Velmor cannot drive yet — commit from a terminal, or unset "
              "commit.gpgsign for it");
    EXPECT_FALSE(fs::exists(marker));

    config("gpg.format", "ssh");
    // The ssh program is now a script that can run, so the missing key is the one thing left to
    // stop the commit.
    config("gpg.ssh.program", (scratch.path() / "fake-gpg").string());
    EXPECT_EQ(commit_error("x"), "this repository signs with ssh, but user.signingkey names no key");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(repo.rev("HEAD"), base);
}

TEST_F(Signing, SshSignerWithoutSignatureOrFailing) {
    fs::path program = scratch.path() / "fake-ssh";
    config("commit.gpgsign", "true");
    config("gpg.format", "ssh");
    config("gpg.ssh.program", program.string());
    // A literal key makes the signer write a key file as well as a payload, so both failures below
    // have two files to clean up.
    config("user.signingkey", "ssh-ed25519 AAAA");
    // Success without a .sig file is still a failure. The message then carries the system's error
    // from trying to read that file.
    write_script(program, "exit 0\n");
    EXPECT_EQ(commit_error("x"), program.string() +
                                     " would not sign this commit: it wrote no signature: No such file or directory "
                                     "(os error 2)");
    EXPECT_TRUE(leftovers().empty());
    // The exit status outranks the output: a signature file exists, but 255 means refusal, so its
    // content is not used and it is removed with the rest.
    write_script(program, "echo partial > \"$7.sig\"\necho 'agent refused operation' >&2\nexit 255\n");
    EXPECT_EQ(commit_error("x"), program.string() + " would not sign this commit: agent refused operation");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(repo.rev("HEAD"), base);
}

TEST_F(Signing, SignerThatNeverReadsItsInput) {
    // Far more than a pipe holds: writing it to a signer that has gone must
    // not take the program down.
    std::string message = "big\n\n" + std::string(4 << 20, 'x');
    fake_gpg("echo 'gone early' >&2\nexit 3\n");
    // The write to the closed pipe fails, yet the error must give the signer's own reason and not
    // the broken pipe.
    EXPECT_EQ(commit_error(message), (scratch.path() / "fake-gpg").string() + " would not sign this commit: gone early");
    fake_gpg("printf -- '" + std::string(kFakeSignature) + "'\n");
    // Unread input alone is no failure: this signer exits with zero and prints a signature, so the
    // commit goes through.
    auto id = commit_index(message);
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_EQ(hex(*id), repo.rev("HEAD"));

    // A signer that fills its error pipe before it reads anything, then reads
    // all of its input: both directions must flow at once.
    fs::path got = scratch.path() / "got";
    // The script sends 1 MiB to its error stream before cat starts reading. If the commit code
    // wrote all its input before draining errors, each side would wait for the other and the test
    // would hang.
    fake_gpg("head -c 1048576 /dev/zero | tr '\\0' e >&2\ncat > " + got.string() + "\nprintf -- '" +
             kFakeSignature + "'\n");
    auto chatty = commit_index(message);
    ASSERT_TRUE(chatty.ok()) << chatty.error().message;
    std::string raw = repo.git({"cat-file", "commit", "HEAD"});
    auto sig_at = raw.find("gpgsig ");
    auto sig_end = raw.find("-----END PGP SIGNATURE-----\n", sig_at) + 28;
    // A plain comparison keeps a failure short, since EXPECT_EQ would print both texts of over 4
    // MiB.
    EXPECT_TRUE(raw.substr(0, sig_at) + raw.substr(sig_end) == slurp(got));
}

TEST_F(Signing, BranchThatMovesWhileSigningIsLeftAlone) {
    // The script commits to the same repository before it hands over its signature, so the branch
    // moves after the parent was read and before the ref is updated. Signing is switched off for
    // that inner commit, or git would start this script again without end.
    fake_gpg("cat >/dev/null\ngit -C " + repo.str() +
             " -c commit.gpgsign=false commit -q --allow-empty -m meanwhile\nprintf -- '" + kFakeSignature + "'\n");
    EXPECT_EQ(commit_error("mine"),
              "main moved while this commit was being written, so it was left where it is — look at it again and "
              "commit once more");
    // The commit made in between stays the tip, directly on base. The refused one is on no branch.
    EXPECT_EQ(chomp(repo.git({"log", "-1", "--format=%s"})), "meanwhile");
    EXPECT_EQ(repo.rev("HEAD^"), base);

    // A root commit expects the branch not to exist yet.
    velmor_test::Repo fresh;
    fresh.git({"config", "commit.gpgsign", "true"});
    fresh.git({"config", "gpg.program", (scratch.path() / "fake-gpg").string()});
    // This rewrites the script that fresh already points to, so it now commits there. The helper's
    // config calls touch the fixture's repository, which is why fresh was configured by hand
    // above.
    fake_gpg("cat >/dev/null\ngit -C " + fresh.str() +
             " -c commit.gpgsign=false commit -q --allow-empty -m meanwhile\nprintf -- '" + kFakeSignature + "'\n");
    auto r = velmor_test::open(fresh);
    auto id = worktree::commit(r.get(), "mine");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().message,
              "main moved while this commit was being written, so it was left where it is — look at it again and "
              "commit once more");
    EXPECT_EQ(chomp(fresh.git({"log", "--format=%s"})), "meanwhile");
}

TEST_F(Signing, SignedCommitOnStaleParentsIsRefusedBeforeSigning) {
    fs::path marker = scratch.path() / "ran";
    fake_gpg("touch " + marker.string() + "\ncat >/dev/null\nprintf -- '" + std::string(kFakeSignature) + "'\n");
    auto r = velmor_test::open(repo);
    // The parent is read before the next commit is made from outside, so it still refers to base
    // when the branch has moved on.
    auto parent = revparse_commit(r.get(), "HEAD");
    ASSERT_TRUE(parent.ok());
    repo.git({"-c", "commit.gpgsign=false", "commit", "-q", "--allow-empty", "-m", "terminal"});
    std::string tip = repo.rev("HEAD");
    // Clears the marker so that the later check speaks for signing::commit alone. Removing a file
    // that does not exist is not an error.
    fs::remove(marker);
    auto tree = commit_tree(parent->get());
    Signature sig;
    ASSERT_EQ(git_signature_now(out(sig), "A", "a@example.com"), 0);
    // With a ref to update, the first parent has to be the current tip of the branch. The check
    // comes before the signer starts, so a user is not asked for a passphrase for a commit that
    // would be refused anyway.
    auto id = signing::commit(r.get(), std::string("HEAD"), sig.get(), sig.get(), "stale", tree->get(),
                              {parent->get()});
    ASSERT_FALSE(id.ok());
    EXPECT_NE(id.error().message.find("main moved while this commit was being written"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(repo.rev("HEAD"), tip);

    // Without update_ref the commit is only written.
    auto loose = signing::commit(r.get(), std::nullopt, sig.get(), sig.get(), "loose", tree->get(), {parent->get()});
    ASSERT_TRUE(loose.ok()) << loose.error().message;
    EXPECT_EQ(repo.rev("HEAD"), tip);
    EXPECT_EQ(repo.rev(hex(*loose) + "^"), base);
}

TEST_F(Signing, SignedCommitOnUnbornBranchCreatesIt) {
    velmor_test::Repo fresh;
    // The helper turns signing on in the fixture's repository only, so fresh needs its own
    // settings below.
    fake_gpg("cat >/dev/null\nprintf -- '" + std::string(kFakeSignature) + "'\n");
    fresh.git({"config", "commit.gpgsign", "true"});
    fresh.git({"config", "gpg.program", (scratch.path() / "fake-gpg").string()});
    fresh.write("f", "1\n");
    fresh.git({"add", "f"});
    auto r = velmor_test::open(fresh);
    auto id = worktree::commit(r.get(), "root");
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_EQ(hex(*id), fresh.rev("refs/heads/main"));
    // HEAD must still name the branch. Writing the hash straight into HEAD would have detached it.
    EXPECT_EQ(chomp(fresh.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
    EXPECT_EQ(chomp(fresh.git({"reflog", "-1", "--format=%gs", "main"})), "commit: root");
    EXPECT_NE(fresh.git({"cat-file", "commit", "HEAD"}).find("gpgsig -----BEGIN PGP SIGNATURE-----"),
              std::string::npos);
}

TEST_F(Signing, MoveRefFollowsHeadOneLevelAndWritesTheReflog) {
    auto r = velmor_test::open(repo);
    git_oid target;
    ASSERT_EQ(git_oid_fromstr(&target, base.c_str()), 0);
    // The branch is now one commit past the target, so the move below goes backwards. No
    // fast-forward is required.
    repo.commit("next");

    auto moved = signing::move_ref(r.get(), "HEAD", target, "subject line\r\n\nbody\n");
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    // The returned reference is the branch that was moved, not HEAD, through which it was reached.
    EXPECT_STREQ(git_reference_name(moved->get()), "refs/heads/main");
    EXPECT_EQ(repo.rev("main"), base);
    EXPECT_EQ(chomp(repo.git({"reflog", "-1", "--format=%gs", "main"})), "commit: subject line");
    EXPECT_EQ(chomp(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");

    // The branch does not exist yet and is created. An empty message has no subject, so the reflog
    // entry is just the prefix.
    auto empty = signing::move_ref(r.get(), "refs/heads/other", target, "");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(chomp(repo.git({"reflog", "-1", "--format=%gs", "other"})), "commit:");

    // A detached HEAD moves itself.
    repo.git({"checkout", "-q", "--detach", "HEAD"});
    repo.commit("detached");
    auto detached = signing::move_ref(r.get(), "HEAD", target, "back");
    ASSERT_TRUE(detached.ok());
    EXPECT_STREQ(git_reference_name(detached->get()), "HEAD");
    EXPECT_EQ(repo.rev("HEAD"), base);
    // The commit and the move both happened on the detached HEAD, so main keeps the position it
    // was given earlier.
    EXPECT_EQ(repo.rev("main"), base);

    // An unborn branch behind HEAD is created.
    repo.git({"checkout", "-q", "--orphan", "fresh"});
    auto created = signing::move_ref(r.get(), "HEAD", target, "root");
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(repo.rev("refs/heads/fresh"), base);
}

TEST(SigningRun, ShellexpandAndRun) {
    const char* home = ::getenv("HOME");
    ASSERT_NE(home, nullptr);
    struct Case {
        std::string in, out;
    };
    // Only a leading "~/" is replaced. A lone tilde, another user's home and a tilde further along
    // the path come back unchanged.
    const Case cases[] = {
        {"~/.ssh/key", std::string(home) + "/.ssh/key"},
        {"~", "~"},
        {"~user/key", "~user/key"},
        {"", ""},
        {"/abs/~/x", "/abs/~/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(signing::shellexpand(c.in), c.out) << c.in;
    ::unsetenv("HOME");
    // With no home folder to insert, the text is returned as it came.
    EXPECT_EQ(signing::shellexpand("~/x"), "~/x");
    ::setenv("HOME", home, 1);

    auto echoed = signing::run("cat", {}, "payload\n", true);
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(*echoed, "payload\n") << "the signature is not trimmed";
    auto quiet = signing::run("true", {}, "", false);
    // The final false goes with programs that may print nothing, as an SSH signer does when it
    // writes its signature to a file, so empty output is a result here and not an error.
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(*quiet, "");
    auto refused = signing::run("sh", {"-c", "echo bad >&2; exit 4"}, "", false);
    ASSERT_FALSE(refused.ok());
    // The message starts with the program as it was named in the call, and the reason comes from
    // its error stream. The exit status 4 is not shown.
    EXPECT_EQ(refused.error().text(), "sh would not sign this commit: bad");
}
