#include "velmor_core/rewrite/absorb.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "replay_support.hpp"
#include "../worktree/tree_guard.hpp"
#include "velmor_core/rewrite/rewrite.hpp"
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/signing.hpp"

namespace velmor_core::absorb {

namespace {

constexpr size_t kOwnBound = 100;

struct OidLess {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_cmp(&a, &b) < 0; }
};

Failure<Error> git_fail(int rc) { return fail(Error::from(git_failure(rc))); }
Failure<Error> git_fail(GitError e) { return fail(Error::from(std::move(e))); }

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.pop_back();
    return s;
}

// Refuses while a merge, rebase, ... is under way or the index holds
// conflicts: a fixup would commit the conflict markers and erase the
// conflict entries.
Result<void, Error> check_quiet(git_repository* repo) {
    if (int state = git_repository_state(repo); state != GIT_REPOSITORY_STATE_NONE) {
        Error e;
        e.kind = Error::Kind::InProgress;
        e.state = state;
        return fail(std::move(e));
    }
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return git_fail(rc);
    if (git_index_has_conflicts(index.get())) return fail(Error::of(Error::Kind::Conflicts));
    return {};
}

// A file's lines, each keeping its line feed.
std::vector<std::string> lines_of(std::string_view content) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < content.size()) {
        size_t nl = content.find('\n', at);
        size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
        lines.emplace_back(content.substr(at, end - at));
        at = end;
    }
    return lines;
}

}  // namespace

const char* reason_words(Skipped reason) {
    switch (reason) {
        case Skipped::NewFile:
            return "new file — no commit owns it yet";
        case Skipped::OnTrunk:
            return "those lines are already on the trunk";
        case Skipped::SeveralCommits:
            return "spans several commits, so you choose";
        case Skipped::NoNeighbour:
            return "nothing next to it to attribute it to";
    }
    return "";
}

std::string Error::text() const {
    switch (kind) {
        case Kind::Git:
            return git.message;
        case Kind::NothingToAbsorb:
            return "there are no uncommitted changes to absorb";
        case Kind::NotOnBranch:
            return "absorb needs to be on a branch, so it knows which commits are safe to rewrite";
        case Kind::InProgress:
            return std::string("the repository is in the middle of something else (") + rewrite::state_word(state) +
                   ") — finish or abort that first";
        case Kind::Conflicts:
            return "the index has unresolved conflicts — resolve them before absorbing";
    }
    return git.message;
}

GitResult<std::vector<RawHunk>> collect(git_diff* diff) {
    std::vector<RawHunk> hunks;
    auto file_cb = [](const git_diff_delta*, float, void*) -> int { return 0; };
    auto line_cb = [](const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line,
                      void* payload) -> int {
        auto& list = *static_cast<std::vector<RawHunk>*>(payload);
        if (!hunk) return 0;
        if (line->origin == GIT_DIFF_LINE_FILE_HDR || line->origin == GIT_DIFF_LINE_HUNK_HDR ||
            line->origin == GIT_DIFF_LINE_BINARY)
            return 0;
        const char* raw_path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (!raw_path || !*raw_path) return 0;
        std::string path = lossy_utf8(raw_path);
        std::string header = trim_right(lossy_utf8(std::string_view(hunk->header, hunk->header_len)));
        if (list.empty() || list.back().path != path || list.back().header != header) {
            RawHunk h;
            h.path = std::move(path);
            h.header = std::move(header);
            h.old_start = static_cast<std::uint32_t>(hunk->old_start);
            h.old_lines = static_cast<std::uint32_t>(hunk->old_lines);
            list.push_back(std::move(h));
        }
        if (line->origin == GIT_DIFF_LINE_ADDITION) list.back().added.emplace_back(line->content, line->content_len);
        return 0;
    };
    if (int rc = git_diff_foreach(diff, file_cb, nullptr, nullptr, line_cb, &hunks); rc < 0)
        return fail(git_failure(rc));
    return hunks;
}

Result<Plan, Error> plan(git_repository* repo, const git_oid& base) {
    if (auto quiet = check_quiet(repo); !quiet) return quiet.failure();
    Reference head;
    if (git_repository_head(out(head), repo) < 0) return fail(Error::of(Error::Kind::NotOnBranch));
    Object peeled;
    if (int rc = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT); rc < 0) return git_fail(rc);
    const git_oid head_id = *git_object_id(peeled.get());

    Revwalk walk;
    if (int rc = git_revwalk_new(out(walk), repo); rc < 0) return git_fail(rc);
    if (int rc = git_revwalk_push(walk.get(), &head_id); rc < 0) return git_fail(rc);
    (void)git_revwalk_hide(walk.get(), &base);
    std::vector<git_oid> own;
    git_oid id;
    for (size_t taken = 0; taken < kOwnBound; ++taken) {
        int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) continue;
        own.push_back(id);
    }
    Plan result;
    if (own.empty()) return result;
    std::set<git_oid, OidLess> own_set(own.begin(), own.end());

    Tree head_tree;
    if (int rc = git_commit_tree(out(head_tree), reinterpret_cast<git_commit*>(peeled.get())); rc < 0)
        return git_fail(rc);
    git_diff_options dopts = GIT_DIFF_OPTIONS_INIT;
    dopts.flags = 0;
    dopts.context_lines = 0;
    Diff diff;
    if (int rc = git_diff_tree_to_workdir_with_index(out(diff), repo, head_tree.get(), &dopts); rc < 0)
        return git_fail(rc);
    auto hunks = collect(diff.get());
    if (!hunks) return git_fail(hunks.error());
    // A file outside the sparse checkout (skip-worktree) is missing on
    // purpose: it is no change to absorb.
    auto skipped = worktree::guard::skip_worktree_entries(repo);
    if (!skipped) return git_fail(skipped.error());
    std::erase_if(*hunks, [&](const RawHunk& h) { return skipped->absent.count(h.path) || skipped->present.count(h.path); });
    if (hunks->empty()) return fail(Error::of(Error::Kind::NothingToAbsorb));

    std::map<git_oid, std::vector<HunkRef>, OidLess> by_owner;
    std::map<std::string, Blame> blames;  // one blame per file
    std::set<std::string> unblameable;
    auto unplace = [&](const RawHunk& h, Skipped why) { result.unplaced.push_back({h.path, h.header, why}); };

    for (const auto& h : *hunks) {
        if (h.old_start == 0 && h.old_lines == 0) {
            unplace(h, Skipped::NoNeighbour);
            continue;
        }
        const std::uint32_t n = h.old_lines ? h.old_lines : 1;
        git_blame* blame = nullptr;
        if (!unblameable.count(h.path)) {
            auto it = blames.find(h.path);
            if (it == blames.end()) {
                git_blame_options bopts = GIT_BLAME_OPTIONS_INIT;
                bopts.newest_commit = head_id;
                Blame b;
                if (git_blame_file(out(b), repo, h.path.c_str(), &bopts) == 0) {
                    it = blames.emplace(h.path, std::move(b)).first;
                }
            }
            if (it != blames.end()) blame = it->second.get();
            else unblameable.insert(h.path);
        }
        if (!blame) {
            unplace(h, Skipped::NewFile);
            continue;
        }
        std::vector<git_oid> owners;
        bool covered = true;
        for (std::uint32_t line = h.old_start; line < h.old_start + n; ++line) {
            const git_blame_hunk* bh = git_blame_get_hunk_byline(blame, line);
            if (!bh) {
                covered = false;
                break;
            }
            owners.push_back(bh->final_commit_id);
        }
        if (!covered) {
            unplace(h, Skipped::NoNeighbour);
            continue;
        }
        if (h.old_lines != 0 && h.old_lines == h.added.size()) {
            size_t i = 0;
            while (i < owners.size()) {
                size_t j = i + 1;
                while (j < owners.size() && git_oid_equal(&owners[j], &owners[i])) ++j;
                if (own_set.count(owners[i])) {
                    HunkRef r;
                    r.path = h.path;
                    r.header = h.header;
                    r.added.assign(h.added.begin() + i, h.added.begin() + j);
                    r.added_count = r.removed_count = j - i;
                    r.count = static_cast<std::uint32_t>(j - i);
                    r.start = h.old_start + static_cast<std::uint32_t>(i);
                    by_owner[owners[i]].push_back(std::move(r));
                } else {
                    unplace(h, Skipped::OnTrunk);
                }
                i = j;
            }
            continue;
        }
        std::set<git_oid, OidLess> distinct(owners.begin(), owners.end());
        if (distinct.size() > 1) {
            unplace(h, Skipped::SeveralCommits);
            continue;
        }
        const git_oid owner = *distinct.begin();
        if (!own_set.count(owner)) {
            unplace(h, Skipped::OnTrunk);
            continue;
        }
        HunkRef r;
        r.path = h.path;
        r.header = h.header;
        r.added = h.added;
        r.added_count = h.added.size();
        r.removed_count = h.old_lines;
        r.start = h.old_start;
        r.count = h.old_lines;
        by_owner[owner].push_back(std::move(r));
    }

    for (const auto& c : own) {
        auto it = by_owner.find(c);
        if (it == by_owner.end()) continue;
        Commit commit;
        if (int rc = git_commit_lookup(out(commit), repo, &c); rc < 0) return git_fail(rc);
        Target t;
        t.short_id = hex(c).substr(0, 7);
        const char* summary = git_commit_summary(commit.get());
        t.summary = summary && is_utf8(summary) ? summary : "";
        t.hunks = std::move(it->second);
        t.commit = c;
        result.targets.push_back(std::move(t));
    }
    return result;
}

std::string splice(const std::vector<std::string>& lines, std::vector<const HunkRef*> hunks) {
    std::stable_sort(hunks.begin(), hunks.end(), [](const HunkRef* a, const HunkRef* b) { return a->start < b->start; });
    std::string out;
    size_t next = 1;
    const size_t n = lines.size();
    auto copy_to = [&](size_t last) {  // copies lines next..last (1-based, inclusive)
        while (next <= last && next <= n) out += lines[next++ - 1];
    };
    for (const HunkRef* h : hunks) {
        if (h->count > 0) {
            if (h->start > 0) copy_to(h->start - 1);
            for (const auto& a : h->added) out += a;
            next = std::max(next, static_cast<size_t>(h->start) + h->count);
        } else {
            copy_to(h->start);
            for (const auto& a : h->added) out += a;
        }
    }
    copy_to(n);
    return out;
}

Result<std::vector<git_oid>, Error> apply(git_repository* repo, const Plan& plan) {
    if (plan.targets.empty()) return fail(Error::of(Error::Kind::NothingToAbsorb));
    if (auto quiet = check_quiet(repo); !quiet) return quiet.failure();
    Signature sig;
    if (int rc = git_signature_default(out(sig), repo); rc < 0) return git_fail(rc);
    Reference head;
    if (int rc = git_repository_head(out(head), repo); rc < 0) return git_fail(rc);
    Object peeled;
    if (int rc = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT); rc < 0) return git_fail(rc);
    const git_oid head_id = *git_object_id(peeled.get());
    Tree head_tree;
    if (int rc = git_commit_tree(out(head_tree), reinterpret_cast<git_commit*>(peeled.get())); rc < 0)
        return git_fail(rc);

    struct FileAtHead {
        std::vector<std::string> lines;
        git_filemode_t mode = GIT_FILEMODE_BLOB;
    };
    std::map<std::string, FileAtHead> files;
    for (const auto& t : plan.targets) {
        for (const auto& h : t.hunks) {
            if (files.count(h.path)) continue;
            FileAtHead f;
            TreeEntry entry;
            if (git_tree_entry_bypath(out(entry), head_tree.get(), h.path.c_str()) == 0) {
                f.mode = git_tree_entry_filemode(entry.get());
                Object obj;
                if (git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB &&
                    git_tree_entry_to_object(out(obj), repo, entry.get()) == 0) {
                    auto* blob = reinterpret_cast<git_blob*>(obj.get());
                    f.lines = lines_of(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)),
                                                        static_cast<size_t>(git_blob_rawsize(blob))));
                }
            }
            files.emplace(h.path, std::move(f));
        }
    }

    // The trees are built in an index of their own, never the repository's.
    Index index;
    if (int rc = git_index_new(out(index)); rc < 0) return git_fail(rc);

    Commit parent;
    if (int rc = git_commit_lookup(out(parent), repo, &head_id); rc < 0) return git_fail(rc);
    std::vector<const HunkRef*> cumulative;
    std::vector<git_oid> written;
    for (const auto& t : plan.targets) {
        for (const auto& h : t.hunks) cumulative.push_back(&h);
        std::map<std::string, std::vector<const HunkRef*>> per_path;  // sorted by bytes
        for (const HunkRef* h : cumulative) per_path[h->path].push_back(h);

        Tree parent_tree;
        if (int rc = git_commit_tree(out(parent_tree), parent.get()); rc < 0) return git_fail(rc);
        if (int rc = git_index_read_tree(index.get(), parent_tree.get()); rc < 0) return git_fail(rc);
        for (const auto& [path, hunks] : per_path) {
            const auto& f = files[path];
            std::string content = splice(f.lines, hunks);
            git_oid blob;
            if (int rc = git_blob_create_from_buffer(&blob, repo, content.data(), content.size()); rc < 0)
                return git_fail(rc);
            git_index_entry e{};
            e.path = path.c_str();
            e.id = blob;
            e.mode = f.mode == GIT_FILEMODE_BLOB_EXECUTABLE ? GIT_FILEMODE_BLOB_EXECUTABLE
                     : f.mode == GIT_FILEMODE_LINK          ? GIT_FILEMODE_LINK
                                                            : GIT_FILEMODE_BLOB;
            e.file_size = static_cast<std::uint32_t>(content.size());
            if (int rc = git_index_add(index.get(), &e); rc < 0) return git_fail(rc);
        }
        git_oid tree_id;
        if (int rc = git_index_write_tree_to(&tree_id, index.get(), repo); rc < 0) return git_fail(rc);
        if (git_oid_equal(&tree_id, git_tree_id(parent_tree.get()))) continue;
        Tree tree;
        if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return git_fail(rc);
        auto id = signing::commit(repo, std::nullopt, sig.get(), sig.get(), "fixup! " + t.summary, tree.get(),
                                  {parent.get()});
        if (!id) return git_fail(id.error());
        Commit next;
        if (int rc = git_commit_lookup(out(next), repo, &*id); rc < 0) return git_fail(rc);
        parent = std::move(next);
        written.push_back(*id);
    }
    if (written.empty()) return fail(Error::of(Error::Kind::NothingToAbsorb));

    Reference again;
    if (int rc = git_repository_head(out(again), repo); rc < 0) return git_fail(rc);
    const char* name = git_reference_name(again.get());
    if (!name || !is_utf8(name)) return fail(Error::of(Error::Kind::NotOnBranch));
    const git_oid new_tip = *git_commit_id(parent.get());
    Reference moved;
    if (int rc = git_reference_create_matching(out(moved), repo, name, &new_tip, 1, &head_id, "absorb"); rc < 0)
        return git_fail(rc);

    // The absorbed hunks now count as committed; the working tree stays.
    Tree new_tree;
    if (int rc = git_commit_tree(out(new_tree), parent.get()); rc < 0) return git_fail(rc);
    auto kept = worktree::guard::skip_worktree_entries(repo);
    if (!kept) return git_fail(kept.error());
    Index repo_index;
    if (int rc = git_repository_index(out(repo_index), repo); rc < 0) return git_fail(rc);
    if (int rc = git_index_read_tree(repo_index.get(), new_tree.get()); rc < 0) return git_fail(rc);
    if (int rc = git_index_write(repo_index.get()); rc < 0) return git_fail(rc);
    // Reading the tree drops the skip-worktree marks; they stay, as git
    // keeps them.
    if (auto restored = worktree::guard::restore_skip_worktree(repo, *kept, false); !restored)
        return git_fail(restored.error());
    return written;
}

}  // namespace velmor_core::absorb
