#include "velmor_core/model/stacks.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "velmor_core/model/date_walk.hpp"
#include "velmor_core/model/change.hpp"
#include "velmor_core/model/change_memo.hpp"
#include "velmor_core/model/plain_reads.hpp"
#include "velmor_core/model/shallow.hpp"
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

// The ancestry questions of one read, answered by libgit2 with an in-memory
// graph of the commits off the trunk (Ancestry), or wholly in memory where
// libgit2's walks cannot go (WholeGraph, a shallow clone).
class Graph {
public:
    explicit Graph(git_repository* repo) : ids_repo_(repo) {}
    virtual ~Graph() = default;
    // Whether the trunk contains `tip` (it is the trunk's tip or an ancestor).
    virtual GitResult<bool> landed(const git_oid& tip) = 0;
    // Number of commits reachable from `m` and not from the trunk.
    virtual std::optional<std::uint64_t> depth(const git_oid& m) = 0;
    // The commits off the trunk a tip reaches, as sorted numbers: two tips
    // whose lists have no number in common have their merge base (if any)
    // on the trunk. None when the graph cannot tell.
    virtual const std::vector<std::uint32_t>* own_set(const git_oid& tip) = 0;
    virtual GitResult<git_oid> merge_base(const git_oid& one, const git_oid& two) = 0;
    // The merge base of a tip with the trunk's tip.
    virtual GitResult<git_oid> trunk_base(const git_oid& tip) = 0;
    // Number of commits reachable from `x` and not from `m`.
    virtual GitResult<std::uint64_t> ahead(const git_oid& x, const git_oid& m) = 0;
    // Whether `x` descends from `anc` (and is not the same commit).
    virtual GitResult<bool> descends(const git_oid& x, const git_oid& anc) = 0;
    // Number of commits reachable from a tip that shares no history with
    // the trunk.
    virtual GitResult<std::uint64_t> count_all(const git_oid& tip) = 0;
    // The lists of a branch's own commits (those the trunk does not contain),
    // walked once per tip.
    virtual const std::optional<OwnCommits>& own_lists(const git_oid& tip) = 0;
    // The squash landing search of a tip whose merge base with the trunk is
    // `base`.
    virtual std::optional<git_oid> landing(const git_oid& tip, const git_oid& base) = 0;
    // Where `b` forked from a branch that pointed at `positions` (git's fork
    // point): the single merge base of `b` with all of them, when it is one
    // of them. Positions whose commits are gone are passed over, as git does.
    virtual std::optional<git_oid> fork_point(const git_oid& b, const std::vector<git_oid>& positions) = 0;
    // Whether `x` reaches `p` (or is `p`) with `p` off the trunk, where the
    // graph knows it without asking libgit2: false for a commit on the trunk
    // or one no branch reaches. None when the graph cannot tell.
    virtual std::optional<bool> reaches_off_trunk(const git_oid& x, const git_oid& p) = 0;

    // The patch id of one own commit (see `commit_patch_id`), worked out the
    // first time it is asked for. The own lists carry shapes only: patch ids
    // are worked out where the files of two commits match.
    const std::optional<git_oid>& patch_id(const git_oid& commit) {
        auto it = patch_ids_.find(commit);
        if (it == patch_ids_.end()) it = patch_ids_.emplace(commit, commit_patch_id(ids_repo_, commit)).first;
        return it->second;
    }
    // Whether the patch id of `commit` was worked out already and exists.
    bool known_patch_id(const git_oid& commit) const {
        auto it = patch_ids_.find(commit);
        return it != patch_ids_.end() && it->second;
    }

    // Whether every own commit's patch id is worked out with its lists (and
    // the searches compare patch ids without looking at files first).
    bool every_patch_id = false;

    // The own lists of a tip, with every patch id worked out when asked to.
    const std::optional<OwnCommits>& lists(const git_oid& tip) {
        const auto& own = own_lists(tip);
        if (every_patch_id && own)
            for (const auto& s : own->shapes)
                if (!s.paths.empty()) (void)patch_id(s.commit);
        return own;
    }

private:
    git_repository* ids_repo_;
    std::unordered_map<git_oid, std::optional<git_oid>, OidHash, OidEq> patch_ids_;
};

// At most this many commits that the trunk does not contain are held in
// memory; beyond that every question goes to libgit2 directly.
constexpr size_t kOwnGraphLimit = 250000;
// At most this many trunk commits are walked to find a merge base with the
// trunk in memory; beyond that libgit2 answers.
constexpr size_t kTopWalkLimit = 200000;

// Answers the ancestry questions of one read. One walk collects every commit
// that some branch has and the trunk does not; most questions are then
// answered from that graph in memory (the sets of own commits of two branches
// that share none cannot have a merge base off the trunk), and the rest go to
// libgit2, remembered for the rest of the call.
class Ancestry final : public Graph {
public:
    Ancestry(git_repository* repo, const git_oid& trunk_tip, const std::vector<git_oid>& tips, size_t limit)
        : Graph(repo), repo_(repo), trunk_(trunk_tip), limit_(limit) {
        complete_ = limit > 0 && collect(tips);
        if (!complete_) {
            nodes_.clear();
            index_.clear();
        }
        // One walker for every branch's landing search: the trunk commits it
        // reads stay parsed from one search to the next. It is not the walker
        // of the off-trunk walk above: a hidden merge base marks every parsed
        // commit below it, and that walk may have parsed the whole history
        // while the landing searches stay near the trunk's tip. (With no
        // in-memory graph each search takes a new walker, as the plain
        // algorithm does.)
        if (limit > 0 && git_revwalk_new(out(landing_walk_), repo) < 0) landing_walk_.reset();
    }

    // (This graph serves complete histories only, so what it works out
    // about commits is kept for later reads: see change_memo.)
    std::optional<git_oid> landing(const git_oid& tip, const git_oid& base) override {
        if (git_oid_equal(&tip, &base)) return std::nullopt;
        auto key = change_memo::digest({base, trunk_});
        if (key) {
            if (auto known = change_memo::find(repo_, change_memo::Kind::Landing, tip, *key)) return known->id;
        }
        auto at = squash_landing(repo_, dates(), tip, trunk_, base, &trunk_patch_ids_, WalkErrors::Count,
                                 landing_walk_.get());
        if (key) change_memo::keep(repo_, change_memo::Kind::Landing, tip, *key, change_memo::Answer{{}, at, 0});
        return at;
    }

    std::optional<git_oid> fork_point(const git_oid& b, const std::vector<git_oid>& positions) override {
        std::vector<git_oid> input{b};
        for (const auto& id : positions) {
            Commit c;
            if (git_commit_lookup(out(c), repo_, &id) == 0) input.push_back(id);
        }
        if (input.size() < 2) return std::nullopt;
        auto key = change_memo::digest(input);
        if (key) {
            if (auto known = change_memo::find(repo_, change_memo::Kind::ForkPoint, b, *key)) return known->id;
        }
        // The walk in memory first; libgit2 where a commit cannot be read there.
        std::vector<git_oid> bases;
        if (auto best = dates().merge_bases(b, std::vector<git_oid>(input.begin() + 1, input.end()))) {
            bases = std::move(*best);
        } else {
            git_oidarray many{};
            if (git_merge_bases_many(&many, repo_, input.size(), input.data()) < 0) return std::nullopt;
            bases.assign(many.ids, many.ids + many.count);
            git_oidarray_dispose(&many);
        }
        std::optional<git_oid> found;
        if (bases.size() == 1) {
            for (size_t i = 1; i < input.size() && !found; ++i)
                if (same(input[i], bases[0])) found = bases[0];
        }
        if (key) change_memo::keep(repo_, change_memo::Kind::ForkPoint, b, *key, change_memo::Answer{{}, found, 0});
        return found;
    }

    std::optional<bool> reaches_off_trunk(const git_oid& x, const git_oid& p) override {
        if (!complete_) return std::nullopt;
        auto ip = index_.find(p);
        if (ip == index_.end()) return false;
        auto ix = index_.find(x);
        if (ix == index_.end()) return false;
        const auto& o = own(ix->second);
        return std::binary_search(o.begin(), o.end(), ip->second);
    }

    // Whether the trunk contains `tip` (it is the trunk's tip or an ancestor).
    GitResult<bool> landed(const git_oid& tip) override {
        if (same(tip, trunk_)) return true;
        if (complete_) return !index_.count(tip);
        int rc = git_graph_descendant_of(repo_, &trunk_, &tip);
        if (rc < 0) return fail(git_failure(rc));
        return rc == 1;
    }

    // Number of commits reachable from `m` and not from the trunk.
    std::optional<std::uint64_t> depth(const git_oid& m) override {
        if (complete_) {
            auto it = index_.find(m);
            return it == index_.end() ? 0 : own(it->second).size();
        }
        size_t ahead = 0, behind = 0;
        if (git_graph_ahead_behind(&ahead, &behind, repo_, &m, &trunk_) < 0) return std::nullopt;
        return ahead;
    }

    const std::vector<std::uint32_t>* own_set(const git_oid& tip) override {
        if (!complete_) return nullptr;
        auto it = index_.find(tip);
        if (it == index_.end()) return &none_;
        return &own(it->second);
    }

    GitResult<git_oid> merge_base(const git_oid& one, const git_oid& two) override {
        auto key = std::make_pair(one, two);
        auto it = merge_bases_.find(key);
        if (it == merge_bases_.end()) {
            git_oid m;
            int rc = change_memo::merge_base(&m, repo_, one, two, &dates());
            GitResult<git_oid> r = rc < 0 ? GitResult<git_oid>(fail(git_failure(rc))) : GitResult<git_oid>(m);
            it = merge_bases_.emplace(key, std::move(r)).first;
        }
        return it->second;
    }

    // The merge base of a tip with the trunk's tip.
    GitResult<git_oid> trunk_base(const git_oid& tip) override {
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
            // The trunk commits where the branch meets the trunk hold every
            // commit the two have in common: when one of them reaches all
            // the others it is the one merge base.
            auto top = tops_.find(it->second);
            if (top == tops_.end()) top = tops_.emplace(it->second, dates().top_of(edge, kTopWalkLimit)).first;
            if (top->second) return *top->second;
        }
        return merge_base(tip, trunk_);
    }

    // Number of commits reachable from `x` and not from `m`.
    GitResult<std::uint64_t> ahead(const git_oid& x, const git_oid& m) override {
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
        if (auto known = change_memo::find(repo_, change_memo::Kind::Ahead, x, m)) return known->count;
        size_t ahead = 0, behind = 0;
        // The walk in memory first (it reads the commit-graph file); libgit2
        // where a commit cannot be read there.
        auto walked = dates().reachable({x}, m, kOwnGraphLimit, [&](const git_oid&, std::vector<git_oid>&&) { ++ahead; });
        if (walked != DateWalk::Walked::Done)
            if (int rc = git_graph_ahead_behind(&ahead, &behind, repo_, &x, &m); rc < 0) return fail(git_failure(rc));
        change_memo::keep(repo_, change_memo::Kind::Ahead, x, m, change_memo::Answer{{}, std::nullopt, ahead});
        return std::uint64_t(ahead);
    }

    // Whether `x` descends from `anc` (and is not the same commit).
    GitResult<bool> descends(const git_oid& x, const git_oid& anc) override {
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
    GitResult<std::uint64_t> count_all(const git_oid& tip) override {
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
    const std::optional<OwnCommits>& own_lists(const git_oid& tip) override {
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
                lists = own_commits(repo_, tip, boundary(in->second), false);
            }
        } else {
            lists = own_commits(repo_, tip, {trunk_}, false);
        }
        return lists_.emplace(tip, std::move(lists)).first->second;
    }

private:
    struct Node {
        git_oid id;
        std::vector<std::uint32_t> inside;  // parents off the trunk
        std::vector<git_oid> outside;      // parents the trunk contains
    };

    DateWalk& dates() {
        if (!dates_) {
            dates_ = std::make_unique<DateWalk>(repo_);
            trunk_patch_ids_.graph = dates_->graph_file();
        }
        return *dates_;
    }

    bool collect(const std::vector<git_oid>& tips) {
        if (tips.empty()) return true;
        std::vector<std::vector<git_oid>> parents;
        auto visit = [&](const git_oid& id, std::vector<git_oid>&& ps) {
            index_.emplace(id, std::uint32_t(nodes_.size()));
            nodes_.push_back(Node{id, {}, {}});
            parents.push_back(std::move(ps));
        };
        // Read into the table the landing searches walk later, so that the
        // trunk's history below the branches is read once.
        switch (dates().reachable(tips, trunk_, limit_, visit)) {
        case DateWalk::Walked::Done: break;
        case DateWalk::Walked::TooMany: return false;
        case DateWalk::Walked::Unreadable:
            if (!walk_with_parents(repo_, tips, trunk_, limit_, visit)) return false;
            break;
        }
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
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> own_;  // entries stay put as it grows
    const std::vector<std::uint32_t> none_;
    std::unordered_map<std::uint32_t, std::vector<git_oid>> boundary_;
    std::unordered_map<std::uint32_t, std::optional<git_oid>> tops_;  // merge bases with the trunk found in memory
    std::unordered_map<std::pair<git_oid, git_oid>, GitResult<git_oid>, PairHash, PairEq> merge_bases_;
    std::unordered_map<git_oid, std::optional<OwnCommits>, OidHash, OidEq> lists_;
    Revwalk landing_walk_;
    std::unique_ptr<DateWalk> dates_;
    PatchIdCache trunk_patch_ids_;
};

// At most this many commits are held by a graph of a whole shallow history.
constexpr size_t kWholeGraphLimit = 2000000;

// The whole history reachable from the branches, in memory, with the shallow
// commits of a shallow clone as roots. libgit2's walks fail at the parents a
// shallow clone does not have, so every question is answered here.
class WholeGraph final : public Graph {
public:
    static GitResult<std::unique_ptr<WholeGraph>> build(git_repository* repo, const std::vector<git_oid>& tips,
                                                        const git_oid& trunk_tip,
                                                        std::unordered_set<git_oid, OidHash, OidEq> shallow) {
        std::unique_ptr<WholeGraph> g(new WholeGraph(repo, std::move(shallow)));
        auto t = g->add(trunk_tip);
        if (!t) return fail(t.error());
        g->trunk_ = *t;
        for (const auto& tip : tips) {
            if (auto n = g->add(tip); !n) return fail(n.error());
        }
        return g;
    }

    GitResult<bool> landed(const git_oid& tip) override {
        auto n = add(tip);
        if (!n) return fail(n.error());
        return *n == trunk_ || has(anc(trunk_), *n);
    }

    std::optional<std::uint64_t> depth(const git_oid& m) override {
        auto n = add(m);
        if (!n) return std::nullopt;
        return count_without(anc(*n), anc(trunk_));
    }

    const std::vector<std::uint32_t>* own_set(const git_oid&) override { return nullptr; }

    GitResult<git_oid> merge_base(const git_oid& one, const git_oid& two) override {
        auto a = add(one);
        if (!a) return fail(a.error());
        auto b = add(two);
        if (!b) return fail(b.error());
        auto bases = best_common(anc(*a), anc(*b));
        if (bases.empty()) {
            GitError e = own_error("no merge base found");
            e.code = GIT_ENOTFOUND;
            e.klass = GIT_ERROR_MERGE;
            return fail(std::move(e));
        }
        // Of several best ones, the newest (as libgit2 answers).
        auto newest = *std::min_element(bases.begin(), bases.end(), [&](std::uint32_t x, std::uint32_t y) {
            return nodes_[x].time > nodes_[y].time;
        });
        return nodes_[newest].id;
    }

    GitResult<git_oid> trunk_base(const git_oid& tip) override { return merge_base(tip, nodes_[trunk_].id); }

    GitResult<std::uint64_t> ahead(const git_oid& x, const git_oid& m) override {
        auto a = add(x);
        if (!a) return fail(a.error());
        auto b = add(m);
        if (!b) return fail(b.error());
        return count_without(anc(*a), anc(*b));
    }

    GitResult<bool> descends(const git_oid& x, const git_oid& ancestor) override {
        if (same(x, ancestor)) return false;
        auto a = add(x);
        if (!a) return fail(a.error());
        auto b = add(ancestor);
        if (!b) return fail(b.error());
        return has(anc(*a), *b);
    }

    GitResult<std::uint64_t> count_all(const git_oid& tip) override {
        auto n = add(tip);
        if (!n) return fail(n.error());
        std::uint64_t c = 0;
        for (auto w : anc(*n)) c += std::uint64_t(__builtin_popcountll(w));
        return c;
    }

    const std::optional<OwnCommits>& own_lists(const git_oid& tip) override {
        auto it = lists_.find(tip);
        if (it != lists_.end()) return it->second;
        std::optional<OwnCommits> lists;
        if (auto n = add(tip)) lists = own_commits_listed(repo_, newest_without(anc(*n), anc(trunk_), kOwnWalkLimit + 1), false);
        return lists_.emplace(tip, std::move(lists)).first->second;
    }

    std::optional<git_oid> landing(const git_oid& tip, const git_oid& base) override {
        auto b = add(base);
        if (!b) return std::nullopt;
        return squash_landing_listed(repo_, tip, base, newest_without(anc(trunk_), anc(*b), kLandingWalkLimit),
                                     &trunk_patch_ids_);
    }

    std::optional<git_oid> fork_point(const git_oid& b, const std::vector<git_oid>& positions) override {
        auto nb = add(b);
        if (!nb) return std::nullopt;
        Bits any;
        std::vector<std::uint32_t> known;
        for (const auto& p : positions) {
            auto n = add(p);
            if (!n) continue;
            known.push_back(*n);
            const Bits& a = anc(*n);
            if (any.size() < a.size()) any.resize(a.size(), 0);
            for (size_t i = 0; i < a.size(); ++i) any[i] |= a[i];
        }
        auto bases = best_common(anc(*nb), any);
        if (bases.size() != 1 || std::find(known.begin(), known.end(), bases[0]) == known.end()) return std::nullopt;
        return nodes_[bases[0]].id;
    }

    std::optional<bool> reaches_off_trunk(const git_oid&, const git_oid&) override { return std::nullopt; }

private:
    using Bits = std::vector<std::uint64_t>;

    struct Node {
        git_oid id;
        std::int64_t time;
        std::vector<std::uint32_t> parents;
    };

    WholeGraph(git_repository* repo, std::unordered_set<git_oid, OidHash, OidEq> shallow)
        : Graph(repo), repo_(repo), shallow_(std::move(shallow)) {}

    // Adds a commit and everything it reaches (a shallow commit reaches no
    // parent); nothing is added when a commit cannot be read.
    GitResult<std::uint32_t> add(const git_oid& id) {
        if (auto it = index_.find(id); it != index_.end()) return it->second;
        const size_t first = nodes_.size();
        std::vector<std::vector<git_oid>> parent_ids;
        std::vector<git_oid> todo{id};
        auto undo = [&](GitError e) -> GitResult<std::uint32_t> {
            for (size_t i = first; i < nodes_.size(); ++i) index_.erase(nodes_[i].id);
            nodes_.resize(first);
            return fail(std::move(e));
        };
        while (!todo.empty()) {
            git_oid x = todo.back();
            todo.pop_back();
            if (index_.count(x)) continue;
            if (nodes_.size() >= kWholeGraphLimit)
                return undo(own_error("the history of this shallow clone is too long to read"));
            Commit c;
            if (int rc = git_commit_lookup(out(c), repo_, &x); rc < 0) return undo(git_failure(rc));
            std::vector<git_oid> ps;
            if (!shallow_.count(x)) {
                unsigned n = git_commit_parentcount(c.get());
                for (unsigned i = 0; i < n; ++i) {
                    const git_oid* p = git_commit_parent_id(c.get(), i);
                    if (!p) return undo(own_error("a commit's parent cannot be read"));
                    ps.push_back(*p);
                    todo.push_back(*p);
                }
            }
            index_.emplace(x, std::uint32_t(nodes_.size()));
            nodes_.push_back(Node{x, git_commit_time(c.get()), {}});
            parent_ids.push_back(std::move(ps));
        }
        for (size_t i = first; i < nodes_.size(); ++i)
            for (const auto& p : parent_ids[i - first]) nodes_[i].parents.push_back(index_.at(p));
        return index_.at(id);
    }

    static bool has(const Bits& b, std::uint32_t n) { return n / 64 < b.size() && (b[n / 64] >> (n % 64) & 1); }

    static std::uint64_t count_without(const Bits& a, const Bits& b) {
        std::uint64_t c = 0;
        for (size_t i = 0; i < a.size(); ++i)
            c += std::uint64_t(__builtin_popcountll(a[i] & ~(i < b.size() ? b[i] : 0)));
        return c;
    }

    // The commits node `n` reaches, itself included. Nodes added later are
    // never among them: a node's ancestors are all added with it.
    const Bits& anc(std::uint32_t n) {
        if (auto it = anc_.find(n); it != anc_.end()) return it->second;
        Bits bits((nodes_.size() + 63) / 64, 0);
        std::vector<std::uint32_t> stack{n};
        bits[n / 64] |= std::uint64_t{1} << (n % 64);
        while (!stack.empty()) {
            auto x = stack.back();
            stack.pop_back();
            for (auto p : nodes_[x].parents)
                if (!has(bits, p)) {
                    bits[p / 64] |= std::uint64_t{1} << (p % 64);
                    stack.push_back(p);
                }
        }
        return anc_.emplace(n, std::move(bits)).first->second;
    }

    // The best common ancestors of two sets of reachable commits: those in
    // both that no other such commit reaches.
    std::vector<std::uint32_t> best_common(const Bits& a, const Bits& b) {
        std::vector<std::uint32_t> common;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            for (std::uint64_t w = a[i] & b[i]; w; w &= w - 1)
                common.push_back(std::uint32_t(i * 64 + size_t(__builtin_ctzll(w))));
        Bits below((nodes_.size() + 63) / 64, 0);
        std::vector<std::uint32_t> stack;
        for (auto c : common)
            for (auto p : nodes_[c].parents)
                if (!has(below, p)) {
                    below[p / 64] |= std::uint64_t{1} << (p % 64);
                    stack.push_back(p);
                }
        while (!stack.empty()) {
            auto x = stack.back();
            stack.pop_back();
            for (auto p : nodes_[x].parents)
                if (!has(below, p)) {
                    below[p / 64] |= std::uint64_t{1} << (p % 64);
                    stack.push_back(p);
                }
        }
        std::vector<std::uint32_t> best;
        for (auto c : common)
            if (!has(below, c)) best.push_back(c);
        return best;
    }

    // The commits in `a` and not in `b`, newest first (by commit time), at
    // most `limit` of them.
    std::vector<git_oid> newest_without(const Bits& a, const Bits& b, size_t limit) {
        std::vector<std::uint32_t> in;
        for (size_t i = 0; i < a.size(); ++i)
            for (std::uint64_t w = a[i] & ~(i < b.size() ? b[i] : 0); w; w &= w - 1)
                in.push_back(std::uint32_t(i * 64 + size_t(__builtin_ctzll(w))));
        auto newer = [&](std::uint32_t x, std::uint32_t y) {
            if (nodes_[x].time != nodes_[y].time) return nodes_[x].time > nodes_[y].time;
            return x < y;
        };
        size_t n = std::min(limit, in.size());
        std::partial_sort(in.begin(), in.begin() + std::ptrdiff_t(n), in.end(), newer);
        std::vector<git_oid> ids;
        ids.reserve(n);
        for (size_t i = 0; i < n; ++i) ids.push_back(nodes_[in[i]].id);
        return ids;
    }

    git_repository* repo_;
    std::unordered_set<git_oid, OidHash, OidEq> shallow_;
    std::vector<Node> nodes_;
    std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> index_;
    std::uint32_t trunk_ = 0;
    std::unordered_map<std::uint32_t, Bits> anc_;
    std::unordered_map<git_oid, std::optional<OwnCommits>, OidHash, OidEq> lists_;
    PatchIdCache trunk_patch_ids_;
};

// Whether `x` is `p` or descends from it. Where the graph tells in memory,
// a commit on the trunk counts as not contained: callers only ask about
// commits off the trunk.
bool contains(Graph& g, const git_oid& x, const git_oid& p) {
    if (same(x, p)) return true;
    if (auto known = g.reaches_off_trunk(x, p)) return *known;
    auto d = g.descends(x, p);
    return d && *d;
}

// Two shapes name the same change when they touch the same paths; a commit
// that changes nothing matches nothing.
bool same_shape(const Shape& a, const Shape& b) { return !a.paths.empty() && a.paths == b.paths; }

// Whether every own commit of `c` that has a patch id shares it with a
// commit of `b` under another id (all of c's own commits were rewritten into
// b), and how many of c's commits have a patch id. Only commits that touch
// the same files can share a patch id, so patch ids are worked out pair by
// pair where the files match, and the search stops at the first commit of c
// that has no counterpart: most candidates cost one or two patch ids. (A
// commit of c without a patch id, an empty change or one whose patch id
// cannot be worked out, needs no counterpart.)
struct Rewritten {
    bool all = false;
    size_t count = 0;  // commits of c with a patch id, when `all`
};
Rewritten rewritten_into(Graph& g, const OwnCommits& c, const OwnCommits& b) {
    auto counterpart = [&](const Shape& x, const Shape& y) {
        return !y.paths.empty() && same_files(x, y) && !same(x.commit, y.commit);
    };
    auto alone = [&](const Shape& x) {
        return std::none_of(b.shapes.begin(), b.shapes.end(), [&](const Shape& y) { return counterpart(x, y); });
    };
    // A commit with a patch id already known and no counterpart settles it
    // at no cost.
    for (const auto& x : c.shapes)
        if (!x.paths.empty() && g.known_patch_id(x.commit) && alone(x)) return {};
    Rewritten r;
    for (const auto& x : c.shapes) {
        if (x.paths.empty()) continue;  // an empty change has no patch id
        const auto& px = g.patch_id(x.commit);
        if (!px) continue;
        bool found = false;
        for (const auto& y : b.shapes) {
            if (!counterpart(x, y)) continue;
            const auto& py = g.patch_id(y.commit);
            if (py && same(*px, *py)) {
                found = true;
                break;
            }
        }
        if (!found) return {};
        ++r.count;
    }
    r.all = true;
    return r;
}

// The patch ids of a list's commits that have one, newest first.
std::vector<OwnPatchId> patch_ids_of(Graph& g, const OwnCommits& own) {
    std::vector<OwnPatchId> ids;
    for (auto it = own.shapes.rbegin(); it != own.shapes.rend(); ++it) {
        if (it->paths.empty()) continue;
        if (const auto& id = g.patch_id(it->commit)) ids.push_back(OwnPatchId{*id, it->commit});
    }
    return ids;
}

// What a branch's reflog remembers: every commit the branch pointed at, and
// where it was made.
struct BranchLog {
    std::vector<git_oid> positions;  // its tip first, then newest first; each once
    std::optional<git_oid> created;  // where the oldest entry put it
    // When the oldest entry made the branch (it comes from nothing: not an
    // older history cut by expiry), the time it was made.
    std::optional<std::int64_t> made_at;
    // For every commit an entry moved the branch to, the time of the first
    // such entry.
    std::unordered_map<git_oid, std::int64_t, OidHash, OidEq> reached;
};

// None when the branch has no reflog (or it cannot be read).
std::optional<BranchLog> read_log(git_repository* repo, const std::string& name, const git_oid& tip) {
    Reflog log;
    std::string ref = "refs/heads/" + name;
    if (git_reflog_read(out(log), repo, ref.c_str()) < 0) return std::nullopt;
    size_t n = git_reflog_entrycount(log.get());
    if (n == 0) return std::nullopt;
    BranchLog b;
    std::unordered_set<git_oid, OidHash, OidEq> seen;
    auto add = [&](const git_oid* id) {
        if (id && !git_oid_is_zero(id) && seen.insert(*id).second) b.positions.push_back(*id);
    };
    auto when = [](const git_reflog_entry* e) -> std::int64_t {
        const git_signature* who = git_reflog_entry_committer(e);
        return who ? std::int64_t(who->when.time) : 0;
    };
    add(&tip);
    for (size_t i = 0; i < n; ++i) {
        const git_reflog_entry* e = git_reflog_entry_byindex(log.get(), i);
        const git_oid* id = git_reflog_entry_id_new(e);
        add(id);
        // Entries come newest first: the oldest time of a commit is the last seen.
        if (id && !git_oid_is_zero(id)) b.reached[*id] = when(e);
    }
    const git_reflog_entry* oldest = git_reflog_entry_byindex(log.get(), n - 1);
    // The entry that made the branch comes from nothing; an older history cut
    // by expiry still starts somewhere.
    add(git_reflog_entry_id_old(oldest));
    if (const git_oid* made = git_reflog_entry_id_new(oldest); made && !git_oid_is_zero(made)) {
        b.created = *made;
        if (const git_oid* from = git_reflog_entry_id_old(oldest); !from || git_oid_is_zero(from))
            b.made_at = when(oldest);
    }
    return b;
}

// The reflogs of one read, each read when first needed.
class Logs {
public:
    explicit Logs(git_repository* repo) : repo_(repo) {}
    const std::optional<BranchLog>& of(const std::string& name, const git_oid& tip) {
        auto it = logs_.find(name);
        if (it == logs_.end()) it = logs_.emplace(name, read_log(repo_, name, tip)).first;
        return it->second;
    }

    // The commits the branch pointed at that its tip no longer contains (what
    // it was before a rewrite: an amend, a squash, a rebase), its creation
    // point left out. A branch forked from one of them was made on this
    // branch before the rewrite. Worked out once per branch.
    const std::vector<git_oid>& left_behind(Graph& g, const std::string& name, const git_oid& tip) {
        auto it = left_.find(name);
        if (it != left_.end()) return it->second;
        std::vector<git_oid> gone;
        if (const auto& log = of(name, tip)) {
            for (const auto& p : log->positions) {
                if (same(p, tip) || (log->created && same(p, *log->created))) continue;
                if (!contains(g, tip, p)) gone.push_back(p);
            }
        }
        return left_.emplace(name, std::move(gone)).first->second;
    }

private:
    git_repository* repo_;
    std::map<std::string, std::optional<BranchLog>> logs_;
    std::map<std::string, std::vector<git_oid>> left_;
};

// Whether `made` was made on `on`: the commit it was made at is one `on`
// pointed at, no later than it was made, and `on` was not made there itself
// (two branches made at one commit are siblings, neither on the other).
bool made_on(const std::optional<BranchLog>& made, const std::optional<BranchLog>& on) {
    if (!made || !on || !made->created || !made->made_at) return false;
    if (on->created && same(*on->created, *made->created)) return false;
    auto it = on->reached.find(*made->created);
    return it != on->reached.end() && it->second <= *made->made_at;
}

enum class Found { Ancestor, Diverged, Rewritten };

struct Parent {
    std::string name;
    Found how;
};

using Tips = std::map<std::string, git_oid>;
// Per branch, in the order of Tips: the graph's own_set of its tip.
using OwnSets = std::vector<const std::vector<std::uint32_t>*>;

// False only when two tips certainly have no common commit off the trunk.
bool may_share(const std::vector<std::uint32_t>* a, const std::vector<std::uint32_t>* b) {
    if (!a || !b) return true;
    auto x = a->begin(), y = b->begin();
    while (x != a->end() && y != b->end()) {
        if (*x == *y) return true;
        if (*x < *y) ++x; else ++y;
    }
    return false;
}

// Steps 4 to 6 of the parent search: by merge base, then by patch ids, then by shapes.
std::optional<Parent> find_parent(Graph& g, Logs& logs, const Tips& tips, const OwnSets& sets,
                                  const std::vector<char>& rewritten, const std::string& trunk,
                                  const std::string& name, const git_oid& b,
                                  const std::vector<std::uint32_t>* own_b_set) {
    std::vector<const Tips::value_type*> candidates;
    // Those worth a look by merge base or reflog: the ones that may share
    // commits off the trunk with b, and those whose reflog holds commits they
    // left behind, with whether they may share.
    std::vector<std::pair<const Tips::value_type*, bool>> looked;
    {
        size_t i = 0;
        for (const auto& e : tips) {
            if (e.first != trunk && e.first != name && !same(e.second, b)) {
                candidates.push_back(&e);
                bool shares = may_share(sets[i], own_b_set);
                if (shares || rewritten[i]) looked.emplace_back(&e, shares);
            }
            ++i;
        }
    }

    // b never sits on a branch that was made on it, unless b contains it:
    // one its reflog says was made at a commit b pointed at, or one that
    // carries a commit b has left behind.
    const auto& log_b = logs.of(name, b);
    const auto& gone_b = logs.left_behind(g, name, b);
    auto made_on_b = [&](const Tips::value_type* c) {
        if (log_b && made_on(logs.of(c->first, c->second), log_b)) return true;
        return std::any_of(gone_b.begin(), gone_b.end(), [&](const git_oid& p) { return contains(g, c->second, p); });
    };

    // Where b forked from a commit that c pointed at and has left behind
    // (c was rewritten since), as c's reflog tells it: that commit's depth.
    auto forked = [&](const Tips::value_type* c) -> std::optional<std::uint64_t> {
        const auto& gone = logs.left_behind(g, c->first, c->second);
        if (gone.empty()) return std::nullopt;
        if (std::none_of(gone.begin(), gone.end(), [&](const git_oid& p) { return contains(g, b, p); }))
            return std::nullopt;
        const auto& log_c = logs.of(c->first, c->second);
        auto at = g.fork_point(b, log_c->positions);
        if (!at || std::none_of(gone.begin(), gone.end(), [&](const git_oid& p) { return same(p, *at); }))
            return std::nullopt;
        auto depth = g.depth(*at);
        if (!depth || *depth == 0) return std::nullopt;
        return *depth;
    };

    // Of two candidates, the one whose merge base (or fork point) lies
    // deeper wins; at the same depth a parent b contains beats one found in
    // a reflog, which beats a guess from the counts of own commits.
    enum class Rank { Guess, Reflog, Ancestor };
    struct Choice {
        const std::string* name;
        std::uint64_t depth;
        Rank rank;
    };
    std::optional<Choice> chosen;
    auto offer = [&](const std::string& n, std::uint64_t depth, Rank rank) {
        if (!chosen || depth > chosen->depth || (depth == chosen->depth && rank > chosen->rank))
            chosen = Choice{&n, depth, rank};
    };
    for (const auto& [c, shares] : looked) {
        std::optional<git_oid> m;
        if (shares) {
            if (auto found = g.merge_base(c->second, b)) m = *found;
            if (m && same(*m, b)) continue;  // c contains b
        }
        const bool ancestor = m && same(*m, c->second);

        // The reflog tells where b forked from what c was before it was
        // rewritten. (Its merge base is offered as well below: the deeper of
        // the two counts.)
        if (auto depth = forked(c)) {
            if (ancestor || !made_on_b(c)) offer(c->first, *depth, ancestor ? Rank::Ancestor : Rank::Reflog);
        }
        if (!m) continue;
        auto depth = g.depth(*m);
        if (!depth || *depth == 0) continue;
        if (ancestor) {
            offer(c->first, *depth, Rank::Ancestor);
        } else {
            // Whether a branch was made at or above the merge base, where its
            // reflog tells where it was made.
            auto made_above = [&](const std::string& n, const git_oid& tip) -> std::optional<bool> {
                const auto& log = logs.of(n, tip);
                if (!log || !log->created) return std::nullopt;
                if (same(*log->created, *m)) return true;
                auto d = g.descends(*log->created, *m);
                if (!d) return std::nullopt;
                return *d;
            };
            auto fewer_own = [&] {
                auto ac = g.ahead(c->second, *m);
                if (!ac) return false;
                auto ab = g.ahead(b, *m);
                return ab && *ac < *ab;
            };
            // A branch cannot sit on one made after it: a branch made below
            // the merge base is not on the candidate, and one made at or
            // above it is, unless the candidate was made there too (then
            // neither tells, and the branch with fewer own commits above the
            // merge base is taken as the lower one, as without a reflog).
            auto b_above = made_above(name, b);
            bool take;
            if (!b_above) {
                take = fewer_own();
            } else if (!*b_above) {
                take = false;
            } else {
                auto c_above = made_above(c->first, c->second);
                take = c_above && *c_above ? fewer_own() : true;
            }
            if (take && !made_on_b(c)) offer(c->first, *depth, Rank::Guess);
        }
    }
    if (chosen) return Parent{*chosen->name, chosen->rank == Rank::Ancestor ? Found::Ancestor : Found::Diverged};
    // The steps below look for b's commits among another branch's: with no
    // other branch there is nothing to list.
    if (candidates.empty()) return std::nullopt;

    const auto& own_b = g.lists(b);
    if (own_b) {
        // All of b's patch ids are worked out only once some candidate's
        // commits all reappear in b. (A candidate can only be taken when b
        // has patch ids, so b without any takes none here.)
        std::optional<std::vector<OwnPatchId>> b_ids;
        const std::string* best = nullptr;
        size_t best_count = 0;
        for (const auto* c : candidates) {
            const auto& own_c = g.lists(c->second);
            if (!own_c) continue;
            size_t count = 0;
            bool all = false;
            if (g.every_patch_id) {
                if (!b_ids) b_ids = patch_ids_of(g, *own_b);
                const auto& pb = *b_ids;
                const auto pc = patch_ids_of(g, *own_c);
                count = pc.size();
                all = std::all_of(pc.begin(), pc.end(), [&](const OwnPatchId& x) {
                    return std::any_of(pb.begin(), pb.end(), [&](const OwnPatchId& y) {
                        return same(x.patch_id, y.patch_id) && !same(x.commit, y.commit);
                    });
                });
            } else {
                auto r = rewritten_into(g, *own_c, *own_b);
                all = r.all;
                count = r.count;
            }
            if (!all || count == 0) continue;
            if (!b_ids) b_ids = patch_ids_of(g, *own_b);
            if (count >= b_ids->size()) continue;
            if ((!best || count > best_count) && !made_on_b(c)) {
                best = &c->first;
                best_count = count;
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
        const auto& own_c = g.lists(c->second);
        if (!own_c || !own_c->complete || own_c->shapes.empty()) continue;
        const auto& sc = own_c->shapes;
        if (sc.size() >= sb.size()) continue;
        bool all = true;
        for (size_t i = 0; i < sc.size() && all; ++i)
            all = same_shape(sc[i], sb[i]) && !same(sc[i].commit, sb[i].commit);
        if (all && (!best || sc.size() > best_count) && !made_on_b(c)) {
            best = &c->first;
            best_count = sc.size();
        }
    }
    if (best) return Parent{*best, Found::Rewritten};
    return std::nullopt;
}

// The last of the branch's commits that still corresponds to one of its
// parent's, so that its own work is what comes after it. Where the parent's
// reflog knows where the branch forked, that is the answer; otherwise the two
// lists of own commits are lined up position by position.
std::optional<git_oid> find_rebase_from(Graph& g, const git_oid& b, const git_oid& p,
                                        const std::optional<BranchLog>& parent_log) {
    if (auto d = g.descends(b, p); d && *d) return p;
    if (parent_log) {
        if (auto at = g.fork_point(b, parent_log->positions)) return at;
    }
    const auto& own_b = g.lists(b);
    const auto& own_p = g.lists(p);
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
        if (same_shape(x, y)) continue;
        // Equal patch ids need the same files: only then are they worked out.
        if (!x.paths.empty() && (g.every_patch_id || same_files(x, y))) {
            const auto& px = g.patch_id(x.commit);
            const auto& py = g.patch_id(y.commit);
            if (px && py && same(*px, *py)) continue;
        }
        break;
    }
    if (k == 0) return std::nullopt;
    return sb[k - 1].commit;
}

// One branch that cannot be read makes the whole model unavailable; the
// error names it so that it can be mended.
GitError unreadable(const char* branch, GitError e) {
    std::string name = branch ? lossy_utf8(branch) : "?";
    e.message = "cannot read branch '" + name + "': " + e.message;
    return e;
}

}  // namespace

Result<Stacks, Error> read(git_repository* repo, std::optional<std::string> trunk) {
    return detail::read(repo, std::move(trunk), kOwnGraphLimit);
}

Result<Stacks, Error> read_branch(git_repository* repo, std::optional<std::string> trunk, const std::string& name) {
    return detail::read(repo, std::move(trunk), kOwnGraphLimit, false, &name);
}

Result<Stacks, Error> detail::read(git_repository* repo, std::optional<std::string> trunk_name, size_t limit,
                                   bool every_patch_id, const std::string* only) {
    PlainReads plain(PlainReads::Cache::Kept);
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
            if (int r2 = git_branch_name(&name, ref.get()); r2 < 0)
                return fail(Error::git(unreadable(git_reference_name(ref.get()), git_failure(r2))));
            if (!name || !is_utf8(name)) continue;
            Object peeled;
            if (int r2 = git_reference_peel(out(peeled), ref.get(), GIT_OBJECT_COMMIT); r2 < 0)
                return fail(Error::git(unreadable(name, git_failure(r2))));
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
    std::unique_ptr<Graph> graph;
    if (auto shallow = shallow_commits(repo); !shallow.empty()) {
        std::vector<git_oid> all;
        for (const auto& [name, tip] : tips) all.push_back(tip);
        auto whole = WholeGraph::build(repo, all, t, std::move(shallow));
        if (!whole) return fail(Error::git(whole.error()));
        graph = std::move(*whole);
    } else {
        graph = std::make_unique<Ancestry>(repo, t, others, limit);
    }
    Graph& g = *graph;
    g.every_patch_id = every_patch_id;
    Logs logs(repo);

    // The landing searches are run ahead, the branch that meets the trunk
    // nearest its tip first: a walker reused from search to search then
    // parses the trunk a little deeper with each search, and a search near
    // the tip does not have to mark the deep history an earlier search
    // parsed. (Each search's answer does not depend on the order.)
    std::map<std::string, std::optional<git_oid>> landings;
    if (!only) {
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
        for (const auto& s : searches) landings.emplace(*s.name, g.landing(s.tip, s.base));
    }

    OwnSets own_sets;
    own_sets.reserve(tips.size());
    for (const auto& [name, b] : tips) own_sets.push_back(g.own_set(b));
    // Per branch, in the order of Tips: whether its reflog holds commits its
    // tip no longer contains (it was amended, squashed or rebased since).
    std::vector<char> rewritten;
    rewritten.reserve(tips.size());
    for (const auto& [name, b] : tips) rewritten.push_back(name != trunk && !logs.left_behind(g, name, b).empty());

    Stacks stacks;
    stacks.trunk = trunk;
    size_t next = 0;
    for (const auto& [name, b] : tips) {
        const size_t at = next++;
        if (only && name != *only) continue;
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
        auto parent = find_parent(g, logs, tips, own_sets, rewritten, trunk, name, b, own_sets[at]);

        // 7. State.
        auto landed = g.landed(b);
        if (!landed) return fail(Error::git(landed.error()));
        if (*landed) {
            br.state = BranchState::Landed;
        } else if (auto at = landings.count(name) ? landings.at(name) : g.landing(b, *base_with_trunk)) {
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
            br.rebase_from = find_rebase_from(g, b, *p, logs.of(parent->name, *p));
        }
        stacks.branches.push_back(std::move(br));
    }

    // 10. The trunk first, then by name (the map already holds names in byte order).
    std::stable_partition(stacks.branches.begin(), stacks.branches.end(), [](const Branch& b) { return b.is_trunk; });
    return stacks;
}

}  // namespace velmor_core
