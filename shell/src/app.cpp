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

// What the page may load: its own scripts, styles, fonts and images, and
// data: images; nothing from elsewhere, no frames, no plugins.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Development builds only: the origin of the development server the page
// comes from, which may call the bridge across origins. Set once at start.
std::string dev_origin;

std::string json_text(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The body is handed to WebKit as it is, in the blocks it was written in:
// the stream reads straight from them, and each lives until WebKit has read
// the whole body (a large reply is neither copied nor joined).
// `piped`: the reply's blocks went to the page through the web process's
// helper, this many bytes; the body is then empty.
void respond(WebKitURISchemeRequest* request, int status, const char* content_type, std::vector<std::string> blocks,
             bool page, std::optional<std::uint64_t> piped = std::nullopt) {
    GInputStream* stream = g_memory_input_stream_new();
    gint64 size = 0;
    for (auto& block : blocks) {
        if (block.empty()) continue;
        auto* owned = new std::string(std::move(block));
        size += static_cast<gint64>(owned->size());
        GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                   [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (page) {
        soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
    } else {
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        if (!dev_origin.empty()) {
            soup_message_headers_append(headers, "Access-Control-Allow-Origin", dev_origin.c_str());
            soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
            std::string allowed = std::string("Content-Type, ") + kKeyHeader + ", " + kPipeHeader;
            soup_message_headers_append(headers, "Access-Control-Allow-Headers", allowed.c_str());
            soup_message_headers_append(headers, "Access-Control-Expose-Headers", kPipedHeader);
            soup_message_headers_append(headers, "Vary", "Origin");
        }
    }
    if (piped) soup_message_headers_append(headers, kPipedHeader, std::to_string(*piped).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void respond(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body, bool page) {
    std::vector<std::string> blocks;
    blocks.push_back(std::move(body));
    respond(request, status, content_type, std::move(blocks), page);
}

// One block to the page, as a sealed memory file; false (errno set) when
// the file could not be made.
bool send_block(WebKitWebView* view, std::uint64_t pipe, std::string_view bytes) {
    int fd = sealed_memory_file("velmor-reply", bytes);
    if (fd < 0) return false;
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns the descriptor now
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kPipeBlock, g_variant_new("(tt)", static_cast<guint64>(pipe), static_cast<guint64>(bytes.size())), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
    return true;
}

void send_end(WebKitWebView* view, std::uint64_t pipe, bool ok) {
    WebKitUserMessage* message =
        webkit_user_message_new(kPipeEnd, g_variant_new("(tb)", static_cast<guint64>(pipe), ok ? TRUE : FALSE));
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

// The id the page gave the reply's blocks: a decimal number above zero.
std::uint64_t pipe_id(const char* text) {
    if (!text || !*text || std::strlen(text) > 15) return 0;
    std::uint64_t id = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        id = id * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return id;
}

// Where WebKit finds the helper for its web process: web-extensions/ beside
// the running program (the build tree), or lib/velmor/web-extensions/ beside
// its bin/ (an installed program). Only a folder that holds the helper.
std::optional<std::filesystem::path> web_extensions_folder() {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto dir = program.parent_path();
    for (auto folder : {dir / "web-extensions", dir.parent_path() / "lib" / "velmor" / "web-extensions"})
        if (std::filesystem::is_regular_file(folder / "velmor-web-extension.so", ec)) return folder;
    return std::nullopt;
}

extern "C" void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
    auto* folder = static_cast<std::string*>(data);
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ss)", std::string(kOrigin).c_str(), kPipeVersion));
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return std::string();
    std::string body;
    char buf[16384];
    constexpr std::size_t kLimit = 256u << 20;
    while (true) {
        GError* err = nullptr;
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &err);
        if (n < 0) {
            g_clear_error(&err);
            g_object_unref(in);
            return std::nullopt;
        }
        if (n == 0) break;
        body.append(buf, static_cast<std::size_t>(n));
        if (body.size() > kLimit) {
            g_object_unref(in);
            return std::nullopt;
        }
    }
    g_object_unref(in);
    return body;
}

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && *v && std::filesystem::path(v).is_absolute()) return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : g_get_home_dir()) / fallback;
}

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

extern "C" void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<AppImpl*>(data)->serve_request(request);
}


struct Emission {
    AppImpl* impl;
    std::string event;
    std::string payload;
};

}  // namespace

bool is_own_uri(std::string_view uri) { return within_origin(kOrigin, uri); }

bool AppImpl::is_page_uri(std::string_view uri) const {
    return is_own_uri(uri) || (!dev_origin.empty() && within_origin(dev_origin, uri));
}

// ---- Call ------------------------------------------------------------------

Call::Call(std::unique_ptr<CallState> state) : state_(std::move(state)) {}

Call::~Call() {
    if (!state_->answered) reject("the request was dropped before it was answered");
}

const std::string& Call::name() const { return state_->name; }
const std::string& Call::args() const { return state_->args; }
const std::string& Call::window() const { return state_->window; }
bool Call::answered() const { return state_->answered; }

CallState::~CallState() {
    if (request) g_object_unref(request);
    if (pipe_view) g_object_unref(pipe_view);
}

void Call::write(std::string& block) {
    auto& st = *state_;
    if (st.answered || block.empty()) return;
    if (!st.pipe) {
        st.blocks.push_back(std::move(block));
        return;
    }
    if (!st.pipe_failure.empty()) return;
    if (send_block(st.pipe_view, st.pipe, block))
        st.piped += block.size();
    else
        st.pipe_failure = std::string("could not hand the reply to the page: ") + std::strerror(errno);
}

void Call::resolve(std::string json) {
    std::vector<std::string> blocks;
    blocks.push_back(std::move(json));
    resolve_blocks(std::move(blocks));
}

void Call::resolve_blocks(std::vector<std::string> json) {
    auto& st = *state_;
    if (st.answered) return;
    for (auto& block : json) write(block);
    if (!st.pipe_failure.empty()) {
        reject(st.pipe_failure);
        return;
    }
    st.answered = true;
    std::optional<std::uint64_t> piped;
    if (st.pipe) {
        // The end goes after the blocks, then the request is answered.
        send_end(st.pipe_view, st.pipe, true);
        piped = st.piped;
    }
    if (st.request) {
        respond(st.request, 200, "application/json", std::move(st.blocks), false, piped);
        g_object_unref(st.request);
        st.request = nullptr;
    }
    st.blocks.clear();
}

void Call::forget() {
    if (state_->answered) return;
    state_->answered = true;
    state_->blocks.clear();
    if (state_->request) {
        g_object_unref(state_->request);
        state_->request = nullptr;
    }
}

void Call::reject(const std::string& text) { reject_json(json_text(text)); }

void Call::reject_json(const std::string& json) {
    auto& st = *state_;
    if (st.answered) return;
    st.answered = true;
    st.blocks.clear();
    // Blocks already handed over are dropped by the page; the error goes as
    // the body.
    if (st.pipe) send_end(st.pipe_view, st.pipe, false);
    if (st.request) {
        respond(st.request, 400, "application/json", json, false);
        g_object_unref(st.request);
        st.request = nullptr;
    }
}

// ---- App -------------------------------------------------------------------

const AppConfig& App::config() const { return impl_.config; }

void App::emit(const std::string& event, const std::string& payload_json) {
    // Always queued on the main context, never run in place: from another
    // thread g_main_context_invoke would run it right there whenever the main
    // loop is not running (before it starts, while it shuts down).
    auto* e = new Emission{&impl_, event, payload_json};
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* em = static_cast<Emission*>(data);
            if (em->impl->running) em->impl->deliver(em->event, em->payload);
            return G_SOURCE_REMOVE;
        },
        e, [](gpointer data) { delete static_cast<Emission*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void* App::state_of(std::type_index type) const {
    for (auto& [t, value] : impl_.states)
        if (t == type) return value.get();
    return nullptr;
}

void* App::native_window() const { return impl_.window; }

void App::quit() { gtk_main_quit(); }

std::optional<std::string> App::restart() {
    auto args = own_command_line();
    auto program = update::program_file();
    if (!program || args.empty()) return program ? "could not find the running program" : program.error;
    args.erase(args.begin());
    if (auto failed = update::relaunch(*program.value, args)) return failed;
    quit();
    return std::nullopt;
}

// ---- the bridge ------------------------------------------------------------

bool AppImpl::shows_our_page(WebKitWebView* v) const {
    if (!v) return false;
    const char* uri = webkit_web_view_get_uri(v);
    return uri && is_page_uri(uri);
}

void AppImpl::deliver(const std::string& event, const std::string& payload_json) {
    if (!view || !shows_our_page(view)) return;
    auto it = listeners.find(event);
    if (it == listeners.end() || it->second.empty()) return;
    if (!nlohmann::json::accept(payload_json)) return;
    std::string script =
        "window.__velmorDeliver && window.__velmorDeliver(" + json_text(event) + ", " + payload_json + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void AppImpl::serve_request(WebKitURISchemeRequest* request) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_uri(uri)) {
        respond(request, 404, "text/plain", "not found", false);
        return;
    }
    std::string_view path = uri.substr(kOrigin.size());
    if (path.substr(0, kIpcPath.size()) == kIpcPath) {
        // Only the page of our own window, showing our own origin, with the
        // key that only the injected script knows, may run anything.
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        WebKitWebView* sender = webkit_uri_scheme_request_get_web_view(request);
        // The development server's page asks first whether it may call
        // across origins (development builds only).
        if (!dev_origin.empty() && method && std::strcmp(method, "OPTIONS") == 0 && sender == view &&
            shows_our_page(sender)) {
            respond(request, 204, "text/plain", std::string(), false);
            return;
        }
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* given = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
        if (!method || std::strcmp(method, "POST") != 0 || sender != view || !shows_our_page(sender) ||
            !same_secret(given, key)) {
            respond(request, 403, "application/json", json_text("request refused"), false);
            return;
        }
        auto name = percent_decode(path.substr(kIpcPath.size()));
        auto body = read_body(request);
        if (!name || !body) {
            respond(request, 400, "application/json", json_text("could not read the request"), false);
            return;
        }
        auto state = std::make_unique<CallState>();
        state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        state->name = std::move(*name);
        state->args = body->empty() ? "{}" : std::move(*body);
        state->window = config.window.label;
        if (pipe_ready) {
            state->pipe = pipe_id(headers ? soup_message_headers_get_one(headers, kPipeHeader) : nullptr);
            if (state->pipe) state->pipe_view = WEBKIT_WEB_VIEW(g_object_ref(sender));
        }
        auto call = std::make_shared<Call>(std::move(state));
        try {
            serve_call(call);
        } catch (const std::exception& e) {
            call->reject(std::string("internal error: ") + e.what());
        } catch (...) {
            call->reject("internal error");
        }
        return;
    }
    auto file_name = file_key(path);
    const EmbeddedFile* file = file_name && config.files ? find_file(*config.files, *file_name) : nullptr;
    if (!file) {
        respond(request, 404, "text/plain", "not found", false);
        return;
    }
    auto content = plain_content(*file);
    if (!content) {
        respond(request, 500, "text/plain", "damaged file", false);
        return;
    }
    respond(request, 200, std::string(mime_type(*file_name)).c_str(), *content, true);
}

void AppImpl::serve_call(const CallPtr& call) {
    const std::string& name = call->name();
    if (name.compare(0, 7, "plugin:") == 0) {
        auto command = split_plugin_command(name);
        if (!command || !config.permissions.allows(call->window(), name)) {
            call->reject(denied_text(name));
            return;
        }
        auto args = nlohmann::json::parse(call->args(), nullptr, false);
        if (args.is_discarded()) {
            call->reject("could not read the arguments of " + name);
            return;
        }
        if (command->plugin == "event") {
            if (command->op == "listen" || command->op == "unlisten") {
                std::string event = args.is_object() && args.value("event", nlohmann::json()).is_string()
                                        ? args["event"].get<std::string>()
                                        : std::string();
                if (!valid_event_name(event)) {
                    call->reject("invalid event name");
                    return;
                }
                if (command->op == "listen") {
                    auto id = next_listener++;
                    listeners[event].insert(id);
                    call->resolve(std::to_string(id));
                } else {
                    auto id = args.value("eventId", nlohmann::json());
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
        if (!call->answered()) call->reject(not_found_text(name));
    }
}

// ---- Builder ---------------------------------------------------------------

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
}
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

std::optional<RunError> Builder::run(AppConfig config) {
    if (!gtk_init_check(nullptr, nullptr)) return RunError{RunError::Kind::Shell, "failed to initialize GTK (no display?)"};
    g_set_application_name(config.product_name.c_str());

    auto impl = std::make_unique<AppImpl>();
    impl->config = std::move(config);
    impl->states = std::move(states_);
    impl->plugins = std::move(plugins_);
    impl->setup = std::move(setup_);
    impl->menu_handler = std::move(menu_handler_);
    impl->invoke_handler = std::move(invoke_handler_);
    impl->automation = automation_;
    impl->key = random_key();
    const AppConfig& cfg = impl->config;
    dev_origin = cfg.dev_server;

    follow_color_scheme();

    // The web view's own storage (local storage, caches) lives in the
    // application's folders.
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share") / cfg.identifier;
    auto cache = xdg_dir("XDG_CACHE_HOME", ".cache") / cfg.identifier;
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(impl->context, kScheme, on_scheme_request, impl.get(), nullptr);
    // The web process's helper, when it is beside the program: replies then
    // reach the page in shared memory, else as the requests' bodies.
    std::string extensions;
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
    for (auto& plugin : impl->plugins) script += plugin->page_script();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The engine's address patterns name no port: the dev server's host, on
    // whatever port (the bridge answers only the view that shows its exact
    // origin).
    std::string dev_pages = cfg.dev_server.substr(0, cfg.dev_server.rfind(':')) + "/*";
    const char* allow[] = {"velmor://localhost/*", cfg.dev_server.empty() ? nullptr : dev_pages.c_str(), nullptr};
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

    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              impl->automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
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
    if (cfg.icon_size > 0 &&
        cfg.icon_rgba.size() == static_cast<std::size_t>(cfg.icon_size) * static_cast<std::size_t>(cfg.icon_size) * 4) {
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
    gtk_box_pack_end(GTK_BOX(impl->box), GTK_WIDGET(impl->view), TRUE, TRUE, 0);
    g_signal_connect(impl->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    std::string page = cfg.dev_server.empty() ? std::string(kOrigin) + "/" + cfg.window.page : cfg.dev_server + "/";
    webkit_web_view_load_uri(impl->view, page.c_str());
    gtk_widget_show_all(impl->window);
    gtk_widget_grab_focus(GTK_WIDGET(impl->view));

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

    impl->running = true;
    gtk_main();
    impl->running = false;

    // Managed state goes first: it may hold threads that emit events.
    impl->states.clear();
    return std::nullopt;
}

}  // namespace velmor_shell
