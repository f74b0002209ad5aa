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

bool looks_like_token(std::string_view user) {
    // Forges' own token prefixes.
    for (std::string_view prefix : {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "glpat-", "gldt-", "glrt-",
                                    "glptt-", "glft-", "glsoat-", "gloas-"})
        if (user.starts_with(prefix) && user.size() > prefix.size()) return true;
    // A long run of letters and digits reads as a token rather than a name.
    if (user.size() < 20) return false;
    bool letter = false, digit = false;
    for (char c : user) {
        if (c >= '0' && c <= '9') digit = true;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
        else if (c != '_' && c != '-') return false;
    }
    return letter && digit;
}

std::string mask_password(const std::string& url) {
    auto a = split_authority(url);
    if (!a || !a->has_user_info) return url;
    if (a->password) return a->scheme + a->user + ":***@" + a->rest;
    if (looks_like_token(a->user)) return a->scheme + "***@" + a->rest;
    return url;
}

std::string unmask_password(const std::string& url, const std::string& stored) {
    auto given = split_authority(url);
    auto old = split_authority(stored);
    if (!given || !old || given->scheme != old->scheme || host_of(given->rest) != host_of(old->rest)) return url;
    // A token shown in place of the user name, given back.
    if (given->has_user_info && given->user == "***" && !given->password && !old->password &&
        looks_like_token(old->user))
        return given->scheme + old->user + "@" + given->rest;
    if (!given->password || *given->password != "***" || !old->password || given->user != old->user) return url;
    return given->scheme + given->user + ":" + *old->password + "@" + given->rest;
}

std::string mask_secrets(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto scheme = text.find("://", pos);
        if (scheme == std::string::npos) break;
        std::size_t start = scheme + 3;
        std::size_t end = text.find_first_of("/ \t\r\n'\"<>?#`", start);
        if (end == std::string::npos) end = text.size();
        out.append(text, pos, start - pos);
        auto at = text.rfind('@', end == start ? start : end - 1);
        if (at == std::string::npos || at < start) {
            pos = start;
            continue;
        }
        std::string info = text.substr(start, at - start);
        auto colon = info.find(':');
        if (colon != std::string::npos) out += info.substr(0, colon) + ":***";
        else if (looks_like_token(info)) out += "***";
        else out += info;
        pos = at;
    }
    out.append(text, pos, std::string::npos);
    return out;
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

namespace {

Error message_error(const std::string& text) {
    Error e;
    e.kind = Error::Kind::Git;
    e.git.message = text;
    return e;
}

struct Entry {
    std::string name;
    std::string value;
};

// A reference moved by a rename, to be moved back when a later step fails.
struct Moved {
    std::string from, to;
    std::optional<std::string> symbolic;  // the old target of a symbolic reference
};

void move_back(git_repository* repo, const std::vector<Moved>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        Reference now;
        if (git_reference_lookup(out(now), repo, it->to.c_str()) < 0) continue;
        if (it->symbolic) {
            Reference again;
            if (git_reference_symbolic_create(out(again), repo, it->from.c_str(), it->symbolic->c_str(), 1, nullptr) == 0)
                git_reference_delete(now.get());
        } else {
            Reference again;
            git_reference_rename(out(again), now.get(), it->from.c_str(), 1, nullptr);
        }
    }
    git_error_clear();
}

}  // namespace

// Everything a remote's name is part of moves to the new name, as with git
// remote rename: its configuration (every refspec that writes below
// refs/remotes/FROM/ now writes below refs/remotes/TO/), the branches and the
// push default that name it, and its remote-tracking references. Every check
// comes first; a failure of a later step puts back what was moved.
RemoteResult<std::vector<std::string>> rename(git_repository* repo, const std::string& from, const std::string& to) {
    velmor_core::Remote r;
    if (git_remote_lookup(out(r), repo, from.c_str()) < 0) {
        git_error_clear();
        return fail(no_remote(from));
    }
    int valid = 0;
    if (git_remote_name_is_valid(&valid, to.c_str()) < 0 || !valid) return fail(message_error("'" + to + "' is not a valid remote name."));
    if (from == to) return std::vector<std::string>();
    {
        velmor_core::Remote existing;
        if (git_remote_lookup(out(existing), repo, to.c_str()) == 0)
            return fail(message_error("remote '" + to + "' already exists"));
        git_error_clear();
    }

    Config all, local;
    if (int rc = git_repository_config(out(all), repo); rc < 0) return fail(git_error(rc));
    if (int rc = git_config_open_level(out(local), all.get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0)
        return fail(git_error(rc));

    // What the repository's own configuration says, read before anything changes.
    const std::string section = "remote." + from + ".";
    std::vector<Entry> own;       // remote.FROM.*, in file order
    std::vector<Entry> pointers;  // branch.*.remote, branch.*.pushremote, remote.pushdefault naming FROM
    {
        ConfigIterator it;
        if (int rc = git_config_iterator_new(out(it), local.get()); rc < 0) return fail(git_error(rc));
        git_config_entry* e = nullptr;
        while (git_config_next(&e, it.get()) == 0) {
            std::string name = e->name, value = e->value ? e->value : "";
            if (name.starts_with(section) && name.find('.', section.size()) == std::string::npos) {
                own.push_back({name.substr(section.size()), value});
            } else if (value == from && name.starts_with("branch.") &&
                       (name.ends_with(".remote") || name.ends_with(".pushremote"))) {
                pointers.push_back({name, value});
            } else if (value == from && name == "remote.pushdefault") {
                pointers.push_back({name, value});
            }
        }
        git_error_clear();
    }
    if (own.empty())
        return fail(message_error("the remote " + from +
                                  " is set up outside this repository's own configuration — rename it there"));

    // Refspecs: those writing below refs/remotes/FROM/ follow the new name;
    // the others stay as they are and are handed back.
    const std::string old_place = ":refs/remotes/" + from + "/";
    std::vector<std::string> left;
    for (auto& e : own) {
        if (e.name != "fetch") continue;
        auto at = e.value.find(old_place);
        if (at == std::string::npos) {
            if (is_utf8(e.value)) left.push_back(e.value);
            continue;
        }
        e.value.replace(at + 14, from.size(), to);
    }

    // Remote-tracking references: none may be in the way at the new name.
    const std::string old_prefix = "refs/remotes/" + from + "/";
    const std::string new_prefix = "refs/remotes/" + to + "/";
    std::vector<std::string> refs;
    {
        ReferenceIterator it;
        if (int rc = git_reference_iterator_new(out(it), repo); rc < 0) return fail(git_error(rc));
        const char* name = nullptr;
        while (git_reference_next_name(&name, it.get()) == 0) {
            std::string n = name;
            if (n.starts_with(new_prefix))
                return fail(message_error(n + " already exists — remove the remote-tracking branches of " + to +
                                          " first"));
            if (n.starts_with(old_prefix)) refs.push_back(n);
        }
        git_error_clear();
    }

    std::vector<Moved> moved;
    const std::string log = "remote: renamed " + from + " to " + to;
    for (const auto& name : refs) {
        Reference ref;
        std::string target = new_prefix + name.substr(old_prefix.size());
        int rc = git_reference_lookup(out(ref), repo, name.c_str());
        if (rc == 0 && git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
            std::string old_target = git_reference_symbolic_target(ref.get());
            std::string new_target = old_target.starts_with(old_prefix)
                                         ? new_prefix + old_target.substr(old_prefix.size())
                                         : old_target;
            Reference made;
            rc = git_reference_symbolic_create(out(made), repo, target.c_str(), new_target.c_str(), 0, log.c_str());
            if (rc == 0) {
                moved.push_back({name, target, old_target});
                rc = git_reference_delete(ref.get());
            }
        } else if (rc == 0) {
            Reference renamed;
            rc = git_reference_rename(out(renamed), ref.get(), target.c_str(), 0, log.c_str());
            if (rc == 0) moved.push_back({name, target, std::nullopt});
        }
        if (rc < 0) {
            Error e = git_error(rc);
            move_back(repo, moved);
            return fail(std::move(e));
        }
    }

    // The configuration changes in one write of the file.
    auto config_failed = [&](int rc, git_transaction* tx) {
        Error e = git_error(rc);
        if (tx) git_transaction_free(tx);
        move_back(repo, moved);
        return e;
    };
    git_transaction* tx = nullptr;
    if (int rc = git_config_lock(&tx, local.get()); rc < 0) return fail(config_failed(rc, nullptr));
    std::vector<std::string> cleared;
    for (const auto& e : own) {
        if (std::find(cleared.begin(), cleared.end(), e.name) != cleared.end()) continue;
        cleared.push_back(e.name);
        if (int rc = git_config_delete_multivar(local.get(), (section + e.name).c_str(), ".*"); rc < 0)
            return fail(config_failed(rc, tx));
    }
    for (const auto& e : own) {
        // A pattern that matches no value: every entry is added, in order.
        std::string key = "remote." + to + "." + e.name;
        if (int rc = git_config_set_multivar(local.get(), key.c_str(), "a^", e.value.c_str()); rc < 0)
            return fail(config_failed(rc, tx));
    }
    for (const auto& p : pointers)
        if (int rc = git_config_set_string(local.get(), p.name.c_str(), to.c_str()); rc < 0)
            return fail(config_failed(rc, tx));
    if (int rc = git_transaction_commit(tx); rc < 0) return fail(config_failed(rc, tx));
    git_transaction_free(tx);
    return left;
}

// The remote's configuration goes in one write of the file (every entry,
// fetch refspecs however many; the branches that track it lose their
// upstream, as with git remote remove), then the remote-tracking references
// its fetch refspecs write, unless another remote fetches into them too.
RemoteResult<void> remove(git_repository* repo, const std::string& name) {
    velmor_core::Remote r;
    if (git_remote_lookup(out(r), repo, name.c_str()) < 0) {
        git_error_clear();
        return fail(no_remote(name));
    }
    // References this remote writes and no other remote does.
    std::vector<std::string> refs;
    {
        std::vector<velmor_core::Remote> others;
        StrArray names;
        if (git_remote_list(&names, repo) == 0)
            for (std::size_t i = 0; i < names.arr.count; ++i) {
                if (name == names.arr.strings[i]) continue;
                velmor_core::Remote o;
                if (git_remote_lookup(out(o), repo, names.arr.strings[i]) == 0) others.push_back(std::move(o));
            }
        git_error_clear();
        auto writes = [](git_remote* remote, const char* ref) {
            for (std::size_t i = 0, n = git_remote_refspec_count(remote); i < n; ++i) {
                const git_refspec* spec = git_remote_get_refspec(remote, i);
                if (git_refspec_direction(spec) == GIT_DIRECTION_FETCH && git_refspec_dst_matches(spec, ref)) return true;
            }
            return false;
        };
        ReferenceIterator it;
        if (int rc = git_reference_iterator_new(out(it), repo); rc < 0) return fail(git_error(rc));
        const char* ref = nullptr;
        while (git_reference_next_name(&ref, it.get()) == 0) {
            if (!writes(r.get(), ref)) continue;
            bool shared = false;
            for (const auto& o : others) shared = shared || writes(o.get(), ref);
            if (!shared) refs.emplace_back(ref);
        }
        git_error_clear();
    }

    Config all, local;
    if (int rc = git_repository_config(out(all), repo); rc < 0) return fail(git_error(rc));
    if (int rc = git_config_open_level(out(local), all.get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0)
        return fail(git_error(rc));
    const std::string section = "remote." + name + ".";
    std::vector<std::string> keys;  // every key to remove, each once
    {
        std::vector<std::string> tracking;  // branch.X. prefixes of branches tracking the remote
        ConfigIterator it;
        if (int rc = git_config_iterator_new(out(it), local.get()); rc < 0) return fail(git_error(rc));
        git_config_entry* e = nullptr;
        auto add = [&](const std::string& key) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        };
        while (git_config_next(&e, it.get()) == 0) {
            std::string key = e->name, value = e->value ? e->value : "";
            if (key.starts_with(section) && key.find('.', section.size()) == std::string::npos) add(key);
            else if (value == name && key.starts_with("branch.") && key.ends_with(".remote")) {
                add(key);
                add(key.substr(0, key.size() - 6) + "merge");
            } else if (value == name && key.starts_with("branch.") && key.ends_with(".pushremote")) add(key);
            else if (value == name && key == "remote.pushdefault") add(key);
        }
        git_error_clear();
    }
    git_transaction* tx = nullptr;
    if (int rc = git_config_lock(&tx, local.get()); rc < 0) return fail(git_error(rc));
    for (const auto& key : keys) {
        int rc = git_config_delete_multivar(local.get(), key.c_str(), ".*");
        if (rc < 0 && rc != GIT_ENOTFOUND) {
            Error e = git_error(rc);
            git_transaction_free(tx);
            return fail(std::move(e));
        }
    }
    if (int rc = git_transaction_commit(tx); rc < 0) {
        Error e = git_error(rc);
        git_transaction_free(tx);
        return fail(std::move(e));
    }
    git_transaction_free(tx);
    git_error_clear();
    for (const auto& ref : refs) {
        Reference found;
        if (git_reference_lookup(out(found), repo, ref.c_str()) == 0) git_reference_delete(found.get());
        git_error_clear();
    }
    return {};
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
