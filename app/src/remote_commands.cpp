// The remote commands: the remotes panel, fetch, pull, push, clone and the
// tracking badges.
#include "velmor_core/remote/forge.hpp"
#include "velmor_core/remote/remote.hpp"
#include "velmor_core/text.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/configured_forge.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

using velmor_core::fail;
namespace remote = velmor_core::remote;
namespace forge = velmor_core::forge;

namespace {

// Kinds without a case of their own share "pull request" through the default branch, so a kind
// added to the enum later gets that wording with no compiler warning about a missing case.
const char* change_request_word(forge::Kind kind) {
    switch (kind) {
        case forge::Kind::GitLab: return "merge request";
        case forge::Kind::Plain: return "change";
        default: break;
    }
    return "pull request";
}

// The named remote, else the default one.
velmor_core::Result<std::string, std::string> chosen_remote(git_repository* repo,
                                                           const std::optional<std::string>& remote) {
    // A name the caller gives is passed on as it stands, with no check here that the repository
    // has such a remote. An empty string still counts as a given name; only an absent one asks for
    // the default.
    if (remote) return *remote;
    auto chosen = remote::default_remote(repo);
    if (!chosen) return fail(std::string("this repository has no remotes"));
    return *chosen;
}

}  // namespace

velmor_core::Result<std::vector<RemoteDto>, std::string> remotes(std::string path) {
    VELMOR_TRY(repo, open(path));
    // Read once, before the loop, and used to identify each remote in the list.
    auto configured = configured_forge(repo.get());
    auto list = remote::remotes(repo.get());
    if (!list) return fail(list.error().text());
    std::vector<RemoteDto> out;
    out.reserve(list->size());
    for (auto& r : *list) {
        auto f = forge::identify(r.url, configured);
        RemoteDto d;
        // The list is local and the name is not read again, so it can be moved out. The URL must
        // stay in place because the masking below still reads it.
        d.name = std::move(r.name);
        // A password written into the URL never reaches the page.
        d.url = remote::mask_password(r.url);
        d.kind = forge::name(f.kind);
        d.changeRequest = change_request_word(f.kind);
        d.webUrl = f.web_url();
        out.push_back(std::move(d));
    }
    return out;
}

velmor_core::Result<void, std::string> add_remote(std::string path, std::string name, std::string url) {
    VELMOR_TRY(repo, open(path));
    if (auto r = remote::add(repo.get(), name, url); !r) return fail(r.error().text());
    return {};
}

velmor_core::Result<void, std::string> remove_remote(std::string path, std::string name) {
    VELMOR_TRY(repo, open(path));
    if (auto r = remote::remove(repo.get(), name); !r) return fail(r.error().text());
    return {};
}

velmor_core::Result<std::vector<std::string>, std::string> rename_remote(std::string path, std::string from,
                                                                         std::string to) {
    VELMOR_TRY(repo, open(path));
    auto r = remote::rename(repo.get(), from, to);
    if (!r) return fail(r.error().text());
    // These strings come with a successful rename, so a non-empty list is not an error. The move
    // is needed because *r is an lvalue and would otherwise be copied.
    return std::move(*r);
}

velmor_core::Result<void, std::string> set_remote_url(std::string path, std::string name, std::string url) {
    VELMOR_TRY(repo, open(path));
    if (auto r = remote::set_url(repo.get(), name, url); !r) return fail(r.error().text());
    return {};
}

velmor_core::Result<void, std::string> fetch(std::string path, std::optional<std::string> remote) {
    VELMOR_TRY(repo, open(path));
    // With no remote given and none to fall back on, the command ends here, before the core fetch
    // is called.
    VELMOR_TRY(name, chosen_remote(repo.get(), remote));
    if (auto r = remote::fetch(repo.get(), name); !r) return fail(r.error().text());
    return {};
}

velmor_core::Result<std::string, std::string> pull(std::string path, std::optional<std::string> remote) {
    VELMOR_TRY(repo, open(path));
    VELMOR_TRY(name, chosen_remote(repo.get(), remote));
    auto r = remote::pull(repo.get(), name);
    if (!r) return fail(r.error().text());
    // Tested first, so the commit count is worded only when the branch really moved.
    if (r->up_to_date) return std::string("Already up to date");
    // A count of 1 gives "Fast-forwarded 1 commit" and 3 gives "Fast-forwarded 3 commits".
    return "Fast-forwarded " + std::to_string(r->forwarded) + " commit" + (r->forwarded == 1 ? "" : "s");
}

velmor_core::Result<void, std::string> push(std::string path, std::string branch, std::optional<std::string> remote,
                                            std::optional<std::string> force) {
    VELMOR_TRY(repo, open(path));
    VELMOR_TRY(name, chosen_remote(repo.get(), remote));
    // Plain stays in force unless the text is exactly "yes" or "lease". An absent value, an empty
    // one or something like "true" therefore never turns into a forced push.
    remote::PushMode mode = remote::PushMode::Plain;
    if (force && *force == "yes") mode = remote::PushMode::Force;
    if (force && *force == "lease") mode = remote::PushMode::Lease;
    if (auto r = remote::push(repo.get(), name, branch, mode); !r) return fail(r.error().text());
    return {};
}

velmor_core::Result<std::string, std::string> clone_repository(std::string url, std::string into) {
    auto r = remote::clone(url, into);
    if (!r) return fail(r.error().text());
    // libgit2 gives null for a bare repository, and then the caller gets back the path it asked
    // for. Otherwise the pointer belongs to the repository held in r, so the text has to be taken
    // from it while r is alive.
    const char* workdir = git_repository_workdir(r->get());
    if (!workdir) return into;
    return velmor_core::lossy_utf8(workdir);
}

velmor_core::Result<std::optional<TrackingDto>, std::string> tracking(std::string path, std::string branch) {
    VELMOR_TRY(repo, open(path));
    auto r = remote::tracking(repo.get(), branch);
    if (!r) return fail(r.error().text());
    // There are two layers to unpack: a failed Result is an error, while a success holding an
    // empty optional means there is no tracking information to show for this branch.
    if (!*r) return std::optional<TrackingDto>();
    TrackingDto d;
    d.ahead = (*r)->ahead;
    d.behind = (*r)->behind;
    return std::optional<TrackingDto>(d);
}

velmor_core::Result<std::vector<TrackedDto>, std::string> tracking_all(std::string path) {
    VELMOR_TRY(repo, open(path));
    auto r = remote::tracking_all(repo.get());
    if (!r) return fail(r.error().text());
    std::vector<TrackedDto> out;
    out.reserve(r->size());
    // The loop takes a non-const reference so that the two strings of each entry can be moved into
    // the DTO instead of copied.
    for (auto& t : *r) {
        TrackedDto d;
        d.branch = std::move(t.branch);
        d.upstream = std::move(t.upstream);
        d.ahead = t.ahead;
        d.behind = t.behind;
        d.gone = t.gone;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace velmor_lib
