// The window's helper inside WebKit's web process: it hands the blocks of a
// reply, sent by the program as sealed memory files, to our page as
// ArrayBuffers. A block travels in one message, instead of WebKit's
// custom-scheme body of a few kilobytes per read, and is copied once, from
// the file into the page's buffer.
//
// Only the main frame of a page of our own origin, in its main world, gets
// anything; for any other page the messages are dropped (their descriptors
// close with them).
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "velmor_shell/memfile.hpp"
#include "velmor_shell/pipe.hpp"
#include "velmor_shell/url_scope.hpp"

namespace {

using namespace velmor_shell;

std::string origin;  // the origin of our pages, as the program told it

bool ours(WebKitWebPage* page, WebKitFrame* frame) {
    if (!page || !frame || !webkit_frame_is_main_frame(frame)) return false;
    const char* page_uri = webkit_web_page_get_uri(page);
    const char* frame_uri = webkit_frame_get_uri(frame);
    return page_uri && frame_uri && within_origin(origin, page_uri) && within_origin(origin, frame_uri);
}

// Calls the page's receiver: (id, ArrayBuffer) for a block, (id, null, ok)
// at the end. The page's script defines it; without it nothing is handed.
void hand_to_page(JSCContext* context, double id, JSCValue* block, bool ok) {
    JSCValue* receiver = jsc_context_get_value(context, kPipeReceiver);
    if (receiver && jsc_value_is_function(receiver)) {
        JSCValue* result = nullptr;
        if (block) {
            result = jsc_value_function_call(receiver, G_TYPE_DOUBLE, id, JSC_TYPE_VALUE, block, G_TYPE_NONE);
        } else {
            JSCValue* none = jsc_value_new_null(context);
            result = jsc_value_function_call(receiver, G_TYPE_DOUBLE, id, JSC_TYPE_VALUE, none, G_TYPE_BOOLEAN,
                                             ok ? TRUE : FALSE, G_TYPE_NONE);
            g_object_unref(none);
        }
        if (result) g_object_unref(result);
        jsc_context_clear_exception(context);
    }
    if (receiver) g_object_unref(receiver);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    bool is_block = std::strcmp(name, kPipeBlock) == 0;
    bool is_end = std::strcmp(name, kPipeEnd) == 0;
    if (!is_block && !is_end) return FALSE;
    // (Marked deprecated, but the 4.1 API has no other way to the page's
    // main frame from a message.)
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!ours(page, frame)) return TRUE;  // not our page: dropped
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params) return TRUE;
    JSCContext* context = webkit_frame_get_js_context(frame);
    if (!context) return TRUE;
    if (is_block && g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)"))) {
        guint64 id = 0, size = 0;
        g_variant_get(params, "(tt)", &id, &size);
        GUnixFDList* fds = webkit_user_message_get_fd_list(message);
        int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
        // Read into an ArrayBuffer of the engine's own: one over a mapping of
        // the file would lie outside the engine's caged memory, which the web
        // process refuses (it aborts). Reading the file (one system call) also
        // costs far less than faulting a mapping in page by page. A buffer the
        // page gave back is used again when it has the size: memory already
        // touched costs much less to fill than fresh memory.
        JSCValue* buffer = nullptr;
        if (fd >= 0 && size > 0 && size <= (1u << 30)) {
            JSCValue* take = jsc_context_get_value(context, kPipeTake);
            if (take && jsc_value_is_function(take)) {
                JSCValue* given = jsc_value_function_call(take, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
                if (given && jsc_value_is_array_buffer(given) && jsc_value_array_buffer_get_size(given) == size)
                    buffer = given;
                else if (given)
                    g_object_unref(given);
                jsc_context_clear_exception(context);
            }
            if (take) g_object_unref(take);
            if (!buffer) {
                JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size));
                if (array) {
                    buffer = jsc_value_typed_array_get_buffer(array);
                    g_object_unref(array);
                }
            }
        }
        gsize length = 0;
        void* into = buffer ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr;
        if (into && length == size && read_sealed(fd, into, length))
            hand_to_page(context, static_cast<double>(id), buffer, true);
        if (buffer) g_object_unref(buffer);
        if (fd >= 0) close(fd);
        jsc_context_clear_exception(context);
    } else if (is_end && g_variant_is_of_type(params, G_VARIANT_TYPE("(tb)"))) {
        guint64 id = 0;
        gboolean ok = FALSE;
        g_variant_get(params, "(tb)", &id, &ok);
        hand_to_page(context, static_cast<double>(id), nullptr, ok);
    }
    g_object_unref(context);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

// Tells our page's script, before it runs, that blocks can come this way.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!ours(page, frame)) return;
    JSCContext* context = webkit_frame_get_js_context(frame);
    if (!context) return;
    std::string script = std::string("Object.defineProperty(window, \"") + kPipeMark + "\", { value: 1 }); 0";
    JSCValue* result = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    if (result) g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
    // The program names our origin and the version of this exchange; a
    // helper of another version stays idle (the page then reads bodies).
    auto* data = const_cast<GVariant*>(user_data);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) return;
    const char* given_origin = nullptr;
    const char* version = nullptr;
    g_variant_get(data, "(&s&s)", &given_origin, &version);
    if (std::strcmp(version, kPipeVersion) != 0 || !*given_origin) return;
    origin = given_origin;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
