// Shared pieces of the remote tests: a bare "server" repository with a clone
// of it, and a scoped change to the test HOME's global Git configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files.hpp"
#include "fixture.hpp"
#include "velmor_core/git.hpp"

namespace remote_test {

inline velmor_core::Repository open(const std::string& path) {
    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(path);
    EXPECT_TRUE(r.ok()) << path;
    return r ? std::move(*r) : velmor_core::Repository();
}

inline std::string file_url(const velmor_test::Repo& repo) { return "file://" + repo.str(); }

// Makes `repo` a clone of what `url` has on main: origin, its branches and
// main tracking origin/main.
inline void attach(velmor_test::Repo& repo, const std::string& url) {
    repo.git({"remote", "add", "origin", url});
    repo.git({"fetch", "-q", "origin"});
    repo.git({"reset", "-q", "--hard", "origin/main"});
    repo.git({"branch", "-q", "-u", "origin/main"});
}

// A bare server with one commit on main, and two clones of it: mine (the one
// under test) and theirs (somebody else's).
struct World {
    velmor_test::Repo server{"main", true};
    velmor_test::Repo mine;
    velmor_test::Repo theirs;
    std::string base;
    World() {
        base = theirs.commit("base", "a.txt", "a\n");
        theirs.git({"remote", "add", "origin", file_url(server)});
        theirs.git({"push", "-q", "origin", "main"});
        theirs.git({"branch", "-q", "-u", "origin/main"});
        attach(mine, file_url(server));
    }
    // Somebody else adds n commits to main on the server.
    std::string advance_server(int n, const std::string& tag = "theirs") {
        theirs.git({"pull", "-q", "--ff-only"});
        for (int i = 0; i < n; ++i) theirs.commit(tag + " " + std::to_string(i), tag + ".txt", std::to_string(i) + "\n");
        theirs.git({"push", "-q", "origin", "main"});
        return theirs.rev("HEAD");
    }
};

// Lines added to the test HOME's global Git configuration for one scope.
class GlobalConfig {
public:
    explicit GlobalConfig(const std::string& text) : path_(std::string(std::getenv("HOME")) + "/.gitconfig") {
        saved_ = velmor_test::slurp(path_);
        velmor_test::write_file(path_, saved_ + text);
    }
    ~GlobalConfig() { velmor_test::write_file(path_, saved_); }
    GlobalConfig(const GlobalConfig&) = delete;
    GlobalConfig& operator=(const GlobalConfig&) = delete;

private:
    std::filesystem::path path_;
    std::string saved_;
};

// An environment variable set (or removed, for nullptr) for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (saved_)
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace remote_test
