/*
 * Suggests ignore rules for a path, previews what a rule would hide, and appends a rule to
 * .gitignore or info/exclude. A preview loads the existing rules into scan::IgnoreRules, adds the
 * tried rule above them, walks the working tree for untracked paths and then goes through the
 * sorted index for tracked ones. When the rules cannot be loaded or read that way, it starts over
 * with libgit2, which holds the rule in memory for the time of the query. Previews write nothing;
 * ignore_in trims the rule, looks for an equal line and appends only if there is none.
 */
#include "velmor_core/worktree/ignore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "ignore_rules.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::worktree {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims white space at both ends, but keeps a trailing blank that a backslash
// escapes ("name\ "), which Git reads as part of the rule.
std::string trim_rule(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    size_t end = e;
    while (end > b && is_blank(s[end - 1])) --end;
    // The first blank that was cut is put back if an odd number of backslashes stands before it.
    // "a\" with two spaces after it keeps one of them; after "a\\" the backslashes escape each
    // other, so the blank goes.
    if (end < e && (s[end] == ' ' || s[end] == '\t')) {
        size_t slashes = 0;
        while (end - slashes > b && s[end - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 1) ++end;
    }
    return std::string(s.substr(b, end - b));
}

// A name written so that Git's ignore matching reads it literally.
std::string literal(std::string_view s, bool last) {
    size_t keep = s.size();
    if (last)
        while (keep > 0 && (s[keep - 1] == ' ' || s[keep - 1] == '\t')) --keep;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' || c == '*' || c == '?' || c == '[' || i >= keep) out += '\\';
        out += c;
    }
    return out;
}

std::string quoted(const std::string& path) {
    std::string out = "\"";
    // The unsigned type matters: bytes from 0x80 up must not compare as negative, so UTF-8 names
    // pass unchanged while control bytes become escapes and the message stays on one line.
    for (unsigned char c : path) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

GitError system_failure(const char* what, const std::string& path, int err) {
    return own_error(std::string(what) + " " + quoted(path) + ": " + os_error_text(err));
}

// The whole content of an ignore file; absent when it does not exist.
// Anything but a regular file is refused, and so is text that is not UTF-8:
// neither is ever replaced.
GitResult<std::optional<std::string>> read_ignore_file(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Absence is kept apart from an empty file, because append_to creates the one and opens
        // the other.
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(system_failure("could not read", path, errno));
    }
    if (!S_ISREG(st.st_mode))
        return fail(own_error(quoted(path) + " is not a regular file — rules are only added to a plain file"));
    // A link that takes the file's place after the lstat makes this open fail instead of being
    // followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(system_failure("could not read", path, errno));
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so it is saved first.
            int err = errno;
            ::close(fd);
            return fail(system_failure("could not read", path, err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!is_utf8(text))
        return fail(own_error(quoted(path) + " is not UTF-8 text — fix it by hand before adding rules to it"));
    return std::optional<std::string>(std::move(text));
}

bool holds_rule(const std::string& text, const std::string& rule) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t line_end = end;
        if (lf != std::string::npos && line_end > start && text[line_end - 1] == '\r') --line_end;
        // Each line is trimmed the way the new rule was, so "  *.o  " in the file counts as "*.o".
        if (trim_rule(std::string_view(text).substr(start, line_end - start)) == rule) return true;
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return false;
}

// Appends to the file without ever following a symbolic link; a file that
// did not exist is created, one that appeared meanwhile is not written.
GitStatus append_to(const std::string& path, bool existed, const std::string& addition) {
    // O_APPEND puts each write at the current end, so existing text is not overwritten. For a new
    // file, O_EXCL makes the open fail if anything, even a link, has turned up at the path.
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (!existed) flags |= O_CREAT | O_EXCL;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return fail(system_failure("could not write", path, errno));
    struct stat st;
    // Asked of the descriptor, not the path, so the file that is checked is the one that gets
    // written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(own_error(quoted(path) + " is not a regular file — rules are only added to a plain file"));
    }
    size_t done = 0;
    // write may take just a part, so the loop goes on from what is done so far.
    while (done < addition.size()) {
        ssize_t n = ::write(fd, addition.data() + done, addition.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(system_failure("could not write", path, err));
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) return fail(system_failure("could not write", path, errno));
    return {};
}

bool should_ignore(git_repository* repo, const char* path) {
    int ignored = 0;
    // A failed query counts as not ignored.
    return git_status_should_ignore(&ignored, repo, path) == 0 && ignored == 1;
}

}  // namespace

// The exact file comes first, then its extension, then its folders from the nearest outwards.
// "src/gen/a.log" gives "/src/gen/a.log", "*.log", "/src/gen/" and "/src/". The leading slash ties
// a rule to the top folder; without it "/src/"'s name would match at any depth.
std::vector<Candidate> ignore_candidates(const std::string& path) {
    std::string_view p = path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    std::vector<Candidate> out;
    out.push_back({"/" + literal(p, true), CandidateKind::File});

    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    size_t dot = name.rfind('.');
    // A dot at the start or end makes no extension: ".profile" and "name." get no such rule, and
    // "a.tar.gz" gives "*.gz".
    if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size())
        out.push_back({"*." + literal(name.substr(dot + 1), true), CandidateKind::Kind});

    size_t end = p.size();
    while (end > 0) {
        size_t at = p.rfind('/', end - 1);
        if (at == std::string_view::npos) break;
        if (at != 0) out.push_back({"/" + literal(p.substr(0, at), false) + "/", CandidateKind::Directory});
        end = at;
    }
    return out;
}

IgnoreAnswer can_ignore(git_repository* repo, const std::string& path) {
    Index index;
    int rc = git_repository_index(out(index), repo);
    // The index is asked first because ignore rules have no effect on a tracked path, even one
    // they match.
    if (rc == 0 && git_index_get_bypath(index.get(), path.c_str(), 0)) return IgnoreAnswer::Tracked;
    return should_ignore(repo, path.c_str()) ? IgnoreAnswer::Already : IgnoreAnswer::Yes;
}

namespace {

// libgit2's preview, for rule files the in-memory reader leaves to libgit2.
GitResult<Preview> preview_by_libgit2(git_repository* repo, const std::string& rule,
                                      const std::vector<std::string>& index_paths) {
    Preview preview;

    // From here on the rule sits in libgit2's memory for this repository, so no return may come
    // before git_ignore_clear_internal_rules below, or later status queries would still apply it.
    if (int rc = git_ignore_add_rule(repo, rule.c_str()); rc < 0) return fail(git_failure(rc));

    git_status_options opts;
    git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
    opts.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED |
                  GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    opts.flags &= ~static_cast<unsigned>(GIT_STATUS_OPT_INCLUDE_UNMODIFIED);
    StatusList list;
    int status_rc = git_status_list_new(out(list), repo, &opts);
    GitError status_error;
    if (status_rc < 0) {
        // The error is taken now, before further calls can replace it, but returned only after the
        // rule is removed.
        status_error = git_failure(status_rc);
    } else {
        for (size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
            const git_status_entry* e = git_status_byindex(list.get(), i);
            if (!e || !(e->status & GIT_STATUS_IGNORED)) continue;
            const git_diff_delta* d = e->index_to_workdir ? e->index_to_workdir : e->head_to_index;
            if (!d) continue;
            const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
            if (!p || !is_utf8(p)) continue;
            if (should_ignore(repo, p)) preview.ignored.emplace_back(p);
        }
        // The status list asked for above gives ignored entries of the working tree; tracked paths
        // have to be tested one by one.
        for (const auto& p : index_paths)
            if (should_ignore(repo, p.c_str())) preview.tracked.push_back(p);
    }

    if (int rc = git_ignore_clear_internal_rules(repo); rc < 0) return fail(git_failure(rc));
    if (status_rc < 0) return fail(std::move(status_error));
    std::sort(preview.ignored.begin(), preview.ignored.end());
    std::sort(preview.tracked.begin(), preview.tracked.end());
    return preview;
}

// What the rules hide, read as git reads them: the working tree walked
// folder by folder with each folder's rules, the rule being tried above all
// of them.
class PreviewWalk {
public:
    // Both references must outlive the walk. Each parent of a tracked path is recorded:
    // "a/b/c.txt" adds "a" and "a/b", which later tells the folders that may be listed as one line
    // from those that must be walked.
    PreviewWalk(scan::IgnoreRules& rules, const std::unordered_map<std::string, std::uint32_t>& tracked)
        : rules_(rules), tracked_(tracked) {
        for (const auto& [path, mode] : tracked)
            for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                holding_.insert(path.substr(0, slash));
    }

    // Untracked files the rules hide, below the folder open at `fd` (its
    // path `prefix`, "" or ending in "/"). A hidden folder that holds no
    // tracked file is listed once, as its path and "/". False when a
    // folder's rules cannot be read the way git reads them.
    bool untracked(int fd, const std::string& prefix, bool hidden, std::vector<std::string>& out) {
        // The descriptor belongs to this call and is closed on each way out, by closedir once
        // fdopendir has taken it. Rules inside a hidden folder are not entered, since git lets no
        // rule bring back a path below an excluded folder; enter and leave therefore hang on the
        // same condition.
        if (!hidden && !rules_.enter(fd, prefix)) {
            ::close(fd);
            return false;
        }
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            // The level pushed by enter must come off here as well. A folder that cannot be listed
            // adds nothing and does not end the walk.
            if (!hidden) rules_.leave();
            return true;
        }
        bool ok = true;
        while (auto* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == ".git") continue;
            std::string path = prefix + name;
            if (!is_utf8(path)) continue;
            bool folder = e->d_type == DT_DIR;
            // Some file systems do not fill in d_type. The lookup does not follow links, so a link
            // to a folder counts as a file, as it does for git.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                folder = S_ISDIR(st.st_mode);
            }
            auto known = tracked_.find(path);
            if (!folder) {
                // Tracked paths are left out even when a rule matches them; tracked_matches
                // collects those.
                if (known == tracked_.end() && (hidden || rules_.ignored(path, false))) out.push_back(path);
                continue;
            }
            if (known != tracked_.end() && known->second == GIT_FILEMODE_COMMIT) continue;  // a submodule
            // Hiding passes down to everything below. The rules must not be asked inside a hidden
            // folder, because its own level was never pushed.
            bool folder_hidden = hidden || rules_.ignored(path, true);
            int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            // A folder with tracked files is walked even when hidden, and its untracked files are
            // listed singly. The others can end here as one line.
            if (!holding_.count(path)) {
                // A repository of its own is one thing to git.
                struct stat st;
                if (::fstatat(sub, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    ::close(sub);
                    if (folder_hidden) out.push_back(path + "/");
                    continue;
                }
                if (folder_hidden) {
                    // holds_a_file closes the descriptor. A visible folder does not enter this
                    // branch and is walked below.
                    if (holds_a_file(sub)) out.push_back(path + "/");
                    continue;
                }
            }
            if (!untracked(sub, path + "/", folder_hidden, out)) {
                // Each caller up the recursion still closes its listing and takes off its rule
                // level before passing the failure on.
                ok = false;
                break;
            }
        }
        ::closedir(d);
        if (!hidden) rules_.leave();
        return ok;
    }

private:
    scan::IgnoreRules& rules_;
    const std::unordered_map<std::string, std::uint32_t>& tracked_;
    std::unordered_set<std::string> holding_;  // folders that hold tracked paths

    // Whether a file (or link) lies anywhere below the folder open at `fd`,
    // which is closed: git lists no empty folder.
    static bool holds_a_file(int fd) {
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return false;
        }
        bool found = false;
        while (!found) {
            // The search stops at the first entry that is not a folder, at any depth.
            auto* e = ::readdir(d);
            if (!e) break;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            struct stat st;
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISDIR(st.st_mode)) {
                found = true;
            } else {
                int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // A folder that cannot be opened counts as empty.
                if (sub >= 0) found = holds_a_file(sub);
            }
        }
        ::closedir(d);
        return found;
    }
};

// Tracked paths the rules match, as git's `ls-files -c -i` finds them: a
// path below a hidden folder is matched, and a path's kind is its entry's
// (a link is a file, a submodule a folder). False when a folder's rules
// cannot be read the way git reads them.
bool tracked_matches(scan::IgnoreRules& rules, const std::string& workdir,
                     const std::vector<std::pair<std::string, std::uint32_t>>& entries, std::vector<std::string>& out) {
    // One folder on the way down to the current path. This stack and the folder levels inside
    // `rules` grow and shrink together.
    struct Level {
        std::string prefix;  // "" or ending in "/"
        // -1 when the folder could not be opened, for example because it is gone from disk;
        // nothing below it is opened then either.
        int fd;
        bool hidden;
    };
    std::vector<Level> levels;
    int top = ::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0 || !rules.enter(top, "")) {
        if (top >= 0) ::close(top);
        return false;
    }
    levels.push_back({"", top, false});
    bool ok = true;
    // The entries must be sorted: paths in one folder are then neighbours, so a folder is entered
    // once. Going from "a/b/x" to "a/c" closes "a/b/" and keeps "a/" open.
    for (const auto& [path, mode] : entries) {
        // The top level is never taken off. As prefixes end in "/", "ab/c" is not mistaken for a
        // path below "a/".
        while (levels.size() > 1 && path.compare(0, levels.back().prefix.size(), levels.back().prefix) != 0) {
            if (levels.back().fd >= 0) ::close(levels.back().fd);
            rules.leave();
            levels.pop_back();
        }
        // The search starts behind the folder already open, so just the new ones are entered: from
        // "a/" to "a/b/c/x" these are "a/b/" and "a/b/c/".
        for (std::size_t slash = path.find('/', levels.back().prefix.size()); ok && slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string folder = path.substr(0, slash);
            // The push_back below may move the stack's storage, so this reference must not be used
            // after it.
            const Level& up = levels.back();
            bool hidden = up.hidden || rules.ignored(folder, true);
            // The folder is opened by its last part, relative to its parent: "a/b" below "a/" is
            // opened as "b".
            int fd = up.fd < 0 ? -1
                               : ::openat(up.fd, folder.c_str() + up.prefix.size(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                // On failure the level is still pushed below, so that its descriptor gets closed
                // at the end.
                ok = rules.enter(fd, folder + "/");
            } else {
                // An empty level keeps the later leave calls in step.
                rules.enter_without_rules(folder + "/");
            }
            levels.push_back({folder + "/", fd, hidden});
        }
        if (!ok) break;
        if (levels.back().hidden || rules.ignored(path, mode == GIT_FILEMODE_COMMIT)) out.push_back(path);
    }
    // Only descriptors are given back; the rule levels entered last stay in `rules`.
    for (auto& level : levels)
        if (level.fd >= 0) ::close(level.fd);
    return ok;
}

}  // namespace

GitResult<Preview> ignore_preview(git_repository* repo, const std::string& pattern) {
    std::string rule = trim_rule(pattern);
    Preview preview;
    if (rule.empty()) return preview;

    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(git_failure(rc));
    std::vector<std::string> index_paths;
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    // A path in conflict has several index entries. emplace takes the first, so `entries` holds
    // the path once.
    std::unordered_map<std::string, std::uint32_t> tracked;
    for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        if (!e || !e->path) continue;
        // A path that is not UTF-8 cannot be shown, but still keeps its
        // folder from counting as untracked.
        if (tracked.emplace(e->path, e->mode).second && is_utf8(e->path)) entries.emplace_back(e->path, e->mode);
        if (is_utf8(e->path)) index_paths.emplace_back(e->path);
    }

    const char* workdir = git_repository_workdir(repo);
    scan::IgnoreRules rules;
    // A bare repository has no working tree. Falling back hands the same rule to libgit2.
    if (!workdir || !rules.load(repo)) return preview_by_libgit2(repo, rule, index_paths);
    rules.add_rule(rule);
    int top = ::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return preview_by_libgit2(repo, rule, index_paths);
    PreviewWalk walk(rules, tracked);
    // The walk closes `top`. On success it leaves the rule levels as it found them, which
    // tracked_matches needs, as it enters the top folder again; on failure the partial list is
    // thrown away.
    if (!walk.untracked(top, "", false, preview.ignored)) return preview_by_libgit2(repo, rule, index_paths);
    std::sort(entries.begin(), entries.end());
    if (!tracked_matches(rules, workdir, entries, preview.tracked)) return preview_by_libgit2(repo, rule, index_paths);
    // Both ways of previewing sort their lists, so the order does not depend on which one
    // answered.
    std::sort(preview.ignored.begin(), preview.ignored.end());
    std::sort(preview.tracked.begin(), preview.tracked.end());
    return preview;
}

GitStatus ignore_in(git_repository* repo, const std::string& pattern, bool private_) {
    std::string rule = trim_rule(pattern);
    if (rule.empty()) return fail(own_error("an ignore rule cannot be empty"));
    // The length is given because a NUL would otherwise end the literal. Breaks at either end were
    // already trimmed, so this finds those inside.
    if (rule.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return fail(own_error("an ignore rule must be one line — remove the line breaks and NUL characters"));

    std::string file;
    if (private_) {
        // Where git and libgit2 read it, also for a linked worktree.
        std::filesystem::path info = std::filesystem::path(git_repository_commondir(repo)) / "info";
        std::error_code ec;
        std::filesystem::create_directories(info, ec);
        if (ec) return fail(system_failure("could not create", info.string(), ec.value()));
        file = (info / "exclude").string();
    } else {
        const char* workdir = git_repository_workdir(repo);
        if (!workdir) return fail(own_error("a bare repository has nothing to ignore"));
        file = (std::filesystem::path(workdir) / ".gitignore").string();
    }

    VELMOR_TRY(old, read_ignore_file(file));
    std::string text = old.value_or(std::string());
    // A rule that is already there is a success, and the file stays untouched.
    if (holds_rule(text, rule)) return {};
    std::string addition;
    // Without this, a last line "*.o" that lacks its line feed would run together with a new "*.a"
    // into "*.o*.a".
    if (!text.empty() && text.back() != '\n') addition += '\n';
    addition += rule;
    addition += '\n';
    return append_to(file, old.has_value(), addition);
}

}  // namespace velmor_core::worktree
