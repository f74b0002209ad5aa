// Forge accounts: tokens handed to Git's credential store, forge kinds kept
// in the global Git configuration.
#include "velmor_core/remote/accounts.hpp"

#include <algorithm>
#include <map>

#include "forge_client.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::accounts {

namespace {

using nlohmann::json;

// The host sits between these two parts as the subsection of the key, where Git allows dots and
// keeps upper and lower case apart.
constexpr const char* kPrefix = "velmor.account.";
constexpr const char* kSuffix = ".kind";

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    // The second search cannot fail, since a non-space character was found at b. For " ab ", b is
    // 1 and the last position is 2, giving a length of 2.
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// Changes ASCII letters alone and ignores the locale, so keys built from host names are the same
// on each machine.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A missing key, a null, a value of another type and a non-object all give an empty string.
// Callers thus test one condition, and an unexpected answer from a host does not throw here.
std::string str(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Call it straight after the failing libgit2 call, because a later one may replace the stored
// error. The text is copied before the clear releases it.
std::string git_message() {
    const git_error* e = git_error_last();
    std::string text = e && e->message ? e->message : "unknown error";
    git_error_clear();
    return text;
}

// The velmor.account.<host>.kind entries of `cfg`: (host, value) in the
// configuration's order.
std::vector<std::pair<std::string, std::string>> kind_entries(git_config* cfg) {
    std::vector<std::pair<std::string, std::string>> entries;
    ConfigIterator it;
    // The pattern is a regular expression, hence the escaped dots; the loop below checks both ends
    // of the name again.
    if (git_config_iterator_glob_new(out(it), cfg, "velmor\\.account\\..*\\.kind") < 0) {
        git_error_clear();
        return entries;
    }
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, it.get()) == 0) {
        std::string name = entry->name;
        std::string prefix = kPrefix, suffix = kSuffix;
        // The parts are 15 and 5 characters long, so a name needs at least 21 to hold a host.
        // Shorter ones are skipped before the length subtraction below could wrap around.
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        // Both texts are copied because the entry is valid just until the next step of the
        // iterator. A key written without '=' has a null value, which becomes an empty string.
        entries.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()),
                         entry->value ? entry->value : "");
    }
    git_error_clear();
    return entries;
}

// An unset velmor.forge and an unreadable configuration both give no value. The libgit2 error is
// cleared so that it does not surface in a later message.
std::optional<std::string> configured_forge(git_repository* repo) {
    Config cfg;
    if (git_repository_config_snapshot(out(cfg), repo) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    Buf buf;
    if (git_config_get_string_buf(&buf, cfg.get(), "velmor.forge") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return buf.str();
}

std::vector<forge::Forge> remote_forges(git_repository* repo) {
    std::vector<forge::Forge> out;
    git_strarray names{};
    if (git_remote_list(&names, repo) < 0) {
        git_error_clear();
        return out;
    }
    // Read once and handed to identify for each remote of the repository.
    auto configured = configured_forge(repo);
    for (std::size_t i = 0; i < names.count; ++i) {
        if (!is_utf8(names.strings[i])) continue;
        Remote remote;
        // Qualified because the local vector named out hides the function.
        if (git_remote_lookup(velmor_core::out(remote), repo, names.strings[i]) < 0) {
            git_error_clear();
            continue;
        }
        const char* url = git_remote_url(remote.get());
        if (!url || !is_utf8(url)) continue;
        auto f = forge::identify(url, configured);
        // Remotes without a recognised forge or without a host, such as a local path, cannot have
        // an account and are left out.
        if (f.kind == forge::Kind::Plain || f.host.empty()) continue;
        out.push_back(std::move(f));
    }
    git_strarray_dispose(&names);
    return out;
}

// Maps one element of a forge's answer to the common form. GitLab uses field names of its own,
// while the other branch covers forges that answer with GitHub's names.
std::optional<Repository> repository(const json& v, forge::Kind kind) {
    Repository r;
    r.description = str(v, "description");
    r.default_branch = str(v, "default_branch");
    if (kind == forge::Kind::GitLab) {
        r.full_name = str(v, "path_with_namespace");
        r.clone_url = str(v, "http_url_to_repo");
        auto it = v.is_object() ? v.find("visibility") : v.end();
        // Anything but "public" counts as private, so GitLab's "internal" does too, as does a
        // missing field.
        r.private_ = !(v.is_object() && it != v.end() && it->is_string() && it->get<std::string>() == "public");
    } else {
        r.full_name = str(v, "full_name");
        r.clone_url = str(v, "clone_url");
        auto it = v.is_object() ? v.find("private") : v.end();
        // A missing or non-boolean field counts as private, so an unclear answer does not present
        // a repository as public.
        r.private_ = v.is_object() && it != v.end() && it->is_boolean() ? it->get<bool>() : true;
    }
    // Without a name or a clone address the entry is of no use, and repositories() drops it.
    if (r.full_name.empty() || r.clone_url.empty()) return std::nullopt;
    return r;
}

}  // namespace

std::string Error::display() const {
    switch (kind) {
        case Kind::Git: return "git would not answer: " + text;
        case Kind::Message: return text;
        case Kind::Network: return "could not reach the host: " + text;
        case Kind::Unsupported:
            // This text is built from the forge kind and does not use the text member.
            return std::string("Velmor cannot check a ") + forge::name(forge) +
                   " token before storing it — it will be stored and used as given";
    }
    return text;
}

AccountResult<std::string> run_credential(const std::string& action,
                                          const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Nothing with a line break reaches the credential program, and the host
    // must be a host.
    for (const auto& [key, value] : pairs) {
        // The credential format has one key=value pair per line, so a value with a line break
        // would be read as two fields. The length 3 is given because a plain C string would end at
        // the NUL.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail(Error::message("the " + key + " holds a line break or NUL character"));
        if (key == "host" && !forge_client::credential_host(value))
            return fail(Error::message("the host is not a host name, IP address or host:port — check the host"));
    }
    auto out = forge_client::credential(action, pairs);
    if (!out) return fail(Error::git(out.error()));
    return std::move(*out);
}

// Both parts must be present, as a helper may know a user name without a password. A failed call
// gives the same empty result, so list() shows that host as not connected.
std::optional<std::string> stored_username(const std::string& host) {
    auto out = run_credential("fill", {{"protocol", "https"}, {"host", host}});
    if (!out) return std::nullopt;
    auto user = forge_client::credential_value(*out, "username");
    auto password = forge_client::credential_value(*out, "password");
    if (user && !user->empty() && password && !password->empty()) return user;
    return std::nullopt;
}

// Sorts the outcomes into errors a user can act on: the specific statuses come before the general
// test for 400 and above, which would otherwise catch them.
AccountResult<json> get(const std::string& url, const std::string& header_name, const std::string& header_value) {
    auto answer = forge_client::get(url, header_name, header_value, 20);
    // An oversized answer is told apart by its error text. The host was reached, so it is not
    // reported as a network failure.
    if (!answer && answer.error() == forge_client::too_large()) return fail(Error::message(answer.error()));
    if (!answer) return fail(Error::network(answer.error()));
    if (answer->status == 401 || answer->status == 403)
        return fail(Error::message(
            "the host did not accept that token — check it has not expired, and that it covers reading your account"));
    if (answer->status == 404)
        return fail(Error::message(
            "that host has no account API where Velmor looked — check the host name, or the kind it was given"));
    if (answer->status >= 400)
        return fail(Error::message("the host answered " + std::to_string(answer->status) + ": " +
                                   forge_client::cut(answer->body, 200)));
    try {
        // An answer that is not JSON, such as a login page in HTML, is reported as a network error
        // instead of letting the exception out.
        return json::parse(answer->body);
    } catch (const json::exception& e) {
        return fail(Error::network(e.what()));
    }
}

// Writes through this handle are meant for the user's own file, not the repository's. If the
// repository's configuration has no global level to open, the default configuration is used.
AccountResult<Config> global(git_repository* repo) {
    Config repo_cfg;
    if (git_repository_config(out(repo_cfg), repo) == 0) {
        Config level;
        if (git_config_open_level(out(level), repo_cfg.get(), GIT_CONFIG_LEVEL_GLOBAL) == 0) return level;
    }
    git_error_clear();
    Config fallback;
    if (git_config_open_default(out(fallback)) < 0) return fail(Error::git(git_message()));
    return fallback;
}

std::vector<Account> list(git_repository* repo) {
    // Keyed by the host in lower case: host names are compared without regard
    // to case, and the first spelling seen is shown.
    std::map<std::string, Account> found;
    Config cfg, snapshot;
    int rc = git_repository_config(out(cfg), repo);
    if (rc == 0) rc = git_config_snapshot(out(snapshot), cfg.get());
    if (rc == 0) {
        for (auto& [host, value] : kind_entries(snapshot.get())) {
            // An entry whose kind is not recognised is ignored, so the host can still appear below
            // through a remote.
            auto kind = forge::parse(value);
            if (!kind) continue;
            found[lower(host)] = Account{host, {}, false, Source::Configured, *kind};
        }
    }
    git_error_clear();
    for (auto& f : remote_forges(repo)) {
        auto key = lower(f.host);
        // The configured kind wins over the one derived from a remote's address; remotes just fill
        // the gaps.
        if (found.count(key)) continue;
        found[key] = Account{f.host, {}, false, Source::Remote, f.kind};
    }
    std::vector<Account> out;
    for (auto& [key, account] : found) out.push_back(std::move(account));
    // Sorted again because the map orders by lower-case key, while this order is by the host as
    // written: "B.x" comes before "a.x".
    std::sort(out.begin(), out.end(), [](const Account& a, const Account& b) { return a.host < b.host; });
    for (auto& a : out) {
        // Asked after merging, so a host found both in the configuration and in a remote is looked
        // up once.
        auto user = stored_username(a.host);
        a.connected = user.has_value();
        a.username = user.value_or("");
    }
    return out;
}

// Asks the forge who the token belongs to and returns that login name. A kind without an account
// API gives Unsupported, which connect() tells apart from a refused token.
AccountResult<std::string> verify(const std::string& host, forge::Kind kind, const std::string& username,
                                  const std::string& secret) {
    auto api = forge::Forge{host, {}, kind}.api_base();
    if (!api) return fail(Error::unsupported(kind));
    std::pair<std::string, std::string> header;
    switch (kind) {
        case forge::Kind::GitHub: header = {"Authorization", "Bearer " + secret}; break;
        case forge::Kind::GitLab: header = {"PRIVATE-TOKEN", secret}; break;
        case forge::Kind::Gitea: header = {"Authorization", "token " + secret}; break;
        default: return fail(Error::unsupported(kind));
    }
    auto answer = get(*api + "/user", header.first, header.second);
    if (!answer) return answer.failure();
    const json& v = *answer;
    if (v.is_object()) {
        // GitHub and Gitea name the field "login" and GitLab "username", so the second is tried
        // when the first is absent.
        auto it = v.find("login");
        if (it == v.end()) it = v.find("username");
        if (it != v.end() && it->is_string()) return it->get<std::string>();
    }
    // The host accepted the token but gave no usable name, so the name from the caller stands.
    return username;
}

// The order matters: the token is checked, stored, read back, and then the kind is written. A
// refused token therefore stores nothing, and a store that keeps nothing leaves no new
// configuration entry.
AccountResult<Account> connect(git_repository* repo, const std::string& host_text, forge::Kind kind,
                               const std::string& username, const std::string& secret) {
    std::string host = trim(host_text);
    if (host.empty()) return fail(Error::message("a host is needed"));
    if (secret.empty()) return fail(Error::message("a token or password is needed"));
    std::string user = username;
    // Unsupported is the one failure that lets the work go on, with the user name as typed. A
    // network error stops here, before anything is stored. On success the forge's login name
    // replaces the typed one.
    auto login = verify(host, kind, username, secret);
    if (login)
        user = *login;
    else if (login.error().kind != Error::Kind::Unsupported)
        return login.failure();
    auto approved =
        run_credential("approve", {{"protocol", "https"}, {"host", host}, {"username", user}, {"password", secret}});
    if (!approved) return approved.failure();
    // Without a credential helper git keeps nothing: the account would look
    // connected and every later read would find no token.
    auto back = run_credential("fill", {{"protocol", "https"}, {"host", host}});
    // A missing password also compares as different from the secret, so this catches an empty
    // answer as well as another token.
    if (!back || forge_client::credential_value(*back, "password") != secret)
        return fail(Error::message("the credential store did not keep the token — set a credential helper (for "
                                   "example: git config --global credential.helper store) and connect again"));
    VELMOR_TRY(cfg, global(repo));
    // One entry per host, whatever the case it was written in before.
    for (const auto& [entry_host, value] : kind_entries(cfg.get()))
        if (entry_host != host && lower(entry_host) == lower(host))
            git_config_delete_entry(cfg.get(), (kPrefix + entry_host + kSuffix).c_str());
    git_error_clear();
    if (git_config_set_string(cfg.get(), (kPrefix + host + kSuffix).c_str(), forge::name(kind)) < 0)
        return fail(Error::git(git_message()));
    return Account{host, user, true, Source::Configured, kind};
}

AccountResult<void> disconnect(git_repository* repo, const std::string& host_text) {
    std::string host = trim(host_text);
    VELMOR_TRY(cfg, global(repo));
    // A copy of the entries, taken before anything is removed, so the deletions below do not
    // disturb a running iterator.
    auto entries = kind_entries(cfg.get());
    // The credential goes under every spelling the host was connected with.
    (void)run_credential("reject", {{"protocol", "https"}, {"host", host}});
    // If the account was connected as "Git.A" and the caller asks for "git.a", both spellings are
    // rejected. The results are ignored so that a failing helper does not keep the configuration
    // entry alive.
    for (const auto& [entry_host, value] : entries)
        if (entry_host != host && lower(entry_host) == lower(host))
            (void)run_credential("reject", {{"protocol", "https"}, {"host", entry_host}});
    for (const auto& [entry_host, value] : entries) {
        if (lower(entry_host) != lower(host)) continue;
        int rc = git_config_delete_entry(cfg.get(), (kPrefix + entry_host + kSuffix).c_str());
        // An entry that is already gone counts as removed.
        if (rc < 0 && rc != GIT_ENOTFOUND) return fail(Error::git(git_message()));
        git_error_clear();
    }
    return {};
}

AccountResult<std::vector<Repository>> repositories(const std::string& host, forge::Kind kind,
                                                    const std::string& query) {
    auto api = forge::Forge{host, {}, kind}.api_base();
    // Checked before the credential store is asked. It also means the default case of the switch
    // below stands for Gitea alone.
    if (!api || (kind != forge::Kind::GitHub && kind != forge::Kind::GitLab && kind != forge::Kind::Gitea))
        return fail(Error::unsupported(kind));
    VELMOR_TRY(out, run_credential("fill", {{"protocol", "https"}, {"host", host}}));
    // The first password line gives the token.
    std::optional<std::string> token;
    // Also handles a last line without a line break, where end becomes the size and start then
    // passes it, ending the loop.
    for (std::size_t start = 0; start < out.size() && !token;) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string_view line(out.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // "password=" is 9 characters, so the rest is the token even when it contains '=' itself.
        // It is copied because the line is a view into out.
        if (line.starts_with("password=")) token = std::string(line.substr(9));
        start = end + 1;
    }
    if (!token || token->empty())
        return fail(Error::message("nothing is stored for " + host + " — connect an account first"));
    // Encoded so that a space or '&' in the query stays part of the search text. A blank query
    // becomes empty and selects the plain listing.
    std::string q = forge::urlencode(trim(query));
    std::string url;
    std::pair<std::string, std::string> header;
    switch (kind) {
        case forge::Kind::GitHub:
            // GitHub filters through a separate search address, where user:@me limits the hits to
            // the account's own repositories. The other two add a parameter to the same listing.
            // One page of up to 50 entries is requested in each case.
            url = q.empty() ? "/user/repos?per_page=50&sort=pushed&affiliation=owner,collaborator,organization_member"
                            : "/search/repositories?per_page=50&q=" + q + "+user:@me";
            header = {"Authorization", "Bearer " + *token};
            break;
        case forge::Kind::GitLab:
            url = "/projects?membership=true&per_page=50&order_by=last_activity_at" + (q.empty() ? "" : "&search=" + q);
            header = {"PRIVATE-TOKEN", *token};
            break;
        default:
            url = "/user/repos?limit=50" + (q.empty() ? "" : "&q=" + q);
            header = {"Authorization", "token " + *token};
            break;
    }
    VELMOR_TRY(answer, get(*api + url, header.first, header.second));
    // GitHub's search wraps the list in an object under "items", while the listings answer with a
    // bare array. The pointer refers into answer, which must stay alive through the loop.
    const json* items = nullptr;
    if (answer.is_object() && answer.contains("items") && answer["items"].is_array())
        items = &answer["items"];
    else if (answer.is_array())
        items = &answer;
    if (!items) return fail(Error::network("the host answered something that is not a list of repositories"));
    std::vector<Repository> repos;
    // Incomplete elements are skipped, so the result can be shorter than the host's list.
    for (const auto& element : *items)
        if (auto r = repository(element, kind)) repos.push_back(std::move(*r));
    return repos;
}

}  // namespace velmor_core::accounts
