#include "velmor_core/model/history.hpp"

#include <git2/sys/hashsig.h>
#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <queue>

#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "velmor_core/model/change.hpp"
#include "velmor_core/model/commit_graph_file.hpp"
#include "velmor_core/model/missing_objects.hpp"
#include "velmor_core/model/plain_reads.hpp"
#include "velmor_core/model/raw_objects.hpp"
#include "velmor_core/model/shallow.hpp"
#include "velmor_core/text.hpp"
#include "oid_index.hpp"

namespace velmor_core::history {

namespace {

using Odb = Owned<git_odb, git_odb_free>;
using OdbObject = Owned<git_odb_object, git_odb_object_free>;
using HashSig = Owned<git_hashsig, git_hashsig_free>;
using Content = std::shared_ptr<const std::string>;

// Room for the bases of delta chains a blame keeps while it reads the
// versions of a file one after another.
constexpr std::size_t kKeptBases = 32u << 20;

std::string summary_of(const git_commit* c) {
    const char* s = git_commit_summary(const_cast<git_commit*>(c));
    if (!s || !is_utf8(s)) return {};
    return s;
}

std::string author_of(const git_commit* c) {
    const git_signature* sig = git_commit_author(c);
    if (!sig || !sig->name || !is_utf8(sig->name)) return "unknown";
    return sig->name;
}

// What the walk keeps of one commit: read from the raw object, so the whole
// history can be ordered without building full commit objects.
struct Node {
    git_oid id{};
    git_oid tree{};
    std::int64_t time = 0;
    std::uint32_t parent_begin = 0;  // into Walk::parents
    std::uint32_t parent_count = 0;
    std::uint32_t children = 0;      // children inside the walk not yet emitted
    std::uint32_t graph_pos = CommitGraphFile::npos;  // place in the commit-graph file
};

// Value of each byte as a hexadecimal digit, or -1.
constexpr std::array<signed char, 256> kHex = [] {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<signed char>(c - 'A' + 10);
    return t;
}();

// Reads 40 hexadecimal digits at the start of text.
bool hex_oid_at(std::string_view text, git_oid& id) {
    if (text.size() < GIT_OID_HEXSZ) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    int bad = 0;
    for (size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
        int hi = kHex[p[2 * i]], lo = kHex[p[2 * i + 1]];
        bad |= hi | lo;
        id.id[i] = static_cast<unsigned char>((hi << 4) | (lo & 0xf));
    }
    return bad >= 0;
}

struct RawOidEq {
    bool operator()(const git_oid& a, const git_oid& b) const noexcept {
        return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0;
    }
};

// Parses the header of a raw commit: tree, parents and committer time.
bool parse_commit_header(std::string_view data, git_oid& tree, std::vector<git_oid>& parents, std::int64_t& time) {
    parents.clear();
    time = 0;
    bool have_tree = false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t eol = data.find('\n', pos);
        if (eol == std::string_view::npos) eol = data.size();
        std::string_view line = data.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty()) break;  // end of the header
        if (line.starts_with("tree ")) {
            have_tree = hex_oid_at(line.substr(5), tree);
        } else if (line.starts_with("parent ")) {
            git_oid p;
            if (!hex_oid_at(line.substr(7), p)) return false;
            parents.push_back(p);
        } else if (line.starts_with("committer ")) {
            size_t gt = line.rfind('>');
            if (gt == std::string_view::npos) continue;
            size_t i = gt + 1;
            while (i < line.size() && line[i] == ' ') ++i;
            bool neg = false;
            if (i < line.size() && line[i] == '-') {
                neg = true;
                ++i;
            }
            std::int64_t t = 0;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') t = t * 10 + (line[i++] - '0');
            time = neg ? -t : t;
        }
    }
    return have_tree;
}

// The text of commit `id`, read into `obj`. A missing commit is the damaged
// history's error where `reached` (another commit names it as a parent),
// libgit2's own error otherwise.
GitResult<std::string_view> read_commit_text(git_odb* odb, const git_oid& id, bool reached, OdbObject& obj) {
    if (int rc = git_odb_read(out(obj), odb, &id); rc < 0) {
        if (rc == GIT_ENOTFOUND && reached)
            return fail(history_incomplete(id));
        return fail(git_failure(rc));
    }
    if (git_odb_object_type(obj.get()) != GIT_OBJECT_COMMIT)
        return fail(own_error("the object " + hex(id) + " is not a commit"));
    return std::string_view(static_cast<const char*>(git_odb_object_data(obj.get())), git_odb_object_size(obj.get()));
}

// Every commit reachable from HEAD, ordered so that a commit comes before its
// parents and otherwise newer commit times come first.
class Walk {
public:
    // `graph` (may be null) answers for the commits it lists, so that they
    // need not be read; it must outlive the walk.
    GitStatus load(git_repository* repo, const git_oid& head, const CommitGraphFile* graph) {
        shallow_ = shallow_commits(repo);
        // The graph file knows nothing of a shallow clone's boundary.
        graph_ = shallow_.empty() ? graph : nullptr;
        if (int rc = git_repository_odb(out(odb_), repo); rc < 0) return fail(git_failure(rc));
        if (graph_) at_pos_.assign(graph_->size(), OidIndex::npos);
        nodes_.reserve(1 << 16);
        std::vector<std::uint32_t> stack;
        stack.push_back(add(head));
        std::vector<git_oid> found;
        std::vector<std::uint32_t> found_pos;
        while (!stack.empty()) {
            std::uint32_t at = stack.back();
            stack.pop_back();
            VELMOR_CHECK(read(at, found, found_pos));
            std::size_t count = found_pos.empty() ? found.size() : found_pos.size();
            for (std::size_t k = 0; k < count; ++k) {
                std::uint32_t idx = static_cast<std::uint32_t>(nodes_.size());
                std::uint32_t pos = found_pos.empty() ? CommitGraphFile::npos : found_pos[k];
                std::uint32_t known = found_pos.empty() ? find_or_add(found[k], pos, idx) : find_or_add_at(pos, idx);
                if (known != OidIndex::npos) {
                    parents_.push_back(known);
                    nodes_[known].children++;
                    continue;
                }
                Node n;
                n.id = found_pos.empty() ? found[k] : graph_->id(pos);
                n.graph_pos = pos;
                nodes_.push_back(n);
                parents_.push_back(idx);
                nodes_[idx].children++;
                stack.push_back(idx);
            }
        }
        return {};
    }

    // Emits the commits in order; `visit` returns false to stop.
    template <class F>
    GitStatus each(F&& visit) {
        auto newer = [this](std::uint32_t a, std::uint32_t b) {
            if (nodes_[a].time != nodes_[b].time) return nodes_[a].time < nodes_[b].time;
            return a > b;  // equal times: the one found first goes first
        };
        std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(newer)> ready(newer);
        for (std::uint32_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].children == 0) ready.push(i);
        while (!ready.empty()) {
            std::uint32_t at = ready.top();
            ready.pop();
            VELMOR_TRY(go_on, visit(nodes_[at]));
            if (!go_on) break;
            const Node& n = nodes_[at];
            for (std::uint32_t k = 0; k < n.parent_count; ++k) {
                std::uint32_t p = parents_[n.parent_begin + k];
                if (--nodes_[p].children == 0) ready.push(p);
            }
        }
        return {};
    }

    bool is_shallow(const git_oid& id) const { return shallow_.count(id) != 0; }
    const Node* first_parent(const Node& n) const {
        return n.parent_count ? &nodes_[parents_[n.parent_begin]] : nullptr;
    }

private:
    // The node of a commit, or npos after remembering it at `idx`. Commits
    // the graph file lists are known by their place in it (found here and
    // returned in `pos`), the others by id.
    std::uint32_t find_or_add(const git_oid& id, std::uint32_t& pos, std::uint32_t idx) {
        if (graph_) {
            pos = graph_->position(id);
            if (pos != CommitGraphFile::npos) return find_or_add_at(pos, idx);
        }
        return index_.find_or_add(id, idx);
    }
    std::uint32_t find_or_add_at(std::uint32_t pos, std::uint32_t idx) {
        std::uint32_t& slot = at_pos_[pos];
        if (slot != OidIndex::npos) return slot;
        slot = idx;
        return OidIndex::npos;
    }

    std::uint32_t add(const git_oid& id) {
        std::uint32_t idx = static_cast<std::uint32_t>(nodes_.size());
        Node n;
        n.id = id;
        (void)find_or_add(id, n.graph_pos, idx);
        nodes_.push_back(n);
        return idx;
    }

    // Reads the commit at `at`: its tree, time and (outside a shallow
    // boundary) its parents, from the graph file when it lists the commit;
    // records where its parents begin. `parent_pos` receives the parents'
    // places in the graph file when they came from it, and is empty
    // otherwise.
    GitStatus read(std::uint32_t at, std::vector<git_oid>& parents, std::vector<std::uint32_t>& parent_pos) {
        parent_pos.clear();
        if (graph_) {
            Node& n = nodes_[at];
            std::uint32_t pos = n.graph_pos != CommitGraphFile::npos ? n.graph_pos : graph_->position(n.id);
            if (pos != CommitGraphFile::npos && graph_->parents(pos, parent_pos)) {
                n.graph_pos = pos;
                n.tree = graph_->tree(pos);
                n.time = graph_->time(pos);
                parents.clear();
                n.parent_begin = static_cast<std::uint32_t>(parents_.size());
                n.parent_count = static_cast<std::uint32_t>(parent_pos.size());
                return {};
            }
            // An inconsistent entry: the commit itself is read instead (it
            // stays known by its place).
            parent_pos.clear();
        }
        git_oid id = nodes_[at].id;
        OdbObject obj;
        VELMOR_TRY(data, read_commit_text(odb_.get(), id, at != 0, obj));
        Node& n = nodes_[at];
        if (!parse_commit_header(data, n.tree, parents, n.time))
            return fail(own_error("the commit " + hex(id) + " cannot be read"));
        if (!shallow_.empty() && shallow_.count(id)) parents.clear();
        n.parent_begin = static_cast<std::uint32_t>(parents_.size());
        n.parent_count = static_cast<std::uint32_t>(parents.size());
        return {};
    }

    Odb odb_;
    const CommitGraphFile* graph_ = nullptr;
    std::vector<std::uint32_t> at_pos_;  // node of each commit the graph file lists
    std::unordered_set<git_oid, OidHash, OidEq> shallow_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> parents_;
    OidIndex index_;
};

// A path that libgit2's pathspec matches only as itself or as a folder of
// files below it, so comparing the tree entries at that path decides whether
// a diff limited to it is empty.
bool literal_path(const std::string& path) {
    // Besides wildcards and escapes, the pathspec reader drops trailing
    // white space, reads a leading "!" as negation and a leading "#" as a
    // comment, and a trailing "/" as "folders only".
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.back() == ' ' || path.front() == '!' ||
        path.front() == '#')
        return false;
    for (char c : path)
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '\t' || c == '\n' || c == '\r' ||
            c == '\v' || c == '\f')
            return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

struct EntryAt {
    bool present = false;
    git_oid id{};
    git_filemode_t mode = GIT_FILEMODE_UNREADABLE;
    bool operator==(const EntryAt& o) const {
        if (present != o.present) return false;
        return !present || (mode == o.mode && git_oid_equal(&id, &o.id));
    }
};

// The mode libgit2 reports for a tree entry written with `mode`.
git_filemode_t normalized_mode(unsigned mode) {
    if ((mode & 0170000) == 0040000) return GIT_FILEMODE_TREE;
    if (mode & 0100) return GIT_FILEMODE_BLOB_EXECUTABLE;
    if ((mode & 0170000) == 0160000) return GIT_FILEMODE_COMMIT;
    if ((mode & 0170000) == 0120000) return GIT_FILEMODE_LINK;
    return GIT_FILEMODE_BLOB;
}

// Calls `f(name, mode, id)` for each entry of a tree's raw text, in its
// order, until `f` returns false; false when the text is not a tree's.
template <typename F>
bool each_raw_entry(std::string_view tree, F&& f) {
    const char* p = tree.data();
    const char* end = p + tree.size();
    while (p < end) {
        unsigned mode = 0;
        const char* space = p;
        while (space < end && *space >= '0' && *space <= '7' && mode <= 07777777)
            mode = mode * 8 + unsigned(*space++ - '0');
        if (space == p || space >= end || *space != ' ') return false;
        const char* name = space + 1;
        const char* nul = static_cast<const char*>(std::memchr(name, '\0', std::size_t(end - name)));
        if (!nul || nul == name || end - nul < 1 + GIT_OID_RAWSZ) return false;
        git_oid id;
        std::memcpy(id.id, nul + 1, GIT_OID_RAWSZ);
        if (!f(std::string_view(name, std::size_t(nul - name)), normalized_mode(mode), id)) return true;
        p = nul + 1 + GIT_OID_RAWSZ;
    }
    return true;
}

// A tree entry: its name, its mode as libgit2 gives it, its id.
struct TreeItem {
    std::string_view name;
    git_filemode_t mode;
    git_oid id;
};

// The entries of tree `id`, in the tree's order, their names kept in `names`:
// from the tree's raw text where `objects` (when given) can read it, else
// from libgit2, which also words what is wrong.
GitStatus list_tree(git_repository* repo, RawObjects* objects, const git_oid& id, std::string& names,
                    std::vector<TreeItem>& items) {
    items.clear();
    if (objects) {
        git_object_t type = GIT_OBJECT_INVALID;
        auto found = objects->read(id, names, type);
        if (!found.ok()) return fail(found.error());
        if (*found == RawObjects::Found::Yes && type == GIT_OBJECT_TREE &&
            each_raw_entry(names, [&](std::string_view name, git_filemode_t mode, const git_oid& entry) {
                items.push_back({name, mode, entry});
                return true;
            }))
            return {};
        items.clear();
    }
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo, &id); rc < 0) return fail(git_failure(rc));
    const size_t n = git_tree_entrycount(tree.get());
    names.clear();
    for (size_t i = 0; i < n; ++i) names += git_tree_entry_name(git_tree_entry_byindex(tree.get(), i));
    std::size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
        const std::size_t length = std::strlen(git_tree_entry_name(e));
        items.push_back({std::string_view(names).substr(at, length), git_tree_entry_filemode(e), *git_tree_entry_id(e)});
        at += length;
    }
    return {};
}

// The entry at one path in many trees, remembering each subtree it has
// looked into: commits that share a subtree cost one lookup.
class PathEntries {
public:
    // `objects`, when given, reads the trees (libgit2 where it cannot).
    PathEntries(git_repository* repo, const std::string& path, RawObjects* objects = nullptr)
        : repo_(repo), objects_(objects) {
        size_t start = 0;
        while (true) {
            size_t slash = path.find('/', start);
            parts_.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        memo_.resize(parts_.size());
    }

    GitResult<EntryAt> at(const git_oid& tree) {
        // Walks ask for a commit's tree and then for its parent's, which is
        // the next commit's own: the last few answers are kept here, and
        // root trees are not remembered otherwise (they are rarely shared).
        for (const auto& [id, entry] : recent_)
            if (std::memcmp(id.id, tree.id, GIT_OID_RAWSZ) == 0) return entry;
        VELMOR_TRY(found, lookup(tree, 0));
        recent_[next_recent_] = {tree, found};
        next_recent_ = (next_recent_ + 1) % recent_.size();
        return found;
    }

private:
    GitResult<EntryAt> lookup(const git_oid& tree_id, size_t depth) {
        auto& memo = memo_[depth];
        if (depth > 0)
            if (auto hit = memo.find(tree_id); hit != memo.end()) return hit->second;
        VELMOR_CHECK(list_tree(repo_, objects_, tree_id, names_, items_));
        EntryAt found;
        for (const TreeItem& e : items_) {
            if (e.name != parts_[depth]) continue;
            if (depth + 1 == parts_.size()) {
                found.present = true;
                found.id = e.id;
                found.mode = e.mode;
            } else if (e.mode == GIT_FILEMODE_TREE) {
                const git_oid sub = e.id;  // (the listing is read again below)
                VELMOR_TRY(below, lookup(sub, depth + 1));
                found = below;
            }
            break;
        }
        if (depth > 0) memo.emplace(tree_id, found);
        return found;
    }

    git_repository* repo_;
    RawObjects* objects_;
    std::string names_;
    std::vector<TreeItem> items_;
    std::vector<std::string> parts_;
    std::vector<std::unordered_map<git_oid, EntryAt, OidHash, RawOidEq>> memo_;
    std::array<std::pair<git_oid, EntryAt>, 4> recent_{};
    size_t next_recent_ = 0;
};

// Hands buffers to libgit2's diff as blobs, without hashing them: its diff
// of two buffers first works out both ids (a collision-checking SHA-1 of
// each, which cost blame as much as the diff itself). The blobs come from an
// object database of their own holding nothing else, each under an id of
// its own that no real object has. Only for use while hash checks are off
// (PlainReads), as an id that is not the content's is refused otherwise
// (and the diffs then hash their texts after all).
class BufferBlobs {
public:
    BufferBlobs() {
        backend_.base.version = GIT_ODB_BACKEND_VERSION;
        backend_.base.read = read;
        backend_.base.read_header = read_header;
        backend_.base.exists = exists;
        backend_.base.free = [](git_odb_backend*) {};  // owned here
        if (git_odb_new(out(odb_)) < 0) return;
        if (git_odb_add_backend(odb_.get(), &backend_.base, 1) < 0) {
            odb_.reset();
            return;
        }
        if (git_repository_wrap_odb(out(repo_), odb_.get()) < 0) repo_.reset();
    }
    ~BufferBlobs() {
        // The repository and the database go first: the backend lives here.
        repo_.reset();
        odb_.reset();
    }
    BufferBlobs(const BufferBlobs&) = delete;
    BufferBlobs& operator=(const BufferBlobs&) = delete;

    // A blob with a copy of the bytes; null when libgit2 could not make one.
    Blob blob(const char* data, std::size_t size) {
        Blob made;
        if (!repo_) return made;
        git_oid id;
        std::memset(id.id, 0xff, sizeof id.id);
        std::uint64_t n = ++count_;
        std::memcpy(id.id + sizeof id.id - sizeof n, &n, sizeof n);
        backend_.id = id;
        backend_.data = data;
        backend_.size = size;
        if (git_blob_lookup(out(made), repo_.get(), &id) < 0) made.reset();
        backend_.data = nullptr;
        backend_.size = 0;
        return made;
    }

private:
    struct Backend {
        git_odb_backend base{};  // first: libgit2 hands back its address
        git_oid id{};
        const char* data = nullptr;
        std::size_t size = 0;
    };
    static Backend* of(git_odb_backend* b) { return reinterpret_cast<Backend*>(b); }
    static bool holds(Backend* b, const git_oid* id) { return b->data && git_oid_equal(&b->id, id); }
    static int read(void** data, size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
        Backend* self = of(b);
        if (!holds(self, id)) return GIT_ENOTFOUND;
        void* copy = git_odb_backend_data_alloc(b, self->size ? self->size : 1);
        if (!copy) return -1;
        if (self->size) std::memcpy(copy, self->data, self->size);
        *data = copy;
        *size = self->size;
        *type = GIT_OBJECT_BLOB;
        return 0;
    }
    static int read_header(size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
        Backend* self = of(b);
        if (!holds(self, id)) return GIT_ENOTFOUND;
        *size = self->size;
        *type = GIT_OBJECT_BLOB;
        return 0;
    }
    static int exists(git_odb_backend* b, const git_oid* id) { return holds(of(b), id) ? 1 : 0; }

    Backend backend_;
    Odb odb_;
    Repository repo_;
    std::uint64_t count_ = 0;
};

bool ignores_case(git_repository* repo) {
    Config cfg;
    if (git_repository_config_snapshot(out(cfg), repo) < 0) return false;
    int value = 0;
    if (git_config_get_bool(&value, cfg.get(), "core.ignorecase") < 0) return false;
    return value != 0;
}

// The diff of one commit against its first parent (the empty tree for a
// root or shallow commit), limited to `path`. None when nothing matched.
GitResult<std::optional<Touch>> touch_of(git_repository* repo, const git_oid& id, bool parentless,
                                         const std::string& path) {
    VELMOR_TRY(commit, lookup_commit(repo, id));
    VELMOR_TRY(tree, commit_tree(commit.get()));
    Tree old_tree;
    if (!parentless) {
        Commit parent;
        if (git_commit_parent(out(parent), commit.get(), 0) == 0) {
            VELMOR_TRY(t, commit_tree(parent.get()));
            old_tree = std::move(t);
        }
    }
    git_diff_options opts;
    git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
    std::string spec = path;
    char* specs[] = {spec.data()};
    opts.pathspec.strings = specs;
    opts.pathspec.count = 1;
    Diff diff;
    if (int rc = git_diff_tree_to_tree(out(diff), repo, old_tree.get(), tree.get(), &opts); rc < 0)
        return fail(git_failure(rc));
    DiffStats stats;
    if (int rc = git_diff_get_stats(out(stats), diff.get()); rc < 0) return fail(git_failure(rc));
    if (git_diff_stats_files_changed(stats.get()) == 0) return std::optional<Touch>();
    Touch t;
    t.id = id;
    t.short_ = short_hex(id);
    t.summary = summary_of(commit.get());
    t.author = author_of(commit.get());
    t.path = path;
    t.time = git_commit_time(commit.get());
    t.additions = git_diff_stats_insertions(stats.get());
    t.deletions = git_diff_stats_deletions(stats.get());
    return std::optional<Touch>(std::move(t));
}

// Splits text into lines at line feeds, dropping a carriage return before
// each; a final line feed makes no extra empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        size_t end = eol == std::string::npos ? text.size() : eol;
        size_t len = end - pos;
        if (eol != std::string::npos && len > 0 && text[end - 1] == '\r') --len;
        lines.emplace_back(text, pos, len);
        if (eol == std::string::npos) break;
        pos = eol + 1;
    }
    return lines;
}

}  // namespace

GitResult<std::vector<Touch>> file_history(git_repository* repo, const std::string& path, std::size_t limit) {
    git_oid head;
    if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0) return fail(git_failure(rc));
    PlainReads plain;
    std::optional<CommitGraphFile> graph;
    if (const char* common = git_repository_commondir(repo)) {
        std::string dir = common;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        graph = CommitGraphFile::open(dir);
    }
    Walk walk;
    VELMOR_CHECK(walk.load(repo, head, graph ? &*graph : nullptr));

    // A plain path is decided by the tree entries at it, and first by the
    // graph file's changed-path filters where they rule a commit out.
    std::optional<PathEntries> entries;
    std::optional<CommitGraphFile::PathQuery> query;
    if (literal_path(path) && !ignores_case(repo)) {
        entries.emplace(repo, path);
        if (graph) query = graph->path_query(path);
    }

    std::vector<Touch> result;
    VELMOR_CHECK(walk.each([&](const Node& n) -> GitResult<bool> {
        if (result.size() >= limit) return false;
        if (query && n.graph_pos != CommitGraphFile::npos && !graph->may_have_changed(n.graph_pos, *query)) return true;
        const Node* parent = walk.first_parent(n);
        if (entries) {
            VELMOR_TRY(now, entries->at(n.tree));
            EntryAt before;
            if (parent) {
                VELMOR_TRY(b, entries->at(parent->tree));
                before = b;
            }
            if (now == before) return true;
        }
        VELMOR_TRY(touch, touch_of(repo, n.id, parent == nullptr, path));
        if (touch) result.push_back(std::move(*touch));
        return true;
    }));
    return result;
}

namespace {

// ---- blame ----
//
// Git's own blame, without move and copy detection: starting from HEAD's
// version, every line is passed down to a parent as long as the parent has
// it unchanged (by a diff of the two versions); the lines a commit changed
// against all its parents stay with that commit. Commits are taken newest
// first, a parent with the very same file takes all of a commit's lines at
// once, and a file that is missing in a parent is followed through a rename.
// Where the repository has a commit-graph file, commits are read from it, and
// a commit whose changed-path filter rules the file out hands all its lines
// to its first parent without looking at either tree, as git's blame does.

struct Lines {
    std::size_t lno = 0;    // first line in the blamed (final) file, from 0
    std::size_t s_lno = 0;  // first line in the suspect's version, from 0
    std::size_t n = 0;
};

struct Suspect {
    git_oid commit{};
    std::string path;
    git_oid blob{};
    std::int64_t time = 0;
    std::vector<Lines> lines;  // ordered by s_lno, not overlapping
};

struct CommitFacts {
    git_oid tree{};
    std::int64_t time = 0;
    std::vector<git_oid> parents;  // none for a shallow commit
    std::uint32_t graph_pos = CommitGraphFile::npos;
};

class Blamer {
public:
    explicit Blamer(git_repository* repo, std::function<bool(const git_oid&)> passes = {})
        : repo_(repo), shallow_(shallow_commits(repo)), passes_(std::move(passes)) {
        // A shallow repository's graph file may list parents it does not
        // have; there every commit is read.
        if (!shallow_.empty()) return;
        if (const char* common = git_repository_commondir(repo)) {
            std::string dir = common;
            if (!dir.empty() && dir.back() != '/') dir += '/';
            graph_ = CommitGraphFile::open(dir);
        }
        use_filters_ = graph_.has_value() && !ignores_case(repo);
    }

    // The blamed spans in line order; `content` receives HEAD's version of
    // the file.
    GitResult<std::vector<std::pair<Lines, git_oid>>> run(const git_oid& head, const std::string& path,
                                                          std::string& content) {
        if (int rc = git_repository_odb(out(odb_), repo_); rc < 0) return fail(git_failure(rc));
        VELMOR_TRY(facts, commit_facts(head));
        Tree tree;
        if (int rc = git_tree_lookup(out(tree), repo_, &facts.tree); rc < 0) return fail(git_failure(rc));
        TreeEntry entry;
        if (int rc = git_tree_entry_bypath(out(entry), tree.get(), path.c_str()); rc < 0) return fail(git_failure(rc));
        git_oid blob_id = *git_tree_entry_id(entry.get());
        objects_ = std::make_unique<RawObjects>(repo_);
        objects_->keep_delta_bases(kKeptBases);
        // Versions are read as git's blame reads them: the pack index is
        // trusted (libgit2's checks are off too, see PlainReads).
        objects_->check_ids(false);
        objects_->read_scattered();
        VELMOR_TRY(newest, blob(blob_id));
        content = *newest;
        std::size_t count = line_count(content);
        std::vector<std::pair<Lines, git_oid>> done;
        if (count == 0) return done;

        std::size_t first = suspect_for(head, path, blob_id, facts.time);
        add_lines(first, {Lines{0, 0, count}});
        while (!queue_.empty()) {
            std::size_t at = queue_.top().second;
            queue_.pop();
            queued_[at] = false;
            if (suspects_[at].lines.empty()) continue;
            VELMOR_CHECK(pass_blame(at));
            for (const Lines& l : suspects_[at].lines) done.push_back({l, suspects_[at].commit});
            suspects_[at].lines.clear();
        }
        std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first.lno < b.first.lno; });
        return done;
    }

private:
    static std::size_t line_count(const std::string& text) {
        const char* data = text.data();
        std::size_t size = text.size();
        if (size == 0) return 0;
        std::size_t n = static_cast<std::size_t>(std::count(data, data + size, '\n'));
        return data[size - 1] == '\n' ? n : n + 1;
    }

    GitResult<CommitFacts> commit_facts(const git_oid& id) {
        if (auto hit = facts_.find(id); hit != facts_.end()) return hit->second;
        if (graph_) {
            std::uint32_t pos = graph_->position(id);
            std::vector<std::uint32_t> parents;
            if (pos != CommitGraphFile::npos && graph_->parents(pos, parents)) {
                CommitFacts f;
                f.graph_pos = pos;
                f.tree = graph_->tree(pos);
                f.time = graph_->time(pos);
                for (std::uint32_t p : parents) f.parents.push_back(graph_->id(p));
                facts_.emplace(id, f);
                return f;
            }
        }
        OdbObject obj;
        VELMOR_TRY(data, read_commit_text(odb_.get(), id, !facts_.empty(), obj));
        CommitFacts f;
        if (!parse_commit_header(data, f.tree, f.parents, f.time))
            return fail(own_error("the commit " + hex(id) + " cannot be read"));
        if (shallow_.count(id)) f.parents.clear();
        facts_.emplace(id, f);
        return f;
    }

    std::size_t suspect_for(const git_oid& commit, const std::string& path, const git_oid& blob, std::int64_t time) {
        auto& list = by_commit_[commit];
        for (std::size_t i : list)
            if (suspects_[i].path == path) return i;
        Suspect s;
        s.commit = commit;
        s.path = path;
        s.blob = blob;
        s.time = time;
        suspects_.push_back(std::move(s));
        queued_.push_back(false);
        list.push_back(suspects_.size() - 1);
        return suspects_.size() - 1;
    }

    // Hands lines to a suspect, keeping its list ordered, and queues it.
    void add_lines(std::size_t at, std::vector<Lines> more) {
        if (more.empty()) return;
        auto& lines = suspects_[at].lines;
        if (lines.empty()) {
            lines = std::move(more);
        } else {
            std::size_t mid = lines.size();
            lines.insert(lines.end(), more.begin(), more.end());
            std::inplace_merge(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(mid), lines.end(),
                               [](const Lines& a, const Lines& b) { return a.s_lno < b.s_lno; });
        }
        if (!queued_[at]) {
            queued_[at] = true;
            queue_.push({{suspects_[at].time, -static_cast<std::int64_t>(++seq_)}, at});
        }
    }

    // Whether the commit's changed-path filter shows the file the same as in
    // its first parent.
    bool unchanged_in_first_parent(const CommitFacts& facts, const std::string& path) {
        if (!use_filters_ || facts.graph_pos == CommitGraphFile::npos || facts.parents.empty()) return false;
        auto it = queries_.find(path);
        if (it == queries_.end()) it = queries_.emplace(path, graph_->path_query(path)).first;
        return it->second && !graph_->may_have_changed(facts.graph_pos, *it->second);
    }

    PathEntries& entries_for(const std::string& path) {
        auto it = entries_.find(path);
        if (it == entries_.end()) it = entries_.emplace(path, PathEntries(repo_, path, objects_.get())).first;
        return it->second;
    }

    struct Origin {
        bool found = false;
        std::string path;
        git_oid blob{};
    };

    static bool same_kind(git_filemode_t a, git_filemode_t b) { return (a & 0170000) == (b & 0170000); }

    // The file in the parent under the same name, unless it is missing there
    // or is of another kind (a folder, a symlink for a file).
    GitResult<Origin> same_name(const CommitFacts& parent, const Suspect& s, git_filemode_t mode) {
        VELMOR_TRY(e, entries_for(s.path).at(parent.tree));
        Origin o;
        if (e.present && e.mode != GIT_FILEMODE_TREE && same_kind(e.mode, mode)) {
            o.found = true;
            o.path = s.path;
            o.blob = e.id;
        }
        return o;
    }

    // The file the parent had under another name, when the commit renamed
    // it: among the files the commit deleted, the very same content, else
    // the most alike one at least half alike. Only the blamed file is
    // matched, as git's blame does, rather than every file of the commit.
    struct Gone {
        std::string path;
        git_oid blob;
    };

    // The files of `old_id` that `new_id` no longer has at their path, in
    // path order; folders the two trees share are not opened.
    GitStatus deleted_files(const git_oid& old_id, const git_oid* new_id, const std::string& prefix,
                            std::vector<Gone>& gone) {
        std::string old_names, new_names;
        std::vector<TreeItem> old_items, new_items;
        VELMOR_CHECK(list_tree(repo_, objects_.get(), old_id, old_names, old_items));
        std::unordered_map<std::string_view, const TreeItem*> now_items;
        if (new_id) {
            VELMOR_CHECK(list_tree(repo_, objects_.get(), *new_id, new_names, new_items));
            for (const TreeItem& e : new_items) now_items.emplace(e.name, &e);
        }
        for (const TreeItem& e : old_items) {
            auto hit = now_items.find(e.name);
            const TreeItem* now = hit == now_items.end() ? nullptr : hit->second;
            if (now && git_oid_equal(&e.id, &now->id)) continue;
            std::string path = prefix + std::string(e.name);
            if (e.mode == GIT_FILEMODE_TREE) {
                bool still_tree = now && now->mode == GIT_FILEMODE_TREE;
                VELMOR_CHECK(deleted_files(e.id, still_tree ? &now->id : nullptr, path + "/", gone));
            } else if (same_kind(e.mode, GIT_FILEMODE_BLOB) && (!now || !same_kind(now->mode, GIT_FILEMODE_BLOB))) {
                gone.push_back(Gone{std::move(path), e.id});
            }
        }
        return {};
    }

    // The similarity signature of a version, made once: the same deleted
    // versions come up again at every merge of a branch older than the
    // rename. Null for content too small or too plain to compare.
    GitResult<const git_hashsig*> signature(const git_oid& id) {
        if (auto hit = signatures_.find(id); hit != signatures_.end()) return static_cast<const git_hashsig*>(hit->second.get());
        VELMOR_TRY(content, blob(id));
        HashSig sig;
        const auto flags = static_cast<git_hashsig_option_t>(GIT_HASHSIG_SMART_WHITESPACE | GIT_HASHSIG_ALLOW_SMALL_FILES);
        if (git_hashsig_create(out(sig), content->data(), content->size(), flags) < 0)
            sig.reset();
        return static_cast<const git_hashsig*>(signatures_.emplace(id, std::move(sig)).first->second.get());
    }

    GitResult<Origin> renamed(const CommitFacts& parent, const CommitFacts& child, const Suspect& s) {
        std::vector<Gone> gone;
        VELMOR_CHECK(deleted_files(parent.tree, &child.tree, "", gone));
        Origin o;
        for (const Gone& g : gone) {
            if (git_oid_equal(&g.blob, &s.blob)) {
                o.found = true;
                o.path = g.path;
                o.blob = g.blob;
                return o;
            }
        }
        if (gone.empty()) return o;
        VELMOR_TRY(sig, signature(s.blob));
        if (!sig) return o;
        int best = 49;  // below git's rename threshold of 50
        for (const Gone& g : gone) {
            VELMOR_TRY(other, signature(g.blob));
            if (!other) continue;
            int score = git_hashsig_compare(sig, other);
            if (score > best) {
                best = score;
                o.found = true;
                o.path = g.path;
                o.blob = g.blob;
            }
        }
        return o;
    }

    GitStatus pass_blame(std::size_t at) {
        const git_oid commit = suspects_[at].commit;
        if (passes_ && !passes_(commit)) return {};  // a boundary keeps its lines
        VELMOR_TRY(facts, commit_facts(commit));
        std::size_t np = facts.parents.size();
        if (np == 0) return {};
        if (unchanged_in_first_parent(facts, suspects_[at].path)) {
            VELMOR_TRY(first, commit_facts(facts.parents[0]));
            std::size_t p = suspect_for(facts.parents[0], suspects_[at].path, suspects_[at].blob, first.time);
            std::vector<Lines> all = std::move(suspects_[at].lines);
            suspects_[at].lines.clear();
            add_lines(p, std::move(all));
            return {};
        }
        git_filemode_t mode = GIT_FILEMODE_BLOB;
        {
            VELMOR_TRY(e, entries_for(suspects_[at].path).at(facts.tree));
            if (e.present) mode = e.mode;
        }
        std::vector<Origin> origins(np);
        std::vector<CommitFacts> parents(np);
        for (std::size_t i = 0; i < np; ++i) {
            VELMOR_TRY(pf, commit_facts(facts.parents[i]));
            parents[i] = std::move(pf);
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < np; ++i) {
                if (origins[i].found) continue;
                Origin o;
                if (pass == 0) {
                    VELMOR_TRY(found, same_name(parents[i], suspects_[at], mode));
                    o = std::move(found);
                } else {
                    VELMOR_TRY(found, renamed(parents[i], facts, suspects_[at]));
                    o = std::move(found);
                }
                if (!o.found) continue;
                if (git_oid_equal(&o.blob, &suspects_[at].blob)) {
                    // The parent has this very file: it takes every line.
                    std::size_t p = suspect_for(facts.parents[i], o.path, o.blob, parents[i].time);
                    std::vector<Lines> all = std::move(suspects_[at].lines);
                    suspects_[at].lines.clear();
                    add_lines(p, std::move(all));
                    return {};
                }
                bool same = false;
                for (std::size_t j = 0; j < i; ++j)
                    if (origins[j].found && git_oid_equal(&origins[j].blob, &o.blob)) same = true;
                if (!same) origins[i] = std::move(o);
            }
        }
        for (std::size_t i = 0; i < np; ++i) {
            if (!origins[i].found) continue;
            std::size_t p = suspect_for(facts.parents[i], origins[i].path, origins[i].blob, parents[i].time);
            VELMOR_CHECK(pass_to_parent(at, p));
            if (suspects_[at].lines.empty()) break;
        }
        return {};
    }

    struct Hunk {
        std::size_t a, ca, b, cb;  // from 0: parent start and count, suspect start and count
    };

    static int on_hunk(const git_diff_delta*, const git_diff_hunk* h, void* payload) {
        auto* hunks = static_cast<std::vector<Hunk>*>(payload);
        std::size_t a = h->old_lines ? static_cast<std::size_t>(h->old_start) - 1 : static_cast<std::size_t>(h->old_start);
        std::size_t b = h->new_lines ? static_cast<std::size_t>(h->new_start) - 1 : static_cast<std::size_t>(h->new_start);
        hunks->push_back(Hunk{a, static_cast<std::size_t>(h->old_lines), b, static_cast<std::size_t>(h->new_lines)});
        return 0;
    }

    // The versions of the file read last: a parent's version is usually the
    // next one diffed against its own parent. Each is handed out as a handle
    // of its own, so a version taken out of the ring while a diff still uses
    // it stays alive until that diff is done.
    GitResult<Content> blob(const git_oid& id) {
        for (const auto& [held_id, held] : blobs_)
            if (held && git_oid_equal(&held_id, &id)) return held;
        auto text = std::make_shared<std::string>();
        git_object_t type = GIT_OBJECT_INVALID;
        auto found = objects_->read(id, *text, type);
        if (!found.ok()) return fail(found.error());
        if (*found == RawObjects::Found::Missing || type != GIT_OBJECT_BLOB) {
            // libgit2 words what is wrong with it (a missing object, another
            // kind of object).
            Blob other;
            if (int rc = git_blob_lookup(out(other), repo_, &id); rc < 0) return fail(git_failure(rc));
            text->assign(static_cast<const char*>(git_blob_rawcontent(other.get())),
                         static_cast<std::size_t>(git_blob_rawsize(other.get())));
        }
        next_blob_ = (next_blob_ + 1) % blobs_.size();
        blobs_[next_blob_] = {id, text};
        return Content(std::move(text));
    }

    // Leaves out the end both versions share, in whole blocks of 1 KiB and
    // back to the start of a line, as git's own diff does before it hands
    // the two texts to xdiff. Leaving out more (a shared head as well) would
    // be faster, but xdiff weighs how common a line is by the length of what
    // it is given, and on repetitive text (blank lines, braces) its answer
    // then parts from git's.
    static void trim_common_tail(const char* a, std::size_t& na, const char* b, std::size_t& nb) {
        constexpr std::size_t kBlock = 1024;
        std::size_t trimmed = 0;
        const std::size_t smaller = std::min(na, nb);
        while (trimmed + kBlock <= smaller &&
               std::memcmp(a + na - trimmed - kBlock, b + nb - trimmed - kBlock, kBlock) == 0)
            trimmed += kBlock;
        // The trimmed part keeps everything up to its first line end.
        const char* end = a + na - trimmed;
        std::size_t kept = 0;
        while (kept < trimmed)
            if (end[kept++] == '\n') break;
        na -= trimmed - kept;
        nb -= trimmed - kept;
    }

    // Lines the parent has unchanged go to the parent; the others stay.
    GitStatus pass_to_parent(std::size_t at, std::size_t parent) {
        VELMOR_TRY(mine, blob(suspects_[at].blob));
        VELMOR_TRY(theirs, blob(suspects_[parent].blob));
        git_diff_options opts;
        git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
        opts.context_lines = 0;
        opts.interhunk_lines = 0;
        opts.flags = GIT_DIFF_FORCE_TEXT | GIT_DIFF_INDENT_HEURISTIC;
        std::vector<Hunk> hunks;
        const char* a = theirs->data();
        const char* b = mine->data();
        std::size_t na = theirs->size();
        std::size_t nb = mine->size();
        trim_common_tail(a, na, b, nb);
        Blob old_part = buffers_.blob(a, na), new_part = buffers_.blob(b, nb);
        int rc = old_part && new_part ? git_diff_blobs(old_part.get(), nullptr, new_part.get(), nullptr, &opts, nullptr,
                                                       nullptr, on_hunk, nullptr, &hunks)
                                      : git_diff_buffers(a, na, nullptr, b, nb, nullptr, &opts, nullptr, nullptr,
                                                         on_hunk, nullptr, &hunks);
        if (rc < 0) return fail(git_failure(rc));

        // Unchanged stretches of the suspect's lines with the shift to the
        // parent's numbering, between the changed ones.
        struct Stretch {
            std::size_t begin, end;
            std::ptrdiff_t shift;
            bool same;
        };
        std::vector<Stretch> stretches;
        std::size_t t = 0;
        std::ptrdiff_t shift = 0;
        for (const Hunk& h : hunks) {
            if (h.b > t) stretches.push_back({t, h.b, shift, true});
            if (h.cb > 0) stretches.push_back({h.b, h.b + h.cb, 0, false});
            t = h.b + h.cb;
            shift = static_cast<std::ptrdiff_t>(h.a + h.ca) - static_cast<std::ptrdiff_t>(h.b + h.cb);
        }
        stretches.push_back({t, SIZE_MAX, shift, true});

        std::vector<Lines> keep, give;
        std::size_t k = 0;
        for (const Lines& l : suspects_[at].lines) {
            std::size_t begin = l.s_lno, end = l.s_lno + l.n;
            while (k < stretches.size() && stretches[k].end <= begin) ++k;
            std::size_t j = k;
            while (begin < end) {
                const Stretch& st = stretches[j];
                std::size_t piece_end = std::min(end, st.end);
                Lines piece{l.lno + (begin - l.s_lno), begin, piece_end - begin};
                if (st.same) {
                    piece.s_lno = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(begin) + st.shift);
                    give.push_back(piece);
                } else {
                    keep.push_back(piece);
                }
                begin = piece_end;
                if (begin >= st.end) ++j;
            }
        }
        suspects_[at].lines = std::move(keep);
        add_lines(parent, std::move(give));
        return {};
    }

    git_repository* repo_;
    std::unordered_set<git_oid, OidHash, OidEq> shallow_;
    std::function<bool(const git_oid&)> passes_;
    std::optional<CommitGraphFile> graph_;
    bool use_filters_ = false;
    std::unordered_map<std::string, std::optional<CommitGraphFile::PathQuery>> queries_;
    Odb odb_;
    std::unordered_map<git_oid, CommitFacts, OidHash, OidEq> facts_;
    std::unordered_map<std::string, PathEntries> entries_;
    std::unordered_map<git_oid, HashSig, OidHash, OidEq> signatures_;
    std::vector<Suspect> suspects_;
    std::vector<bool> queued_;
    std::unordered_map<git_oid, std::vector<std::size_t>, OidHash, OidEq> by_commit_;
    // Newest commit first; among equal times, the one queued first.
    std::priority_queue<std::pair<std::pair<std::int64_t, std::int64_t>, std::size_t>> queue_;
    std::uint64_t seq_ = 0;
    std::unique_ptr<RawObjects> objects_;
    std::array<std::pair<git_oid, Content>, 16> blobs_{};
    std::size_t next_blob_ = 0;
    BufferBlobs buffers_;
};

}  // namespace

GitResult<std::vector<BlameSpan>> blame_spans(git_repository* repo, const git_oid& newest, const std::string& path,
                                              const std::function<bool(const git_oid&)>& passes) {
    std::vector<std::pair<Lines, git_oid>> blamed;
    {
        PlainReads plain;
        Blamer blamer(repo, passes);
        std::string content;
        VELMOR_TRY(b, blamer.run(newest, path, content));
        blamed = std::move(b);
    }
    std::vector<BlameSpan> spans;
    spans.reserve(blamed.size());
    for (const auto& [span, commit] : blamed) spans.push_back(BlameSpan{span.lno + 1, span.n, commit});
    return spans;
}

GitResult<std::vector<BlameRun>> blame(git_repository* repo, const std::string& path) {
    git_oid head;
    if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0) return fail(git_failure(rc));
    std::vector<std::pair<Lines, git_oid>> blamed;
    std::string content;
    {
        PlainReads plain;
        Blamer blamer(repo);
        VELMOR_TRY(b, blamer.run(head, path, content));
        blamed = std::move(b);
    }

    // The texts are those of the version blamed; text that is not UTF-8
    // gives none.
    if (!is_utf8(content)) content.clear();
    std::vector<std::string> text = split_lines(content);
    std::vector<BlameRun> runs;
    // Author, time and summary of each commit already looked up.
    std::unordered_map<git_oid, BlameRun, OidHash, OidEq> seen;
    for (const auto& [span, commit] : blamed) {
        std::size_t start = span.lno + 1;
        std::size_t end = span.lno + span.n;
        std::vector<std::string> lines;
        for (std::size_t n = start; n <= end && n - 1 < text.size(); ++n) lines.push_back(text[n - 1]);
        if (!runs.empty() && git_oid_equal(&runs.back().commit, &commit) && runs.back().end + 1 == start) {
            BlameRun& last = runs.back();
            last.end = end;
            for (auto& l : lines) last.lines.push_back(std::move(l));
            continue;
        }
        BlameRun run;
        run.commit = commit;
        run.short_ = short_hex(run.commit);
        auto known = seen.find(run.commit);
        if (known == seen.end()) {
            BlameRun about;
            about.author = "unknown";
            Commit c;
            if (git_commit_lookup(out(c), repo, &run.commit) == 0) {
                about.author = author_of(c.get());
                about.time = git_commit_time(c.get());
                about.summary = summary_of(c.get());
            }
            known = seen.emplace(run.commit, std::move(about)).first;
        }
        run.author = known->second.author;
        run.time = known->second.time;
        run.summary = known->second.summary;
        run.start = start;
        run.end = end;
        run.lines = std::move(lines);
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace velmor_core::history
