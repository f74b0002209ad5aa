/*
 * Turns a failed discovery into a std::runtime_error with the error's full text, so callers get a
 * Repository or an exception.
 */
#include "open.hpp"

#include <stdexcept>

namespace velmor_test {

velmor_core::Repository open(const std::string& path) {
    auto opened = velmor_core::discover_open(path);
    if (!opened) throw std::runtime_error(opened.error().full());
    return std::move(*opened);
}

velmor_core::Repository open(const Repo& repo) { return open(repo.str()); }

}  // namespace velmor_test
