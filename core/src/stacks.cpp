#include "velmor_core/stacks.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "velmor_core/change.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core {

const char* state_word(BranchState state) {
    switch (state) {
    case BranchState::Current: return "current";
    case BranchState::NeedsRestack: return "needs-restack";
    case BranchState::Squashed: return "squashed";
    case BranchState::Landed: return "landed";
    }
    return "current";
}

const Branch* Stacks::get(std::string_view name) const {
    for (const auto& b : branches)
        if (b.name == name) return &b;
    return nullptr;
}

std::string Error::text() const {
    if (kind_ == Kind::Git) return git_.full();
    std::string t = "no trunk branch found — looked for ";
    bool first = true;
    for (const char* c : kTrunkCandidates) {
        if (!first) t += ", ";
        first = false;
        t += c;
    }
    return t;
}

namespace {

bool same(const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b); }

struct OidLess {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_cmp(&a, &b) < 0; }
};

// At most this many commits that the trunk does not contain are held in
// memory; beyond that every question goes to libgit2 directly.
constexpr size_t kOwnGraphLimit = 250000;

// Answers the ancestry questions of one read. One walk collects every commit
// that some branch has and the trunk does not; most questions are then
// answered from that graph in memory (the sets of own commits of two branches
// that share none cannot have a merge base off the trunk), and the rest go to
// libgit2, remembered for the rest of the call.
class Ancestry {
public:
    Ancestry(git_repository* repo, const git_oid& trunk_tip, const std::vector<git_oid>& tips, size_t limit)
        : repo_(repo), trunk_(trunk_tip), limit_(limit) {
        complete_ = limit > 0 && collect(tips);
        if (!complete_) {
            nodes_.clear();
            index_.clear();
        }
    }

    // Whether the trunk contains `tip` (it is the trunk's tip or an ancestor).
    GitResult<bool> landed(const git_oid& tip) {
        if (same(tip, trunk_)) return true;
        if (complete_) return !index_.count(tip);
        int rc = git_graph_descendant_of(repo_, &trunk_, &tip);
        if (rc < 0) return fail(git_failure(rc));
        return rc == 1;
    }

    // Number of commits reachable from `m` and not from the trunk.
    std::optional<std::uint64_t> depth(const git_oid& m) {
        if (complete_) {
            auto it = index_.find(m);
            return it == index_.end() ? 0 : own(it->second).size();
        }
        size_t ahead = 0, behind = 0;
        if (git_graph_ahead_behind(&ahead, &behind, repo_, &m, &trunk_) < 0) return std::nullopt;
        return ahead;
    }

    // False only when the two tips certainly have no common commit off the
    // trunk, so that their merge base (if any) lies on the trunk.
    bool may_share(const git_oid& a, const git_oid& b) {
        if (!complete_) return true;
        auto ia = index_.find(a), ib = index_.find(b);
        if (ia == index_.end() || ib == index_.end()) return false;
        const auto& oa = own(ia->second);
        const auto& ob = own(ib->second);
        auto x = oa.begin(), y = ob.begin();
        while (x != oa.end() && y != ob.end()) {
            if (*x == *y) return true;
            if (*x < *y) ++x; else ++y;
        }
        return false;
    }

    GitResult<git_oid> merge_base(const git_oid& one, const git_oid& two) {
        auto key = std::make_pair(one, two);
        auto it = merge_bases_.find(key);
        if (it == merge_bases_.end()) {
            git_oid m;
            int rc = git_merge_base(&m, repo_, &one, &two);
            GitResult<git_oid> r = rc < 0 ? GitResult<git_oid>(fail(git_failure(rc))) : GitResult<git_oid>(m);
            it = merge_bases_.emplace(key, std::move(r)).first;
        }
        return it->second;
    }

    // The merge base of a tip with the trunk's tip.
    GitResult<git_oid> trunk_base(const git_oid& tip) {
        if (complete_) {
            auto it = index_.find(tip);
            if (it == index_.end()) return tip;
            const auto& edge = boundary(it->second);
            if (edge.empty()) {  // unrelated history
                GitError e = own_error("no merge base found");
                e.code = GIT_ENOTFOUND;
                e.klass = GIT_ERROR_MERGE;
                return fail(std::move(e));
            }
            if (edge.size() == 1) return edge.front();
        }
        return merge_base(tip, trunk_);
    }

    // Number of commits reachable from `x` and not from `m`.
    GitResult<std::uint64_t> ahead(const git_oid& x, const git_oid& m) {
        if (complete_) {
            auto ix = index_.find(x);
            if (ix == index_.end() && index_.find(m) == index_.end() && same(x, m)) return std::uint64_t{0};
            if (ix != index_.end()) {
                const auto& edge_x = boundary(ix->second);
                const auto& own_x = own(ix->second);
                auto im = index_.find(m);
                if (im != index_.end()) {
                    // Both off the trunk: x's trunk part lies below m when
                    // x meets the trunk nowhere m does not.
                    const auto& edge_m = boundary(im->second);
                    if (std::includes(edge_m.begin(), edge_m.end(), edge_x.begin(), edge_x.end(), OidLess{})) {
                        const auto& own_m = own(im->second);
                        std::vector<std::uint32_t> rest;
                        std::set_difference(own_x.begin(), own_x.end(), own_m.begin(), own_m.end(),
                                            std::back_inserter(rest));
                        return std::uint64_t(rest.size());
                    }
                } else if (edge_x.size() == 1 && same(edge_x.front(), m)) {
                    return std::uint64_t(own_x.size());
                }
            }
        }
        size_t ahead = 0, behind = 0;
        if (int rc = git_graph_ahead_behind(&ahead, &behind, repo_, &x, &m); rc < 0) return fail(git_failure(rc));
        return std::uint64_t(ahead);
    }

    // Whether `x` descends from `anc` (and is not the same commit).
    GitResult<bool> descends(const git_oid& x, const git_oid& anc) {
        if (complete_ && !same(x, anc)) {
            auto ix = index_.find(x), ia = index_.find(anc);
            if (ix != index_.end() && ia != index_.end()) {
                const auto& o = own(ix->second);
                return std::binary_search(o.begin(), o.end(), ia->second);
            }
        }
        int rc = git_graph_descendant_of(repo_, &x, &anc);
        if (rc < 0) return fail(git_failure(rc));
        return rc == 1;
    }

    // Number of commits reachable from a tip that shares no history with
    // the trunk.
    GitResult<std::uint64_t> count_all(const git_oid& tip) {
        if (complete_) {
            auto it = index_.find(tip);
            if (it != index_.end()) return std::uint64_t(own(it->second).size());
        }
        Revwalk walk;
        if (int rc = git_revwalk_new(out(walk), repo_); rc < 0) return fail(git_failure(rc));
        if (int rc = git_revwalk_push(walk.get(), &tip); rc < 0) return fail(git_failure(rc));
        std::uint64_t n = 0;
        git_oid id;
        int rc;
        while ((rc = git_revwalk_next(&id, walk.get())) == 0) ++n;
        if (rc != GIT_ITEROVER) return fail(git_failure(rc));
        return n;
    }

    // The lists of a branch's own commits (those the trunk does not contain),
    // walked once per tip.
    const std::optional<OwnCommits>& own_lists(const git_oid& tip) {
        auto it = lists_.find(tip);
        if (it != lists_.end()) return it->second;
        std::optional<OwnCommits> lists;
        if (complete_) {
            auto in = index_.find(tip);
            if (in == index_.end()) {
                lists = OwnCommits{};
            } else {
                // Hiding the commits where the branch meets the trunk covers
                // the same commits as hiding the trunk, without walking it.
                lists = own_commits(repo_, tip, boundary(in->second));
            }
        } else {
            lists = own_commits(repo_, tip, {trunk_});
        }
        return lists_.emplace(tip, std::move(lists)).first->second;
    }

private:
    struct Node {
        git_oid id;
        std::vector<std::uint32_t> inside;  // parents off the trunk
        std::vector<git_oid> outside;      // parents the trunk contains
    };

    bool collect(const std::vector<git_oid>& tips) {
        if (tips.empty()) return true;
        Revwalk walk;
        if (git_revwalk_new(out(walk), repo_) < 0) return false;
        for (const auto& t : tips)
            if (git_revwalk_push(walk.get(), &t) < 0) return false;
        if (git_revwalk_hide(walk.get(), &trunk_) < 0) return false;
        std::vector<std::vector<git_oid>> parents;
        git_oid id;
        int rc;
        while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
            if (nodes_.size() >= limit_) return false;
            Commit c;
            if (git_commit_lookup(out(c), repo_, &id) < 0) return false;
            std::vector<git_oid> ps;
            unsigned n = git_commit_parentcount(c.get());
            for (unsigned i = 0; i < n; ++i) {
                const git_oid* p = git_commit_parent_id(c.get(), i);
                if (!p) return false;
                ps.push_back(*p);
            }
            index_.emplace(id, std::uint32_t(nodes_.size()));
            nodes_.push_back(Node{id, {}, {}});
            parents.push_back(std::move(ps));
        }
        if (rc != GIT_ITEROVER) return false;
        for (size_t i = 0; i < nodes_.size(); ++i) {
            for (const auto& p : parents[i]) {
                auto it = index_.find(p);
                if (it != index_.end()) nodes_[i].inside.push_back(it->second);
                else nodes_[i].outside.push_back(p);
            }
        }
        return true;
    }

    // Sorted node numbers of the commits off the trunk reachable from node i.
    const std::vector<std::uint32_t>& own(std::uint32_t i) {
        auto it = own_.find(i);
        if (it != own_.end()) return it->second;
        std::vector<std::uint32_t> seen_list;
        std::vector<char> seen(nodes_.size(), 0);
        std::vector<std::uint32_t> stack{i};
        seen[i] = 1;
        while (!stack.empty()) {
            auto n = stack.back();
            stack.pop_back();
            seen_list.push_back(n);
            for (auto p : nodes_[n].inside)
                if (!seen[p]) {
                    seen[p] = 1;
                    stack.push_back(p);
                }
        }
        std::sort(seen_list.begin(), seen_list.end());
        return own_.emplace(i, std::move(seen_list)).first->second;
    }

    // Sorted ids of the trunk commits that node i's own commits have as parents.
    const std::vector<git_oid>& boundary(std::uint32_t i) {
        auto it = boundary_.find(i);
        if (it != boundary_.end()) return it->second;
        std::vector<git_oid> edge;
        for (auto n : own(i))
            for (const auto& p : nodes_[n].outside) edge.push_back(p);
        std::sort(edge.begin(), edge.end(), OidLess{});
        edge.erase(std::unique(edge.begin(), edge.end(), [](const git_oid& a, const git_oid& b) { return same(a, b); }),
                   edge.end());
        return boundary_.emplace(i, std::move(edge)).first->second;
    }

    struct PairHash {
        size_t operator()(const std::pair<git_oid, git_oid>& p) const noexcept {
            return OidHash{}(p.first) * 31 + OidHash{}(p.second);
        }
    };
    struct PairEq {
        bool operator()(const std::pair<git_oid, git_oid>& a, const std::pair<git_oid, git_oid>& b) const noexcept {
            return same(a.first, b.first) && same(a.second, b.second);
        }
    };

    git_repository* repo_;
    git_oid trunk_;
    size_t limit_;
    bool complete_ = false;
    std::vector<Node> nodes_;
    std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> index_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> own_;
    std::unordered_map<std::uint32_t, std::vector<git_oid>> boundary_;
    std::unordered_map<std::pair<git_oid, git_oid>, GitResult<git_oid>, PairHash, PairEq> merge_bases_;
    std::unordered_map<git_oid, std::optional<OwnCommits>, OidHash, OidEq> lists_;
};

// Two shapes name the same change when they touch the same paths; a commit
// that changes nothing matches nothing.
bool same_shape(const Shape& a, const Shape& b) { return !a.paths.empty() && a.paths == b.paths; }

const git_oid* patch_id_of(const std::vector<OwnPatchId>& list, const git_oid& commit) {
    for (const auto& e : list)
        if (same(e.commit, commit)) return &e.patch_id;
    return nullptr;
}

enum class Found { Ancestor, Diverged, Rewritten };

struct Parent {
    std::string name;
    Found how;
};

using Tips = std::map<std::string, git_oid>;

// Steps 4 to 6 of the parent search: by merge base, then by patch ids, then by shapes.
std::optional<Parent> find_parent(Ancestry& g, const Tips& tips, const std::string& trunk, const std::string& name,
                                  const git_oid& b) {
    std::vector<const Tips::value_type*> candidates;
    for (const auto& e : tips)
        if (e.first != trunk && e.first != name && !same(e.second, b)) candidates.push_back(&e);

    struct Choice {
        const std::string* name;
        std::uint64_t depth;
        bool ancestor;
    };
    std::optional<Choice> chosen;
    for (const auto* c : candidates) {
        if (!g.may_share(c->second, b)) continue;
        auto m = g.merge_base(c->second, b);
        if (!m) continue;
        auto depth = g.depth(*m);
        if (!depth || *depth == 0) continue;
        if (same(*m, b)) continue;
        bool ancestor = same(*m, c->second);
        if (ancestor) {
            if (!chosen || *depth > chosen->depth || (*depth == chosen->depth && !chosen->ancestor))
                chosen = Choice{&c->first, *depth, true};
        } else {
            auto ac = g.ahead(c->second, *m);
            if (!ac) continue;
            auto ab = g.ahead(b, *m);
            if (!ab) continue;
            if (!(*ac < *ab)) continue;
            if (!chosen || *depth > chosen->depth) chosen = Choice{&c->first, *depth, false};
        }
    }
    if (chosen) return Parent{*chosen->name, chosen->ancestor ? Found::Ancestor : Found::Diverged};

    const auto& own_b = g.own_lists(b);
    if (own_b && !own_b->patch_ids.empty()) {
        const auto& pb = own_b->patch_ids;
        const std::string* best = nullptr;
        size_t best_count = 0;
        for (const auto* c : candidates) {
            const auto& own_c = g.own_lists(c->second);
            if (!own_c || own_c->patch_ids.empty()) continue;
            const auto& pc = own_c->patch_ids;
            if (pc.size() >= pb.size()) continue;
            bool all = std::all_of(pc.begin(), pc.end(), [&](const OwnPatchId& x) {
                return std::any_of(pb.begin(), pb.end(), [&](const OwnPatchId& y) {
                    return same(x.patch_id, y.patch_id) && !same(x.commit, y.commit);
                });
            });
            if (all && (!best || pc.size() > best_count)) {
                best = &c->first;
                best_count = pc.size();
            }
        }
        if (best) return Parent{*best, Found::Rewritten};
    }

    // Positions only line up when both lists reach back to the oldest own commit.
    if (!own_b || !own_b->complete || own_b->shapes.size() < 2) return std::nullopt;
    const auto& sb = own_b->shapes;
    const std::string* best = nullptr;
    size_t best_count = 0;
    for (const auto* c : candidates) {
        const auto& own_c = g.own_lists(c->second);
        if (!own_c || !own_c->complete || own_c->shapes.empty()) continue;
        const auto& sc = own_c->shapes;
        if (sc.size() >= sb.size()) continue;
        bool all = true;
        for (size_t i = 0; i < sc.size() && all; ++i)
            all = same_shape(sc[i], sb[i]) && !same(sc[i].commit, sb[i].commit);
        if (all && (!best || sc.size() > best_count)) {
            best = &c->first;
            best_count = sc.size();
        }
    }
    if (best) return Parent{*best, Found::Rewritten};
    return std::nullopt;
}

// The last of the branch's commits that still corresponds to one of its
// parent's, so that its own work is what comes after it.
std::optional<git_oid> find_rebase_from(Ancestry& g, const git_oid& b, const git_oid& p) {
    if (auto d = g.descends(b, p); d && *d) return p;
    const auto& own_b = g.own_lists(b);
    const auto& own_p = g.own_lists(p);
    if (!own_b || !own_p) return std::nullopt;
    // A list cut at the walk bound does not start at the oldest own commit:
    // comparing it position by position proves nothing.
    if (!own_b->complete || !own_p->complete) return std::nullopt;
    const auto& sb = own_b->shapes;
    const auto& sp = own_p->shapes;
    if (sb.empty()) return std::nullopt;
    size_t k = 0;
    for (; k < sb.size() && k < sp.size(); ++k) {
        const Shape& x = sb[k];
        const Shape& y = sp[k];
        if (same(x.commit, y.commit)) continue;
        const git_oid* px = patch_id_of(own_b->patch_ids, x.commit);
        const git_oid* py = patch_id_of(own_p->patch_ids, y.commit);
        if (px && py) {
            // Both changes are known: the same paths with different content
            // are different work, which a restack must keep.
            if (same(*px, *py)) continue;
            break;
        }
        if (same_shape(x, y)) continue;
        break;
    }
    if (k == 0) return std::nullopt;
    return sb[k - 1].commit;
}

}  // namespace

Result<Stacks, Error> read(git_repository* repo, std::optional<std::string> trunk) {
    return detail::read(repo, std::move(trunk), kOwnGraphLimit);
}

Result<Stacks, Error> detail::read(git_repository* repo, std::optional<std::string> trunk_name, size_t limit) {
    // 1. Local branches.
    Tips tips;
    {
        BranchIterator it;
        if (int rc = git_branch_iterator_new(out(it), repo, GIT_BRANCH_LOCAL); rc < 0)
            return fail(Error::git(git_failure(rc)));
        while (true) {
            Reference ref;
            git_branch_t type;
            int rc = git_branch_next(out(ref), &type, it.get());
            if (rc == GIT_ITEROVER) break;
            if (rc < 0) return fail(Error::git(git_failure(rc)));
            const char* name = nullptr;
            if (int r2 = git_branch_name(&name, ref.get()); r2 < 0) return fail(Error::git(git_failure(r2)));
            if (!name || !is_utf8(name)) continue;
            Object peeled;
            if (int r2 = git_reference_peel(out(peeled), ref.get(), GIT_OBJECT_COMMIT); r2 < 0)
                return fail(Error::git(git_failure(r2)));
            tips.emplace(name, *git_object_id(peeled.get()));
        }
    }

    // 2. Trunk.
    std::string trunk;
    if (trunk_name) {
        if (!tips.count(*trunk_name)) return fail(Error::no_trunk());
        trunk = *trunk_name;
    } else {
        for (const char* c : kTrunkCandidates)
            if (tips.count(c)) {
                trunk = c;
                break;
            }
        if (trunk.empty()) return fail(Error::no_trunk());
    }
    const git_oid t = tips.at(trunk);

    std::vector<git_oid> others;
    for (const auto& [name, tip] : tips)
        if (name != trunk && !same(tip, t)) others.push_back(tip);
    Ancestry g(repo, t, others, limit);
    PatchIdCache trunk_patch_ids;
    // One walker for every branch's landing search: the trunk commits it
    // reads stay parsed from one search to the next. It is not the walker of
    // the off-trunk walk above: a hidden merge base marks every parsed commit
    // below it, and that walk may have parsed the whole history while the
    // landing searches stay near the trunk's tip. (With no in-memory graph
    // each search takes a new walker, as the plain algorithm does.)
    Revwalk landing_walk;
    if (limit > 0 && git_revwalk_new(out(landing_walk), repo) < 0) landing_walk.reset();

    // The landing searches are run ahead, the branch that meets the trunk
    // nearest its tip first: the walker then parses the trunk a little
    // deeper with each search, and a search near the tip does not have to
    // mark the deep history an earlier search parsed. (Each search's answer
    // does not depend on the order.)
    std::map<std::string, std::optional<git_oid>> landings;
    if (landing_walk) {
        struct Search {
            const std::string* name;
            git_oid tip, base;
            std::int64_t when;
        };
        std::vector<Search> searches;
        for (const auto& [name, b] : tips) {
            if (name == trunk) continue;
            auto base = g.trunk_base(b);
            if (!base) continue;
            auto landed = g.landed(b);
            if (!landed || *landed) continue;
            std::int64_t when = 0;
            Commit c;
            if (git_commit_lookup(out(c), repo, &*base) >= 0) when = git_commit_time(c.get());
            searches.push_back(Search{&name, b, *base, when});
        }
        std::stable_sort(searches.begin(), searches.end(),
                         [](const Search& x, const Search& y) { return x.when > y.when; });
        for (const auto& s : searches)
            landings.emplace(*s.name, squash_landing(repo, s.tip, t, &trunk_patch_ids, WalkErrors::Count, s.base,
                                                     landing_walk.get()));
    }

    Stacks stacks;
    stacks.trunk = trunk;
    for (const auto& [name, b] : tips) {
        Branch br;
        br.name = name;
        br.tip = b;
        if (name == trunk) {
            br.is_trunk = true;
            stacks.branches.push_back(std::move(br));
            continue;
        }

        // A branch that shares no history with the trunk (a pages branch,
        // an imported project) sits on nothing and is current; all its
        // commits are its own.
        auto base_with_trunk = g.trunk_base(b);
        if (!base_with_trunk && base_with_trunk.error().code != GIT_ENOTFOUND)
            return fail(Error::git(base_with_trunk.error()));
        if (!base_with_trunk) {
            auto all = g.count_all(b);
            if (!all) return fail(Error::git(all.error()));
            br.commits_ahead = *all;
            stacks.branches.push_back(std::move(br));
            continue;
        }

        // 4-6. Parent.
        auto parent = find_parent(g, tips, trunk, name, b);

        // 7. State.
        auto landed = g.landed(b);
        if (!landed) return fail(Error::git(landed.error()));
        if (*landed) {
            br.state = BranchState::Landed;
        } else if (auto at = landings.count(name)
                                 ? landings.at(name)
                                 : squash_landing(repo, b, t, &trunk_patch_ids, WalkErrors::Count, *base_with_trunk)) {
            br.state = BranchState::Squashed;
            br.landed_in = *at;
        } else if (parent && parent->how != Found::Ancestor) {
            br.state = BranchState::NeedsRestack;
        }

        // 8. Own commits above the base.
        const git_oid* p = parent ? &tips.at(parent->name) : nullptr;
        auto m2 = p ? g.merge_base(*p, b) : base_with_trunk;
        if (!m2 && p && m2.error().code == GIT_ENOTFOUND) {
            // A parent found by its changes alone that shares no history
            // with this branch: the branch grows from the trunk.
            parent.reset();
            p = nullptr;
            if (br.state == BranchState::NeedsRestack) br.state = BranchState::Current;
            m2 = base_with_trunk;
        }
        if (!m2) return fail(Error::git(m2.error()));
        auto ahead = g.ahead(b, *m2);
        if (!ahead) return fail(Error::git(ahead.error()));
        br.commits_ahead = *ahead;

        // 9. Where its own work begins.
        if (p) {
            br.parent = parent->name;
            br.rebase_from = find_rebase_from(g, b, *p);
        }
        stacks.branches.push_back(std::move(br));
    }

    // 10. The trunk first, then by name (the map already holds names in byte order).
    std::stable_partition(stacks.branches.begin(), stacks.branches.end(), [](const Branch& b) { return b.is_trunk; });
    return stacks;
}

}  // namespace velmor_core
