#include "velmor_lib/absorb_boundary.hpp"

#include "velmor_core/git.hpp"
#include "velmor_core/model/stacks.hpp"
#include "velmor_core/text.hpp"

namespace velmor_lib {

using velmor_core::fail;

velmor_core::Result<git_oid, std::string> absorb_boundary(git_repository* repo) {
    velmor_core::Reference head;
    const char* shorthand = nullptr;
    if (git_repository_head(velmor_core::out(head), repo) >= 0) shorthand = git_reference_shorthand(head.get());
    const bool on_branch = shorthand && velmor_core::is_utf8(shorthand);

    // Only the current branch's place in the stacks matters here. (No branch
    // is named by the empty name: off a branch the read only finds its
    // failures, which come first.)
    auto stacks = velmor_core::read_branch(repo, std::nullopt, on_branch ? shorthand : "");
    if (!stacks) return fail(stacks.error().text());
    if (!on_branch) return fail("absorb needs to be on a branch");

    std::string base = stacks->trunk;
    if (const auto* branch = stacks->get(shorthand); branch && branch->parent) {
        // A branch whose parent moved on or was rewritten still carries the
        // parent's old commits: its own work begins after the commit the
        // model names, not at the parent's tip.
        if (branch->rebase_from) return *branch->rebase_from;
        base = *branch->parent;
    }

    velmor_core::Reference ref;
    if (int rc = git_branch_lookup(velmor_core::out(ref), repo, base.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return fail(velmor_core::git_failure(rc).message);
    velmor_core::Object peeled;
    if (int rc = git_reference_peel(velmor_core::out(peeled), ref.get(), GIT_OBJECT_COMMIT); rc < 0)
        return fail(velmor_core::git_failure(rc).message);
    return *git_object_id(peeled.get());
}

}  // namespace velmor_lib
