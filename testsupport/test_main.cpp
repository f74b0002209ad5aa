// Test entry: a private HOME and git configuration so the tests see neither
// the developer's settings nor each other's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

// Points HOME and the XDG directories at a fresh temporary directory and writes a git
// configuration there before any test runs, then deletes it and returns the test result.
int main(int argc, char** argv) {
    static std::string home = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-home-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_TERMINAL_PROMPT", "0", 1);
    // Inherited values, as when run from a git hook, would direct git to another repository.
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
    unsetenv("GIT_INDEX_FILE");
    {
        std::ofstream cfg(home + "/.gitconfig");
        cfg << "[user]\n\tname = Test Author\n\temail = author@example.com\n"
               "[init]\n\tdefaultBranch = main\n"
               "[protocol \"file\"]\n\tallow = always\n";
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    // With the error code, a failed cleanup does not throw and rc still gets returned.
    std::filesystem::remove_all(home, ec);
    return rc;
}
