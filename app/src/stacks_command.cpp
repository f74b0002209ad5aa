/*
 * Answers a request for a repository's branch stacks by reading the core's branch model and
 * copying it into DTOs. Ids become hex text and enums become words. A failure to open or read ends
 * the call with the error text.
 */
#include "velmor_core/model/change_memo.hpp"
#include "velmor_core/model/stacks.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

namespace {

std::optional<std::string> hex_or_null(const std::optional<git_oid>& id) {
    if (!id) return std::nullopt;
    return velmor_core::hex(*id);
}

}  // namespace

velmor_core::Result<StacksDto, std::string> stacks(std::string path, std::optional<std::string> trunk) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    // Every reload asks this again: what it works out about commits is kept
    // for the next call.
    velmor_core::change_memo::Scope keep_answers;
    // The scope object above needs its name: an unnamed temporary would be destroyed before this
    // call ran.
    auto model = velmor_core::read(repo->get(), std::move(trunk));
    if (!model) return velmor_core::fail(model.error().text());

    StacksDto dto;
    dto.trunk = model->trunk;
    dto.branches.reserve(model->branches.size());
    for (const auto& b : model->branches) {
        BranchDto d;
        d.name = b.name;
        d.tip = velmor_core::hex(b.tip);
        d.parent = b.parent;
        d.commitsAhead = b.commits_ahead;
        // Stays null when the model has no such id.
        d.rebaseFrom = hex_or_null(b.rebase_from);
        d.state = velmor_core::state_word(b.state);
        d.isTrunk = b.is_trunk;
        d.landedIn = hex_or_null(b.landed_in);
        dto.branches.push_back(std::move(d));
    }
    return dto;
}

}  // namespace velmor_lib
