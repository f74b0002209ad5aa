// The native menu bar as data: submenus of own items (an id the program
// receives when chosen), separators and the toolkit's standard items.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmor_shell/accelerator.hpp"

namespace velmor_shell {

// A value or the text of why it could not be made.
template <class T>
struct Made {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

enum class Standard { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, About };

struct AboutInfo {
    std::string name;
    std::string version;
    std::string comments;
};

struct MenuEntry {
    enum class Kind { Item, Separator, Standard } kind = Kind::Separator;
    std::string id;
    std::string label;
    std::optional<Accelerator> accelerator;
    // A disabled own item is shown greyed out; neither it nor its
    // accelerator can be chosen, so the key reaches the page instead.
    bool enabled = true;
    Standard standard = Standard::Quit;
    AboutInfo about;
};

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

struct MenuBar {
    std::vector<Submenu> submenus;
};

// An own item: enabled, no icon, no check mark, no mnemonic; the accelerator
// (may be empty) in the notation of accelerator.hpp.
Made<MenuEntry> menu_item(const std::string& id, const std::string& label, const std::string& accelerator);
MenuEntry separator();
MenuEntry standard_item(Standard kind);
MenuEntry about_item(AboutInfo info);
Made<Submenu> submenu(const std::string& title, std::vector<MenuEntry> entries);
// Refuses an empty bar and an id used twice.
Made<MenuBar> menu_bar(std::vector<Submenu> submenus);

}  // namespace velmor_shell
