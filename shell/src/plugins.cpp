// The shell's plugins: native dialogs, the URL opener, the updater and the
// process relauncher.
#include <cctype>
#include <map>
#include <type_traits>

#include "app_impl.hpp"
#include "velmor_shell/updater.hpp"
#include "velmor_shell/url_scope.hpp"

namespace velmor_shell {

namespace {

using nlohmann::json;

// Reads an optional member of the arguments; false when it has another type.
template <class T>
bool member(const json& args, const char* key, T& out) {
    // A missing or null member, or arguments that are no object, count as success and leave out
    // untouched, so callers set their defaults beforehand and check required members themselves.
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
    // Letters become a bracket pair and the rest stays as it is: "tar.gz" gives
    // "*.[tT][aA][rR].[gG][zZ]".
    std::string p = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            p += '[';
            p += static_cast<char>(std::tolower(c));
            p += static_cast<char>(std::toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Characters with a meaning in patterns are bracketed to stand for themselves; "*"
            // becomes "[*]".
            p += '[';
            p += static_cast<char>(c);
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

// Keeps the page's call alive while the dialog is open. Made in DialogPlugin::serve and deleted by
// on_picker_response.
struct Picker {
    CallPtr call;
    bool multiple = false;
};

// Answers the page and ends the dialog's life. With multiple set the answer is an array even for
// one file; otherwise it is a single string. A response other than accept leaves it null.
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
    // File names on Linux need not be valid UTF-8. Replacing bad bytes keeps dump from throwing
    // into GTK's C code.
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
        // Absent options keep the defaults above; only a value of the wrong type is rejected. The
        // extra array test is needed because reading into a json value accepts any type.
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
                // The response handler is not connected yet, so the chooser has to be released
                // here.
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
        // From here on the picker and the chooser's reference belong to on_picker_response. serve
        // returns at once and the call is answered later.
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

// Opens addresses for the page. With open_links set, the page also gets the script above, which
// turns clicks on outward links into open_url calls; the operation itself is served either way.
class OpenerPlugin : public Plugin {
public:
    explicit OpenerPlugin(bool open_links) : open_links_(open_links) {}
    std::string name() const override { return "opener"; }
    std::string page_script() const override { return open_links_ ? kLinkScript : ""; }
    bool serve(App& app, std::string_view op, const json& args, const CallPtr& call) override {
        if (op != "open_url") return false;
        std::string url;
        // A missing url passes member and leaves the string empty, hence the second test.
        if (!member(args, "url", url) || url.empty()) {
            call->reject("invalid arguments for open_url: a url is needed");
            return true;
        }
        // An empty error text means success. The call is captured by value, as the answer can come
        // after serve has returned.
        open_with_desktop(app.config(), url, [call](std::string error) {
            if (error.empty()) call->resolve("null");
            else call->reject(error);
        });
        return true;
    }

private:
    bool open_links_;
};

// Lengthy work on GLib's worker threads; `done` runs on the main thread
// afterwards. Neither may throw.
struct Job {
    // Runs on a worker thread, so it should touch only what it captured; results reach done
    // through shared state.
    std::function<void()> work;
    std::function<void()> done;
};

extern "C" void job_thread(GTask*, gpointer, gpointer data, GCancellable*) {
    static_cast<Job*>(data)->work();
}

extern "C" void job_done(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
    job->done();
}

// Returns at once. GLib calls job_done in the main context this was called from, so call it on the
// main thread if done uses main-thread state.
void on_worker(std::function<void()> work, std::function<void()> done) {
    GTask* task = g_task_new(nullptr, nullptr, job_done, nullptr);
    // The task owns the Job and deletes it with itself, which is after done has run.
    g_task_set_task_data(task, new Job{std::move(work), std::move(done)},
                         [](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task, job_thread);
    // GLib holds its own reference until job_done was called; this gives up only ours.
    g_object_unref(task);
}

// Fetches the release manifest, then downloads, checks and installs the
// package of a release the check found (by its handle).
class UpdaterPlugin : public Plugin {
public:
    std::string name() const override { return "updater"; }
    bool serve(App& app, std::string_view op, const json& args, const CallPtr& call) override {
        // A copy, captured by value below, so the worker does not read the app's configuration.
        update::Settings settings{app.config().updater.endpoints, app.config().updater.pubkey, app.config().version};
        if (op == "check") {
            // Written by the worker and read in the done step. The two run one after the other, so
            // no lock is needed.
            auto found = std::make_shared<Made<std::optional<update::Release>>>();
            on_worker([settings, found] { *found = guarded([&] { return update::check(settings); }); },
                      [this, call, found, version = settings.current_version] {
                          // There are two levels here: the outer value is missing when the check
                          // failed, while an inner empty one means there is no release to offer
                          // and the page gets null.
                          if (!*found) return call->reject(found->error);
                          if (!*found->value) return call->resolve("null");
                          const auto& r = **found->value;
                          auto rid = next_rid_++;
                          // The release stays here and the page gets only its number, so the page
                          // can't supply release details of its own. Handles start at 1 and count
                          // up; each successful find adds another, and earlier ones stay valid.
                          releases_[rid] = r;
                          json answer = {{"rid", rid},
                                         {"version", r.version},
                                         {"currentVersion", version},
                                         {"date", r.date ? json(*r.date) : json(nullptr)},
                                         {"body", r.notes.empty() ? json(nullptr) : json(r.notes)}};
                          call->resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
                      });
            return true;
        }
        if (op == "download_and_install") {
            std::uint64_t rid = 0;
            // member lets a missing rid pass, so its presence is tested separately. A null rid
            // leaves 0, which is never handed out, and ends in "no such release" below.
            if (!args.is_object() || !args.contains("rid") || !member(args, "rid", rid)) {
                call->reject("invalid arguments for download_and_install: a release handle is needed");
                return true;
            }
            auto it = releases_.find(rid);
            if (it == releases_.end()) {
                call->reject("no such release — check for updates first");
                return true;
            }
            // One installation at a time. The flag is read and changed only on the main thread:
            // set before the worker starts and cleared in the done step, after a failure too, so
            // the page may try again.
            if (installing_) {
                call->reject("an update is already being installed");
                return true;
            }
            installing_ = true;
            // Stays empty on success; otherwise it holds the error text for the page.
            auto failed = std::make_shared<std::optional<std::string>>();
            on_worker(
                [settings, release = it->second, failed] {
                    auto target = update::program_file();
                    if (!target) *failed = target.error;
                    else *failed = guarded([&] { return update::download_and_install(settings, release, *target.value); });
                },
                [this, call, failed] {
                    installing_ = false;
                    if (*failed) call->reject(**failed);
                    else call->resolve("null");
                });
            return true;
        }
        if (op == "download" || op == "install") {
            // Answered here rather than with false, so that the page learns which operation to use
            // instead.
            call->reject("this updater installs in one step — use download_and_install");
            return true;
        }
        return false;
    }

private:
    // Runs f; an exception becomes a failure.
    template <class F>
    static auto guarded(F f) -> decltype(f()) {
        try {
            return f();
        } catch (const std::exception& e) {
            return failure<decltype(f())>(std::string("the update failed: ") + e.what());
        } catch (...) {
            return failure<decltype(f())>("the update failed");
        }
    }
    template <class R>
    static R failure(std::string text) {
        // The two callers differ in what a text means: in an optional string the text itself is
        // the failure, whereas a Made needs an empty value with the text beside it.
        if constexpr (std::is_same_v<R, std::optional<std::string>>) return text;
        else return R{std::nullopt, text};
    }

    std::map<std::uint64_t, update::Release> releases_;  // main thread only
    std::uint64_t next_rid_ = 1;
    bool installing_ = false;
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

// Carries the callback through GIO's untyped user data; on_launched calls it once and deletes
// this.
struct Launch {
    std::function<void(std::string)> done;
};

extern "C" void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &err)) {
        launch->done("");
    } else {
        // The message belongs to err, so it is copied into the text before the error is cleared.
        launch->done(std::string("could not open the address: ") + (err ? err->message : "unknown error"));
        g_clear_error(&err);
    }
    delete launch;
}

}  // namespace

// The one place that checks an address against the configured scope, for open_url and for links
// the web view's policy sends out alike. A refusal calls done before this returns; otherwise done
// runs later, from on_launched.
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
