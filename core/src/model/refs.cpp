#include "velmor_core/model/refs.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <string_view>

#include "velmor_core/model/change.hpp"
#include "velmor_core/model/change_memo.hpp"
#include "velmor_core/model/date_walk.hpp"
#include "velmor_core/model/plain_reads.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::refs {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The commit a local branch points at.
std::optional<git_oid> local_branch_commit(git_repository* repo, const char* name) {
    Reference ref;
    if (git_branch_lookup(out(ref), repo, name, GIT_BRANCH_LOCAL) != 0) return std::nullopt;
    Object obj;
    if (git_reference_peel(out(obj), ref.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
    return *git_object_id(obj.get());
}

using RefspecHandle = Owned<git_refspec, git_refspec_free>;

// Makes `remote_ref` (refs/remotes/REMOTE/...) the upstream of the local
// branch: branch.NAME.remote and branch.NAME.merge, the merge reference found
// through the remote's fetch rules as git_branch_set_upstream does. (That
// function, and every remote look-up, leaks memory in libgit2 1.5 through its
// regular expressions; the configuration is read here without them.)
GitStatus set_upstream(git_repository* repo, const std::string& local, const std::string& remote,
                       const std::string& remote_ref) {
    Config config;
    int rc = git_repository_config(out(config), repo);
    if (rc < 0) return fail(git_failure(rc));
    std::optional<std::string> merge;
    {
        ConfigIterator it;
        std::string key = "remote." + remote + ".fetch";
        rc = git_config_multivar_iterator_new(out(it), config.get(), key.c_str(), nullptr);
        if (rc < 0) return fail(git_failure(rc));
        git_config_entry* entry = nullptr;
        while (!merge && git_config_next(&entry, it.get()) == 0) {
            RefspecHandle spec;
            if (git_refspec_parse(out(spec), entry->value, 1) != 0) continue;
            if (!git_refspec_dst_matches(spec.get(), remote_ref.c_str())) continue;
            Buf name;
            if (git_refspec_rtransform(&name, spec.get(), remote_ref.c_str()) == 0) merge = name.str();
        }
    }
    if (!merge) return fail(own_error("no fetch rule of the remote '" + remote + "' writes '" + remote_ref + "'"));
    std::string section = "branch." + local;
    rc = git_config_set_string(config.get(), (section + ".remote").c_str(), remote.c_str());
    if (rc < 0) return fail(git_failure(rc));
    rc = git_config_set_string(config.get(), (section + ".merge").c_str(), merge->c_str());
    if (rc < 0) return fail(git_failure(rc));
    return {};
}

}  // namespace

std::optional<git_oid> trunk_tip(git_repository* repo) {
    Config config;
    if (git_repository_config(out(config), repo) == 0) {
        Buf value;
        if (git_config_get_string_buf(&value, config.get(), "velmor.trunk") == 0) {
            if (auto id = local_branch_commit(repo, value.str().c_str())) return id;
        }
    }
    for (const char* name : {"main", "master", "trunk", "develop"}) {
        if (auto id = local_branch_commit(repo, name)) return id;
    }
    Reference head;
    if (git_reference_lookup(out(head), repo, "refs/remotes/origin/HEAD") == 0) {
        Object obj;
        if (git_reference_peel(out(obj), head.get(), GIT_OBJECT_COMMIT) == 0) return *git_object_id(obj.get());
    }
    return std::nullopt;
}

namespace {

// Calls `visit(ref, short_name)` for every branch of one kind whose short name
// is valid UTF-8; branches that cannot be read are passed over.
template <class F>
GitStatus each_branch(git_repository* repo, git_branch_t kind, F&& visit) {
    BranchIterator it;
    if (int rc = git_branch_iterator_new(out(it), repo, kind); rc < 0) return fail(git_failure(rc));
    for (;;) {
        Reference ref;
        git_branch_t type;
        int rc = git_branch_next(out(ref), &type, it.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) continue;
        const char* name = nullptr;
        if (git_branch_name(&name, ref.get()) != 0 || !name || !is_utf8(name)) continue;
        visit(ref.get(), name);
    }
    return {};
}

}  // namespace

namespace {

// At most this many commits off the trunk are held in memory; beyond that
// every question goes to libgit2.
constexpr size_t kOffTrunkLimit = 250000;

// The commits some remote branch has and the trunk does not, from one walk
// over all of them: whether the trunk contains a tip, and where a branch
// meets the trunk, are then answered without walking the trunk's history
// again for every branch.
class OffTrunk {
public:
    OffTrunk(git_repository* repo, DateWalk& dates, const git_oid& trunk, const std::vector<git_oid>& tips) {
        complete_ = collect(repo, dates, trunk, tips);
        if (!complete_) {
            index_.clear();
            parents_.clear();
        }
    }

    // Whether the trunk contains the tip; none when this is not known here.
    std::optional<bool> in_trunk(const git_oid& tip) const {
        if (!complete_) return std::nullopt;
        return index_.count(tip) == 0;
    }

    // How a tip's own commits meet the trunk.
    enum class Meeting {
        Unknown,  // not known here, or at more than one commit
        At,       // at one commit: the tip's merge base with the trunk's tip
        Never,    // nowhere: the tip shares no history with the trunk
    };

    // Where a tip off the trunk meets the trunk; `base` is set for At.
    Meeting meets(const git_oid& tip, git_oid* base) const {
        if (!complete_) return Meeting::Unknown;
        auto it = index_.find(tip);
        if (it == index_.end()) return Meeting::Unknown;
        std::vector<char> seen(parents_.size(), 0);
        std::vector<std::uint32_t> stack{it->second};
        seen[it->second] = 1;
        std::optional<git_oid> edge;
        while (!stack.empty()) {
            auto n = stack.back();
            stack.pop_back();
            for (const auto& p : parents_[n]) {
                auto ip = index_.find(p);
                if (ip == index_.end()) {
                    if (edge && !git_oid_equal(&*edge, &p)) return Meeting::Unknown;
                    edge = p;
                } else if (!seen[ip->second]) {
                    seen[ip->second] = 1;
                    stack.push_back(ip->second);
                }
            }
        }
        // Every commit the tip reaches is held here, apart from those the
        // trunk reaches: a tip whose commits never lead out of them has no
        // commit in common with the trunk (as an unrelated history pulled
        // into the same repository).
        if (!edge) return Meeting::Never;
        *base = *edge;
        return Meeting::At;
    }

private:
    // Read into the table the landing searches walk later, so that the
    // trunk's history below the branches is read once; libgit2's walker only
    // where a commit cannot be read there.
    bool collect(git_repository* repo, DateWalk& dates, const git_oid& trunk, const std::vector<git_oid>& tips) {
        if (tips.empty()) return true;
        auto visit = [&](const git_oid& id, std::vector<git_oid>&& ps) {
            index_.emplace(id, std::uint32_t(parents_.size()));
            parents_.push_back(std::move(ps));
        };
        switch (dates.reachable(tips, trunk, kOffTrunkLimit, visit)) {
        case DateWalk::Walked::Done: return true;
        case DateWalk::Walked::TooMany: return false;
        case DateWalk::Walked::Unreadable: break;  // nothing was visited
        }
        return walk_with_parents(repo, tips, trunk, kOffTrunkLimit, visit);
    }

    bool complete_ = false;
    std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> index_;
    std::vector<std::vector<git_oid>> parents_;
};

}  // namespace

GitResult<std::vector<RemoteBranch>> remote_branches(git_repository* repo) {
    PlainReads plain(PlainReads::Cache::Kept);
    std::set<std::string> locals;
    VELMOR_CHECK(each_branch(repo, GIT_BRANCH_LOCAL, [&](git_reference*, const char* name) { locals.insert(name); }));

    std::vector<RemoteBranch> list;
    VELMOR_CHECK(each_branch(repo, GIT_BRANCH_REMOTE, [&](git_reference* ref, const char* short_name) {
        std::string full = short_name;
        auto slash = full.find('/');
        if (slash == std::string::npos) return;
        Object obj;
        if (git_reference_peel(out(obj), ref, GIT_OBJECT_COMMIT) != 0) return;
        RemoteBranch b;
        b.remote = full.substr(0, slash);
        b.name = full.substr(slash + 1);
        b.full = full;
        b.tip = *git_object_id(obj.get());
        b.has_local = locals.count(b.name) > 0;
        b.is_head = b.name == "HEAD";
        list.push_back(std::move(b));
    }));

    if (auto trunk = trunk_tip(repo)) {
        std::vector<git_oid> tips;
        for (const auto& b : list) tips.push_back(b.tip);
        DateWalk dates(repo);
        OffTrunk off(repo, dates, *trunk, tips);
        for (auto& b : list) {
            bool merged = git_oid_equal(&b.tip, &*trunk);
            if (!merged) {
                if (auto in = off.in_trunk(b.tip)) merged = *in;
                else merged = git_graph_descendant_of(repo, &*trunk, &b.tip) == 1;
            }
            if (merged) b.landed = RemoteLanded::Merged;
        }

        // The landing searches share the trunk's patch ids and one walker, so
        // that each trunk commit is read once per call. They run the branch
        // that meets the trunk nearest its tip first: the walker then reads
        // the trunk a little deeper with each search. (Each search's answer
        // does not depend on the order.)
        struct Search {
            RemoteBranch* branch;
            git_oid base;
            std::int64_t when;
        };
        std::vector<Search> searches;
        for (auto& b : list) {
            if (b.landed != RemoteLanded::No || b.is_head) continue;
            git_oid base;
            auto meeting = off.meets(b.tip, &base);
            // No common history: no landing. (libgit2 would read the whole of
            // both histories to find that out.)
            if (meeting == OffTrunk::Meeting::Never) continue;
            if (meeting == OffTrunk::Meeting::Unknown && change_memo::merge_base(&base, repo, b.tip, *trunk, &dates) < 0)
                continue;
            std::int64_t when = 0;
            Commit c;
            if (git_commit_lookup(out(c), repo, &base) == 0) when = git_commit_time(c.get());
            searches.push_back(Search{&b, base, when});
        }
        std::stable_sort(searches.begin(), searches.end(),
                         [](const Search& x, const Search& y) { return x.when > y.when; });
        // The trunk's commits above each base come from one walk in memory
        // that gives them in the revision walker's order; where a commit
        // cannot be read there, libgit2's walker searches that branch.
        PatchIdCache cache;
        cache.graph = dates.graph_file();
        Revwalk walker;
        if (git_revwalk_new(out(walker), repo) < 0) walker.reset();
        for (const auto& s : searches) {
            if (squash_landing(repo, dates, s.branch->tip, *trunk, s.base, &cache, WalkErrors::Skip, walker.get()))
                s.branch->landed = RemoteLanded::Squashed;
        }
    }

    std::stable_sort(list.begin(), list.end(), [](const RemoteBranch& a, const RemoteBranch& b) {
        if (a.remote != b.remote) return a.remote < b.remote;
        return a.name < b.name;
    });
    return list;
}

std::vector<Tag> tags(git_repository* repo) {
    struct Seen {
        std::string name;
        git_oid id;
    };
    std::vector<Seen> seen;
    git_tag_foreach(
        repo,
        [](const char* name, git_oid* id, void* payload) -> int {
            static_cast<std::vector<Seen>*>(payload)->push_back({lossy_utf8(name), *id});
            return 0;
        },
        &seen);

    std::vector<Tag> list;
    for (auto& s : seen) {
        constexpr std::string_view prefix = "refs/tags/";
        if (s.name.size() < prefix.size() || s.name.compare(0, prefix.size(), prefix) != 0) continue;
        Tag t;
        t.name = s.name.substr(prefix.size());
        velmor_core::Tag tag_obj;
        if (git_tag_lookup(out(tag_obj), repo, &s.id) != 0) {
            t.target = s.id;
            t.annotated = false;
        } else {
            t.annotated = true;
            t.target = s.id;
            Object target;
            if (git_tag_target(out(target), tag_obj.get()) == 0) {
                Object commit;
                if (git_object_peel(out(commit), target.get(), GIT_OBJECT_COMMIT) == 0)
                    t.target = *git_object_id(commit.get());
            }
            const char* message = git_tag_message(tag_obj.get());
            if (message && is_utf8(message)) {
                std::string_view m = message;
                auto lf = m.find('\n');
                if (lf != std::string_view::npos) {
                    m = m.substr(0, lf);
                    if (!m.empty() && m.back() == '\r') m.remove_suffix(1);
                }
                m = trim(m);
                if (!m.empty()) t.message = std::string(m);
            }
        }
        list.push_back(std::move(t));
    }
    std::stable_sort(list.begin(), list.end(), [](const Tag& a, const Tag& b) { return a.name > b.name; });
    return list;
}

GitResult<git_oid> tag(git_repository* repo, const std::string& name, const std::string& rev,
                       const std::optional<std::string>& message) {
    Object target;
    int rc = git_revparse_single(out(target), repo, rev.c_str());
    if (rc < 0) return fail(git_failure(rc));
    git_oid id;
    if (message && !trim(*message).empty()) {
        Signature tagger;
        rc = git_signature_default(out(tagger), repo);
        if (rc < 0) return fail(git_failure(rc));
        rc = git_tag_create(&id, repo, name.c_str(), target.get(), tagger.get(), message->c_str(), 0);
    } else {
        rc = git_tag_create_lightweight(&id, repo, name.c_str(), target.get(), 0);
    }
    if (rc < 0) return fail(git_failure(rc));
    return id;
}

GitStatus delete_tag(git_repository* repo, const std::string& name) { return check(git_tag_delete(repo, name.c_str())); }

GitResult<std::string> track(git_repository* repo, const std::string& remote, const std::string& name,
                             const std::optional<std::string>& local) {
    std::string upstream = remote + "/" + name;
    std::string local_name = local ? *local : name;
    Reference remote_ref;
    int rc = git_branch_lookup(out(remote_ref), repo, upstream.c_str(), GIT_BRANCH_REMOTE);
    if (rc < 0) return fail(git_failure(rc));
    Object commit;
    rc = git_reference_peel(out(commit), remote_ref.get(), GIT_OBJECT_COMMIT);
    if (rc < 0) return fail(git_failure(rc));
    Reference branch;
    rc = git_branch_create(out(branch), repo, local_name.c_str(), reinterpret_cast<const git_commit*>(commit.get()), 0);
    if (rc < 0) return fail(git_failure(rc));
    VELMOR_CHECK(set_upstream(repo, local_name, remote, "refs/remotes/" + upstream));
    return local_name;
}

}  // namespace velmor_core::refs
