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

}  // namespace velmor_test
