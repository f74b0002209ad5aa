// The application commands: the command line, the install kind, and the
// session and watch commands through the real dispatcher.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "invoke_support.hpp"
#include "velmor_lib/app_commands.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/invoke_host.hpp"

namespace fs = std::filesystem;
using velmor_lib::startup_paths_of;
using velmor_lib::startup_view_of;

namespace {

// Folders to name on a command line: two repositories-to-be, a link to the
// first and a plain file, all relative to the test's current folder.
struct CommandLine : ::testing::Test {
    velmor_test::TempDir dir;
    // The folder the test process was in. The current folder belongs to the whole process, so it
    // has to be put back for the tests that follow.
    fs::path saved;
    // The full paths of the two folders, which the expected answers are written with.
    std::string one, two;

    void SetUp() override {
        saved = fs::current_path();
        fs::create_directories(dir.path() / "one");
        fs::create_directories(dir.path() / "two");
        // The link lets the cases tell a resolved path from one that was only made absolute.
        fs::create_directory_symlink(dir.path() / "one", dir.path() / "link");
        std::ofstream(dir.path() / "file.txt") << "x";
        // Relative arguments such as one are looked up from here, so this comes after the folders
        // are made.
        fs::current_path(dir.path());
        one = (dir.path() / "one").string();
        two = (dir.path() / "two").string();
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time its object goes away.
    void TearDown() override { fs::current_path(saved); }
};

TEST_F(CommandLine, StartupPathsListsLeadingFoldersCanonically) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> want;
    };
    // The list ends at the first argument that names no folder: one, file.txt, two gives only one.
    // Duplicates stay, so one and link give the same path twice. An existing folder loses its
    // trailing slash and dots, as in ./two/../one/, while a missing one is only tidied and keeps
    // the slash.
    const Case cases[] = {
        {{}, {}},
        {{"one"}, {one}},
        {{"one", "two"}, {one, two}},
        {{"one", "file.txt", "two"}, {one}},
        {{"--history", "one"}, {}},
        {{"one", "--history"}, {one}},
        {{"link"}, {one}},
        {{"one", "link"}, {one, one}},
        {{"./two/../one/"}, {one}},
        {{dir.str() + "/two"}, {two}},
        // A folder that is not there is answered, made absolute, and ends the
        // list; options and start views are no folders.
        {{"missing", "one"}, {dir.str() + "/missing"}},
        {{"one", "./gone/../missing/", "two"}, {one, dir.str() + "/missing/"}},
        {{"one", "--changes", "missing"}, {one}},
        {{"changes", "one"}, {}},
        {{"pulls:7"}, {}},
        {{"-x"}, {}},
        {{""}, {}},
    };
    // The arguments are printed with a mismatch, since the cases have no names.
    for (const auto& c : cases) {
        EXPECT_EQ(startup_paths_of(c.args), c.want) << ::testing::PrintToString(c.args);
    }
}

TEST_F(CommandLine, StartupViewTakesTheFirstArgumentThatIsNoFolder) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> want;
    };
    // Hyphens go in pairs: ----pulls:42 loses two pairs and is accepted, while ---history leaves
    // -history and is not. Case matters. Only the first argument that is no folder is judged, so
    // --nonsense or file.txt hides a valid view behind it, and a link to a folder is skipped like
    // a folder.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"one", "two"}, std::nullopt},
        {{"--history"}, "history"},
        {{"history"}, "history"},
        {{"one", "changes"}, "changes"},
        {{"one", "--changes", "two"}, "changes"},
        {{"--history", "one"}, "history"},
        {{"----pulls:42"}, "pulls:42"},
        {{"--pulls:"}, "pulls:"},
        {{"--pulls"}, "pulls"},
        {{"--pullsx"}, std::nullopt},
        {{"---history"}, std::nullopt},
        {{"--History"}, std::nullopt},
        {{"--nonsense", "--history"}, std::nullopt},
        {{"file.txt", "--history"}, std::nullopt},
        {{"link", "--history"}, "history"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(startup_view_of(c.args), c.want) << ::testing::PrintToString(c.args);
    }
}

TEST_F(CommandLine, CommandsReadTheProcessArguments) {
    // Shaped like the arguments of main: the program name first and a null pointer at the end,
    // which the count of 4 leaves out.
    const char* argv[] = {"velmor", "one", "link", "--pulls:7", nullptr};
    // The arguments are state of the whole process, so both commands below see them without
    // getting them in their payload.
    velmor_lib::set_process_args(4, argv);
    velmor_lib::InvokeHost host;
    auto paths = velmor_lib::dispatch("startup_paths", nlohmann::json::object(), host.context());
    auto view = velmor_lib::dispatch("startup_view", {{"unrelated", 1}}, host.context());
    // A count of 1 leaves just the program name. This takes the test's arguments away again for
    // later tests and sets up the null answer checked at the end.
    velmor_lib::set_process_args(1, argv);
    // Both replies are checked before they are read, because reading a failed one would not be
    // valid.
    ASSERT_TRUE(paths && view);
    EXPECT_EQ(paths->body, velmor_lib::dump_compact(velmor_lib::Json::array({one, one})));
    EXPECT_EQ(view->body, R"("pulls:7")");
    auto none = velmor_lib::dispatch("startup_view", nlohmann::json::object(), host.context());
    EXPECT_EQ(none->body, "null");
}

TEST(InstallKind, FollowsTheAppImageVariable) {
    const char* saved = std::getenv("APPIMAGE");
    // Copied now, because changing the environment may invalidate the pointer that getenv
    // returned.
    std::string keep = saved ? saved : "";
    ::unsetenv("APPIMAGE");
    // Only an unset variable gives managed. The next step sets it to an empty text and already
    // gets replaceable, so its presence decides and not its value.
    EXPECT_EQ(velmor_test::invoke("install_kind", "{}").line, R"(ok "managed")");
    ::setenv("APPIMAGE", "", 1);
    EXPECT_EQ(velmor_test::invoke("install_kind", "{}").line, R"(ok "replaceable")");
    ::setenv("APPIMAGE", "/opt/Velmor.AppImage", 1);
    EXPECT_EQ(velmor_test::invoke("install_kind", "{}").line, R"(ok "replaceable")");
    // Unset and empty give different answers here, so a variable that was unset must be removed
    // again rather than set to an empty text.
    if (saved)
        ::setenv("APPIMAGE", keep.c_str(), 1);
    else
        ::unsetenv("APPIMAGE");
}

// The session commands through velmor-invoke, with a data folder of their own.
struct SessionCommands : ::testing::Test {
    // A fresh folder for each test, so the first read finds no session from earlier runs.
    velmor_test::TempDir data;
    std::string saved;
    void SetUp() override {
        // getenv answers null for an unset variable, and a string cannot be built from null.
        saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", data.str().c_str(), 1);
    }
    void TearDown() override { ::setenv("XDG_DATA_HOME", saved.c_str(), 1); }
    // Where the session is expected on disk, so that a test can look at the file itself and not
    // only at what the commands say.
    fs::path file() const { return data.path() / velmor_lib::kAppIdentifier / "session.json"; }
};

TEST_F(SessionCommands, RoundTripWithKeysSortedAtEveryLevel) {
    struct Step {
        const char* name;
        const char* payload;
        const char* line;
    };
    // The steps share one data folder and depend on their order. The first read finds no file and
    // answers an empty object. The two refused writes are followed by a read that still gives the
    // earlier state, which shows that a refused write leaves the file alone.
    const Step steps[] = {
        {"read_session", "{}", "ok {}"},
        {"write_session", R"({"state":{"b":{"d":1,"c":[{"z":1,"y":2}]},"a":"x"}})", "ok null"},
        {"read_session", R"({"state":{"ignored":true}})", R"(ok {"a":"x","b":{"c":[{"y":2,"z":1}],"d":1}})"},
        {"write_session", R"({"state":[1]})",
         R"(err "invalid args `state` for command `write_session`: invalid type: sequence, expected a map")"},
        {"write_session", "{}",
         R"(err "invalid args `state` for command `write_session`: command write_session missing required key state")"},
        {"read_session", "{}", R"(ok {"a":"x","b":{"c":[{"y":2,"z":1}],"d":1}})"},
        {"write_session", R"({"state":{}})", "ok null"},
        {"read_session", "{}", "ok {}"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(velmor_test::invoke(s.name, s.payload).line, s.line) << s.name << " " << s.payload;
    }
    // Reads the file directly: the last write stored an empty object, and the text must be exactly
    // that, without a line feed.
    std::ifstream f(file());
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, "{}");
}

TEST(WatchCommands, AnswerNullOrLibgit2sText) {
    velmor_test::Repo repo;
    velmor_test::TempDir plain;
    struct Step {
        const char* name;
        std::string payload;
        std::string line;
    };
    // Unwatching comes first to show that it succeeds with nothing watched. The plain folder holds
    // no repository, so watching it fails with a text that names the path.
    const Step steps[] = {
        {"unwatch_repository", "{}", "ok null"},
        {"watch_repository", R"({"path":")" + repo.str() + R"("})", "ok null"},
        {"watch_repository", R"({"path":")" + plain.str() + R"("})",
         R"(err "could not find repository from ')" + plain.str() + R"('")"},
        {"watch_repository", "{}",
         R"(err "invalid args `path` for command `watch_repository`: command watch_repository missing required key path")"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(velmor_test::invoke(s.name, s.payload).line, s.line) << s.name << " " << s.payload;
    }

    // In one process: the watch lives in the host's state until unwatched.
    velmor_lib::InvokeHost host;
    auto watched = velmor_lib::dispatch("watch_repository", {{"path", repo.str()}}, host.context());
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->body, "null");
    // A reply of null alone would not show that a watch was started, so the state is looked at
    // too.
    EXPECT_NE(host.context().watched, nullptr);
    auto dropped = velmor_lib::dispatch("unwatch_repository", {{"path", "ignored"}}, host.context());
    EXPECT_EQ(dropped->body, "null");
}

}  // namespace
