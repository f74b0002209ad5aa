// What the shell supplies to the commands that need more than their arguments.
#pragma once

#include <filesystem>
#include <string>

#include "velmor_core/result.hpp"

namespace velmor_lib {

// The running application, as the commands see it.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // The per-user data folder of the application (not created here).
    virtual velmor_core::Result<std::filesystem::path, std::string> data_dir() = 0;
    // Sends an event with a JSON payload to every web view; failures are ignored.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

namespace watch {
struct Watched;
}

struct Context {
    AppHandle* app = nullptr;
    watch::Watched* watched = nullptr;
};

}  // namespace velmor_lib
