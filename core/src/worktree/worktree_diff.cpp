// File diffs of the Changes view and comparisons between two revisions.
#include <sys/stat.h>

#include <map>

#include "velmor_core/text.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace velmor_core::worktree {

namespace {

std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.pop_back();
    return s;
}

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

bool concerns(const git_diff_delta* delta, const std::string& path) {
    return same_path(delta->old_file.path, path) || same_path(delta->new_file.path, path);
}

struct Collect {
    const std::string* path;
    FileDiff diff;
    const git_diff_hunk* last_hunk = nullptr;  // the hunk the last line came with
};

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
        if (hunks.empty() || hunks.back().header != header) {
            hunks.push_back(Hunk{std::move(header), {}});
            if (hunk) hunks.back().lines.reserve(static_cast<std::size_t>(hunk->old_lines) + hunk->new_lines + 2);
        }
        c->last_hunk = hunk;
    }
    std::string_view raw(line->content, line->content_len);
    while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    std::string content = is_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
    DiffLine dl;
    dl.content = std::move(content);
    if (line->old_lineno >= 0) dl.old_line = static_cast<std::uint32_t>(line->old_lineno);
    if (line->new_lineno >= 0) dl.new_line = static_cast<std::uint32_t>(line->new_lineno);
    dl.origin = origin_char(line->origin);
    hunks.back().lines.push_back(std::move(dl));
    return 0;
}

// One path, matched exactly rather than as a pattern.
struct OnePath {
    char* strings[1];
    explicit OnePath(const std::string& path) : strings{const_cast<char*>(path.c_str())} {}
    void apply(git_diff_options& opts) {
        opts.pathspec.strings = strings;
        opts.pathspec.count = 1;
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    }
};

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
    if (!entry || (entry->mode & 0170000) != 0100000) return result;  // untracked: an empty file adds no line
    Blob blob;
    VELMOR_CHECK(check(git_blob_lookup(out(blob), repo, &entry->id)));
    Patch patch;
    VELMOR_CHECK(check(git_patch_from_blob_and_buffer(out(patch), blob.get(), path.c_str(), "", 0, path.c_str(),
                                                      &opts)));
    Collect c{&path, std::move(result)};
    const git_diff_delta* delta = git_patch_get_delta(patch.get());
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

bool is_empty_file(git_repository* repo, const std::string& path) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return false;
    struct stat st;
    return ::lstat((std::string(workdir) + path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

GitResult<FileDiff> collect_file_diff(git_diff* diff, const std::string& path) {
    Collect c{&path, FileDiff{path, {}, false}};
    int rc = git_diff_foreach(diff, collect_file, nullptr, nullptr, collect_line, &c);
    if (rc < 0) return fail(git_failure(rc));
    return std::move(c.diff);
}

GitResult<FileDiff> file_diff(git_repository* repo, const std::string& path, bool staged) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    OnePath one(path);
    one.apply(opts);
    opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    Diff diff;
    if (staged) {
        Tree head;
        Object obj;
        if (git_revparse_single(out(obj), repo, "HEAD^{tree}") == 0)
            head.reset(reinterpret_cast<git_tree*>(obj.release()));
        else
            git_error_clear();
        VELMOR_CHECK(check(git_diff_tree_to_index(out(diff), repo, head.get(), nullptr, &opts)));
    } else {
        if (is_empty_file(repo, path)) return empty_working_file_diff(repo, path);
        VELMOR_CHECK(check(git_diff_index_to_workdir(out(diff), repo, nullptr, &opts)));
    }
    return collect_file_diff(diff.get(), path);
}

GitResult<std::vector<FileChange>> compare(git_repository* repo, const std::string& from, const std::string& to) {
    VELMOR_TRY(old_tree, revision_tree(repo, from, GIT_OBJECT_COMMIT));
    VELMOR_TRY(new_tree, revision_tree(repo, to, GIT_OBJECT_COMMIT));
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    Diff diff;
    VELMOR_CHECK(check(git_diff_tree_to_tree(out(diff), repo, old_tree.get(), new_tree.get(), &opts)));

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
    one.apply(opts);
    Diff diff;
    VELMOR_CHECK(check(git_diff_tree_to_tree(out(diff), repo, old_tree.get(), new_tree.get(), &opts)));
    return collect_file_diff(diff.get(), path);
}

}  // namespace velmor_core::worktree
