/*
 * Lists and edits the branches and tags of a libgit2 repository. remote_branches collects the
 * remote-tracking branches and compares their tips with the commit from trunk_tip to tell which
 * have landed. track goes the other way, creating a local branch from a remote one and recording
 * its upstream through set_upstream. tags and tag treat annotated and lightweight tags
 * differently, because an annotated tag is an object of its own that has to be followed to its
 * commit.
 */
#include "velmor_core/refs.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "velmor_core/change.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::refs {

namespace {

// Compares plain ASCII characters without a locale, so the bytes of a multi-byte UTF-8 character
// are not taken for spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, which must outlive it.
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
    // A branch that does not lead to a commit counts as missing, so trunk_tip moves on to its next
    // candidate.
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
        // A remote can have several fetch rules under the same key; the null pattern asks for each
        // of them.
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

// Tries the configured branch, then the usual names, then the default branch of origin. A
// configured name with no local branch is no error: the search goes on as if it were not set.
std::optional<git_oid> trunk_tip(git_repository* repo) {
    Config config;
    if (git_repository_config(out(config), repo) == 0) {
        Buf value;
        if (git_config_get_string_buf(&value, config.get(), "velmor.trunk") == 0) {
            if (auto id = local_branch_commit(repo, value.str().c_str())) return id;
        }
    }
    // The order decides when several exist: a repository with both main and develop gets main.
    for (const char* name : {"main", "master", "trunk", "develop"}) {
        if (auto id = local_branch_commit(repo, name)) return id;
    }
    Reference head;
    // Reached when none of the names above exists locally, as in a clone where just a feature
    // branch is checked out.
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
        // An unreadable branch does not end the walk; GIT_ITEROVER is what ends it.
        if (rc < 0) continue;
        const char* name = nullptr;
        if (git_branch_name(&name, ref.get()) != 0 || !name || !is_utf8(name)) continue;
        // The name belongs to the reference, which is released after this turn, so a visitor must
        // copy what it keeps.
        visit(ref.get(), name);
    }
    return {};
}

}  // namespace

GitResult<std::vector<RemoteBranch>> remote_branches(git_repository* repo) {
    // Gathered before the remote branches so that has_local is a simple lookup. It compares names
    // and does not look at the configured upstream.
    std::set<std::string> locals;
    VELMOR_CHECK(each_branch(repo, GIT_BRANCH_LOCAL, [&](git_reference*, const char* name) { locals.insert(name); }));

    std::vector<RemoteBranch> list;
    VELMOR_CHECK(each_branch(repo, GIT_BRANCH_REMOTE, [&](git_reference* ref, const char* short_name) {
        std::string full = short_name;
        // Cuts at the first slash: "origin/feature/x" gives the remote "origin" and the name
        // "feature/x".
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
        for (auto& b : list) {
            // A commit is not its own descendant in libgit2, so a tip equal to the trunk needs the
            // separate test. An error is negative, not 1, and leaves the branch as not merged.
            if (git_oid_equal(&b.tip, &*trunk) || git_graph_descendant_of(repo, &*trunk, &b.tip) == 1)
                b.landed = RemoteLanded::Merged;
        }
        // One cache serves the whole list. The squash test runs just for branches that the
        // ancestry test did not settle, and it leaves out the remote's HEAD entry.
        PatchIdCache cache;
        for (auto& b : list) {
            if (b.landed != RemoteLanded::No || b.is_head) continue;
            if (squash_landing(repo, b.tip, *trunk, &cache)) b.landed = RemoteLanded::Squashed;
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
    // The callback is a plain C function pointer and cannot capture, so the list reaches it
    // through the payload. Returning 0 keeps the walk going.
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
        // The lookup fails when the id is not a tag object. That is how a lightweight tag is
        // recognised, and its id is then the target itself.
        if (git_tag_lookup(out(tag_obj), repo, &s.id) != 0) {
            t.target = s.id;
            t.annotated = false;
        } else {
            t.annotated = true;
            // Starts as the id of the tag object and is replaced once a commit is found; a tag on
            // a tree or blob keeps this value.
            t.target = s.id;
            Object target;
            if (git_tag_target(out(target), tag_obj.get()) == 0) {
                Object commit;
                if (git_object_peel(out(commit), target.get(), GIT_OBJECT_COMMIT) == 0)
                    t.target = *git_object_id(commit.get());
            }
            const char* message = git_tag_message(tag_obj.get());
            if (message && is_utf8(message)) {
                // Keeps the first line alone: "v1\r\nNotes" becomes "v1". A blank first line
                // leaves the message unset.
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
    // Names sort downwards by character, not by version number, so "v1.9" comes before "v1.10".
    std::stable_sort(list.begin(), list.end(), [](const Tag& a, const Tag& b) { return a.name > b.name; });
    return list;
}

GitResult<git_oid> tag(git_repository* repo, const std::string& name, const std::string& rev,
                       const std::optional<std::string>& message) {
    Object target;
    int rc = git_revparse_single(out(target), repo, rev.c_str());
    if (rc < 0) return fail(git_failure(rc));
    git_oid id;
    // A missing or blank message makes a lightweight tag, which needs no configured user name and
    // email. Otherwise the message is stored as given, untrimmed.
    if (message && !trim(*message).empty()) {
        Signature tagger;
        rc = git_signature_default(out(tagger), repo);
        if (rc < 0) return fail(git_failure(rc));
        rc = git_tag_create(&id, repo, name.c_str(), target.get(), tagger.get(), message->c_str(), 0);
    } else {
        // The final 0, here and in the annotated case, means no force: an existing tag of that
        // name is an error and is not moved.
        rc = git_tag_create_lightweight(&id, repo, name.c_str(), target.get(), 0);
    }
    if (rc < 0) return fail(git_failure(rc));
    return id;
}

GitStatus delete_tag(git_repository* repo, const std::string& name) { return check(git_tag_delete(repo, name.c_str())); }

// Without a local name the remote's is used: "origin" and "fix" give a branch "fix" that follows
// refs/remotes/origin/fix. The remote branch is resolved first, so a wrong name fails before
// anything is created.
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
    // The cast holds because the object was peeled to a commit above. The 0 refuses to overwrite
    // an existing local branch.
    rc = git_branch_create(out(branch), repo, local_name.c_str(), reinterpret_cast<const git_commit*>(commit.get()), 0);
    if (rc < 0) return fail(git_failure(rc));
    VELMOR_CHECK(set_upstream(repo, local_name, remote, "refs/remotes/" + upstream));
    return local_name;
}

}  // namespace velmor_core::refs
