// The desktop's light/dark preference (the settings portal's
// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light,
// 0 says nothing) carried into GTK's prefer-dark setting, which the web
// view's prefers-color-scheme follows. Read once at start and followed live
// through the portal's SettingChanged signal on the session bus.
#include <dbus/dbus.h>
#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_impl.hpp"

namespace velmor_shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Only 1 turns the dark theme on; 0, 2 and unknown values all turn it off.
void apply(dbus_uint32_t value) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", value == 1 ? TRUE : FALSE, nullptr);
}

// The number inside any depth of variants.
bool read_number(DBusMessageIter* it, dbus_uint32_t& out) {
    // The answer to Read usually wraps the number in two variants, the signal in one. Two wrappers
    // take three rounds: unwrap, unwrap, read. Four rounds allow for one more level, and deeper
    // nesting is given up as unreadable.
    for (int depth = 0; depth < 4; ++depth) {
        int type = dbus_message_iter_get_arg_type(it);
        if (type == DBUS_TYPE_UINT32) {
            dbus_message_iter_get_basic(it, &out);
            return true;
        }
        if (type == DBUS_TYPE_INT32) {
            dbus_int32_t v;
            dbus_message_iter_get_basic(it, &v);
            // A negative number counts as 0, no preference, instead of wrapping to a huge unsigned
            // value.
            out = v < 0 ? 0 : static_cast<dbus_uint32_t>(v);
            return true;
        }
        if (type != DBUS_TYPE_VARIANT) return false;
        // The inner iterator is filled separately and then copied over `it`, since recursing still
        // reads the outer one.
        DBusMessageIter inner;
        dbus_message_iter_recurse(it, &inner);
        *it = inner;
    }
    return false;
}

// Expects namespace, key and value in that order. Each type is checked before the read, because
// libdbus writes whatever the argument holds into the pointer it is given. Both strings belong to
// the message and are not kept.
void handle(DBusMessage* msg) {
    if (!dbus_message_is_signal(msg, kSettings, "SettingChanged")) return;
    DBusMessageIter it;
    if (!dbus_message_iter_init(msg, &it)) return;
    const char* ns = nullptr;
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return;
    dbus_message_iter_get_basic(&it, &ns);
    if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return;
    dbus_message_iter_get_basic(&it, &key);
    if (!dbus_message_iter_next(&it)) return;
    // The match rule filters by namespace only, so changes to its other keys arrive here too.
    if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
    dbus_uint32_t value = 0;
    if (read_number(&it, value)) apply(value);
}

gboolean on_bus_readable(gint, GIOCondition condition, gpointer data) {
    auto* c = static_cast<DBusConnection*>(data);
    // A timeout of 0 moves only what is ready, so the user interface never waits here.
    dbus_connection_read_write(c, 0);
    // The queue must be emptied completely: messages already read from the socket do not make it
    // readable again.
    while (DBusMessage* msg = dbus_connection_pop_message(c)) {
        handle(msg);
        dbus_message_unref(msg);
    }
    // The connection is given up after the last messages are handled. Returning G_SOURCE_REMOVE
    // stops the watch, so the closed descriptor is not polled again.
    if ((condition & (G_IO_HUP | G_IO_ERR)) || !dbus_connection_get_is_connected(c)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

std::string session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env) return env;
    // No address given: the per-user bus socket, when there is one; never
    // start a bus of our own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    std::string path = std::string(runtime) + "/bus";
    struct stat st;
    // A path that is missing or not a socket means no bus. With XDG_RUNTIME_DIR=/run/user/1000 the
    // address becomes unix:path=/run/user/1000/bus.
    if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return "unix:path=" + path;
}

}  // namespace

// Any failure before the first answer leaves GTK's setting as it was. Once the watch is installed,
// on_bus_readable is responsible for closing the connection.
void follow_color_scheme() {
    std::string address = session_bus_address();
    if (address.empty()) return;
    DBusError err;
    dbus_error_init(&err);
    // A private connection, because libdbus forbids closing a shared one and the error paths here
    // do close it.
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
    if (!c) {
        dbus_error_free(&err);
        return;
    }
    // A connection opened by address is not yet known to the bus; it must register before it can
    // exchange messages with others.
    if (!dbus_bus_register(c, &err)) {
        dbus_error_free(&err);
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return;
    }
    // Losing the bus must not end the program; on_bus_readable handles the disconnect.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // Subscribed before the first read, so a change made between the two is not missed.
    dbus_bus_add_match(c,
                       "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged',"
                       "path='/org/freedesktop/portal/desktop',arg0='org.freedesktop.appearance'",
                       &err);
    dbus_error_free(&err);

    DBusMessage* call = dbus_message_new_method_call(kPortal, kPath, kSettings, "Read");
    const char* ns = kNamespace;
    const char* key = kKey;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
    // Holds up the start for at most one second. Without a reply the theme stays unchanged, but
    // later signals are still followed.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, 1000, &err);
    dbus_message_unref(call);
    if (reply) {
        DBusMessageIter it;
        dbus_uint32_t value = 0;
        if (dbus_message_iter_init(reply, &it) && read_number(&it, value)) apply(value);
        dbus_message_unref(reply);
    }
    dbus_error_free(&err);

    int fd = -1;
    if (!dbus_connection_get_unix_fd(c, &fd) || fd < 0) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return;
    }
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_bus_readable, c);
    // Signals that came in while waiting for the answer.
    while (DBusMessage* msg = dbus_connection_pop_message(c)) {
        // Already taken off the socket, they would otherwise lie in the queue until new traffic
        // woke the watch.
        handle(msg);
        dbus_message_unref(msg);
    }
}

}  // namespace velmor_shell
