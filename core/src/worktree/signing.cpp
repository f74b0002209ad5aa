/*
 * Creates commits, signing them when the repository's configuration asks for it. Without signing,
 * `commit` leaves both the object and the reference to one libgit2 call. With signing, it renders
 * the commit to text, passes that text to an outside program, stores the same text together with
 * the returned signature, and only then moves the reference, provided it still stands where it
 * stood before the signer ran. Signer failures travel as `Error` and become a git error through
 * its `text`.
 */
#include "velmor_core/worktree/signing.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "velmor_core/config.hpp"
#include "velmor_core/process.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::signing {

namespace {

// Inherits the call operator of every lambda given to it, so that `std::visit` picks the handler
// by the type of the alternative held.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A fixed ASCII set: unlike `std::isspace`, it does not depend on the locale and accepts negative
// `char` values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
    // The kept part is the half-open range [b, e): " ssh\n" ends with b = 1 and e = 4, giving
    // "ssh". Blank text ends with b == e and gives empty text.
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The signer's complaint in one line.
std::string refusal_reason(const std::string& err) {
    std::string joined = program_complaint(err);
    return joined.empty() ? "it gave no reason" : joined;
}

// A private folder for the signer's files: made with mode 0700 under TMPDIR
// (else /tmp), removed with everything in it when the object goes.
class PrivateFolder {
public:
    PrivateFolder() = default;
    // A copy would be a second owner, and the first one destroyed would delete the folder under
    // the other.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        // `path_` is set only after the folder was made, so a failed `make` leaves nothing to
        // delete.
        if (path_.empty()) return;
        std::error_code ec;
        // The overload taking an error code does not report a failed removal by throwing, which a
        // destructor must not do.
        std::filesystem::remove_all(path_, ec);
    }

    // Empty text on success, else the system's error text.
    std::string make() {
        const char* tmp = ::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        std::string base = tmp && *tmp ? tmp : "/tmp";
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        // `mkdtemp` overwrites the six X's in place, so the template must be a writable string,
        // and afterwards it holds the real name.
        std::string tmpl = base + "/velmor-sign-XXXXXX";
        if (!::mkdtemp(tmpl.data())) return os_error_text(errno);
        path_ = tmpl;
        return {};
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Creates a new file (never through an existing file or link) holding `data`.
// Empty text on success, else the system's error text.
std::string write_new_file(const std::string& path, const std::string& data) {
    // O_EXCL makes the call fail if the name exists at all, and O_CLOEXEC keeps the descriptor out
    // of programs started later.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error_text(errno);
    size_t done = 0;
    // One `write` may take only part of the data, so the loop goes on from `done`. An interrupted
    // call is simply repeated.
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            // Saved first, because `close` may change `errno`.
            int err = errno;
            ::close(fd);
            return os_error_text(err);
        }
        done += static_cast<size_t>(w);
    }
    // Some file systems report a failed write only on closing, so this result counts too.
    if (::close(fd) != 0) return os_error_text(errno);
    return {};
}

Result<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(os_error_text(err));
        }
        if (r == 0) break;
        data.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return data;
}

// Asks for a detached, armored signature on standard output, which `run` requires to be non-blank.
// Status lines go to descriptor 2, so they stay out of the signature. Without a key, the program
// picks its own default.
Result<std::string, Error> sign_openpgp(git_config* cfg, const std::optional<std::string>& key,
                                        const std::string& payload) {
    std::string program = config_string(cfg, "gpg.program").value_or("gpg");
    std::vector<std::string> args = {"--status-fd=2", "-bsa"};
    if (key) {
        args.push_back("-u");
        args.push_back(*key);
    }
    return run(program, args, payload, true);
}

// Here the signature arrives in a file beside the payload, named with ".sig" added, not on
// standard output. So `run` is told not to require output, and the file is read afterwards.
Result<std::string, Error> sign_ssh(git_config* cfg, const std::optional<std::string>& key,
                                    const std::string& payload) {
    if (!key) return fail(Error{Error::NoSshKey{}});
    std::string program = config_string(cfg, "gpg.ssh.program").value_or("ssh-keygen");
    std::string pid = std::to_string(::getpid());

    // Declared before any file is written, so each return below, early ones included, removes the
    // folder.
    PrivateFolder folder;
    if (auto err = folder.make(); !err.empty()) return fail(Error{Error::Run{program, err}});
    std::string payload_file = folder.path() + "/velmor-sign-" + pid;
    if (auto err = write_new_file(payload_file, payload); !err.empty())
        return fail(Error{Error::Run{program, err}});

    std::string key_file;
    // A value such as "ssh-ed25519 AAAA" is taken as the key's text, while "~/.ssh/id.pub" is
    // taken as a path.
    if (key->rfind("ssh-", 0) == 0 || key->rfind("ecdsa-", 0) == 0) {
        // The configuration holds the public key itself; the signer wants a file.
        key_file = folder.path() + "/velmor-key-" + pid + ".pub";
        if (auto err = write_new_file(key_file, *key); !err.empty()) return fail(Error{Error::Run{program, err}});
    } else {
        key_file = shellexpand(*key);
    }

    auto ran = run(program, {"-Y", "sign", "-n", "git", "-f", key_file, payload_file}, {}, false);
    // Read even when the run failed, but the run's own failure is reported first, since a missing
    // signature file would only be its consequence.
    auto signature = read_file(payload_file + ".sig");
    // The folder and everything the signer left in it go with `folder`.
    if (!ran) return ran.failure();
    if (!signature) return fail(Error{Error::Refused{program, "it wrote no signature: " + signature.error()}});
    return lossy_utf8(*signature);
}

// Without a line feed, `find` gives npos and the whole message is kept. "Fix it\r\nMore" gives
// "Fix it".
std::string first_line(const std::string& message) {
    std::string line = message.substr(0, message.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The reference a move lands on: a symbolic one's target (one level), else
// the name itself.
std::string move_target(git_repository* repo, const std::string& name) {
    // If HEAD points to refs/heads/main, the answer is "refs/heads/main", even when that branch
    // does not exist yet. A name that cannot be looked up is returned unchanged.
    Reference ref;
    if (git_reference_lookup(out(ref), repo, name.c_str()) < 0) {
        git_error_clear();
        return name;
    }
    if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
        if (const char* target = git_reference_symbolic_target(ref.get())) return target;
    }
    return name;
}

GitError moved_error(const std::string& target) {
    // 11 is the length of "refs/heads/", so "refs/heads/main" is shown as "main".
    std::string shown = target.rfind("refs/heads/", 0) == 0 ? target.substr(11) : target;
    return own_error(shown + " moved while this commit was being written, so it was left where it is — look at it again and commit once more");
}

// Whether `target` still holds `expected` (an id, or nothing at all).
bool still_at(git_repository* repo, const std::string& target, const std::optional<git_oid>& expected) {
    git_oid current;
    int rc = git_reference_name_to_id(&current, repo, target.c_str());
    if (rc < 0) {
        git_error_clear();
        // The failed name lookup alone does not prove absence, since a reference may exist and
        // still not resolve to an id. The second lookup tells these cases apart.
        if (!expected) {
            // Missing is what a root commit expects; anything else that exists does not.
            Reference ref;
            bool exists = git_reference_lookup(out(ref), repo, target.c_str()) == 0;
            git_error_clear();
            return !exists;
        }
        return false;
    }
    // A reference that resolves while nothing was expected also counts as moved.
    return expected && git_oid_equal(&current, &*expected);
}

}  // namespace

std::string format_word(std::optional<SignFormat> format) {
    if (!format) return "none";
    switch (*format) {
    case SignFormat::OpenPgp: return "openpgp";
    case SignFormat::Ssh: return "ssh";
    case SignFormat::X509: return "x509";
    }
    return "none";
}

// All handlers must return the same type for `std::visit`, hence the explicit `std::string` around
// the last literal.
std::string Error::text() const {
    return std::visit(
        Overloaded{
            [](const Run& e) {
                return "this repository signs its commits, and " + e.program + " could not be run: " + e.detail;
            },
            [](const Refused& e) { return e.program + " would not sign this commit: " + e.reason; },
            [](const Unsupported& e) {
                return "this repository signs with " + e.word +
                       ", which Velmor cannot drive yet — commit from a terminal, or unset commit.gpgsign for it";
            },
            [](const NoSshKey&) { return std::string("this repository signs with ssh, but user.signingkey names no key"); },
        },
        kind);
}

// No value means an unsigned commit: the configuration cannot be opened, commit.gpgsign is missing
// or not a boolean, or it is false.
std::optional<SignFormat> wanted(git_repository* repo) {
    Config cfg;
    if (git_repository_config(out(cfg), repo) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    int sign = 0;
    if (git_config_get_bool(&sign, cfg.get(), "commit.gpgsign") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (!sign) return std::nullopt;
    // Blanks and ASCII case are ignored, so " SSH " selects ssh. An unset or unknown format falls
    // through to OpenPGP.
    std::string format = trim(config_string(cfg.get(), "gpg.format").value_or(""));
    for (char& c : format)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (format == "x509") return SignFormat::X509;
    if (format == "ssh") return SignFormat::Ssh;
    return SignFormat::OpenPgp;
}

GitResult<git_oid> commit(git_repository* repo, const std::optional<std::string>& update_ref,
                          const git_signature* author, const git_signature* committer, const std::string& message,
                          const git_tree* tree, const std::vector<const git_commit*>& parents) {
    // libgit2 takes the message as a C string and would silently cut it.
    if (message.find('\0') != std::string::npos)
        return fail(own_error("the commit message contains a NUL character, which a commit cannot hold — remove it"));
    std::vector<const git_commit*> parent_list(parents);
    auto format = wanted(repo);
    if (!format) {
        git_oid id;
        // A null reference name creates the commit object without moving anything.
        int rc = git_commit_create(&id, repo, update_ref ? update_ref->c_str() : nullptr, author, committer, nullptr,
                                   message.c_str(), tree, parent_list.size(), parent_list.data());
        if (rc < 0) return fail(git_failure(rc));
        return id;
    }

    // Where the reference must still be when the signed commit lands on it:
    // at the first parent, or nowhere yet for a root commit.
    std::string target;
    std::optional<git_oid> expected;
    if (update_ref) {
        target = move_target(repo, *update_ref);
        if (!parent_list.empty()) expected = *git_commit_id(parent_list[0]);
        // Checked before the signer starts, so a stale commit fails early. This does not cover the
        // time the signer takes, so `move_ref_from` compares again at the end.
        if (!still_at(repo, target, expected)) return fail(moved_error(target));
    }

    Buf rendered;
    // The signature covers exactly these bytes, so the same `text` must go both to the signer and
    // to the stored commit. Rendering it again or editing it in between would invalidate the
    // signature.
    if (int rc = git_commit_create_buffer(&rendered, repo, author, committer, nullptr, message.c_str(), tree,
                                          parent_list.size(), parent_list.data());
        rc < 0)
        return fail(git_failure(rc));
    std::string text = rendered.str();
    if (!is_utf8(text)) return fail(own_error("the commit could not be read back as text"));

    Config cfg;
    if (int rc = git_repository_config(out(cfg), repo); rc < 0)
        return fail(own_error(Error{Error::Run{"git config", git_failure(rc).message}}.text()));
    auto key = config_string(cfg.get(), "user.signingkey");

    // Starts out as the x509 failure, which is why that case below only breaks.
    Result<std::string, Error> signed_ = fail(Error{Error::Unsupported{"x509"}});
    switch (*format) {
    case SignFormat::X509: break;
    case SignFormat::OpenPgp: signed_ = sign_openpgp(cfg.get(), key, text); break;
    case SignFormat::Ssh: signed_ = sign_ssh(cfg.get(), key, text); break;
    }
    if (!signed_) return fail(own_error(signed_.error().text()));
    std::string signature = std::move(*signed_);
    // libgit2 would write the final line feed as an extra blank header line.
    if (!signature.empty() && signature.back() == '\n') signature.pop_back();

    git_oid id;
    // Writes only the object and touches no reference. If moving the reference fails afterwards,
    // the commit stays in the object database with that reference not pointing to it.
    if (int rc = git_commit_create_with_signature(&id, repo, text.c_str(), signature.c_str(), nullptr); rc < 0)
        return fail(git_failure(rc));
    if (update_ref) {
        auto moved = move_ref_from(repo, target, id, message, expected);
        if (!moved) return moved.failure();
    }
    return id;
}

// Moves the reference whatever it holds now; `move_ref_from` is the variant that checks first.
GitResult<Reference> move_ref(git_repository* repo, const std::string& name, const git_oid& id,
                              const std::string& message) {
    std::string log = "commit: " + first_line(message);
    // Resolved first because creating a direct reference over a symbolic HEAD would detach it
    // instead of moving its branch.
    std::string target = move_target(repo, name);
    Reference moved;
    if (int rc = git_reference_create(out(moved), repo, target.c_str(), &id, 1, log.c_str()); rc < 0)
        return fail(git_failure(rc));
    return moved;
}

GitResult<Reference> move_ref_from(git_repository* repo, const std::string& name, const git_oid& id,
                                   const std::string& message, const std::optional<git_oid>& expected) {
    std::string log = "commit: " + first_line(message);
    std::string target = move_target(repo, name);
    Reference moved;
    // With an expected id, libgit2 replaces the reference only if it still holds that id. Without
    // one, the zero force flag makes creation fail if the name exists. So if the parent was A and
    // another process moved the branch to B, the result is a "moved" error and B stays.
    int rc = expected ? git_reference_create_matching(out(moved), repo, target.c_str(), &id, 1, &*expected, log.c_str())
                      : git_reference_create(out(moved), repo, target.c_str(), &id, 0, log.c_str());
    if (rc == GIT_EMODIFIED || rc == GIT_EEXISTS || rc == GIT_ENOTFOUND) {
        git_error_clear();
        return fail(moved_error(target));
    }
    if (rc < 0) return fail(git_failure(rc));
    return moved;
}

// A program that cannot be started gives `Run`; one that exits unsuccessfully, or succeeds with
// blank output where output is required, gives `Refused`.
Result<std::string, Error> run(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input, bool output_required) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Options options;
    options.input = input;
    auto ran = process::run(argv, options);
    if (!ran) {
        std::string detail = ran.error();
        // `Error::text` already says the program could not be run, so "could not start gpg: not
        // found" is cut to "not found".
        std::string prefix = "could not start " + program + ": ";
        if (detail.rfind(prefix, 0) == 0) detail = detail.substr(prefix.size());
        return fail(Error{Error::Run{program, detail}});
    }
    if (!ran->success()) return fail(Error{Error::Refused{program, refusal_reason(ran->err)}});
    if (!output_required) return std::string();
    std::string signature = lossy_utf8(ran->out);
    // Trimming serves only this test; the signature is returned with its whitespace intact.
    if (trim(signature).empty()) return fail(Error{Error::Refused{program, "it succeeded and produced no signature"}});
    return signature;
}

// Expands only a leading "~/": with HOME=/home/a, "~/.ssh/k" becomes "/home/a/.ssh/k". Forms such
// as "~name/k" or "$HOME/k" stay as they are, as does everything when HOME is unset or not UTF-8.
std::string shellexpand(const std::string& text) {
    if (text.rfind("~/", 0) != 0) return text;
    const char* home = ::getenv("HOME");
    if (!home || !is_utf8(home)) return text;
    return std::string(home) + "/" + text.substr(2);
}

}  // namespace velmor_core::signing
