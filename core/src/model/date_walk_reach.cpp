// Which tips reach a commit: what a detached HEAD asks of every local branch,
// answered for all of them in one walk.
#include <algorithm>

#include "velmor_core/model/date_walk.hpp"
#include "paint_queue.hpp"

namespace velmor_core {

namespace {

constexpr std::uint8_t kUnknown = 0, kYes = 1, kNo = 2, kOpen = 3;
constexpr std::uint8_t kFromTip = 1, kFromBase = 2;

}  // namespace

std::optional<std::vector<bool>> DateWalk::reaching(const std::vector<git_oid>& tips, const git_oid& base) {
    const std::uint32_t b = node(base);
    if (!read(b)) return std::nullopt;
    std::vector<std::uint32_t> starts;
    starts.reserve(tips.size());
    for (const auto& t : tips) starts.push_back(node(t));

    // Where the commit-graph file lists base with its level, a commit it
    // lists reaches base only from a higher level; where it does not list
    // base, no commit it lists reaches base (the file holds every ancestor of
    // what it lists). Commits it does not list are walked through.
    enum class Cut { Levels, Unlisted, Painted } cut = Cut::Painted;
    if (graph_) {
        if (nodes_[b].graph_pos == CommitGraphFile::npos)
            cut = Cut::Unlisted;
        else if (nodes_[b].level != 0)
            cut = Cut::Levels;
    }

    // Without levels: paint down from the tips and from base, newest first.
    // A commit base reaches is painted from base alone, as nothing below it
    // leads back up to base. The walk ends once no commit left to take has
    // only the tips' paint: every commit that is not reachable from base and
    // lies on the way from a tip has then had its parents painted.
    PaintQueue paint(kFromBase);
    auto painted = [&](std::uint32_t n) { return paint.painted(n); };
    if (cut == Cut::Painted) {
        auto add = [&](std::uint32_t n, std::uint8_t f) {
            paint.paint(n, f, nodes_.size());
            paint.put(n, nodes_[n].time);
        };
        for (std::uint32_t t : starts) {
            if (!read(t)) return std::nullopt;
            if (!(painted(t) & kFromTip)) add(t, kFromTip);
        }
        add(b, kFromBase);
        // (until no commit left has only the tips' paint)
        while (paint.unmarked() > 0) {
            const std::uint32_t c = paint.take();
            const std::uint8_t give = (painted(c) & kFromBase) ? kFromBase : kFromTip;
            if (!paint_parents(paint, c, give)) return std::nullopt;
        }
    }

    // Whether a commit other than base, already read, cannot reach base.
    auto cannot_reach = [&](std::uint32_t n) {
        if (cut == Cut::Painted) return (painted(n) & kFromBase) != 0;
        const Node& x = nodes_[n];
        if (x.graph_pos == CommitGraphFile::npos) return false;
        if (cut == Cut::Unlisted) return true;
        return x.level != 0 && x.level <= nodes_[b].level;
    };

    // Down from each tip, depth first; a commit reaches base when one of its
    // parents is base or reaches it. What one tip's walk settles, the next
    // tips' walks take as it is.
    std::vector<std::uint8_t> memo;
    auto state = [&](std::uint32_t n) -> std::uint8_t { return n < memo.size() ? memo[n] : kUnknown; };
    auto settle = [&](std::uint32_t n, std::uint8_t s) {
        if (n >= memo.size()) memo.resize(std::max<std::size_t>(nodes_.size(), n + 1), kUnknown);
        memo[n] = s;
    };
    struct Frame {
        std::uint32_t node;
        std::uint32_t next;  // the parent to look at next
    };
    std::vector<Frame> stack;
    std::vector<bool> out;
    out.reserve(starts.size());
    for (std::uint32_t t : starts) {
        if (state(t) == kUnknown) stack.push_back(Frame{t, 0});
        while (!stack.empty()) {
            const std::uint32_t n = stack.back().node;
            if (state(n) == kUnknown) {
                if (n == b) {
                    settle(n, kYes);
                    stack.pop_back();
                    continue;
                }
                if (!read(n)) return std::nullopt;
                if (cannot_reach(n)) {
                    settle(n, kNo);
                    stack.pop_back();
                    continue;
                }
                settle(n, kOpen);
            }
            std::uint8_t result = kNo;
            std::uint32_t deeper = 0;
            bool descend = false;
            std::uint32_t& next = stack.back().next;
            for (; next < nodes_[n].parent_count; ++next) {
                const std::uint32_t p = parents_[nodes_[n].first_parent + next];
                const std::uint8_t s = state(p);
                if (s == kYes) {
                    result = kYes;
                    break;
                }
                if (s == kUnknown) {
                    deeper = p;
                    descend = true;
                    break;
                }
                // kNo, or kOpen: a parent still being walked, which only a
                // damaged history has; it leads nowhere new.
            }
            if (descend) {
                stack.push_back(Frame{deeper, 0});
                continue;
            }
            settle(n, result);
            stack.pop_back();
        }
        out.push_back(state(t) == kYes);
    }
    return out;
}

}  // namespace velmor_core
