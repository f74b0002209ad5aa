/*
 * Builds menu descriptions as plain data, with no toolkit calls, and reports bad input as an error
 * text beside an empty value. Entries are made first, then grouped into submenus, then into a bar,
 * where ids are checked.
 */
#include "velmor_shell/menu.hpp"

#include <set>

namespace velmor_shell {

Made<MenuEntry> menu_item(const std::string& id, const std::string& label, const std::string& accelerator) {
    if (id.empty()) return {std::nullopt, "a menu item needs an id"};
    MenuEntry e;
    e.kind = MenuEntry::Kind::Item;
    e.id = id;
    e.label = label;
    if (!accelerator.empty()) {
        e.accelerator = parse_accelerator(accelerator);
        // An accelerator that does not parse fails the item; an empty one just means no shortcut.
        if (!e.accelerator) return {std::nullopt, "invalid accelerator \"" + accelerator + "\" for menu item " + id};
    }
    return {std::move(e), {}};
}

MenuEntry separator() { return MenuEntry{}; }

MenuEntry standard_item(Standard kind) {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Standard;
    e.standard = kind;
    return e;
}

MenuEntry about_item(AboutInfo info) {
    MenuEntry e = standard_item(Standard::About);
    e.about = std::move(info);
    return e;
}

Made<Submenu> submenu(const std::string& title, std::vector<MenuEntry> entries) {
    if (title.empty()) return {std::nullopt, "a submenu needs a title"};
    return {Submenu{title, std::move(entries)}, {}};
}

Made<MenuBar> menu_bar(std::vector<Submenu> submenus) {
    if (submenus.empty()) return {std::nullopt, "a menu bar needs a submenu"};
    std::set<std::string> ids;
    // Ids have to be unique across the entire bar, not just within one submenu, because the id is
    // what tells items apart.
    for (const auto& s : submenus)
        for (const auto& e : s.entries)
            if (e.kind == MenuEntry::Kind::Item && !ids.insert(e.id).second)
                return {std::nullopt, "menu item id " + e.id + " is used twice"};
    return {MenuBar{std::move(submenus)}, {}};
}

}  // namespace velmor_shell
