// Commands that bring other work onto HEAD: merge, revert and cherry-pick.
#include "velmor_core/worktree/merge.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace wt = velmor_core::worktree;
using velmor_core::fail;
using velmor_core::Result;

namespace velmor_lib {

namespace {

const char* outcome_word(wt::MergeOutcome o) {
    switch (o) {
        case wt::MergeOutcome::UpToDate: return "already-up-to-date";
        case wt::MergeOutcome::FastForward: return "fast-forward";
        case wt::MergeOutcome::Merged: return "merged";
        case wt::MergeOutcome::Conflicted: return "conflicted";
    }
    // Reached only by a value outside the enumerators, which is reported as a conflict rather than
    // as a finished merge.
    return "conflicted";
}

}  // namespace

Result<std::string, std::string> merge(std::string path, std::string branch) {
    VELMOR_TRY(repo, open(path));
    auto outcome = wt::merge(repo.get(), branch);
    // Only a failure to carry out the merge becomes an error. A merge that ends in conflicts is a
    // successful result here, and the caller must look for the word "conflicted".
    if (!outcome) return fail(std::string(outcome.error()));
    return std::string(outcome_word(*outcome));
}

Result<bool, std::string> cherry_pick(std::string path, std::string rev) {
    VELMOR_TRY(repo, open(path));
    auto written = wt::cherry_pick(repo.get(), rev);
    if (!written) return fail(std::string(written.error()));
    // False is still a success and goes out unchanged, so callers must tell it apart from the
    // error text.
    return *written;
}

Result<bool, std::string> revert(std::string path, std::string rev) {
    VELMOR_TRY(repo, open(path));
    auto written = wt::revert(repo.get(), rev);
    if (!written) return fail(std::string(written.error()));
    return *written;
}

}  // namespace velmor_lib
