// The test build's hooks: WebKitWebDriver may drive the one window.
#include <cstdio>

#include "app_impl.hpp"

namespace velmor_shell {

// Hands the driver the window's existing view instead of creating one, so a test sees the page the
// user would see.
extern "C" WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<AppImpl*>(data)->view;
}

extern "C" void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<AppImpl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->config.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that do not parse keep their zero: "1.2" is reported as 1.2.0, and a text without a
    // leading number as 0.0.0.
    std::sscanf(impl->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session asks for its view through this signal, so the handler has to be connected while
    // the session is starting.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), impl);
}

}  // namespace velmor_shell
