/*
 * Opens the one GTK window with its WebKit view, runs the main loop and carries messages between
 * the page and the native side. Builder collects the plugins, handlers and state, and run moves
 * them into a single AppImpl that the signal handlers point to. Calls from the page pass through
 * serve_call to the event commands, a plugin or the invoke handler. Events go the other way, from
 * emit through the main loop to deliver, which runs a script in the page. The listeners table
 * joins the two directions: serve_call fills it and deliver reads it.
 */
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_impl.hpp"
#include "velmor_shell/memfile.hpp"
#include "velmor_shell/updater.hpp"
#include "velmor_shell/url_scope.hpp"

namespace velmor_shell {

namespace {

// Where WebKit finds the helper for its web process: web-extensions/ beside
// the running program (the build tree), or lib/velmor/web-extensions/ beside
// its bin/ (an installed program). Only a folder that holds the helper.
std::optional<std::filesystem::path> web_extensions_folder() {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // For /opt/x/bin/prog the two candidates are /opt/x/bin/web-extensions and
    // /opt/x/lib/velmor/web-extensions, tried in that order.
    auto dir = program.parent_path();
    for (auto folder : {dir / "web-extensions", dir.parent_path() / "lib" / "velmor" / "web-extensions"})
        if (std::filesystem::is_regular_file(folder / "velmor-web-extension.so", ec)) return folder;
    return std::nullopt;
}

// WebKit emits this signal before it starts a web process. `data` points to the folder string that
// run keeps as a local, so it stays valid while the main loop runs. The origin and pipe version
// travel to the helper as a pair of strings.
extern "C" void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
    auto* folder = static_cast<std::string*>(data);
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ss)", std::string(kOrigin).c_str(), kPipeVersion));
}

// Accepts letters, digits and - / : _ in a name of at least one character: "app:file-open" passes,
// "file open" does not.
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    // The bytes are taken as unsigned because isalnum is undefined for negative values, which a
    // plain char can hold.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    // A relative path counts as unset, as the XDG base directory rules ask. With
    // XDG_CACHE_HOME=tmp and HOME=/home/u the result is /home/u/.cache.
    if (v && *v && std::filesystem::path(v).is_absolute()) return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : g_get_home_dir()) / fallback;
}

// Whether the machine has a GPU to draw with: a DRM render node. Without one
// (virtual machines, remote and virtual X servers) GL is Mesa's software
// renderer.
bool has_render_node() {
    std::error_code ec;
    // When /dev/dri is missing the iterator reports through `ec` and starts at its end, so the
    // loop is skipped and the answer is false. An entry such as renderD128 counts, card0 does not.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

// The kernel ends each argument with a zero byte, so splitting there keeps empty arguments and
// those with spaces intact. An unreadable file gives an empty list, which restart reports as an
// error.
std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

// Holds copies of the texts, because the caller of emit may be gone by the time the main loop gets
// to the event.
struct Emission {
    AppImpl* impl;
    std::string event;
    std::string payload;
};

}  // namespace

bool is_own_uri(std::string_view uri) { return within_origin(kOrigin, uri); }

bool AppImpl::is_page_uri(std::string_view uri) const {
    return is_own_uri(uri) || (!config.dev_server.empty() && within_origin(config.dev_server, uri));
}

// ---- App -------------------------------------------------------------------

const AppConfig& App::config() const { return impl_.config; }

void App::emit(const std::string& event, const std::string& payload_json) {
    // Always queued on the main context, never run in place: from another
    // thread g_main_context_invoke would run it right there whenever the main
    // loop is not running (before it starts, while it shuts down).
    auto* e = new Emission{&impl_, event, payload_json};
    GSource* source = g_idle_source_new();
    // Idle sources normally wait until nothing else is pending; at default priority events are not
    // held back by a busy loop.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* em = static_cast<Emission*>(data);
            // Checked when the source runs, not when it is queued: an event emitted during setup
            // can wait for gtk_main and still be delivered, while one dispatched after the loop
            // has ended is dropped.
            if (em->impl->running) em->impl->deliver(em->event, em->payload);
            return G_SOURCE_REMOVE;
        },
        e, [](gpointer data) { delete static_cast<Emission*>(data); });
    g_source_attach(source, g_main_context_default());
    // The context holds its own reference. Once the callback returns G_SOURCE_REMOVE the source is
    // destroyed, and its destroy function deletes the Emission.
    g_source_unref(source);
}

// The pointer is borrowed: the state list keeps ownership until run clears it. Null means that no
// state of this type was registered.
void* App::state_of(std::type_index type) const {
    for (auto& [t, value] : impl_.states)
        if (t == type) return value.get();
    return nullptr;
}

void* App::native_window() const { return impl_.window; }

// Makes gtk_main return inside run, which then clears the managed state and returns without an
// error.
void App::quit() { gtk_main_quit(); }

// Returns an error text when the new process could not be started, and then this one keeps
// running; otherwise the main loop is told to stop.
std::optional<std::string> App::restart() {
    auto args = own_command_line();
    auto program = update::program_file();
    if (!program || args.empty()) return program ? "could not find the running program" : program.error;
    // The first entry is the program's own name. relaunch gets the program path separately, so
    // only the real arguments are passed on.
    args.erase(args.begin());
    if (auto failed = update::relaunch(*program.value, args)) return failed;
    quit();
    return std::nullopt;
}

// ---- the bridge ------------------------------------------------------------

bool AppImpl::shows_our_page(WebKitWebView* v) const {
    if (!v) return false;
    const char* uri = webkit_web_view_get_uri(v);
    // The address is null until the view has been given something to load.
    return uri && is_page_uri(uri);
}

// Sends an event only when the view shows a page of ours and someone listens to it, so an unheard
// event costs no script run.
void AppImpl::deliver(const std::string& event, const std::string& payload_json) {
    if (!view || !shows_our_page(view)) return;
    auto it = listeners.find(event);
    if (it == listeners.end() || it->second.empty()) return;
    // The payload is pasted into the script as source text, so it must be one complete JSON value;
    // anything else could break the statement or change its meaning.
    if (!nlohmann::json::accept(payload_json)) return;
    std::string script =
        "window.__velmorDeliver && window.__velmorDeliver(" + json_text(event) + ", " + payload_json + ");";
    // For the event tick with payload 5 the call reads window.__velmorDeliver("tick", 5). The test
    // in front of it makes the script do nothing on a page where that function is not defined.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Names that start with "plugin:" are checked against the permission table first and then go to
// the built-in event commands or a plugin. All other names go to the invoke handler.
void AppImpl::serve_call(const CallPtr& call) {
    const std::string& name = call->name();
    if (name.compare(0, 7, "plugin:") == 0) {
        auto command = split_plugin_command(name);
        // A malformed name gets the same answer as a forbidden one, before its arguments are even
        // parsed.
        if (!command || !config.permissions.allows(call->window(), name)) {
            call->reject(denied_text(name));
            return;
        }
        // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
        auto args = nlohmann::json::parse(call->args(), nullptr, false);
        if (args.is_discarded()) {
            call->reject("could not read the arguments of " + name);
            return;
        }
        if (command->plugin == "event") {
            if (command->op == "listen" || command->op == "unlisten") {
                // is_object must be tested first, since value() throws on anything but an object.
                // A missing or non-text event becomes the empty string, which valid_event_name
                // refuses.
                std::string event = args.is_object() && args.value("event", nlohmann::json()).is_string()
                                        ? args["event"].get<std::string>()
                                        : std::string();
                if (!valid_event_name(event)) {
                    call->reject("invalid event name");
                    return;
                }
                if (command->op == "listen") {
                    // Ids start at 1 and are not reused, so a late unlisten cannot remove a newer
                    // listener. The id is the reply, and the page hands it back as eventId.
                    auto id = next_listener++;
                    listeners[event].insert(id);
                    call->resolve(std::to_string(id));
                } else {
                    // `args` is known to be an object here: otherwise the event name would have
                    // been empty and refused above.
                    auto id = args.value("eventId", nlohmann::json());
                    // A negative, fractional or missing id removes nothing, yet the call still
                    // succeeds, so unlistening twice is harmless.
                    if (id.is_number_unsigned()) {
                        auto it = listeners.find(event);
                        if (it != listeners.end()) {
                            it->second.erase(id.get<std::uint64_t>());
                            if (it->second.empty()) listeners.erase(it);
                        }
                    }
                    call->resolve("null");
                }
                return;
            }
        } else {
            // The first plugin with the name decides. If its serve returns false the call is
            // rejected below as not found, without trying a later plugin of the same name.
            for (auto& plugin : plugins)
                if (plugin->name() == command->plugin) {
                    if (plugin->serve(app, command->op, args, call)) return;
                    break;
                }
        }
        call->reject(not_found_text(name));
        return;
    }
    if (!invoke_handler || !invoke_handler(app, call)) {
        // The handler may have answered and still returned false; the check keeps the call from
        // being answered twice.
        if (!call->answered()) call->reject(not_found_text(name));
    }
}

// ---- Builder ---------------------------------------------------------------

Builder::Builder() = default;
Builder::~Builder() = default;

// Takes ownership. The order of these calls is also the order in which the page scripts are
// appended and the plugins searched.
Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
}
// Holds one step only: a second call replaces the first. The menu and invoke handlers work the
// same way.
Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}
Builder& Builder::on_menu_event(MenuHandler handler) {
    menu_handler_ = std::move(handler);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}
Builder& Builder::automation(bool allowed) {
    automation_ = allowed;
    return *this;
}

// Blocks until the main loop ends. It moves the collected state, plugins and handlers out of the
// Builder, so a Builder serves for one run. No value means a normal end, Kind::Shell that GTK
// could not start, Kind::Setup that the setup step failed.
std::optional<RunError> Builder::run(AppConfig config) {
    if (!gtk_init_check(nullptr, nullptr)) return RunError{RunError::Kind::Shell, "failed to initialize GTK (no display?)"};
    g_set_application_name(config.product_name.c_str());

    // Kept on the heap at a fixed address, because the signal handlers and the scheme handler
    // below receive it as a raw pointer.
    auto impl = std::make_unique<AppImpl>();
    impl->config = std::move(config);
    impl->states = std::move(states_);
    impl->plugins = std::move(plugins_);
    impl->setup = std::move(setup_);
    impl->menu_handler = std::move(menu_handler_);
    impl->invoke_handler = std::move(invoke_handler_);
    impl->automation = automation_;
    impl->key = random_key();
    // `config` has been moved from, so everything below reads the copy that AppImpl owns.
    const AppConfig& cfg = impl->config;
    allow_dev_origin(cfg.dev_server);

    follow_color_scheme();

    // The web view's own storage (local storage, caches) lives in the
    // application's folders.
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share") / cfg.identifier;
    // With the identifier my.app and no XDG variables set, this is .cache/my.app in the home
    // folder.
    auto cache = xdg_dir("XDG_CACHE_HOME", ".cache") / cfg.identifier;
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    // Treating the scheme as secure gives its pages the web features reserved for secure contexts.
    // CORS support lets a page from another origin, such as the dev server, send requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // Must come before the load further down, which already asks for an address of this scheme
    // when no dev server is set.
    webkit_web_context_register_uri_scheme(impl->context, kScheme, on_scheme_request, impl.get(), nullptr);
    // The web process's helper, when it is beside the program: replies then
    // reach the page in shared memory, else as the requests' bodies.
    std::string extensions;
    // `extensions` is declared outside this block because the signal handler gets its address and
    // reads it later, from the main loop.
    if (auto folder = web_extensions_folder()) {
        extensions = folder->string();
        impl->pipe_ready = true;
        g_signal_connect(impl->context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                         &extensions);
    }
    if (impl->automation) {
        webkit_web_context_set_automation_allowed(impl->context, TRUE);
        g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
    }

    std::string script = kPageScript;
    // The search resumes behind the inserted value, so a value that contained its own mark would
    // not be replaced again without end. The five characters of @KEY@ become 64 digits, and the
    // next search starts 64 places on.
    auto fill = [&script](std::string_view mark, std::string_view value) {
        for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at + value.size()))
            script.replace(at, mark.size(), value);
    };
    fill("@KEY@", impl->key);
    fill("@MARK@", kPipeMark);
    fill("@RECEIVER@", kPipeReceiver);
    fill("@READ@", kPipeRead);
    fill("@PIPE_HEADER@", kPipeHeader);
    fill("@PIPED_HEADER@", kPipedHeader);
    // Appended after the marks are filled in, so text in a plugin's script that looks like a mark
    // stays as it is.
    for (auto& plugin : impl->plugins) script += plugin->page_script();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The engine's address patterns name no port: the dev server's host, on
    // whatever port (the bridge answers only the view that shows its exact
    // origin).
    std::string dev_pages = cfg.dev_server.substr(0, cfg.dev_server.rfind(':')) + "/*";
    const char* allow[] = {"velmor://localhost/*", cfg.dev_server.empty() ? nullptr : dev_pages.c_str(), nullptr};
    // The script carries the key, so it goes into the top frame only and embedded frames do not
    // receive it. Running at document start puts its functions in place before the page's own
    // scripts.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, impl->automation);
    // Under test, what the page logs (its errors, refused loads) goes to the
    // standard output where the tests can read it.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, impl->automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // WebKit composites the page with GL. On Mesa's software renderer that
    // compiles shaders on the processor at every start (seconds before the
    // first paint, a few hundred MB more memory) for no gain over painting
    // in software directly.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context, the content manager and the automation flag can only be set while the view is
    // constructed, hence g_object_new with properties.
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              impl->automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both objects, so the local ones can go.
    g_object_unref(content);
    g_object_unref(settings);
    // Connected before the first load, so that this navigation already passes the policy handlers.
    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl.get());
    g_signal_connect(impl->view, "create", G_CALLBACK(on_create_view), impl.get());
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl.get());
    g_signal_connect(impl->view, "permission-request", G_CALLBACK(on_permission_request), impl.get());
    g_signal_connect(impl->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

    // The one window.
    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl->window);
    gtk_window_set_title(window, cfg.window.title.c_str());
    gtk_window_set_default_size(window, cfg.window.width, cfg.window.height);
    if (cfg.window.min_width > 0 || cfg.window.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = cfg.window.min_width;
        geometry.min_height = cfg.window.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // The pixel data must match the size exactly, four bytes to a pixel: an icon of 32 needs 32 *
    // 32 * 4 = 4096 bytes. Otherwise the icon is skipped, since the pixbuf would read beyond the
    // data. The casts make the product a size_t, which int could overflow.
    if (cfg.icon_size > 0 &&
        cfg.icon_rgba.size() == static_cast<std::size_t>(cfg.icon_size) * static_cast<std::size_t>(cfg.icon_size) * 4) {
        // g_bytes_new copies the pixels and the pixbuf refers to that copy, so both references can
        // be dropped at the end of this block.
        GBytes* bytes = g_bytes_new(cfg.icon_rgba.data(), cfg.icon_rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, cfg.icon_size, cfg.icon_size,
                                                    cfg.icon_size * 4);
        gtk_window_set_icon(window, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }
    impl->accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, impl->accel);
    impl->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(impl->window), impl->box);
    // Packed from the end and set to expand, the view fills the space left over by widgets packed
    // at the start, which sit above it.
    gtk_box_pack_end(GTK_BOX(impl->box), GTK_WIDGET(impl->view), TRUE, TRUE, 0);
    g_signal_connect(impl->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // The configured page applies only to the embedded files; a dev server is always opened at its
    // root.
    std::string page = cfg.dev_server.empty() ? std::string(kOrigin) + "/" + cfg.window.page : cfg.dev_server + "/";
    webkit_web_view_load_uri(impl->view, page.c_str());
    gtk_widget_show_all(impl->window);
    gtk_widget_grab_focus(GTK_WIDGET(impl->view));

    // Runs once the window and view exist, so the step can already use native_window. A returned
    // text and a thrown std::exception are treated alike: the window is destroyed and run returns
    // the text as a Setup error.
    if (impl->setup) {
        std::optional<std::string> failed;
        try {
            failed = impl->setup(impl->app);
        } catch (const std::exception& e) {
            failed = e.what();
        }
        if (failed) {
            gtk_widget_destroy(impl->window);
            return RunError{RunError::Kind::Setup, *failed};
        }
    }

    // Emissions are delivered only between these two assignments, while gtk_main is dispatching.
    impl->running = true;
    gtk_main();
    impl->running = false;

    // Managed state goes first: it may hold threads that emit events.
    impl->states.clear();
    return std::nullopt;
}

}  // namespace velmor_shell
