// A change notifier on inotify with recursive watches: every folder below a
// watched folder is watched too, folders created later included. It reads the
// system's notifications on a thread of its own and hands each one, or each
// error, to a handler on that thread.
//
// Only change events are subscribed to (created, modified, attributes,
// closed after writing, moved, deleted); opening and reading files never
// notifies. Symbolic links are never followed into folders, and every folder
// (device, inode) is watched once, so links to "/" or loops cost nothing.
#pragma once

#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velmor_core/result.hpp"

namespace velmor_lib::notify {

enum class Kind {
    create,       // a file or folder appeared (also the contents of a new folder)
    modify,       // a file's content was written
    close_write,  // a file opened for writing was closed
    metadata,     // permissions, times, links changed
    rename,       // moved away from or into a path
    remove,       // deleted
    overflow,     // the system's queue overflowed: changes were lost, no paths
};

struct Notification {
    Kind kind = Kind::modify;
    std::vector<std::filesystem::path> paths;
};

// A notification, or the text of an error met while watching.
using Item = velmor_core::Result<Notification, std::string>;
using Handler = std::function<void(Item)>;

class Notifier {
public:
    // Starts the notifier and its thread; the handler runs on that thread.
    static velmor_core::Result<std::unique_ptr<Notifier>, std::string> create(Handler handler);
    // Stops the thread (waits for a handler call in progress) and drops
    // every watch; the handler is not called afterwards.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Watches a folder; `recursive` takes in every folder below it, now and
    // later. Fails with the system's error text when the folder itself or a
    // folder below it cannot be watched (folders that vanish or cannot be
    // read during the walk are passed over).
    velmor_core::Result<void, std::string> add(const std::filesystem::path& folder, bool recursive);

    // False once a folder given to add() was deleted or moved away.
    bool roots_intact() const;

    struct State;

private:
    explicit Notifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmor_lib::notify
