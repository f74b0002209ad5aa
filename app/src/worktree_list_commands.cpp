// Commands of the repository sidebar's worktree and submodule lists.
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/submodules.hpp"
#include "velmor_core/worktree/worktrees.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace wts = velmor_core::worktrees;
namespace subs = velmor_core::submodules;
using velmor_core::fail;
using velmor_core::Result;

namespace velmor_lib {

// The errors of the worktree calls are objects turned into text by text(), while the submodule
// calls further down give errors that convert to a string directly.
Result<std::vector<WorktreeDto>, std::string> worktrees(std::string path) {
    VELMOR_TRY(repo, open(path));
    auto list = wts::list(repo.get());
    if (!list) return fail(list.error().text());
    std::vector<WorktreeDto> out;
    out.reserve(list->size());
    // The loop variable is a non-const reference, so the moves below take the strings out of the
    // list instead of copying them.
    for (auto& w : *list) {
        WorktreeDto d;
        d.name = std::move(w.name);
        // A path on disk may hold bytes that are not UTF-8, which JSON text cannot carry. Where
        // bytes are replaced, the answer no longer spells the real path.
        d.path = velmor_core::lossy_utf8(w.path);
        d.branch = std::move(w.branch);
        d.isMain = w.is_main;
        d.isCurrent = w.is_current;
        d.missing = w.missing;
        out.push_back(std::move(d));
    }
    return out;
}

// Answers with the path that the add call returns, not with the one passed in, and again in a form
// fit for JSON.
Result<std::string, std::string> add_worktree(std::string path, std::string at, std::string branch) {
    VELMOR_TRY(repo, open(path));
    auto added = wts::add(repo.get(), at, branch);
    if (!added) return fail(added.error().text());
    return velmor_core::lossy_utf8(*added);
}

Result<void, std::string> remove_worktree(std::string path, std::string name, bool force) {
    VELMOR_TRY(repo, open(path));
    auto removed = wts::remove(repo.get(), name, force);
    if (!removed) return fail(removed.error().text());
    return {};
}

// Answers how many were pruned; the cast fixes the width of the number in the reply.
Result<std::uint64_t, std::string> prune_worktrees(std::string path) {
    VELMOR_TRY(repo, open(path));
    auto pruned = wts::prune_missing(repo.get());
    if (!pruned) return fail(pruned.error().text());
    return static_cast<std::uint64_t>(*pruned);
}

// Builds one record per submodule in the order of the list, and stops before building any when the
// listing fails.
Result<std::vector<SubmoduleDto>, std::string> submodules(std::string path) {
    VELMOR_TRY(repo, open(path));
    auto list = subs::list(repo.get());
    if (!list) return fail(std::string(list.error()));
    std::vector<SubmoduleDto> out;
    out.reserve(list->size());
    for (auto& s : *list) {
        SubmoduleDto d;
        d.name = std::move(s.name);
        d.path = std::move(s.path);
        d.url = std::move(s.url);
        d.recorded = std::move(s.recorded);
        d.checkedOut = std::move(s.checked_out);
        d.initialised = s.initialised;
        d.modified = s.modified;
        out.push_back(std::move(d));
    }
    return out;
}

Result<void, std::string> update_submodule(std::string path, std::string name) {
    VELMOR_TRY(repo, open(path));
    auto updated = subs::update(repo.get(), name);
    if (!updated) return fail(std::string(updated.error()));
    return {};
}

}  // namespace velmor_lib
