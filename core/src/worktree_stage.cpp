// Whole-file staging, unstaging, untracking and discarding of one path.
#include <sys/stat.h>

#include "velmor_core/worktree.hpp"

namespace velmor_core::worktree {

namespace {

// Hands out the repository's own shared index object, so an edit made through one handle shows
// through others even before git_index_write puts it on disk.
GitResult<Index> open_index(git_repository* repo) {
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    return index;
}

// HEAD's tree, or none when nothing is committed yet.
std::optional<Tree> head_tree(git_repository* repo) {
    Object obj;
    // Any failed lookup ends as "no tree", with libgit2's error cleared so that it doesn't linger
    // for a later caller.
    if (git_revparse_single(out(obj), repo, "HEAD^{tree}") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    // The ^{tree} suffix peels to a tree, which makes the cast valid; release() passes ownership
    // on, so the object is freed once.
    return Tree(reinterpret_cast<git_tree*>(obj.release()));
}

GitStatus remove_conflicts(git_index* index, const std::string& path) {
    int rc = git_index_conflict_remove(index, path.c_str());
    // A path without a conflict counts as success.
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return {};
    }
    return check(rc);
}

// Sets the index entry of exactly `path` to what `tree` holds there (removes
// it when the tree has no file there). Leaves the index unwritten.
GitStatus reset_entry(git_index* index, git_tree* tree, const std::string& path) {
    TreeEntry te;
    bool in_tree = false;
    if (tree) {
        int rc = git_tree_entry_bypath(out(te), tree, path.c_str());
        if (rc == 0) {
            // A folder in HEAD is no file entry: with a/b committed and a file staged as a,
            // resetting a removes that entry.
            in_tree = git_tree_entry_type(te.get()) != GIT_OBJECT_TREE;
        } else if (rc == GIT_ENOTFOUND) {
            git_error_clear();
        } else {
            return fail(git_failure(rc));
        }
    }
    if (!in_tree) {
        int rc = git_index_remove_bypath(index, path.c_str());
        return check(rc);
    }
    // Stage 0 is the merged entry. If it already matches, keeping it preserves its cached file
    // times and size, which the zeroed entry built below would lose.
    const git_index_entry* current = git_index_get_bypath(index, path.c_str(), 0);
    if (current && current->mode == static_cast<std::uint32_t>(git_tree_entry_filemode(te.get())) &&
        git_oid_equal(&current->id, git_tree_entry_id(te.get())) && !git_index_has_conflicts(index))
        return {};
    // Conflict sides sit at stages 1 to 3, and adding a stage 0 entry doesn't replace them.
    VELMOR_CHECK(remove_conflicts(index, path));
    git_index_entry entry{};
    entry.mode = static_cast<std::uint32_t>(git_tree_entry_filemode(te.get()));
    git_oid_cpy(&entry.id, git_tree_entry_id(te.get()));
    // Borrowing the buffer is enough, as git_index_add copies the entry and its path.
    entry.path = path.c_str();
    return check(git_index_add(index, &entry));
}

}  // namespace

GitStatus stage(git_repository* repo, const std::string& path) {
    VELMOR_TRY(index, open_index(repo));
    const char* workdir = git_repository_workdir(repo);
    // libgit2's workdir ends in a slash: /r/ and a.txt give /r/a.txt.
    std::string location = workdir ? std::string(workdir) + path : path;
    struct stat st;
    if (::stat(location.c_str(), &st) != 0) {
        VELMOR_CHECK(check(git_index_remove_bypath(index.get(), path.c_str())));
    } else {
        // Also stores the content as a blob and clears a conflict on the path.
        VELMOR_CHECK(check(git_index_add_bypath(index.get(), path.c_str())));
    }
    return check(git_index_write(index.get()));
}

GitStatus unstage(git_repository* repo, const std::string& path) {
    VELMOR_TRY(index, open_index(repo));
    auto tree = head_tree(repo);
    // With no commit yet the null tree makes reset_entry drop the path.
    VELMOR_CHECK(reset_entry(index.get(), tree ? tree->get() : nullptr, path));
    return check(git_index_write(index.get()));
}

// Leaves the working file alone; a path in HEAD then shows as a staged deletion.
GitStatus untrack(git_repository* repo, const std::string& path) {
    VELMOR_TRY(index, open_index(repo));
    VELMOR_CHECK(check(git_index_remove_bypath(index.get(), path.c_str())));
    return check(git_index_write(index.get()));
}

GitStatus discard(git_repository* repo, const std::string& path) {
    if (auto tree = head_tree(repo)) {
        // A failed reset of the index entry still lets the checkout run.
        auto index = open_index(repo);
        if (index && reset_entry(index->get(), tree->get(), path)) {
            // Index errors are cleared because the checkout alone decides the result.
            if (git_index_write(index->get()) < 0) git_error_clear();
        } else {
            git_error_clear();
        }
    }
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    // Force overwrites local edits. Without literal matching, [x].txt would act as a pattern and
    // hit x.txt.
    opts.checkout_strategy = (opts.checkout_strategy & ~0x2fu) | GIT_CHECKOUT_FORCE |
                             GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    char* paths[] = {const_cast<char*>(path.c_str())};
    opts.paths.strings = paths;
    opts.paths.count = 1;
    return check(git_checkout_head(repo, &opts));
}

}  // namespace velmor_core::worktree
