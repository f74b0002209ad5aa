// Commands of the Conflicts view: the operation in progress and its
// conflicted files, a file's regions and sides, resolving, concluding and
// aborting.
#include "velmor_core/worktree/conflict.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

namespace {

namespace conflict = velmor_core::conflict;
using velmor_core::fail;

// The switch has no default label, so compilers that check enum switches can point out a newly
// added operation; until it gets a word it reads as "none".
const char* operation_word(conflict::Operation op) {
    switch (op) {
    case conflict::Operation::Merge: return "merge";
    case conflict::Operation::Rebase: return "rebase";
    case conflict::Operation::CherryPick: return "cherry-pick";
    case conflict::Operation::Revert: return "revert";
    case conflict::Operation::ApplyPatch: return "apply-patch";
    case conflict::Operation::None: break;
    }
    return "none";
}

// Both pointers lead to string literals, which live as long as the program, so the struct can be
// copied and returned freely.
struct Labels {
    const char* ours;
    const char* theirs;
};

Labels labels(conflict::Operation op) {
    switch (op) {
    // In a rebase Git's sides are turned round: ours is the branch being built on and theirs the
    // user's own commit. The general labels at the end would name the wrong side here.
    case conflict::Operation::Rebase: return {"the branch you are moving onto", "the commit being replayed"};
    case conflict::Operation::CherryPick: return {"the branch you are on", "the commit being picked"};
    case conflict::Operation::Revert: return {"the branch you are on", "the revert"};
    case conflict::Operation::ApplyPatch: return {"the branch you are on", "the patch being applied"};
    case conflict::Operation::Merge:
    case conflict::Operation::None: break;
    }
    return {"your changes", "the incoming changes"};
}

// Here stands for our side and there for theirs. A value outside the listed kinds falls back to
// the text for a change on both sides.
const char* kind_word(conflict::ConflictKind kind) {
    switch (kind) {
    case conflict::ConflictKind::BothChanged: return "both changed it";
    case conflict::ConflictKind::BothAdded: return "both added it";
    case conflict::ConflictKind::DeletedHere: return "deleted here, changed there";
    case conflict::ConflictKind::DeletedThere: return "changed here, deleted there";
    }
    return "both changed it";
}

// "theirs" and "base" name those sides; any other word means ours.
conflict::Side side_of(const std::string& word) {
    if (word == "theirs") return conflict::Side::Theirs;
    if (word == "base") return conflict::Side::Base;
    return conflict::Side::Ours;
}

}  // namespace

// The operation is read once and gives both its word and the side labels, so the two agree.
// Without an operation the answer is still a success, with the word "none" and the general labels;
// only a failed open or a failed listing fails the command.
velmor_core::Result<ConflictStateDto, std::string> conflicts(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    conflict::Operation op = conflict::operation(repo->get());
    auto files = conflict::list(repo->get());
    if (!files) return fail(files.error().text());
    ConflictStateDto dto;
    dto.operation = operation_word(op);
    Labels l = labels(op);
    dto.oursLabel = l.ours;
    dto.theirsLabel = l.theirs;
    dto.files.reserve(files->size());
    for (auto& c : *files) {
        ConflictDto f;
        f.path = std::move(c.path);
        f.kind = kind_word(c.kind);
        f.hasBase = c.has_base;
        f.hasOurs = c.has_ours;
        f.hasTheirs = c.has_theirs;
        f.exactName = c.exact_name;
        dto.files.push_back(std::move(f));
    }
    dto.mergeMessage = conflict::prepared_message(repo->get());
    return dto;
}

// An empty optional says that the file could not be split into regions, which is not treated as a
// failure. It differs from a present but empty list.
velmor_core::Result<std::optional<std::vector<RegionDto>>, std::string> conflict_regions(std::string path,
                                                                                        std::string file) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto regions = conflict::regions(repo->get(), file);
    if (!regions) return std::optional<std::vector<RegionDto>>();
    std::vector<RegionDto> out;
    out.reserve(regions->size());
    for (auto& r : *regions) {
        // What is not a Hunk is taken to be Settled; std::get throws if the variant ever holds a
        // third kind, so a new one needs its own branch here. The texts are moved out, as regions
        // is not used again.
        if (auto* h = std::get_if<conflict::Region::Hunk>(&r.value))
            out.push_back(RegionDto{RegionDto::Hunk{std::move(h->ours), std::move(h->theirs), std::move(h->base)}});
        else
            out.push_back(RegionDto{RegionDto::Settled{std::move(std::get<conflict::Region::Settled>(r.value).lines)}});
    }
    return std::optional<std::vector<RegionDto>>(std::move(out));
}

// The side word goes through side_of, so an unknown one reads our side. That includes "worktree",
// which has a meaning only in resolve_conflict.
velmor_core::Result<std::optional<std::string>, std::string> conflict_side(std::string path, std::string file,
                                                                           std::string side) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto text = conflict::side(repo->get(), file, side_of(side));
    if (!text) return fail(text.error().text());
    return std::move(*text);
}

velmor_core::Result<void, std::string> resolve_conflict(std::string path, std::string file, std::string side) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    // "worktree" has to be caught before side_of, which would turn it into ours and so replace the
    // user's edited file content with our side. The other words, "base" among them, go to take.
    auto done = side == "worktree" ? conflict::resolve_with_worktree(repo->get(), file)
                                   : conflict::take(repo->get(), file, side_of(side));
    if (!done) return fail(done.error().text());
    return {};
}

// The content is handed on as it came; putting the chosen regions together is up to the caller.
velmor_core::Result<void, std::string> resolve_regions(std::string path, std::string file, std::string content) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto done = conflict::write_resolution(repo->get(), file, content);
    if (!done) return fail(done.error().text());
    return {};
}

// The message goes on as given, without being trimmed here. The answer is the id of the commit in
// hex.
velmor_core::Result<std::string, std::string> commit_merge(std::string path, std::string message) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto id = conflict::commit_merge(repo->get(), message);
    if (!id) return fail(id.error().text());
    return velmor_core::hex(*id);
}

// The caller does not name the operation: conflict::abort gets only the repository and has to find
// out from it what is in progress.
velmor_core::Result<void, std::string> abort_operation(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto done = conflict::abort(repo->get());
    if (!done) return fail(done.error().text());
    return {};
}

}  // namespace velmor_lib
