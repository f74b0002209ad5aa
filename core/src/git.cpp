/*
 * Holds the common ground between the core and libgit2: starting the library, turning its failures
 * into GitError values, opening repositories and looking up objects. Opening through discover_open
 * starts the library itself, while the look-ups take a repository that is already open. Failures
 * come back as results that carry the code, class and message libgit2 gave. Ids typed as text go
 * through a strict hexadecimal check before libgit2 sees them.
 */
#include "velmor_core/git.hpp"

#include <cstring>
#include <mutex>

#include "velmor_core/worktree/filter_drivers.hpp"

namespace velmor_core {

void ensure_git() {
    static std::once_flag once;
    // Concurrent first callers wait here until both steps are done. The filter is registered
    // second because libgit2 must be initialised before it accepts one.
    std::call_once(once, [] {
        git_libgit2_init();
        filter_drivers::register_filter();
    });
}

namespace {

const char* class_name(int klass) {
    static const char* const names[] = {
        "NoMemory", "Os",       "Invalid",    "Reference", "Zlib",     "Repository", "Config",
        "Regex",    "Odb",      "Index",      "Object",    "Net",      "Tag",        "Tree",
        "Indexer",  "Ssl",      "Submodule",  "Thread",    "Stash",    "Checkout",   "FetchHead",
        "Merge",    "Ssh",      "Filter",     "Revert",    "Callback", "CherryPick", "Describe",
        "Rebase",   "Filesystem", "Patch",    "Worktree",  "Sha1",     "Http"};
    // Class 0 means no class and yields null, which makes full() leave that part out.
    if (klass >= 1 && klass <= 34) return names[klass - 1];
    return nullptr;
}

// The codes form two runs with a gap between them: -13 gives low[10], "Conflict", and -36 gives
// high[3], "Owner". Codes outside both runs, such as the generic -1, have no name.
const char* code_name(int code) {
    static const char* const low[] = {
        "NotFound", "Exists",   "Ambiguous", "BufSize",     "User",      "BareRepo", "UnbornBranch",
        "Unmerged", "NotFastForward", "InvalidSpec", "Conflict", "Locked", "Modified", "Auth",
        "Certificate", "Applied", "Peel",     "Eof",         "Invalid",   "Uncommitted"};
    static const char* const high[] = {"HashsumMismatch", "IndexDirty", "ApplyFail", "Owner", "Timeout"};
    if (code <= -3 && code >= -22) return low[-3 - code];
    if (code <= -33 && code >= -37) return high[-33 - code];
    return nullptr;
}

}  // namespace

// A missing reference reads like "message; class=Reference (4); code=NotFound (-3)".
std::string GitError::full() const {
    std::string text = message;
    if (const char* k = class_name(klass)) {
        text += "; class=";
        text += k;
        text += " (" + std::to_string(klass) + ")";
    }
    if (const char* c = code_name(code)) {
        text += "; code=";
        text += c;
        text += " (" + std::to_string(code) + ")";
    }
    return text;
}

// Call this straight after the failing call: libgit2 keeps one last error per thread, and a later
// call can replace it.
GitError git_failure(int code) {
    GitError e;
    e.code = code;
    const git_error* last = git_error_last();
    if (last && last->message && *last->message) {
        e.klass = last->klass;
        e.message = last->message;
    } else {
        e.klass = GIT_ERROR_NONE;
        e.message = "libgit2 failed without saying why (error " + std::to_string(code) + ")";
    }
    return e;
}

// For failures found by this program. With no class and the generic code, full() gives the bare
// message.
GitError own_error(std::string message) {
    GitError e;
    e.code = GIT_ERROR;
    e.klass = GIT_ERROR_NONE;
    e.message = std::move(message);
    return e;
}

GitResult<Repository> discover_open(const std::string& path) {
    ensure_git();
    Buf found;
    // The 1 lets the upward search for a repository cross file-system boundaries.
    if (int rc = git_repository_discover(&found, path.c_str(), 1, nullptr); rc < 0) return fail(git_failure(rc));
    Repository repo;
    if (int rc = git_repository_open(out(repo), found.buf.ptr); rc < 0) {
        GitError e = git_failure(rc);
        // libgit2 1.5 refuses a repository owned by another user but then
        // reports the failed look-up of safe.directory instead of the reason.
        if (rc == GIT_EOWNER || e.message.find("safe.directory") != std::string::npos) {
            // Trailing slashes go, but a path of just "/" keeps its one character.
            std::string where = found.str();
            while (where.size() > 1 && where.back() == '/') where.pop_back();
            e.code = GIT_EOWNER;
            e.message = "repository path '" + where + "' is not owned by current user";
        }
        return fail(e);
    }
    return repo;
}

std::string hex(const git_oid& id) {
    // The extra byte holds the terminating NUL that git_oid_tostr writes.
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, &id);
    return std::string(buf, GIT_OID_HEXSZ);
}

std::string short_hex(const git_oid& id) { return hex(id).substr(0, 7); }

namespace {
bool all_hex(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}
}  // namespace

std::optional<git_oid> parse_full_oid(std::string_view text) {
    // The length is checked here because git_oid_fromstrn also takes shorter text and fills the
    // rest with zeros, which would turn an abbreviation into a wrong id.
    if (text.size() != GIT_OID_HEXSZ || !all_hex(text)) return std::nullopt;
    git_oid id;
    if (git_oid_fromstrn(&id, text.data(), text.size()) < 0) return std::nullopt;
    return id;
}

// Takes 4 to 40 hexadecimal digits and answers the full id. A prefix that fits several objects
// fails as ambiguous.
GitResult<git_oid> resolve_oid(git_repository* repo, std::string_view text) {
    if (text.empty() || text.size() > GIT_OID_HEXSZ || !all_hex(text))
        return fail(own_error("'" + std::string(text) + "' is not a commit id"));
    if (text.size() < GIT_OID_MINPREFIXLEN)
        return fail(own_error("'" + std::string(text) + "' is too short to name an object"));
    git_oid prefix;
    if (int rc = git_oid_fromstrn(&prefix, text.data(), text.size()); rc < 0) return fail(git_failure(rc));
    Object obj;
    // Objects of other types are accepted too, so the answer can name a tag or a tree; callers
    // that need a commit must look it up as one.
    if (int rc = git_object_lookup_prefix(out(obj), repo, &prefix, text.size(), GIT_OBJECT_ANY); rc < 0)
        return fail(git_failure(rc));
    return *git_object_id(obj.get());
}

GitResult<Commit> lookup_commit(git_repository* repo, const git_oid& id) {
    Commit c;
    if (int rc = git_commit_lookup(out(c), repo, &id); rc < 0) return fail(git_failure(rc));
    return c;
}

GitResult<Tree> commit_tree(const git_commit* commit) {
    Tree t;
    if (int rc = git_commit_tree(out(t), commit); rc < 0) return fail(git_failure(rc));
    return t;
}

GitResult<Reference> lookup_reference(git_repository* repo, const std::string& name) {
    Reference r;
    if (int rc = git_reference_lookup(out(r), repo, name.c_str()); rc < 0) return fail(git_failure(rc));
    return r;
}

GitResult<Commit> revparse_commit(git_repository* repo, const std::string& spec) {
    Object obj;
    if (int rc = git_revparse_single(out(obj), repo, spec.c_str()); rc < 0) return fail(git_failure(rc));
    Object peeled;
    // Peeling follows an annotated tag to its commit and fails for something that leads to none,
    // such as a blob.
    if (int rc = git_object_peel(out(peeled), obj.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(git_failure(rc));
    // The cast holds because the object was peeled to the commit type; release hands ownership
    // over, so it is freed once.
    return Commit(reinterpret_cast<git_commit*>(peeled.release()));
}

}  // namespace velmor_core

#if defined(__SANITIZE_ADDRESS__)
// libgit2 1.5 leaks the match data of its regular expressions (PCRE2) when they
// find no match: on every open of a repository with format version 1 (checking
// its extensions), in transfers and submodule lookups (configuration lookups) and
// when a branch's configuration section is renamed or deleted. This program uses
// no regular expressions of its own. Here in the core so every program and
// test that links libgit2 through it has the suppression.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
#endif
