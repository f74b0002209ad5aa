/*
 * Builds throw-away git repositories by running the git program in a fresh temporary folder.
 * Repo's git calls go through try_git, which advances the clock, sets the commit dates in this
 * process's environment and hands the command to run. On top of it, git turns a non-zero exit
 * status into an exception, and the commit methods then return the new id through rev.
 */
#include "fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "files.hpp"
#include "velmor_core/process.hpp"

namespace fs = std::filesystem;

namespace velmor_test {

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place, so it needs the string's own writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "velmor-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
    // With an error_code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Run run(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& input) {
    velmor_core::process::Options options;
    options.cwd = cwd.string();
    options.input = input;
    auto r = velmor_core::process::run(argv, options);
    if (!r) throw std::runtime_error(r.error());
    return Run{r->status, r->out, r->err};
}

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

Repo::Repo(const std::string& initial_branch, bool bare) {
    std::vector<std::string> args = {"init", "-q", "-b", initial_branch};
    if (bare) args.push_back("--bare");
    git(args);
    // Settings in the repository's own config win over the user's global ones, where signing or
    // line-ending conversion could block or alter commits.
    git({"config", "user.name", "Test Author"});
    git({"config", "user.email", "author@example.com"});
    git({"config", "commit.gpgsign", "false"});
    git({"config", "core.autocrlf", "false"});
}

Run Repo::try_git(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    // A fixed clock: every git call that may commit sees the next second.
    ++clock_;
    // The constructor's five git calls use ticks 1 to 5, so a first commit() stages at 6 and
    // commits at 1700000007. One more git call before it, even a read such as rev, shifts the date
    // and with it the commit id.
    std::string date = std::to_string(1700000000 + clock_) + " +0000";
    ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    auto r = run(argv, path(), input);
    ::unsetenv("GIT_AUTHOR_DATE");
    ::unsetenv("GIT_COMMITTER_DATE");
    return r;
}

std::string Repo::git(const std::vector<std::string>& args, const std::string& input) {
    auto r = try_git(args, input);
    if (r.status != 0) {
        std::string cmd = "git";
        for (const auto& a : args) cmd += " " + a;
        throw std::runtime_error(cmd + " failed: " + r.err + r.out);
    }
    return r.out;
}

std::string Repo::rev(const std::string& rev) { return chomp(git({"rev-parse", rev})); }

void Repo::write(const std::string& file, const std::string& content) {
    fs::path p = path() / file;
    fs::create_directories(p.parent_path());
    write_file(p, content);
}

std::string Repo::read(const std::string& file) const { return slurp(path() / file); }

void Repo::remove(const std::string& file) { fs::remove(path() / file); }

std::string Repo::commit(const std::string& message, const std::string& file, const std::string& content) {
    if (!file.empty()) write(file, content);
    git({"add", "-A"});
    return commit_staged(message);
}

std::string Repo::commit_staged(const std::string& message) {
    // Without --allow-empty git refuses to commit when nothing is staged, and git() would throw.
    git({"commit", "-q", "--allow-empty", "-m", message});
    return rev("HEAD");
}

}  // namespace velmor_test
