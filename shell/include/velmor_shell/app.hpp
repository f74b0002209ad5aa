// The webview shell: one window with a web view showing the embedded front
// end, a native menu bar, the command bridge from the page, events to the
// page, permission lists and plugins. No Git and no Velmor logic lives here.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "velmor_shell/acl.hpp"
#include "velmor_shell/files.hpp"
#include "velmor_shell/menu.hpp"

namespace velmor_shell {

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // HTTPS addresses of the release manifest
    std::string pubkey;                  // minisign public key of the update packages
};

// Everything the shell starts from; built once, never changed while running.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the per-user data folder
    WindowConfig window;
    Permissions permissions;
    std::vector<std::string> opener_scope;  // URL patterns the opener may open
    UpdaterConfig updater;
    const FileTable* files = nullptr;
    // Development builds only (empty otherwise): the address of the front
    // end's development server ("http://localhost:5173"); the window shows
    // its page instead of the embedded one, and the page's origin checks
    // accept that address too.
    std::string dev_server;
    int icon_size = 0;                      // the icon is icon_size x icon_size
    std::vector<unsigned char> icon_rgba;   // rows from the top, 4 bytes a pixel
};

struct CallState;

// One request of the page: a name and its JSON arguments, answered exactly
// once. An answer after the first is ignored; a call dropped unanswered is
// rejected so that the page's promise never hangs. Main thread only.
class Call {
public:
    explicit Call(std::unique_ptr<CallState> state);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    const std::string& name() const;
    const std::string& args() const;    // the raw JSON text the page sent
    const std::string& window() const;  // label of the window whose page sent it
    // Answers with a result, given as JSON text; a text handed over (moved)
    // goes to the page without being copied.
    void resolve(std::string json);
    // Hands on the next block of a result written in blocks, while the rest
    // is still being written: the page gets it at once when it can take
    // blocks apart from the request's body (the block is then left to the
    // caller, who may reuse its room), else it is taken and kept for the
    // answer. A call ends with resolve_blocks or a rejection.
    void write(std::string& block);
    // Answers with a result whose JSON text comes in blocks, in order after
    // those written (a text too long to be joined): the page gets them as
    // one reply.
    void resolve_blocks(std::vector<std::string> json);
    // Answers with an error text.
    void reject(const std::string& text);
    // Answers with an error already written as a JSON string.
    void reject_json(const std::string& json);
    bool answered() const;
    // Leaves the call unanswered for good: the program is ending.
    void forget();

private:
    std::unique_ptr<CallState> state_;
};
using CallPtr = std::shared_ptr<Call>;

class App;

// A plugin serves "plugin:NAME|OP" requests that its window is allowed to
// make; it may answer later (from the main thread).
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Script the page runs at document start after the shell's own.
    virtual std::string page_script() const { return {}; }
    // Serves one operation; false when the plugin has no such operation.
    virtual bool serve(App& app, std::string_view op, const nlohmann::json& args, const CallPtr& call) = 0;
};

std::unique_ptr<Plugin> dialog_plugin();
// open_links: links in the page that open a new window (or are clicked with
// Ctrl or Shift) go to the desktop's handler.
std::unique_ptr<Plugin> opener_plugin(bool open_links);
// check: the release manifest from the configured endpoints;
// download_and_install: the package, checked against the configured key, in
// place of the running program's own file.
std::unique_ptr<Plugin> updater_plugin();
std::unique_ptr<Plugin> process_plugin();

struct AppImpl;

// The running application, as the program's code sees it.
class App {
public:
    explicit App(AppImpl& impl) : impl_(impl) {}
    const AppConfig& config() const;
    // Sends an event with a JSON payload to every web view; callable from any
    // thread; failures are ignored.
    void emit(const std::string& event, const std::string& payload_json);
    // Installs the menu bar as the application's menu (main thread).
    std::optional<std::string> set_menu(const MenuBar& bar);
    // The managed state of type T, or null.
    template <class T>
    T* state() const {
        return static_cast<T*>(state_of(typeid(T)));
    }
    // The main window (a GtkWindow*), null before it exists.
    void* native_window() const;
    // Ends the event loop.
    void quit();
    // Restarts the program (its own file, as replaced by an update) with the
    // same command line.
    std::optional<std::string> restart();

private:
    void* state_of(std::type_index type) const;
    AppImpl& impl_;
};

using SetupStep = std::function<std::optional<std::string>(App&)>;
using MenuHandler = std::function<void(App&, const std::string& id)>;
using InvokeHandler = std::function<bool(App&, const CallPtr&)>;

struct RunError {
    enum class Kind { Shell, Setup } kind;
    std::string text;
};

class Builder {
public:
    Builder();
    ~Builder();
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        states_.push_back({typeid(T), std::static_pointer_cast<void>(std::move(value))});
        return *this;
    }
    Builder& plugin(std::unique_ptr<Plugin> p);
    Builder& setup(SetupStep step);
    Builder& on_menu_event(MenuHandler handler);
    Builder& invoke_handler(InvokeHandler handler);
    // Lets WebKitWebDriver drive the window (test builds only).
    Builder& automation(bool allowed);
    // Opens the window and runs the event loop on this thread until the window
    // closes; the error that kept the application from running otherwise.
    std::optional<RunError> run(AppConfig config);

private:
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupStep setup_;
    MenuHandler menu_handler_;
    InvokeHandler invoke_handler_;
    bool automation_ = false;
};

}  // namespace velmor_shell
