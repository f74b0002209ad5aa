/*
 * Decides which plugin commands a window may run. split_plugin_command cuts a name into plugin and
 * op, and Permissions looks both up in a table of windows, plugins and ops that grant fills.
 * Whatever the table lacks is refused.
 */
#include "velmor_shell/acl.hpp"

namespace velmor_shell {

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    auto bar = name.find('|');
    // Exactly one bar is accepted: "plugin:event|listen" gives event and listen, while
    // "plugin:a|b|c" gives nothing.
    if (bar == std::string_view::npos || name.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
    PluginCommand c{name.substr(0, bar), name.substr(bar + 1)};
    if (c.plugin.empty() || c.op.empty()) return std::nullopt;
    return c;
}

void Permissions::grant(const std::string& window, const std::string& plugin, const std::vector<std::string>& ops) {
    // Missing entries are created here, so repeated grants add up and duplicate ops collapse in
    // the set.
    auto& set = granted_[window][plugin];
    set.insert(ops.begin(), ops.end());
}

bool Permissions::allows(std::string_view window, std::string_view command) const {
    auto c = split_plugin_command(command);
    if (!c) return false;
    auto w = granted_.find(window);
    if (w == granted_.end()) return false;
    auto p = w->second.find(c->plugin);
    if (p == w->second.end()) return false;
    return p->second.count(std::string(c->op)) != 0;
}

std::string denied_text(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace velmor_shell
