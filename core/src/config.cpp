/*
 * Reads a configuration string; a failed read, a missing key and an empty value alike answer none.
 */
#include "velmor_core/config.hpp"

#include "velmor_core/git.hpp"

namespace velmor_core {

std::optional<std::string> config_string(git_config* cfg, const char* key) {
    Buf buf;
    if (git_config_get_string_buf(&buf, cfg, key) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::string value = buf.str();
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace velmor_core
