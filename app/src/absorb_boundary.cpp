#include "velmor_lib/absorb_boundary.hpp"

#include "velmor_core/git.hpp"
#include "velmor_core/model/stacks.hpp"
#include "velmor_core/text.hpp"

namespace velmor_lib {

using velmor_core::fail;

velmor_core::Result<git_oid, std::string> absorb_boundary(git_repository* repo) {
    auto stacks = velmor_core::read(repo, std::nullopt);
    if (!stacks) return fail(stacks.error().text());

    velmor_core::Reference head;
    if (git_repository_head(velmor_core::out(head), repo) < 0) return fail("absorb needs to be on a branch");
    const char* shorthand = git_reference_shorthand(head.get());
    if (!shorthand || !velmor_core::is_utf8(shorthand)) return fail("absorb needs to be on a branch");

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
