#include "velmor_core/worktree/worktrees.hpp"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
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

// What lies inside a worktree's folder besides its own files.
struct Inside {
    bool nested = false;      // a repository or worktree folder of its own (".git" below the top)
    bool unreadable = false;  // a folder that could not be read
    // Git folders inside, with their paths relative to the worktree.
    std::vector<std::pair<std::string, std::string>> git_dirs;
};

// Whether the folder looks like a Git folder.
bool is_git_dir(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "HEAD", ec) && fs::is_directory(dir / "objects", ec);
}

// The Git folders of submodules kept in `modules` (a Git folder's
// "modules"), nested submodules included; named by their path below it.
void modules_below(const fs::path& modules, const std::string& prefix,
                   std::vector<std::pair<std::string, std::string>>& found) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(modules, ec))) return;
    for (fs::directory_iterator it(modules, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code tec;
        if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
        std::string name = prefix.empty() ? it->path().filename().string()
                                          : prefix + "/" + it->path().filename().string();
        if (is_git_dir(it->path())) {
            found.emplace_back(it->path().string(), name);
            modules_below(it->path() / "modules", name, found);
        } else {
            modules_below(it->path(), name, found);
        }
    }
}

// Walks the whole folder (ignored folders included, links not followed).
Inside look_inside(const std::string& folder) {
    Inside inside;
    std::error_code ec;
    fs::path top(folder);
    fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end;
    if (ec) {
        inside.unreadable = true;
        return inside;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            inside.unreadable = true;
            break;
        }
        const fs::path& p = it->path();
        if (p.filename() != ".git") continue;
        it.disable_recursion_pending();
        if (it.depth() == 0) continue;  // the worktree's own link
        inside.nested = true;
        std::error_code tec;
        if (it->is_directory(tec) && !it->is_symlink(tec)) {
            std::string where = p.parent_path().lexically_relative(top).string();
            inside.git_dirs.emplace_back(p.string(), where);
            modules_below(p / "modules", where, inside.git_dirs);
        }
    }
    return inside;
}

// Whether the worktree holds work that deleting it would lose: changes to
// tracked files, untracked files that are not ignored, a repository of its
// own anywhere inside (ignored folders included), or a folder that cannot be
// read at all.
bool holds_work(const std::string& folder, const Inside& inside) {
    if (!can_list(folder) || inside.unreadable || inside.nested) return true;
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

// git's test before it removes a worktree: its record keeps submodule
// repositories, or a submodule in its index is checked out.
bool holds_submodules(const fs::path& record, const std::string& folder) {
    std::error_code ec;
    if (fs::is_directory(record / "modules", ec)) return true;
    Repository repo;
    if (git_repository_open_ext(out(repo), folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
        git_error_clear();
        return false;
    }
    Index index;
    if (git_repository_index(out(index), repo.get()) < 0) {
        git_error_clear();
        return false;
    }
    std::size_t n = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        if (!e || e->mode != GIT_FILEMODE_COMMIT) continue;
        if (fs::exists(fs::symlink_status(fs::path(folder) / e->path / ".git", ec))) return true;
    }
    return false;
}

// The Git folders of the submodule `name` that other working trees of the
// repository keep: the main working tree's and every other linked one's.
std::vector<fs::path> other_copies(git_repository* repo, const std::string& worktree, const std::string& name) {
    fs::path common(git_repository_commondir(repo));
    std::vector<fs::path> copies = {common / "modules" / name};
    std::error_code ec;
    for (fs::directory_iterator it(common / "worktrees", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != worktree) copies.push_back(it->path() / "modules" / name);
    return copies;
}

// Whether the repository in `git_dir` has commits that no remote-tracking
// branch of it contains and that none of `others` has either: deleting it
// would lose them. A repository that cannot be read counts as having some.
bool holds_own_commits(const std::string& git_dir, const std::vector<fs::path>& others) {
    Repository repo;
    if (git_repository_open_bare(out(repo), git_dir.c_str()) < 0) {
        git_error_clear();
        return true;
    }
    std::vector<git_oid> remote, local;
    auto peel = [&](git_reference* ref, std::vector<git_oid>& into) {
        Object target;
        if (git_reference_peel(out(target), ref, GIT_OBJECT_COMMIT) < 0) {
            git_error_clear();
            return;
        }
        into.push_back(*git_object_id(target.get()));
    };
    ReferenceIterator refs;
    if (git_reference_iterator_new(out(refs), repo.get()) < 0) {
        git_error_clear();
        return true;
    }
    git_reference* raw = nullptr;
    while (git_reference_next(&raw, refs.get()) == 0) {
        Reference ref(raw);
        const char* name = git_reference_name(ref.get());
        bool is_remote = name && std::string_view(name).rfind("refs/remotes/", 0) == 0;
        peel(ref.get(), is_remote ? remote : local);
    }
    git_error_clear();
    Reference head;
    if (git_repository_head(out(head), repo.get()) == 0)
        peel(head.get(), local);
    else
        git_error_clear();

    auto is_remote_tip = [&](const git_oid& id) {
        return std::any_of(remote.begin(), remote.end(), [&](const git_oid& r) { return git_oid_equal(&r, &id); });
    };
    Revwalk walk;
    if (git_revwalk_new(out(walk), repo.get()) < 0) {
        git_error_clear();
        return true;
    }
    bool any = false;
    for (const auto& id : local) {
        if (is_remote_tip(id)) continue;
        if (git_revwalk_push(walk.get(), &id) < 0) {
            git_error_clear();
            return true;
        }
        any = true;
    }
    if (!any) return false;
    for (const auto& id : remote) {
        if (git_revwalk_hide(walk.get(), &id) < 0) git_error_clear();
    }

    std::vector<Repository> copies;
    for (const auto& other : others) {
        if (!is_git_dir(other)) continue;
        Repository copy;
        if (git_repository_open_bare(out(copy), other.c_str()) == 0)
            copies.push_back(std::move(copy));
        else
            git_error_clear();
    }
    std::vector<git_odb*> odbs;
    std::vector<Owned<git_odb, git_odb_free>> owned;
    for (auto& c : copies) {
        git_odb* odb = nullptr;
        if (git_repository_odb(&odb, c.get()) == 0) {
            owned.emplace_back(odb);
            odbs.push_back(odb);
        } else {
            git_error_clear();
        }
    }
    git_oid id;
    int rc;
    while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
        bool elsewhere = std::any_of(odbs.begin(), odbs.end(), [&](git_odb* odb) { return git_odb_exists(odb, &id); });
        if (!elsewhere) return true;
    }
    if (rc != GIT_ITEROVER) {
        git_error_clear();
        return true;
    }
    return false;
}

// The first of the repositories that would go with the worktree `name`
// whose commits exist nowhere else, by its path in the worktree.
std::optional<std::string> with_own_commits(git_repository* repo, const std::string& name,
                                            const std::vector<std::pair<std::string, std::string>>& git_dirs) {
    for (const auto& [git_dir, where] : git_dirs)
        if (holds_own_commits(git_dir, other_copies(repo, name, where))) return where;
    return std::nullopt;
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

namespace {

// Whether the character is a letter or digit beyond ASCII, by the Unicode
// tables of the C.UTF-8 locale (every such character when the locale is
// missing).
bool non_ascii_letter(char32_t c) {
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8) return true;
    return ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// Decodes the UTF-8 character at `i`; answers its length, 0 when the bytes
// there are not one.
std::size_t decode(const std::string& s, std::size_t i, char32_t& c) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = b >= 0xf0 && b < 0xf5 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 && b < 0xe0 ? 2 : 0;
    if (b >= 0xf5) len = 0;
    if (len == 0 || i + len > s.size()) return 0;
    if (!is_utf8(std::string_view(s).substr(i, len))) return 0;
    c = b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return len;
}

}  // namespace

std::string sanitise(const std::string& branch) {
    std::string name;
    for (std::size_t i = 0; i < branch.size();) {
        unsigned char c = static_cast<unsigned char>(branch[i]);
        if (c < 0x80) {
            bool keep =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            name.push_back(keep ? static_cast<char>(c) : '-');
            ++i;
            continue;
        }
        char32_t code = 0;
        std::size_t len = decode(branch, i, code);
        if (len > 0 && non_ascii_letter(code)) {
            name.append(branch, i, len);
            i += len;
        } else {
            name.push_back('-');
            i += len > 0 ? len : 1;
        }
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
    // The folder is new or an empty folder, as git takes it.
    bool empty_folder = false;
    struct stat st;
    if (::lstat(at.c_str(), &st) == 0) {
        std::error_code ec;
        empty_folder = S_ISDIR(st.st_mode) && fs::is_empty(at, ec) && !ec;
        if (!empty_folder)
            return fail(git_error(own_error("'" + lossy_utf8(at) + "' already exists — choose a new or an empty folder")));
    }

    Reference ref;
    bool created = false;
    if (git_branch_lookup(out(ref), repo, branch.c_str(), GIT_BRANCH_LOCAL) < 0) {
        git_error_clear();
        Reference head;
        if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(git_error(rc));
        Object peeled;
        if (int rc = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(git_error(rc));
        if (int rc = git_branch_create(out(ref), repo, branch.c_str(), reinterpret_cast<git_commit*>(peeled.get()), 0);
            rc < 0)
            return fail(git_error(rc));
        created = true;
    }
    auto forget_branch = [&] {
        if (created && git_branch_delete(ref.get()) < 0) git_error_clear();
    };

    // A name no other worktree has: a number follows a name already taken,
    // as git numbers worktrees of the same name.
    fs::path records = fs::path(git_repository_commondir(repo)) / "worktrees";
    std::string base = sanitise(branch);
    if (base.empty()) base = "worktree";
    std::string name = base;
    std::error_code ec;
    for (int n = 1; fs::exists(fs::symlink_status(records / name, ec)); ++n) name = base + std::to_string(n);

    if (empty_folder && ::rmdir(at.c_str()) != 0) {
        int err = errno;
        forget_branch();
        return fail(git_error(own_error("could not use " + lossy_utf8(at) + ": " + os_error_text(err))));
    }
    git_worktree_add_options options;
    git_worktree_add_options_init(&options, GIT_WORKTREE_ADD_OPTIONS_VERSION);
    options.ref = ref.get();
    velmor_core::Worktree wt;
    if (int rc = git_worktree_add(out(wt), repo, name.c_str(), at.c_str(), &options); rc < 0) {
        GitError error = git_failure(rc);
        // Everything this call made goes again: the record, the folder (which
        // was missing or empty before) and the branch.
        fs::remove_all(records / name, ec);
        struct stat now;
        if (::lstat(at.c_str(), &now) == 0 && S_ISDIR(now.st_mode)) fs::remove_all(at, ec);
        if (empty_folder) ::mkdir(at.c_str(), 0777);
        forget_branch();
        return fail(git_error(std::move(error)));
    }
    const char* p = git_worktree_path(wt.get());
    return std::string(p ? p : at);
}

WtResult<void> remove(git_repository* repo, const std::string& name, bool force) {
    // Only a name git lists: anything else could reach outside the
    // repository's worktree records.
    {
        StrArray names;
        if (int rc = git_worktree_list(&names, repo); rc < 0) return fail(git_error(rc));
        bool listed = false;
        for (std::size_t i = 0; i < names.arr.count && !listed; ++i)
            listed = names.arr.strings[i] && name == names.arr.strings[i];
        if (!listed) return fail(git_error(own_error("'" + lossy_utf8(name) + "' is not a working tree")));
    }
    velmor_core::Worktree wt;
    if (int rc = git_worktree_lookup(out(wt), repo, name.c_str()); rc < 0) return fail(git_error(rc));
    const char* p = git_worktree_path(wt.get());
    std::string path = p ? p : "";
    fs::path record = fs::path(git_repository_commondir(repo)) / "worktrees" / name;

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

    // Repositories whose Git folders go with the worktree: inside its folder,
    // and the submodules' kept in its record.
    std::vector<std::pair<std::string, std::string>> git_dirs;
    bool folder = exists(path);
    if (folder) {
        const char* own = git_repository_workdir(repo);
        auto main = main_workdir(repo);
        if ((own && is_or_contains(path, own)) || (main && is_or_contains(path, *main)))
            return fail(git_error(own_error(lossy_utf8(path) +
                                            " holds the repository's own directory, so it was not deleted")));
        for (const auto& e : *entries) {
            if (e.is_main || e.name == name || e.missing || !is_or_contains(path, e.path)) continue;
            return fail(git_error(own_error(lossy_utf8(path) + " holds the worktree " + e.name + " at " +
                                            lossy_utf8(e.path) +
                                            ", so it was not deleted — remove that worktree first")));
        }
        if (!leads_back(repo, path, name))
            return fail(git_error(own_error(lossy_utf8(path) + " is not the folder of the worktree " + name +
                                            " any more, so it was not deleted — remove it by hand, then prune")));
        Inside inside = look_inside(path);
        if (!force) {
            if (holds_submodules(record, path))
                return fail(git_error(own_error("working trees containing submodules cannot be moved or removed")));
            if (holds_work(path, inside)) {
                Error err;
                err.kind = Error::Kind::Dirty;
                err.path = lossy_utf8(path);
                return fail(std::move(err));
            }
        }
        git_dirs = std::move(inside.git_dirs);
    }
    modules_below(record / "modules", "", git_dirs);
    if (auto where = with_own_commits(repo, name, git_dirs))
        return fail(git_error(own_error(lossy_utf8(path) + " holds commits of " + lossy_utf8(*where) +
                                        " that exist nowhere else — push them first")));

    if (folder) {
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
        // Submodule repositories kept in the record whose commits exist
        // nowhere else stay, and the record with them.
        std::vector<std::pair<std::string, std::string>> git_dirs;
        modules_below(fs::path(git_repository_commondir(repo)) / "worktrees" / name / "modules", "", git_dirs);
        if (with_own_commits(repo, name, git_dirs)) continue;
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
