// Patch-series commands: export commits to files, and apply files through
// `git am` with continue, skip and abort.
#include "velmor_core/rewrite/patches.hpp"
#include "velmor_core/text.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace patches = velmor_core::patches;
using velmor_core::fail;
using velmor_core::Result;

namespace velmor_lib {

namespace {

// Shared by the four commands that drive a patch series, so they report a stop in the same way.
Result<AppliedDto, std::string> applied(patches::PatchResult<patches::AmOutcome>&& r) {
    if (!r) return fail(r.error().display());
    AppliedDto d;
    // A stop is a successful result with conflicted set, not an error. It fills applied, total and
    // detail, while any other outcome fills only commits; the remaining fields keep their
    // defaults.
    if (r->kind == patches::AmOutcome::Kind::Stopped) {
        d.conflicted = true;
        d.applied = r->landed;
        d.detail = std::move(r->message);
        d.total = r->total;
    } else {
        d.commits = r->count;
    }
    return d;
}

}  // namespace

Result<std::vector<WrittenPatchDto>, std::string> export_patches(std::string path, std::vector<std::string> commits,
                                                                 std::string into) {
    VELMOR_TRY(repo, open(path));
    std::vector<git_oid> ids;
    ids.reserve(commits.size());
    // Every id is parsed before the export starts, so one malformed id fails the call with no
    // patch written.
    for (const auto& text : commits) {
        git_oid id;
        if (int rc = git_oid_fromstrn(&id, text.data(), text.size()); rc < 0)
            return fail(velmor_core::git_failure(rc).message);
        ids.push_back(id);
    }
    auto written = patches::export_commits(repo.get(), ids, into);
    if (!written) return fail(written.error().display());
    std::vector<WrittenPatchDto> out;
    out.reserve(written->size());
    // File names on Linux are bytes and need not be UTF-8. Where bytes had to be replaced, the
    // returned path no longer names the file exactly.
    for (auto& w : *written) out.push_back(WrittenPatchDto{velmor_core::lossy_utf8(w.path), std::move(w.subject)});
    return out;
}

Result<AppliedDto, std::string> apply_patches(std::string path, std::vector<std::string> files) {
    VELMOR_TRY(repo, open(path));
    return applied(patches::apply(repo.get(), files));
}

// Nothing is kept in memory from apply_patches: this command, like skip and abort, opens the
// repository afresh and has only that to go by.
Result<AppliedDto, std::string> continue_patching(std::string path) {
    VELMOR_TRY(repo, open(path));
    return applied(patches::cont(repo.get()));
}

Result<AppliedDto, std::string> skip_patch(std::string path) {
    VELMOR_TRY(repo, open(path));
    return applied(patches::skip(repo.get()));
}

Result<AppliedDto, std::string> abort_patching(std::string path) {
    VELMOR_TRY(repo, open(path));
    return applied(patches::abort(repo.get()));
}

}  // namespace velmor_lib
