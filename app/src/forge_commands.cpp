// The forge commands: the pull-request view and the review of one request,
// the page that opens a new request for a branch, and the forge accounts.
#include "velmor_core/git.hpp"
#include "velmor_core/model/stacks.hpp"
#include "velmor_core/remote/accounts.hpp"
#include "velmor_core/remote/forge.hpp"
#include "velmor_core/remote/pulls.hpp"
#include "velmor_core/remote/remote.hpp"
#include "velmor_core/text.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/configured_forge.hpp"
#include "velmor_lib/open.hpp"
#include "velmor_lib/repo_forge.hpp"

namespace velmor_lib {

using velmor_core::fail;
namespace forge = velmor_core::forge;
namespace pulls = velmor_core::pulls;
namespace acct = velmor_core::accounts;

namespace {

// The default remote's URL; none when it cannot be had as UTF-8.
std::optional<std::string> default_remote_url(git_repository* repo) {
    // A repository without a default remote gives no URL and no error; callers decide whether that
    // counts as a failure.
    auto name = velmor_core::remote::default_remote(repo);
    if (!name) return std::nullopt;
    velmor_core::Remote remote;
    if (git_remote_lookup(velmor_core::out(remote), repo, name->c_str()) < 0) {
        // The failed lookup leaves its message in libgit2's per-thread error state. It is cleared
        // because the failure is answered with an empty result, and a later report must not pick
        // up the old text.
        git_error_clear();
        return std::nullopt;
    }
    const char* url = git_remote_url(remote.get());
    if (!url || !velmor_core::is_utf8(url)) return std::nullopt;
    // The URL belongs to `remote`, which is released on return, so the text is copied out first.
    return std::string(url);
}

// Takes the pull by rvalue and moves its strings out, so a caller must not read the source's texts
// afterwards.
PullDto pull_dto(pulls::Pull&& p) {
    PullDto d;
    d.number = p.number;
    d.title = std::move(p.title);
    d.author = std::move(p.author);
    d.source = std::move(p.source);
    d.target = std::move(p.target);
    d.draft = p.draft;
    d.url = std::move(p.url);
    d.comments = p.comments;
    return d;
}

CommentDto comment_dto(pulls::Comment&& c) {
    CommentDto d;
    d.author = std::move(c.author);
    d.body = std::move(c.body);
    d.created = std::move(c.created);
    d.path = std::move(c.path);
    d.line = c.line;
    d.context = std::move(c.context);
    d.outdated = c.outdated;
    return d;
}

// Opens the repository just long enough to identify its forge: the handle closes on return, so the
// Forge handed back has to stand without it. A missing remote becomes an error here, where
// repo_forge gives an empty result.
velmor_core::Result<forge::Forge, std::string> forge_of(const std::string& path) {
    VELMOR_TRY(repo, open(path));
    auto f = repo_forge(repo.get());
    if (!f) return fail(std::string("this repository has no remote"));
    return std::move(*f);
}

AccountDto account_dto(const acct::Account& a) {
    AccountDto d;
    d.host = a.host;
    d.kind = forge::name(a.kind);
    d.username = a.username;
    d.connected = a.connected;
    // Every source other than Remote is reported as "configured", so a new Source value would need
    // its own word here.
    d.source = a.source == acct::Source::Remote ? "remote" : "configured";
    return d;
}

// Parses the kind's text before anything is done with it. `what` only words the error: kind "foo"
// with what "host" fails with "foo is not a host Velmor knows".
velmor_core::Result<forge::Kind, std::string> kind_of(const std::string& kind, const char* what) {
    auto k = forge::parse(kind);
    if (!k) return fail(kind + " is not a " + what + " Velmor knows");
    return *k;
}

}  // namespace

// Empty only when the default remote has no usable URL; once there is one, identify always yields
// a Forge, taking the repository's configured forge into account.
std::optional<forge::Forge> repo_forge(git_repository* repo) {
    auto url = default_remote_url(repo);
    if (!url) return std::nullopt;
    return forge::identify(*url, configured_forge(repo));
}

velmor_core::Result<std::vector<PullDto>, std::string> pull_requests(std::string path) {
    VELMOR_TRY(f, forge_of(path));
    auto list = pulls::list(f);
    if (!list) return fail(list.error().message());
    std::vector<PullDto> out;
    out.reserve(list->size());
    // `list` is local and not read again, so its pulls can be emptied into the records.
    for (auto& p : *list) out.push_back(pull_dto(std::move(p)));
    return out;
}

velmor_core::Result<PullDto, std::string> pull_request(std::string path, std::uint64_t number) {
    VELMOR_TRY(f, forge_of(path));
    auto p = pulls::one(f, number);
    if (!p) return fail(p.error().message());
    return pull_dto(std::move(*p));
}

// Keeps the three parts of a discussion apart, each in the order pulls::discussion gave it;
// comments and conversation share one record type.
velmor_core::Result<DiscussionDto, std::string> pull_discussion(std::string path, std::uint64_t number) {
    VELMOR_TRY(f, forge_of(path));
    auto d = pulls::discussion(f, number);
    if (!d) return fail(d.error().message());
    DiscussionDto out;
    out.reviews.reserve(d->reviews.size());
    for (auto& r : d->reviews)
        out.reviews.push_back(ReviewDto{std::move(r.author), std::move(r.state), std::move(r.body), std::move(r.submitted)});
    for (auto& c : d->comments) out.comments.push_back(comment_dto(std::move(c)));
    for (auto& c : d->conversation) out.conversation.push_back(comment_dto(std::move(c)));
    return out;
}

// Having no usable remote is a success with an empty value here, not the error forge_of would
// give. The repository is opened directly instead of through forge_of because the trunk is read
// from it as well.
velmor_core::Result<std::optional<std::string>, std::string> change_request_url(std::string path, std::string branch) {
    VELMOR_TRY(repo, open(path));
    auto url = default_remote_url(repo.get());
    if (!url) return std::optional<std::string>();
    auto f = forge::identify(*url, configured_forge(repo.get()));
    std::string target = "main";
    // The request targets the model's trunk. If the model cannot be read, its error is dropped and
    // "main" stays the target, so a URL can still be built.
    if (auto model = velmor_core::read(repo.get(), std::nullopt)) target = model->trunk;
    return f.change_request_url(branch, target);
}

velmor_core::Result<std::vector<AccountDto>, std::string> accounts(std::string path) {
    VELMOR_TRY(repo, open(path));
    std::vector<AccountDto> out;
    for (const auto& a : acct::list(repo.get())) out.push_back(account_dto(a));
    return out;
}

// The repository is opened before the kind is parsed, so a bad path is reported ahead of an
// unknown kind, and either one stops the call before acct::connect.
velmor_core::Result<AccountDto, std::string> connect_account(std::string path, std::string host, std::string kind,
                                                            std::string username, std::string secret) {
    VELMOR_TRY(repo, open(path));
    VELMOR_TRY(k, kind_of(kind, "host"));
    auto a = acct::connect(repo.get(), host, k, username, secret);
    if (!a) return fail(a.error().display());
    return account_dto(*a);
}

velmor_core::Result<void, std::string> disconnect_account(std::string path, std::string host) {
    VELMOR_TRY(repo, open(path));
    if (auto r = acct::disconnect(repo.get(), host); !r) return fail(r.error().display());
    return {};
}

// Takes no repository path: the login is verified from the arguments alone, and the text returned
// is the one acct::verify found.
velmor_core::Result<std::string, std::string> check_account(std::string host, std::string kind, std::string username,
                                                           std::string secret) {
    VELMOR_TRY(k, kind_of(kind, "host"));
    auto login = acct::verify(host, k, username, secret);
    if (!login) return fail(login.error().display());
    return std::move(*login);
}

velmor_core::Result<std::vector<RepositoryDto>, std::string> account_repositories(std::string host, std::string kind,
                                                                                 std::string query) {
    // Here the kind is called a "forge" in the error, where the connecting commands say "host".
    VELMOR_TRY(k, kind_of(kind, "forge"));
    auto list = acct::repositories(host, k, query);
    if (!list) return fail(list.error().display());
    std::vector<RepositoryDto> out;
    out.reserve(list->size());
    for (auto& r : *list) {
        RepositoryDto d;
        d.fullName = std::move(r.full_name);
        d.cloneUrl = std::move(r.clone_url);
        d.description = std::move(r.description);
        d.private_ = r.private_;
        d.defaultBranch = std::move(r.default_branch);
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace velmor_lib
