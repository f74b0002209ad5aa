// The list of changed paths behind the Changes view.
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
    // std::string compares by unsigned bytes (char_traits<char>::compare is memcmp).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

}  // namespace velmor_core::worktree
