#include "velmor_lib/open.hpp"

#include <git2/sys/config.h>
#include <sys/stat.h>

#include <mutex>

#include "velmor_core/model/raw_objects.hpp"

namespace velmor_lib {

namespace {

// Repository extensions this program reads and writes correctly, beyond the
// ones libgit2 knows: per-worktree configuration (read below), precious
// objects (nothing here deletes objects) and partial clones (objects that
// were never fetched are reported as such).
void allow_extensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        velmor_core::ensure_git();
        const char* extensions[] = {"worktreeconfig", "preciousobjects", "partialclone"};
        git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, extensions, std::size(extensions));
    });
}

// A read-only configuration level over a snapshot of one file: reads see
// it, writes go to the levels below as they would without it.
struct ReadOnlyLevel {
    git_config_backend parent;
    git_config* snapshot;
};

int level_get(git_config_backend* b, const char* key, git_config_entry** entry) {
    return git_config_get_entry(entry, reinterpret_cast<ReadOnlyLevel*>(b)->snapshot, key);
}
int level_iterator(git_config_iterator** it, git_config_backend* b) {
    return git_config_iterator_new(it, reinterpret_cast<ReadOnlyLevel*>(b)->snapshot);
}
int level_refuse_set(git_config_backend*, const char*, const char*) { return GIT_ERROR; }
int level_refuse_set_multivar(git_config_backend*, const char*, const char*, const char*) { return GIT_ERROR; }
int level_refuse_del(git_config_backend*, const char*) { return GIT_ERROR; }
int level_refuse_del_multivar(git_config_backend*, const char*, const char*) { return GIT_ERROR; }
int level_open(git_config_backend*, git_config_level_t, const git_repository*) { return 0; }
int level_lock(git_config_backend*) { return GIT_ERROR; }
int level_unlock(git_config_backend*, int) { return GIT_ERROR; }
void level_free(git_config_backend* b) {
    auto* level = reinterpret_cast<ReadOnlyLevel*>(b);
    git_config_free(level->snapshot);
    delete level;
}
int level_snapshot(git_config_backend** out, git_config_backend* b);

git_config_backend* new_level(git_config* snapshot) {
    auto* level = new ReadOnlyLevel{};
    git_config_init_backend(&level->parent, GIT_CONFIG_BACKEND_VERSION);
    level->parent.readonly = 1;
    level->parent.open = level_open;
    level->parent.get = level_get;
    level->parent.set = level_refuse_set;
    level->parent.set_multivar = level_refuse_set_multivar;
    level->parent.del = level_refuse_del;
    level->parent.del_multivar = level_refuse_del_multivar;
    level->parent.iterator = level_iterator;
    level->parent.snapshot = level_snapshot;
    level->parent.lock = level_lock;
    level->parent.unlock = level_unlock;
    level->parent.free = level_free;
    level->snapshot = snapshot;
    return &level->parent;
}

int level_snapshot(git_config_backend** out, git_config_backend* b) {
    git_config* copy = nullptr;
    if (int rc = git_config_snapshot(&copy, reinterpret_cast<ReadOnlyLevel*>(b)->snapshot); rc < 0) return rc;
    *out = new_level(copy);
    return 0;
}

// With extensions.worktreeConfig, git reads the worktree's own
// config.worktree above the repository's configuration; libgit2 does not.
// It is added as a read-only level, so settings this program writes still
// go to the repository's configuration, where git writes them.
velmor_core::Result<void, std::string> add_worktree_config(git_repository* repo) {
    velmor_core::Config config;
    if (int rc = git_repository_config(velmor_core::out(config), repo); rc < 0)
        return velmor_core::fail(velmor_core::git_failure(rc).message);
    int enabled = 0;
    if (git_config_get_bool(&enabled, config.get(), "extensions.worktreeconfig") < 0 || !enabled) {
        git_error_clear();
        return {};
    }
    std::string file = std::string(git_repository_path(repo)) + "config.worktree";
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return {};
    velmor_core::Config on_disk;
    git_config* snapshot = nullptr;
    if (int rc = git_config_open_ondisk(velmor_core::out(on_disk), file.c_str()); rc < 0)
        return velmor_core::fail(velmor_core::git_failure(rc).message);
    if (int rc = git_config_snapshot(&snapshot, on_disk.get()); rc < 0)
        return velmor_core::fail(velmor_core::git_failure(rc).message);
    git_config_backend* level = new_level(snapshot);
    if (int rc = git_config_add_backend(config.get(), level, GIT_CONFIG_LEVEL_APP, repo, 0); rc < 0) {
        auto e = velmor_core::git_failure(rc);
        level->free(level);
        return velmor_core::fail(e.message);
    }
    return {};
}

}  // namespace

velmor_core::Result<velmor_core::Repository, std::string> open(const std::string& path) {
    allow_extensions();
    auto r = velmor_core::discover_open(path);
    if (!r) return velmor_core::fail(r.error().message);
    if (auto added = add_worktree_config(r->get()); !added) return velmor_core::fail(added.error());
    // libgit2 reads objects wherever a pack index says they are: a damaged
    // index is refused here, before any command reads through it.
    velmor_core::Buf objects;
    if (git_repository_item_path(&objects, r->get(), GIT_REPOSITORY_ITEM_OBJECTS) == 0) {
        if (auto whole = velmor_core::RawObjects::check_pack_indexes(objects.str()); !whole)
            return velmor_core::fail(whole.error().message);
    } else {
        git_error_clear();
    }
    return std::move(*r);
}

velmor_core::Result<velmor_core::Repository, std::string> open_for_history(const std::string& path) {
    VELMOR_TRY(repo, open(path));
    velmor_core::Buf objects;
    if (git_repository_item_path(&objects, repo.get(), GIT_REPOSITORY_ITEM_OBJECTS) == 0) {
        if (auto whole = velmor_core::RawObjects::check_delta_chains(objects.str()); !whole)
            return velmor_core::fail(whole.error().message);
    } else {
        git_error_clear();
    }
    return std::move(repo);
}

}  // namespace velmor_lib
