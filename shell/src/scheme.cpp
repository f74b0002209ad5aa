// The custom scheme: the embedded files by path, and the page's requests to
// the program, answered once each, the reply's blocks streamed as they are
// written (through the web process's helper when it is there).
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "app_impl.hpp"
#include "velmor_shell/memfile.hpp"
#include "velmor_shell/url_scope.hpp"

namespace velmor_shell {

namespace {

// Development builds only: the origin of the development server the page
// comes from, which may call the bridge across origins. Set once at start.
std::string dev_origin;

}  // namespace

void allow_dev_origin(const std::string& origin) { dev_origin = origin; }

std::string json_text(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// What the page may load: its own scripts, styles, fonts and images, and
// data: images; nothing from elsewhere, no frames, no plugins.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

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

// The body of a request, at most 256 MiB; nothing when it cannot be read.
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

}  // namespace

extern "C" void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<AppImpl*>(data)->serve_request(request);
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

}  // namespace velmor_shell
