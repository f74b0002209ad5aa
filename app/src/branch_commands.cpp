// Branches, switching, stashes, HEAD and reset.
#include "velmor_core/worktree/branches.hpp"
#include "velmor_core/worktree/stash.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

using velmor_core::fail;
namespace wt = velmor_core::worktree;

namespace {

// Drops the value of a successful call and keeps only the failure text, for commands whose caller
// needs no more than success or failure.
template <class T>
velmor_core::Result<void, std::string> done(const velmor_core::GitResult<T>& r) {
    if (!r) return fail(std::string(r.error()));
    return {};
}

// The same for calls that answer a GitStatus, so that commands of both kinds can end in return
// done(...).
velmor_core::Result<void, std::string> done(const velmor_core::GitStatus& r) {
    if (!r) return fail(std::string(r.error()));
    return {};
}

}  // namespace

// A blocked switch is a successful answer, not a failure: the paths in its way arrive in blocked,
// and the caller has to look there before taking the branch as switched. Without a block the field
// keeps its default.
velmor_core::Result<SwitchedDto, std::string> checkout(std::string path, std::string branch) {
    VELMOR_TRY(repo, open(path));
    auto r = wt::checkout(repo.get(), branch);
    if (!r) return fail(std::string(r.error()));
    SwitchedDto d;
    if (auto* blocked = r->blocked()) d.blocked = std::move(blocked->paths);
    return d;
}

// Unlike the commands that end in done, this one hands the success value on, as inStash.
velmor_core::Result<CarriedDto, std::string> checkout_stashing(std::string path, std::string branch) {
    VELMOR_TRY(repo, open(path));
    auto r = wt::checkout_stashing(repo.get(), branch);
    if (!r) return fail(std::string(r.error()));
    CarriedDto d;
    d.inStash = *r;
    return d;
}

velmor_core::Result<void, std::string> checkout_commit(std::string path, std::string rev) {
    VELMOR_TRY(repo, open(path));
    return done(wt::checkout_commit(repo.get(), rev));
}

// An absent at is passed on as absent, so the start point is chosen by the worktree call. The
// parameter is spelled switch_ because switch is a C++ keyword.
velmor_core::Result<void, std::string> create_branch(std::string path, std::string name,
                                                     std::optional<std::string> at, bool switch_) {
    VELMOR_TRY(repo, open(path));
    return done(wt::create_branch(repo.get(), name, at, switch_));
}

velmor_core::Result<void, std::string> delete_branch(std::string path, std::string name, bool force) {
    VELMOR_TRY(repo, open(path));
    return done(wt::delete_branch(repo.get(), name, force));
}

velmor_core::Result<void, std::string> rename_branch(std::string path, std::string from, std::string to) {
    VELMOR_TRY(repo, open(path));
    return done(wt::rename_branch(repo.get(), from, to));
}

// A branch that cannot be deleted does not stop the others: with three branches and a failure at
// the second, the third is still tried and the answer holds one entry. An empty answer means that
// no deletion failed.
velmor_core::Result<std::vector<FailedDto>, std::string> delete_finished(std::string path,
                                                                         std::vector<FinishedDto> branches) {
    VELMOR_TRY(repo, open(path));
    std::vector<FailedDto> failed;
    for (auto& b : branches) {
        // The name is copied while landedIn is moved, because the failure record below still needs
        // the name.
        wt::Finished finished{b.name, std::move(b.landedIn), b.squashed};
        auto r = wt::delete_finished(repo.get(), finished);
        if (!r) failed.push_back(FailedDto{std::move(b.name), std::string(r.error())});
    }
    return failed;
}

// Three outcomes are kept apart: a failure text, an empty optional when there is no HEAD to
// describe, and the description. Hence the double dereference, first of the Result and then of the
// optional.
velmor_core::Result<std::optional<HeadDto>, std::string> head_description(std::string path) {
    VELMOR_TRY(repo, open(path));
    auto r = wt::head_description(repo.get());
    if (!r) return fail(std::string(r.error()));
    if (!*r) return std::optional<HeadDto>();
    auto& h = **r;
    HeadDto d;
    d.detached = h.detached;
    d.branch = std::move(h.branch);
    d.commit = std::move(h.id);
    d.summary = std::move(h.summary);
    d.onBranches = std::move(h.on_branches);
    return std::optional<HeadDto>(std::move(d));
}

// Both rev and mode go on as plain text; neither is checked here.
velmor_core::Result<void, std::string> reset_to(std::string path, std::string rev, std::string mode) {
    VELMOR_TRY(repo, open(path));
    return done(wt::reset_to(repo.get(), rev, mode));
}

// The index is what stash_apply, stash_pop and stash_drop take. It is a position, not an identity:
// once entry 0 is dropped, the former entry 1 becomes 0, so a list read before a push, pop or drop
// is out of date afterwards.
velmor_core::Result<std::vector<StashDto>, std::string> stashes(std::string path) {
    VELMOR_TRY(repo, open(path));
    std::vector<StashDto> out;
    for (auto& s : wt::stashes(repo.get())) out.push_back(StashDto{s.index, std::move(s.message), std::move(s.id)});
    return out;
}

velmor_core::Result<std::string, std::string> stash_push(std::string path, std::optional<std::string> message) {
    VELMOR_TRY(repo, open(path));
    auto r = wt::stash_push(repo.get(), message);
    if (!r) return fail(std::string(r.error()));
    return velmor_core::hex(*r);
}

velmor_core::Result<void, std::string> stash_apply(std::string path, std::uint64_t index) {
    VELMOR_TRY(repo, open(path));
    return done(wt::stash_apply(repo.get(), index));
}

velmor_core::Result<void, std::string> stash_pop(std::string path, std::uint64_t index) {
    VELMOR_TRY(repo, open(path));
    return done(wt::stash_pop(repo.get(), index));
}

velmor_core::Result<void, std::string> stash_drop(std::string path, std::uint64_t index) {
    VELMOR_TRY(repo, open(path));
    return done(wt::stash_drop(repo.get(), index));
}

}  // namespace velmor_lib
