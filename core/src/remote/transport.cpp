// Transfers with a remote: fetch, push, pull (fast-forward only) and clone,
// and the messages their failures turn into.
#include <cctype>

#include "velmor_core/text.hpp"
#include "velmor_core/remote/remote.hpp"

namespace velmor_core::remote {

namespace {

Error git_error(GitError g) {
    Error e;
    e.kind = Error::Kind::Git;
    e.git = std::move(g);
    return e;
}

Error git_error(int code) { return git_error(git_failure(code)); }

Error named(Error::Kind kind, std::string name) {
    Error e;
    e.kind = kind;
    e.name = std::move(name);
    return e;
}

std::string remote_url(git_remote* remote) {
    const char* url = git_remote_url(remote);
    return url && is_utf8(url) ? std::string(url) : std::string();
}

// The state of one push: its credentials, the lease and the server's verdicts.
struct PushState : Attempts {
    bool lease = false;
    std::optional<git_oid> expected;
    std::optional<std::string> moved;
    std::vector<std::string> accepted;
    std::vector<std::pair<std::string, std::string>> declined;
};

PushState& push_state(void* payload) { return static_cast<PushState&>(*static_cast<Attempts*>(payload)); }

int check_lease(const git_push_update** updates, size_t len, void* payload) {
    auto& state = push_state(payload);
    for (size_t i = 0; i < len; ++i) {
        const git_push_update* u = updates[i];
        bool holds = state.expected ? git_oid_equal(&u->src, &*state.expected) : git_oid_is_zero(&u->src);
        if (!holds) {
            state.moved = u->dst_refname ? std::string(u->dst_refname) : std::string("the branch");
            git_error_set_str(GIT_ERROR_CALLBACK, "stale");
            return GIT_ERROR;
        }
    }
    return 0;
}

int note_verdict(const char* refname, const char* status, void* payload) {
    auto& state = push_state(payload);
    std::string name = refname ? refname : "";
    if (status)
        state.declined.emplace_back(name, status);
    else
        state.accepted.push_back(name);
    return 0;
}

// A branch pushed while it has no upstream tracks the branch it was pushed
// to from then on, as a first push does in git's own tools. A branch with
// any upstream setting of its own keeps it; failures leave things as they were.
void adopt_upstream(git_repository* repo, const std::string& remote, const std::string& branch) {
    Config config, local;
    if (git_repository_config(out(config), repo) < 0) {
        git_error_clear();
        return;
    }
    if (git_config_open_level(out(local), config.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) {
        git_error_clear();
        return;
    }
    const std::string section = "branch." + branch;
    for (const char* key : {".remote", ".merge"}) {
        Owned<git_config_entry, git_config_entry_free> entry;
        if (git_config_get_entry(out(entry), config.get(), (section + key).c_str()) == 0) return;
        git_error_clear();
    }
    if (git_config_set_string(local.get(), (section + ".remote").c_str(), remote.c_str()) == 0 &&
        git_config_set_string(local.get(), (section + ".merge").c_str(), ("refs/heads/" + branch).c_str()) < 0)
        git_config_delete_entry(local.get(), (section + ".remote").c_str());
    git_error_clear();
}

// Whether an SSH failure is the server turning the offered credentials
// down, rather than the connection failing before any were asked for.
bool about_credentials(const std::string& message) {
    std::string m;
    for (char c : message) m.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (const char* words : {"authenticat", "username/publickey", "public key", "publickey", "password", "agent",
                              "key file", "private key"})
        if (m.find(words) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string strip_user_info(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    std::size_t start = scheme + 3;
    std::size_t end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::string Error::text() const { return mask_secrets(raw_text()); }

std::string Error::raw_text() const {
    switch (kind) {
        case Kind::Git: return git.message;
        case Kind::Credentials: {
            std::string labels;
            for (const auto& t : tried) labels += (labels.empty() ? "" : ", ") + t;
            return strip_user_info(url) + " refused every credential available — tried " + labels +
                   ". Check `ssh-add -l` for an SSH remote, or that a credential helper is configured for HTTPS.";
        }
        case Kind::Moved:
            return name +
                   " has moved on the remote since you last fetched. Fetch and look at what arrived before forcing — "
                   "somebody else's commits are on the other end.";
        case Kind::NoRemote: return "there is no remote called " + name;
        case Kind::NotTracking:
            return name + " is not tracking anything yet, so there is nowhere to push it without saying where";
        case Kind::Diverged:
            return name + " and its upstream have both moved — " + std::to_string(ahead) + " here, " +
                   std::to_string(behind) + " there. Velmor will not merge or rebase this for you: restack " + name +
                   " onto its upstream so you can see what moves.";
        case Kind::HostKey:
            return "the SSH host key of " + strip_user_info(url) +
                   " is unknown or has changed — check ~/.ssh/known_hosts";
        case Kind::Declined: return "the remote declined the update of " + name + ": " + reason;
        case Kind::Ssh: {
            std::string where = strip_user_info(url);
            if (reason.find("banner") != std::string::npos)
                return where + " does not answer as an SSH server — check the host and the port";
            if (reason.find("exchange encryption keys") != std::string::npos)
                return where +
                       " offers no SSH key exchange or host key type that this system's SSH library can use — an "
                       "ed25519 or ECDSA host key on the server works";
            return "the SSH connection to " + where + " failed: " + reason;
        }
    }
    return git.message;
}

Error finish(const GitError& error, const std::string& url, const Attempts& attempts) {
    if (error.klass == GIT_ERROR_SSH && error.code == GIT_ECERTIFICATE) {
        Error e;
        e.kind = Error::Kind::HostKey;
        e.url = url;
        return e;
    }
    // A server's own words on an SSH channel ("repository not found") arrive
    // as the end of the stream; they are not a refusal of credentials.
    bool server_said = error.klass == GIT_ERROR_SSH && error.code == GIT_EEOF;
    if (error.klass == GIT_ERROR_SSH && !server_said && error.code != GIT_EAUTH && !about_credentials(error.message)) {
        Error e;
        e.kind = Error::Kind::Ssh;
        e.url = url;
        e.reason = error.message;
        return e;
    }
    if ((error.klass == GIT_ERROR_SSH && !server_said) || error.code == GIT_EAUTH) {
        Error e;
        e.kind = Error::Kind::Credentials;
        e.url = url;
        e.tried = attempts.tried;
        if (e.tried.empty()) e.tried.emplace_back("nothing — no credential type was offered");
        return e;
    }
    // libssh2 1.10 signs with RSA keys only in SHA-1 ("ssh-rsa"), which
    // current OpenSSH servers no longer accept: say so when id_rsa was the
    // key that got nowhere.
    if (attempts.rsa_offered && error.message == "no usable credential") {
        GitError g = error;
        g.message +=
            " — id_rsa was refused: this system's SSH library (libssh2 1.10) signs RSA keys only with SHA-1, which "
            "current SSH servers refuse; use an ed25519 or ECDSA key (ssh-keygen -t ed25519)";
        return git_error(std::move(g));
    }
    return git_error(error);
}

RemoteResult<void> fetch(git_repository* repo, const std::string& name) {
    velmor_core::Remote remote;
    if (git_remote_lookup(out(remote), repo, name.c_str()) < 0) {
        git_error_clear();
        return fail(named(Error::Kind::NoRemote, name));
    }
    Attempts attempts;
    attempts.url = remote_url(remote.get());
    git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
    opts.callbacks = callbacks(attempts);
    through_git_programs(opts.callbacks, remote_url(remote.get()));
    StrArray refspecs;
    if (int rc = git_remote_get_fetch_refspecs(&refspecs, remote.get()); rc < 0) return fail(git_error(rc));
    if (int rc = git_remote_fetch(remote.get(), &refspecs.arr, &opts, nullptr); rc < 0)
        return fail(finish(git_failure(rc), remote_url(remote.get()), attempts));
    return {};
}

RemoteResult<void> push(git_repository* repo, const std::string& name, const std::string& branch, PushMode mode) {
    velmor_core::Remote remote;
    if (git_remote_lookup(out(remote), repo, name.c_str()) < 0) {
        git_error_clear();
        return fail(named(Error::Kind::NoRemote, name));
    }
    const std::string local_ref = "refs/heads/" + branch;
    const std::string tracking_ref = "refs/remotes/" + name + "/" + branch;
    PushState state;
    state.lease = mode == PushMode::Lease;
    // The lease holds on what this repository last saw of the branch on that
    // remote: its remote-tracking branch, as git's own lease does.
    {
        git_oid seen;
        if (git_reference_name_to_id(&seen, repo, tracking_ref.c_str()) == 0) {
            Object peeled;
            if (git_object_lookup(out(peeled), repo, &seen, GIT_OBJECT_ANY) == 0) {
                Object commit;
                if (git_object_peel(out(commit), peeled.get(), GIT_OBJECT_COMMIT) == 0)
                    state.expected = *git_object_id(commit.get());
            }
        }
        git_error_clear();
    }
    std::string spec = (mode == PushMode::Plain ? "" : "+") + local_ref + ":" + local_ref;
    char* specs[] = {spec.data()};
    git_strarray refspecs = {specs, 1};
    git_push_options opts = GIT_PUSH_OPTIONS_INIT;
    {
        const char* push_url = git_remote_pushurl(remote.get());
        state.url = push_url ? push_url : remote_url(remote.get());
    }
    opts.callbacks = callbacks(state);
    opts.callbacks.payload = static_cast<Attempts*>(&state);
    opts.callbacks.push_update_reference = note_verdict;
    if (state.lease) opts.callbacks.push_negotiation = check_lease;
    through_git_programs(opts.callbacks, state.url);
    int rc = git_remote_push(remote.get(), &refspecs, &opts);
    GitError failure = rc < 0 ? git_failure(rc) : GitError{};
    if (state.moved) return fail(named(Error::Kind::Moved, *state.moved));
    if (rc < 0) return fail(finish(failure, remote_url(remote.get()), state));
    if (!state.declined.empty()) {
        Error e = named(Error::Kind::Declined, state.declined.front().first);
        e.reason = state.declined.front().second;
        return fail(std::move(e));
    }
    for (const auto& accepted : state.accepted) {
        if (accepted != local_ref) continue;
        git_oid tip;
        if (git_reference_name_to_id(&tip, repo, local_ref.c_str()) == 0) {
            Reference written;
            if (git_reference_create(out(written), repo, tracking_ref.c_str(), &tip, 1, "push") == 0)
                adopt_upstream(repo, name, branch);
        }
        git_error_clear();
    }
    return {};
}

RemoteResult<Pulled> pull(git_repository* repo, const std::string& name) {
    if (auto f = fetch(repo, name); !f) return std::move(f).failure();
    Reference head;
    if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(git_error(rc));
    const char* shorthand = git_reference_shorthand(head.get());
    std::string branch = shorthand ? shorthand : "HEAD";
    if (!shorthand || git_repository_head_detached(repo) == 1) return fail(named(Error::Kind::NotTracking, branch));
    Reference local;
    if (int rc = git_branch_lookup(out(local), repo, branch.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return fail(git_error(rc));
    Reference upstream;
    if (git_branch_upstream(out(upstream), local.get()) < 0) {
        git_error_clear();
        return fail(named(Error::Kind::NotTracking, branch));
    }
    Object ours, theirs;
    if (int rc = git_reference_peel(out(ours), local.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(git_error(rc));
    if (int rc = git_reference_peel(out(theirs), upstream.get(), GIT_OBJECT_COMMIT); rc < 0)
        return fail(git_error(rc));
    const git_oid* our_id = git_object_id(ours.get());
    const git_oid* their_id = git_object_id(theirs.get());
    if (git_oid_equal(our_id, their_id)) return Pulled{};
    std::size_t ahead = 0, behind = 0;
    if (int rc = git_graph_ahead_behind(&ahead, &behind, repo, our_id, their_id); rc < 0) return fail(git_error(rc));
    if (behind == 0) return Pulled{};
    if (ahead > 0) {
        Error e = named(Error::Kind::Diverged, branch);
        e.ahead = ahead;
        e.behind = behind;
        return fail(std::move(e));
    }
    git_checkout_options co = GIT_CHECKOUT_OPTIONS_INIT;
    co.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (int rc = git_checkout_tree(repo, theirs.get(), &co); rc < 0) return fail(git_error(rc));
    const std::string ref = "refs/heads/" + branch;
    Reference moved;
    if (int rc = git_reference_create(out(moved), repo, ref.c_str(), their_id, 1, "pull: fast-forward"); rc < 0)
        return fail(git_error(rc));
    if (int rc = git_repository_set_head(repo, ref.c_str()); rc < 0) return fail(git_error(rc));
    return Pulled{false, behind};
}

RemoteResult<Repository> clone(const std::string& url, const std::filesystem::path& into) {
    ensure_git();
    Attempts attempts;
    attempts.url = url;
    git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
    opts.fetch_opts.callbacks = callbacks(attempts);
    through_git_programs(opts.fetch_opts.callbacks, url);
    Repository repo;
    if (int rc = git_clone(out(repo), url.c_str(), into.c_str(), &opts); rc < 0)
        return fail(finish(git_failure(rc), url, attempts));
    return repo;
}

}  // namespace velmor_core::remote
