/*
 * Holds the context that commands run in: the constructor puts pointers to the host itself and to
 * its watch state into ctx_, so both must outlive any use of that context. It also works out the
 * per-user data folder from the environment and writes events to standard error.
 */
#include "velmor_lib/invoke_host.hpp"

#include <cstdlib>
#include <iostream>

#include "velmor_lib/watch.hpp"

namespace velmor_lib {

const char* const kAppIdentifier = "dev.velmor.app";

struct InvokeHost::State {
    watch::Watched watched;
};

InvokeHost::InvokeHost() : state_(std::make_unique<State>()) {
    ctx_.app = this;
    ctx_.watched = &state_->watched;
}
// A watch still running ends before the handle it emits through goes.
InvokeHost::~InvokeHost() { watch::unwatch(state_->watched); }

velmor_core::Result<std::filesystem::path, std::string> user_data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative XDG_DATA_HOME falls through to HOME, so HOME=/home/u gives
    // /home/u/.local/share/ plus the identifier.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return velmor_core::fail("could not find the home folder");
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

velmor_core::Result<std::filesystem::path, std::string> InvokeHost::data_dir() { return user_data_dir(kAppIdentifier); }

void InvokeHost::emit(const std::string& event, const std::string& payload_json) {
    std::cerr << "event " << event << " " << payload_json << "\n";
}

}  // namespace velmor_lib
