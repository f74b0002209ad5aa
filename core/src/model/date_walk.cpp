#include "velmor_core/model/date_walk.hpp"
#include "paint_queue.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <string_view>

#include "commit_text.hpp"
#include "oid_index.hpp"
#include "velmor_core/model/change_memo.hpp"
#include "velmor_core/model/shallow.hpp"

namespace velmor_core {

namespace {

using commit_text::parse_hex_oid;
using commit_text::signature_time;

constexpr std::uint8_t kSeen = 1;    // queued once (or a starting point)
constexpr std::uint8_t kAdded = 2;   // its parents were queued
constexpr std::uint8_t kHidden = 4;  // reachable from the hidden commit, as far as known
constexpr std::uint8_t kParsed = 8;  // its parents are known to this walk

// How many more commits the walk takes once only hidden ones seem to be left,
// in case an older commit still leads to one that is not (clock skew).
constexpr int kSlop = 5;

// Parents and committer time of a raw commit; false when its header is not
// the one Git writes (a tree line first, a committer line after the parents).
bool parse_commit(std::string_view raw, std::vector<git_oid>& parents, std::int64_t& time) {
    parents.clear();
    const char* p = raw.data();
    const char* end = p + raw.size();
    bool first = true, committer = false;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!eol) eol = end;
        if (eol == p) break;
        std::string_view line(p, std::size_t(eol - p));
        if (first) {
            if (!line.starts_with("tree ")) return false;
            first = false;
        } else if (line.starts_with("parent ")) {
            git_oid id;
            if (!parse_hex_oid(p + 7, eol, id)) return false;
            parents.push_back(id);
        } else if (line.starts_with("committer ")) {
            time = signature_time(p + 10, eol);
            committer = true;
            break;
        }
        p = eol + 1;
    }
    return committer;
}

}  // namespace

DateWalk::DateWalk(git_repository* repo, bool use_graph_file)
    : repo_(repo), objects_(repo), index_(std::make_unique<OidIndex>()) {
    // The graph file knows nothing of a shallow clone's boundary.
    if (!use_graph_file || !shallow_commits(repo).empty()) return;
    if (const char* common = git_repository_commondir(repo)) {
        std::string dir = common;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        graph_ = CommitGraphFile::open(dir);
        if (graph_) at_pos_.assign(graph_->size(), kNever);
    }
}

DateWalk::~DateWalk() = default;

std::uint32_t DateWalk::add_node(const git_oid& id, std::uint32_t pos) {
    Node n;
    n.id = id;
    n.graph_pos = pos;
    nodes_.push_back(n);
    flags_.push_back(0);
    stamps_.push_back(0);
    queued_at_.push_back(kNever);
    taken_at_.push_back(kNever);
    return std::uint32_t(nodes_.size() - 1);
}

// Commits the graph file lists are known by their place in it, the others
// by id, so that each commit has one node whichever way it is reached.
std::uint32_t DateWalk::node(const git_oid& id) {
    if (graph_) {
        if (std::uint32_t pos = graph_->position(id); pos != CommitGraphFile::npos) return node_at(pos);
    }
    const std::uint32_t known = index_->find_or_add(id, std::uint32_t(nodes_.size()));
    return known != OidIndex::npos ? known : add_node(id, CommitGraphFile::npos);
}

std::uint32_t DateWalk::node_at(std::uint32_t pos) {
    std::uint32_t& slot = at_pos_[pos];
    if (slot == kNever) slot = add_node(graph_->id(pos), pos);
    return slot;
}

bool DateWalk::read(std::uint32_t n) {
    if (nodes_[n].read) return true;
    if (const std::uint32_t pos = nodes_[n].graph_pos; pos != CommitGraphFile::npos) {
        graph_parents_.clear();
        // An entry that does not hold together is read from the commit.
        if (graph_->parents(pos, graph_parents_)) {
            const std::uint32_t first = std::uint32_t(parents_.size());
            for (std::uint32_t p : graph_parents_) {
                const std::uint32_t x = node_at(p);
                parents_.push_back(x);
            }
            Node& me = nodes_[n];
            me.time = graph_->time(pos);
            me.level = graph_->level(pos);
            me.first_parent = first;
            me.parent_count = std::uint32_t(graph_parents_.size());
            me.read = true;
            return true;
        }
    }
    // A commit read by an earlier call of the program is not read again.
    std::int64_t time = 0;
    if (!change_memo::find_commit(repo_, nodes_[n].id, time, parent_ids_)) {
        git_object_t type;
        auto found = objects_.read(nodes_[n].id, raw_, type);
        if (!found || *found == RawObjects::Found::Missing || type != GIT_OBJECT_COMMIT) return false;
        if (!parse_commit(raw_, parent_ids_, time)) return false;
        change_memo::keep_commit(repo_, nodes_[n].id, time, parent_ids_);
    }
    std::uint32_t first = std::uint32_t(parents_.size());
    for (const auto& p : parent_ids_) {
        std::uint32_t x = node(p);
        parents_.push_back(x);
    }
    Node& me = nodes_[n];
    me.time = time;
    me.first_parent = first;
    me.parent_count = std::uint32_t(parent_ids_.size());
    me.read = true;
    return true;
}

// A walk that forks from the tip's own walk starts with what the own walk
// did before the fork: every commit it queued is seen and read, every commit
// it took has its parents queued.
std::uint8_t& DateWalk::flags(std::uint32_t n) {
    if (stamps_[n] != stamp_) {
        stamps_[n] = stamp_;
        std::uint8_t f = 0;
        if (fork_ != kNever) {
            if (queued_at_[n] < fork_) f |= kSeen | kParsed;
            if (taken_at_[n] < fork_) f |= kSeen | kParsed | kAdded;
        }
        flags_[n] = f;
    }
    return flags_[n];
}

namespace {

// Newest first; of equal times the one queued first.
template <typename Q>
bool later(const Q& a, const Q& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.seq > b.seq;
}

}  // namespace

// Takes one more commit of the tip's own walk: 1 when it took one, 0 when
// the walk is over, -1 when a commit cannot be read.
bool DateWalk::extend_own_walk() {
    std::uint32_t n;
    if (taken_.empty()) {
        n = *own_tip_;
        if (!read(n)) return false;
        queued_at_[n] = 0;
    } else {
        if (own_queue_.empty()) return false;
        std::pop_heap(own_queue_.begin(), own_queue_.end(), later<Queued>);
        n = own_queue_.back().node;
        own_queue_.pop_back();
    }
    const std::uint32_t step = std::uint32_t(taken_.size());
    taken_at_[n] = step;
    taken_.push_back(n);
    const std::uint32_t count = nodes_[n].parent_count, first = nodes_[n].first_parent;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t p = parents_[first + i];
        if (!read(p)) {
            // Never half-queued: the own walk is dropped, later walks go alone.
            own_tip_.reset();
            return false;
        }
        if (queued_at_[p] != kNever) continue;
        queued_at_[p] = step;
        queued_order_.push_back(p);
        own_queue_.push_back(Queued{nodes_[p].time, queued_order_.size(), p});
        std::push_heap(own_queue_.begin(), own_queue_.end(), later<Queued>);
    }
    return true;
}

std::optional<std::vector<git_oid>> DateWalk::newest(const git_oid& tip, const git_oid& hidden, std::size_t limit) {
    const std::uint32_t t = node(tip), h = node(hidden);
    if (!own_tip_ || *own_tip_ != t) {
        taken_.clear();
        queued_order_.clear();
        own_queue_.clear();
        std::fill(queued_at_.begin(), queued_at_.end(), kNever);
        std::fill(taken_at_.begin(), taken_at_.end(), kNever);
        own_tip_ = t;
    }
    return walk(t, h, limit, true);
}

std::optional<std::vector<git_oid>> DateWalk::newest_alone(const git_oid& tip, const git_oid& hidden,
                                                           std::size_t limit) {
    const std::uint32_t t = node(tip), h = node(hidden);
    return walk(t, h, limit, false);
}

std::optional<std::vector<git_oid>> DateWalk::walk(std::uint32_t t, std::uint32_t h, std::size_t limit,
                                                   bool shared) {
    if (++stamp_ == 0) {
        std::fill(stamps_.begin(), stamps_.end(), 0);
        stamp_ = 1;
    }
    fork_ = kNever;
    std::vector<Queued> queue;
    std::uint64_t seq = 0;
    bool ok = true;

    // How many times each commit stands in the queue, and how many of the
    // queued entries are of commits not (yet) hidden: whether the walk must
    // go on is asked at every hidden commit taken, and the queue of a wide
    // history is long.
    std::vector<std::uint32_t> queued_times;
    std::size_t visible = 0;
    auto count_queued = [&](std::uint32_t n) -> std::uint32_t& {
        if (n >= queued_times.size()) queued_times.resize(std::max<std::size_t>(nodes_.size(), n + 1), 0);
        return queued_times[n];
    };
    auto set = [&](std::uint32_t n, std::uint8_t f) {
        std::uint8_t& now = flags(n);
        if ((f & kHidden) && !(now & kHidden) && n < queued_times.size()) visible -= queued_times[n];
        now |= f;
    };
    auto has = [&](std::uint32_t n, std::uint8_t f) { return (flags(n) & f) != 0; };
    auto queued = [&](std::uint32_t n) {
        ++count_queued(n);
        if (!has(n, kHidden)) ++visible;
    };
    auto parse = [&](std::uint32_t n) {
        if (!read(n)) {
            ok = false;
            return false;
        }
        set(n, kParsed);
        return true;
    };
    auto push = [&](std::uint32_t n) {
        queue.push_back(Queued{nodes_[n].time, seq++, n});
        std::push_heap(queue.begin(), queue.end(), later<Queued>);
        queued(n);
    };
    // Marks what the commit's parents reach, as far as this walk knows it,
    // as hidden; a commit already hidden is not followed further.
    std::vector<std::uint32_t> stack;
    auto hide_parents = [&](std::uint32_t c) {
        if (!has(c, kParsed)) return;
        stack.clear();
        for (std::uint32_t i = 0; i < nodes_[c].parent_count; ++i) stack.push_back(parents_[nodes_[c].first_parent + i]);
        while (!stack.empty()) {
            std::uint32_t x = stack.back();
            stack.pop_back();
            if (has(x, kHidden)) continue;
            set(x, kHidden);
            if (!has(x, kParsed)) continue;
            for (std::uint32_t i = 0; i < nodes_[x].parent_count; ++i)
                stack.push_back(parents_[nodes_[x].first_parent + i]);
        }
    };
    auto queue_parents = [&](std::uint32_t c) {
        if (has(c, kAdded)) return;
        set(c, kAdded);
        const bool hidden = has(c, kHidden);
        // `parents_` may grow while parents are read: index it afresh.
        const std::uint32_t count = nodes_[c].parent_count, first = nodes_[c].first_parent;
        for (std::uint32_t i = 0; i < count && ok; ++i) {
            std::uint32_t p = parents_[first + i];
            if (hidden) {
                // Hidden parents are queued every time they are reached.
                set(p, kHidden);
                if (!parse(p)) return;
                hide_parents(p);
                set(p, kSeen);
                push(p);
            } else {
                if (!parse(p)) return;
                if (!has(p, kSeen)) {
                    set(p, kSeen);
                    push(p);
                }
            }
        }
    };
    // Whether the walk must go on: something newer than the oldest time seen
    // is still queued, or something not hidden; otherwise one slop less.
    auto going_on = [&](std::int64_t time, int slop) {
        if (queue.empty()) return 0;
        if (time <= queue.front().time) return kSlop;  // (the newest queued)
        if (visible > 0) return kSlop;
        return slop - 1;
    };

    std::vector<std::uint32_t> walked;
    std::size_t before_fork = 0;  // commits of the own walk taken before the fork
    int slop = kSlop;
    std::int64_t time = std::numeric_limits<std::int64_t>::max();
    auto take = [&](std::uint32_t c) {
        queue_parents(c);
        if (!ok) return false;
        if (nodes_[c].time < time) time = nodes_[c].time;
        if (has(c, kHidden)) {
            hide_parents(c);
            slop = going_on(time, slop);
            return slop != 0;
        }
        time = nodes_[c].time;
        walked.push_back(c);
        return true;
    };

    bool more = false;
    if (shared && t != h && read(h)) {
        // Until the hidden commit is taken (it waits ahead of every other
        // commit of its time) or one of its parents is (the only commits
        // hidden before that), the walk takes what the own walk takes.
        bool beside = false;
        for (std::uint32_t i = 0; i < nodes_[h].parent_count; ++i)
            if (parents_[nodes_[h].first_parent + i] == t) beside = true;
        if (!beside) {
            const std::int64_t th = nodes_[h].time;
            auto is_parent_of_hidden = [&](std::uint32_t n) {
                for (std::uint32_t i = 0; i < nodes_[h].parent_count; ++i)
                    if (parents_[nodes_[h].first_parent + i] == n) return true;
                return false;
            };
            std::uint32_t j = 1;
            for (;;) {
                bool over = false;
                while (taken_.size() <= j && !over) over = !extend_own_walk();
                if (over) {
                    if (!own_tip_ || taken_.empty()) break;  // a commit could not be read
                    fork_ = std::uint32_t(taken_.size());
                    break;
                }
                const std::uint32_t n = taken_[j];
                if (nodes_[n].time <= th || n == h || is_parent_of_hidden(n)) {
                    fork_ = j;
                    break;
                }
                ++j;
            }
        }
        if (fork_ != kNever) {
            set(h, kSeen | kParsed | kHidden);
            for (std::uint32_t i = 0; i < nodes_[h].parent_count; ++i) set(parents_[nodes_[h].first_parent + i], kHidden);
            for (std::size_t i = 0; i < queued_order_.size(); ++i) {
                const std::uint32_t n = queued_order_[i];
                if (queued_at_[n] >= fork_) break;
                if (taken_at_[n] >= fork_ && n != h) {
                    queue.push_back(Queued{nodes_[n].time, i + 1, n});
                    queued(n);
                }
            }
            queue.push_back(Queued{nodes_[h].time, 0, h});
            queued(h);
            std::make_heap(queue.begin(), queue.end(), later<Queued>);
            seq = queued_order_.size() + 1;
            before_fork = fork_;
            time = nodes_[taken_[fork_ - 1]].time;
            more = true;
        }
    }
    if (fork_ == kNever) {
        // Walked alone: as libgit2 prepares a walk, the hidden commit is
        // read (and its parents hidden) first, and the tip is taken first.
        if (++stamp_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0);
            stamp_ = 1;
        }
        queued_times.clear();  // (nothing is queued yet)
        visible = 0;
        set(h, kHidden);
        std::vector<std::uint32_t> start;
        for (std::uint32_t x : {h, t}) {
            if (!parse(x)) break;
            if (has(x, kHidden)) hide_parents(x);
            if (!has(x, kSeen)) {
                set(x, kSeen);
                start.insert(start.begin(), x);
            }
        }
        more = ok && !start.empty();
        if (more) {
            // The rest of the starting points wait ahead of everything
            // queued later.
            for (std::size_t i = 1; i < start.size(); ++i) push(start[i]);
            more = take(start[0]);
        }
    }
    while (more && !queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), later<Queued>);
        std::uint32_t c = queue.back().node;
        queue.pop_back();
        --queued_times[c];
        if (!has(c, kHidden)) --visible;
        more = take(c);
    }

    std::optional<std::vector<git_oid>> result;
    if (ok) {
        result.emplace();
        for (std::size_t i = 0; i < before_fork && result->size() < limit; ++i)
            if (!has(taken_[i], kHidden)) result->push_back(nodes_[taken_[i]].id);
        for (std::uint32_t c : walked) {
            if (result->size() >= limit) break;
            if (!has(c, kHidden)) result->push_back(nodes_[c].id);
        }
    }
    fork_ = kNever;
    return result;
}

std::optional<git_oid> DateWalk::top_of(const std::vector<git_oid>& commits, std::size_t budget) {
    if (commits.empty() || !graph_) return std::nullopt;
    std::vector<std::uint32_t> want;
    for (const auto& id : commits) {
        const std::uint32_t n = node(id);
        // Levels are only known for commits the file lists.
        if (nodes_[n].graph_pos == CommitGraphFile::npos || !read(n) || nodes_[n].level == 0) return std::nullopt;
        want.push_back(n);
    }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::uint32_t top = want.front(), lowest = nodes_[top].level;
    bool tie = false;
    for (std::uint32_t n : want) {
        const std::uint32_t level = nodes_[n].level;
        lowest = std::min(lowest, level);
        if (n == top) continue;
        if (level > nodes_[top].level) {
            top = n;
            tie = false;
        } else if (level == nodes_[top].level) {
            tie = true;
        }
    }
    if (tie) return std::nullopt;
    std::size_t left = want.size() - 1;
    if (left == 0) return nodes_[top].id;
    // A parent's level is below its child's: under the lowest wanted level
    // nothing wanted can be reached any more. A commit the file lists with
    // no level is walked through.
    std::vector<std::uint8_t> seen(nodes_.size(), 0);
    auto mark = [&](std::uint32_t n) {
        if (n >= seen.size()) seen.resize(std::max<std::size_t>(nodes_.size(), n + 1), 0);
        if (seen[n]) return false;
        seen[n] = 1;
        return true;
    };
    std::vector<std::uint32_t> stack{top};
    mark(top);
    std::size_t visited = 0;
    while (!stack.empty()) {
        const std::uint32_t x = stack.back();
        stack.pop_back();
        if (x != top && std::binary_search(want.begin(), want.end(), x) && --left == 0) return nodes_[top].id;
        const std::uint32_t level = nodes_[x].level;
        if (level != 0 && level <= lowest) continue;
        if (++visited > budget || !read(x)) return std::nullopt;
        // `parents_` may grow while parents are read: index it afresh.
        const std::uint32_t count = nodes_[x].parent_count, first = nodes_[x].first_parent;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t p = parents_[first + i];
            if (!read(p)) return std::nullopt;
            if (mark(p)) stack.push_back(p);
        }
    }
    return std::nullopt;
}

bool DateWalk::paint_parents(PaintQueue& queue, std::uint32_t c, std::uint8_t f) {
    // `parents_` may grow while parents are read: index it afresh.
    const std::uint32_t count = nodes_[c].parent_count, first = nodes_[c].first_parent;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t p = parents_[first + i];
        if ((queue.painted(p) & f) == f) continue;
        if (!read(p)) return false;
        queue.paint(p, f, nodes_.size());
        queue.put(p, nodes_[p].time);
    }
    return true;
}

DateWalk::Walked DateWalk::reachable(const std::vector<git_oid>& tips, const git_oid& hidden, std::size_t limit,
                                     const std::function<void(const git_oid& id, std::vector<git_oid>&& parents)>& visit) {
    constexpr std::uint8_t kTip = 1, kTrunk = 2;
    PaintQueue paint(kTrunk);
    auto painted = [&](std::uint32_t n) { return paint.painted(n); };
    auto add_paint = [&](std::uint32_t n, std::uint8_t f) { paint.paint(n, f, nodes_.size()); };
    auto put = [&](std::uint32_t n) { paint.put(n, nodes_[n].time); };
    const std::vector<PaintQueue::Entry>& queue = paint.queued();
    auto start = [&](std::uint32_t n, std::uint8_t f) {
        if (!read(n)) return false;
        if ((painted(n) & f) != f) {
            add_paint(n, f);
            put(n);
        }
        return true;
    };
    for (const auto& t : tips)
        if (!start(node(t), kTip)) return Walked::Unreadable;
    if (!start(node(hidden), kTrunk)) return Walked::Unreadable;

    std::vector<std::uint32_t> found;  // painted from a tip when taken
    std::int64_t oldest_found = std::numeric_limits<std::int64_t>::max();
    // The lowest level among the commits found (those outside the graph
    // file count as above every level in it: no commit it lists reaches
    // them); levels are no use once a commit of unknown level is found.
    std::uint32_t lowest_found = std::numeric_limits<std::uint32_t>::max();
    bool levels = graph_.has_value();
    int slop = kSlop;
    while (!queue.empty()) {
        const bool trunk_only = paint.unmarked() == 0;
        // Once everything left is reachable from the hidden commit and no
        // higher than every commit found, nothing left can reach one. Where
        // all the levels are known they alone decide, clock skew or not.
        bool known = levels;
        if (trunk_only && known) {
            std::uint32_t highest = 0;
            for (std::size_t i = 0; known && i < queue.size(); ++i) {
                highest = std::max(highest, nodes_[queue[i].node].level);
                known = nodes_[queue[i].node].level != 0;
            }
            if (known && highest <= lowest_found) break;
        }
        // Without levels: once everything left is reachable from the hidden
        // commit and older than every commit found, nothing left can reach a
        // found commit (parents are not newer than their children, clock
        // skew aside).
        if (trunk_only && !known && queue.front().time < oldest_found) {
            if (--slop == 0) break;
        } else {
            slop = kSlop;
        }
        const std::uint32_t c = paint.take();
        const std::uint8_t f = painted(c);
        if (f == kTip) {
            found.push_back(c);
            oldest_found = std::min(oldest_found, nodes_[c].time);
            if (nodes_[c].graph_pos != CommitGraphFile::npos) {
                if (nodes_[c].level == 0) levels = false;
                lowest_found = std::min(lowest_found, nodes_[c].level);
            }
        }
        if (!paint_parents(paint, c, f)) return Walked::Unreadable;
    }

    // Of the commits found, those the hidden side never reached.
    std::vector<std::uint32_t> out;
    for (std::uint32_t c : found)
        if (painted(c) == kTip) out.push_back(c);
    if (out.size() > limit) return Walked::TooMany;
    std::vector<git_oid> ps;
    for (std::uint32_t c : out) {
        ps.clear();
        for (std::uint32_t i = 0; i < nodes_[c].parent_count; ++i) ps.push_back(nodes_[parents_[nodes_[c].first_parent + i]].id);
        visit(nodes_[c].id, std::move(ps));
    }
    return Walked::Done;
}

}  // namespace velmor_core
