// The window's helper inside WebKit's web process: it hands the blocks of a
// reply, sent by the program as sealed memory files, to our page. A block
// travels in one message, instead of WebKit's custom-scheme body of a few
// kilobytes per read. The helper keeps each file until the page's reader
// asks for the block, then reads it (one copy, one system call) into an
// ArrayBuffer the page gives: one it used before when it can, since memory
// already touched costs far less to fill than fresh memory. (An ArrayBuffer
// over a mapping of the file would lie outside the engine's caged memory,
// which the web process refuses: it aborts.)
//
// Only the main frame of a page of our own origin, in its main world, gets
// anything; for any other page the messages are dropped (their descriptors
// close with them). A new document drops the files its page did not read.
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "velmor_shell/memfile.hpp"
#include "velmor_shell/pipe.hpp"
#include "velmor_shell/url_scope.hpp"

namespace {

using namespace velmor_shell;

std::string origin;  // the origin of our pages, as the program told it

// Blocks handed to a page and not read yet, by ticket.
struct Pending {
    guint64 page = 0;
    int fd = -1;
    std::size_t size = 0;
};
std::map<guint64, Pending> pending;
guint64 next_ticket = 1;

bool ours(WebKitWebPage* page, WebKitFrame* frame) {
    if (!page || !frame || !webkit_frame_is_main_frame(frame)) return false;
    const char* page_uri = webkit_web_page_get_uri(page);
    const char* frame_uri = webkit_frame_get_uri(frame);
    return page_uri && frame_uri && within_origin(origin, page_uri) && within_origin(origin, frame_uri);
}

void drop_page(guint64 page) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.page == page) {
            close(it->second.fd);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

// The page's __velmorRead(ticket, buffer): reads that block into `buffer`
// (an ArrayBuffer of the block's size) and forgets it; with no buffer, only
// forgets it. False when there is no such block or it could not be read.
gboolean read_block(double ticket, JSCValue* buffer, gpointer) {
    auto it = ticket >= 1 ? pending.find(static_cast<guint64>(ticket)) : pending.end();
    if (it == pending.end()) return FALSE;
    Pending block = it->second;
    pending.erase(it);
    bool done = false;
    if (buffer && jsc_value_is_array_buffer(buffer)) {
        gsize length = 0;
        void* into = jsc_value_array_buffer_get_data(buffer, &length);
        done = into && length == block.size && read_sealed(block.fd, into, length);
    }
    close(block.fd);
    return done ? TRUE : FALSE;
}

// Calls the page's receiver: (id, ticket, size) for a block, (id, null, ok)
// at the end. The page's script defines it; without it nothing is handed.
bool hand_to_page(JSCContext* context, double id, double ticket, double size, bool ok) {
    JSCValue* receiver = jsc_context_get_value(context, kPipeReceiver);
    bool handed = false;
    if (receiver && jsc_value_is_function(receiver)) {
        JSCValue* result = nullptr;
        if (ticket > 0) {
            result = jsc_value_function_call(receiver, G_TYPE_DOUBLE, id, G_TYPE_DOUBLE, ticket, G_TYPE_DOUBLE, size,
                                             G_TYPE_NONE);
        } else {
            JSCValue* none = jsc_value_new_null(context);
            result = jsc_value_function_call(receiver, G_TYPE_DOUBLE, id, JSC_TYPE_VALUE, none, G_TYPE_BOOLEAN,
                                             ok ? TRUE : FALSE, G_TYPE_NONE);
            g_object_unref(none);
        }
        handed = result && !jsc_context_get_exception(context);
        if (result) g_object_unref(result);
        jsc_context_clear_exception(context);
    }
    if (receiver) g_object_unref(receiver);
    return handed;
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
        if (fd >= 0 && size <= (1u << 30) && sealed_of_size(fd, static_cast<std::size_t>(size))) {
            guint64 ticket = next_ticket++;
            pending[ticket] = Pending{webkit_web_page_get_id(page), fd, static_cast<std::size_t>(size)};
            if (!hand_to_page(context, static_cast<double>(id), static_cast<double>(ticket), static_cast<double>(size),
                              true)) {
                auto it = pending.find(ticket);
                if (it != pending.end()) {
                    close(it->second.fd);
                    pending.erase(it);
                }
            }
        } else if (fd >= 0) {
            close(fd);
        }
    } else if (is_end && g_variant_is_of_type(params, G_VARIANT_TYPE("(tb)"))) {
        guint64 id = 0;
        gboolean ok = FALSE;
        g_variant_get(params, "(tb)", &id, &ok);
        hand_to_page(context, static_cast<double>(id), 0, 0, ok);
    }
    g_object_unref(context);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

// A new document: the blocks the page left unread go. Our page's script is
// told, before it runs, that blocks can come this way, and gets the reader.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (frame && webkit_frame_is_main_frame(frame)) drop_page(webkit_web_page_get_id(page));
    if (!ours(page, frame)) return;
    JSCContext* context = webkit_frame_get_js_context(frame);
    if (!context) return;
    JSCValue* reader = jsc_value_new_function(context, kPipeRead, G_CALLBACK(read_block), nullptr, nullptr,
                                              G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, kPipeRead, static_cast<JSCValuePropertyFlags>(0), reader);
    JSCValue* mark = jsc_value_new_number(context, 1);
    jsc_value_object_define_property_data(global, kPipeMark, static_cast<JSCValuePropertyFlags>(0), mark);
    g_object_unref(mark);
    g_object_unref(global);
    g_object_unref(reader);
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
