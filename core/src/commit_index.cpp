/*
 * Commits what the index holds onto HEAD, with the configured default identity as author and
 * committer. The index is written as a tree, HEAD's commit becomes the parent if there is one, and
 * signing::commit creates the commit.
 */
#include "velmor_core/commit_index.hpp"

#include <vector>

#include "velmor_core/signing.hpp"

namespace velmor_core::worktree {

GitResult<git_oid> commit(git_repository* repo, const std::string& message) {
    Signature sig;
    if (int rc = git_signature_default(out(sig), repo); rc < 0) return fail(git_failure(rc));

    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(git_failure(rc));
    git_oid tree_id;
    if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return fail(git_failure(rc));
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return fail(git_failure(rc));

    // The first commit of an unborn branch has no parent.
    Commit parent;
    std::vector<const git_commit*> parents;
    git_oid head;
    if (git_reference_name_to_id(&head, repo, "HEAD") == 0) {
        VELMOR_TRY(found, lookup_commit(repo, head));
        parent = std::move(found);
        // This is a borrowed pointer, so parent is declared outside the branch to outlive the call
        // below.
        parents.push_back(parent.get());
    } else {
        git_error_clear();
    }
    return signing::commit(repo, std::string("HEAD"), sig.get(), sig.get(), message, tree.get(), parents);
}

}  // namespace velmor_core::worktree
