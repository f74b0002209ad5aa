/*
 * Reads velmor.forge from a snapshot of the repository's configuration and answers no value when
 * the snapshot or the key cannot be read or the text is not valid UTF-8.
 */
#include "velmor_lib/configured_forge.hpp"

#include "velmor_core/git.hpp"
#include "velmor_core/text.hpp"

namespace velmor_lib {

std::optional<std::string> configured_forge(git_repository* repo) {
    velmor_core::Config cfg;
    if (git_repository_config_snapshot(velmor_core::out(cfg), repo) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    velmor_core::Buf buf;
    if (git_config_get_string_buf(&buf, cfg.get(), "velmor.forge") < 0) {
        // An unset key is an ordinary answer, so libgit2's stored error is cleared.
        git_error_clear();
        return std::nullopt;
    }
    std::string value = buf.str();
    if (!velmor_core::is_utf8(value)) return std::nullopt;
    return value;
}

}  // namespace velmor_lib
