// The shell's plugins: native dialogs, the URL opener, the updater (refusing
// in this build) and the process relauncher.
#include <cctype>

#include "app_impl.hpp"
#include "velmor_shell/url_scope.hpp"

namespace velmor_shell {

namespace {

using nlohmann::json;

// Reads an optional member of the arguments; false when it has another type.
template <class T>
bool member(const json& args, const char* key, T& out) {
    if (!args.is_object()) return true;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return true;
    try {
        out = it->get<T>();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// "*.patch" that also matches "*.PATCH" and "*.Patch".
std::string any_case_pattern(const std::string& extension) {
    std::string p = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            p += '[';
            p += static_cast<char>(std::tolower(c));
            p += static_cast<char>(std::toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            p += '[';
            p += static_cast<char>(c);
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

struct Picker {
    CallPtr call;
    bool multiple = false;
};

extern "C" void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* picker = static_cast<Picker*>(data);
    json answer;  // null: cancelled
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        json list = json::array();
        for (GSList* n = names; n; n = n->next) {
            list.push_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        if (picker->multiple) answer = list;
        else if (!list.empty()) answer = list.front();
    }
    picker->call->resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    delete picker;
    g_object_unref(dialog);
}

class DialogPlugin : public Plugin {
public:
    std::string name() const override { return "dialog"; }
    bool serve(App& app, std::string_view op, const json& request, const CallPtr& call) override {
        if (op != "open") return false;
        // The page sends {options: {...}}.
        json args = request.is_object() && request.contains("options") ? request["options"] : json::object();
        bool directory = false, multiple = false;
        std::string title;
        json filters = json::array();
        if (!member(args, "directory", directory) || !member(args, "multiple", multiple) ||
            !member(args, "title", title) || !member(args, "filters", filters) || !filters.is_array()) {
            call->reject("invalid arguments for the open dialog");
            return true;
        }
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            title.empty() ? nullptr : title.c_str(), GTK_WINDOW(app.native_window()),
            directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, multiple);
        gtk_file_chooser_set_local_only(fc, TRUE);
        for (const auto& f : filters) {
            std::string filter_name;
            std::vector<std::string> extensions;
            if (!f.is_object() || !member(f, "name", filter_name) || !member(f, "extensions", extensions)) {
                g_object_unref(chooser);
                call->reject("invalid arguments for the open dialog");
                return true;
            }
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, filter_name.c_str());
            for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
            gtk_file_chooser_add_filter(fc, filter);  // takes the filter
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        auto* picker = new Picker{call, multiple};
        g_signal_connect(chooser, "response", G_CALLBACK(on_picker_response), picker);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        return true;
    }
};

// Part of the opener: links that leave the page open with the desktop.
constexpr const char* kLinkScript = R"JS((function () {
  "use strict";
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === "function" ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.nodeType === 1 && (n.localName === "a" || n.localName === "area")) { a = n; break; }
    }
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var protocol;
    try { protocol = new URL(a.href).protocol; } catch (err) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(protocol) < 0) return;
    e.preventDefault();
    window.__VELMOR__.invoke("plugin:opener|open_url", { url: a.href }).catch(function () {});
  });
})();
)JS";

class OpenerPlugin : public Plugin {
public:
    explicit OpenerPlugin(bool open_links) : open_links_(open_links) {}
    std::string name() const override { return "opener"; }
    std::string page_script() const override { return open_links_ ? kLinkScript : ""; }
    bool serve(App& app, std::string_view op, const json& args, const CallPtr& call) override {
        if (op != "open_url") return false;
        std::string url;
        if (!member(args, "url", url) || url.empty()) {
            call->reject("invalid arguments for open_url: a url is needed");
            return true;
        }
        open_with_desktop(app.config(), url, [call](std::string error) {
            if (error.empty()) call->resolve("null");
            else call->reject(error);
        });
        return true;
    }

private:
    bool open_links_;
};

class UpdaterPlugin : public Plugin {
public:
    std::string name() const override { return "updater"; }
    bool serve(App&, std::string_view op, const json&, const CallPtr& call) override {
        if (op != "check" && op != "download" && op != "install" && op != "download_and_install") return false;
        call->reject("updates cannot be installed by this build");
        return true;
    }
};

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool serve(App& app, std::string_view op, const json&, const CallPtr& call) override {
        if (op != "restart") return false;
        // On success the program ends; the page never hears back.
        if (auto error = app.restart()) call->reject(*error);
        else call->forget();
        return true;
    }
};

struct Launch {
    std::function<void(std::string)> done;
};

extern "C" void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &err)) {
        launch->done("");
    } else {
        launch->done(std::string("could not open the address: ") + (err ? err->message : "unknown error"));
        g_clear_error(&err);
    }
    delete launch;
}

}  // namespace

void open_with_desktop(const AppConfig& config, const std::string& uri, std::function<void(std::string)> done) {
    if (!url_in_scope(config.opener_scope, uri)) {
        done("not allowed to open the address " + uri);
        return;
    }
    // Launched through GIO with the desktop's handler for the scheme, never
    // through a shell.
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, new Launch{std::move(done)});
}

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> opener_plugin(bool open_links) { return std::make_unique<OpenerPlugin>(open_links); }
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace velmor_shell
