// What the web view may do: where it may navigate (our own page only; links
// the user follows out of it go to the desktop), no second window, no engine
// menu, no permissions.
#include "app_impl.hpp"

namespace velmor_shell {

namespace {

// Set on the web view once our page has first been shown.
constexpr const char* kPageUp = "velmor-page-up";

// A move to another place of the page shown: the same address with another
// fragment.
bool within_page(std::string_view shown, std::string_view target) {
    auto hash = target.find('#');
    if (hash == std::string_view::npos) return false;
    auto base = [](std::string_view u) { return u.substr(0, u.find('#')); };
    return base(shown) == base(target);
}

}  // namespace

extern "C" gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
    auto* impl = static_cast<AppImpl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    // Once the page is up, nothing loads it again: a reload (or any other
    // load of our own page) would run its start-up again over the running
    // session. A move to a place within the page stays allowed.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && g_object_get_data(G_OBJECT(view), kPageUp)) {
        auto how = webkit_navigation_action_get_navigation_type(action);
        const char* shown = webkit_web_view_get_uri(view);
        // The development server reloads its page when a change needs it.
        bool dev_reload = !impl->config.dev_server.empty() && how == WEBKIT_NAVIGATION_TYPE_RELOAD && impl->is_page_uri(target);
        if (!dev_reload && (how == WEBKIT_NAVIGATION_TYPE_RELOAD || how == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                            (impl->is_page_uri(target) && !within_page(shown ? shown : "", target)))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->is_page_uri(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed out of the page goes to the desktop's handler
    // when it is a web page, a mail address or a phone number.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && webkit_navigation_action_is_user_gesture(action)) {
        static constexpr std::string_view kOut[] = {"http:", "https:", "mailto:", "tel:"};
        for (auto scheme : kOut)
            if (target.compare(0, scheme.size(), scheme) == 0) {
                open_with_desktop(impl->config, target, [](std::string) {});
                break;
            }
    }
    return TRUE;
}

// The engine's own menu (Back, Forward, Reload, ...) never shows; the page
// draws its own menus.
extern "C" gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

extern "C" GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no second window, window.open included
}

extern "C" void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_STARTED) static_cast<AppImpl*>(data)->listeners.clear();
    if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), kPageUp, GINT_TO_POINTER(1));
}

extern "C" gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace velmor_shell
