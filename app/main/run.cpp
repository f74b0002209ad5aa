// Start-up: the registrations with the shell in their order, the application
// configuration built on a start-up thread, and the event loop.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "velmor_app.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/invoke_host.hpp"
#include "velmor_lib/watch.hpp"

namespace velmor_lib {

namespace {

constexpr int kFailedStart = 101;
constexpr std::size_t kStartupStack = 8u << 20;  // 8 MiB
// The blocks a long reply goes to the page in.
constexpr std::size_t kReplyBlock = std::size_t(4) << 20;

// The application handle the commands see: the data folder named after the
// identifier, and events to every web view.
class ShellHandle : public AppHandle {
public:
    void bind(velmor_shell::App& app) { app_ = &app; }
    velmor_core::Result<std::filesystem::path, std::string> data_dir() override {
        return user_data_dir(kAppIdentifier);
    }
    void emit(const std::string& event, const std::string& payload_json) override {
        if (app_) app_->emit(event, payload_json);
    }

private:
    velmor_shell::App* app_ = nullptr;
};

struct ContextBuild {
    std::optional<velmor_shell::AppConfig> config;
    bool panicked = false;
};

void* build_context(void* data) {
    auto* build = static_cast<ContextBuild*>(data);
    try {
        build->config = app_config();
    } catch (...) {
        build->panicked = true;
    }
    return nullptr;
}

[[noreturn]] void fail_start(const std::string& text) {
    std::cerr << text << std::endl;
    std::exit(kFailedStart);
}

// The application configuration, built on a thread of its own with an 8 MiB
// stack; the main thread waits for it.
velmor_shell::AppConfig context_on_startup_thread() {
    ContextBuild build;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kStartupStack);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &build);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, "build-context");
    pthread_join(thread, nullptr);
    if (build.panicked || !build.config) fail_start("creating the generated application context panicked");
    return std::move(*build.config);
}

#ifndef VELMOR_AUTOMATION
// WebKit starts its remote inspector for whoever reaches the address one of
// these names, and a script run through it can call every command: the
// shipped program takes neither from its environment (nor passes them on to
// WebKit's helper processes).
void refuse_inspection() {
    for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) unsetenv(name);
}
#endif

#ifdef VELMOR_AUTOMATION
// The window tests point the updater at their own loopback server and key.
void test_update_server(velmor_shell::AppConfig& config) {
    if (const char* endpoint = std::getenv("VELMOR_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint)
        config.updater.endpoints = {endpoint};
    if (const char* key = std::getenv("VELMOR_TEST_UPDATE_PUBKEY"); key && *key) config.updater.pubkey = key;
}

// The window tests break a long reply off after its last block for calls
// whose arguments name the folder they give: the page has had every block
// by then.
std::optional<std::string> test_broken_reply(const velmor_shell::Call& call) {
    const char* folder = std::getenv("VELMOR_TEST_BREAK_REPLIES");
    if (folder && *folder && call.args().find(folder) != std::string::npos) return std::string("the reply broke off");
    return std::nullopt;
}
#endif

}  // namespace

void run() {
#ifndef VELMOR_AUTOMATION
    refuse_inspection();  // before GTK or WebKit start
#endif
    auto handle = std::make_shared<ShellHandle>();
    velmor_shell::Builder builder;
    // 1. The managed state: no repository is watched yet.
    builder.manage(std::make_shared<watch::Watched>());
    // 2-5. Plugins: native dialogs, the URL opener (links that leave the page
    // go to the desktop), the updater, the process relauncher.
    builder.plugin(velmor_shell::dialog_plugin())
        .plugin(velmor_shell::opener_plugin(true))
        .plugin(velmor_shell::updater_plugin())
        .plugin(velmor_shell::process_plugin());
    // 6. Once the window exists: build the menu and install it.
    builder.setup([handle](velmor_shell::App& app) -> std::optional<std::string> {
        handle->bind(app);
        auto menu = build_menu(app);
        if (!menu) return menu.error();
        return app.set_menu(*menu);
    });
    // 7. Every choice of an own menu item goes to the page as "menu".
    builder.on_menu_event([handle](velmor_shell::App&, const std::string& id) {
        handle->emit("menu", dump_compact(Json(id)));
    });
    // 8. The page's commands go to the dispatcher.
    builder.invoke_handler([handle](velmor_shell::App& app, const velmor_shell::CallPtr& call) -> bool {
        Context ctx{handle.get(), app.state<watch::Watched>()};
        auto payload = parse_payload(call->args());
        if (!payload) {
            const auto& names = command_names();
            if (std::find(names.begin(), names.end(), call->name()) == names.end()) return false;
            call->reject_json(failure_reply("could not read the arguments: " + payload.error()).body);
            return true;
        }
        auto reply = dispatch(call->name(), *payload, ctx);
        if (!reply) return false;
        if (reply->ok && reply->stream) {
            // Written in blocks that go to the page as they are written,
            // never joined into one text.
            JsonOut out(kReplyBlock, [&call](std::string& block) { call->write(block); });
            auto broke = reply->stream(out);
            out.finish();
#ifdef VELMOR_AUTOMATION
            if (!broke) broke = test_broken_reply(*call);
#endif
            if (broke) call->reject_json(failure_reply(*broke).body);
            else call->resolve_blocks({});
        } else if (reply->ok) call->resolve(std::move(reply->body));
        else call->reject_json(reply->body);
        return true;
    });
#ifdef VELMOR_AUTOMATION
    builder.automation(true);
#endif

    auto config = context_on_startup_thread();
#ifdef VELMOR_AUTOMATION
    test_update_server(config);
#endif
    auto failed = builder.run(std::move(config));
    if (failed) {
        if (failed->kind == velmor_shell::RunError::Kind::Setup) fail_start("Failed to setup app: " + failed->text);
        fail_start("error while running Velmor: " + failed->text);
    }
}

}  // namespace velmor_lib
