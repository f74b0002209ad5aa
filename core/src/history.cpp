/*
 * Answers two questions about a path in a repository: which commits changed it, and which commit
 * last set each of its lines. For the first, the walk reads raw commit headers for everything
 * reachable from HEAD, then hands commits out children first, and each is compared with its first
 * parent. Where the path is plain, tree entries are compared first, so that the costly diff runs
 * only for commits whose entry differs. For the second, libgit2's blame hunks are joined into runs
 * and paired with lines read from the working folder. Text that is not UTF-8 is replaced by an
 * empty or placeholder value instead of failing the call.
 */
#include "velmor_core/history.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <queue>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "velmor_core/change.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::history {

namespace {

using Odb = Owned<git_odb, git_odb_free>;
using OdbObject = Owned<git_odb_object, git_odb_object_free>;

std::string summary_of(const git_commit* c) {
    // The cast is needed because libgit2 takes a non-const commit here: it works the summary out
    // on first use and stores it in the commit.
    const char* s = git_commit_summary(const_cast<git_commit*>(c));
    if (!s || !is_utf8(s)) return {};
    return s;
}

std::string author_of(const git_commit* c) {
    const git_signature* sig = git_commit_author(c);
    if (!sig || !sig->name || !is_utf8(sig->name)) return "unknown";
    return sig->name;
}

// The commits a shallow clone keeps without their parents (`shallow` in the
// common Git folder). libgit2 does not read this file itself.
std::unordered_set<git_oid, OidHash, OidEq> shallow_commits(git_repository* repo) {
    std::unordered_set<git_oid, OidHash, OidEq> out;
    // Linked worktrees share the common folder, so the shallow list is looked for there and not in
    // a worktree's own Git folder.
    const char* common = git_repository_commondir(repo);
    if (!common) return out;
    std::string file = common;
    if (!file.empty() && file.back() != '/') file += '/';
    file += "shallow";
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // A repository without the file ends the loop at once and gives an empty set, which means no
    // commit is cut off from its parents. Lines that are not a full id are skipped.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto id = parse_full_oid(line)) out.insert(*id);
    }
    return out;
}

// What the walk keeps of one commit: read from the raw object, so the whole
// history can be ordered without building full commit objects.
struct Node {
    git_oid id{};
    git_oid tree{};
    std::int64_t time = 0;
    // The parents lie side by side: with parent_begin 10 and parent_count 2 they are entries 10
    // and 11, each an index into the walk's nodes.
    std::uint32_t parent_begin = 0;  // into Walk::parents
    std::uint32_t parent_count = 0;
    std::uint32_t children = 0;      // children inside the walk not yet emitted
};

// Reads the id from the first GIT_OID_HEXSZ characters and ignores what follows. `id` is left as
// it was when the text is too short or not hexadecimal.
bool hex_oid_at(std::string_view text, git_oid& id) {
    if (text.size() < GIT_OID_HEXSZ) return false;
    auto parsed = parse_full_oid(text.substr(0, GIT_OID_HEXSZ));
    if (!parsed) return false;
    id = *parsed;
    return true;
}

// Parses the header of a raw commit: tree, parents and committer time.
bool parse_commit_header(std::string_view data, git_oid& tree, std::vector<git_oid>& parents, std::int64_t& time) {
    // The caller passes the same vector for commit after commit, so the parents of the previous
    // one must go first.
    parents.clear();
    time = 0;
    bool have_tree = false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t eol = data.find('\n', pos);
        if (eol == std::string_view::npos) eol = data.size();
        std::string_view line = data.substr(pos, eol - pos);
        pos = eol + 1;
        // Stopping here also keeps a message line that starts with "parent " or "tree " from being
        // taken for a header.
        if (line.empty()) break;  // end of the header
        if (line.starts_with("tree ")) {
            have_tree = hex_oid_at(line.substr(5), tree);
        } else if (line.starts_with("parent ")) {
            git_oid p;
            // One unreadable parent fails the whole commit, since dropping it would silently cut
            // off part of the history.
            if (!hex_oid_at(line.substr(7), p)) return false;
            parents.push_back(p);
        } else if (line.starts_with("committer ")) {
            // The time follows the last '>' of the line: "committer N <m> 100 +0200" gives 100,
            // because the digits end at the space and the zone is not read. A line without '>'
            // leaves the time at 0.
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

// Every commit reachable from HEAD, ordered so that a commit comes before its
// parents and otherwise newer commit times come first.
class Walk {
public:
    // Depth-first search from HEAD that fills the nodes, the parent lists and the child counts. It
    // must finish before `each` runs, as the order depends on complete child counts.
    GitStatus load(git_repository* repo, const git_oid& head) {
        // Must come before the first `read`, which asks this set whether to drop a commit's
        // parents.
        shallow_ = shallow_commits(repo);
        if (int rc = git_repository_odb(out(odb_), repo); rc < 0) return fail(git_failure(rc));
        std::vector<std::uint32_t> stack;
        stack.push_back(add(head));
        std::vector<git_oid> found;
        while (!stack.empty()) {
            std::uint32_t at = stack.back();
            stack.pop_back();
            VELMOR_CHECK(read(at, found));
            for (const git_oid& p : found) {
                // A commit already met is linked and counted but not stacked again, so each is
                // read once however many children lead to it.
                auto known = index_.find(p);
                if (known != index_.end()) {
                    // The parents of the commit just read are appended before the next `read`, in
                    // header order. That keeps them in one block starting at the parent_begin that
                    // `read` recorded.
                    parents_.push_back(known->second);
                    nodes_[known->second].children++;
                    continue;
                }
                std::uint32_t idx = add(p);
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
        // The queue puts its greatest element on top, so this returns true when `a` should come
        // out after `b`.
        auto newer = [this](std::uint32_t a, std::uint32_t b) {
            if (nodes_[a].time != nodes_[b].time) return nodes_[a].time < nodes_[b].time;
            return a > b;  // equal times: the one found first goes first
        };
        std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(newer)> ready(newer);
        // At the start only HEAD qualifies, since every other commit was added as somebody's
        // parent.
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
                // A parent waits for its last child, even when its own time is newer. If a merge
                // has parents A and B that both descend from R, R starts with a count of 2 and is
                // queued only after A and B are both out.
                if (--nodes_[p].children == 0) ready.push(p);
            }
        }
        return {};
    }

    bool is_shallow(const git_oid& id) const { return shallow_.count(id) != 0; }
    // The pointer leads into the node list and holds only while no commit is added. It is null for
    // a root and for a shallow commit, whose parent count is 0.
    const Node* first_parent(const Node& n) const {
        return n.parent_count ? &nodes_[parents_[n.parent_begin]] : nullptr;
    }

private:
    // Adding may move the whole node list, so callers keep indexes, not references, across this
    // call. The caller also checks first that the id is new.
    std::uint32_t add(const git_oid& id) {
        std::uint32_t idx = static_cast<std::uint32_t>(nodes_.size());
        Node n;
        n.id = id;
        nodes_.push_back(n);
        index_.emplace(id, idx);
        return idx;
    }

    // Reads the commit at `at`: its tree, time and (outside a shallow
    // boundary) its parents; records where its parents begin.
    GitStatus read(std::uint32_t at, std::vector<git_oid>& parents) {
        git_oid id = nodes_[at].id;
        OdbObject obj;
        if (int rc = git_odb_read(out(obj), odb_.get(), &id); rc < 0) {
            // Index 0 is HEAD itself; any other commit was named as a parent by one already read,
            // so its absence means a gap in the history.
            if (rc == GIT_ENOTFOUND && at != 0)
                return fail(own_error("the history is incomplete: commit " + hex(id) +
                                      " is missing — the repository may be damaged"));
            return fail(git_failure(rc));
        }
        if (git_odb_object_type(obj.get()) != GIT_OBJECT_COMMIT)
            return fail(own_error("the object " + hex(id) + " is not a commit"));
        std::string_view data(static_cast<const char*>(git_odb_object_data(obj.get())), git_odb_object_size(obj.get()));
        Node& n = nodes_[at];
        if (!parse_commit_header(data, n.tree, parents, n.time))
            return fail(own_error("the commit " + hex(id) + " cannot be read"));
        // The raw object still names its parents, but a shallow clone does not hold them;
        // following them would end in the missing-commit error above.
        if (shallow_.count(id)) parents.clear();
        n.parent_begin = static_cast<std::uint32_t>(parents_.size());
        n.parent_count = static_cast<std::uint32_t>(parents.size());
        return {};
    }

    Odb odb_;
    std::unordered_set<git_oid, OidHash, OidEq> shallow_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> parents_;
    std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> index_;
};

// A path that libgit2's pathspec matches only as itself or as a folder of
// files below it, so comparing the tree entries at that path decides whether
// a diff limited to it is empty.
bool literal_path(const std::string& path) {
    // Refusing a path costs only speed: `file_history` then runs the full diff for every commit
    // instead of comparing entries first.
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.front() == '!' || path.front() == '#')
        return false;
    for (char c : path)
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == ' ' || c == '\t' || c == '\n' ||
            c == '\r')
            return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // Refuses paths such as "src//a" or "./a", whose parts do not name tree entries one for
        // one; "src/a.cpp" passes.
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
        // Two absent entries are equal whatever their other fields hold. For present ones the mode
        // counts too, so a change of the executable bit alone is still a difference.
        if (present != o.present) return false;
        return !present || (mode == o.mode && git_oid_equal(&id, &o.id));
    }
};

// The entry at one path in many trees, remembering each subtree it has
// looked into: commits that share a subtree cost one lookup.
class PathEntries {
public:
    // Splits the path into one name per folder level: "src/a.cpp" becomes "src" and "a.cpp".
    PathEntries(git_repository* repo, const std::string& path) : repo_(repo) {
        size_t start = 0;
        while (true) {
            size_t slash = path.find('/', start);
            parts_.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // One memo per level, because the same tree found at another depth would be asked for a
        // different remaining path. The list is never resized afterwards, so `lookup` can hold a
        // reference to one level while it recurses into the next.
        memo_.resize(parts_.size());
    }

    GitResult<EntryAt> at(const git_oid& tree) { return lookup(tree, 0); }

private:
    GitResult<EntryAt> lookup(const git_oid& tree_id, size_t depth) {
        auto& memo = memo_[depth];
        if (auto hit = memo.find(tree_id); hit != memo.end()) return hit->second;
        Tree tree;
        if (int rc = git_tree_lookup(out(tree), repo_, &tree_id); rc < 0) return fail(git_failure(rc));
        EntryAt found;
        const git_tree_entry* e = git_tree_entry_byname(tree.get(), parts_[depth].c_str());
        if (e) {
            if (depth + 1 == parts_.size()) {
                found.present = true;
                found.id = *git_tree_entry_id(e);
                found.mode = git_tree_entry_filemode(e);
            } else if (git_tree_entry_type(e) == GIT_OBJECT_TREE) {
                // The id is copied before the tree is freed, since the entry belongs to the tree.
                // Freeing it here keeps just one tree open during the descent.
                git_oid sub = *git_tree_entry_id(e);
                tree.reset();
                VELMOR_TRY(below, lookup(sub, depth + 1));
                found = below;
            }
        }
        // Absence is remembered like a find, while a failed lookup returns earlier and is not
        // stored.
        memo.emplace(tree_id, found);
        return found;
    }

    git_repository* repo_;
    std::vector<std::string> parts_;
    std::vector<std::unordered_map<git_oid, EntryAt, OidHash, OidEq>> memo_;
};

// Any failure to read the setting counts as false. `PathEntries` matches names exactly, so
// `file_history` uses it only when this returns false.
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
    // libgit2 wants mutable strings and keeps only the pointers in the options, so this copy must
    // outlive the diff call.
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
        // "a\r\nb\n" gives "a" and "b". A carriage return at the very end of the text, with no
        // line feed after it, stays in the line.
        if (eol != std::string::npos && len > 0 && text[end - 1] == '\r') --len;
        lines.emplace_back(text, pos, len);
        if (eol == std::string::npos) break;
        pos = eol + 1;
    }
    return lines;
}

// Gives empty text for a bare repository, an unreadable file or content that is not UTF-8; `blame`
// then still returns its runs, but without lines.
std::string working_text(git_repository* repo, const std::string& path) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return {};
    std::string file = workdir;
    if (!file.empty() && file.back() != '/') file += '/';
    file += path;
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in && !in.eof()) return {};
    std::string text = ss.str();
    if (!is_utf8(text)) return {};
    return text;
}

}  // namespace

// Touches come newest first in the order of the walk. The whole history is loaded before the first
// commit is looked at, so `limit` saves comparisons and diffs, not the reading of commits.
GitResult<std::vector<Touch>> file_history(git_repository* repo, const std::string& path, std::size_t limit) {
    git_oid head;
    if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0) return fail(git_failure(rc));
    Walk walk;
    VELMOR_CHECK(walk.load(repo, head));

    std::optional<PathEntries> entries;
    if (literal_path(path) && !ignores_case(repo)) entries.emplace(repo, path);

    std::vector<Touch> result;
    VELMOR_CHECK(walk.each([&](const Node& n) -> GitResult<bool> {
        if (result.size() >= limit) return false;
        const Node* parent = walk.first_parent(n);
        if (entries) {
            VELMOR_TRY(now, entries->at(n.tree));
            // Stays absent for a commit without a parent, so a root that holds the path counts as
            // a change and one that lacks it is skipped.
            EntryAt before;
            if (parent) {
                VELMOR_TRY(b, entries->at(parent->tree));
                before = b;
            }
            if (now == before) return true;
        }
        // Runs for commits the entry comparison could not rule out, or for all of them when there
        // is no such comparison. Commits whose diff is empty do not count towards the limit.
        VELMOR_TRY(touch, touch_of(repo, n.id, parent == nullptr, path));
        if (touch) result.push_back(std::move(*touch));
        return true;
    }));
    return result;
}

GitResult<std::vector<BlameRun>> blame(git_repository* repo, const std::string& path) {
    git_blame_options opts;
    git_blame_options_init(&opts, GIT_BLAME_OPTIONS_VERSION);
    opts.flags = GIT_BLAME_TRACK_COPIES_SAME_FILE;
    Blame b;
    if (int rc = git_blame_file(out(b), repo, path.c_str(), &opts); rc < 0) return fail(git_failure(rc));

    std::vector<std::string> text = split_lines(working_text(repo, path));
    std::vector<BlameRun> runs;
    // Author, time and summary of each commit already looked up.
    std::unordered_map<git_oid, BlameRun, OidHash, OidEq> seen;
    std::uint32_t count = git_blame_get_hunk_count(b.get());
    for (std::uint32_t i = 0; i < count; ++i) {
        const git_blame_hunk* h = git_blame_get_hunk_byindex(b.get(), i);
        // An empty hunk would put the end one line before the start in the sum below.
        if (!h || h->lines_in_hunk == 0) continue;
        std::size_t start = h->final_start_line_number;
        std::size_t end = start + h->lines_in_hunk - 1;
        std::vector<std::string> lines;
        // Hunk lines are numbered from 1 and the text from 0: a hunk of 2 lines starting at 3 ends
        // at 4 and takes text[2] and text[3]. Numbers past the end of the working text add
        // nothing.
        for (std::size_t n = start; n <= end && n >= 1 && n - 1 < text.size(); ++n) lines.push_back(text[n - 1]);
        // Neighbouring hunks of one commit become a single run: 3 to 4 followed by 5 to 7 gives 3
        // to 7. Hunks with another commit's lines between them stay apart.
        if (!runs.empty() && git_oid_equal(&runs.back().commit, &h->final_commit_id) && runs.back().end + 1 == start) {
            BlameRun& last = runs.back();
            last.end = end;
            for (auto& l : lines) last.lines.push_back(std::move(l));
            continue;
        }
        BlameRun run;
        run.commit = h->final_commit_id;
        run.short_ = short_hex(run.commit);
        auto known = seen.find(run.commit);
        if (known == seen.end()) {
            BlameRun about;
            // Kept when the commit cannot be looked up, and stored as well, so a failing lookup is
            // not repeated for later hunks.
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
