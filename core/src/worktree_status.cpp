// The list of changed paths behind the Changes view.
#include <sys/stat.h>

#include <algorithm>

#include "velmor_core/text.hpp"
#include "velmor_core/worktree.hpp"

namespace velmor_core::worktree {

namespace {

std::optional<ChangeKind> staged_kind(unsigned s) {
    if (s & GIT_STATUS_INDEX_NEW) return ChangeKind::Added;
    if (s & GIT_STATUS_INDEX_MODIFIED) return ChangeKind::Modified;
    if (s & GIT_STATUS_INDEX_DELETED) return ChangeKind::Deleted;
    if (s & GIT_STATUS_INDEX_RENAMED) return ChangeKind::Renamed;
    if (s & GIT_STATUS_INDEX_TYPECHANGE) return ChangeKind::Typechange;
    return std::nullopt;
}

std::optional<ChangeKind> unstaged_kind(unsigned s) {
    if (s & GIT_STATUS_WT_NEW) return ChangeKind::Untracked;
    if (s & GIT_STATUS_WT_MODIFIED) return ChangeKind::Modified;
    if (s & GIT_STATUS_WT_DELETED) return ChangeKind::Deleted;
    if (s & GIT_STATUS_WT_RENAMED) return ChangeKind::Renamed;
    if (s & GIT_STATUS_WT_TYPECHANGE) return ChangeKind::Typechange;
    return std::nullopt;
}

// The path an entry is listed under: the new path of a staged rename (the
// file the index holds now, which a further edit must be staged to), else
// the old path of whichever side reports the entry.
const char* entry_path(const git_status_entry* e) {
    if (e->head_to_index) {
        if ((e->status & GIT_STATUS_INDEX_RENAMED) && e->head_to_index->new_file.path)
            return e->head_to_index->new_file.path;
        return e->head_to_index->old_file.path;
    }
    if (e->index_to_workdir) return e->index_to_workdir->old_file.path;
    return nullptr;
}

// Paths recorded with `git add -N` sit in the index as empty placeholders
// that libgit2 reports as staged additions. git shows them as changes not
// yet staged: added in the working tree (deleted once the file is gone), and
// staged only as the deletion of what HEAD holds at that path.
void show_intents_to_add(git_repository* repo, std::vector<Entry>& entries) {
    Index index;
    if (git_repository_index(out(index), repo) < 0) {
        git_error_clear();
        return;
    }
    std::vector<std::string> intents;
    std::size_t count = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        if (e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) && is_utf8(e->path)) intents.emplace_back(e->path);
    }
    if (intents.empty()) return;

    Object head_tree;
    if (git_revparse_single(out(head_tree), repo, "HEAD^{tree}") < 0) git_error_clear();
    const char* workdir = git_repository_workdir(repo);
    for (const auto& path : intents) {
        bool in_head = false;
        if (head_tree) {
            TreeEntry te;
            if (git_tree_entry_bypath(out(te), reinterpret_cast<git_tree*>(head_tree.get()), path.c_str()) == 0)
                in_head = git_tree_entry_type(te.get()) != GIT_OBJECT_TREE;
            else
                git_error_clear();
        }
        struct stat st;
        bool on_disk = workdir && ::lstat((std::string(workdir) + path).c_str(), &st) == 0;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; });
        if (it == entries.end()) it = entries.insert(entries.end(), Entry{path, std::nullopt, std::nullopt});
        it->staged = in_head ? std::optional(ChangeKind::Deleted) : std::nullopt;
        it->unstaged = on_disk ? ChangeKind::Added : ChangeKind::Deleted;
    }
}

}  // namespace

GitResult<std::vector<Entry>> status(git_repository* repo) {
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags &= ~0x193u;
    opts.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
    StatusList list;
    VELMOR_CHECK(check(git_status_list_new(out(list), repo, &opts)));

    std::vector<Entry> entries;
    std::size_t n = git_status_list_entrycount(list.get());
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e) continue;
        const char* path = entry_path(e);
        if (!path || !is_utf8(path)) continue;
        Entry entry;
        entry.path = path;
        unsigned s = e->status;
        if (s & GIT_STATUS_CONFLICTED) {
            entry.staged = ChangeKind::Conflicted;
            entry.unstaged = ChangeKind::Conflicted;
        } else {
            entry.staged = staged_kind(s);
            entry.unstaged = unstaged_kind(s);
        }
        if (!entry.staged && !entry.unstaged) continue;
        entries.push_back(std::move(entry));
    }
    show_intents_to_add(repo, entries);
    // std::string compares by unsigned bytes (char_traits<char>::compare is memcmp).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

}  // namespace velmor_core::worktree
