/*
 * Builds the rows of the history graph: which commits to show, in what order, in which column, and
 * the lines between them. References give the labels and the starting commits, walk reads the
 * history reachable from those, topo_order picks the rows, and build assigns the lanes in one pass
 * from top to bottom. Commits are handled as indexes into History::nodes, and lanes and parent
 * lists hold such indexes. Parent and child counts must be complete before ordering starts,
 * because ordering uses the child counts up.
 */
#include "velmor_core/graph.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "velmor_core/change.hpp"
#include "velmor_core/commit_graph_file.hpp"
#include "velmor_core/refs.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::graph {

namespace {

using Odb = Owned<git_odb, git_odb_free>;
using OdbObject = Owned<git_odb_object, git_odb_object_free>;

// Stands for no node, no commit-graph position and an empty lane. The walk compares results of
// CommitGraphFile::position with it, so that function's not-found value must stay equal to it.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Sorting order of the labels on one commit: the current branch first, remote branches last.
int rank(RefKind kind) {
    switch (kind) {
        case RefKind::Head: return 0;
        case RefKind::Branch: return 1;
        case RefKind::Tag: return 2;
        case RefKind::Remote: return 3;
    }
    return 4;
}

using LabelMap = std::unordered_map<git_oid, std::vector<Ref>, OidHash, OidEq>;

struct RefScan {
    LabelMap labels;
    std::vector<git_oid> tips;  // commits of refs/heads, refs/remotes and refs/tags
};

bool starts_with(const char* s, std::string_view prefix) { return std::strncmp(s, prefix.data(), prefix.size()) == 0; }

// The short name of the branch HEAD is on, when it is on one.
std::optional<std::string> current_branch(git_repository* repo) {
    Reference head;
    // Fails on an unborn branch; there and on a detached HEAD no label gets the Head kind.
    if (git_repository_head(out(head), repo) != 0) return std::nullopt;
    if (!git_reference_is_branch(head.get())) return std::nullopt;
    const char* name = git_reference_shorthand(head.get());
    if (!name || !is_utf8(name)) return std::nullopt;
    return std::string(name);
}

// Labels by commit, and the commits the walk starts from, in one pass over
// the references.
GitResult<RefScan> refs_by_commit(git_repository* repo) {
    RefScan scan;
    auto current = current_branch(repo);
    ReferenceIterator it;
    int rc = git_reference_iterator_new(out(it), repo);
    if (rc < 0) return fail(git_failure(rc));
    for (;;) {
        Reference ref;
        rc = git_reference_next(out(ref), it.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) return fail(git_failure(rc));
        const char* full = git_reference_name(ref.get());
        bool walked = full && (starts_with(full, "refs/heads/") || starts_with(full, "refs/remotes/") ||
                               starts_with(full, "refs/tags/"));
        std::optional<RefKind> kind;
        if (git_reference_is_tag(ref.get()))
            kind = RefKind::Tag;
        else if (git_reference_is_remote(ref.get()))
            kind = RefKind::Remote;
        else if (git_reference_is_branch(ref.get()))
            kind = RefKind::Branch;
        // References outside the three folders, such as refs/stash, give neither a label nor a
        // starting point.
        if (!kind && !walked) continue;

        Object commit;
        // Peeling follows symbolic references and annotated tags. A tag on a tree or a blob, or a
        // reference to a lost object, is passed over without failing the graph.
        if (git_reference_peel(out(commit), ref.get(), GIT_OBJECT_COMMIT) != 0) continue;
        const git_oid id = *git_object_id(commit.get());
        // Recorded before the name checks below, so a branch whose name is not UTF-8 still has its
        // commits shown, just without a label.
        if (walked) scan.tips.push_back(id);
        if (!kind) continue;

        const char* shorthand = git_reference_shorthand(ref.get());
        if (!shorthand || !is_utf8(shorthand)) continue;
        std::string_view name = shorthand;
        // A remote's HEAD merely points at one of its branches, which has a label of its own.
        if (*kind == RefKind::Remote && name.size() >= 5 && name.ends_with("/HEAD")) continue;
        if (*kind == RefKind::Branch && current && name == *current) kind = RefKind::Head;
        scan.labels[id].push_back(Ref{std::string(name), *kind});
    }
    for (auto& [id, list] : scan.labels) {
        std::stable_sort(list.begin(), list.end(), [](const Ref& a, const Ref& b) {
            int ra = rank(a.kind), rb = rank(b.kind);
            if (ra != rb) return ra < rb;
            return a.name < b.name;
        });
    }
    return scan;
}

// Commits git treats as roots because their parents were cut off by a
// shallow clone (libgit2 does not read this file).
std::unordered_set<git_oid, OidHash, OidEq> shallow_roots(git_repository* repo) {
    std::unordered_set<git_oid, OidHash, OidEq> roots;
    const char* dir = git_repository_commondir(repo);
    if (!dir) return roots;
    std::ifstream in(std::string(dir) + "shallow");
    std::string line;
    while (std::getline(in, line)) {
        // Lines that do not start with a full id are skipped.
        if (auto id = parse_full_oid(line.substr(0, 40))) roots.insert(*id);
    }
    return roots;
}

bool hex_value(char c, unsigned& v) {
    if (c >= '0' && c <= '9') v = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = unsigned(c - 'A' + 10);
    else return false;
    return true;
}

// Needs at least 40 characters and ignores what follows them. Two digits make one byte: "a7"
// becomes 10 << 4 | 7 = 167. On false, id may be partly written.
bool parse_hex_oid(const char* p, const char* end, git_oid& id) {
    if (end - p < GIT_OID_HEXSZ) return false;
    for (int i = 0; i < GIT_OID_RAWSZ; ++i) {
        unsigned hi, lo;
        if (!hex_value(p[2 * i], hi) || !hex_value(p[2 * i + 1], lo)) return false;
        id.id[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// The time of a "committer Name <email> TIME ZONE" line: the number after
// the last ">".
std::int64_t signature_time(const char* line, const char* end) {
    const char* gt = nullptr;
    // The last ">" is taken so that one inside the name does not cut the search short.
    for (const char* p = line; p < end; ++p)
        if (*p == '>') gt = p;
    if (!gt) return 0;
    const char* p = gt + 1;
    while (p < end && *p == ' ') ++p;
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    std::int64_t t = 0;
    while (p < end && *p >= '0' && *p <= '9') t = t * 10 + (*p++ - '0');
    return negative ? -t : t;
}

// Reads a commit's parents and committer time from its raw object header.
void parse_commit_header(const char* data, std::size_t size, std::vector<git_oid>& parents, std::int64_t& time) {
    const char* p = data;
    const char* end = data + size;
    time = 0;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        // A last line without a line feed ends with the data.
        if (!eol) eol = end;
        if (eol == p) break;  // blank line: the message follows
        std::string_view line(p, std::size_t(eol - p));
        if (line.starts_with("parent ")) {
            git_oid id;
            if (parse_hex_oid(p + 7, eol, id)) parents.push_back(id);
        } else if (line.starts_with("committer ")) {
            time = signature_time(p + 10, eol);
            break;  // parents come before the committer
        }
        p = eol + 1;
    }
}

struct Node {
    git_oid id;
    std::int64_t time = 0;
    // The node's parents are a slice that starts here. During the walk it lies in raw_parents; the
    // clean-up at the end moves it to History::parents.
    std::uint32_t parent_begin = 0;
    std::uint32_t parent_count = 0;
    // Counts parent links that point at this node; topo_order counts it down to zero.
    std::uint32_t children = 0;
    // After a successful walk a node is either loaded or missing, because whatever add creates is
    // also put on the stack.
    bool loaded = false;
    bool missing = false;
};

struct History {
    std::vector<Node> nodes;
    std::vector<std::uint32_t> parents;  // flat, indexes into nodes
};

// Reads every commit reachable from `tips`: parents in parent order and
// commit times. Parents that are not in the repository (a shallow clone's
// boundary) are left out.
GitResult<History> walk(git_repository* repo, const std::vector<git_oid>& tips) {
    History h;
    Odb odb;
    int rc = git_repository_odb(out(odb), repo);
    if (rc < 0) return fail(git_failure(rc));
    auto shallow = shallow_roots(repo);
    std::optional<CommitGraphFile> file;
    // The file is left alone in a shallow clone, so that parents come from the objects and can be
    // cut at the recorded roots.
    if (shallow.empty()) file = CommitGraphFile::open(git_repository_commondir(repo));

    std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> index;
    std::vector<std::uint32_t> by_position;  // commit-graph position -> node
    if (file) by_position.assign(file->size(), kNone);

    // Raw parents of each loaded node, before missing commits are dropped.
    std::vector<std::uint32_t> raw_parents;
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> positions;  // per node: commit-graph position or kNone

    // Returns the node of a commit, creating it and queueing it for reading the first time it is
    // seen. Tips and parents that repeat therefore get one node. The by_position table saves
    // hashing the id when the commit-graph position is known.
    auto add = [&](const git_oid& id, std::uint32_t pos) -> std::uint32_t {
        if (pos != kNone && by_position[pos] != kNone) return by_position[pos];
        auto [itr, inserted] = index.try_emplace(id, std::uint32_t(h.nodes.size()));
        if (inserted) {
            Node n;
            n.id = id;
            h.nodes.push_back(n);
            positions.push_back(pos);
            stack.push_back(itr->second);
        }
        if (pos != kNone) by_position[pos] = itr->second;
        return itr->second;
    };

    for (const auto& tip : tips) add(tip, file ? file->position(tip) : kNone);

    std::vector<git_oid> parent_ids;
    std::vector<std::uint32_t> parent_positions;
    while (!stack.empty()) {
        std::uint32_t n = stack.back();
        stack.pop_back();
        parent_ids.clear();
        parent_positions.clear();
        std::int64_t time = 0;
        std::uint32_t pos = positions[n];
        // Parents come from the graph file when it can give them; otherwise the commit object is
        // read.
        bool from_file = pos != kNone && file->parents(pos, parent_positions);
        if (from_file) {
            time = file->time(pos);
            for (auto pp : parent_positions) parent_ids.push_back(file->id(pp));
        } else {
            // A failed file read may have left some positions behind, and they would be paired
            // with the wrong ids below.
            parent_positions.clear();
            OdbObject obj;
            const git_oid id = h.nodes[n].id;
            rc = git_odb_read(out(obj), odb.get(), &id);
            if (rc == GIT_ENOTFOUND) {
                h.nodes[n].missing = true;
                continue;
            }
            if (rc < 0) return fail(git_failure(rc));
            if (git_odb_object_type(obj.get()) != GIT_OBJECT_COMMIT) {
                h.nodes[n].missing = true;
                continue;
            }
            parse_commit_header(static_cast<const char*>(git_odb_object_data(obj.get())),
                                git_odb_object_size(obj.get()), parent_ids, time);
            // The object still names its parents, but for a shallow root they count as cut off.
            if (shallow.count(id)) parent_ids.clear();
        }
        // This reference is good until add appends a node and the vector may move, so the fields
        // are set before the loop.
        Node& node = h.nodes[n];
        node.time = time;
        node.loaded = true;
        // The slice stays in one piece because add queues new nodes and does not read them here.
        node.parent_begin = std::uint32_t(raw_parents.size());
        node.parent_count = std::uint32_t(parent_ids.size());
        for (std::size_t i = 0; i < parent_ids.size(); ++i) {
            std::uint32_t pp = i < parent_positions.size() ? parent_positions[i] : kNone;
            // A commit read from its object has no parent positions, so they are looked up by id;
            // this is how newer commits lead back into the graph file.
            if (pp == kNone && file) pp = file->position(parent_ids[i]);
            raw_parents.push_back(add(parent_ids[i], pp));
        }
    }

    // Drop parents that could not be read; child counts over what remains.
    h.parents.reserve(raw_parents.size());
    // Which parents are missing is known only once the walk is over. A raw slice 4, 7, 9 with node
    // 7 missing becomes 4, 9 with a count of 2.
    for (auto& node : h.nodes) {
        if (!node.loaded) continue;
        std::uint32_t begin = std::uint32_t(h.parents.size());
        for (std::uint32_t i = 0; i < node.parent_count; ++i) {
            std::uint32_t p = raw_parents[node.parent_begin + i];
            if (h.nodes[p].missing) continue;
            h.parents.push_back(p);
        }
        node.parent_begin = begin;
        node.parent_count = std::uint32_t(h.parents.size()) - begin;
    }
    for (const auto& node : h.nodes) {
        if (!node.loaded) continue;
        // A parent named twice by one commit counts twice, and topo_order takes it off twice as
        // well.
        for (std::uint32_t i = 0; i < node.parent_count; ++i) ++h.nodes[h.parents[node.parent_begin + i]].children;
    }
    return h;
}

// The rows' order: newest tip first, every commit after all its children,
// and after a commit the parents it released, the last released first.
std::vector<std::uint32_t> topo_order(History& h, std::size_t limit) {
    // The child counts in h are used up here, so one History can be ordered once.
    std::vector<std::uint32_t> ready;
    for (std::uint32_t i = 0; i < h.nodes.size(); ++i) {
        const Node& n = h.nodes[i];
        // Commits without children start out ready; a tip that is an ancestor of another tip waits
        // for its children.
        if (n.loaded && n.children == 0) ready.push_back(i);
    }
    // Oldest at the bottom, newest on top; between equal times the smaller
    // id is on top, so the same repository always gives the same rows.
    std::sort(ready.begin(), ready.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Node& x = h.nodes[a];
        const Node& y = h.nodes[b];
        if (x.time != y.time) return x.time < y.time;
        return git_oid_cmp(&x.id, &y.id) > 0;
    });
    std::vector<std::uint32_t> order;
    if (limit == 0) return order;
    std::size_t walked = 0;
    for (const auto& n : h.nodes) walked += n.loaded ? 1 : 0;
    order.reserve(std::min(walked, limit));
    while (!ready.empty() && order.size() < limit) {
        std::uint32_t n = ready.back();
        ready.pop_back();
        order.push_back(n);
        const Node& node = h.nodes[n];
        for (std::uint32_t i = 0; i < node.parent_count; ++i) {
            std::uint32_t p = h.parents[node.parent_begin + i];
            // The parent is ready when its last child has its row, that is when the count goes
            // from 1 to 0. If merge 0 has parents 1 and 2 with no other children, both are pushed
            // in that order and 2 comes next.
            if (h.nodes[p].children-- == 1) ready.push_back(p);
        }
    }
    return order;
}

bool contains(const std::vector<std::size_t>& list, std::size_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The row texts, read from the commit itself.
GitStatus fill_texts(git_repository* repo, Row& row) {
    // The row's id must be set before this call. A failed look-up is an error, while missing or
    // non-UTF-8 texts get a replacement.
    Commit commit;
    int rc = git_commit_lookup(out(commit), repo, &row.id);
    if (rc < 0) return fail(git_failure(rc));
    const char* summary = git_commit_summary(commit.get());
    row.summary = summary && is_utf8(summary) ? summary : "";
    const git_signature* author = git_commit_author(commit.get());
    row.author = author && author->name && is_utf8(author->name) ? author->name : "unknown";
    row.email = author && author->email && is_utf8(author->email) ? author->email : "";
    return {};
}

}  // namespace

// The limit cuts the rows, not the walk: the reachable history is read in full before the first
// row is chosen.
GitResult<Graph> build(git_repository* repo, std::size_t limit) {
    VELMOR_TRY(scan, refs_by_commit(repo));
    VELMOR_TRY(history, walk(repo, scan.tips));
    auto order = topo_order(history, limit);

    Graph graph;
    std::vector<std::uint32_t> lanes;       // per column: the node it expects next, or kNone
    std::vector<std::uint32_t> run_counts;  // per column
    bool trunk_lane = false;
    bool reserved = false;
    std::uint32_t trunk = kNone;
    // Column 0 is set aside for the trunk even when other commits come above its tip. This needs
    // the tip among the chosen rows; otherwise column 0 is handed out like the rest.
    if (auto tip = refs::trunk_tip(repo)) {
        for (auto n : order) {
            if (git_oid_equal(&history.nodes[n].id, &*tip)) {
                trunk = n;
                break;
            }
        }
        if (trunk != kNone) {
            lanes = {trunk};
            run_counts = {0};
            trunk_lane = reserved = true;
        }
    }

    // Gives the leftmost empty column or adds one: lanes 5, kNone, 8 give column 1, and lanes 5, 8
    // give column 2. The column still holds kNone, so the caller must fill it before calling again
    // or it would be handed out twice.
    auto open_lane = [&]() -> std::size_t {
        std::size_t lane = 0;
        while (lane < lanes.size() && lanes[lane] != kNone) ++lane;
        if (lane == lanes.size()) lanes.push_back(kNone);
        if (run_counts.size() < lanes.size()) run_counts.resize(lanes.size(), 0);
        run_counts[lane] = 0;
        return lane;
    };

    graph.rows.reserve(order.size());
    std::vector<std::size_t> expecting, snapshot_opened, opened;
    std::vector<std::uint32_t> snapshot;
    std::size_t prev_lane = 0;
    for (std::uint32_t n : order) {
        const Node& node = history.nodes[n];
        Row row;
        row.id = node.id;
        row.time = node.time;
        VELMOR_CHECK(fill_texts(repo, row));

        expecting.clear();
        for (std::size_t c = 0; c < lanes.size(); ++c)
            if (lanes[c] == n) expecting.push_back(c);
        // Taken before this row changes the lanes, so it describes the gap between the previous
        // row and this one.
        snapshot = lanes;

        std::size_t lane;
        if (!expecting.empty()) {
            // The columns were collected from left to right, so column 0 can only be in front. The
            // trunk's column wins there however long the other runs are.
            if (trunk_lane && expecting.front() == 0) {
                lane = 0;
            } else {
                lane = expecting.front();
                for (auto c : expecting)
                    if (run_counts[c] > run_counts[lane]) lane = c;
            }
            for (auto c : expecting) {
                if (c == lane) continue;
                // The other columns end at this commit and are free from here on, including for
                // this commit's further parents.
                lanes[c] = kNone;
                run_counts[c] = 0;
            }
        } else {
            // No lane waits for this commit, so it starts a new line.
            lane = open_lane();
        }
        // The first parent carries the line on in the same column; a commit without parents frees
        // it.
        lanes[lane] = node.parent_count > 0 ? history.parents[node.parent_begin] : kNone;
        opened.clear();
        for (std::uint32_t i = 1; i < node.parent_count; ++i) {
            std::size_t c = open_lane();
            // A further parent gets its own column even if another lane already waits for the same
            // commit; such lanes meet at the parent's row.
            lanes[c] = history.parents[node.parent_begin + i];
            opened.push_back(c);
        }
        ++run_counts[lane];

        std::size_t width = 0;
        for (auto e : lanes) width += e != kNone ? 1 : 0;
        // A commit that has just freed its column still needs it: a root in lane 2 with one lane
        // left gives max(1, 3) = 3.
        width = std::max(width, lane + 1);
        graph.lane_count = std::max(graph.lane_count, width);

        row.lane = lane;
        if (auto it = scan.labels.find(node.id); it != scan.labels.end()) row.refs = it->second;

        if (!graph.rows.empty()) {
            // The lines below a row are known only when the next row is placed, so they are added
            // to the previous row and the last row has none.
            auto& prev = graph.rows.back().connections;
            for (std::size_t c = 0; c < snapshot.size(); ++c) {
                // The reserved column has no commit yet, so nothing is drawn in it above the
                // trunk's tip.
                if (c == 0 && reserved) continue;
                // A lane the previous commit opened starts at that commit and not in its own
                // column. A merge in lane 0 that opened column 2 gives a line from 0 to 2.
                std::size_t from = contains(snapshot_opened, c) ? prev_lane : c;
                std::size_t to;
                if (contains(expecting, c))
                    to = lane;
                else if (snapshot[c] == kNone)
                    continue;
                else
                    to = c;
                prev.push_back(Connection{from, to, c});
            }
        }
        graph.rows.push_back(std::move(row));
        // Cleared after this row's connections are made, so column 0 is drawn from the gap below
        // the tip onwards.
        if (trunk_lane && n == trunk) reserved = false;
        prev_lane = lane;
        snapshot_opened = opened;
    }
    return graph;
}

}  // namespace velmor_core::graph
