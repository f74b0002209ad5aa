// File diffs of the Changes view and comparisons between two revisions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "status_scan.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace velmor_core::worktree {

namespace {

// Used on hunk headers, which libgit2 hands over with their line feed; without the trim that line
// feed would end up in Hunk::header.
std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.pop_back();
    return s;
}

// Lets through the origins a viewer can draw, including the three markers for a missing final line
// feed, and turns anything else into a context line.
char origin_char(char o) {
    switch (o) {
        case GIT_DIFF_LINE_ADDITION:
        case GIT_DIFF_LINE_DELETION:
        case GIT_DIFF_LINE_CONTEXT:
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL:
            return o;
        default:
            return ' ';
    }
}

bool same_path(const char* a, const std::string& path) { return a && path == a; }

// Either side is enough, so a delta whose two names differ is found under the old name as well as
// the new one.
bool concerns(const git_diff_delta* delta, const std::string& path) {
    return same_path(delta->old_file.path, path) || same_path(delta->new_file.path, path);
}

// Payload shared by collect_file and collect_line. The path is borrowed, so the caller's string
// must outlive the walk.
struct Collect {
    const std::string* path;
    FileDiff diff;
    const git_diff_hunk* last_hunk = nullptr;  // the hunk the last line came with
};

// Must run before the lines of its file, because it resets last_hunk. Returning 0 lets the walk
// continue; other files are passed over, not treated as errors.
int collect_file(const git_diff_delta* delta, float, void* payload) {
    auto* c = static_cast<Collect*>(payload);
    c->last_hunk = nullptr;  // a new file's hunks may reuse the memory of the last file's
    if (concerns(delta, *c->path) && (delta->flags & GIT_DIFF_FLAG_BINARY)) c->diff.binary = true;
    return 0;
}

int collect_line(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
    auto* c = static_cast<Collect*>(payload);
    if (!concerns(delta, *c->path)) return 0;
    if (line->origin == GIT_DIFF_LINE_BINARY) {
        c->diff.binary = true;
        return 0;
    }
    if (line->origin == GIT_DIFF_LINE_FILE_HDR || line->origin == GIT_DIFF_LINE_HUNK_HDR) return 0;
    auto& hunks = c->diff.hunks;
    // Lines of one hunk come with the same hunk record: its header is read
    // once, not for every line.
    if (hunks.empty() || hunk != c->last_hunk || !hunk) {
        std::string header =
            hunk ? trim_end(lossy_utf8(std::string_view(hunk->header, hunk->header_len))) : std::string();
        // A new record with the same header text as the last hunk continues that hunk instead of
        // opening a second one.
        if (hunks.empty() || hunks.back().header != header) {
            hunks.push_back(Hunk{std::move(header), {}});
            // Old and new counts together are an upper bound, as context lines are in both; the 2
            // leaves room for end-of-file markers. A header of -1,3 +1,4 reserves 3 + 4 + 2 = 9.
            if (hunk) hunks.back().lines.reserve(static_cast<std::size_t>(hunk->old_lines) + hunk->new_lines + 2);
        }
        c->last_hunk = hunk;
    }
    // Only trailing line feeds go; a carriage return stays, so a change of line endings remains
    // visible in the content.
    std::string_view raw(line->content, line->content_len);
    while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    std::string content = is_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
    DiffLine dl;
    dl.content = std::move(content);
    // libgit2 gives -1 for the side a line does not exist on, and that side's number is then left
    // unset.
    if (line->old_lineno >= 0) dl.old_line = static_cast<std::uint32_t>(line->old_lineno);
    if (line->new_lineno >= 0) dl.new_line = static_cast<std::uint32_t>(line->new_lineno);
    dl.origin = origin_char(line->origin);
    hunks.back().lines.push_back(std::move(dl));
    return 0;
}

// One path, matched exactly rather than as a pattern.
struct OnePath {
    // Points into the caller's string, and apply() stores the address of this array in the
    // options. Both the string and the OnePath must therefore live until the diff has been
    // created.
    char* strings[1];
    explicit OnePath(const std::string& path) : strings{const_cast<char*>(path.c_str())} {}
    void apply(git_diff_options& opts) {
        opts.pathspec.strings = strings;
        opts.pathspec.count = 1;
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    }
};

// peel_to decides what is accepted: GIT_OBJECT_COMMIT refuses a revision that names a bare tree,
// GIT_OBJECT_TREE takes a commit or a tree. The returned Tree owns its object.
GitResult<Tree> revision_tree(git_repository* repo, const std::string& rev, git_object_t peel_to) {
    Object obj;
    VELMOR_CHECK(check(git_revparse_single(out(obj), repo, rev.c_str())));
    Object peeled;
    VELMOR_CHECK(check(git_object_peel(out(peeled), obj.get(), peel_to)));
    if (peel_to == GIT_OBJECT_TREE) return Tree(reinterpret_cast<git_tree*>(peeled.release()));
    Tree tree;
    VELMOR_CHECK(check(git_commit_tree(out(tree), reinterpret_cast<git_commit*>(peeled.get()))));
    return tree;
}

// The unstaged diff of a working file that exists and is empty. libgit2 1.5
// frees a static buffer when it runs the conversion filters (line endings,
// ident) over an empty working file inside its diff, so the empty side is
// given as a buffer instead: the index's blob against nothing.
GitResult<FileDiff> empty_working_file_diff(git_repository* repo, const std::string& path) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    FileDiff result{path, {}, false};
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (!entry) entry = git_index_get_bypath(index.get(), path.c_str(), 2);  // a conflict shows our side
    // The mask keeps the file type bits: 0100755 becomes 0100000 and passes, while a link
    // (0120000) or a submodule (0160000) returns the empty result.
    if (!entry || (entry->mode & 0170000) != 0100000) return result;  // untracked: an empty file adds no line
    Blob blob;
    VELMOR_CHECK(check(git_blob_lookup(out(blob), repo, &entry->id)));
    Patch patch;
    VELMOR_CHECK(check(git_patch_from_blob_and_buffer(out(patch), blob.get(), path.c_str(), "", 0, path.c_str(),
                                                      &opts)));
    Collect c{&path, std::move(result)};
    const git_diff_delta* delta = git_patch_get_delta(patch.get());
    // Feeds the patch through the same callbacks in the order git_diff_foreach uses, file first
    // and then lines, so the result has the same form as that of collect_file_diff.
    collect_file(delta, 0, &c);
    for (std::size_t h = 0; h < git_patch_num_hunks(patch.get()); ++h) {
        const git_diff_hunk* hunk = nullptr;
        std::size_t lines = 0;
        VELMOR_CHECK(check(git_patch_get_hunk(&hunk, &lines, patch.get(), h)));
        for (std::size_t l = 0; l < lines; ++l) {
            const git_diff_line* line = nullptr;
            VELMOR_CHECK(check(git_patch_get_line_in_hunk(&line, patch.get(), h, l)));
            collect_line(delta, hunk, line, &c);
        }
    }
    return std::move(c.diff);
}

// lstat keeps a link from being judged by its target; a missing file answers false and so goes
// through the ordinary diff as a deletion.
bool is_empty_file(git_repository* repo, const std::string& path) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return false;
    struct stat st;
    return ::lstat((std::string(workdir) + path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

// Walks the whole diff but keeps the given path alone. A path without a delta gives a FileDiff
// with no hunks, not a failure.
GitResult<FileDiff> collect_file_diff(git_diff* diff, const std::string& path) {
    Collect c{&path, FileDiff{path, {}, false}};
    // No hunk callback is needed, since each line arrives with its hunk record and collect_line
    // opens hunks from that.
    int rc = git_diff_foreach(diff, collect_file, nullptr, nullptr, collect_line, &c);
    if (rc < 0) return fail(git_failure(rc));
    return std::move(c.diff);
}

GitResult<FileDiff> file_diff(git_repository* repo, const std::string& path, bool staged) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    OnePath one(path);
    one.apply(opts);
    // Without recursion a file in a new folder would be reported as the folder, whose name
    // concerns() would not match; without the content flag an untracked file would show no lines.
    opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    Diff diff;
    if (staged) {
        Tree head;
        Object obj;
        // Before the first commit HEAD has no tree. The null tree then makes the diff treat each
        // indexed file as added.
        if (git_revparse_single(out(obj), repo, "HEAD^{tree}") == 0)
            head.reset(reinterpret_cast<git_tree*>(obj.release()));
        else
            git_error_clear();
        VELMOR_CHECK(check(git_diff_tree_to_index(out(diff), repo, head.get(), nullptr, &opts)));
    } else {
        // Has to come before the index-to-workdir diff, which is the call that would run the
        // filters over the empty file. The staged diff never reads the working file.
        if (is_empty_file(repo, path)) return empty_working_file_diff(repo, path);
        VELMOR_CHECK(check(git_diff_index_to_workdir(out(diff), repo, nullptr, &opts)));
    }
    return collect_file_diff(diff.get(), path);
}

// ------------------------------------------------------------ whole files

namespace {

// libgit2 calls a larger file binary without reading it.
constexpr std::uint64_t kLargestDiffed = std::uint64_t(512) << 20;
// A NUL byte among this many first bytes makes a file binary, as git decides.
constexpr std::size_t kBinaryCheck = 8000;

// A relative path of plain names: no empty, "." or ".." part, no ".git"
// in any spelling.
bool plain_path(std::string_view path) {
    // Empty parts catch more than doubled slashes: /a has an empty first part and a/ an empty last
    // one, so absolute paths and folder names with a trailing slash fail too.
    if (path.empty()) return false;
    for (;;) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (part.size() == 4 && ::strncasecmp(part.data(), ".git", 4) == 0) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// Owns one descriptor and closes it on destruction; -1 means none. Copying is deleted because two
// owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    void reset(int f) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

// Stage 0 is the merged entry; 1 to 3 are the ancestor, our and their side of a conflict. A path
// counts as present if it has an entry at one of these.
bool in_index(git_index* index, const std::string& path) {
    for (int stage = 0; stage <= 3; ++stage)
        if (git_index_get_bypath(index, path.c_str(), stage)) return true;
    return false;
}

}  // namespace

// The content comes from the blob for a deleted file and from the read buffer for an added one.
// The view borrows that memory and is valid only while this object holds it.
std::string_view WholeFileDiff::bytes() const {
    if (blob_)
        return std::string_view(static_cast<const char*>(git_blob_rawcontent(blob_.get())),
                                std::size_t(git_blob_rawsize(blob_.get())));
    return std::string_view(file_.get(), file_size_);
}

// A count of 1 is written without its number, as git does: one added line gives -0,0 +1, twelve
// deleted lines give -1,12 +0,0.
std::string WholeFileDiff::header() const {
    std::string range = lines_ == 1 ? "1" : "1," + std::to_string(lines_);
    return added_ ? "@@ -0,0 +" + range + " @@" : "@@ -" + range + " +0,0 @@";
}

FileDiff WholeFileDiff::lines() const {
    FileDiff diff{path_, {}, binary_};
    if (binary_) return diff;
    Hunk hunk{header(), {}};
    hunk.lines.reserve(lines_ + 1);
    std::string_view rest = bytes();
    std::uint32_t number = 0;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        DiffLine dl;
        dl.content = is_utf8(line) ? std::string(line) : lossy_utf8(line);
        (added_ ? dl.new_line : dl.old_line) = ++number;
        dl.origin = added_ ? '+' : '-';
        hunk.lines.push_back(std::move(dl));
    }
    if (unterminated()) {
        DiffLine dl;
        // The leading line feed is deliberate: it is the form in which collect_line stores
        // libgit2's own marker. The marker repeats the number of the last line instead of taking a
        // new one.
        dl.content = "\n\\ No newline at end of file";
        (added_ ? dl.new_line : dl.old_line) = number;
        dl.origin = added_ ? '<' : '>';
        hunk.lines.push_back(std::move(dl));
    }
    diff.hunks.push_back(std::move(hunk));
    return diff;
}

// Builds the diff without libgit2's diff machinery for two cases: a tracked file that is gone, and
// an untracked file that is wholly new. nullopt means the case is not handled here; libgit2 errors
// met on the way are cleared, so no message is left behind.
std::optional<WholeFileDiff> whole_file_diff(git_repository* repo, const std::string& path) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir || !plain_path(path)) return std::nullopt;
    {
        // Paths compared regardless of case are left to libgit2.
        Config cfg;
        if (git_repository_config_snapshot(out(cfg), repo) < 0) {
            git_error_clear();
            return std::nullopt;
        }
        int ignorecase = 0;
        int rc = git_config_get_bool(&ignorecase, cfg.get(), "core.ignorecase");
        git_error_clear();
        // A missing setting counts as false and goes on; another read error or a true value gives
        // up.
        if ((rc < 0 && rc != GIT_ENOTFOUND) || (rc == 0 && ignorecase)) return std::nullopt;
    }
    Index index;
    int rc = git_repository_index(out(index), repo);
    // The repository keeps its index object, so this rereads the file if it changed on disk; 0
    // means no forced reload.
    if (rc == 0) rc = git_index_read(index.get(), 0);
    if (rc < 0) {
        git_error_clear();
        return std::nullopt;
    }
    // Nothing at any folder on the way (a file or a submodule where the
    // path needs a folder), no conflict at the path itself.
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (in_index(index.get(), path.substr(0, slash))) return std::nullopt;
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    // No entry at stage 0 but one at another stage means an unresolved conflict.
    if (!entry && in_index(index.get(), path)) return std::nullopt;
    if (entry) {
        if (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE) return std::nullopt;
        // A skip-worktree file is missing on purpose and is no deletion; an intent-to-add entry
        // does not yet stand for staged content.
        if (entry->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) return std::nullopt;
    }
    // The bytes are shown exactly as stored or read, which is right only if no filter would
    // convert them.
    scan::FilterCheck filters(repo, index.get());
    if (!filters.unfiltered(path)) return std::nullopt;

    // The folders on the way: real folders (never links), none of them a
    // repository of its own. A tracked file whose folder is gone is deleted.
    Fd dir(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return std::nullopt;
    bool gone = false;
    std::size_t start = 0;
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
        std::string part = path.substr(start, slash - start);
        start = slash + 1;
        // Each folder is opened relative to the one before it, so the walk stays on the folders
        // already checked even if a path is renamed meanwhile.
        int next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Only a folder that does not exist can mean a deletion, and only for a tracked file.
            // A link or a plain file in its place fails with another errno and gives up.
            if (errno != ENOENT || !entry) return std::nullopt;
            gone = true;
            break;
        }
        dir.reset(next);
        struct stat st;
        // Finding .git makes the folder a repository of its own. The top folder is not tested,
        // since the loop looks only at folders below it.
        if (::fstatat(dir.fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return std::nullopt;
    }
    std::string name = path.substr(start);

    WholeFileDiff diff;
    diff.path_ = path;
    if (entry) {
        // Deleted: nothing at all where the file was.
        struct stat st;
        // If the walk ended early, name may still contain folders and dir is the last one that
        // exists; the test of gone keeps that pair from being used.
        if (!gone && (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
            return std::nullopt;
        if (git_blob_lookup(out(diff.blob_), repo, &entry->id) < 0) {
            git_error_clear();
            return std::nullopt;
        }
        diff.added_ = false;
    } else {
        // Neither the file nor a folder on the way is ignored (a file a rule
        // takes back in stays unseen inside an ignored folder).
        for (auto slash = path.find('/');; slash = path.find('/', slash + 1)) {
            std::string part = slash == std::string::npos ? path : path.substr(0, slash + 1);
            int ignored = 0;
            if (git_ignore_path_is_ignored(&ignored, repo, part.c_str()) < 0) {
                git_error_clear();
                return std::nullopt;
            }
            if (ignored) return std::nullopt;
            if (slash == std::string::npos) break;
        }
        struct stat st;
        if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        if (st.st_size <= 0 || std::uint64_t(st.st_size) >= kLargestDiffed) return std::nullopt;
        Fd file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.fd < 0) return std::nullopt;
        // One byte more than the size is asked for, so that a file that grew
        // meanwhile is noticed.
        std::size_t size = std::size_t(st.st_size);
        diff.file_.reset(new char[size + 1]);
        std::size_t got = 0;
        for (;;) {
            ssize_t n = ::read(file.fd, diff.file_.get() + got, size + 1 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
            if (got == size + 1) break;
        }
        // Catches both directions: with a size of 10 the buffer takes 11 bytes, so a grown file
        // yields 11 and a shrunken one 9 or fewer, and neither is accepted.
        if (got != size) return std::nullopt;
        diff.file_size_ = size;
    }
    std::string_view bytes = diff.bytes();
    // The size limit is repeated here because a blob has not passed the check on st_size. Empty
    // content must also leave now, as bytes.back() below needs at least one byte.
    if (bytes.empty() || bytes.size() >= kLargestDiffed) return std::nullopt;
    diff.binary_ = std::memchr(bytes.data(), 0, std::min(bytes.size(), kBinaryCheck)) != nullptr;
    std::size_t lines = 0;
    const char* end = bytes.data() + bytes.size();
    for (const char* p = bytes.data(); (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p))));) {
        ++lines;
        if (++p == end) break;
    }
    // An unterminated last line counts too: a, line feed, b has one line feed and two lines; with
    // a final line feed it has two and still two lines.
    diff.lines_ = lines + (bytes.back() != '\n' ? 1 : 0);
    return diff;
}

GitResult<std::vector<FileChange>> compare(git_repository* repo, const std::string& from, const std::string& to) {
    VELMOR_TRY(old_tree, revision_tree(repo, from, GIT_OBJECT_COMMIT));
    VELMOR_TRY(new_tree, revision_tree(repo, to, GIT_OBJECT_COMMIT));
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    Diff diff;
    VELMOR_CHECK(check(git_diff_tree_to_tree(out(diff), repo, old_tree.get(), new_tree.get(), &opts)));

    // State for the two callbacks, which capture nothing so that they convert to the plain
    // function pointers libgit2 takes; whatever they need must come through the payload.
    struct Walk {
        std::vector<FileChange> changes;
        std::map<std::string, std::pair<std::size_t, std::size_t>> counts;
    } walk;
    auto delta_path = [](const git_diff_delta* d) -> const char* {
        return d->new_file.path ? d->new_file.path : d->old_file.path;
    };
    auto file_cb = [](const git_diff_delta* d, float, void* payload) -> int {
        auto* w = static_cast<Walk*>(payload);
        const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
        const char* word = "modified";
        switch (d->status) {
            case GIT_DELTA_ADDED: word = "added"; break;
            case GIT_DELTA_DELETED: word = "deleted"; break;
            case GIT_DELTA_RENAMED: word = "renamed"; break;
            case GIT_DELTA_COPIED: word = "copied"; break;
            default: break;
        }
        // The counts start at 0 and are filled in after the walk, because the lines of a file
        // arrive after its file callback. A file without text lines keeps 0 and 0.
        w->changes.push_back(FileChange{lossy_utf8(p), word, 0, 0});
        return 0;
    };
    auto line_cb = [](const git_diff_delta* d, const git_diff_hunk*, const git_diff_line* l, void* payload) -> int {
        auto* w = static_cast<Walk*>(payload);
        if (l->origin != GIT_DIFF_LINE_ADDITION && l->origin != GIT_DIFF_LINE_DELETION) return 0;
        auto& c = w->counts[d->new_file.path ? d->new_file.path : d->old_file.path];
        (l->origin == GIT_DIFF_LINE_ADDITION ? c.first : c.second) += 1;
        return 0;
    };
    int rc = git_diff_foreach(diff.get(), file_cb, nullptr, nullptr, line_cb, &walk);
    if (rc < 0) return fail(git_failure(rc));
    // Counts are kept per raw path; the list's paths may be decoded lossily.
    std::size_t i = 0;
    // Relies on file_cb having added one change per delta in delta order, so position i in the
    // list belongs to delta d. Skipping a delta in file_cb would shift the counts to the wrong
    // files.
    for (std::size_t d = 0; d < git_diff_num_deltas(diff.get()); ++d, ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), d);
        auto it = walk.counts.find(delta_path(delta));
        if (it != walk.counts.end() && i < walk.changes.size()) {
            walk.changes[i].additions = it->second.first;
            walk.changes[i].deletions = it->second.second;
        }
    }
    return std::move(walk.changes);
}

GitResult<FileDiff> compare_file(git_repository* repo, const std::string& from, const std::string& to,
                                 const std::string& path) {
    // Either side may be a commit or a tree (the empty tree stands in for the
    // parent of a root commit).
    VELMOR_TRY(old_tree, revision_tree(repo, from, GIT_OBJECT_TREE));
    VELMOR_TRY(new_tree, revision_tree(repo, to, GIT_OBJECT_TREE));
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    OnePath one(path);
    // Limits the tree diff to this path before it is created; an unchanged path then leaves no
    // delta and gives a FileDiff without hunks.
    one.apply(opts);
    Diff diff;
    VELMOR_CHECK(check(git_diff_tree_to_tree(out(diff), repo, old_tree.get(), new_tree.get(), &opts)));
    return collect_file_diff(diff.get(), path);
}

}  // namespace velmor_core::worktree
