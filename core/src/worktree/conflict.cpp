/*
 * Lists the conflicts a stopped operation left in the index, shows their sides and marker regions,
 * resolves them path by path, and concludes or aborts the operation. A conflict is held in index
 * stages 1 (base), 2 (ours) and 3 (theirs), and resolving puts one ordinary entry in their place.
 * `take` does so from a chosen side; `write_resolution` replaces the file and hands over to
 * `resolve_with_worktree`, which stages what is on disk. The repository shares one index object
 * among its callers, so several failure paths re-read it from disk to drop changes made only in
 * memory.
 */
#include "velmor_core/worktree/conflict.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "velmor_core/process.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/commit_index.hpp"
#include "velmor_core/worktree/worktree.hpp"
#include "worktree_paths.hpp"

namespace velmor_core::conflict {

namespace {

// ---------------------------------------------------------------- paths

bool is_git_folder_name(std::string_view name) {
    // Letter case is folded for ASCII only, because on a case-insensitive file system ".GIT" opens
    // the same folder as ".git". The length test lets names such as ".gitignore" through.
    if (name.size() != 4) return false;
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == ".git";
}

// A path the page may name: relative, with no empty, ".", ".." or ".git"
// component.
bool is_plain_path(const std::string& path) {
    // A NUL is refused because the path is later passed on as a C string, which would end there
    // and name another file.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string_view part(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
        // An empty part covers doubled and trailing slashes: "src//x" fails on its second part and
        // "src/" on its last, while "src/a.txt" passes both parts and returns true below.
        if (part.empty() || part == "." || part == ".." || is_git_folder_name(part)) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

GitError not_a_path(const std::string& path) {
    return own_error("'" + path + "' is not a path inside the working tree");
}

GitError not_conflicted(const std::string& path) {
    return own_error("'" + path + "' is not conflicted — there is nothing to resolve");
}

// The refusal for a path that is not conflicted under that name: when a
// conflicted path that is not UTF-8 reads as it, that file cannot be named
// from here at all.
GitError not_conflicted_here(git_index* index, const std::string& path) {
    bool unnameable = false;
    worktree::paths::for_each_conflict(index, [&](const git_index_entry* base, const git_index_entry* ours,
                                                  const git_index_entry* theirs) {
        // Any stage can supply the name, ours first. `list` chooses in the same order, so the name
        // compared here is the one a caller was shown.
        const git_index_entry* named = ours ? ours : theirs ? theirs : base;
        if (named && !is_utf8(named->path) && lossy_utf8(named->path) == path) unnameable = true;
        return !unnameable;
    });
    git_error_clear();
    if (unnameable)
        return own_error("the name of '" + path +
                         "' is not valid UTF-8, so Velmor cannot name that file — resolve it in a terminal");
    return not_conflicted(path);
}

// Whether a folder on the way to `path` is a symbolic link.
bool beyond_link(const std::string& workdir, const std::string& path) {
    // Looks at the leading folders only, not at the last component: for "a/b/c" it tests "a" and
    // then "a/b". A folder that is not there ends the search, as nothing beneath it can be a link.
    // The plain concatenation works because libgit2 ends the working directory's path with a
    // slash.
    struct stat st;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (::lstat((workdir + path.substr(0, slash)).c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

// Hands out another reference to the repository's own index, not a private copy: what one caller
// changes in it, the next one sees, even before it is written to disk.
GitResult<Index> open_index(git_repository* repo) {
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    return index;
}

// The checks every resolving operation makes before it writes: a plain path
// that is conflicted now and may be written (no link or submodule on the
// way, inside the sparse checkout).
GitStatus check_resolvable(git_repository* repo, git_index* index, const std::string& path) {
    // The shape of the path is tested first, so that a name leading out of the working tree never
    // reaches the index or the file system.
    if (!is_plain_path(path)) return fail(not_a_path(path));
    if (!worktree::paths::has_conflict(index, path)) return fail(not_conflicted_here(index, path));
    return worktree::paths::check_writable(repo, index, path, "resolved");
}

// Reads a whole regular file without following a link at its place.
std::optional<std::string> read_file(const std::string& location) {
    // O_NOFOLLOW guards only the last component; a caller that minds links in the leading folders
    // has to ask `beyond_link` as well. The type is then checked on the open descriptor, so the
    // file tested is the very one that is read.
    int fd = ::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// ---------------------------------------------------------------- conflict entries

const git_index_entry* entry_of(Side which, const git_index_entry* base, const git_index_entry* ours,
                                const git_index_entry* theirs) {
    // The result is null when the path does not exist on the side asked for.
    switch (which) {
    case Side::Base: return base;
    case Side::Ours: return ours;
    case Side::Theirs: return theirs;
    }
    return nullptr;
}

// ---------------------------------------------------------------- regions

enum class Marker { None, Ours, Base, Separator, Theirs };

// Only the first seven characters count, so "<<<<<<< HEAD" is found whatever label follows, and a
// carriage return at the end of a marker line does not matter.
Marker marker_of(std::string_view line) {
    if (line.size() < 7) return Marker::None;
    std::string_view head = line.substr(0, 7);
    if (head == "<<<<<<<") return Marker::Ours;
    if (head == "|||||||") return Marker::Base;
    if (head == "=======") return Marker::Separator;
    if (head == ">>>>>>>") return Marker::Theirs;
    return Marker::None;
}

// Lines without their endings: a line feed ends a line and goes, with one
// carriage return before it; a last piece without a line feed is a line too.
std::vector<std::string> split_lines(const std::string& text) {
    // "a\r\nb" gives "a" and "b"; "a\n\n" gives "a" and an empty line. A final line feed adds no
    // further line, and an empty text has no lines at all.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        // The comparison with `start` keeps an empty line from looking at a character of the line
        // before it. One carriage return goes at most, so a second one stays part of the line.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

// Walks the lines as a small state machine and gives nothing as soon as a marker stands where it
// cannot. The lines a, <<<<<<<, b, =======, c, >>>>>>>, d become Settled{a}, a Hunk with ours b
// and theirs c, and Settled{d}.
std::optional<std::vector<Region>> read_regions(const std::vector<std::string>& lines) {
    enum class State { Outside, InOurs, InBase, InTheirs };
    State state = State::Outside;
    std::vector<Region> regions;
    std::vector<std::string> settled;
    Region::Hunk hunk;
    bool any_hunk = false;
    for (const auto& line : lines) {
        Marker m = marker_of(line);
        switch (state) {
        case State::Outside:
            if (m == Marker::Ours) {
                // No empty Settled region is made, so two conflicts that touch come out as two
                // hunks in a row. The vector is cleared afterwards because a moved-from vector has
                // no promised content.
                if (!settled.empty()) regions.push_back(Region{Region::Settled{std::move(settled)}});
                settled.clear();
                state = State::InOurs;
            } else if (m == Marker::None || m == Marker::Separator) {
                // A row of equals signs is ordinary text too, a heading underline for instance, so
                // outside a conflict it is kept as a line. The other markers have no such everyday
                // use and make the file unreadable as regions.
                settled.push_back(line);
            } else {
                return std::nullopt;
            }
            break;
        case State::InOurs:
            if (m == Marker::None) {
                hunk.ours.push_back(line);
            } else if (m == Marker::Base) {
                // Set by the marker itself, before any line arrives: an empty base section is
                // thereby told apart from a conflict written without one. The InBase state depends
                // on it when it dereferences `base`.
                hunk.base.emplace();
                state = State::InBase;
            } else if (m == Marker::Separator) {
                state = State::InTheirs;
            } else {
                return std::nullopt;
            }
            break;
        case State::InBase:
            if (m == Marker::None) {
                hunk.base->push_back(line);
            } else if (m == Marker::Separator) {
                state = State::InTheirs;
            } else {
                return std::nullopt;
            }
            break;
        case State::InTheirs:
            if (m == Marker::None) {
                hunk.theirs.push_back(line);
            } else if (m == Marker::Theirs) {
                regions.push_back(Region{std::move(hunk)});
                // A fresh hunk is needed, not just emptied lists: a moved-from optional still
                // counts as set, so the next conflict would seem to have a base section it lacks.
                hunk = Region::Hunk{};
                any_hunk = true;
                state = State::Outside;
            } else {
                return std::nullopt;
            }
            break;
        }
    }
    // The text ended inside a conflict, so its closing marker is gone and the sides cannot be told
    // apart reliably.
    if (state != State::Outside) return std::nullopt;
    if (!settled.empty()) regions.push_back(Region{Region::Settled{std::move(settled)}});
    // A file whose markers have all been edited away gives nothing, rather than one Settled
    // region.
    if (!any_hunk) return std::nullopt;
    return regions;
}

// ---------------------------------------------------------------- line endings

bool ends_with_line_feed(std::string_view text) { return !text.empty() && text.back() == '\n'; }

// How a conflicted file ends its lines, judged by its lines other than the
// conflict markers (git writes those with a bare line feed even in a CR LF
// file).
bool uses_crlf(const std::string& text) {
    // Take three text lines ending in CR LF and four marker lines ending in a bare line feed: the
    // count is 3 to 0, where counting the markers would make it 3 to 4 and turn the file to line
    // feeds. A tie goes to line feeds, and a last piece without a line feed is not counted.
    std::size_t crlf = 0, lf = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view line(text.data() + start, end - start);
        if (marker_of(line) == Marker::None) (!line.empty() && line.back() == '\r' ? crlf : lf) += 1;
        start = end + 1;
    }
    return crlf > lf;
}

// How many lines at the end of `a` and `b` agree (line endings aside).
std::size_t common_tail(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Compares from the last line backwards and stops at the first difference or when the shorter
    // list runs out: x, y, z against q, y, z gives 2.
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

// Whether the resolution of a conflicted file ends with a line ending: as
// the working file does when it ends outside a conflict. When it ends with
// a conflict (git ends the marker line with a line feed whatever the sides
// did), as the side the resolution ends with: the present side whose last
// lines agree with the resolution's furthest. When neither side does, or
// both as far, without one only when no present side has one.
bool wants_final_line_end(git_index* index, const std::string& path, const std::string& original,
                          const std::string& content, git_repository* repo) {
    auto lines = split_lines(original);
    // The file ends outside a conflict here, or has no lines, so its own ending is the answer and
    // the sides are not consulted.
    if (lines.empty() || marker_of(lines.back()) != Marker::Theirs) return ends_with_line_feed(original);
    auto resolved = split_lines(content);
    bool any_side = false, any_line_end = false;
    std::size_t best = 0;
    int ties = 0;
    bool best_line_end = true;
    // Stages 2 and 3 are ours and theirs; the base has no say in how the resolution ends.
    for (int stage : {2, 3}) {
        const git_index_entry* e = git_index_get_bypath(index, path.c_str(), stage);
        if (!e) continue;
        Blob blob;
        // A side that cannot be read settles the matter in favour of a final line ending, with no
        // error for the caller.
        if (git_blob_lookup(out(blob), repo, &e->id) < 0) {
            git_error_clear();
            return true;
        }
        any_side = true;
        std::string side(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                         static_cast<std::size_t>(git_blob_rawsize(blob.get())));
        // An empty side has no unfinished last line, so it does not speak for leaving the line
        // ending out.
        bool line_end = side.empty() || ends_with_line_feed(side);
        any_line_end = any_line_end || line_end;
        std::size_t agree = common_tail(split_lines(side), resolved);
        // Say ours is "a\nb", theirs is "a\nc\n" and the resolution is "a\nc". Ours agrees in 0
        // lines, theirs in 2, so `best` becomes 2 and theirs decides: the file gets a final line
        // ending.
        if (agree > best) {
            best = agree;
            best_line_end = line_end;
            ties = 0;
        } else if (agree == best) {
            ++ties;
        }
    }
    // `ties` also rises when a side agrees in no line, since `best` starts at 0. Only a positive
    // `best` reached by one side alone is a decision; the rest falls to the line below.
    if (best > 0 && ties == 0) return best_line_end;
    return any_line_end || !any_side;
}

// The resolution text as it goes into the file: line feeds turned into the
// file's line endings, and the final line ending added or dropped to match.
std::string fit_text(const std::string& content, bool crlf, bool final_line_end) {
    std::string text;
    text.reserve(content.size() + content.size() / 16);
    for (std::size_t i = 0; i < content.size(); ++i) {
        // A line feed that already has its carriage return is left alone, so text that comes in
        // with CR LF is not doubled. With `crlf` and a final line ending, "a\nb" becomes
        // "a\r\nb\r\n".
        if (content[i] == '\n' && crlf && (i == 0 || content[i - 1] != '\r')) text += '\r';
        text += content[i];
    }
    // An empty resolution stays an empty file; adding a line ending would turn it into a file with
    // one blank line.
    if (text.empty()) return text;
    if (!final_line_end && ends_with_line_feed(text)) {
        // Drops one line ending only, so blank lines the user left at the end survive: "a\n\n"
        // becomes "a\n".
        text.pop_back();
        if (crlf && !text.empty() && text.back() == '\r') text.pop_back();
    } else if (final_line_end && !ends_with_line_feed(text)) {
        text += crlf ? "\r\n" : "\n";
    }
    return text;
}

// Replaces the file at `location` with `text`: written beside it and renamed
// over it, so it is never half-written and a link at its place is replaced
// rather than written through. An existing file keeps its permissions.
Result<void, std::string> replace_file(const std::string& location, const std::string& text) {
    // The temporary file goes into the target's own folder because rename cannot cross file
    // systems. `write_resolution` passes the working directory joined with the path, so there is a
    // slash to find.
    std::size_t slash = location.rfind('/');
    std::string folder = location.substr(0, slash + 1);
    std::string temp = folder + ".velmor-resolution-XXXXXX";
    // mkostemp fills in the X characters in place, so `temp` holds the real name from here on. The
    // file starts out readable by its owner alone, which is why the mode is set explicitly before
    // the rename.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat st;
    mode_t mode;
    if (::lstat(location.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once. A new file gets
        // what an ordinary create would give it, 0644 under a mask of 022. A link at the place
        // ends up here too, since lstat does not see a regular file.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Takes the error number as an argument because close and unlink may change errno before the
    // message is made.
    auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up(errno);
        // A write may take only part of the text, so the loop goes on from what was really
        // written.
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return give_up(errno);
    // Closing can report a write error that was held back, so it is checked before the old file is
    // replaced. The descriptor is finished even when this fails, hence no `give_up`, which would
    // close it a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    }
    if (::rename(temp.c_str(), location.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    }
    return {};
}

// ---------------------------------------------------------------- aborting

std::string git_file(git_repository* repo, const char* name) { return std::string(git_repository_path(repo)) + name; }

bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

const char* word(Operation op) {
    switch (op) {
    case Operation::Merge: return "merge";
    case Operation::Rebase: return "rebase";
    case Operation::CherryPick: return "cherry-pick";
    case Operation::Revert: return "revert";
    case Operation::ApplyPatch: return "patch application";
    case Operation::None: break;
    }
    return "operation";
}

// Runs git in the repository's working tree (its Git folder when it has
// none), with nothing on its standard input and no variable of ours that
// could point it at another repository.
GitStatus run_git(git_repository* repo, const std::vector<std::string>& args) {
    process::Options options;
    const char* workdir = git_repository_workdir(repo);
    options.cwd = workdir ? workdir : git_repository_path(repo);
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE"})
        options.env[name] = std::nullopt;
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only for the messages; git itself gets the arguments as a list, with no joining or quoting.
    std::string command = "git";
    for (const auto& a : args) command += " " + a;
    auto ran = process::run(argv, options);
    if (!ran) return fail(own_error("could not run " + command + ": " + ran.error()));
    if (!ran->success()) {
        std::string why = program_complaint(ran->err);
        // The output is searched for the reason only when the error stream offers none.
        if (why.empty()) why = program_complaint(ran->out);
        return fail(own_error(command + " failed" + (why.empty() ? std::string() : ": " + why)));
    }
    return {};
}

// Puts back what a stopped merge, cherry-pick or revert changed, as `git
// reset --merge` to HEAD does: every path whose index entry differs from
// HEAD (conflicted paths among them) goes back to HEAD's version in the
// index and the working tree, and a path HEAD lacks is removed; every other
// change stays. A path the operation merged cleanly that was edited since
// stops the abort before anything changes, as it does git's.
GitStatus put_back(git_repository* repo, Operation op) {
    // Works in stages: collect the touched paths, refuse if a later edit would be lost, reset the
    // entries in memory, remove files HEAD lacks, and write the rest. The refusals have to stay
    // ahead of the first `git_index_remove_bypath`, since from there on changes are made that a
    // return does not undo.
    const char* workdir_c = git_repository_workdir(repo);
    if (!workdir_c) return fail(own_error("this repository has no working tree"));
    std::string workdir = workdir_c;
    VELMOR_TRY(index, open_index(repo));
    Object obj;
    VELMOR_CHECK(check(git_revparse_single(out(obj), repo, "HEAD^{tree}")));
    // The "^{tree}" suffix makes the result a tree, so the cast holds; `release` passes the
    // ownership on and the object is freed once.
    Tree head(reinterpret_cast<git_tree*>(obj.release()));

    // The paths the operation touched.
    std::set<std::string> touched, conflicted;
    std::size_t count = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        if (!e) continue;
        // A conflicted path shows up once for each stage it has, and the sets fold those into one.
        // It goes back to HEAD without any comparison.
        if (GIT_INDEX_ENTRY_STAGE(e) > 0) {
            touched.insert(e->path);
            conflicted.insert(e->path);
            continue;
        }
        TreeEntry te;
        int rc = git_tree_entry_bypath(out(te), head.get(), e->path);
        if (rc == GIT_ENOTFOUND) {
            git_error_clear();
            // The index has the path and HEAD does not, so it ends up in `remove` further down.
            touched.insert(e->path);
        } else if (rc < 0) {
            return fail(git_failure(rc));
        } else if (static_cast<std::uint32_t>(git_tree_entry_filemode(te.get())) != e->mode ||
                   !git_oid_equal(git_tree_entry_id(te.get()), &e->id)) {
            // The mode is compared as well as the content, so a path whose executable bit alone
            // changed is put back too.
            touched.insert(e->path);
        }
    }
    // libgit2 takes a plain function pointer, and a lambda that captures cannot become one, so
    // what the walk needs travels through the payload.
    struct Walk {
        git_index* index;
        std::set<std::string>* touched;
        const std::set<std::string>* conflicted;
    } walk{index.get(), &touched, &conflicted};
    VELMOR_CHECK(check(git_tree_walk(
        head.get(), GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* te, void* payload) -> int {
            if (git_tree_entry_type(te) == GIT_OBJECT_TREE) return 0;
            auto* w = static_cast<Walk*>(payload);
            std::string path = std::string(root) + git_tree_entry_name(te);
            // The loop over the index cannot see a path that has left it. This walk over HEAD
            // finds those; conflicted paths also lack a stage 0 entry, but are already collected.
            if (!git_index_get_bypath(w->index, path.c_str(), 0) && !w->conflicted->count(path))
                w->touched->insert(path);
            return 0;
        },
        &walk)));
    // Index and HEAD agree, so there is nothing to write. It also keeps empty path lists away from
    // libgit2 below.
    if (touched.empty()) return {};

    // A cleanly merged path edited since the stop would lose that edit, and
    // so would a file made anew where the operation removed one.
    std::vector<std::string> clean;
    for (const auto& p : touched) {
        // A conflicted file is meant to be overwritten, markers and half-made resolution included,
        // so edits in it do not stop the abort.
        if (conflicted.count(p)) continue;
        if (git_index_get_bypath(index.get(), p.c_str(), 0)) {
            clean.push_back(p);
            continue;
        }
        struct stat st;
        // The path is in HEAD but no longer in the index, so a file standing there now is in
        // neither, and restoring HEAD's version would overwrite it.
        if (::lstat((workdir + p).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return fail(own_error("'" + p + "' was made after the " + std::string(word(op)) +
                                  " removed it, so the " + word(op) +
                                  " was not aborted — move that file away first"));
    }
    if (!clean.empty()) {
        // The pointers lead into the strings of `clean`, which must not change until the diff is
        // made.
        std::vector<char*> specs;
        for (auto& p : clean) specs.push_back(p.data());
        git_diff_options dopts = GIT_DIFF_OPTIONS_INIT;
        // Paths are taken literally: without the first flag a file called "a[1].txt" would be read
        // as a pattern. The second one reports a file replaced by a link as a type change, which
        // the test below looks for.
        dopts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE;
        dopts.pathspec.strings = specs.data();
        dopts.pathspec.count = specs.size();
        Diff diff;
        VELMOR_CHECK(check(git_diff_index_to_workdir(out(diff), repo, index.get(), &dopts)));
        for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
            const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
            // A file merely deleted since the stop does not hold up the abort: no edit is lost,
            // and the checkout writes it anew.
            if (d->status == GIT_DELTA_MODIFIED || d->status == GIT_DELTA_TYPECHANGE)
                return fail(own_error("'" + std::string(d->old_file.path) + "' was changed after the " + word(op) +
                                      " stopped, so the " + word(op) +
                                      " was not aborted — discard or stage that change first"));
        }
    }

    // The index goes back to HEAD for those paths.
    std::vector<std::string> restore;
    std::vector<std::string> remove;
    for (const auto& p : touched) {
        // Clears the path's conflict stages along with its ordinary entry, so HEAD's entry added
        // below is the only one left.
        VELMOR_CHECK(check(git_index_remove_bypath(index.get(), p.c_str())));
        TreeEntry te;
        int rc = git_tree_entry_bypath(out(te), head.get(), p.c_str());
        if (rc == GIT_ENOTFOUND) {
            git_error_clear();
            remove.push_back(p);
            continue;
        }
        VELMOR_CHECK(check(rc));
        // Zeroed flags mean stage 0, an ordinary entry. The index makes its own copy of the path,
        // so the pointer into `p` needs to last only for the call.
        git_index_entry entry{};
        entry.mode = static_cast<std::uint32_t>(git_tree_entry_filemode(te.get()));
        git_oid_cpy(&entry.id, git_tree_entry_id(te.get()));
        entry.path = p.c_str();
        VELMOR_CHECK(check(git_index_add(index.get(), &entry)));
        restore.push_back(p);
    }

    // Files HEAD does not have go, with the folders they leave empty; never
    // through a link.
    for (const auto& p : remove) {
        if (beyond_link(workdir, p)) continue;
        std::string location = workdir + p;
        struct stat st;
        // A file already gone needs no work, and a folder that now stands at the place is left as
        // it is.
        if (::lstat(location.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(location.c_str()) != 0)
            return fail(own_error("could not remove " + p + ": " + os_error_text(errno)));
        // Climbs from the innermost folder: for "a/b/c.txt" it tries "a/b" and then "a". rmdir
        // refuses a folder that still holds something, which ends the loop. The test against 0
        // keeps `slash - 1` from wrapping around.
        for (std::size_t slash = p.rfind('/'); slash != std::string::npos && slash > 0; slash = p.rfind('/', slash - 1))
            if (::rmdir((workdir + p.substr(0, slash)).c_str()) != 0) break;
    }

    // The rest is written from the index, which the checkout then saves. A
    // link standing in a leading folder goes, as git replaces it by a
    // folder: the checkout would write through it.
    for (const auto& p : restore) {
        const git_index_entry* e = git_index_get_bypath(index.get(), p.c_str(), 0);
        // A submodule entry has no file content to be written through a link, so its leading
        // folders are not touched.
        if (e && e->mode != GIT_FILEMODE_COMMIT) VELMOR_CHECK(worktree::paths::clear_links(workdir, p));
    }
    // Must return before the checkout: libgit2 reads an empty path list as "every path", and with
    // the force flag that would overwrite unrelated changes in the working tree.
    if (restore.empty()) return check(git_index_write(index.get()));
    std::vector<char*> specs;
    for (auto& p : restore) specs.push_back(p.data());
    git_checkout_options copts = GIT_CHECKOUT_OPTIONS_INIT;
    // Force is needed to replace files full of conflict markers. It would as readily replace
    // edited ones, which is why the checks above come first.
    copts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH |
                              GIT_CHECKOUT_SKIP_UNMERGED;
    copts.paths.strings = specs.data();
    copts.paths.count = specs.size();
    int rc = git_checkout_index(repo, index.get(), &copts);
    if (rc < 0) {
        GitError error = git_failure(rc);
        // The message is taken before this call, which may set an error of its own. The forced
        // read throws away the entries changed in memory and goes back to the index on disk.
        git_index_read(index.get(), 1);
        git_error_clear();
        return fail(error);
    }
    return {};
}

// Removes the state files of a stopped merge, cherry-pick or revert (the
// sequencer of a series among them); a bisect in progress keeps its own.
GitStatus clear_state(git_repository* repo) {
    for (const char* name :
         {"MERGE_HEAD", "MERGE_MODE", "MERGE_MSG", "AUTO_MERGE", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
        if (::unlink(git_file(repo, name).c_str()) != 0 && errno != ENOENT)
            return fail(own_error("could not remove " + std::string(name) + ": " + os_error_text(errno)));
    }
    std::error_code ec;
    std::filesystem::remove_all(git_file(repo, "sequencer"), ec);
    // remove_all does not treat an absent folder as an error, so a stopped merge without a
    // sequencer passes and only a real failure is reported.
    if (ec) return fail(own_error("could not remove the sequencer folder: " + ec.message()));
    return {};
}

}  // namespace

// ---------------------------------------------------------------- reading

const char* side_name(Side side) {
    switch (side) {
    case Side::Base: return "Base";
    case Side::Ours: return "Ours";
    case Side::Theirs: return "Theirs";
    }
    return "Ours";
}

std::string Error::text() const {
    if (const auto* g = std::get_if<Git>(&kind)) return g->error.message;
    if (const auto* m = std::get_if<Missing>(&kind))
        return m->path + " does not exist on that side (" + side_name(m->side) +
               "), so taking it would mean deleting the file — do that explicitly";
    // std::get throws when `kind` holds something else, so a new kind of error needs its own
    // branch above this line.
    const auto& w = std::get<Write>(kind);
    return "could not write " + w.path + ": " + w.message;
}

// A single stopped pick or revert and a whole series count as the same operation. What the cases
// do not list, a bisect among it, comes out as None.
Operation operation(git_repository* repo) {
    switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE: return Operation::Merge;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return Operation::Revert;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return Operation::CherryPick;
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return Operation::Rebase;
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return Operation::ApplyPatch;
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE:
        // This state leaves open which of the two is running; the `applying` file marks a series
        // of patches.
        return present(git_file(repo, "rebase-apply/applying")) ? Operation::ApplyPatch : Operation::Rebase;
    default: return Operation::None;
    }
}

ConflictResult<std::vector<Conflict>> list(git_repository* repo) {
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(Error(git_failure(rc)));
    std::vector<Conflict> conflicts;
    if (!git_index_has_conflicts(index.get())) return conflicts;
    int rc = worktree::paths::for_each_conflict(index.get(), [&](const git_index_entry* base, const git_index_entry* ours,
                                                                 const git_index_entry* theirs) {
        const git_index_entry* named = ours ? ours : theirs ? theirs : base;
        if (!named) return true;
        Conflict c;
        c.path = lossy_utf8(named->path);
        if (c.path.empty()) return true;
        // Tells the caller whether `path` is the real name or only a readable rendering of it. The
        // resolving calls look the path up byte for byte, so a rendered name cannot be resolved
        // through them.
        c.exact_name = is_utf8(named->path);
        c.has_base = base != nullptr;
        c.has_ours = ours != nullptr;
        c.has_theirs = theirs != nullptr;
        // The absent base is tested first, so such a path is BothAdded whichever sides it has.
        // With a base, theirs alone means deleted here and ours alone deleted there.
        if (!base)
            c.kind = ConflictKind::BothAdded;
        else if (!ours && theirs)
            c.kind = ConflictKind::DeletedHere;
        else if (ours && !theirs)
            c.kind = ConflictKind::DeletedThere;
        else
            c.kind = ConflictKind::BothChanged;
        conflicts.push_back(std::move(c));
        return true;
    });
    if (rc < 0) return fail(Error(git_failure(rc)));
    // Two different names can read the same once made valid UTF-8; a stable sort leaves those in
    // index order.
    std::stable_sort(conflicts.begin(), conflicts.end(),
                     [](const Conflict& a, const Conflict& b) { return a.path < b.path; });
    return conflicts;
}

// Nothing is returned both for a side that lacks the path and for a binary one; the `has_` flags
// from `list` tell the two apart. An unreadable index or blob is an error instead.
ConflictResult<std::optional<std::string>> side(git_repository* repo, const std::string& path, Side which) {
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(Error(git_failure(rc)));
    const git_index_entry* found = nullptr;
    int rc = worktree::paths::for_each_conflict(index.get(), [&](const git_index_entry* base, const git_index_entry* ours,
                                                                 const git_index_entry* theirs) {
        const git_index_entry* e = entry_of(which, base, ours, theirs);
        // Compares the readable form of the name, as `list` gives it out, so a file whose name is
        // not UTF-8 can still be looked at. The first match wins.
        if (!e || lossy_utf8(e->path) != path) return true;
        // Points into the index, so it is good only while `index` is held and unchanged.
        found = e;
        return false;
    });
    if (rc < 0) return fail(Error(git_failure(rc)));
    if (found) {
        Blob blob;
        if (int lrc = git_blob_lookup(out(blob), repo, &found->id); lrc < 0) return fail(Error(git_failure(lrc)));
        if (git_blob_is_binary(blob.get())) return std::optional<std::string>();
        std::string_view content(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<std::size_t>(git_blob_rawsize(blob.get())));
        return std::optional<std::string>(lossy_utf8(content));
    }
    return std::optional<std::string>();
}

// Nothing is the answer for any obstacle: a path not in conflict, a link on the way, a file that
// cannot be read, or markers that do not pair up. The caller learns only that the file cannot be
// shown as regions.
std::optional<std::vector<Region>> regions(git_repository* repo, const std::string& path) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir || !is_plain_path(path)) return std::nullopt;
    Index index;
    if (git_repository_index(out(index), repo) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (!worktree::paths::has_conflict(index.get(), path) || beyond_link(workdir, path)) return std::nullopt;
    auto text = read_file(std::string(workdir) + path);
    // Text that is not UTF-8 is turned away rather than made readable, as replacement characters
    // would otherwise end up in a resolution built from these lines.
    if (!text || !is_utf8(*text)) return std::nullopt;
    return read_regions(split_lines(*text));
}

// ---------------------------------------------------------------- resolving

ConflictResult<void> take(git_repository* repo, const std::string& path, Side which) {
    if (!is_plain_path(path)) return fail(Error(not_a_path(path)));
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(Error(git_failure(rc)));
    if (!worktree::paths::has_conflict(index.get(), path)) return fail(Error(not_conflicted_here(index.get(), path)));
    int stage = which == Side::Base ? 1 : which == Side::Ours ? 2 : 3;
    const git_index_entry* chosen = git_index_get_bypath(index.get(), path.c_str(), stage);
    if (!chosen) return fail(Error(Error::Missing{path, which}));
    // `chosen` points into the index and is gone once the path's entries are removed below, so the
    // entry and its path are copied first.
    git_index_entry entry = *chosen;
    std::string entry_path = path;
    entry.path = entry_path.c_str();
    if (auto ok = worktree::paths::check_writable(repo, index.get(), path, "resolved"); !ok)
        return fail(Error(std::move(ok).error()));
    if (entry.mode != GIT_FILEMODE_COMMIT) {
        // Makes sure the content exists before the index is changed. A submodule's id names a
        // commit of another repository, so looking for a blob here would fail.
        Blob blob;
        if (int rc = git_blob_lookup(out(blob), repo, &entry.id); rc < 0) return fail(Error(git_failure(rc)));
    }
    const char* workdir = git_repository_workdir(repo);

    // The side becomes the path's one entry, and the checkout writes it
    // through the filters with its mode and saves the index.
    if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc < 0) return fail(Error(git_failure(rc)));
    // The flags carry the stage number. Left as copied, 2 for ours, the entry would go back in as
    // one side of a conflict.
    entry.flags = 0;
    entry.flags_extended = 0;
    if (int rc = git_index_add(index.get(), &entry); rc < 0) {
        GitError error = git_failure(rc);
        git_index_read(index.get(), 1);
        git_error_clear();
        return fail(Error(std::move(error)));
    }
    // With no working tree there is no checkout to save the index, so it is written here.
    if (!workdir) {
        if (int rc = git_index_write(index.get()); rc < 0) return fail(Error(git_failure(rc)));
        return {};
    }
    if (entry.mode != GIT_FILEMODE_COMMIT) {
        if (auto cleared = worktree::paths::clear_links(workdir, path); !cleared) {
            // The entry has already replaced the conflict in memory; reading the index again
            // brings the conflict back, so the path can still be resolved another way.
            git_index_read(index.get(), 1);
            git_error_clear();
            return fail(Error(GitError(own_error("could not write " + path + ": " + cleared.error().message))));
        }
    }
    // Measured against nothing rather than HEAD: libgit2 leaves a missing
    // file alone when its type differs from HEAD's.
    Index nothing;
    if (int rc = git_index_new(out(nothing)); rc < 0) {
        GitError error = git_failure(rc);
        git_index_read(index.get(), 1);
        git_error_clear();
        return fail(Error(std::move(error)));
    }
    git_checkout_options copts = GIT_CHECKOUT_OPTIONS_INIT;
    copts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH |
                              GIT_CHECKOUT_SKIP_UNMERGED;
    copts.baseline_index = nothing.get();
    char* paths[] = {entry_path.data()};
    copts.paths.strings = paths;
    copts.paths.count = 1;
    if (int rc = git_checkout_index(repo, index.get(), &copts); rc < 0) {
        GitError error = git_failure(rc);
        git_index_read(index.get(), 1);
        git_error_clear();
        return fail(Error(GitError(own_error("could not write " + path + ": " + error.message))));
    }
    return {};
}

ConflictResult<void> resolve_with_worktree(git_repository* repo, const std::string& path) {
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(Error(git_failure(rc)));
    if (auto ok = check_resolvable(repo, index.get(), path); !ok) return fail(Error(std::move(ok).error()));
    const char* workdir = git_repository_workdir(repo);
    struct stat st;
    if (!workdir || ::lstat((std::string(workdir) + path).c_str(), &st) != 0) {
        // Resolving as a deletion is not this: libgit2 says why it cannot
        // add the file, and the index stays as it was.
        int rc = git_index_add_bypath(index.get(), path.c_str());
        // A result that is not negative means the file appeared after the lstat. The call still
        // fails, and the forced read takes out the entry just added in memory.
        GitError error = rc < 0 ? git_failure(rc) : own_error("'" + path + "' is not in the working tree");
        git_index_read(index.get(), 1);
        git_error_clear();
        return fail(Error(std::move(error)));
    }
    if (auto staged = worktree::stage(repo, path); !staged) return fail(Error(std::move(staged).error()));
    return {};
}

// Writes the text first and stages it second. If the staging fails, the new text stays in the file
// while the path is still conflicted, and the call can be repeated.
ConflictResult<void> write_resolution(git_repository* repo, const std::string& path, const std::string& content) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return fail(Error(Error::Write{path, "this repository has no working tree"}));
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(Error(git_failure(rc)));
    // `resolve_with_worktree` makes the same check, but only after the file has been replaced, so
    // it has to be made here too.
    if (auto ok = check_resolvable(repo, index.get(), path); !ok) return fail(Error(std::move(ok).error()));
    std::string location = std::string(workdir) + path;
    std::string text = content;
    // Read before the file is replaced, since its line endings are known from nowhere else.
    // Without a readable regular file at the place, the content is written exactly as given.
    if (auto original = read_file(location)) {
        text = fit_text(content, uses_crlf(*original),
                        wants_final_line_end(index.get(), path, *original, content, repo));
    }
    if (auto written = replace_file(location, text); !written)
        return fail(Error(Error::Write{path, written.error()}));
    return resolve_with_worktree(repo, path);
}

// ---------------------------------------------------------------- concluding

std::optional<std::string> prepared_message(git_repository* repo) {
    Buf message;
    if (git_repository_message(&message, repo) < 0) {
        // No prepared message is the ordinary case outside a stopped operation, so the error is
        // cleared and not reported; other read failures look the same to the caller.
        git_error_clear();
        return std::nullopt;
    }
    return lossy_utf8(message.str());
}

ConflictResult<git_oid> commit_merge(git_repository* repo, const std::string& message) {
    // `worktree::commit` does not recognise a rebase or a patch series and would make an ordinary
    // commit in the middle of one, and likewise when nothing is in progress. Both cases are
    // therefore turned away here.
    Operation op = operation(repo);
    if (op == Operation::Rebase || op == Operation::ApplyPatch)
        return fail(Error(own_error(std::string("a ") + word(op) +
                                    " is in progress, and a commit here would drop the rest of its series — "
                                    "continue it, or abort it")));
    if (op == Operation::None)
        return fail(Error(own_error("no merge, revert or cherry-pick is in progress, so there is nothing to "
                                    "conclude — commit from the changes instead")));
    auto id = worktree::commit(repo, message);
    if (!id) return fail(Error(std::move(id).error()));
    return *id;
}

ConflictResult<void> abort(git_repository* repo) {
    Operation op = operation(repo);
    switch (op) {
    case Operation::None:
        return fail(Error(own_error("there is nothing to abort — no merge, revert, cherry-pick, rebase or patch "
                                    "application is in progress")));
    case Operation::Rebase: {
        Rebase rebase;
        // Whatever keeps libgit2 from opening the rebase, the git program gets the next try; but
        // once it is open, a failed abort is reported and not tried again.
        if (git_rebase_open(out(rebase), repo, nullptr) == 0) {
            if (int rc = git_rebase_abort(rebase.get()); rc < 0) return fail(Error(git_failure(rc)));
            return {};
        }
        // A rebase git started: git takes it back.
        git_error_clear();
        if (auto ran = run_git(repo, {"rebase", "--abort"}); !ran) return fail(Error(std::move(ran).error()));
        return {};
    }
    case Operation::ApplyPatch:
        if (auto ran = run_git(repo, {"am", "--abort"}); !ran) return fail(Error(std::move(ran).error()));
        return {};
    case Operation::Merge:
    case Operation::CherryPick:
    case Operation::Revert: break;
    }
    // Has to come before `put_back`, which knows nothing of the set-aside changes and would leave
    // them behind once the merge is gone.
    if (op == Operation::Merge && present(git_file(repo, "MERGE_AUTOSTASH")))
        return fail(Error(own_error("the merge set local changes aside in an automatic stash, which Velmor cannot "
                                    "put back yet — abort it from a terminal (git merge --abort), so git restores "
                                    "them")));
    // The state files are removed only after the files are back. Should `put_back` refuse, the
    // operation still counts as in progress and can be aborted again.
    if (auto back = put_back(repo, op); !back) return fail(Error(std::move(back).error()));
    if (auto cleared = clear_state(repo); !cleared) return fail(Error(std::move(cleared).error()));
    return {};
}

}  // namespace velmor_core::conflict
