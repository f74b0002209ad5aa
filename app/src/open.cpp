#include "velmor_lib/open.hpp"

namespace velmor_lib {

velmor_core::Result<velmor_core::Repository, std::string> open(const std::string& path) {
    auto r = velmor_core::discover_open(path);
    if (!r) return velmor_core::fail(r.error().message);
    return std::move(*r);
}

}  // namespace velmor_lib
