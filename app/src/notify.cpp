/*
 * Watches folders through inotify and passes the changes to a handler from one background thread.
 * create opens the descriptors and starts the thread, and add registers root folders with, if
 * recursive, the folders below them. The thread waits for events, turns them into items under the
 * mutex and delivers them after releasing it, so the handler may call add. Folders that appear
 * under a recursive watch are added as their events arrive. The destructor wakes the thread and
 * joins it before the state goes.
 */
#include "velmor_lib/notify.hpp"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "velmor_core/text.hpp"

namespace velmor_lib::notify {

namespace fs = std::filesystem;
using velmor_core::fail;

namespace {

// Change events only: opening and reading never notify.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

std::string watch_error_text(int err) {
    // From inotify_add_watch, ENOSPC means the user's watch limit is reached, not that the disk is
    // full, so the usual system text would mislead.
    if (err == ENOSPC)
        return "too many folders to watch — raise the system's limit fs.inotify.max_user_watches (os error " +
               std::to_string(err) + ")";
    return velmor_core::os_error_text(err);
}

// Errors met below a watched folder that only mean the folder is not there
// (any more) or cannot be looked into; the walk goes on without it.
bool passable(int err) { return err == ENOENT || err == ENOTDIR || err == EACCES || err == ELOOP || err == EPERM; }

// Compares whole components, not characters: /r/ab is not within /r/a, while /r/a/x and /r/a
// itself are.
bool within(const fs::path& p, const fs::path& base) {
    auto b = base.begin(), be = base.end();
    auto i = p.begin(), ie = p.end();
    for (; b != be; ++b, ++i) {
        if (b->empty() && std::next(b) == be) break;  // trailing separator
        if (i == ie || *i != *b) return false;
    }
    return true;
}

// Needs p to be within from, since the first loop skips components without comparing them. With
// from /r/a and to /r/b, /r/a/x becomes /r/b/x, and /r/a becomes /r/b.
fs::path rebase(const fs::path& p, const fs::path& from, const fs::path& to) {
    fs::path out = to;
    auto i = p.begin();
    for (auto b = from.begin(); b != from.end(); ++b, ++i)
        if (b->empty() && std::next(b) == from.end()) break;
    for (; i != p.end(); ++i) out /= *i;
    return out;
}

}  // namespace

// The descriptors and the handler are set before the thread starts and stay unchanged, so the
// thread reads them without the mutex. The watch tables are used by both the thread and callers of
// add, and need it.
struct Notifier::State {
    struct Watch {
        fs::path path;
        bool recursive = false;
        // Set for folders named in a call to add. No parent watch need exist to report their loss,
        // so parse reports it itself.
        bool root = false;
        // The key into by_inode, kept here because a deleted folder can no longer be asked for it.
        std::pair<dev_t, ino_t> inode;
    };

    int fd = -1;
    int wake = -1;
    Handler handler;
    std::thread thread;

    mutable std::mutex mutex;  // guards what follows
    std::unordered_map<int, Watch> watches;
    std::map<std::pair<dev_t, ino_t>, int> by_inode;
    // Set once a root is moved, deleted, unmounted or loses its watch, and never cleared.
    bool roots_broken = false;

    ~State() {
        if (fd >= 0) close(fd);
        if (wake >= 0) close(wake);
    }

    struct Added {
        int err = 0;
        // Tells the caller to walk the folder: it is newly watched as recursive, or was watched
        // alone until now, so its subfolders have no watches yet.
        bool descend = false;
    };

    // Watches one folder (never through a symbolic link). Mutex held.
    // `moved`: the folder just arrived under this name, so a folder already
    // watched under another name was moved inside the tree.
    Added add_one(const fs::path& path, bool recursive, bool root, bool moved = false) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return {errno, false};
        if (!S_ISDIR(st.st_mode)) return {ENOTDIR, false};
        auto key = std::make_pair(st.st_dev, st.st_ino);
        // The lookup goes by device and inode because inotify keeps one watch per inode, whatever
        // name the folder is reached by.
        if (auto it = by_inode.find(key); it != by_inode.end()) {
            Watch& w = watches[it->second];
            if (root) w.root = true;
            if (moved && w.path != path) {
                fs::path old = w.path;
                // Events carry only a descriptor and a name, so the stored paths below the moved
                // folder must change too, or later events would be reported under the old
                // location. The old path is copied first because this loop also rewrites w.path.
                for (auto& [wd, other] : watches)
                    if (within(other.path, old)) other.path = rebase(other.path, old, path);
            }
            bool upgrade = recursive && !w.recursive;
            if (upgrade) w.recursive = true;
            return {0, upgrade};
        }
        int wd = inotify_add_watch(fd, path.c_str(), kMask);
        if (wd < 0) return {errno, false};
        if (auto it = watches.find(wd); it != watches.end()) {
            // Known under another (device, inode) record: keep the first.
            if (recursive && !it->second.recursive) {
                it->second.recursive = true;
                return {0, true};
            }
            return {0, false};
        }
        watches[wd] = Watch{path, recursive, root, key};
        by_inode[key] = wd;
        return {0, recursive};
    }

    // Watches every folder below `top`. With `found` set, the entries met are
    // reported as created (their folder was new, so their own creation went
    // unseen). `again` also walks through folders watched already, to find
    // what was missed. Mutex held. Answers the first error that is not passable.
    int walk(const fs::path& top, std::vector<fs::path>* found, bool again = false) {
        std::vector<fs::path> todo{top};
        // Used only when walking again, where folders already watched are queued too; it keeps one
        // folder from being queued twice that way.
        std::set<std::pair<dev_t, ino_t>> visited;
        while (!todo.empty()) {
            fs::path dir = std::move(todo.back());
            todo.pop_back();
            DIR* d = opendir(dir.c_str());
            if (!d) {
                if (passable(errno)) continue;
                return errno;
            }
            int failed = 0;
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                fs::path child = dir / e->d_name;
                // Recorded before the folder test, so new files are reported as well as new
                // folders.
                if (found) found->push_back(child);
                bool is_dir = e->d_type == DT_DIR;
                // Some file systems do not fill in the entry type, so it has to be looked up.
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st;
                    is_dir = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (!is_dir) continue;
                Added a = add_one(child, true, false);
                if (a.err && !passable(a.err)) {
                    // Leaves the loop instead of returning, so that the directory handle is closed
                    // first.
                    failed = a.err;
                    break;
                }
                if (a.descend) {
                    todo.push_back(child);
                } else if (again && !a.err) {
                    struct stat st;
                    if (lstat(child.c_str(), &st) == 0 && visited.insert({st.st_dev, st.st_ino}).second)
                        todo.push_back(child);
                }
            }
            closedir(d);
            if (failed) return failed;
        }
        return 0;
    }

    void run() {
        // Aligned because parse reads the event records in place.
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                deliver({fail("could not wait for file-system notifications: " + velmor_core::os_error_text(errno))});
                return;
            }
            // Checked before the events, so a request to stop wins over changes still queued.
            if (fds[0].revents) return;
            if (!(fds[1].revents & POLLIN)) continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                deliver({fail("could not read file-system notifications: " + velmor_core::os_error_text(errno))});
                return;
            }
            deliver(parse(buf, static_cast<std::size_t>(n)));
        }
    }

    std::vector<Item> parse(const char* buf, std::size_t n) {
        std::vector<Item> out;
        std::lock_guard lock(mutex);
        for (std::size_t off = 0; off + sizeof(inotify_event) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // Moves on before the event is handled, because several branches below continue early.
            // The name's length includes its padding, so this lands on the next record.
            off += sizeof(inotify_event) + ev->len;
            // Must come before the lookup by descriptor: an overflow event belongs to no watch and
            // would be skipped there.
            if (ev->mask & IN_Q_OVERFLOW) {
                out.push_back(Notification{Kind::overflow, {}});
                // Folders created meanwhile went unseen: look again.
                std::vector<fs::path> tops;
                // The roots are collected first because walk can insert into watches, which may
                // invalidate the iterators of this loop.
                for (const auto& [wd, w] : watches)
                    if (w.root && w.recursive) tops.push_back(w.path);
                for (const auto& top : tops)
                    if (int err = walk(top, nullptr, true))
                        out.push_back(fail("could not watch " + top.string() + ": " + watch_error_text(err)));
                continue;
            }
            auto it = watches.find(ev->wd);
            // Events queued before a watch was dropped can still arrive after its entry is gone.
            if (it == watches.end()) continue;
            Watch& w = it->second;
            // The kernel has dropped this watch. Both tables must forget it, or a new folder that
            // gets the same inode number would be taken for one already watched.
            if (ev->mask & IN_IGNORED) {
                if (w.root) roots_broken = true;
                by_inode.erase(w.inode);
                watches.erase(it);
                continue;
            }
            // An event without a name is about the watched folder itself.
            fs::path path = ev->len && ev->name[0] ? w.path / ev->name : w.path;
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // The parent's watch reports it, unless this is a watched root.
                if (w.root) {
                    roots_broken = true;
                    out.push_back(Notification{ev->mask & IN_MOVE_SELF ? Kind::rename : Kind::remove, {path}});
                }
                continue;
            }
            Kind kind = Kind::modify;
            if (ev->mask & IN_CREATE)
                kind = Kind::create;
            else if (ev->mask & IN_DELETE)
                kind = Kind::remove;
            else if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO))
                kind = Kind::rename;
            else if (ev->mask & IN_CLOSE_WRITE)
                kind = Kind::close_write;
            else if (ev->mask & IN_ATTRIB)
                kind = Kind::metadata;
            out.push_back(Notification{kind, {path}});
            if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && (ev->mask & IN_ISDIR) && w.recursive) {
                // The watch is placed before the walk, so an entry made in between may be reported
                // twice rather than missed. A folder moved within the tree and already watched
                // recursively gets its new path without a walk, so its contents are not reported
                // as created.
                Added a = add_one(path, true, false, true);
                int err = a.err;
                std::vector<fs::path> found;
                if (!err && a.descend) err = walk(path, &found);
                // A folder that has vanished again by now is no error.
                if (err && !passable(err))
                    out.push_back(fail("could not watch " + path.string() + ": " + watch_error_text(err)));
                if (!found.empty()) out.push_back(Notification{Kind::create, std::move(found)});
            }
        }
        return out;
    }

    void deliver(std::vector<Item> items) {
        for (auto& item : items) {
            try {
                handler(std::move(item));
            } catch (...) {
                // The handler's trouble is not the notifier's: go on.
            }
        }
    }
};

Notifier::Notifier(std::unique_ptr<State> state) : state_(std::move(state)) {}

velmor_core::Result<std::unique_ptr<Notifier>, std::string> Notifier::create(Handler handler) {
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->fd < 0) return fail("could not start the change notifier: " + velmor_core::os_error_text(errno));
    state->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake < 0) return fail("could not start the change notifier: " + velmor_core::os_error_text(errno));
    try {
        // The thread may run before the Notifier exists. It holds a plain pointer to the state,
        // which stays valid because moving the unique_ptr does not move the object.
        state->thread = std::thread([s = state.get()] { s->run(); });
    } catch (const std::system_error& e) {
        return fail("could not start the change notifier's thread: " + velmor_core::os_error_text(e.code().value()));
    }
    return std::unique_ptr<Notifier>(new Notifier(std::move(state)));
}

Notifier::~Notifier() {
    std::uint64_t one = 1;
    // An eventfd write only fails when the counter would overflow.
    [[maybe_unused]] ssize_t w = write(state_->wake, &one, sizeof one);
    // The thread uses the state until run returns, so the join must come before the members are
    // destroyed. The handler must not destroy the notifier, as a thread cannot join itself.
    if (state_->thread.joinable()) state_->thread.join();
}

velmor_core::Result<void, std::string> Notifier::add(const fs::path& given, bool recursive) {
    fs::path folder = given.lexically_normal();
    // Drops a trailing separator, so /r/a/ is stored as /r/a. The root folder / has no relative
    // path and is kept.
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    // Held through the whole walk, so events arriving meanwhile are parsed only once the new
    // watches are recorded.
    std::lock_guard lock(state_->mutex);
    auto a = state_->add_one(folder, recursive, true);
    // Unlike folders met during a walk, a root that is missing or unreadable is an error.
    if (a.err) return fail(watch_error_text(a.err));
    if (a.descend)
        if (int err = state_->walk(folder, nullptr)) return fail(watch_error_text(err));
    return {};
}

bool Notifier::roots_intact() const {
    std::lock_guard lock(state_->mutex);
    return !state_->roots_broken;
}

}  // namespace velmor_lib::notify
