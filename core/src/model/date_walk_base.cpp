// Merge bases in memory: what the stacks and remote-branch reads ask of every
// branch and the trunk, answered from the commits the walks have read.
#include <algorithm>

#include "velmor_core/model/date_walk.hpp"
#include "paint_queue.hpp"

namespace velmor_core {

namespace {

constexpr std::uint8_t kOne = 1, kTwo = 2, kStale = 4, kResult = 8;

}  // namespace

std::optional<std::vector<git_oid>> DateWalk::common_ancestors(const git_oid& one, const std::vector<git_oid>& twos) {
    const std::uint32_t a = node(one);
    if (!read(a)) return std::nullopt;
    std::vector<std::uint32_t> others;
    for (const auto& two : twos) {
        const std::uint32_t b = node(two);
        if (!read(b)) return std::nullopt;
        if (a == b) return std::vector<git_oid>{one};
        others.push_back(b);
    }

    PaintQueue paint(kStale);
    auto painted = [&](std::uint32_t n) { return paint.painted(n); };
    auto add = [&](std::uint32_t n, std::uint8_t f) {
        paint.paint(n, f, nodes_.size());
        paint.put(n, nodes_[n].time);
    };
    add(a, kOne);
    for (std::uint32_t b : others) add(b, kTwo);
    std::vector<std::uint32_t> found;
    // The walk ends when every commit left is stale.
    while (paint.unmarked() > 0) {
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
    return left;
}

std::optional<std::vector<git_oid>> DateWalk::merge_bases(const git_oid& one, const std::vector<git_oid>& twos) {
    auto left = common_ancestors(one, twos);
    if (!left || left->size() <= 1) return left;
    // Those another one reaches are left out, as git leaves them out.
    // (Equal or skewed times can take a commit before one that descends
    // from it.)
    std::vector<git_oid> best;
    for (std::size_t i = 0; i < left->size(); ++i) {
        std::vector<git_oid> others = *left;
        others.erase(others.begin() + std::ptrdiff_t(i));
        auto reach = reaching(others, (*left)[i]);
        if (!reach) return std::nullopt;
        if (std::find(reach->begin(), reach->end(), true) == reach->end()) best.push_back((*left)[i]);
    }
    return best;
}

std::optional<git_oid> DateWalk::merge_base(const git_oid& one, const git_oid& two) {
    auto best = merge_bases(one, {two});
    if (!best || best->empty()) return std::nullopt;
    if (best->size() == 1) return best->front();
    // Several best ones (criss-cross merges): libgit2 gives the newest by
    // commit time; between equal times its choice rests on the order of its
    // own walk, and it is asked.
    std::optional<git_oid> newest;
    std::int64_t newest_time = 0;
    bool tie = false;
    for (const auto& id : *best) {
        const std::int64_t t = nodes_[node(id)].time;
        if (!newest || t > newest_time) {
            newest = id;
            newest_time = t;
            tie = false;
        } else if (t == newest_time) {
            tie = true;
        }
    }
    if (tie) return std::nullopt;
    return newest;
}

}  // namespace velmor_core
