// Reading files in tests.
#pragma once

#include <filesystem>
#include <string>

namespace velmor_test {

// The file's bytes; empty when it is missing or cannot be read.
std::string slurp(const std::filesystem::path& p);

}  // namespace velmor_test
