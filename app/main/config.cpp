#include "velmor_app.hpp"
#include "velmor_build_settings.hpp"
#include "velmor_lib/invoke_host.hpp"

// Generated at build time from the front end's build output.
const velmor_shell::FileTable& velmor_embedded_files();

namespace velmor_lib {

velmor_shell::AppConfig app_config() {
    velmor_shell::AppConfig c;
    c.product_name = "Velmor";
    c.version = "0.2.8";
    c.identifier = kAppIdentifier;

    c.window.label = "main";
    c.window.page = "index.html";
    c.window.title = "Velmor";
    c.window.width = 1400;
    c.window.height = 900;
    c.window.min_width = 900;
    c.window.min_height = 560;

    // The plugin operations the page of the window may call; everything else
    // is refused with "Command {} not allowed by ACL".
    auto& p = c.permissions;
    p.grant("main", "dialog", {"message", "open"});
    p.grant("main", "opener", {"open_url", "reveal_item_in_dir"});
    p.grant("main", "process", {"restart"});
    p.grant("main", "updater", {"check", "download", "install", "download_and_install"});
    p.grant("main", "event", {"listen", "unlisten", "emit", "emit_to"});
    p.grant("main", "resources", {"close"});

    c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};

    // The update server and key are settings of the build (empty unless it
    // names them): without them the update check fails ("no update server is
    // configured for this build") and nothing is installed. A release build
    // names the HTTPS address of "/velmor/latest/manifest.json" on the
    // download host and the Base64 text of the minisign public key file.
    if (*build_settings::kUpdateEndpoint) c.updater.endpoints = {build_settings::kUpdateEndpoint};
    c.updater.pubkey = build_settings::kUpdatePubkey;

    c.files = &velmor_embedded_files();
    c.dev_server = build_settings::kDevServer;
    c.icon_size = 32;
    c.icon_rgba = window_icon();
    return c;
}

}  // namespace velmor_lib
