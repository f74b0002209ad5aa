#include "velmor_core/worktree/worktrees.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmor_core/text.hpp"

namespace fs = std::filesystem;

namespace velmor_core::worktrees {

namespace {

constexpr unsigned kPruneFlags = GIT_WORKTREE_PRUNE_VALID | GIT_WORKTREE_PRUNE_WORKING_TREE;

Error git_error(GitError e) {
    Error err;
    err.kind = Error::Kind::Git;
    err.git = std::move(e);
    return err;
}

Error git_error(int code) { return git_error(git_failure(code)); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The path's components without empty or "." ones, so "/a//b/" and "/a/b"
// compare equal.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    for (const auto& c : fs::path(path)) {
        std::string s = c.string();
        if (s.empty() || s == ".") continue;
        parts.push_back(std::move(s));
    }
    return parts;
}

bool same_path(const std::string& a, const std::string& b) { return components(a) == components(b); }

// Whether `outer` is `inner` or one of its parent folders, after resolving
// links where the paths exist.
bool is_or_contains(const std::string& outer, const std::string& inner) {
    std::error_code ec;
    auto o = components(fs::weakly_canonical(fs::path(outer), ec).string());
    if (ec) o = components(outer);
    auto i = components(fs::weakly_canonical(fs::path(inner), ec).string());
    if (ec) i = components(inner);
    return o.size() <= i.size() && std::equal(o.begin(), o.end(), i.begin());
}

std::optional<std::string> head_shorthand(git_repository* repo) {
    Reference head;
    if (git_repository_head(out(head), repo) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const char* s = git_reference_shorthand(head.get());
    if (!s) return std::nullopt;
    return lossy_utf8(s);
}

// The main working tree of the repository whose common Git folder this is;
// none for a bare repository.
std::optional<std::string> main_workdir(git_repository* repo) {
    Repository main;
    if (git_repository_open_ext(out(main), git_repository_commondir(repo), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) <
        0) {
        git_error_clear();
        return std::nullopt;
    }
    const char* wd = git_repository_workdir(main.get());
    if (!wd) return std::nullopt;
    return std::string(wd);
}

// Whether the folder's ".git" file names this repository's record of the
// worktree `name`, so deleting the folder deletes that worktree and nothing
// else.
bool leads_back(git_repository* repo, const std::string& folder, const std::string& name) {
    fs::path dotgit = fs::path(folder) / ".git";
    struct stat st;
    if (::lstat(dotgit.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(dotgit, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::string prefix = "gitdir: ";
    if (line.rfind(prefix, 0) != 0) return false;
    fs::path target(line.substr(prefix.size()));
    if (target.is_relative()) target = fs::path(folder) / target;
    fs::path record = fs::path(git_repository_commondir(repo)) / "worktrees" / name;
    std::error_code ec;
    return fs::equivalent(target, record, ec) && !ec;
}

bool can_list(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    errno = 0;
    bool ok = true;
    while (::readdir(d) != nullptr) {
    }
    if (errno != 0) ok = false;
    ::closedir(d);
    return ok;
}

// Whether the worktree holds work that deleting it would lose: changes to
// tracked files, untracked files that are not ignored, or a folder that
// cannot be read at all.
bool holds_work(const std::string& folder) {
    if (!can_list(folder)) return true;
    Repository repo;
    if (git_repository_open(out(repo), folder.c_str()) < 0) {
        git_error_clear();
        return true;
    }
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    StatusList list;
    if (git_status_list_new(out(list), repo.get(), &options) < 0) {
        git_error_clear();
        return true;
    }
    return git_status_list_entrycount(list.get()) > 0;
}

}  // namespace

std::string Error::text() const {
    switch (kind) {
        case Kind::Git: return git.message;
        case Kind::BranchCheckedOut:
            return branch + " is already checked out in " + path + " — git allows a branch in one worktree at a time";
        case Kind::IsMain: return "that is the repository's own directory, not a worktree added beside it";
        case Kind::Dirty: return path + " has uncommitted changes — commit or discard them before removing it";
    }
    return git.message;
}

std::string sanitise(const std::string& branch) {
    std::string name;
    for (unsigned char c : branch) {
        if ((c & 0xc0) == 0x80) continue;  // the rest of a character already replaced
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        name.push_back(keep ? static_cast<char>(c) : '-');
    }
    std::size_t first = name.find_first_not_of('-');
    if (first == std::string::npos) return {};
    std::size_t last = name.find_last_not_of('-');
    return name.substr(first, last - first + 1);
}

WtResult<std::vector<Worktree>> list(git_repository* repo) {
    std::vector<Worktree> entries;
    const char* wd = git_repository_workdir(repo);
    std::optional<std::string> workdir;
    if (wd) workdir = std::string(wd);
    if (workdir) {
        Worktree main;
        main.name = "main";
        main.path = *workdir;
        main.branch = head_shorthand(repo);
        main.is_main = true;
        main.is_current = true;
        entries.push_back(std::move(main));
    }
    StrArray names;
    if (int rc = git_worktree_list(&names, repo); rc < 0) return fail(git_error(rc));
    for (std::size_t i = 0; i < names.arr.count; ++i) {
        const char* name = names.arr.strings[i];
        if (!name || !is_utf8(name)) continue;
        velmor_core::Worktree wt;
        if (git_worktree_lookup(out(wt), repo, name) < 0) {
            git_error_clear();
            continue;
        }
        Worktree entry;
        entry.name = name;
        const char* p = git_worktree_path(wt.get());
        entry.path = p ? p : "";
        entry.missing = !exists(entry.path);
        if (!entry.missing) {
            Repository linked;
            if (git_repository_open(out(linked), entry.path.c_str()) == 0)
                entry.branch = head_shorthand(linked.get());
            else
                git_error_clear();
        }
        entry.is_current = workdir && same_path(entry.path, *workdir);
        entries.push_back(std::move(entry));
    }
    return entries;
}

WtResult<std::string> add(git_repository* repo, const std::string& at, const std::string& branch) {
    auto entries = list(repo);
    if (!entries) return std::move(entries).failure();
    for (const auto& e : *entries) {
        if (e.branch && *e.branch == branch && !e.missing) {
            Error err;
            err.kind = Error::Kind::BranchCheckedOut;
            err.branch = branch;
            err.path = lossy_utf8(e.path);
            return fail(std::move(err));
        }
    }
    Reference ref;
    if (git_branch_lookup(out(ref), repo, branch.c_str(), GIT_BRANCH_LOCAL) < 0) {
        git_error_clear();
        Reference head;
        if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(git_error(rc));
        Object peeled;
        if (int rc = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(git_error(rc));
        if (int rc = git_branch_create(out(ref), repo, branch.c_str(), reinterpret_cast<git_commit*>(peeled.get()), 0);
            rc < 0)
            return fail(git_error(rc));
    }
    git_worktree_add_options options;
    git_worktree_add_options_init(&options, GIT_WORKTREE_ADD_OPTIONS_VERSION);
    options.ref = ref.get();
    velmor_core::Worktree wt;
    if (int rc = git_worktree_add(out(wt), repo, sanitise(branch).c_str(), at.c_str(), &options); rc < 0)
        return fail(git_error(rc));
    const char* p = git_worktree_path(wt.get());
    return std::string(p ? p : at);
}

WtResult<void> remove(git_repository* repo, const std::string& name, bool force) {
    velmor_core::Worktree wt;
    if (int rc = git_worktree_lookup(out(wt), repo, name.c_str()); rc < 0) return fail(git_error(rc));
    const char* p = git_worktree_path(wt.get());
    std::string path = p ? p : "";

    auto entries = list(repo);
    if (!entries) return std::move(entries).failure();
    for (const auto& e : *entries)
        if (e.is_main && same_path(e.path, path)) return fail(Error{Error::Kind::IsMain, {}, {}, {}});

    // A locked worktree is one its owner asked to keep (it may live on a
    // disk that is not always there).
    Buf reason;
    int locked = git_worktree_is_locked(&reason, wt.get());
    if (locked < 0) return fail(git_error(locked));
    if (locked > 0 && !force) {
        std::string why = reason.str();
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
        return fail(git_error(own_error("the worktree " + name + " is locked" +
                                        (why.empty() ? std::string() : " (" + lossy_utf8(why) + ")") +
                                        " — unlock it first or remove it with force")));
    }

    if (exists(path)) {
        const char* own = git_repository_workdir(repo);
        auto main = main_workdir(repo);
        if ((own && is_or_contains(path, own)) || (main && is_or_contains(path, *main)))
            return fail(git_error(own_error(lossy_utf8(path) +
                                            " holds the repository's own directory, so it was not deleted")));
        if (!leads_back(repo, path, name))
            return fail(git_error(own_error(lossy_utf8(path) + " is not the folder of the worktree " + name +
                                            " any more, so it was not deleted — remove it by hand, then prune")));
        if (!force && holds_work(path)) {
            Error err;
            err.kind = Error::Kind::Dirty;
            err.path = lossy_utf8(path);
            return fail(std::move(err));
        }
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec)
            return fail(git_error(own_error("could not remove " + lossy_utf8(path) + ": " + os_error_text(ec.value()))));
    }

    git_worktree_prune_options options;
    git_worktree_prune_options_init(&options, GIT_WORKTREE_PRUNE_OPTIONS_VERSION);
    options.flags = kPruneFlags | (force ? GIT_WORKTREE_PRUNE_LOCKED : 0);
    if (int rc = git_worktree_prune(wt.get(), &options); rc < 0) return fail(git_error(rc));
    return {};
}

WtResult<std::size_t> prune_missing(git_repository* repo) {
    StrArray names;
    if (int rc = git_worktree_list(&names, repo); rc < 0) return fail(git_error(rc));
    std::size_t pruned = 0;
    for (std::size_t i = 0; i < names.arr.count; ++i) {
        const char* name = names.arr.strings[i];
        if (!name || !is_utf8(name)) continue;
        velmor_core::Worktree wt;
        if (git_worktree_lookup(out(wt), repo, name) < 0) {
            git_error_clear();
            continue;
        }
        const char* p = git_worktree_path(wt.get());
        if (p && exists(p)) continue;
        git_worktree_prune_options options;
        git_worktree_prune_options_init(&options, GIT_WORKTREE_PRUNE_OPTIONS_VERSION);
        options.flags = kPruneFlags;
        if (git_worktree_prune(wt.get(), &options) == 0)
            ++pruned;
        else
            git_error_clear();
    }
    return pruned;
}

}  // namespace velmor_core::worktrees
