// The recursive change notifier on real folders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "files.hpp"
#include "fixture.hpp"
#include "velmor_lib/notify.hpp"

namespace fs = std::filesystem;
using velmor_test::write_file;
using namespace std::chrono_literals;
using velmor_lib::notify::Kind;
using velmor_lib::notify::Notifier;

namespace {

// Collects what the notifier hands over.
struct Collected {
    // Guards both lists below, because the handler runs while the test's own thread is waiting or
    // reading.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<velmor_lib::notify::Notification> seen;
    std::vector<std::string> errors;

    // The returned handler keeps a pointer to this object, so a Collected must outlive the
    // notifier using it. The tests declare it first, which makes it the last to be destroyed.
    velmor_lib::notify::Handler handler() {
        return [this](velmor_lib::notify::Item item) {
            std::lock_guard lock(mutex);
            if (item)
                seen.push_back(std::move(*item));
            else
                errors.push_back(item.error());
            cv.notify_all();
        };
    }
    // Waits (at most 3 s) until `path` was reported; answers its kinds.
    std::vector<Kind> wait_for(const fs::path& path) {
        std::unique_lock lock(mutex);
        // Lives outside the predicate so that the last scan's result can be returned; after a
        // timeout it is empty.
        std::vector<Kind> kinds;
        // Each check scans everything seen so far, so a notification that came before the call
        // counts too. The answer holds the kinds known at that moment; later ones for the same
        // path may still follow.
        cv.wait_for(lock, 3s, [&] {
            // The predicate can run several times, and without this a kind found in one scan would
            // be added again in the next.
            kinds.clear();
            for (const auto& n : seen)
                for (const auto& p : n.paths)
                    if (p == path) kinds.push_back(n.kind);
            return !kinds.empty();
        });
        return kinds;
    }
    // Waits (at most 3 s) until `path` was reported with `kind`.
    bool wait_for(const fs::path& path, Kind kind) {
        std::unique_lock lock(mutex);
        // Gives the predicate's final value, so a timeout answers false.
        return cv.wait_for(lock, 3s, [&] {
            for (const auto& n : seen)
                for (const auto& p : n.paths)
                    if (p == path && n.kind == kind) return true;
            return false;
        });
    }
    // Does not wait. To show that a path stays unreported, a test has to allow time for a late
    // notification first.
    bool reported(const fs::path& path) {
        std::lock_guard lock(mutex);
        for (const auto& n : seen)
            for (const auto& p : n.paths)
                if (p == path) return true;
        return false;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    void clear() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
};

TEST(Notifier, ReportsChangesBelowARecursiveWatch) {
    velmor_test::TempDir dir;
    fs::create_directories(dir.path() / "a/b");
    write_file(dir.path() / "a/b/old.txt", "old");
    Collected got;
    auto n = Notifier::create(got.handler());
    ASSERT_TRUE(n) << n.error();
    ASSERT_TRUE((*n)->add(dir.path(), true));

    // Writing a new file has to give two notifications, one for its creation and one for closing
    // it after the write.
    write_file(dir.path() / "a/b/new.txt", "new");
    EXPECT_TRUE(got.wait_for(dir.path() / "a/b/new.txt", Kind::create));
    EXPECT_TRUE(got.wait_for(dir.path() / "a/b/new.txt", Kind::close_write));

    fs::remove(dir.path() / "a/b/old.txt");
    EXPECT_TRUE(got.wait_for(dir.path() / "a/b/old.txt", Kind::remove));

    // A move between two watched folders is reported for the old path as well as the new one.
    fs::rename(dir.path() / "a/b/new.txt", dir.path() / "a/moved.txt");
    EXPECT_TRUE(got.wait_for(dir.path() / "a/moved.txt", Kind::rename));
    EXPECT_TRUE(got.wait_for(dir.path() / "a/b/new.txt", Kind::rename));

    fs::permissions(dir.path() / "a/moved.txt", fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_TRUE(got.wait_for(dir.path() / "a/moved.txt", Kind::metadata));
}

TEST(Notifier, FoldersMadeLaterAreWatchedWithWhatTheyAlreadyHold) {
    velmor_test::TempDir dir;
    Collected got;
    auto n = Notifier::create(got.handler());
    ASSERT_TRUE(n);
    ASSERT_TRUE((*n)->add(dir.path(), true));
    // Made in one go: the deeper entries may exist before their folders are watched.
    fs::create_directories(dir.path() / "x/y/z");
    write_file(dir.path() / "x/y/z/early.txt", "e");
    // Accepts any kind, since the file may have been there before its folder was watched.
    EXPECT_FALSE(got.wait_for(dir.path() / "x/y/z/early.txt").empty());
    // Leaves time for the new folders to be watched, so that the next file must be reported as a
    // creation.
    std::this_thread::sleep_for(100ms);
    write_file(dir.path() / "x/y/z/late.txt", "l");
    EXPECT_TRUE(got.wait_for(dir.path() / "x/y/z/late.txt", Kind::create));

    // A folder moved inside the tree reports under its new name.
    fs::rename(dir.path() / "x/y", dir.path() / "x/w");
    // Serves only as a pause until the move has been noticed; the next file then has to appear
    // under x/w, not the old x/y.
    got.wait_for(dir.path() / "x/w");
    write_file(dir.path() / "x/w/z/after-move.txt", "m");
    EXPECT_FALSE(got.wait_for(dir.path() / "x/w/z/after-move.txt").empty());
}

TEST(Notifier, PlainWatchLeavesSubfoldersAlone) {
    velmor_test::TempDir dir;
    fs::create_directories(dir.path() / "sub");
    Collected got;
    auto n = Notifier::create(got.handler());
    ASSERT_TRUE(n);
    ASSERT_TRUE((*n)->add(dir.path(), false));
    write_file(dir.path() / "sub/inner.txt", "i");
    write_file(dir.path() / "top.txt", "t");
    // This file is written after the inner one, so once it is reported, a notification for the
    // inner one should be close behind; the sleep covers the rest.
    EXPECT_FALSE(got.wait_for(dir.path() / "top.txt").empty());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(got.reported(dir.path() / "sub/inner.txt"));
}

TEST(Notifier, ReadingAndFoldersBehindLinksNotifyNothing) {
    velmor_test::TempDir dir, outside;
    write_file(dir.path() / "f.txt", "content");
    // Three links that must not be followed: one to a separate folder, one to the whole file
    // system and one back to the watched folder, which would otherwise lead round in circles.
    fs::create_symlink(outside.path(), dir.path() / "link");
    fs::create_symlink("/", dir.path() / "root");
    fs::create_symlink(dir.path(), dir.path() / "loop");
    Collected got;
    auto n = Notifier::create(got.handler());
    ASSERT_TRUE(n);
    ASSERT_TRUE((*n)->add(dir.path(), true));
    {
        std::ifstream in(dir.path() / "f.txt");
        std::string text;
        in >> text;
    }
    // Opening the folder for listing is a read like the one above and must stay silent too.
    fs::directory_iterator listing(dir.path());
    write_file(outside.path() / "behind-link.txt", "x");
    write_file(dir.path() / "marker.txt", "m");
    EXPECT_FALSE(got.wait_for(dir.path() / "marker.txt").empty());
    std::this_thread::sleep_for(100ms);
    // The lists are read directly here, so the lock is taken by hand. Calling reported() or
    // count() while holding it would lock the same mutex twice.
    std::lock_guard lock(got.mutex);
    for (const auto& n : got.seen)
        for (const auto& p : n.paths) EXPECT_EQ(p, dir.path() / "marker.txt") << "only the marker was written";
    EXPECT_TRUE(got.errors.empty());
}

TEST(Notifier, FoldersThatCannotBeWatchedAreErrors) {
    velmor_test::TempDir dir;
    write_file(dir.path() / "file", "f");
    Collected got;
    auto n = Notifier::create(got.handler());
    ASSERT_TRUE(n);
    struct Case {
        fs::path folder;
        const char* error;
    };
    const Case cases[] = {
        {dir.path() / "missing", "No such file or directory (os error 2)"},
        {dir.path() / "file", "Not a directory (os error 20)"},
    };
    // Both rows use the same notifier, so a refused folder must not keep the next call from giving
    // its own error.
    for (const auto& c : cases) {
        auto r = (*n)->add(c.folder, true);
        ASSERT_FALSE(r) << c.folder;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Notifier, RootsNoLongerIntactOnceDeletedOrMoved) {
    velmor_test::TempDir dir;
    for (const char* how : {"delete", "move"}) {
        // Made anew in each round, as the round before deleted or moved it.
        fs::create_directories(dir.path() / "root/sub");
        Collected got;
        auto n = Notifier::create(got.handler());
        ASSERT_TRUE(n);
        ASSERT_TRUE((*n)->add(dir.path() / "root", true));
        EXPECT_TRUE((*n)->roots_intact());
        if (std::string(how) == "delete")
            fs::remove_all(dir.path() / "root");
        else
            fs::rename(dir.path() / "root", dir.path() / "elsewhere");
        got.wait_for(dir.path() / "root");
        // Polls for up to 50 times 20 ms, about a second, because the notifier learns of the loss
        // with a delay.
        for (int i = 0; i < 50 && (*n)->roots_intact(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE((*n)->roots_intact()) << how;
        // Clears the moved folder; in the delete round there is none, and remove_all accepts that.
        fs::remove_all(dir.path() / "elsewhere");
    }
}

TEST(Notifier, DroppingStopsTheHandler) {
    velmor_test::TempDir dir;
    Collected got;
    {
        // The notifier ends with this block, while the collector outside it stays readable for the
        // count below.
        auto n = Notifier::create(got.handler());
        ASSERT_TRUE(n);
        ASSERT_TRUE((*n)->add(dir.path(), true));
    }
    write_file(dir.path() / "after.txt", "a");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(got.count(), 0u);
}

}  // namespace
