// Permission lists for the shell's plugin operations: a page may call
// "plugin:NAME|OP" only when its window was granted that operation.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmor_shell {

struct PluginCommand {
    std::string_view plugin;
    std::string_view op;
};

// Splits "plugin:NAME|OP"; none for any other name (including an empty
// plugin or operation, or more than one bar).
std::optional<PluginCommand> split_plugin_command(std::string_view name);

class Permissions {
public:
    void grant(const std::string& window, const std::string& plugin, const std::vector<std::string>& ops);
    bool allows(std::string_view window, std::string_view command) const;

private:
    // window -> plugin -> operations
    std::map<std::string, std::map<std::string, std::set<std::string>, std::less<>>, std::less<>> granted_;
};

// "Command {} not allowed by ACL"
std::string denied_text(std::string_view command);
// "Command {} not found"
std::string not_found_text(std::string_view command);

}  // namespace velmor_shell
