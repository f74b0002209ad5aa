/*
 * Exports commits as mail-format patch files and applies such files by running `git am`. On the
 * way out, export_commits turns each commit into one text of headers, message, `---` and diff, and
 * writes it under a numbered name built from the subject. On the way in, apply starts a series,
 * and cont, skip and abort steer one that has stopped, all three through run_am. What is known
 * about a running series is kept on disk in git's `rebase-apply` folder, not in memory, and
 * in_progress, landed and series_total read it from there. Failures come back as an Error whose
 * kind picks the wording in display().
 */
#include "velmor_core/rewrite/patches.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "velmor_core/process.hpp"
#include "velmor_core/text.hpp"

namespace fs = std::filesystem;

namespace velmor_core::patches {

namespace {

// Stands in for an author e-mail that is not valid UTF-8.
constexpr const char* kUnknownEmail = "unknown@unknown.invalid";

Error git_error(GitError e) {
    Error err;
    err.kind = Error::Kind::Git;
    err.git = std::move(e);
    return err;
}

Error error(Error::Kind kind, std::string text) {
    Error err;
    err.kind = kind;
    err.text = std::move(text);
    return err;
}

// Division that rounds down instead of toward zero, which mail_date needs for times before 1970.
// For a = -1 and b = 86400, plain division gives 0 with remainder -1; the signs differ, so the
// result becomes -1. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Pads to at least two digits: 7 gives "07", while 123 stays "123".
std::string two(long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02ld", v);
    return buf;
}

std::string trim(std::string s) {
    const char* ws = " \t\n\r\f\v";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A string of nothing but whitespace has no last character to keep, so the npos case erases from 0
// and leaves it empty.
std::string trim_end(std::string s) {
    std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
    s.erase(e == std::string::npos ? 0 : e + 1);
    return s;
}

// Callback for git_diff_print, called once per piece of the patch; the payload is the std::string
// being built. libgit2 passes the leading '+', '-' or ' ' of a content line apart from its bytes,
// so it is put back here. File headers, hunk headers and binary data arrive complete and get no
// prefix.
int append_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto* text = static_cast<std::string*>(payload);
    switch (line->origin) {
        case GIT_DIFF_LINE_CONTEXT:
        case GIT_DIFF_LINE_ADDITION:
        case GIT_DIFF_LINE_DELETION: text->push_back(line->origin); break;
        default: break;
    }
    // The bytes the diff holds: a file in another encoding, or with CR LF
    // endings, must come back as it was.
    text->append(line->content, line->content_len);
    // Any other value would make git_diff_print stop and report an error.
    return 0;
}

// Builds the patch of a commit against its first parent; further parents of a merge are not looked
// at. For a root commit parent_tree stays null, which libgit2 treats as an empty tree, so every
// file shows up as added.
GitResult<std::string> diff_text(git_repository* repo, const git_commit* commit) {
    Tree tree;
    if (int rc = git_commit_tree(out(tree), commit); rc < 0) return fail(git_failure(rc));
    Tree parent_tree;
    if (git_commit_parentcount(commit) > 0) {
        // A parent that cannot be read must not turn the patch into one that
        // adds every file.
        Commit parent;
        if (int rc = git_commit_parent(out(parent), commit, 0); rc < 0) return fail(git_failure(rc));
        if (int rc = git_commit_tree(out(parent_tree), parent.get()); rc < 0) return fail(git_failure(rc));
    }
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // Puts the contents of binary files into the patch. Without this flag the patch would only say
    // that they differ, and `git am` could not apply it.
    options.flags |= GIT_DIFF_SHOW_BINARY;
    Diff diff;
    if (int rc = git_diff_tree_to_tree(out(diff), repo, parent_tree.get(), tree.get(), &options); rc < 0)
        return fail(git_failure(rc));
    std::string text;
    if (int rc = git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, append_line, &text); rc < 0)
        return fail(git_failure(rc));
    return text;
}

// The text of a commit written in another encoding (its `encoding`
// header), turned into UTF-8 as git format-patch does; absent when the
// commit names no encoding, names UTF-8, or the text does not convert.
std::optional<std::string> to_utf8(const git_commit* commit, const char* text) {
    const char* encoding = git_commit_message_encoding(commit);
    if (!encoding || !text) return std::nullopt;
    std::string name;
    // Upper-cases ASCII letters by hand, so the comparison does not depend on the process locale:
    // "utf-8" and "Utf-8" both match.
    for (const char* c = encoding; *c; ++c) name += char(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    if (name == "UTF-8" || name == "UTF8") return std::nullopt;
    iconv_t cd = ::iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // iconv wants a pointer to non-const input and moves it forward as it reads, so it works on a
    // copy.
    std::string in = text, result;
    char* from = in.data();
    std::size_t left = in.size();
    char buf[4096];
    bool ok = true;
    // Each round converts as much as fits into buf, and iconv itself advances `from` and lowers
    // `left`. E2BIG only means that buf is full, so the loop empties it and goes on. Any other
    // error, such as an invalid or cut-off sequence, gives up the whole conversion.
    while (left > 0) {
        char* to = buf;
        std::size_t room = sizeof buf;
        std::size_t rc = ::iconv(cd, &from, &left, &to, &room);
        result.append(buf, std::size_t(to - buf));
        if (rc == std::size_t(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    // A call with no input writes out what the converter still holds back; encodings with shift
    // states may otherwise lose their last characters.
    if (ok) {
        char* to = buf;
        std::size_t room = sizeof buf;
        ok = ::iconv(cd, nullptr, nullptr, &to, &room) != std::size_t(-1);
        result.append(buf, std::size_t(to - buf));
    }
    ::iconv_close(cd);
    if (!ok || !is_utf8(result)) return std::nullopt;
    return result;
}

// The first paragraph of a message with its lines joined by single blanks,
// as libgit2's summary of a commit makes it.
std::string summary_of(const std::string& message) {
    // Newlines before the text do not count as the end of a paragraph; a message made only of
    // newlines has an empty summary.
    std::size_t at = message.find_first_not_of('\n');
    if (at == std::string::npos) return {};
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::string summary;
    // Start of the whitespace run being held back, or npos when there is none. A run is written
    // only once a visible character follows it, so trailing whitespace never reaches the summary.
    std::size_t run = std::string::npos;
    bool run_has_newline = false;
    for (std::size_t i = at; i < message.size(); ++i) {
        char c = message[i];
        if (c == '\n') {
            // placeholder
            std::size_t next = i + 1;
            while (next < message.size() && space(message[next]) && message[next] != '\n') ++next;
            // The next line is blank or there is none, so the paragraph ends here. A line holding
            // only spaces or tabs counts as blank too.
            if (next >= message.size() || message[next] == '\n') break;
        }
        if (space(c)) {
            if (run == std::string::npos) {
                run = i;
                run_has_newline = false;
            }
            run_has_newline = run_has_newline || c == '\n';
            continue;
        }
        if (run != std::string::npos) {
            // A run that crosses a line break shrinks to one blank, while a run inside a line is
            // copied as it is. "Fix a\n  b\n\nBody" thus becomes "Fix a b": the newline and two
            // spaces turn into one blank, and the empty line ends the loop before "Body".
            if (run_has_newline)
                summary += ' ';
            else
                summary.append(message, run, i - run);
            run = std::string::npos;
        }
        summary += c;
    }
    return summary;
}

// Prefers the converted message. When to_utf8 has nothing to give, libgit2's own summary of the
// raw message is used, and a summary that is not valid UTF-8 is replaced by a fixed text, because
// the mail declares itself as UTF-8.
std::string subject_of(const git_commit* commit) {
    if (auto message = to_utf8(commit, git_commit_message(commit))) return summary_of(*message);
    const char* summary = git_commit_summary(const_cast<git_commit*>(commit));
    if (!summary) {
        // A missing summary is treated as an empty subject, so libgit2's error state is cleared
        // lest a later caller take it for its own failure.
        git_error_clear();
        return {};
    }
    if (!is_utf8(summary)) return "(no subject)";
    return summary;
}

// Takes what follows the first empty line, without trailing whitespace. A message with no empty
// line, or one that is not valid UTF-8, yields an empty body.
std::string body_of(const git_commit* commit) {
    auto converted = to_utf8(commit, git_commit_message(commit));
    // The pointer may refer to the buffer inside `converted`, which therefore has to live as long
    // as `message` is in use.
    const char* message = converted ? converted->c_str() : git_commit_message(commit);
    if (!message || !is_utf8(message)) return {};
    std::string m = message;
    std::size_t at = m.find("\n\n");
    if (at == std::string::npos) return {};
    return trim_end(m.substr(at + 2));
}

// Composes the complete mail for one commit. `position` counts from 1. `subject` is an output:
// export_commits needs the same subject again for the file name, and it is set before the diff is
// made, so it can be filled in even when the call fails.
GitResult<std::string> mail_text(git_repository* repo, const git_commit* commit, std::size_t position,
                                 std::size_t total, std::string& subject) {
    const git_signature* author = git_commit_author(commit);
    // The author line is in the commit's encoding too.
    auto name_utf8 = author ? to_utf8(commit, author->name) : std::nullopt;
    auto email_utf8 = author ? to_utf8(commit, author->email) : std::nullopt;
    // Tried in order: the converted name, the raw name if it is already valid UTF-8, then a
    // placeholder. The e-mail below follows the same order, so the headers hold valid UTF-8 in
    // each case.
    std::string name = name_utf8                                         ? *name_utf8
                       : author && author->name && is_utf8(author->name) ? author->name
                                                                          : "Unknown";
    std::string email = email_utf8                                           ? *email_utf8
                        : author && author->email && is_utf8(author->email) ? author->email
                                                                             : kUnknownEmail;
    subject = subject_of(commit);
    std::string body = body_of(commit);
    auto diff = diff_text(repo, commit);
    if (!diff) return std::move(diff).failure();

    std::string text;
    // The extra 512 bytes are only a guess at the headers and the message; the string still grows
    // if they are longer.
    text.reserve(diff->size() + 512);
    // The mbox separator line. The date is the fixed one that git format-patch writes too, not the
    // date of the commit, which stands in the Date header.
    text += "From " + hex(*git_commit_id(commit)) + " Mon Sep 17 00:00:00 2001\n";
    text += "From: " + name + " <" + email + ">\n";
    text += "Date: " + mail_date(author ? author->when.time : 0, author ? author->when.offset : 0) + "\n";
    // Only a series is numbered: the second of three commits gets "[PATCH 2/3]", a single commit
    // plain "[PATCH]". `git am` strips the bracketed part from the subject.
    if (total >= 2)
        text += "Subject: [PATCH " + std::to_string(position) + "/" + std::to_string(total) + "] " + subject + "\n";
    else
        text += "Subject: [PATCH] " + subject + "\n";
    text += "MIME-Version: 1.0\n";
    text += "Content-Type: text/plain; charset=UTF-8\n";
    text += "Content-Transfer-Encoding: 8bit\n";
    text += "\n";
    if (!body.empty()) text += body + "\n";
    // `git am` ends the commit message at this line; what comes after it is read as the patch.
    text += "---\n";
    text += *diff;
    // The "-- " line, with its trailing blank, is the usual mail signature mark and closes the
    // patch text.
    text += "-- \nvelmor\n\n";
    return text;
}

// Writes the whole text, creating or replacing the file; an errno on failure.
int write_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    std::size_t done = 0;
    // write may take fewer bytes than it was offered, so the loop continues at `done` until
    // everything is out. A call interrupted by a signal is simply repeated.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) return errno;
    return 0;
}

// `git am` with the arguments, in the working tree, with nothing inherited
// that could point it at another repository.
PatchResult<process::Output> run_git_am(const std::string& workdir, std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "am"};
    for (auto& a : args) argv.push_back(std::move(a));
    process::Options options;
    options.cwd = workdir;
    for (const char* var : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                            "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE"})
        options.env[var] = std::nullopt;
    auto run = process::run(argv, options);
    if (!run) {
        // The runner says "could not start git: REASON"; the reason is ours to show.
        std::string reason = run.error();
        const std::string prefix = "could not start git: ";
        // display() puts its own "git could not be run: " in front, so the runner's prefix would
        // say the same thing twice. A message without that prefix is kept whole.
        if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
        return fail(error(Error::Kind::Run, std::move(reason)));
    }
    return std::move(*run);
}

}  // namespace

std::string Error::display() const {
    switch (kind) {
        case Kind::Git: return git.message;
        case Kind::Write: return "could not write the patch: " + text;
        case Kind::Run: return "git could not be run: " + text;
        case Kind::Failed: return text;
        case Kind::Empty: return "that range contains no commits";
    }
    return text;
}

// Formats a Unix time as a mail date in the author's own zone. Time 0 with offset -60 gives local
// = -3600, so days = -1 and secs = 82800, and the result is "Wed, 31 Dec 1969 23:00:00 -0100".
std::string mail_date(std::int64_t time, int offset_minutes) {
    // Starts at Thursday because day 0, 1 January 1970, was one.
    static const char* const weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t local = time + static_cast<std::int64_t>(offset_minutes) * 60;
    std::int64_t days = floor_div(local, 86400);
    std::int64_t secs = local - days * 86400;

    // Civil date from a day count (proleptic Gregorian calendar).
    std::int64_t z = days + 719468;
    // The calendar repeats every 400 years, or 146097 days. z counts days from 1 March of year 0,
    // and rounding down keeps `doe` within 0 to 146096 even for negative z.
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    // Year within the 400-year era, 0 to 399. The divisions take out the leap days so that 365
    // divides evenly.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March (0) to February (11), which puts the leap day at the end of
    // the year. With doy = 305, mp = 1527 / 153 = 9, the day is 305 - 275 + 1 = 31 and the month 9
    // + 3 = 12.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the previous March, so the calendar year
    // is one higher.
    if (month <= 2) ++year;

    // The remainder of a negative day count is negative in C++; adding 7 brings it back into the
    // table: -1 gives 6, "Wed".
    std::int64_t wd = ((days % 7) + 7) % 7;
    // The sign is written separately, so hours and minutes come from the absolute value: -330
    // becomes "-0530".
    int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::string text = weekdays[wd];
    text += ", " + std::to_string(day) + " " + months[month - 1] + " " + std::to_string(year) + " ";
    text += two(static_cast<long>(secs / 3600)) + ":" + two(static_cast<long>(secs / 60 % 60)) + ":" +
            two(static_cast<long>(secs % 60));
    text += offset_minutes >= 0 ? " +" : " -";
    text += two(off / 60) + two(off % 60);
    return text;
}

// Makes a subject fit for a file name: ASCII letters, digits, '.' and '_' stay, and each run of
// other bytes becomes one '-'. "Fix: a/b (v2)" gives "Fix-a-b-v2". A subject with nothing to keep
// gives an empty string.
std::string slug(const std::string& subject) {
    std::string s;
    bool gap = false;
    for (unsigned char c : subject) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (keep) {
            // The dash is written only when a kept character follows, so none appears at the start
            // or the end.
            if (gap && !s.empty()) s.push_back('-');
            gap = false;
            s.push_back(static_cast<char>(c));
        } else {
            gap = true;
        }
    }
    while (!s.empty() && s.back() == '-') s.pop_back();
    // Only ASCII is left by now, so the cut cannot split a character. It can leave a '-' at the
    // end, which is why the trimming is done again afterwards.
    if (s.size() > 52) s.resize(52);
    while (!s.empty() && s.back() == '-') s.pop_back();
    return s;
}

// Position 1 and "Fix a" give "0001-Fix-a.patch". The number keeps names within one export
// distinct even when subjects repeat, and sorts them in series order up to 9999.
std::string file_name(std::size_t position, const std::string& subject) {
    char num[32];
    std::snprintf(num, sizeof num, "%04zu", position);
    return std::string(num) + "-" + slug(subject) + ".patch";
}

// Writes one file per commit, numbered in the order of `commits`, so the caller must pass them in
// the order they are to be applied. The first failure ends the export, and files written before it
// stay in the folder.
PatchResult<std::vector<Written>> export_commits(git_repository* repo, const std::vector<git_oid>& commits,
                                                 const std::string& folder) {
    if (commits.empty()) return fail(error(Error::Kind::Empty, {}));
    std::vector<Written> written;
    written.reserve(commits.size());
    for (std::size_t i = 0; i < commits.size(); ++i) {
        auto commit = lookup_commit(repo, commits[i]);
        if (!commit) return fail(git_error(std::move(commit).error()));
        std::string subject;
        auto text = mail_text(repo, commit->get(), i + 1, commits.size(), subject);
        if (!text) return fail(git_error(std::move(text).error()));
        std::string path = (fs::path(folder) / file_name(i + 1, subject)).string();
        if (int err = write_file(path, *text); err != 0) return fail(error(Error::Kind::Write, os_error_text(err)));
        written.push_back(Written{std::move(path), std::move(subject)});
    }
    return written;
}

// git keeps this entry for as long as an `am` session is open. git_repository_path ends in a
// slash, so the name can be appended directly.
bool in_progress(git_repository* repo) {
    struct stat st;
    std::string entry = std::string(git_repository_path(repo)) + "rebase-apply";
    return ::lstat(entry.c_str(), &st) == 0;
}

namespace {

// A count git keeps in the session folder ("next", "last"): digits with an
// optional "+", else 0.
std::size_t session_count(git_repository* repo, const char* name) {
    // A file that is absent or cannot be opened counts as 0, the same as unusable content.
    std::ifstream in(std::string(git_repository_path(repo)) + "rebase-apply/" + name, std::ios::binary);
    if (!in) return 0;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = trim(buffer.str());
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    std::size_t value = 0;
    for (char c : text) {
        std::size_t next = value * 10 + static_cast<std::size_t>(c - '0');
        // If the multiplication wrapped around, dividing by 10 no longer gives the old value back.
        if (next / 10 != value) return 0;  // too large to be a count
        value = next;
    }
    return value;
}

// The commits HEAD gained since `before` (every commit of HEAD when there was none).
std::size_t commits_since(git_repository* repo, const std::optional<git_oid>& before) {
    // Walks from HEAD with everything reachable from `before` hidden, and counts what is left. Any
    // libgit2 failure, including a HEAD that names no commit yet, gives 0.
    git_oid now;
    if (git_reference_name_to_id(&now, repo, "HEAD") < 0) return 0;
    Revwalk walk;
    if (git_revwalk_new(out(walk), repo) < 0) return 0;
    if (git_revwalk_push(walk.get(), &now) < 0) return 0;
    if (before && git_revwalk_hide(walk.get(), &*before) < 0) return 0;
    std::size_t n = 0;
    git_oid id;
    while (git_revwalk_next(&id, walk.get()) == 0) ++n;
    return n;
}

// Absent when HEAD cannot be resolved, as on a branch without commits; commits_since then counts
// the whole history.
std::optional<git_oid> head_id(git_repository* repo) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, "HEAD") < 0) return std::nullopt;
    return id;
}

}  // namespace

// "next" is the 1-based number of the patch git is working on, so 3 means that two are behind it.
// The test for 0 keeps an unreadable count from wrapping to a huge number.
std::size_t landed(git_repository* repo) {
    std::size_t next = session_count(repo, "next");
    return next > 0 ? next - 1 : 0;
}

std::size_t series_total(git_repository* repo) { return session_count(repo, "last"); }

// Starts a series from patch files. Exit status 0 means done; otherwise an open session means that
// git stopped at a patch and waits for cont, skip or abort, and no session means that nothing is
// left to resume, which is an error.
PatchResult<AmOutcome> apply(git_repository* repo, const std::vector<std::string>& files) {
    if (files.empty()) return fail(error(Error::Kind::Empty, {}));
    const char* workdir = git_repository_workdir(repo);
    if (!workdir)
        return fail(error(Error::Kind::Failed, "a bare repository has no working tree to apply a patch to"));
    // git would refuse and leave the other session as it is: that is no stop
    // of this series.
    if (in_progress(repo))
        return fail(error(Error::Kind::Failed,
                          "a patch series is already being applied here — continue, skip or abort it first"));
    // --3way lets git fall back to a merge when a patch does not fit directly; "--" keeps a file
    // name that begins with a dash from being read as an option.
    std::vector<std::string> args = {"--3way", "--"};
    for (const auto& f : files) {
        std::error_code ec;
        fs::path absolute = fs::absolute(fs::path(f), ec);
        // git runs in the working tree, so a path relative to this process would point elsewhere
        // there. If it cannot be made absolute, it is passed as given.
        args.push_back(ec ? f : absolute.string());
    }
    // A file may hold several patches (a mailbox): the count is of the commits made.
    auto before = head_id(repo);
    VELMOR_TRY(run, run_git_am(workdir, std::move(args)));
    if (run.status == 0) return AmOutcome::done(commits_since(repo, before));
    std::string message = trim(lossy_utf8(run.err));
    // Standard error comes first; standard output is used only when that is blank.
    if (message.empty()) message = trim(lossy_utf8(run.out));
    if (in_progress(repo)) return AmOutcome::stopped(std::move(message), landed(repo), series_total(repo));
    return fail(error(Error::Kind::Failed, std::move(message)));
}

// Runs `git am` with a single session flag and reads the result from both the exit status and the
// session folder. The folder has to be checked after the run, since git removes it when the series
// ends. The 0 in done(0) is not a measured count: unlike apply, this function does not compare
// HEAD before and after.
PatchResult<AmOutcome> run_am(git_repository* repo, const std::string& flag) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return fail(error(Error::Kind::Failed, "a bare repository has no working tree"));
    VELMOR_TRY(run, run_git_am(workdir, {flag}));
    bool session = in_progress(repo);
    if (run.status == 0 && !session) return AmOutcome::done(0);
    // git says why it will not go on ("You still have unmerged paths…") on
    // its standard output.
    std::string message = trim(lossy_utf8(run.err));
    if (message.empty()) message = trim(lossy_utf8(run.out));
    if (session) return AmOutcome::stopped(std::move(message), landed(repo), series_total(repo));
    if (run.status == 0) return AmOutcome::done(0);
    return fail(error(Error::Kind::Failed, std::move(message)));
}

PatchResult<AmOutcome> cont(git_repository* repo) { return run_am(repo, "--continue"); }

PatchResult<AmOutcome> skip(git_repository* repo) { return run_am(repo, "--skip"); }

PatchResult<AmOutcome> abort(git_repository* repo) {
    VELMOR_TRY(outcome, run_am(repo, "--abort"));
    (void)outcome;
    return AmOutcome::done(0);
}

}  // namespace velmor_core::patches
