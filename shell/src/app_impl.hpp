// The shell's private state, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "velmor_shell/app.hpp"
#include "velmor_shell/pipe.hpp"

namespace velmor_shell {

inline constexpr const char* kScheme = "velmor";
inline constexpr std::string_view kOrigin = "velmor://localhost";
inline constexpr std::string_view kIpcPath = "/__velmor/ipc/";
inline constexpr const char* kKeyHeader = "X-Velmor-Key";

struct CallState {
    WebKitURISchemeRequest* request = nullptr;  // one reference, dropped when answered
    std::string name;
    std::string args;
    std::string window;
    bool answered = false;
    // Set when the page takes the reply's blocks through the web process's
    // helper: the view (one reference) and the id the page gave the reply.
    WebKitWebView* pipe_view = nullptr;
    std::uint64_t pipe = 0;
    std::uint64_t piped = 0;  // bytes handed over so far
    std::string pipe_failure;  // why a block could not be handed over
    std::vector<std::string> blocks;  // the reply written so far, when it goes as the body
    ~CallState();
};

struct AppImpl {
    AppConfig config;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupStep setup;
    MenuHandler menu_handler;
    InvokeHandler invoke_handler;
    bool automation = false;
    App app{*this};

    std::string key;  // per-launch secret that only the injected script knows
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    GtkAccelGroup* accel = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::string, std::set<std::uint64_t>> listeners;
    std::uint64_t next_listener = 1;
    bool running = false;  // the event loop runs (main thread only)
    bool pipe_ready = false;  // the web process's helper was found and is loaded

    void serve_request(WebKitURISchemeRequest* request);
    void serve_call(const CallPtr& call);
    void deliver(const std::string& event, const std::string& payload_json);
    bool shows_our_page(WebKitWebView* v) const;
    // An address of the page's origin: our own scheme, or in a development
    // build the development server the page comes from.
    bool is_page_uri(std::string_view uri) const;
};

// The page's side of the bridge (src/bridge.js), with its marks still in.
extern const char* const kPageScript;

// A new per-launch secret (64 hexadecimal digits); the process ends when no
// randomness can be had.
std::string random_key();
// Compares a secret the page sent with ours in constant time.
bool same_secret(const char* given, const std::string& key);

// The web view's policy (policy.cpp); `data` is the AppImpl.
extern "C" gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
extern "C" gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
extern "C" GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer);
extern "C" void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
extern "C" gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);

// WebKitWebDriver's session on the window (automation.cpp, test builds).
extern "C" void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

// The custom scheme (scheme.cpp): serves the embedded files and the page's
// requests; `data` is the AppImpl.
extern "C" void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
// Development builds only: the development server's origin may call the
// bridge across origins.
void allow_dev_origin(const std::string& origin);
// A text as a JSON string.
std::string json_text(const std::string& s);

// True for an address of our own scheme and host.
bool is_own_uri(std::string_view uri);
// Opens a URI with the desktop's handler when the scope allows it; calls
// `done` with an error text (empty on success) on the main thread.
void open_with_desktop(const AppConfig& config, const std::string& uri, std::function<void(std::string)> done);
// Follows the desktop's light/dark preference into GTK's settings.
void follow_color_scheme();
// Builds the GTK menu bar; null and an error text when it cannot.
GtkWidget* build_menu_bar(AppImpl& impl, const MenuBar& bar, std::string& error);

}  // namespace velmor_shell
