#include "velmor_core/model/graph.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "velmor_core/model/change.hpp"
#include "velmor_core/model/commit_graph_file.hpp"
#include "velmor_core/model/missing_objects.hpp"
#include "velmor_core/model/raw_objects.hpp"
#include "velmor_core/model/refs.hpp"
#include "velmor_core/model/shallow.hpp"
#include "velmor_core/text.hpp"
#include "commit_text.hpp"

namespace velmor_core::graph {

namespace {

using commit_text::parse_hex_oid;
using commit_text::signature_time;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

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
    if (git_repository_head(out(head), repo) != 0) return std::nullopt;
    if (!git_reference_is_branch(head.get())) return std::nullopt;
    const char* name = git_reference_shorthand(head.get());
    if (!name || !is_utf8(name)) return std::nullopt;
    return std::string(name);
}

// The commit an object peels to, following annotated tags; none when the
// object is not there (a dangling reference) or is no commit (a tag on a
// tree or blob). Objects are read as the walk reads them, so a damaged one
// is an error here too.
GitResult<std::optional<git_oid>> peel_commit(RawObjects& objects, git_oid id, std::string& raw) {
    // Tags of tags end: each names an object that existed before it.
    for (int hops = 0; hops < 100; ++hops) {
        git_object_t type;
        VELMOR_TRY(found, objects.read(id, raw, type));
        if (found == RawObjects::Found::Missing) {
            // A reference to nothing is skipped, unless the object may be
            // hidden by a damaged pack index.
            if (!objects.indexes_intact()) return fail(own_error("damaged pack index: " + hex(id) + " cannot be looked up"));
            return std::optional<git_oid>();
        }
        if (type == GIT_OBJECT_COMMIT) return std::optional<git_oid>(id);
        if (type != GIT_OBJECT_TAG) return std::optional<git_oid>();
        git_oid tagged;
        if (raw.compare(0, 7, "object ") != 0 || !parse_hex_oid(raw.data() + 7, raw.data() + raw.size(), tagged))
            return fail(own_error("the tag " + hex(id) + " names no object — the repository may be damaged"));
        id = tagged;
    }
    return std::optional<git_oid>();
}

// The commit a reference peels to, as peel_commit; none for a symbolic
// reference to nothing.
GitResult<std::optional<git_oid>> peel_reference(RawObjects& objects, git_reference* ref, std::string& raw) {
    Reference resolved;
    if (int rc = git_reference_resolve(out(resolved), ref); rc < 0) {
        if (rc == GIT_ENOTFOUND) return std::optional<git_oid>();
        return fail(git_failure(rc));
    }
    return peel_commit(objects, *git_reference_target(resolved.get()), raw);
}

// Labels by commit, and the commits the walk starts from, in one pass over
// the references.
GitResult<RefScan> refs_by_commit(git_repository* repo, RawObjects& objects) {
    RefScan scan;
    std::string raw;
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
        if (!kind && !walked) continue;

        VELMOR_TRY(peeled, peel_reference(objects, ref.get(), raw));
        if (!peeled) continue;
        const git_oid id = *peeled;
        if (walked) scan.tips.push_back(id);
        if (!kind) continue;

        const char* shorthand = git_reference_shorthand(ref.get());
        if (!shorthand || !is_utf8(shorthand)) continue;
        std::string_view name = shorthand;
        if (*kind == RefKind::Remote && name.size() >= 5 && name.ends_with("/HEAD")) continue;
        if (*kind == RefKind::Branch && current && name == *current) kind = RefKind::Head;
        scan.labels[id].push_back(Ref{std::string(name), *kind});
    }
    // Work on a detached HEAD that no reference reaches is shown too.
    if (git_repository_head_detached(repo) == 1) {
        Reference head;
        if (git_repository_head(out(head), repo) == 0) {
            VELMOR_TRY(peeled, peel_reference(objects, head.get(), raw));
            if (peeled) scan.tips.push_back(*peeled);
        }
    }
    git_error_clear();
    for (auto& [id, list] : scan.labels) {
        std::stable_sort(list.begin(), list.end(), [](const Ref& a, const Ref& b) {
            int ra = rank(a.kind), rb = rank(b.kind);
            if (ra != rb) return ra < rb;
            return a.name < b.name;
        });
    }
    return scan;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A raw commit: its header lines, then a blank line, then the message.
struct CommitText {
    std::vector<git_oid>* parents = nullptr;  // filled when given
    std::int64_t time = 0;
    std::string_view author_line;  // after "author "
    std::string_view message;      // after the blank line, leading line feeds skipped
};

void parse_commit(std::string_view raw, CommitText& c) {
    const char* p = raw.data();
    const char* end = p + raw.size();
    bool have_author = false, have_committer = false;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!eol) eol = end;
        if (eol == p) {  // blank line: the message follows
            ++p;
            std::string_view m(p, std::size_t(end - p));
            m = m.substr(0, m.find('\0'));
            while (!m.empty() && m.front() == '\n') m.remove_prefix(1);
            c.message = m;
            return;
        }
        std::string_view line(p, std::size_t(eol - p));
        if (c.parents && !have_author && line.starts_with("parent ")) {
            git_oid id;
            if (parse_hex_oid(p + 7, eol, id)) c.parents->push_back(id);
        } else if (!have_author && line.starts_with("author ")) {
            c.author_line = line.substr(7);
            have_author = true;
        } else if (!have_committer && line.starts_with("committer ")) {
            c.time = signature_time(p + 10, eol);
            have_committer = true;
        }
        p = eol + 1;
    }
}

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// "Name <email> time zone": the name before the last "<", the e-mail between
// it and the last ">", both trimmed.
bool split_signature(std::string_view line, std::string_view& name, std::string_view& email) {
    auto lt = line.rfind('<');
    auto gt = line.rfind('>');
    if (lt == std::string_view::npos || gt == std::string_view::npos || gt <= lt) return false;
    name = trim_space(line.substr(0, lt));
    email = trim_space(line.substr(lt + 1, gt - lt - 1));
    return true;
}

// The first paragraph of the message with line breaks (and the white space
// around them) folded into single spaces; trailing white space dropped. The
// same text as git_commit_summary.
void append_summary(std::string_view msg, std::string& out) {
    std::size_t space = std::string_view::npos;
    bool space_has_newline = false;
    for (std::size_t i = 0; i < msg.size(); ++i) {
        char c = msg[i];
        if (c == '\n') {
            // The paragraph ends at a line that is empty or white space only.
            std::size_t next = i + 1;
            while (next < msg.size() && msg[next] != '\n' && is_space(msg[next])) ++next;
            if (next == msg.size() || msg[next] == '\n') break;
        }
        if (is_space(c)) {
            if (space == std::string_view::npos) {
                space = i;
                space_has_newline = false;
            }
            space_has_newline |= c == '\n';
        } else {
            if (space != std::string_view::npos) {
                if (space_has_newline)
                    out.push_back(' ');
                else
                    out.append(msg.substr(space, i - space));
                space = std::string_view::npos;
            }
            out.push_back(c);
        }
    }
}

// Row texts kept in one arena while the walk reads every commit anyway.
struct Texts {
    std::uint32_t offset = 0;
    std::uint32_t author = 0, email = 0, summary = 0;  // lengths
    bool bad_author = false;
};

struct Node {
    git_oid id;
    std::int64_t time = 0;
    std::uint32_t parent_begin = 0;
    std::uint32_t parent_count = 0;
    std::uint32_t children = 0;
    bool loaded = false;
    bool has_texts = false;
    Texts texts;
};

struct History {
    std::vector<Node> nodes;
    std::vector<std::uint32_t> parents;  // flat, indexes into nodes
    std::string arena;
};

void keep_texts(History& h, Node& node, const CommitText& c) {
    node.time = c.time;
    std::string_view name, email;
    node.texts.bad_author = !split_signature(c.author_line, name, email);
    node.texts.offset = std::uint32_t(h.arena.size());
    node.texts.author = std::uint32_t(name.size());
    node.texts.email = std::uint32_t(email.size());
    h.arena.append(name).append(email);
    std::size_t before = h.arena.size();
    append_summary(c.message, h.arena);
    node.texts.summary = std::uint32_t(h.arena.size() - before);
    node.has_texts = true;
}

// Node numbers by commit id: open addressing over the id's first bytes,
// with no allocation per entry.
class NodeIndex {
public:
    // The slot for `id`: its node, or kNone for the caller to fill at once
    // (before the next call).
    std::uint32_t& find_or_insert(const git_oid& id, const std::vector<Node>& nodes) {
        if ((used_ + 1) * 2 > slots_.size()) grow(nodes);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = OidHash{}(id) & mask;; i = (i + 1) & mask) {
            std::uint32_t& s = slots_[i];
            if (s == kNone) {
                ++used_;
                return s;
            }
            if (std::memcmp(nodes[s].id.id, id.id, GIT_OID_RAWSZ) == 0) return s;
        }
    }

private:
    std::vector<std::uint32_t> slots_;
    std::size_t used_ = 0;

    void grow(const std::vector<Node>& nodes) {
        std::vector<std::uint32_t> old;
        old.swap(slots_);
        slots_.assign(std::max<std::size_t>(1024, old.size() * 2), kNone);
        std::size_t mask = slots_.size() - 1;
        for (std::uint32_t s : old) {
            if (s == kNone) continue;
            std::size_t i = OidHash{}(nodes[s].id) & mask;
            while (slots_[i] != kNone) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
};

// The commit's text read into `c` (and `raw`, which `c` points into); a
// commit that cannot be read is a damaged history.
GitStatus read_commit(RawObjects& objects, const git_oid& id, std::string& raw, CommitText& c) {
    git_object_t type;
    VELMOR_TRY(found, objects.read(id, raw, type));
    if (found == RawObjects::Found::Missing || type != GIT_OBJECT_COMMIT) return fail(history_incomplete(id));
    parse_commit(raw, c);
    return {};
}

// Reads every commit reachable from `tips`: parents in parent order, and the
// commit times of the tips and of every commit read from its text. Where
// Git's commit-graph file lists a commit, its parents come from the file and
// its text is read only when it becomes a row or is a tip (the file's times
// are cut to 34 bits, so its times are never used). The walk ends quietly
// only at a shallow clone's boundary; any other commit that cannot be read
// fails it.
GitResult<History> walk(git_repository* repo, RawObjects& objects, const std::vector<git_oid>& tips) {
    History h;
    auto shallow = shallow_commits(repo);
    std::optional<CommitGraphFile> file;
    if (shallow.empty()) file = CommitGraphFile::open(git_repository_commondir(repo));

    NodeIndex index;
    std::vector<std::uint32_t> by_position;  // commit-graph position -> node
    if (file) by_position.assign(file->size(), kNone);

    // Parents of every node, flat; each node keeps its range.
    std::vector<std::uint32_t> raw_parents;
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> positions;  // per node: commit-graph position or kNone

    // Every node is keyed by its id, whether it was reached through the
    // graph file or through a commit's text; positions in the file only save
    // look-ups.
    auto add = [&](const git_oid& id, std::uint32_t pos) -> std::uint32_t {
        if (pos != kNone && by_position[pos] != kNone) return by_position[pos];
        std::uint32_t& slot = index.find_or_insert(id, h.nodes);
        if (slot == kNone) {
            slot = std::uint32_t(h.nodes.size());
            Node n;
            n.id = id;
            h.nodes.push_back(n);
            positions.push_back(pos);
            stack.push_back(slot);
        }
        if (pos != kNone) by_position[pos] = slot;
        return slot;
    };

    for (const auto& tip : tips) add(tip, file ? file->position(tip) : kNone);

    std::vector<git_oid> parent_ids;
    std::vector<std::uint32_t> parent_positions;
    std::string raw;
    while (!stack.empty()) {
        std::uint32_t n = stack.back();
        stack.pop_back();
        parent_ids.clear();
        parent_positions.clear();
        std::uint32_t pos = positions[n];
        bool from_file = pos != kNone && file->parents(pos, parent_positions);
        if (from_file) {
            for (auto pp : parent_positions) parent_ids.push_back(file->id(pp));
        } else {
            parent_positions.clear();
            const git_oid id = h.nodes[n].id;
            CommitText c;
            c.parents = &parent_ids;
            VELMOR_CHECK(read_commit(objects, id, raw, c));
            if (shallow.count(id)) parent_ids.clear();
            keep_texts(h, h.nodes[n], c);
        }
        Node& node = h.nodes[n];
        node.loaded = true;
        node.parent_begin = std::uint32_t(raw_parents.size());
        node.parent_count = std::uint32_t(parent_ids.size());
        for (std::size_t i = 0; i < parent_ids.size(); ++i) {
            std::uint32_t pp = i < parent_positions.size() ? parent_positions[i] : kNone;
            if (pp == kNone && file) pp = file->position(parent_ids[i]);
            raw_parents.push_back(add(parent_ids[i], pp));
        }
    }

    h.parents = std::move(raw_parents);
    for (const auto& node : h.nodes)
        for (std::uint32_t i = 0; i < node.parent_count; ++i) ++h.nodes[h.parents[node.parent_begin + i]].children;
    // The tips' times order the rows: read them from the commits.
    for (auto& node : h.nodes) {
        if (node.children || node.has_texts) continue;
        CommitText c;
        VELMOR_CHECK(read_commit(objects, node.id, raw, c));
        keep_texts(h, node, c);
    }
    return h;
}

// The rows' order: newest tip first, every commit after all its children,
// and after a commit the parents it released, the last released first.
std::vector<std::uint32_t> topo_order(History& h, std::size_t limit) {
    std::vector<std::uint32_t> ready;
    for (std::uint32_t i = 0; i < h.nodes.size(); ++i) {
        const Node& n = h.nodes[i];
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
            if (h.nodes[p].children-- == 1) ready.push_back(p);
        }
    }
    return order;
}

// The row texts: kept from the walk, else read from the commit.
GitStatus fill_texts(History& h, RawObjects& objects, Node& node, Row& row, std::string& raw) {
    if (!node.has_texts) {
        CommitText c;
        VELMOR_CHECK(read_commit(objects, node.id, raw, c));
        keep_texts(h, node, c);
    }
    row.time = node.time;
    std::string_view all(h.arena);
    const Texts& t = node.texts;
    std::string_view author = all.substr(t.offset, t.author);
    std::string_view email = all.substr(t.offset + t.author, t.email);
    std::string_view summary = all.substr(t.offset + t.author + t.email, t.summary);
    row.author = !t.bad_author && is_utf8(author) ? std::string(author) : "unknown";
    row.email = !t.bad_author && is_utf8(email) ? std::string(email) : "";
    row.summary = is_utf8(summary) ? std::string(summary) : "";
    return {};
}

}  // namespace

struct Layout::State {
    explicit State(git_repository* repo) : objects(repo) {}

    git_repository* repo;
    RawObjects objects;
    RefScan scan;
    History history;
    std::vector<std::uint32_t> order;
    std::size_t position = 0;  // in `order`: the next commit to place
    std::size_t commits = 0;   // in the history walked, whatever the limit

    std::vector<std::uint32_t> lanes;       // per column: the node it expects next, or kNone
    std::vector<std::uint32_t> run_counts;  // per column
    bool trunk_lane = false;
    bool reserved = false;
    std::uint32_t trunk = kNone;
    std::size_t lane_count = 0;

    // Carried from one row to the next.
    std::vector<std::size_t> expecting, snapshot_opened, opened;
    std::vector<std::uint32_t> snapshot;
    std::size_t prev_lane = 0;
    std::string raw;
    static constexpr unsigned char kOpened = 1, kExpecting = 2;
    std::vector<unsigned char> marks;  // per column, while a row is placed

    Row pending;  // placed, waiting for its connections
    bool have_pending = false;

    std::size_t open_lane() {
        std::size_t lane = 0;
        while (lane < lanes.size() && lanes[lane] != kNone) ++lane;
        if (lane == lanes.size()) lanes.push_back(kNone);
        if (run_counts.size() < lanes.size()) run_counts.resize(lanes.size(), 0);
        run_counts[lane] = 0;
        return lane;
    }

    // Places the commit `n` into `row`, and gives the pending row (when
    // there is one) its connections down to it.
    GitStatus place(std::uint32_t n, Row& row) {
        Node& node = history.nodes[n];
        row.id = node.id;
        row.connections.clear();
        row.refs.clear();
        VELMOR_CHECK(fill_texts(history, objects, node, row, raw));

        expecting.clear();
        for (std::size_t c = 0; c < lanes.size(); ++c)
            if (lanes[c] == n) expecting.push_back(c);
        snapshot.assign(lanes.begin(), lanes.end());

        std::size_t lane;
        if (!expecting.empty()) {
            if (trunk_lane && expecting.front() == 0) {
                lane = 0;
            } else {
                lane = expecting.front();
                for (auto c : expecting)
                    if (run_counts[c] > run_counts[lane]) lane = c;
            }
            for (auto c : expecting) {
                if (c == lane) continue;
                lanes[c] = kNone;
                run_counts[c] = 0;
            }
        } else {
            lane = open_lane();
        }
        lanes[lane] = node.parent_count > 0 ? history.parents[node.parent_begin] : kNone;
        opened.clear();
        for (std::uint32_t i = 1; i < node.parent_count; ++i) {
            std::size_t c = open_lane();
            lanes[c] = history.parents[node.parent_begin + i];
            opened.push_back(c);
        }
        ++run_counts[lane];

        std::size_t width = 0;
        for (auto e : lanes) width += e != kNone ? 1 : 0;
        width = std::max(width, lane + 1);
        lane_count = std::max(lane_count, width);

        row.lane = lane;
        if (auto it = scan.labels.find(node.id); it != scan.labels.end()) row.refs = it->second;

        if (have_pending) {
            auto& prev = pending.connections;
            // The columns opened by the row above and those that reach this
            // row's dot, marked once rather than looked up per column.
            marks.assign(snapshot.size(), 0);
            for (auto c : snapshot_opened)
                if (c < marks.size()) marks[c] |= kOpened;
            for (auto c : expecting) marks[c] |= kExpecting;
            prev.reserve(snapshot.size());
            for (std::size_t c = 0; c < snapshot.size(); ++c) {
                if (c == 0 && reserved) continue;
                std::size_t from = marks[c] & kOpened ? prev_lane : c;
                std::size_t to;
                if (marks[c] & kExpecting)
                    to = lane;
                else if (snapshot[c] == kNone)
                    continue;
                else
                    to = c;
                prev.push_back(Connection{from, to, c});
            }
        }
        if (trunk_lane && n == trunk) reserved = false;
        prev_lane = lane;
        snapshot_opened.swap(opened);
        return {};
    }
};

Layout::Layout(std::unique_ptr<State> state) : state_(std::move(state)) {}
Layout::Layout(Layout&&) noexcept = default;
Layout& Layout::operator=(Layout&&) noexcept = default;
Layout::~Layout() = default;

GitResult<Layout> Layout::start(git_repository* repo, std::size_t limit) {
    auto s = std::make_unique<State>(repo);
    s->repo = repo;
    VELMOR_TRY(scan, refs_by_commit(repo, s->objects));
    s->scan = std::move(scan);
    VELMOR_TRY(history, walk(repo, s->objects, s->scan.tips));
    s->history = std::move(history);
    s->order = topo_order(s->history, limit);
    for (const Node& n : s->history.nodes) s->commits += n.loaded ? 1 : 0;
    // Every row's texts are read here, so that laying the rows out reads no
    // object and cannot fail part way, after a caller sent rows on.
    for (auto n : s->order) {
        Node& node = s->history.nodes[n];
        if (node.has_texts) continue;
        CommitText c;
        VELMOR_CHECK(read_commit(s->objects, node.id, s->raw, c));
        keep_texts(s->history, node, c);
    }
    if (auto tip = refs::trunk_tip(repo)) {
        for (auto n : s->order) {
            if (git_oid_equal(&s->history.nodes[n].id, &*tip)) {
                s->trunk = n;
                break;
            }
        }
    }
    Layout layout(std::move(s));
    layout.restart();
    return layout;
}

void Layout::restart() {
    State& s = *state_;
    s.position = 0;
    s.lanes.clear();
    s.run_counts.clear();
    s.trunk_lane = s.reserved = false;
    if (s.trunk != kNone) {
        s.lanes = {s.trunk};
        s.run_counts = {0};
        s.trunk_lane = s.reserved = true;
    }
    s.lane_count = 0;
    s.expecting.clear();
    s.snapshot_opened.clear();
    s.opened.clear();
    s.prev_lane = 0;
    s.have_pending = false;
}

GitResult<bool> Layout::next(Row& row) {
    State& s = *state_;
    while (s.position < s.order.size()) {
        VELMOR_CHECK(s.place(s.order[s.position++], row));
        // `row` now holds the newest row and the pending row is complete:
        // hand that one over and keep the newest.
        std::swap(row, s.pending);
        if (s.have_pending) return true;
        s.have_pending = true;
    }
    if (!s.have_pending) return false;
    std::swap(row, s.pending);
    s.have_pending = false;
    return true;
}

std::size_t Layout::row_count() const { return state_->order.size(); }

bool Layout::cut() const { return state_->order.size() < state_->commits; }

std::size_t Layout::lane_count() const { return state_->lane_count; }

GitResult<Graph> build(git_repository* repo, std::size_t limit) {
    VELMOR_TRY(layout, Layout::start(repo, limit));
    Graph graph;
    graph.rows.reserve(layout.row_count());
    for (;;) {
        Row row;
        VELMOR_TRY(more, layout.next(row));
        if (!more) break;
        graph.rows.push_back(std::move(row));
    }
    graph.lane_count = layout.lane_count();
    return graph;
}

}  // namespace velmor_core::graph
