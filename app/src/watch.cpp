/*
 * Watches one repository at a time and emits "repo-changed" when its references or work tree
 * change. watch() registers the folders with a notifier, whose callback puts items into a channel;
 * a thread takes them out, classifies their paths and merges the results into batches. The
 * channel's mutex guards what the two sides share, and the mutex in Watched serialises starting
 * and stopping. Tearing down has a fixed order: notifier, channel, thread.
 */
#include "velmor_lib/watch.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/text.hpp"
#include "velmor_lib/json.hpp"
#include "velmor_lib/notify.hpp"

namespace velmor_lib::watch {

namespace fs = std::filesystem;
using velmor_core::fail;
using Clock = std::chrono::steady_clock;

namespace {

// How long the channel must stay empty before pending changes are reported.
constexpr auto kQuiet = std::chrono::milliseconds(250);
// Bounds the wait while items keep coming. With a counted change every 100 ms from time 0, the
// quiet period never occurs, and the one arriving at about 1000 ms triggers the report.
constexpr auto kLongest = std::chrono::seconds(1);

// The notifier's items on their way to the watcher thread: unbounded, first
// in first out; items sent after close are dropped.
struct Channel {
    // Guards both items and closed.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<notify::Item> items;
    bool closed = false;

    void send(notify::Item item) {
        std::lock_guard lock(mutex);
        // The notifier's callback shares ownership of the channel, so it can still call this after
        // close.
        if (closed) return;
        items.push_back(std::move(item));
        ready.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        items.clear();
        ready.notify_all();
    }
};

// The paths have been through trimmed(). common_dir is set only when it differs from git_dir.
struct Layout {
    fs::path git_dir;
    std::optional<fs::path> work_tree;
    std::optional<fs::path> common_dir;  // a linked worktree's shared Git folder
};

// The components of `p` after `base`, when `base` is a leading part of it.
std::optional<std::vector<fs::path>> rest_after(const fs::path& p, const fs::path& base) {
    // Whole components are compared, so /a/bc is not taken to lie under /a/b. Empty components,
    // which a trailing slash produces, are left out. /r/.git/refs/heads after /r/.git gives refs
    // and heads; equal paths give an empty list, which differs from no value.
    std::vector<fs::path> bs, ps;
    for (const auto& c : base)
        if (!c.empty()) bs.push_back(c);
    for (const auto& c : p)
        if (!c.empty()) ps.push_back(c);
    if (ps.size() < bs.size()) return std::nullopt;
    for (std::size_t i = 0; i < bs.size(); ++i)
        if (ps[i] != bs[i]) return std::nullopt;
    return std::vector<fs::path>(ps.begin() + static_cast<std::ptrdiff_t>(bs.size()), ps.end());
}

// The first component that is UTF-8 text.
std::string first_name(const std::vector<fs::path>& rest) {
    for (const auto& c : rest)
        if (velmor_core::is_utf8(c.native())) return c.native();
    return {};
}

bool names_refs(const std::string& name) {
    static const char* const kRefs[] = {"HEAD",        "refs",        "packed-refs",      "ORIG_HEAD",  "MERGE_HEAD",
                                        "MERGE_MSG",   "REVERT_HEAD", "REBASE_HEAD",      "CHERRY_PICK_HEAD",
                                        "BISECT_LOG",  "sequencer",   "rebase-merge",     "rebase-apply"};
    for (const char* r : kRefs)
        if (name == r) return true;
    return false;
}

// A work-tree path counts unless the ignore rules hide it and it is not
// tracked (libgit2 calls a tracked file that matches a rule ignored too).
bool counts_in_work_tree(const std::vector<fs::path>& rest, git_repository* repo) {
    // Doubt is settled in favour of counting here and at the failures below: a needless refresh
    // costs less than a missed change. An empty rest is the work tree's root itself.
    if (!repo || rest.empty()) return true;
    fs::path rel;
    for (const auto& c : rest) rel /= c;
    std::string text = rel.generic_string();
    int ignored = 0;
    if (git_status_should_ignore(&ignored, repo, text.c_str()) < 0) return true;
    if (!ignored) return true;
    velmor_core::Index index;
    if (git_repository_index(velmor_core::out(index), repo) < 0) return true;
    git_index_read(index.get(), 0);  // a stale index only errs towards counting
    if (git_index_get_bypath(index.get(), text.c_str(), 0)) return true;
    // A folder holding tracked files.
    size_t at = 0;
    // The slash keeps a folder "build" from matching a tracked "builder/x".
    std::string prefix = text + "/";
    if (git_index_find_prefix(&at, index.get(), prefix.c_str()) == 0) return true;
    return false;
}

// Runs on its own thread with its own repository handle. If opening fails, the handle stays null
// and work-tree changes all count, since the ignore rules cannot be asked. The app is held by
// plain pointer and must outlive the thread.
void run_watcher(AppHandle* app, std::string path, Layout layout, std::shared_ptr<Channel> channel) {
    velmor_core::Repository repo;
    if (auto opened = velmor_core::discover_open(path)) repo = std::move(*opened);
    Changed pending;
    std::optional<Clock::time_point> batch_start;
    auto emit = [&] {
        app->emit("repo-changed", to_json(Event{path, pending.refs, pending.worktree}));
        pending = {};
        batch_start.reset();
    };
    for (;;) {
        std::optional<notify::Item> item;
        {
            std::unique_lock lock(channel->mutex);
            // The wait ends on close, on an item or after the quiet period; the predicate absorbs
            // spurious wakeups. The lock is released before the item is classified, so slow Git
            // lookups do not hold up the notifier's callback.
            channel->ready.wait_for(lock, kQuiet, [&] { return channel->closed || !channel->items.empty(); });
            if (channel->closed) return;  // whatever is pending is dropped
            if (!channel->items.empty()) {
                item.emplace(std::move(channel->items.front()));
                channel->items.pop_front();
            }
        }
        // No item means the quiet period passed, so a batch that has been collected is complete.
        if (!item) {
            if (pending.refs || pending.worktree) emit();
            continue;
        }
        if (!item->ok()) continue;  // the notifier's errors change nothing here
        const notify::Notification& n = item->value();
        if (n.kind == notify::Kind::overflow) {
            // Changes were lost: assume the worst.
            pending.refs = pending.worktree = true;
        } else {
            for (const auto& p : n.paths) {
                if (pending.refs && pending.worktree) break;  // nothing more to learn
                Changed c = classify(p, layout.git_dir, layout.work_tree, repo.get(), layout.common_dir);
                pending.refs |= c.refs;
                pending.worktree |= c.worktree;
            }
        }
        // The time runs from the first counted change of a batch. Since emit clears it, the next
        // counted change starts a new second.
        if (pending.refs || pending.worktree) {
            auto now = Clock::now();
            if (!batch_start)
                batch_start = now;
            else if (now - *batch_start >= kLongest)
                emit();
        }
    }
}

// Makes "/r/.git/" into "/r/.git", so that paths can be compared and joined alike. The root "/"
// has no relative part and is kept.
fs::path trimmed(fs::path p) {
    p = p.lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

}  // namespace

struct Active {
    std::unique_ptr<notify::Notifier> watcher;
    std::string path;
    std::shared_ptr<Channel> channel;
    std::thread thread;

    Active() = default;
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;
    // Stops the notifier, closes the channel and lets the watcher thread end;
    // nothing pending is reported.
    ~Active() {
        // The notifier goes first so that it brings in nothing new; closing the channel then wakes
        // the thread, and only after that can the join finish. The joinable test covers an Active
        // whose thread was never started.
        watcher.reset();
        if (channel) channel->close();
        if (thread.joinable()) thread.join();
    }
};

// Both are defined below Active because deleting one through a smart pointer needs the complete
// type.
Watched::Watched() = default;
Watched::~Watched() = default;

std::string to_json(const Event& event) {
    Json j = Json::object();
    j["path"] = event.path;
    j["refs"] = event.refs;
    j["worktree"] = event.worktree;
    return dump_compact(j);
}

Changed classify(const fs::path& changed, const fs::path& git_dir, const std::optional<fs::path>& work_tree,
                 git_repository* repo, const std::optional<fs::path>& common_dir) {
    if (changed.extension() == ".lock") return {};
    // The Git folder is tested before the work tree because it normally lies inside it.
    // /r/.git/refs/heads/main counts as refs, /r/.git/index as worktree and /r/.git/objects/ab as
    // nothing. It also precedes the shared folder, which contains a linked worktree's own Git
    // folder.
    if (auto rest = rest_after(changed, git_dir)) {
        std::string name = first_name(*rest);
        if (names_refs(name)) return {true, false};
        if (name == "index") return {false, true};
        return {};
    }
    if (common_dir) {
        if (auto rest = rest_after(changed, *common_dir)) {
            std::string name = first_name(*rest);
            // Only the shared references matter here: HEAD in this folder belongs to the main
            // worktree, not to the linked one.
            if (name == "refs" || name == "packed-refs") return {true, false};
            return {};
        }
    }
    if (work_tree) {
        if (auto rest = rest_after(changed, *work_tree)) return {false, counts_in_work_tree(*rest, repo)};
    }
    return {};
}

velmor_core::Result<void, std::string> watch(AppHandle& app, Watched& watched, const std::string& path) {
    std::lock_guard lock(watched.mutex);
    if (watched.wedged) return fail("the watcher is wedged");
    try {
        // A watch whose folders were deleted (and perhaps made again) is
        // rebuilt even for the same path.
        if (watched.active && watched.active->path == path && watched.active->watcher->roots_intact()) return {};
        // The old watch is stopped, thread included, before the new one is built. If a later step
        // fails, nothing is being watched.
        watched.active.reset();

        Layout layout;
        {
            auto repo = velmor_core::discover_open(path);
            if (!repo) return fail(std::string(repo.error()));
            layout.git_dir = trimmed(git_repository_path(repo->get()));
            if (const char* wd = git_repository_workdir(repo->get())) layout.work_tree = trimmed(wd);
            if (const char* common = git_repository_commondir(repo->get())) {
                fs::path c = trimmed(common);
                if (c != layout.git_dir) layout.common_dir = c;
            }
        }

        auto channel = std::make_shared<Channel>();
        // The lambda holds its own reference to the channel, so the channel exists for as long as
        // the callback does.
        auto notifier = notify::Notifier::create([channel](notify::Item item) { channel->send(std::move(item)); });
        if (!notifier) return fail(std::move(notifier).error());
        auto active = std::make_unique<Active>();
        active->watcher = std::move(*notifier);
        active->path = path;
        active->channel = channel;

        auto add = [&](const fs::path& folder, bool recursive) -> velmor_core::Result<void, std::string> {
            if (auto r = active->watcher->add(folder, recursive); !r)
                return fail("could not watch " + folder.string() + ": " + r.error());
            return {};
        };
        // Folders are added before the thread starts; changes seen meanwhile wait in the channel.
        // An early return destroys the local Active and with it the notifier.
        VELMOR_CHECK(add(layout.git_dir, true));
        if (layout.work_tree) VELMOR_CHECK(add(*layout.work_tree, true));
        if (layout.common_dir) {
            // The shared references of a linked worktree: refs/ and packed-refs.
            VELMOR_CHECK(add(*layout.common_dir, false));
            VELMOR_CHECK(add(*layout.common_dir / "refs", true));
        }

        try {
            // The thread receives copies of the path, layout and channel pointer, so only the app
            // is shared by address.
            active->thread = std::thread(run_watcher, &app, path, layout, channel);
        } catch (const std::system_error& e) {
            return fail("could not start the watcher thread: " + velmor_core::os_error_text(e.code().value()));
        }
        watched.active = std::move(active);
        return {};
    } catch (...) {
        // An unexpected exception drops the watch and sets wedged, which neither function here
        // clears: later calls to watch fail and unwatch does nothing.
        watched.active.reset();
        watched.wedged = true;
        throw;
    }
}

void unwatch(Watched& watched) {
    std::lock_guard lock(watched.mutex);
    if (watched.wedged) return;
    // Waits for the thread to end, so its last event has been emitted by the time this returns.
    watched.active.reset();
}

}  // namespace velmor_lib::watch
