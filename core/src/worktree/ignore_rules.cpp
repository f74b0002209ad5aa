// Git's ignore rules matched in memory; see ignore_rules.hpp.
#include "ignore_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmor_core::worktree::scan {

// ------------------------------------------------------------ wildcards

namespace {

// The two aborts spare useless retries. kNoMatch lets a star further out try a longer stretch;
// kAbortAll means the text ran out, so no longer stretch can help; kAbortToStarStar means a single
// star came to a slash, so only a star that may cross slashes can go on.
enum Match { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

// Character classes as git tells them: ASCII only.
bool ascii(unsigned char c) { return c < 0x80; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool is_xdigit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Vertical tab and form feed do not count, unlike in C's isspace.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_cntrl(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_print(unsigned char c) { return c >= 0x20 && c < 0x7f; }
bool is_graph(unsigned char c) { return c > 0x20 && c < 0x7f; }
bool is_punct(unsigned char c) { return is_graph(c) && !is_alnum(c); }

bool glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// The length is compared as well, because the name in the pattern is followed by ":]" and not by a
// NUL.
bool class_is(const unsigned char* s, std::size_t n, const char* name) {
    return std::strlen(name) == n && std::memcmp(s, name, n) == 0;
}

// Walks pattern and text side by side and calls itself to try what follows a star. Both must end
// in a NUL. With `pathname` set, "?", a set and a single star do not match a slash.
Match dowild(const unsigned char* p, const unsigned char* text, bool pathname) {
    const unsigned char* pattern = p;
    for (unsigned char p_ch; (p_ch = *p) != '\0'; ++text, ++p) {
        unsigned char t_ch = *text;
        // A star can match nothing, so it alone may meet the end of the text.
        if (t_ch == '\0' && p_ch != '*') return kAbortAll;
        switch (p_ch) {
            case '\\':
                // The next character literally; a final backslash matches nothing.
                p_ch = *++p;
                if (t_ch != p_ch) return kNoMatch;
                continue;
            default:
                if (t_ch != p_ch) return kNoMatch;
                continue;
            case '?':
                if (pathname && t_ch == '/') return kNoMatch;
                continue;
            case '*': {
                bool match_slash;
                if (*++p == '*') {
                    // p is at the second star here, so this is the character before the first one;
                    // it lies before `pattern` when the stars open the pattern.
                    const unsigned char* prev = p - 2;
                    while (*++p == '*') {
                    }
                    if ((prev < pattern || *prev == '/') &&
                        (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
                        // "**/" may match no folder at all: "a/**/b" matches "a/b".
                        if (p[0] == '/' && dowild(p + 1, text, pathname) == kMatch) return kMatch;
                        match_slash = true;
                    } else {
                        match_slash = !pathname;
                    }
                } else {
                    match_slash = !pathname;
                }
                if (*p == '\0') {
                    // A final "**" matches everything, a final "*" only what holds no slash.
                    if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
                    return kMatch;
                }
                // No retries are needed here, as this star cannot pass the slash and has just one
                // place to end.
                if (!match_slash && *p == '/') {
                    // One star before a slash matches the rest of this folder name.
                    const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
                    if (!slash) return kNoMatch;
                    text = reinterpret_cast<const unsigned char*>(slash);
                    break;  // the loop's step takes the slash
                }
                // Each round lets the star take one more character and tries the rest. For "*.o"
                // on "foo.o.o" the first dot leaves ".o" over, so the star grows until the second
                // dot matches.
                for (;;) {
                    if (t_ch == '\0') break;
                    // A literal after the star: skip to where the text has it.
                    if (!glob_special(*p)) {
                        p_ch = *p;
                        while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
                            if (t_ch == p_ch) break;
                            ++text;
                        }
                        if (t_ch != p_ch) return kNoMatch;
                    }
                    Match m = dowild(p, text, pathname);
                    if (m != kNoMatch) {
                        // A star that may cross slashes goes on after kAbortToStarStar; any other
                        // result that is not kNoMatch is final.
                        if (!match_slash || m != kAbortToStarStar) return m;
                    } else if (!match_slash && t_ch == '/') {
                        // This star may not take the slash, so the failure is passed outwards.
                        return kAbortToStarStar;
                    }
                    t_ch = *++text;
                }
                return kAbortAll;
            }
            case '[': {
                p_ch = *++p;
                if (p_ch == '^') p_ch = '!';
                bool negated = p_ch == '!';
                if (negated) p_ch = *++p;
                // Zero means that no range can start here. In "[a-c-e]" it is reset after "a-c",
                // so the second "-" stands for itself, as does one that comes first or last in the
                // set.
                unsigned char prev_ch = 0;
                bool matched = false;
                // The test for "]" comes after the first round, so a "]" right after the opening
                // is a member: "[]a]" matches "]" or "a".
                do {
                    if (!p_ch) return kAbortAll;
                    if (p_ch == '\\') {
                        p_ch = *++p;
                        if (!p_ch) return kAbortAll;
                        if (t_ch == p_ch) matched = true;
                    } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
                        p_ch = *++p;
                        if (p_ch == '\\') {
                            p_ch = *++p;
                            if (!p_ch) return kAbortAll;
                        }
                        if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
                        p_ch = 0;  // a range is not the start of another one
                    } else if (p_ch == '[' && p[1] == ':') {
                        const unsigned char* s = p += 2;
                        while ((p_ch = *p) && p_ch != ']') ++p;
                        if (!p_ch) return kAbortAll;
                        // The name's length without its colon: in "[[:digit:]]" p is at the first
                        // "]", six past s, which gives 5. A negative n means nothing stood between
                        // "[:" and "]".
                        std::ptrdiff_t n = p - s - 1;
                        if (n < 0 || p[-1] != ':') {
                            // No ":]": an ordinary "[" in the set.
                            p = s - 2;
                            p_ch = '[';
                            if (t_ch == p_ch) matched = true;
                            // In a do-while this goes to the condition, which sets prev_ch and
                            // steps on, so the ":" is read next as a plain member.
                            continue;
                        }
                        std::size_t len = std::size_t(n);
                        bool in;
                        if (class_is(s, len, "alnum")) in = is_alnum(t_ch);
                        else if (class_is(s, len, "alpha")) in = is_alpha(t_ch);
                        else if (class_is(s, len, "blank")) in = is_blank(t_ch);
                        else if (class_is(s, len, "cntrl")) in = is_cntrl(t_ch);
                        else if (class_is(s, len, "digit")) in = is_digit(t_ch);
                        else if (class_is(s, len, "graph")) in = is_graph(t_ch);
                        else if (class_is(s, len, "lower")) in = is_lower(t_ch);
                        else if (class_is(s, len, "print")) in = is_print(t_ch);
                        else if (class_is(s, len, "punct")) in = is_punct(t_ch);
                        else if (class_is(s, len, "space")) in = is_space(t_ch);
                        else if (class_is(s, len, "upper")) in = is_upper(t_ch);
                        else if (class_is(s, len, "xdigit")) in = is_xdigit(t_ch);
                        else return kAbortAll;  // an unknown class name
                        if (in && ascii(t_ch)) matched = true;
                        p_ch = 0;
                    } else if (t_ch == p_ch) {
                        matched = true;
                    }
                } while (prev_ch = p_ch, (p_ch = *++p) != ']');
                // Equal flags mean either a plain set without a hit or a negated set with one. The
                // slash is refused separately, as "[!a]" would otherwise match it.
                if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
                continue;
            }
        }
    }
    // The pattern is used up, so the text must be too.
    return *text ? kNoMatch : kMatch;
}

}  // namespace

// The different ways to fail matter just inside the recursion; here they all become false.
bool wildmatch(const char* pattern, const char* text, bool pathname) {
    return dowild(reinterpret_cast<const unsigned char*>(pattern), reinterpret_cast<const unsigned char*>(text),
                  pathname) == kMatch;
}

// ------------------------------------------------------------ rule files

namespace {

// The length of the start of `s` that holds no wildcard.
std::size_t literal_length(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && !glob_special(static_cast<unsigned char>(s[n]))) ++n;
    return n;
}

// Drops unescaped spaces at the end of a line (tabs stay).
void trim_trailing_spaces(std::string& s) {
    // Where the current run of spaces began, or npos outside a run. "a b  " ends with 3 and is cut
    // to "a b". A backslash skips the character after it, so in "a\" plus two spaces the first one
    // stays.
    std::size_t last_space = std::string::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ') {
            if (last_space == std::string::npos) last_space = i;
        } else if (c == '\\') {
            if (++i == s.size()) return;
            last_space = std::string::npos;
        } else {
            last_space = std::string::npos;
        }
    }
    if (last_space != std::string::npos) s.resize(last_space);
}

}  // namespace

void IgnoreRules::parse(std::string_view text, List& list) {
    // Some editors put a UTF-8 byte order mark at the start, which would otherwise become part of
    // the first rule.
    if (text.size() >= 3 && text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Tested before anything is stripped, so "\#x" is a rule for a file named "#x".
        if (line.empty() || line[0] == '#') continue;
        // A line that held just the carriage return becomes empty here and is dropped further
        // down.
        if (line.back() == '\r') line.remove_suffix(1);
        std::string s(line);
        trim_trailing_spaces(s);
        Rule r{};
        std::string_view p = s;
        if (!p.empty() && p[0] == '!') {
            r.negative = true;
            p.remove_prefix(1);
        }
        if (!p.empty() && p.back() == '/') {
            r.folder_only = true;
            p.remove_suffix(1);
        }
        // Decided after the final slash is gone: "build/" has none left and matches a folder of
        // that name at any depth, while "a/build/" is tied to the rule file's folder.
        r.basename = p.find('/') == std::string_view::npos;
        r.literal = literal_length(p);
        // One star followed by plain text, such as "*.log", so decide can compare endings without
        // running wildmatch.
        r.ends_with = !p.empty() && p[0] == '*' && literal_length(p.substr(1)) == p.size() - 1;
        if (!r.basename && p[0] == '/') {
            // Anchored at the rule file's folder: the slash itself is implied.
            p.remove_prefix(1);
            // The count must follow the removed slash: "/a*.o" has two plain characters at the
            // start, and "a*.o" has one.
            r.literal = r.literal ? r.literal - 1 : 0;
        }
        if (p.empty()) continue;  // matches nothing
        r.pattern = std::string(p);
        list.rules.push_back(std::move(r));
    }
}

// Finds the rule in one list that settles the path. A negative rule is returned like any other,
// and null means that the list has no say, so the caller goes on to its next list.
const IgnoreRules::Rule* IgnoreRules::decide(const List& list, const std::string& path, std::size_t name_at,
                                             bool folder) {
    const char* name = path.c_str() + name_at;
    std::size_t name_len = path.size() - name_at;
    // Later lines override earlier ones, so the first hit from the end wins.
    for (auto it = list.rules.rbegin(); it != list.rules.rend(); ++it) {
        const Rule& r = *it;
        if (r.folder_only && !folder) continue;
        const std::string& p = r.pattern;
        if (r.basename) {
            // No wildcard at all: the whole name must be equal, without a call to wildmatch.
            if (r.literal == p.size()) {
                if (name_len == p.size() && std::memcmp(name, p.data(), name_len) == 0) return &r;
            } else if (r.ends_with) {
                // For "*.log" the last four bytes of the name are compared; the size check keeps
                // the start from falling before the name.
                if (p.size() - 1 <= name_len &&
                    std::memcmp(p.data() + 1, name + name_len - (p.size() - 1), p.size() - 1) == 0)
                    return &r;
            } else if (wildmatch(p.c_str(), name, false)) {
                return &r;
            }
            continue;
        }
        // A pattern with a slash matches the path below the rule file's folder.
        const std::string& base = list.base;
        // With base "src/", "src/a/b" is matched as "a/b". The base itself and paths outside it
        // are passed over.
        if (path.size() < base.size() + 1 || path.compare(0, base.size(), base) != 0) continue;
        const char* rest = path.c_str() + base.size();
        std::size_t rest_len = path.size() - base.size();
        std::size_t lit = r.literal;
        if (lit) {
            if (lit > rest_len || std::memcmp(p.data(), rest, lit) != 0) continue;
            if (lit == p.size()) {
                if (lit == rest_len) return &r;
                continue;
            }
        }
        if (wildmatch(p.c_str() + lit, rest + lit, true)) return &r;
    }
    return nullptr;
}

namespace {

// Reads a rules file to its end and closes it; false when a read fails or
// the text holds a NUL (then it is no rules file git would read as such).
bool read_rules_text(int fd, std::string& text) {
    char buf[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    return ok && text.find('\0') == std::string::npos;
}

}  // namespace

bool IgnoreRules::read_file(const std::string& path, List& list, bool& ok) {
    ok = true;
    // Links are followed here, whereas enter refuses them for .gitignore.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that is not there holds no rules; one that cannot be read is trouble.
        ok = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    std::string text;
    ok = read_rules_text(fd, text);
    if (!ok) return false;
    parse(text, list);
    return true;
}

// Fills the lists that rank below the folders' own. The order of files_ is their rank:
// info/exclude first, then the user's file. False means that the caller has to use libgit2; given_
// is not touched.
bool IgnoreRules::load(git_repository* repo) {
    files_.clear();
    folders_.clear();
    bool ok = true;
    List exclude;
    // libgit2 returns this folder with a slash at its end. A missing file leaves an empty list,
    // which is kept and matches nothing.
    read_file(std::string(git_repository_commondir(repo)) + "info/exclude", exclude, ok);
    if (!ok) return false;
    files_.push_back(std::move(exclude));

    Config cfg;
    if (git_repository_config_snapshot(out(cfg), repo) < 0) {
        git_error_clear();
        return false;
    }
    std::string user_file;
    git_buf value = GIT_BUF_INIT;
    int rc = git_config_get_path(&value, cfg.get(), "core.excludesfile");
    if (rc == 0) {
        user_file.assign(value.ptr ? value.ptr : "");
        git_buf_dispose(&value);
        // A path relative to where git runs, or empty: leave it to libgit2.
        if (user_file.empty() || user_file[0] != '/') return false;
    } else {
        git_error_clear();
        // An unset key is normal and leads to the default places; other errors end the load.
        if (rc != GIT_ENOTFOUND) return false;
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        // An empty variable counts as unset. With neither one set there is no user file.
        if (xdg && *xdg)
            user_file = std::string(xdg) + "/git/ignore";
        else if (home && *home)
            user_file = std::string(home) + "/.config/git/ignore";
    }
    if (!user_file.empty()) {
        List user;
        read_file(user_file, user, ok);
        if (!ok) return false;
        files_.push_back(std::move(user));
    }
    return true;
}

// Pushes one level on success and none on failure, so leave must be called only after true. The
// caller keeps `dirfd`.
bool IgnoreRules::enter(int dirfd, std::string_view prefix) {
    List list;
    list.base = std::string(prefix);
    int fd = ::openat(dirfd, ".gitignore", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return false;  // a link, or unreadable
        // A folder without rules still gets a level, so that one leave fits each enter.
        folders_.push_back(std::move(list));
        return true;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string text;
    // The descriptor is already closed at this point, whatever the result.
    if (!read_rules_text(fd, text)) return false;
    parse(text, list);
    folders_.push_back(std::move(list));
    return true;
}

void IgnoreRules::leave() {
    if (!folders_.empty()) folders_.pop_back();
}

// Stands in for enter when the folder cannot be opened, and is undone by leave in the same way.
void IgnoreRules::enter_without_rules(std::string_view prefix) {
    List list;
    list.base = std::string(prefix);
    folders_.push_back(std::move(list));
}

// The rule goes into a list without a base, so a pattern with a slash counts from the top folder.
// load does not clear this list.
void IgnoreRules::add_rule(std::string_view rule) { parse(rule, given_); }

// Asks the tried rules, then the folders from the deepest up, then the files, and the first list
// with an answer decides. "!keep.log" in "src/" thus beats "*.log" at the top. Parents are not
// looked at, so a caller has to test each folder on the way down and carry the result along.
bool IgnoreRules::ignored(const std::string& path, bool folder) const {
    auto slash = path.rfind('/');
    std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    if (const Rule* r = decide(given_, path, name_at, folder)) return !r->negative;
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
        if (const Rule* r = decide(*it, path, name_at, folder)) return !r->negative;
    for (const auto& list : files_)
        if (const Rule* r = decide(list, path, name_at, folder)) return !r->negative;
    return false;
}

}  // namespace velmor_core::worktree::scan
