#include "velmor_core/worktree/submodules.hpp"

#include <algorithm>

#include "velmor_core/text.hpp"

namespace velmor_core::submodules {

namespace {

struct Collected {
    std::vector<std::string> names;
};

int collect(git_submodule*, const char* name, void* payload) {
    static_cast<Collected*>(payload)->names.emplace_back(name ? name : "");
    return 0;
}

std::optional<std::string> id_text(const git_oid* id) {
    if (!id) return std::nullopt;
    return hex(*id);
}

}  // namespace

GitResult<std::vector<Submodule>> list(git_repository* repo) {
    Collected found;
    if (int rc = git_submodule_foreach(repo, collect, &found); rc < 0) return fail(git_failure(rc));
    std::vector<Submodule> out_list;
    out_list.reserve(found.names.size());
    for (const auto& n : found.names) {
        velmor_core::Submodule sm;
        if (int rc = git_submodule_lookup(out(sm), repo, n.c_str()); rc < 0) return fail(git_failure(rc));
        Submodule s;
        const char* name = git_submodule_name(sm.get());
        if (name && is_utf8(name)) s.name = name;
        s.path = lossy_utf8(git_submodule_path(sm.get()));
        const char* url = git_submodule_url(sm.get());
        if (url && is_utf8(url)) s.url = std::string(url);
        s.recorded = id_text(git_submodule_index_id(sm.get()));
        s.checked_out = id_text(git_submodule_wd_id(sm.get()));
        s.initialised = s.checked_out.has_value();
        s.modified = s.recorded && s.checked_out && *s.recorded != *s.checked_out;
        out_list.push_back(std::move(s));
    }
    std::stable_sort(out_list.begin(), out_list.end(),
                     [](const Submodule& a, const Submodule& b) { return a.path < b.path; });
    return out_list;
}

GitStatus update(git_repository* repo, const std::string& name) {
    velmor_core::Submodule sm;
    if (int rc = git_submodule_lookup(out(sm), repo, name.c_str()); rc < 0) return fail(git_failure(rc));
    if (int rc = git_submodule_update(sm.get(), 1, nullptr); rc < 0) return fail(git_failure(rc));
    return {};
}

}  // namespace velmor_core::submodules
