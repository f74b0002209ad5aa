// Runs velmor-invoke, the real dispatcher, as a separate process.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "fixture.hpp"

namespace velmor_test {

// This build's velmor-invoke. Its path is compiled into invoke_path.cpp
// alone, so that the other test files compile alike in every checkout and
// build folder and the compiler cache serves them.
extern const char* const kInvokeProgram;

struct Invoked {
    int status;        // 0: a result, 1: an error text
    std::string line;  // "ok " + the result's JSON, or "err " + the error as a JSON string
};

inline Invoked invoke(const std::string& name, const std::string& payload) {
    auto r = run({kInvokeProgram, name, payload}, std::filesystem::current_path());
    return Invoked{r.status, chomp(r.out)};
}

// A request's arguments: `extra` with the repository's path added.
inline std::string payload(const Repo& r, nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = r.str();
    return extra.dump();
}

// The result of a reply that must be a result (a test failure otherwise).
inline nlohmann::json ok_json(const Invoked& got) {
    EXPECT_EQ(got.line.rfind("ok ", 0), 0u) << got.line;
    if (got.line.rfind("ok ", 0) != 0) return nlohmann::json();
    return nlohmann::json::parse(got.line.substr(3));
}

// The text of a reply that must be an error (a test failure otherwise).
inline std::string err_text(const Invoked& got) {
    EXPECT_EQ(got.line.rfind("err ", 0), 0u) << got.line;
    if (got.line.rfind("err ", 0) != 0) return {};
    return nlohmann::json::parse(got.line.substr(4)).get<std::string>();
}

// A command run through the dispatcher that must answer a result, exiting 0.
inline nlohmann::json ok_reply(const std::string& name, const nlohmann::json& args) {
    auto got = invoke(name, args.dump());
    EXPECT_EQ(got.status, 0) << name << " " << args.dump() << ": " << got.line;
    return ok_json(got);
}

// A command run through the dispatcher that must answer an error (and not
// die), exiting 1.
inline std::string err_reply(const std::string& name, const nlohmann::json& args) {
    auto got = invoke(name, args.dump());
    EXPECT_EQ(got.status, 1) << name << " " << args.dump() << ": " << got.line;
    return err_text(got);
}

}  // namespace velmor_test
