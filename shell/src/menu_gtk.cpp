// The native menu bar on GTK: own items send their id to the menu handler;
// the standard items do what the toolkit does and never reach it.
#include "app_impl.hpp"

namespace velmor_shell {

namespace {

// The data of one item's signal handler. It has its own copy of the id, so the MenuBar it was
// built from may go away; the AppImpl is only pointed to and has to outlive the menu.
struct Chosen {
    AppImpl* impl;
    std::string id;
};

extern "C" void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* chosen = static_cast<Chosen*>(data);
    // The handler is looked up at each activation, so one set or replaced after the menu was built
    // still takes effect. Without a handler the click does nothing.
    if (!chosen->impl->menu_handler) return;
    // The caller is GTK's C code, which a C++ exception must not pass through.
    try {
        chosen->impl->menu_handler(chosen->impl->app, chosen->id);
    } catch (...) {
        // A failed menu event is dropped.
    }
}

// Like Chosen, the data of one signal handler: a borrowed AppImpl and an own copy of the texts to
// show.
struct About {
    AppImpl* impl;
    AboutInfo info;
};

// Builds a new dialog on each activation and returns at once instead of waiting for an answer. The
// dialog's own response signal destroys it, so nothing here keeps a pointer to it.
extern "C" void on_about_activate(GtkMenuItem*, gpointer data) {
    auto* about = static_cast<About*>(data);
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* d = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(d, about->info.name.c_str());
    gtk_about_dialog_set_version(d, about->info.version.c_str());
    gtk_about_dialog_set_comments(d, about->info.comments.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (about->impl->window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(about->impl->window));
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// Shows a shortcut beside the label without binding it, so the key keeps
// reaching the page.
void show_shortcut(GtkWidget* item, guint key, GdkModifierType mods) {
    // The child is checked first, since only an accel label can display a key; with another child,
    // or none, the item simply shows no shortcut.
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (label && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

// Combines the flags into GDK's bit mask, with Alt as MOD1. Ctrl and Shift together, for example,
// give GDK_CONTROL_MASK | GDK_SHIFT_MASK; no flag set gives 0.
GdkModifierType modifiers(const Accelerator& a) {
    int m = 0;
    if (a.ctrl) m |= GDK_CONTROL_MASK;
    if (a.shift) m |= GDK_SHIFT_MASK;
    if (a.alt) m |= GDK_MOD1_MASK;
    if (a.super) m |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(m);
}

GtkWidget* standard(AppImpl& impl, const MenuEntry& e) {
    GtkWidget* item = nullptr;
    switch (e.standard) {
    case Standard::Quit:
        item = gtk_menu_item_new_with_mnemonic("_Quit");
        gtk_widget_set_sensitive(item, FALSE);
        break;
    case Standard::Undo:
        item = gtk_menu_item_new_with_label("Undo");
        gtk_widget_set_sensitive(item, FALSE);
        break;
    case Standard::Redo:
        item = gtk_menu_item_new_with_label("Redo");
        gtk_widget_set_sensitive(item, FALSE);
        break;
    case Standard::Cut:
        item = gtk_menu_item_new_with_mnemonic("Cu_t");
        show_shortcut(item, GDK_KEY_x, GDK_CONTROL_MASK);
        break;
    case Standard::Copy:
        item = gtk_menu_item_new_with_mnemonic("_Copy");
        show_shortcut(item, GDK_KEY_c, GDK_CONTROL_MASK);
        break;
    case Standard::Paste:
        item = gtk_menu_item_new_with_mnemonic("_Paste");
        show_shortcut(item, GDK_KEY_v, GDK_CONTROL_MASK);
        break;
    case Standard::SelectAll:
        item = gtk_menu_item_new_with_mnemonic("Select _All");
        show_shortcut(item, GDK_KEY_a, GDK_CONTROL_MASK);
        break;
    case Standard::About: {
        item = gtk_menu_item_new_with_mnemonic("_About");
        // Owned by the signal connection: the destroy callback deletes it when the handler goes
        // away with the item.
        auto* about = new About{&impl, e.about};
        g_signal_connect_data(item, "activate", G_CALLBACK(on_about_activate), about,
                              [](gpointer d, GClosure*) { delete static_cast<About*>(d); }, GConnectFlags(0));
        break;
    }
    }
    return item;
}

}  // namespace

// Returns a menu bar holding one reference that the caller must release, or null with the reason
// in error. Only an accelerator's unknown key makes it fail.
GtkWidget* build_menu_bar(AppImpl& impl, const MenuBar& bar, std::string& error) {
    GtkWidget* menubar = gtk_menu_bar_new();
    // A new widget's reference is floating. Sinking it makes it ours, so the bar can be released
    // on failure and survives being packed into a box on success.
    g_object_ref_sink(menubar);
    for (const auto& sub : bar.submenus) {
        GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), impl.accel);
        for (const auto& e : sub.entries) {
            GtkWidget* item = nullptr;
            switch (e.kind) {
            case MenuEntry::Kind::Separator: item = gtk_separator_menu_item_new(); break;
            case MenuEntry::Kind::Standard: item = standard(impl, e); break;
            case MenuEntry::Kind::Item: {
                item = gtk_menu_item_new_with_label(e.label.c_str());
                gtk_widget_set_sensitive(item, e.enabled ? TRUE : FALSE);
                auto* chosen = new Chosen{&impl, e.id};
                g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), chosen,
                                      [](gpointer d, GClosure*) { delete static_cast<Chosen*>(d); }, GConnectFlags(0));
                if (e.accelerator) {
                    guint key = gdk_keyval_from_name(e.accelerator->key.c_str());
                    // GDK answers GDK_KEY_VoidSymbol for a name it does not know, so a key that
                    // parsed well can still be turned down here.
                    if (key == GDK_KEY_VoidSymbol || key == 0) {
                        error = "unknown key " + e.accelerator->key + " for menu item " + e.id;
                        // At this point the item is not yet in the menu, nor the menu under its
                        // top item, so destroying the bar alone would not reach them.
                        gtk_widget_destroy(item);
                        gtk_widget_destroy(menu);
                        gtk_widget_destroy(top);
                        g_object_unref(menubar);
                        return nullptr;
                    }
                    if (types_text(*e.accelerator)) {
                        // Bound on the window it would swallow what is typed
                        // in the page: shown only.
                        show_shortcut(item, key, modifiers(*e.accelerator));
                    } else {
                        gtk_widget_add_accelerator(item, "activate", impl.accel, key, modifiers(*e.accelerator),
                                                   GTK_ACCEL_VISIBLE);
                    }
                }
                break;
            }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
    }
    return menubar;
}

std::optional<std::string> App::set_menu(const MenuBar& bar) {
    if (!impl_.window) return std::string("the window does not exist");
    std::string error;
    // The new bar is built completely before the old one is touched, so an error leaves the
    // present menu in place.
    GtkWidget* menubar = build_menu_bar(impl_, bar, error);
    if (!menubar) return error;
    if (impl_.menubar) gtk_widget_destroy(impl_.menubar);
    impl_.menubar = menubar;
    gtk_box_pack_start(GTK_BOX(impl_.box), menubar, FALSE, FALSE, 0);
    // Packing appends at the end of the box; position 0 moves the bar above the other children.
    gtk_box_reorder_child(GTK_BOX(impl_.box), menubar, 0);
    // The box holds its own reference since packing, so the one from build_menu_bar is given back.
    g_object_unref(menubar);
    gtk_widget_show_all(menubar);
    return std::nullopt;
}

}  // namespace velmor_shell
