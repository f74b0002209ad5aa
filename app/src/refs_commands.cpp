// Remote-tracking branches and tags: listing, tagging, untagging and tracking.
#include "velmor_core/model/change_memo.hpp"
#include "velmor_core/model/refs.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

using velmor_core::fail;

namespace {

const char* landed_word(velmor_core::refs::RemoteLanded landed) {
    switch (landed) {
        case velmor_core::refs::RemoteLanded::Merged: return "merged";
        case velmor_core::refs::RemoteLanded::Squashed: return "squashed";
        case velmor_core::refs::RemoteLanded::No: break;
    }
    // Reached for No and for a value outside the enumerators, so an unknown state is never shown
    // as landed.
    return "no";
}

}  // namespace

velmor_core::Result<std::vector<RemoteBranchDto>, std::string> remote_branches(std::string path) {
    VELMOR_TRY(repo, open(path));
    // A named local, so it lives until the function returns and covers the listing below; an
    // unnamed temporary would end at once.
    velmor_core::change_memo::Scope keep_answers;  // as for stacks: every reload asks again
    auto list = velmor_core::refs::remote_branches(repo.get());
    if (!list) return fail(std::string(list.error()));
    std::vector<RemoteBranchDto> out;
    out.reserve(list->size());
    // The loop takes each entry by non-const reference so that its strings can be moved out. The
    // list is used up afterwards and must not be read again.
    for (auto& b : *list) {
        RemoteBranchDto d;
        d.remote = std::move(b.remote);
        d.name = std::move(b.name);
        d.full = std::move(b.full);
        d.tip = velmor_core::hex(b.tip);
        d.hasLocal = b.has_local;
        d.isHead = b.is_head;
        d.landed = landed_word(b.landed);
        out.push_back(std::move(d));
    }
    return out;
}

// An absent local name is passed on as absent, not replaced here by the remote branch's name. The
// text returned on success is what the core call answers.
velmor_core::Result<std::string, std::string> track_remote_branch(std::string path, std::string remote,
                                                                  std::string name,
                                                                  std::optional<std::string> local) {
    VELMOR_TRY(repo, open(path));
    auto r = velmor_core::refs::track(repo.get(), remote, name, local);
    if (!r) return fail(std::string(r.error()));
    return std::move(*r);
}

velmor_core::Result<std::vector<TagDto>, std::string> tags(std::string path) {
    VELMOR_TRY(repo, open(path));
    // This call gives a plain list with no error to check, unlike remote_branches, so opening the
    // repository is the only step here that reports a failure.
    auto list = velmor_core::refs::tags(repo.get());
    std::vector<TagDto> out;
    out.reserve(list.size());
    for (auto& t : list) {
        TagDto d;
        d.name = std::move(t.name);
        d.target = velmor_core::hex(t.target);
        d.message = std::move(t.message);
        d.annotated = t.annotated;
        out.push_back(std::move(d));
    }
    return out;
}

// The message stays optional all the way down, so an absent message and an empty one remain
// distinct for the core call.
velmor_core::Result<void, std::string> create_tag(std::string path, std::string name, std::string rev,
                                                  std::optional<std::string> message) {
    VELMOR_TRY(repo, open(path));
    auto r = velmor_core::refs::tag(repo.get(), name, rev, message);
    if (!r) return fail(std::string(r.error()));
    return {};
}

velmor_core::Result<void, std::string> delete_tag(std::string path, std::string name) {
    VELMOR_TRY(repo, open(path));
    auto r = velmor_core::refs::delete_tag(repo.get(), name);
    // The core's error is copied into a plain string, so a failed deletion reaches the caller as
    // text, while success carries no value.
    if (!r) return fail(std::string(r.error()));
    return {};
}

}  // namespace velmor_lib
