/*
 * Remembers answers about pairs of objects, and the times and parents of commits, in one
 * process-wide table keyed by each repository's common directory. It takes part only while the
 * calling thread has a Scope open: otherwise lookups miss and stores are dropped. One mutex guards
 * the maps and their counters, which have to change together. merge_base shows the full path: look
 * up, compute on a miss, then keep the result.
 */
#include "velmor_core/model/change_memo.hpp"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "velmor_core/model/change.hpp"
#include "velmor_core/model/date_walk.hpp"

namespace velmor_core::change_memo {

namespace {

// Beyond either bound every answer is dropped and the memo starts afresh:
// the answers of one large repository's reads fit many times over.
constexpr std::size_t kMaxAnswers = 2'000'000;
constexpr std::size_t kMaxBytes = 128u << 20;

// The order of the two ids counts: (a, b) and (b, a) are separate entries, even for a merge base.
struct Key {
    git_oid from, to;
    Kind kind;
    bool operator==(const Key& o) const {
        return kind == o.kind && git_oid_equal(&from, &o.from) && git_oid_equal(&to, &o.to);
    }
};

// Object ids are already well mixed, so their leading bytes serve as the hash. Multiplying only
// one side makes swapped ids hash differently and keeps equal ids from cancelling out.
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        std::size_t a, b;
        std::memcpy(&a, k.from.id, sizeof a);
        std::memcpy(&b, k.to.id, sizeof b);
        return a ^ (b * 0x9e3779b97f4a7c15ull) ^ std::size_t(k.kind);
    }
};

using Answers = std::unordered_map<Key, Answer, KeyHash>;

struct CommitEntry {
    std::int64_t time;
    // An index rather than a pointer, because the list reallocates as it grows.
    std::uint32_t first, count;  // in the repository's parent list
};

struct Repo {
    Answers answers;
    std::unordered_map<git_oid, CommitEntry, OidHash, OidEq> commits;
    std::vector<git_oid> parents;
};

struct Memo {
    std::mutex lock;
    std::unordered_map<std::string, Repo> repos;
    std::size_t answers = 0;  // answers and commits
    std::size_t bytes = 0;

    // Room for one more entry of `c` bytes, dropping everything when full;
    // false when the entry alone is too large.
    bool room(std::size_t c) {
        // This may clear every Repo, so call it before taking a reference into `repos`.
        if (answers + 1 > kMaxAnswers || bytes + c > kMaxBytes) {
            repos.clear();
            answers = 0;
            bytes = 0;
        }
        return c <= kMaxBytes;
    }
};

// A count, so scopes can nest; a scope on one thread does not switch the memo on for another.
thread_local int open_scopes = 0;

Memo& memo() {
    static Memo m;
    return m;
}

std::string where(git_repository* repo) {
    if (open_scopes == 0) return "";
    // Linked worktrees share a common directory, and so share answers.
    const char* dir = git_repository_commondir(repo);
    return dir ? dir : "";
}

std::size_t cost(const Answer& a) {
    std::size_t n = 96;  // the entry, its key and the map's bookkeeping
    // Paths up to 15 characters are taken to fit inside the string object. With a 32-byte
    // std::string, one path of 20 characters costs 96 + 32 + 21 = 149.
    for (const auto& p : a.paths) n += sizeof(std::string) + (p.size() > 15 ? p.size() + 1 : 0);
    return n;
}

}  // namespace

std::optional<Answer> find(git_repository* repo, Kind kind, const git_oid& from, const git_oid& to) {
    std::string at = where(repo);
    if (at.empty()) return std::nullopt;
    Memo& m = memo();
    std::lock_guard<std::mutex> guard(m.lock);
    auto r = m.repos.find(at);
    if (r == m.repos.end()) return std::nullopt;
    auto it = r->second.answers.find(Key{from, to, kind});
    if (it == r->second.answers.end()) return std::nullopt;
    return it->second;
}

void keep(git_repository* repo, Kind kind, const git_oid& from, const git_oid& to, const Answer& answer) {
    std::string at = where(repo);
    if (at.empty()) return;
    std::size_t c = cost(answer);
    Memo& m = memo();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.room(c)) return;
    // An existing entry stays as it is, so two threads that worked out the same answer count it
    // once.
    if (m.repos[at].answers.emplace(Key{from, to, kind}, answer).second) {
        ++m.answers;
        m.bytes += c;
    }
}

bool find_commit(git_repository* repo, const git_oid& id, std::int64_t& time, std::vector<git_oid>& parents) {
    std::string at = where(repo);
    if (at.empty()) return false;
    Memo& m = memo();
    std::lock_guard<std::mutex> guard(m.lock);
    auto r = m.repos.find(at);
    if (r == m.repos.end()) return false;
    auto it = r->second.commits.find(id);
    if (it == r->second.commits.end()) return false;
    time = it->second.time;
    const git_oid* first = r->second.parents.data() + it->second.first;
    // Copied while the lock is held, since a later store may move or drop the list.
    parents.assign(first, first + it->second.count);
    return true;
}

void keep_commit(git_repository* repo, const git_oid& id, std::int64_t time, const std::vector<git_oid>& parents) {
    std::string at = where(repo);
    if (at.empty()) return;
    const std::size_t c = 64 + parents.size() * sizeof(git_oid);
    Memo& m = memo();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.room(c)) return;
    Repo& r = m.repos[at];
    // `first` is read before the ids are appended: with 7 ids in the list, two new parents get
    // first 7 and count 2. A duplicate commit appends nothing.
    CommitEntry e{time, std::uint32_t(r.parents.size()), std::uint32_t(parents.size())};
    if (r.commits.emplace(id, e).second) {
        r.parents.insert(r.parents.end(), parents.begin(), parents.end());
        ++m.answers;
        m.bytes += c;
    }
}

Scope::Scope() { ++open_scopes; }
Scope::~Scope() { --open_scopes; }

// Hashes the raw ids in sequence without storing an object, so the same ids in another order give
// another digest.
std::optional<git_oid> digest(const std::vector<git_oid>& ids) {
    git_oid out;
    if (git_odb_hash(&out, ids.data(), ids.size() * sizeof(git_oid), GIT_OBJECT_BLOB) < 0) return std::nullopt;
    return out;
}

int merge_base(git_oid* out, git_repository* repo, const git_oid& one, const git_oid& two, DateWalk* dates) {
    // Deepening a shallow repository can change the merge base of the same two ids, so nothing is
    // looked up or kept there.
    const bool complete = open_scopes > 0 && git_repository_is_shallow(repo) == 0;
    if (complete) {
        if (auto known = find(repo, Kind::MergeBase, one, two); known && known->id) {
            *out = *known->id;
            return 0;
        }
    }
    int rc = 0;
    if (auto found = dates ? dates->merge_base(one, two) : std::nullopt)
        *out = *found;
    else
        rc = git_merge_base(out, repo, &one, &two);
    // Failures, including finding no merge base, are not kept and are worked out again next time.
    if (rc == 0 && complete) keep(repo, Kind::MergeBase, one, two, Answer{{}, *out, 0});
    return rc;
}

void forget_all() {
    Memo& m = memo();
    std::lock_guard<std::mutex> guard(m.lock);
    m.repos.clear();
    m.answers = 0;
    m.bytes = 0;
}

std::size_t size() {
    Memo& m = memo();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.answers;
}

}  // namespace velmor_core::change_memo
