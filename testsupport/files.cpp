/*
 * Moves whole files to and from strings in binary mode; a failed open or write raises no exception
 * here.
 */
#include "files.hpp"

#include <fstream>
#include <sstream>

namespace velmor_test {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

}  // namespace velmor_test
