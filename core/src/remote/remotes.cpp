// The remotes of a repository and how local branches stand against their
// upstreams. Nothing here touches the network.
#include <algorithm>

#include "velmor_core/remote/remote.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::remote {

namespace {

Error git_error(int code) {
    Error e;
    e.kind = Error::Kind::Git;
    e.git = git_failure(code);
    return e;
}

Error no_remote(const std::string& name) {
    Error e;
    e.kind = Error::Kind::NoRemote;
    e.name = name;
    return e;
}

std::optional<std::string> utf8_or_none(const char* s) {
    if (!s || !is_utf8(s)) return std::nullopt;
    return std::string(s);
}

// The pieces of a URL's authority: "scheme://" user[:password]@ rest.
struct Authority {
    std::string scheme;  // up to and including "://"
    std::string user;
    std::optional<std::string> password;
    std::string rest;  // host, port and path
    bool has_user_info = false;
};

std::optional<Authority> split_authority(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    Authority a;
    a.scheme = url.substr(0, scheme + 3);
    std::string rest = url.substr(scheme + 3);
    std::size_t end = rest.find('/');
    std::string authority = rest.substr(0, end);
    auto at = authority.rfind('@');
    if (at == std::string::npos) {
        a.rest = rest;
        return a;
    }
    a.has_user_info = true;
    std::string info = authority.substr(0, at);
    a.rest = rest.substr(at + 1);
    auto colon = info.find(':');
    a.user = info.substr(0, colon);
    if (colon != std::string::npos) a.password = info.substr(colon + 1);
    return a;
}

std::string host_of(const std::string& rest) { return rest.substr(0, rest.find('/')); }

}  // namespace

std::string mask_password(const std::string& url) {
    auto a = split_authority(url);
    if (!a || !a->password) return url;
    return a->scheme + a->user + ":***@" + a->rest;
}

std::string unmask_password(const std::string& url, const std::string& stored) {
    auto given = split_authority(url);
    auto old = split_authority(stored);
    if (!given || !old || !given->password || *given->password != "***" || !old->password) return url;
    if (given->scheme != old->scheme || given->user != old->user || host_of(given->rest) != host_of(old->rest))
        return url;
    return given->scheme + given->user + ":" + *old->password + "@" + given->rest;
}

RemoteResult<std::vector<Remote>> remotes(git_repository* repo) {
    StrArray names;
    if (int rc = git_remote_list(&names, repo); rc < 0) return fail(git_error(rc));
    std::vector<Remote> list;
    for (std::size_t i = 0; i < names.arr.count; ++i) {
        const char* name = names.arr.strings[i];
        if (!is_utf8(name)) continue;
        velmor_core::Remote r;
        if (git_remote_lookup(out(r), repo, name) < 0) {
            git_error_clear();
            continue;
        }
        Remote item;
        item.name = name;
        item.url = utf8_or_none(git_remote_url(r.get())).value_or("");
        item.push_url = utf8_or_none(git_remote_pushurl(r.get()));
        list.push_back(std::move(item));
    }
    return list;
}

std::optional<std::string> default_remote(git_repository* repo) {
    auto list = remotes(repo);
    if (!list || list->empty()) return std::nullopt;
    for (const auto& r : *list)
        if (r.name == "origin") return r.name;
    return list->front().name;
}

RemoteResult<void> add(git_repository* repo, const std::string& name, const std::string& url) {
    velmor_core::Remote r;
    if (int rc = git_remote_create(out(r), repo, name.c_str(), url.c_str()); rc < 0) return fail(git_error(rc));
    return {};
}

RemoteResult<void> remove(git_repository* repo, const std::string& name) {
    velmor_core::Remote r;
    if (git_remote_lookup(out(r), repo, name.c_str()) < 0) return fail(no_remote(name));
    if (int rc = git_remote_delete(repo, name.c_str()); rc < 0) return fail(git_error(rc));
    return {};
}

RemoteResult<std::vector<std::string>> rename(git_repository* repo, const std::string& from, const std::string& to) {
    velmor_core::Remote r;
    if (git_remote_lookup(out(r), repo, from.c_str()) < 0) return fail(no_remote(from));
    StrArray problems;
    if (int rc = git_remote_rename(&problems, repo, from.c_str(), to.c_str()); rc < 0) return fail(git_error(rc));
    std::vector<std::string> left;
    for (std::size_t i = 0; i < problems.arr.count; ++i)
        if (is_utf8(problems.arr.strings[i])) left.emplace_back(problems.arr.strings[i]);
    return left;
}

RemoteResult<void> set_url(git_repository* repo, const std::string& name, const std::string& url) {
    velmor_core::Remote r;
    if (git_remote_lookup(out(r), repo, name.c_str()) < 0) return fail(no_remote(name));
    // A URL shown with its password masked and handed back keeps the password.
    const char* stored = git_remote_url(r.get());
    std::string value = stored ? unmask_password(url, stored) : url;
    if (int rc = git_remote_set_url(repo, name.c_str(), value.c_str()); rc < 0) return fail(git_error(rc));
    return {};
}

RemoteResult<std::optional<AheadBehind>> tracking(git_repository* repo, const std::string& branch) {
    Reference local;
    if (int rc = git_branch_lookup(out(local), repo, branch.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return fail(git_error(rc));
    Reference upstream;
    if (git_branch_upstream(out(upstream), local.get()) < 0) {
        git_error_clear();
        return std::optional<AheadBehind>();
    }
    Object a, b;
    if (int rc = git_reference_peel(out(a), local.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(git_error(rc));
    if (int rc = git_reference_peel(out(b), upstream.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(git_error(rc));
    std::size_t ahead = 0, behind = 0;
    if (int rc = git_graph_ahead_behind(&ahead, &behind, repo, git_object_id(a.get()), git_object_id(b.get())); rc < 0)
        return fail(git_error(rc));
    return std::optional<AheadBehind>(AheadBehind{ahead, behind});
}

RemoteResult<std::vector<Tracked>> tracking_all(git_repository* repo) {
    BranchIterator it;
    if (int rc = git_branch_iterator_new(out(it), repo, GIT_BRANCH_LOCAL); rc < 0) return fail(git_error(rc));
    std::vector<Tracked> list;
    for (;;) {
        git_reference* raw = nullptr;
        git_branch_t type;
        int rc = git_branch_next(&raw, &type, it.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) {
            git_error_clear();
            continue;
        }
        Reference ref(raw);
        const char* name = nullptr;
        if (git_branch_name(&name, ref.get()) < 0 || !name || !is_utf8(name)) {
            git_error_clear();
            continue;
        }
        Tracked t;
        t.branch = name;
        std::optional<std::string> configured;
        {
            Buf buf;
            std::string full = "refs/heads/" + t.branch;
            if (git_branch_upstream_name(&buf, repo, full.c_str()) == 0) {
                std::string s = buf.str();
                if (is_utf8(s)) configured = s;
            } else {
                git_error_clear();
            }
        }
        Reference upstream;
        if (git_branch_upstream(out(upstream), ref.get()) == 0) {
            const char* up = nullptr;
            if (git_branch_name(&up, upstream.get()) == 0 && up && is_utf8(up))
                t.upstream = up;
            else
                t.upstream = configured;
            git_error_clear();
            Object a, b;
            std::size_t ahead = 0, behind = 0;
            bool peeled = git_reference_peel(out(a), ref.get(), GIT_OBJECT_COMMIT) == 0;
            peeled = peeled && git_reference_peel(out(b), upstream.get(), GIT_OBJECT_COMMIT) == 0;
            if (peeled &&
                git_graph_ahead_behind(&ahead, &behind, repo, git_object_id(a.get()), git_object_id(b.get())) == 0) {
                t.ahead = ahead;
                t.behind = behind;
            }
            git_error_clear();
        } else {
            git_error_clear();
            if (configured) {
                std::string u = *configured;
                if (u.starts_with("refs/remotes/")) u.erase(0, 13);
                t.upstream = u;
                t.gone = true;
            }
        }
        list.push_back(std::move(t));
    }
    std::stable_sort(list.begin(), list.end(), [](const Tracked& a, const Tracked& b) { return a.branch < b.branch; });
    return list;
}

}  // namespace velmor_core::remote
