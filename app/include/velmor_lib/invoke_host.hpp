// The application handle and state for running commands outside the window
// (velmor-invoke and the tests): the data folder follows XDG_DATA_HOME and
// events are written to the standard error stream.
#pragma once

#include <memory>

#include "velmor_lib/context.hpp"

namespace velmor_lib {

class InvokeHost : public AppHandle {
public:
    InvokeHost();
    ~InvokeHost() override;
    velmor_core::Result<std::filesystem::path, std::string> data_dir() override;
    void emit(const std::string& event, const std::string& payload_json) override;
    Context& context() { return ctx_; }

private:
    Context ctx_;
    struct State;
    std::unique_ptr<State> state_;
};

// The per-user data folder for the application identifier: $XDG_DATA_HOME/ID,
// else $HOME/.local/share/ID.
velmor_core::Result<std::filesystem::path, std::string> user_data_dir(const std::string& identifier);

// The application identifier that names the data folder.
extern const char* const kAppIdentifier;

}  // namespace velmor_lib
