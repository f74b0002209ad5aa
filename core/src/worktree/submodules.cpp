/*
 * Lists a repository's submodules with their recorded and checked-out commits, and brings one
 * submodule's folder to the commit its superproject records. Listing collects the names first,
 * looks each one up afterwards and sorts the result by path. Updating leaves a submodule that
 * already has a checkout to libgit2; otherwise it settles the URL, insists on a missing or empty
 * folder, and then either reconnects the repository kept under the superproject's modules folder
 * or clones a new one there. Both of these routes end with HEAD detached at the commit held in the
 * superproject's index.
 */
#include "velmor_core/worktree/submodules.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "velmor_core/text.hpp"

namespace fs = std::filesystem;

namespace velmor_core::submodules {

namespace {

// The names are copied because the pointer handed to the callback belongs to a submodule handle
// that the callback does not own.
struct Collected {
    std::vector<std::string> names;
};

int collect(git_submodule*, const char* name, void* payload) {
    static_cast<Collected*>(payload)->names.emplace_back(name ? name : "");
    // Zero keeps the iteration going; a non-zero value would end it early.
    return 0;
}

// A null id is how libgit2 reports that there is no such commit, for instance a submodule without
// a checkout, so it maps to no value.
std::optional<std::string> id_text(const git_oid* id) {
    if (!id) return std::nullopt;
    return hex(*id);
}

}  // namespace

GitResult<std::vector<Submodule>> list(git_repository* repo) {
    Collected found;
    if (int rc = git_submodule_foreach(repo, collect, &found); rc < 0) return fail(git_failure(rc));
    std::vector<Submodule> out_list;
    out_list.reserve(found.names.size());
    for (const auto& n : found.names) {
        velmor_core::Submodule sm;
        // One failed lookup fails the whole listing, so a caller never gets a partial list.
        if (int rc = git_submodule_lookup(out(sm), repo, n.c_str()); rc < 0) return fail(git_failure(rc));
        Submodule s;
        const char* name = git_submodule_name(sm.get());
        // A name or URL that is not UTF-8 is left unset, while the path is converted with
        // replacements, so the sort below has a path to compare.
        if (name && is_utf8(name)) s.name = name;
        s.path = lossy_utf8(git_submodule_path(sm.get()));
        const char* url = git_submodule_url(sm.get());
        if (url && is_utf8(url)) s.url = std::string(url);
        s.recorded = id_text(git_submodule_index_id(sm.get()));
        s.checked_out = id_text(git_submodule_wd_id(sm.get()));
        s.initialised = s.checked_out.has_value();
        // Compares commits only, so edited files inside the submodule do not count. Recorded A
        // with B checked out gives true; recorded A with nothing checked out gives false.
        s.modified = s.recorded && s.checked_out && *s.recorded != *s.checked_out;
        out_list.push_back(std::move(s));
    }
    std::stable_sort(out_list.begin(), out_list.end(),
                     [](const Submodule& a, const Submodule& b) { return a.path < b.path; });
    return out_list;
}

namespace {

using Odb = Owned<git_odb, git_odb_free>;

// Where a new submodule clone goes: its working folder, and its Git folder
// under the superproject's "modules" (a ".git" file links the two).
struct Place {
    std::string folder;
    std::string git_dir;
};

// Called by git_clone in place of its own repository creation. The path and bare flag it passes
// are ignored; both locations come from the Place in the payload, which must outlive the clone.
int init_in_modules(git_repository** out, const char*, int, void* payload) {
    const auto* place = static_cast<const Place*>(payload);
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    // NO_DOTGIT_DIR makes git_dir itself the repository instead of a ".git" below it, and
    // NO_REINIT fails rather than reuse a repository already there. Relative links stay valid when
    // the superproject is moved as a whole.
    options.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT | GIT_REPOSITORY_INIT_NO_DOTGIT_DIR |
                    GIT_REPOSITORY_INIT_RELATIVE_GITLINK;
    options.workdir_path = place->folder.c_str();
    return git_repository_init_ext(out, place->git_dir.c_str(), &options);
}

// Checks the commit the superproject records out in the submodule's own
// repository (fetching from origin when it lacks it) and detaches HEAD there.
GitStatus check_out_recorded(git_repository* sub, git_submodule* sm) {
    const git_oid* id = git_submodule_index_id(sm);
    if (!id) return fail(own_error("could not get ID of submodule in index"));
    Object target;
    int rc = git_object_lookup(out(target), sub, id, GIT_OBJECT_COMMIT);
    // Only a missing commit justifies going to the network; another lookup error is returned below
    // as it is.
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        Remote origin;
        if (int r = git_remote_lookup(out(origin), sub, "origin"); r < 0) return fail(git_failure(r));
        if (int r = git_remote_fetch(origin.get(), nullptr, nullptr, nullptr); r < 0) return fail(git_failure(r));
        // The fetch may not bring the commit, so the second lookup decides; if it is still
        // missing, that failure is returned.
        rc = git_object_lookup(out(target), sub, id, GIT_OBJECT_COMMIT);
    }
    if (rc < 0) return fail(git_failure(rc));
    git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
    // The safe strategy alone takes a missing file for a deliberate deletion. A reconnected folder
    // starts without its files, so they have to be recreated explicitly.
    checkout.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
    if (int r = git_checkout_tree(sub, target.get(), &checkout); r < 0) return fail(git_failure(r));
    // HEAD moves only after the checkout succeeded, so a refused checkout leaves it at the
    // previous commit.
    if (int r = git_repository_set_head_detached(sub, id); r < 0) return fail(git_failure(r));
    return {};
}

// A relative path from `from` to `to`, both absolute.
std::string relative_text(const fs::path& to, const fs::path& from) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(to, ec);
    if (ec) a = to;
    fs::path b = fs::weakly_canonical(from, ec);
    if (ec) b = from;
    fs::path r = a.lexically_relative(b);
    return r.empty() ? a.string() : r.string();
}

// Whether the folder is missing or empty; a clone or a kept repository may
// only fill such a folder.
bool missing_or_empty(const fs::path& dir) {
    std::error_code ec;
    // Looks at the link itself, so a symbolic link counts as occupied even when it dangles or
    // leads to an empty folder.
    auto st = fs::symlink_status(dir, ec);
    if (!fs::exists(st)) return true;
    return fs::is_directory(st) && fs::is_empty(dir, ec) && !ec;
}

// Puts the submodule's kept repository (after `git submodule deinit`) back
// to work in its folder: the folder's ".git" file and the repository's
// core.worktree point at each other again, as git writes them.
GitStatus reconnect(git_submodule* sm, const fs::path& folder, const fs::path& git_dir) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(own_error("could not create " + lossy_utf8(folder.string()) + ": " + os_error_text(ec.value())));
    {
        // The block ends the stream's life, so the link file is closed before the repository is
        // opened through it further down.
        std::ofstream link(folder / ".git", std::ios::binary | std::ios::trunc);
        link << "gitdir: " << relative_text(git_dir, folder) << "\n";
        if (!link) return fail(own_error("could not write " + lossy_utf8((folder / ".git").string())));
    }
    Repository kept;
    // Opened bare because the repository's working folder is only set in the next step.
    if (int rc = git_repository_open_bare(out(kept), git_dir.c_str()); rc < 0) return fail(git_failure(rc));
    Config config;
    if (int rc = git_repository_config(out(config), kept.get()); rc < 0) return fail(git_failure(rc));
    if (int rc = git_config_set_string(config.get(), "core.worktree", relative_text(folder, git_dir).c_str()); rc < 0)
        return fail(git_failure(rc));
    Repository sub;
    // Opening through the submodule needs both links in place, which is why it comes after them.
    if (int rc = git_submodule_open(out(sub), sm); rc < 0) return fail(git_failure(rc));
    return check_out_recorded(sub.get(), sm);
}

}  // namespace

GitStatus update(git_repository* repo, const std::string& name) {
    velmor_core::Submodule sm;
    if (int rc = git_submodule_lookup(out(sm), repo, name.c_str()); rc < 0) return fail(git_failure(rc));
    unsigned status = 0;
    if (int rc = git_submodule_status(&status, repo, git_submodule_name(sm.get()), GIT_SUBMODULE_IGNORE_UNSPECIFIED);
        rc < 0)
        return fail(git_failure(rc));
    const char* workdir = git_repository_workdir(repo);
    // libgit2 handles a submodule that has a checkout, and also a superproject without a working
    // tree, where there is no folder to build paths on.
    if (!(status & GIT_SUBMODULE_STATUS_WD_UNINITIALIZED) || status == GIT_SUBMODULE_STATUS_IN_CONFIG || !workdir) {
        if (int rc = git_submodule_update(sm.get(), 1, nullptr); rc < 0) return fail(git_failure(rc));
        return {};
    }

    // Not checked out yet. libgit2 would clone to the submodule's path taken
    // against the process's current folder, and refuses a repository kept
    // from before; both are done here against the working tree instead.
    Config snapshot;
    if (int rc = git_repository_config_snapshot(out(snapshot), repo); rc < 0) return fail(git_failure(rc));
    std::string key = std::string("submodule.") + git_submodule_name(sm.get()) + ".url";
    const char* url = nullptr;
    // No URL in the configuration means the submodule was never initialised. The init call copies
    // it there from .gitmodules, and a new snapshot is needed because the old one does not see
    // that write.
    if (git_config_get_string(&url, snapshot.get(), key.c_str()) < 0) {
        git_error_clear();
        if (int rc = git_submodule_init(sm.get(), 0); rc < 0) return fail(git_failure(rc));
        if (int rc = git_repository_config_snapshot(out(snapshot), repo); rc < 0) return fail(git_failure(rc));
        if (int rc = git_config_get_string(&url, snapshot.get(), key.c_str()); rc < 0) return fail(git_failure(rc));
    }
    // The pointer belongs to the snapshot, so the text is copied.
    std::string remote_url = url;

    fs::path folder = fs::path(workdir) / git_submodule_path(sm.get());
    if (!missing_or_empty(folder))
        return fail(own_error("'" + lossy_utf8(git_submodule_path(sm.get())) + "' exists and is not an empty directory"));
    Buf modules;
    if (int rc = git_repository_item_path(&modules, repo, GIT_REPOSITORY_ITEM_MODULES); rc < 0)
        return fail(git_failure(rc));
    // The repository is filed under the submodule's name, not its path, so it is found again after
    // the submodule was moved.
    fs::path git_dir = fs::path(modules.str()) / git_submodule_name(sm.get());
    std::error_code ec;
    // A HEAD file together with an objects folder is taken as a kept repository, which is reused
    // without cloning.
    if (fs::is_regular_file(git_dir / "HEAD", ec) && fs::is_directory(git_dir / "objects", ec))
        return reconnect(sm.get(), folder, git_dir);

    // Remembered before cloning, so that a failed clone removes the Git folder only if it was not
    // there beforehand.
    bool had_git_dir = fs::exists(fs::symlink_status(git_dir, ec));
    git_clone_options clone = GIT_CLONE_OPTIONS_INIT;
    Place place{folder.string(), git_dir.string()};
    clone.repository_cb = init_in_modules;
    clone.repository_cb_payload = &place;
    // Cloning would otherwise check out the remote's default branch; the recorded commit is
    // written below instead.
    clone.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;
    Repository sub;
    if (int rc = git_clone(out(sub), remote_url.c_str(), folder.c_str(), &clone); rc < 0) {
        // The error is captured before the cleanup runs, so the message describes the clone's
        // failure.
        GitError error = git_failure(rc);
        if (!had_git_dir) fs::remove_all(git_dir, ec);
        return fail(std::move(error));
    }
    const git_oid* id = git_submodule_index_id(sm.get());
    if (!id) return fail(own_error("could not get ID of submodule in index"));
    // HEAD is set first here because the checkout that follows takes its tree from HEAD.
    if (int rc = git_repository_set_head_detached(sub.get(), id); rc < 0) return fail(git_failure(rc));
    git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
    checkout.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (int rc = git_checkout_head(sub.get(), &checkout); rc < 0) return fail(git_failure(rc));
    return {};
}

}  // namespace velmor_core::submodules
