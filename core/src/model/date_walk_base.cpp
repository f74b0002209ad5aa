// Merge bases in memory: what the stacks and remote-branch reads ask of every
// branch and the trunk, answered from the commits the walks have read.
#include <algorithm>

#include "velmor_core/model/date_walk.hpp"
#include "paint_queue.hpp"

namespace velmor_core {

namespace {

constexpr std::uint8_t kOne = 1, kTwo = 2, kStale = 4, kResult = 8;

}  // namespace

std::optional<git_oid> DateWalk::merge_base(const git_oid& one, const git_oid& two) {
    const std::uint32_t a = node(one), b = node(two);
    if (!read(a) || !read(b)) return std::nullopt;
    if (a == b) return one;

    PaintQueue paint;
    auto painted = [&](std::uint32_t n) { return paint.painted(n); };
    auto add = [&](std::uint32_t n, std::uint8_t f) {
        paint.paint(n, f, nodes_.size());
        paint.put(n, nodes_[n].time);
    };
    add(a, kOne);
    add(b, kTwo);
    // Commits queued and not yet stale; the walk ends when none is left.
    auto live = [&] {
        for (const auto& q : paint.queued())
            if (!(painted(q.node) & kStale)) return true;
        return false;
    };
    std::vector<std::uint32_t> found;
    while (!paint.empty() && live()) {
        const std::uint32_t c = paint.take();
        std::uint8_t give = painted(c) & (kOne | kTwo | kStale);
        if (give == (kOne | kTwo)) {
            if (!(painted(c) & kResult)) {
                paint.paint(c, kResult, nodes_.size());
                found.push_back(c);
            }
            // What a common ancestor reaches is no better than it.
            give |= kStale;
        }
        if (!paint_parents(paint, c, give)) return std::nullopt;
    }
    std::vector<git_oid> left;
    for (std::uint32_t n : found)
        if (!(painted(n) & kStale)) left.push_back(nodes_[n].id);  // (else below another one found)
    if (left.size() <= 1) return left.empty() ? std::nullopt : std::optional<git_oid>(left.front());
    // Several (equal or skewed times can take a commit before one that
    // descends from it, and criss-cross merges leave two best ones): those
    // another one reaches are left out, as git leaves them out. Of the best
    // ones libgit2 gives the newest by commit time; between equal times its
    // choice rests on the order of its own walk, and it is asked.
    std::optional<git_oid> best;
    std::int64_t best_time = 0;
    bool tie = false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        std::vector<git_oid> others = left;
        others.erase(others.begin() + std::ptrdiff_t(i));
        auto reach = reaching(others, left[i]);
        if (!reach) return std::nullopt;
        if (std::find(reach->begin(), reach->end(), true) != reach->end()) continue;
        const std::int64_t t = nodes_[node(left[i])].time;
        if (!best || t > best_time) {
            best = left[i];
            best_time = t;
            tie = false;
        } else if (t == best_time) {
            tie = true;
        }
    }
    if (tie) return std::nullopt;
    return best;
}

}  // namespace velmor_core
