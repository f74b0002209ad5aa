// The application commands: the command line, the install kind, the
// repository watch and the session object.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "velmor_core/text.hpp"
#include "velmor_lib/app_commands.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/session.hpp"
#include "velmor_lib/watch.hpp"

namespace velmor_lib {

namespace fs = std::filesystem;

namespace {

std::vector<std::string>& process_args() {
    static std::vector<std::string> args;
    return args;
}

bool is_folder(const std::string& arg) {
    std::error_code ec;
    return !arg.empty() && fs::is_directory(fs::path(arg), ec);
}

// The start view an argument names, with its leading "--" pairs removed.
std::optional<std::string_view> view_named(std::string_view arg) {
    while (arg.starts_with("--")) arg.remove_prefix(2);
    if (arg == "changes" || arg == "history" || arg == "pulls" || arg.starts_with("pulls:")) return arg;
    return std::nullopt;
}

// An argument that names a folder which is not there (not an option, not a
// start view).
bool names_missing_folder(const std::string& arg) {
    std::error_code ec;
    return !arg.empty() && arg[0] != '-' && !view_named(arg) && !fs::exists(fs::path(arg), ec) && !ec;
}

}  // namespace

void set_process_args(int argc, const char* const* argv) {
    auto& args = process_args();
    args.clear();
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
}

std::vector<std::string> startup_paths_of(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& arg : args) {
        if (!is_folder(arg)) {
            // A folder that is not there ends the list too, but is answered
            // (made absolute) so that the page says it could not open it.
            std::error_code ec;
            fs::path absolute = fs::absolute(fs::path(arg), ec);
            if (names_missing_folder(arg) && !ec)
                out.push_back(velmor_core::lossy_utf8(absolute.lexically_normal().native()));
            break;
        }
        std::error_code ec;
        fs::path canonical = fs::canonical(fs::path(arg), ec);
        if (ec) break;
        out.push_back(velmor_core::lossy_utf8(canonical.native()));
    }
    return out;
}

std::optional<std::string> startup_view_of(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (is_folder(arg)) continue;
        if (auto view = view_named(arg)) return velmor_core::lossy_utf8(*view);
        return std::nullopt;
    }
    return std::nullopt;
}

velmor_core::Result<std::vector<std::string>, std::string> startup_paths() { return startup_paths_of(process_args()); }

velmor_core::Result<std::optional<std::string>, std::string> startup_view() { return startup_view_of(process_args()); }

velmor_core::Result<std::string, std::string> install_kind() {
    return std::string(std::getenv("APPIMAGE") ? "replaceable" : "managed");
}

velmor_core::Result<nlohmann::json, std::string> read_session(AppHandle& app) { return session::read(app); }

velmor_core::Result<void, std::string> write_session(AppHandle& app, nlohmann::json state) {
    return session::write(app, state);
}

velmor_core::Result<void, std::string> watch_repository(AppHandle& app, watch::Watched& watched, std::string path) {
    return watch::watch(app, watched, path);
}

velmor_core::Result<void, std::string> unwatch_repository(watch::Watched& watched) {
    watch::unwatch(watched);
    return {};
}

}  // namespace velmor_lib
