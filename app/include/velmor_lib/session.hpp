// The session store: the page's session object, kept whole in "session.json"
// in the application's per-user data folder.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "velmor_core/result.hpp"
#include "velmor_lib/context.hpp"

namespace velmor_lib::session {

// The path of "session.json"; creates the data folder when it is missing.
velmor_core::Result<std::filesystem::path, std::string> file(AppHandle& app);

// The stored object; {} when the file is missing, unreadable or no JSON object.
velmor_core::Result<nlohmann::json, std::string> read(AppHandle& app);

// Replaces the file with the object, pretty-printed with sorted keys. The
// text goes to a temporary file of its own beside it, is flushed to disk and
// renamed over the file in one step, so a failed write or a second running
// copy never leaves a partial file. A file that exists but could not be read
// by this run is not replaced.
velmor_core::Result<void, std::string> write(AppHandle& app, const nlohmann::json& state);

// The file's text for an object: two-space indentation, keys in byte order,
// no final line break.
velmor_core::Result<std::string, std::string> serialise(const nlohmann::json& state);

}  // namespace velmor_lib::session
