// Reading and writing files in tests.
#pragma once

#include <filesystem>
#include <string>

namespace velmor_test {

// The file's bytes; empty when it is missing or cannot be read.
std::string slurp(const std::filesystem::path& p);

// Replaces the file's bytes with `text` (creating the file, not its folder).
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace velmor_test
