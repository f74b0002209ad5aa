// Commits painted from several starts and queued newest first: what the
// in-memory walks that paint down through a history share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmor_core {

class PaintQueue {
public:
    // `watched`: the paint whose absence from queued commits `unmarked`
    // counts (the walks ask at every step whether any commit left lacks it,
    // and the queue of a wide history is long).
    explicit PaintQueue(std::uint8_t watched = 0) : watched_(watched) {}

    struct Entry {
        std::int64_t time;
        std::uint64_t seq;
        std::uint32_t node;
    };

    // The paint of commit `n`; 0 for one never painted.
    std::uint8_t painted(std::uint32_t n) const { return n < paint_.size() ? paint_[n] : 0; }

    // Adds paint `f` to commit `n`, of `known` commits in all (room is made
    // for those at once).
    void paint(std::uint32_t n, std::uint8_t f, std::size_t known) {
        if (n >= paint_.size()) {
            const std::size_t size = std::max<std::size_t>(known, std::size_t(n) + 1);
            paint_.resize(size, 0);
            times_queued_.resize(size, 0);
        }
        if ((f & watched_) && !(paint_[n] & watched_)) unmarked_ -= times_queued_[n];
        paint_[n] |= f;
    }

    // Queues commit `n` of commit time `time`.
    void put(std::uint32_t n, std::int64_t time) {
        if (n >= paint_.size()) paint(n, 0, std::size_t(n) + 1);
        queue_.push_back(Entry{time, seq_++, n});
        std::push_heap(queue_.begin(), queue_.end(), later);
        ++times_queued_[n];
        if (!(paint_[n] & watched_)) ++unmarked_;
    }

    // Takes the newest commit queued (of equal times, the one queued first).
    std::uint32_t take() {
        std::pop_heap(queue_.begin(), queue_.end(), later);
        const std::uint32_t n = queue_.back().node;
        queue_.pop_back();
        --times_queued_[n];
        if (!(paint_[n] & watched_)) --unmarked_;
        return n;
    }

    bool empty() const { return queue_.empty(); }
    const std::vector<Entry>& queued() const { return queue_; }
    // Queued entries whose commit lacks the watched paint.
    std::size_t unmarked() const { return unmarked_; }

private:
    static bool later(const Entry& x, const Entry& y) { return x.time != y.time ? x.time < y.time : x.seq > y.seq; }

    std::uint8_t watched_;
    std::vector<std::uint8_t> paint_;
    std::vector<std::uint32_t> times_queued_;  // entries of each commit in the queue
    std::vector<Entry> queue_;
    std::uint64_t seq_ = 0;
    std::size_t unmarked_ = 0;
};

}  // namespace velmor_core
