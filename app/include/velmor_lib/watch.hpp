// The repository watcher: tells the page when the repository it shows changes
// on disk, whoever changed it. At most one repository is watched at a time.
#pragma once

#include <git2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmor_core/result.hpp"
#include "velmor_lib/context.hpp"

namespace velmor_lib::watch {

// The payload of "repo-changed".
struct Event {
    std::string path;  // the path exactly as watch() received it
    bool refs = false;      // a reference, HEAD or an operation in progress changed
    bool worktree = false;  // the index or a work-tree file that is not ignored changed
};

// Compact JSON with the keys path, refs, worktree in that order.
std::string to_json(const Event& event);

// The live watch: the change notifier, its watcher thread and the path text.
struct Active;

// The shell's managed watcher state: one mutex around the optional active
// watch. Created empty at start-up. A watch uses the application handle it was
// started with until it ends, so end it (unwatch, or destroy this) before the
// handle goes. AppHandle::emit must not wait for the main thread: ending a
// watch waits for an emit in progress.
struct Watched {
    Watched();
    ~Watched();
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    std::mutex mutex;
    std::unique_ptr<Active> active;
    // Set when a call failed unexpectedly while holding the mutex; the state
    // is not trusted afterwards.
    bool wedged = false;
};

// Starts watching the repository that contains `path`, replacing any other
// watch; the same path text again changes nothing.
velmor_core::Result<void, std::string> watch(AppHandle& app, Watched& watched, const std::string& path);
// Ends the current watch, if any. Never fails.
void unwatch(Watched& watched);

struct Changed {
    bool refs = false;
    bool worktree = false;
    bool operator==(const Changed&) const = default;
};

// What one changed path means. `repo` (may be null) answers ignore rules for
// work-tree paths. `common_dir` is the shared Git folder of a linked
// worktree, whose refs and packed-refs belong to it too.
Changed classify(const std::filesystem::path& changed, const std::filesystem::path& git_dir,
                 const std::optional<std::filesystem::path>& work_tree, git_repository* repo,
                 const std::optional<std::filesystem::path>& common_dir = std::nullopt);

}  // namespace velmor_lib::watch
