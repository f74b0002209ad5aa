// Real repositories for tests, made with the git program in a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmor_test {

// A temporary folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

struct Run {
    int status;
    std::string out;
    std::string err;
};

// Runs a program in `cwd`; throws when it cannot be started.
Run run(const std::vector<std::string>& argv, const std::filesystem::path& cwd, const std::string& input = {});

// A repository made by `git init` (branch "main") in its own temporary folder.
// Commits get fixed authors and a clock that ticks one second per commit, so
// ids are stable from run to run.
class Repo {
public:
    explicit Repo(const std::string& initial_branch = "main", bool bare = false);
    const std::filesystem::path& path() const { return dir_.path(); }
    std::string str() const { return dir_.str(); }

    // Runs git in the repository and returns its standard output; a failing
    // git fails the test (throws).
    std::string git(const std::vector<std::string>& args, const std::string& input = {});
    // Runs git and returns the whole outcome without judging it.
    Run try_git(const std::vector<std::string>& args, const std::string& input = {});
    // Trimmed output of `git rev-parse REV`.
    std::string rev(const std::string& rev);

    void write(const std::string& file, const std::string& content);
    std::string read(const std::string& file) const;
    void remove(const std::string& file);
    // Writes the file, stages everything and commits; returns the new id.
    std::string commit(const std::string& message, const std::string& file = {}, const std::string& content = {});
    // Commits what is staged; returns the new id.
    std::string commit_staged(const std::string& message);

private:
    TempDir dir_;
    int clock_ = 0;
};

// Trims trailing line feeds.
std::string chomp(std::string s);

}  // namespace velmor_test
