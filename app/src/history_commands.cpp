// Commands that open a repository and read its history: open_repository,
// commit_detail, resolve_revision, file_history and blame.
#include <cstring>
#include <string_view>

#include "velmor_core/git.hpp"
#include "velmor_core/model/history.hpp"
#include "velmor_core/model/missing_objects.hpp"
#include "velmor_core/model/shallow.hpp"
#include "velmor_core/worktree/notes.hpp"
#include "velmor_core/text.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

using velmor_core::fail;
using velmor_core::Result;

namespace {

constexpr std::uint64_t kDefaultHistoryLimit = 200;

std::string utf8_or(const char* text, const char* fallback) {
    if (!text || !velmor_core::is_utf8(text)) return fallback;
    return text;
}

// The last component of a path, a trailing "/" not counting; the path itself
// when it has none.
std::string last_component(const std::string& path) {
    std::string_view p(path);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty()) return path;
    return std::string(name);
}

// Everything after the message's first line feed without its leading white
// space; empty for a message of one line.
std::string body_of(const std::string& message) {
    size_t nl = message.find('\n');
    if (nl == std::string::npos) return {};
    size_t start = message.find_first_not_of(" \t\n\r\v\f", nl + 1);
    if (start == std::string::npos) return {};
    return message.substr(start);
}

const char* status_word(git_delta_t status) {
    switch (status) {
    case GIT_DELTA_ADDED:
        return "added";
    case GIT_DELTA_DELETED:
        return "deleted";
    case GIT_DELTA_RENAMED:
        return "renamed";
    case GIT_DELTA_COPIED:
        return "copied";
    default:
        return "modified";
    }
}

// The files of a diff, with lines counted per delta: one path can appear
// twice (a file replaced by a symlink is a deletion and an addition), and
// each entry counts only its own lines.
struct FileWalk {
    std::vector<FileChange> files;
};

int on_file(const git_diff_delta* delta, float, void* payload) {
    auto* walk = static_cast<FileWalk*>(payload);
    const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    FileChange f;
    f.path = velmor_core::lossy_utf8(path);
    f.status = status_word(delta->status);
    walk->files.push_back(std::move(f));
    return 0;
}

int on_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto* walk = static_cast<FileWalk*>(payload);
    if (walk->files.empty()) return 0;
    if (line->origin == GIT_DIFF_LINE_ADDITION) walk->files.back().additions++;
    if (line->origin == GIT_DIFF_LINE_DELETION) walk->files.back().deletions++;
    return 0;
}

velmor_core::GitResult<git_oid> head_commit_id(git_repository* repo) {
    velmor_core::Reference head;
    if (int rc = git_repository_head(velmor_core::out(head), repo); rc < 0) return fail(velmor_core::git_failure(rc));
    velmor_core::Object commit;
    if (int rc = git_reference_peel(velmor_core::out(commit), head.get(), GIT_OBJECT_COMMIT); rc < 0)
        return fail(velmor_core::git_failure(rc));
    return *git_object_id(commit.get());
}

}  // namespace

Result<RepoInfo, std::string> open_repository(std::string path) {
    VELMOR_TRY(repo, open(path));
    RepoInfo info;
    const char* workdir = git_repository_workdir(repo.get());
    info.path = workdir ? velmor_core::lossy_utf8(workdir) : path;
    info.name = last_component(info.path);
    velmor_core::Reference head;
    if (git_repository_head(velmor_core::out(head), repo.get()) == 0) {
        const char* shorthand = git_reference_shorthand(head.get());
        if (shorthand && velmor_core::is_utf8(shorthand)) info.head = std::string(shorthand);
        info.detached = git_repository_head_detached(repo.get()) == 1;
    }
    return info;
}

Result<CommitDetail, std::string> commit_detail(std::string path, std::string id) {
    VELMOR_TRY(repo, open_for_history(path));
    git_repository* r = repo.get();
    // A full id, or a prefix that names an existing object: never a short
    // text padded out with zeros. "HEAD" names the commit HEAD is at (the
    // commit box reads the message to amend this way); no other revision
    // expression is taken.
    velmor_core::GitResult<git_oid> oid = id == "HEAD" ? head_commit_id(r) : velmor_core::resolve_oid(r, id);
    if (!oid) return fail(std::string(oid.error()));
    auto commit = velmor_core::lookup_commit(r, *oid);
    if (!commit) return fail(std::string(commit.error()));
    git_commit* c = commit->get();

    // Only a shallow clone's boundary stands without its parent; any other
    // parent that cannot be read is a damaged history, as the walks say,
    // never a commit that adds every file.
    velmor_core::Tree old_tree;
    if (git_commit_parentcount(c) > 0 && !velmor_core::shallow_commits(r).count(*oid)) {
        const git_oid* parent_id = git_commit_parent_id(c, 0);
        velmor_core::Commit parent;
        if (int rc = git_commit_parent(velmor_core::out(parent), c, 0); rc < 0) {
            if (rc == GIT_ENOTFOUND && parent_id) {
                git_error_clear();
                return fail(velmor_core::history_incomplete(*parent_id).message);
            }
            return fail(velmor_core::git_failure(rc).message);
        }
        if (int rc = git_commit_tree(velmor_core::out(old_tree), parent.get()); rc < 0)
            return fail(velmor_core::git_failure(rc).message);
    }
    auto tree = velmor_core::commit_tree(c);
    if (!tree) return fail(std::string(tree.error()));

    git_diff_options opts;
    git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
    velmor_core::Diff diff;
    if (int rc = git_diff_tree_to_tree(velmor_core::out(diff), r, old_tree.get(), tree->get(), &opts); rc < 0)
        return fail(velmor_core::git_failure(rc).message);
    FileWalk walk;
    if (int rc = git_diff_foreach(diff.get(), on_file, nullptr, nullptr, on_line, &walk); rc < 0)
        return fail(velmor_core::missing_diff_contents(r, velmor_core::git_failure(rc), diff.get()).message);

    CommitDetail d;
    d.id = velmor_core::hex(*oid);
    d.short_ = d.id.substr(0, 7);
    d.summary = utf8_or(git_commit_summary(c), "");
    const char* message = git_commit_message(c);
    d.body = body_of(utf8_or(message, ""));
    const git_signature* author = git_commit_author(c);
    d.author = utf8_or(author ? author->name : nullptr, "unknown");
    d.email = utf8_or(author ? author->email : nullptr, "");
    d.time = git_commit_time(c);
    for (unsigned i = 0; i < git_commit_parentcount(c); ++i) {
        const git_oid* p = git_commit_parent_id(c, i);
        if (p) d.parents.push_back(velmor_core::hex(*p));
    }
    for (const auto& f : walk.files) {
        d.additions += f.additions;
        d.deletions += f.deletions;
    }
    d.files = std::move(walk.files);
    for (auto& n : velmor_core::notes::read(r, *oid)) d.notes.push_back(NoteDto{std::move(n.namespace_), std::move(n.message)});
    return d;
}

Result<std::optional<std::string>, std::string> resolve_revision(std::string path, std::string rev) {
    VELMOR_TRY(repo, open_for_history(path));
    velmor_core::Object obj;
    if (git_revparse_single(velmor_core::out(obj), repo.get(), rev.c_str()) < 0) return std::optional<std::string>();
    velmor_core::Object peeled;
    if (git_object_peel(velmor_core::out(peeled), obj.get(), GIT_OBJECT_COMMIT) < 0) return std::optional<std::string>();
    return std::optional<std::string>(velmor_core::hex(*git_object_id(peeled.get())));
}

Result<std::vector<TouchDto>, std::string> file_history(std::string path, std::string file,
                                                         std::optional<std::uint64_t> limit) {
    VELMOR_TRY(repo, open_for_history(path));
    auto touches = velmor_core::history::file_history(repo.get(), file, limit.value_or(kDefaultHistoryLimit));
    if (!touches) return fail(velmor_core::missing_contents(repo.get(), touches.error(), file).message);
    std::vector<TouchDto> out;
    out.reserve(touches->size());
    for (auto& t : *touches)
        out.push_back(TouchDto{velmor_core::hex(t.id), std::move(t.short_), std::move(t.summary), std::move(t.author),
                               t.time, t.additions, t.deletions});
    return out;
}

Result<std::vector<BlameRunDto>, std::string> blame(std::string path, std::string file) {
    VELMOR_TRY(repo, open_for_history(path));
    auto runs = velmor_core::history::blame(repo.get(), file);
    if (!runs) return fail(velmor_core::missing_contents(repo.get(), runs.error(), file).message);
    std::vector<BlameRunDto> out;
    out.reserve(runs->size());
    for (auto& b : *runs)
        out.push_back(BlameRunDto{velmor_core::hex(b.commit), std::move(b.short_), std::move(b.author), b.time,
                                  std::move(b.summary), b.start, b.end, std::move(b.lines)});
    return out;
}

}  // namespace velmor_lib
