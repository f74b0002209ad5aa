/*
 * Reads, checks and stores the user.name and user.email that sign commits, and tells which level
 * supplied the address. Reading goes through the merged configuration, while storing and clearing
 * open the repository's own level, so a user-wide identity stays as it is. Both values are checked
 * before the first write, so a refused one changes nothing.
 */
#include "velmor_core/worktree/identity.hpp"

#include "velmor_core/config.hpp"

namespace velmor_core::identity {

namespace {

GitResult<Config> local_level(git_repository* repo) {
    Config cfg;
    if (int rc = git_repository_config(out(cfg), repo); rc < 0) return fail(git_failure(rc));
    Config local;
    if (int rc = git_config_open_level(out(local), cfg.get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0)
        return fail(git_failure(rc));
    return local;
}

// What in `text` an author line cannot hold, as words for a message.
std::optional<std::string> bad_character(const std::string& text) {
    // An author line puts the address between angle brackets and ends at a line feed, so neither
    // may occur inside a value.
    for (char c : text) {
        if (c == '\n') return "a line feed";
        if (c == '\0') return "a NUL character";
        if (c == '<' || c == '>') return "an angle bracket ('<' or '>')";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unusable(const std::string& name, const std::string& email) {
    if (auto bad = bad_character(name))
        return "the name contains " + *bad + ", which a commit cannot carry — leave it out";
    if (auto bad = bad_character(email))
        return "the e-mail address contains " + *bad + ", which a commit cannot carry — leave it out";
    return std::nullopt;
}

std::string source_word(IdentitySource source) {
    switch (source) {
    case IdentitySource::Local: return "local";
    case IdentitySource::Inherited: return "inherited";
    case IdentitySource::Unset: return "unset";
    }
    return "unset";
}

GitResult<Identity> read(git_repository* repo) {
    Config cfg;
    if (int rc = git_repository_config(out(cfg), repo); rc < 0) return fail(git_failure(rc));
    Identity id;
    id.name = config_string(cfg.get(), "user.name");
    id.email = config_string(cfg.get(), "user.email");
    // The address alone decides the source: with just user.name set the answer is Unset, though
    // id.name is filled in.
    if (!id.email) {
        id.source = IdentitySource::Unset;
        return id;
    }
    Config local;
    if (git_config_open_level(out(local), cfg.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) {
        // Having no local level is an ordinary answer here, so libgit2's stored error is dropped.
        git_error_clear();
        id.source = IdentitySource::Inherited;
        return id;
    }
    id.source = config_string(local.get(), "user.email") ? IdentitySource::Local : IdentitySource::Inherited;
    return id;
}

GitStatus set_local(git_repository* repo, const std::string& name, const std::string& email) {
    if (auto why = unusable(name, email)) return fail(own_error(*why));
    VELMOR_TRY(local, local_level(repo));
    VELMOR_CHECK(check(git_config_set_string(local.get(), "user.name", name.c_str())));
    VELMOR_CHECK(check(git_config_set_string(local.get(), "user.email", email.c_str())));
    return {};
}

GitStatus clear_local(git_repository* repo) {
    VELMOR_TRY(local, local_level(repo));
    // Deleting a key that is not set locally fails, so the results are not looked at and the
    // stored error is cleared; clearing twice succeeds.
    git_config_delete_entry(local.get(), "user.name");
    git_config_delete_entry(local.get(), "user.email");
    git_error_clear();
    return {};
}

}  // namespace velmor_core::identity
