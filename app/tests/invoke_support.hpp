// Runs velmor-invoke, the real dispatcher, as a separate process.
#pragma once

#include <string>

#include "fixture.hpp"

namespace velmor_test {

struct Invoked {
    int status;        // 0: a result, 1: an error text
    std::string line;  // "ok " + the result's JSON, or "err " + the error as a JSON string
};

inline Invoked invoke(const std::string& name, const std::string& payload) {
    auto r = run({VELMOR_INVOKE, name, payload}, std::filesystem::current_path());
    return Invoked{r.status, chomp(r.out)};
}

}  // namespace velmor_test
