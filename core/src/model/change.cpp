#include "velmor_core/model/change.hpp"

#include <algorithm>

#include "velmor_core/git.hpp"
#include "velmor_core/model/change_memo.hpp"
#include "velmor_core/model/commit_graph_file.hpp"
#include "velmor_core/model/date_walk.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core {

namespace {

// What one diff to a parent leaves for the next: the parent commit and its
// tree. A walk newest first usually takes that parent next, whose own tree is
// then not read again.
struct Carried {
    Commit commit;
    Tree tree;
};

// The first parent of a single-parent commit and both trees, the commit's
// taken from `tree` when given. False when a Git step fails.
bool trees_to_parent(const git_commit* commit, Tree& tree, Carried& parent) {
    if (git_commit_parent(out(parent.commit), commit, 0) < 0) return false;
    if (git_commit_tree(out(parent.tree), parent.commit.get()) < 0) return false;
    return tree || git_commit_tree(out(tree), commit) >= 0;
}

// Diff of a single-parent commit against its parent, its tree taken from
// `tree` when given. The parent and its tree are left in `carried`. False
// when a Git step fails.
bool diff_to_parent(git_repository* repo, const git_commit* commit, Tree& tree, Diff& diff, Carried& carried) {
    Carried parent;
    if (!trees_to_parent(commit, tree, parent)) return false;
    git_diff_options opts;
    if (git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION) < 0) return false;
    if (git_diff_tree_to_tree(out(diff), repo, parent.tree.get(), tree.get(), &opts) < 0) return false;
    carried = std::move(parent);
    return true;
}

// The patch id of a diff: none when it cannot be worked out; an inner none
// when the diff changes nothing (libgit2 gives every empty diff the same id,
// which would make unrelated empty commits look alike).
std::optional<std::optional<git_oid>> patch_of(git_diff* diff) {
    if (git_diff_num_deltas(diff) == 0) return std::optional<git_oid>{};
    git_diff_patchid_options opts;
    if (git_diff_patchid_options_init(&opts, GIT_DIFF_PATCHID_OPTIONS_VERSION) < 0) return std::nullopt;
    git_oid id;
    if (git_diff_patchid(&id, diff, &opts) < 0) return std::nullopt;
    return std::optional<git_oid>{id};
}

std::vector<std::string> diff_paths(git_diff* diff) {
    std::vector<std::string> paths;
    size_t n = git_diff_num_deltas(diff);
    paths.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
        if (!p) continue;
        paths.push_back(lossy_utf8(p));
    }
    std::stable_sort(paths.begin(), paths.end());
    return paths;
}

struct WalkWants {
    bool patch_ids = true;
    bool shapes = true;
};

bool shape_to_parent(git_repository* repo, const git_commit* commit, Tree& tree, Carried& carried,
                     std::vector<std::string>& paths);

// The lists over commits in walk order, as `next` hands them out (0 for a
// commit, GIT_ITEROVER at the end, another code for a failed step). A
// commit's change to its parent that an earlier read worked out is taken
// from the memo instead of diffing the trees again.
template <class Next>
std::optional<OwnCommits> collect_own(git_repository* repo, Next&& next, WalkWants wants) {
    using change_memo::Kind;
    OwnCommits own;
    Carried carried;
    for (int step = 0; step < kOwnWalkLimit; ++step) {
        git_oid id;
        int rc = next(id);
        if (rc == GIT_ITEROVER) return own;
        if (rc < 0) return std::nullopt;
        Commit commit;
        Tree tree;
        if (carried.commit && git_oid_equal(git_commit_id(carried.commit.get()), &id)) {
            commit = std::move(carried.commit);
            tree = std::move(carried.tree);
        } else if (git_commit_lookup(out(commit), repo, &id) < 0) {
            return std::nullopt;
        }
        carried = Carried{};
        // Commits with another number of parents are left out.
        if (git_commit_parentcount(commit.get()) != 1) continue;
        const git_oid* parent_id = git_commit_parent_id(commit.get(), 0);
        if (!parent_id) return std::nullopt;
        const git_oid parent = *parent_id;
        std::optional<change_memo::Answer> shape, patch;
        if (wants.shapes) shape = change_memo::find(repo, Kind::Shape, parent, id);
        if (wants.patch_ids) patch = change_memo::find(repo, Kind::Patch, parent, id);
        if (wants.shapes && !shape && (!wants.patch_ids || patch)) {
            // The paths alone: the two trees are compared where they differ.
            std::vector<std::string> paths;
            if (!shape_to_parent(repo, commit.get(), tree, carried, paths)) return std::nullopt;
            shape = change_memo::Answer{std::move(paths), std::nullopt, 0};
            change_memo::keep(repo, Kind::Shape, parent, id, *shape);
        } else if ((wants.shapes && !shape) || (wants.patch_ids && !patch)) {
            Diff diff;
            if (!diff_to_parent(repo, commit.get(), tree, diff, carried)) return std::nullopt;
            if (wants.shapes && !shape) {
                shape = change_memo::Answer{diff_paths(diff.get()), std::nullopt, 0};
                change_memo::keep(repo, Kind::Shape, parent, id, *shape);
            }
            if (wants.patch_ids && !patch) {
                // A patch id that cannot be worked out leaves the commit out
                // of that list, and is not kept.
                if (auto known = patch_of(diff.get())) {
                    patch = change_memo::Answer{{}, *known, 0};
                    change_memo::keep(repo, Kind::Patch, parent, id, *patch);
                }
            }
        }
        if (patch && patch->id) own.patch_ids.push_back(OwnPatchId{*patch->id, id});
        if (shape) own.shapes.push_back(Shape{std::move(shape->paths), id});
    }
    // The bound was reached; the lists are whole only when nothing is left.
    git_oid rest;
    own.complete = next(rest) == GIT_ITEROVER;
    return own;
}

std::optional<OwnCommits> walk_own(git_repository* repo, const git_oid& tip, const git_oid* hide, size_t nhide,
                                   WalkWants wants) {
    Revwalk walk;
    if (git_revwalk_new(out(walk), repo) < 0) return std::nullopt;
    if (git_revwalk_push(walk.get(), &tip) < 0) return std::nullopt;
    for (size_t i = 0; i < nhide; ++i) (void)git_revwalk_hide(walk.get(), &hide[i]);
    return collect_own(repo, [&](git_oid& id) { return git_revwalk_next(&id, walk.get()); }, wants);
}

}  // namespace

std::optional<OwnCommits> own_commits(git_repository* repo, const git_oid& tip, const std::vector<git_oid>& hide,
                                      bool with_patch_ids) {
    auto own = walk_own(repo, tip, hide.data(), hide.size(), {with_patch_ids, true});
    // The walk gives newest first; shapes are kept oldest first.
    if (own) std::reverse(own->shapes.begin(), own->shapes.end());
    return own;
}

std::optional<OwnCommits> own_commits_listed(git_repository* repo, const std::vector<git_oid>& walked,
                                             bool with_patch_ids) {
    size_t at = 0;
    auto own = collect_own(
        repo,
        [&](git_oid& id) {
            if (at == walked.size()) return int(GIT_ITEROVER);
            id = walked[at++];
            return 0;
        },
        {with_patch_ids, true});
    if (own) std::reverse(own->shapes.begin(), own->shapes.end());
    return own;
}

std::optional<git_oid> commit_patch_id(git_repository* repo, const git_oid& commit) {
    Commit c;
    if (git_commit_lookup(out(c), repo, &commit) < 0) return std::nullopt;
    if (git_commit_parentcount(c.get()) != 1) return std::nullopt;
    const git_oid* parent = git_commit_parent_id(c.get(), 0);
    if (!parent) return std::nullopt;
    return patch_id_between(repo, *parent, commit);
}

bool same_files(const Shape& a, const Shape& b) {
    // Both lists are sorted; duplicates are stepped over.
    auto x = a.paths.begin(), y = b.paths.begin();
    while (x != a.paths.end() && y != b.paths.end()) {
        if (*x != *y) return false;
        const std::string& p = *x;
        while (x != a.paths.end() && *x == p) ++x;
        while (y != b.paths.end() && *y == p) ++y;
    }
    return x == a.paths.end() && y == b.paths.end();
}

std::optional<std::vector<OwnPatchId>> own_patch_ids(git_repository* repo, const git_oid& tip, const git_oid& base) {
    auto own = walk_own(repo, tip, &base, 1, {true, false});
    if (!own) return std::nullopt;
    return std::move(own->patch_ids);
}

std::optional<std::vector<Shape>> own_shapes(git_repository* repo, const git_oid& tip, const git_oid& base) {
    auto own = own_commits(repo, tip, {base});
    if (!own) return std::nullopt;
    return std::move(own->shapes);
}

namespace {
std::optional<std::vector<std::string>> changed_paths(git_repository* repo, const git_oid& from, const git_oid& to);
}  // namespace

std::optional<git_oid> patch_id_between(git_repository* repo, const git_oid& from, const git_oid& to) {
    if (auto known = change_memo::find(repo, change_memo::Kind::Patch, from, to)) return known->id;
    Commit a, b;
    if (git_commit_lookup(out(a), repo, &from) < 0) return std::nullopt;
    Tree ta;
    if (git_commit_tree(out(ta), a.get()) < 0) return std::nullopt;
    if (git_commit_lookup(out(b), repo, &to) < 0) return std::nullopt;
    Tree tb;
    if (git_commit_tree(out(tb), b.get()) < 0) return std::nullopt;
    git_diff_options opts;
    if (git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION) < 0) return std::nullopt;
    // The diff is limited to the files whose entries differ, found by
    // comparing the trees where they differ: libgit2 then reads only the
    // folders on their way instead of every entry of both trees. Its deltas
    // are the whole diff's, so is the patch id.
    auto files = changed_paths(repo, from, to);
    std::vector<const char*> names;
    if (files && !files->empty()) {
        names.reserve(files->size());
        for (const auto& f : *files) names.push_back(f.c_str());
        opts.pathspec.strings = const_cast<char**>(names.data());
        opts.pathspec.count = names.size();
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    }
    Diff diff;
    if (git_diff_tree_to_tree(out(diff), repo, ta.get(), tb.get(), &opts) < 0) return std::nullopt;
    // A patch id worked out in full is kept for later reads.
    auto known = patch_of(diff.get());
    if (!known) return std::nullopt;
    change_memo::keep(repo, change_memo::Kind::Patch, from, to, change_memo::Answer{{}, *known, 0});
    return *known;
}

namespace {

// The files a change touches, for a cheap test before a patch id is worked
// out: every path whose entry (id or mode) differs between two trees, found
// by comparing the trees alone. Two commits that make the same change touch
// the same files, so a trunk commit that touches others cannot carry the
// change looked for. With `wanted` given the comparison stops at the first
// path outside it, and subtrees that hold no wanted path are not read.
class ChangedPaths {
public:
    ChangedPaths(git_repository* repo, const std::vector<std::string>* wanted) : repo_(repo), wanted_(wanted) {}

    // False when a Git step fails or a path outside `wanted` turns up.
    bool compare(const git_tree* a, const git_tree* b, const std::string& prefix) {
        size_t na = git_tree_entrycount(a), nb = git_tree_entrycount(b);
        for (size_t i = 0; i < na; ++i) {
            const git_tree_entry* x = git_tree_entry_byindex(a, i);
            const char* name = git_tree_entry_name(x);
            const git_tree_entry* y = git_tree_entry_byname(b, name);
            if (!y) {
                if (!all(x, prefix + name)) return false;
                continue;
            }
            bool same_id = git_oid_equal(git_tree_entry_id(x), git_tree_entry_id(y));
            git_filemode_t mx = git_tree_entry_filemode(x), my = git_tree_entry_filemode(y);
            if (same_id && mx == my) continue;
            std::string path = prefix + name;
            if (mx == GIT_FILEMODE_TREE && my == GIT_FILEMODE_TREE) {
                if (!may_hold(path + "/")) return false;
                Tree ta, tb;
                if (git_tree_lookup(out(ta), repo_, git_tree_entry_id(x)) < 0) return false;
                if (git_tree_lookup(out(tb), repo_, git_tree_entry_id(y)) < 0) return false;
                if (!compare(ta.get(), tb.get(), path + "/")) return false;
            } else if (mx != GIT_FILEMODE_TREE && (mx & 0170000) == (my & 0170000)) {
                // Two versions of one kind of file: one change. (A file that
                // became a link or a submodule is a deletion and an addition
                // of the same path to a diff, so its path comes twice.)
                if (!add(path)) return false;
            } else if (!all(x, path) || !all(y, path)) {
                return false;
            }
        }
        for (size_t i = 0; i < nb; ++i) {
            const git_tree_entry* y = git_tree_entry_byindex(b, i);
            const char* name = git_tree_entry_name(y);
            if (!git_tree_entry_byname(a, name) && !all(y, prefix + name)) return false;
        }
        return true;
    }

    // The paths a diff of the two trees lists, in byte order, a path that
    // changed its kind twice (what `diff_paths` gives for that diff).
    std::vector<std::string> take_as_diff() {
        for (auto& p : found_) p = lossy_utf8(p);
        std::stable_sort(found_.begin(), found_.end());
        return std::move(found_);
    }

    // The paths found, sorted, each once.
    std::vector<std::string> take() {
        std::sort(found_.begin(), found_.end());
        found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
        return std::move(found_);
    }

private:
    bool add(const std::string& path) {
        if (wanted_ && !std::binary_search(wanted_->begin(), wanted_->end(), path)) return false;
        found_.push_back(path);
        return true;
    }
    bool may_hold(const std::string& dir) const {
        if (!wanted_) return true;
        auto it = std::lower_bound(wanted_->begin(), wanted_->end(), dir);
        return it != wanted_->end() && it->compare(0, dir.size(), dir) == 0;
    }
    // Every path at or below one entry.
    bool all(const git_tree_entry* e, const std::string& path) {
        if (git_tree_entry_filemode(e) != GIT_FILEMODE_TREE) return add(path);
        if (!may_hold(path + "/")) return false;
        Tree t;
        if (git_tree_lookup(out(t), repo_, git_tree_entry_id(e)) < 0) return false;
        size_t n = git_tree_entrycount(t.get());
        for (size_t i = 0; i < n; ++i) {
            const git_tree_entry* c = git_tree_entry_byindex(t.get(), i);
            if (!all(c, path + "/" + git_tree_entry_name(c))) return false;
        }
        return true;
    }

    git_repository* repo_;
    const std::vector<std::string>* wanted_;
    std::vector<std::string> found_;
};

// The paths of a single-parent commit's diff to its parent, found by
// comparing the trees where they differ; its tree taken from `tree` when
// given, the parent and its tree left in `carried` (as `diff_to_parent`).
bool shape_to_parent(git_repository* repo, const git_commit* commit, Tree& tree, Carried& carried,
                     std::vector<std::string>& paths) {
    Carried parent;
    if (!trees_to_parent(commit, tree, parent)) return false;
    ChangedPaths changed(repo, nullptr);
    if (!changed.compare(parent.tree.get(), tree.get(), "")) return false;
    paths = changed.take_as_diff();
    carried = std::move(parent);
    return true;
}

bool commit_trees(git_repository* repo, const git_oid& from, const git_oid& to, Tree& a, Tree& b) {
    Commit ca, cb;
    // Each handle is filled only when its out() adapter ends with the full
    // expression, so a lookup and the use of its result are two statements.
    if (git_commit_lookup(out(ca), repo, &from) < 0) return false;
    if (git_commit_tree(out(a), ca.get()) < 0) return false;
    if (git_commit_lookup(out(cb), repo, &to) < 0) return false;
    return git_commit_tree(out(b), cb.get()) >= 0;
}

// The files changed between two commits; none when a Git step fails.
std::optional<std::vector<std::string>> changed_paths(git_repository* repo, const git_oid& from, const git_oid& to) {
    if (auto known = change_memo::find(repo, change_memo::Kind::Files, from, to)) return std::move(known->paths);
    Tree a, b;
    if (!commit_trees(repo, from, to, a, b)) return std::nullopt;
    ChangedPaths paths(repo, nullptr);
    if (!paths.compare(a.get(), b.get(), "")) return std::nullopt;
    auto found = paths.take();
    change_memo::keep(repo, change_memo::Kind::Files, from, to, change_memo::Answer{found, std::nullopt, 0});
    return found;
}

// False only when the change from one commit to another certainly touches
// other files than `wanted`.
bool may_touch_only(git_repository* repo, const git_oid& from, const git_oid& to, const std::vector<std::string>& wanted) {
    if (auto known = change_memo::find(repo, change_memo::Kind::Files, from, to)) return known->paths == wanted;
    Tree a, b;
    if (!commit_trees(repo, from, to, a, b)) return true;  // let the patch id decide
    ChangedPaths paths(repo, &wanted);
    return paths.compare(a.get(), b.get(), "") && paths.take() == wanted;
}

// Q of one trunk commit: the patch id of its change against its only parent.
// A commit that touches other files than `wanted` gets none without working
// its patch id out (and is not entered in the cache).
std::optional<git_oid> trunk_patch_id(git_repository* repo, const git_oid& id, const std::vector<std::string>* wanted,
                                      PatchIdCache* cache) {
    if (cache) {
        if (auto it = cache->ids.find(id); it != cache->ids.end()) return it->second;
    }
    auto remember = [&](std::optional<git_oid> q) {
        if (cache) cache->ids.emplace(id, q);
        return q;
    };
    Commit c;
    if (git_commit_lookup(out(c), repo, &id) < 0) return remember(std::nullopt);
    if (git_commit_parentcount(c.get()) != 1) return remember(std::nullopt);
    const git_oid* parent_id = git_commit_parent_id(c.get(), 0);
    if (!parent_id) return remember(std::nullopt);
    const git_oid parent = *parent_id;
    if (wanted) {
        if (cache) {
            // Every search of the call asks about the same trunk commits:
            // their files are found once. (Trees that cannot be compared
            // leave no patch id to work out either.)
            auto it = cache->paths.find(id);
            if (it == cache->paths.end()) it = cache->paths.emplace(id, changed_paths(repo, parent, id)).first;
            if (!it->second || it->second != *wanted) return std::nullopt;
        } else if (!may_touch_only(repo, parent, id, *wanted)) {
            return std::nullopt;
        }
    }
    return remember(patch_id_between(repo, parent, id));
}

// The change a landing search looks for: the files it touches, found from
// the trees alone, and its patch id, worked out only once a trunk commit
// touches the same files (most searches never need it).
class LookedFor {
public:
    LookedFor(git_repository* repo, const git_oid& base, const git_oid& tip, PatchIdCache* cache)
        : repo_(repo), base_(base), tip_(tip), cache_(cache), paths_(changed_paths(repo, base, tip)) {
        // Without the files every trunk commit's patch id is worked out.
        if (!paths_) whole();
        if (paths_ && cache && cache->graph) {
            for (const auto& p : *paths_) {
                auto q = cache->graph->path_query(p);
                if (!q) {
                    queries_.clear();
                    break;
                }
                queries_.push_back(std::move(*q));
            }
        }
    }

    // Whether no trunk commit can carry the change (it has no patch id).
    bool hopeless() { return whole_known_ && !whole_; }

    // Whether trunk commit `id` carries the change.
    bool carried_by(const git_oid& id) {
        if (!queries_.empty()) {
            // A commit the filters show leaving one of the files alone
            // cannot carry the change (nor can a merge or a root, which the
            // search passes over whatever their filters say).
            if (std::uint32_t pos = cache_->graph->position(id); pos != CommitGraphFile::npos) {
                for (const auto& q : queries_)
                    if (!cache_->graph->may_have_changed(pos, q)) return false;
            }
        }
        auto q = trunk_patch_id(repo_, id, paths_ ? &*paths_ : nullptr, cache_);
        if (!q) return false;
        const auto& w = whole();
        return w && git_oid_equal(&*q, &*w);
    }

private:
    const std::optional<git_oid>& whole() {
        if (!whole_known_) {
            whole_ = patch_id_between(repo_, base_, tip_);
            whole_known_ = true;
        }
        return whole_;
    }

    git_repository* repo_;
    git_oid base_, tip_;
    PatchIdCache* cache_;
    std::optional<std::vector<std::string>> paths_;
    std::vector<CommitGraphFile::PathQuery> queries_;
    std::optional<git_oid> whole_;
    bool whole_known_ = false;
};

}  // namespace

bool walk_with_parents(git_repository* repo, const std::vector<git_oid>& tips, const git_oid& hidden,
                       std::size_t limit,
                       const std::function<void(const git_oid& id, std::vector<git_oid>&& parents)>& visit) {
    Revwalk walk;
    if (git_revwalk_new(out(walk), repo) < 0) return false;
    for (const auto& t : tips)
        if (git_revwalk_push(walk.get(), &t) < 0) return false;
    if (git_revwalk_hide(walk.get(), &hidden) < 0) return false;
    git_oid id;
    int rc;
    std::size_t visited = 0;
    while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
        if (visited++ >= limit) return false;
        Commit c;
        if (git_commit_lookup(out(c), repo, &id) < 0) return false;
        std::vector<git_oid> ps;
        unsigned n = git_commit_parentcount(c.get());
        for (unsigned i = 0; i < n; ++i) {
            const git_oid* p = git_commit_parent_id(c.get(), i);
            if (!p) return false;
            ps.push_back(*p);
        }
        visit(id, std::move(ps));
    }
    return rc == GIT_ITEROVER;
}

std::optional<git_oid> squash_landing_listed(git_repository* repo, const git_oid& tip, const git_oid& base,
                                             const std::vector<git_oid>& trunk_walked, PatchIdCache* cache) {
    if (git_oid_equal(&base, &tip)) return std::nullopt;
    LookedFor change(repo, base, tip, cache);
    size_t n = std::min<size_t>(trunk_walked.size(), kLandingWalkLimit);
    for (size_t i = 0; i < n && !change.hopeless(); ++i)
        if (change.carried_by(trunk_walked[i])) return trunk_walked[i];
    return std::nullopt;
}

std::optional<git_oid> squash_landing(git_repository* repo, DateWalk& dates, const git_oid& tip,
                                      const git_oid& trunk_tip, const git_oid& base, PatchIdCache* cache,
                                      WalkErrors errors, git_revwalk* walker) {
    if (auto walked = dates.newest(trunk_tip, base, kLandingWalkLimit))
        return squash_landing_listed(repo, tip, base, *walked, cache);
    return squash_landing(repo, tip, trunk_tip, cache, errors, base, walker);
}

std::optional<git_oid> squash_landing(git_repository* repo, const git_oid& tip, const git_oid& trunk_tip,
                                      PatchIdCache* cache) {
    return squash_landing(repo, tip, trunk_tip, cache, cache ? WalkErrors::Skip : WalkErrors::Count);
}

std::optional<git_oid> squash_landing(git_repository* repo, const git_oid& tip, const git_oid& trunk_tip,
                                      PatchIdCache* cache, WalkErrors errors,
                                      const std::optional<git_oid>& known_base, git_revwalk* walker) {
    git_oid base;
    if (known_base) {
        base = *known_base;
    } else if (git_merge_base(&base, repo, &tip, &trunk_tip) < 0) {
        return std::nullopt;
    }
    if (git_oid_equal(&base, &tip)) return std::nullopt;
    LookedFor change(repo, base, tip, cache);
    if (change.hopeless()) return std::nullopt;

    Revwalk own_walk;
    git_revwalk* walk = walker;
    if (walk) {
        if (git_revwalk_reset(walk) < 0) return std::nullopt;
    } else {
        if (git_revwalk_new(out(own_walk), repo) < 0) return std::nullopt;
        walk = own_walk.get();
    }
    if (git_revwalk_push(walk, &trunk_tip) < 0) return std::nullopt;
    (void)git_revwalk_hide(walk, &base);
    // A walker that keeps failing must not hold the search forever.
    int examined = 0, failures = 0;
    while (examined < kLandingWalkLimit && failures <= kLandingWalkLimit) {
        git_oid id;
        int rc = git_revwalk_next(&id, walk);
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) {
            ++failures;
            if (errors == WalkErrors::Count) ++examined;
            continue;
        }
        ++examined;
        if (change.carried_by(id)) return id;
        if (change.hopeless()) break;
    }
    return std::nullopt;
}

}  // namespace velmor_core
