// Menu accelerators written as modifiers and a key joined by "+":
// "CmdOrCtrl+Shift+N", "CmdOrCtrl+Comma", "Shift+Slash".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor_shell {

struct Accelerator {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // the toolkit's key name: "n", "1", "comma", "slash", "F5"
};

// Reads an accelerator; none when a modifier or the key is unknown, the key
// is missing or given twice.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// True when binding the accelerator on the window would take plain typing away
// from the page: no Ctrl, Alt or Super and a key that types a character.
bool types_text(const Accelerator& accel);

}  // namespace velmor_shell
