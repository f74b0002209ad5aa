// The menu bar. Own items send their id to the page as the event "menu"; the
// standard items are the toolkit's.
#include <variant>

#include "velmor_app.hpp"

namespace velmor_lib {

namespace {

using velmor_shell::MenuEntry;
using velmor_shell::Standard;

// An own item as written in the tables below, turned into a MenuEntry only inside build_menu. The
// id is the text that run's menu handler passes on, so changing one changes what the page
// receives.
struct Own {
    const char* id;
    const char* label;
    const char* accelerator;
    bool enabled = true;
};

}  // namespace

// Builds the submenus in the order of the add calls, which is their order in the bar. The helper
// lambdas share one error text: the first failure fills it, later steps then do nothing, and the
// caller gets that text instead of a partial bar. run hands it on as the set-up error, which ends
// the start.
velmor_core::Result<velmor_shell::MenuBar, std::string> build_menu(velmor_shell::App&) {
    std::string error;
    auto own = [&](const Own& o) -> std::optional<MenuEntry> {
        auto made = velmor_shell::menu_item(o.id, o.label, o.accelerator);
        if (!made) {
            // Keeps the first failure, so a later one can't hide the cause.
            if (error.empty()) error = made.error;
            return std::nullopt;
        }
        made.value->enabled = o.enabled;
        return *made.value;
    };
    // Entries of one submenu; an own item that cannot be made stops the build.
    auto entries = [&](std::initializer_list<std::variant<Own, MenuEntry>> list) {
        std::vector<MenuEntry> out;
        for (const auto& e : list) {
            // If "refresh" failed, the list would end after the first separator and the remaining
            // items would not be made.
            if (!error.empty()) break;
            if (std::holds_alternative<Own>(e)) {
                if (auto item = own(std::get<Own>(e))) out.push_back(std::move(*item));
            } else {
                // Copied, since the elements of an initializer_list are const; this also lets one
                // sep serve in many places.
                out.push_back(std::get<MenuEntry>(e));
            }
        }
        return out;
    };
    auto sep = velmor_shell::separator();
    auto std_item = velmor_shell::standard_item;

    std::vector<velmor_shell::Submenu> subs;
    auto add = [&](const char* title, std::vector<MenuEntry> list) {
        // The entries argument is evaluated before this call, so a failure in it is already
        // visible here and the cut-short list is dropped.
        if (!error.empty()) return;
        auto s = velmor_shell::submenu(title, std::move(list));
        if (!s) error = s.error;
        else subs.push_back(std::move(*s.value));
    };

    add("File", entries({Own{"open", "Open Repository\u2026", "CmdOrCtrl+O"},
                         Own{"close-tab", "Close Repository", "CmdOrCtrl+W"},
                         sep,
                         Own{"refresh", "Refresh", "CmdOrCtrl+R"},
                         sep,
                         Own{"settings", "Settings\u2026", "CmdOrCtrl+Comma"},
                         sep,
                         std_item(Standard::Quit)}));
    add("Edit", entries({std_item(Standard::Undo), std_item(Standard::Redo), sep, std_item(Standard::Cut),
                         std_item(Standard::Copy), std_item(Standard::Paste), std_item(Standard::SelectAll)}));
    add("Branch", entries({Own{"new-branch", "New Branch\u2026", "CmdOrCtrl+Shift+N"},
                           Own{"restack", "Restack Stale Branch", "CmdOrCtrl+Shift+R"},
                           sep,
                           Own{"stash", "Stash Changes", "CmdOrCtrl+Shift+S"}}));
    add("View", entries({Own{"view-history", "History", "CmdOrCtrl+1"},
                         Own{"view-changes", "Changes", "CmdOrCtrl+2"},
                         sep,
                         Own{"commands", "Commands\u2026", "CmdOrCtrl+K"},
                         Own{"cycle-theme", "Switch Theme", "CmdOrCtrl+Shift+T"}}));
    // "Shift+Slash" is shown beside its label only: bound on the window it
    // would take every "?" typed in the page; the page's own "?" key opens the
    // keyboard help.
    add("Help", entries({Own{"keyboard", "Keyboard shortcuts", "Shift+Slash"},
                         Own{"check-updates", "Check for Updates\u2026", ""},
                         sep,
                         velmor_shell::about_item({"Velmor", "0.2.8", "Reads branch stacks out of the commit graph."})}));
    // Checked once for all submenus, before subs is used: after a failure it lacks the submenu
    // that failed and those after it.
    if (!error.empty()) return velmor_core::fail(error);
    auto bar = velmor_shell::menu_bar(std::move(subs));
    if (!bar) return velmor_core::fail(bar.error);
    // The explicit move is needed because a dereferenced member is not moved on return by itself;
    // without it the whole bar would be copied.
    return std::move(*bar.value);
}

}  // namespace velmor_lib
