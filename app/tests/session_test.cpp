// The session store: the file's exact text, reading back, damaged files and
// writes that fail.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "files.hpp"
#include "fixture.hpp"
#include "velmor_lib/input_records.hpp"
#include "velmor_lib/session.hpp"

namespace fs = std::filesystem;
using velmor_test::slurp;
using velmor_test::write_file;
using nlohmann::json;

namespace {

// An application handle whose data folder lies in a temporary folder.
class DataApp : public velmor_lib::AppHandle {
public:
    explicit DataApp(fs::path dir) : dir_(std::move(dir)) {}
    // An empty path stands for a user without a home folder. The text returned for it appears in
    // FolderErrors behind the store's own "no data directory: " prefix.
    velmor_core::Result<fs::path, std::string> data_dir() override {
        if (dir_.empty()) return velmor_core::fail("could not find the home folder");
        return dir_;
    }
    void emit(const std::string&, const std::string&) override {}

private:
    fs::path dir_;
};

// Names everything in the folder besides session.json, so an empty answer proves that no temporary
// file stayed behind. The names come in no set order, which is why callers expect at most one, and
// directory_iterator throws if the folder does not exist.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "session.json") names.push_back(e.path().filename().string());
    return names;
}

TEST(SessionText, PrettyPrintedWithSortedKeysAndNoFinalLineBreak) {
    struct Case {
        const char* sent;
        const char* written;
    };
    // Keys sort by their UTF-8 bytes, not by a language's alphabet: "B" (0x42) comes before "a"
    // (0x61), and "é", whose first byte is 0xC3, after "z" (0x7A). 100.0 keeps its fraction and
    // 18446744073709551615, the largest unsigned 64-bit number, stays an integer. Empty lists and
    // objects stay on one line, control characters are escaped, and other non-ASCII text is
    // written as it is.
    const Case cases[] = {
        {R"({"b":[1,2],"a":{}})", "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ]\n}"},
        {"{}", "{}"},
        {R"({"list":[],"obj":{}})", "{\n  \"list\": [],\n  \"obj\": {}\n}"},
        {R"({"z":{"b":1,"B":2,"a":{"y":null,"x":true}}})",
         "{\n  \"z\": {\n    \"B\": 2,\n    \"a\": {\n      \"x\": true,\n      \"y\": null\n    },\n    \"b\": 1\n  }\n}"},
        {R"({"n":[100.0,1.5,3,-4,18446744073709551615,1e300,0.1]})",
         "{\n  \"n\": [\n    100.0,\n    1.5,\n    3,\n    -4,\n    18446744073709551615,\n    1e+300,\n    0.1\n  ]\n}"},
        {R"({"s":"ä \"q\" \\ \n\t\u0001 ✓"})", "{\n  \"s\": \"ä \\\"q\\\" \\\\ \\n\\t\\u0001 ✓\"\n}"},
        {R"({"é":1,"e":2,"z":3})", "{\n  \"e\": 2,\n  \"z\": 3,\n  \"é\": 1\n}"},
    };
    for (const auto& c : cases) {
        auto text = velmor_lib::session::serialise(json::parse(c.sent));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.written) << c.sent;
    }
}

TEST(SessionStore, FirstRunReadsEmptyAndMakesTheFolder) {
    velmor_test::TempDir tmp;
    // None of the three folders exists yet, so read has to make the whole chain and not only the
    // last one.
    DataApp app(tmp.path() / "deep/data/dev.velmor.app");
    auto got = velmor_lib::session::read(app);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json::object());
    EXPECT_TRUE(fs::is_directory(tmp.path() / "deep/data/dev.velmor.app"));
    // Reading makes the folder but no file: session.json appears only with the first write.
    EXPECT_FALSE(fs::exists(tmp.path() / "deep/data/dev.velmor.app/session.json"));
}

TEST(SessionStore, WriteThenReadGivesTheSameObject) {
    velmor_test::TempDir tmp;
    DataApp app(tmp.path());
    // The keys are sent unsorted, which does not matter to the comparison below because JSON
    // objects compare by content. The order in a list does matter: "/r/b" must still come before
    // "/r/a" after the round trip.
    json state = json::parse(R"({"velmor.theme":"dark","velmor.openRepos":["/r/b","/r/a"],
                                 "velmor.pane.tree":240,"velmor.diff":{"wrap":false,"mode":"split"}})");
    ASSERT_TRUE(velmor_lib::session::write(app, state));
    EXPECT_EQ(slurp(tmp.path() / "session.json"), *velmor_lib::session::serialise(state));
    auto back = velmor_lib::session::read(app);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, state);
    EXPECT_TRUE(leftovers(tmp.path()).empty());

    // Each write replaces the whole file: keys not sent are gone.
    ASSERT_TRUE(velmor_lib::session::write(app, json::object()));
    EXPECT_EQ(slurp(tmp.path() / "session.json"), "{}");
}

TEST(SessionStore, DamagedFilesReadAsEmptyAndAreReplaced) {
    // The brackets balance, so it is the depth and not the syntax that makes this text count as
    // damaged. The object around it in the last case adds one level: if the limit were 3, the file
    // would hold 4.
    const std::string too_deep = std::string(velmor_lib::kMaxNesting, '[') + std::string(velmor_lib::kMaxNesting, ']');
    // There are two kinds of damage. Valid JSON that is no object, and blank text, are simply
    // replaced; text that does not parse within the nesting limit is set aside first, since it may
    // hold a state somebody wants back.
    struct {
        std::string text;
        bool kept;  // what the file holds is no JSON and is kept as session.json.bad
    } cases[] = {
        {"[]", false}, {"null", false}, {"\"text\"", false}, {"12", false}, {"", false}, {" \n", false},
        {"{\"a\":1} trailing", true}, {"{\"a\":", true}, {"{\"a\":\"\xff\"}", true},
        {"{\"pinned\":[\"/src/app\"],", true}, {"{\"a\":" + too_deep + "}", true},
    };
    for (const auto& c : cases) {
        velmor_test::TempDir tmp;
        DataApp app(tmp.path());
        write_file(tmp.path() / "session.json", c.text);
        // With an older copy in place, each case shows one of two things: kept damage replaces
        // that copy, and damage that is not kept leaves it alone.
        write_file(tmp.path() / "session.json.bad", "older");
        // The damage is not reported to the caller: read succeeds with an empty object, just as on
        // a first run.
        auto got = velmor_lib::session::read(app);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, json::object()) << c.text;
        ASSERT_TRUE(velmor_lib::session::write(app, json{{"k", 1}})) << c.text;
        EXPECT_EQ(slurp(tmp.path() / "session.json"), "{\n  \"k\": 1\n}");
        EXPECT_EQ(slurp(tmp.path() / "session.json.bad"), c.kept ? c.text : "older") << c.text;
        // Only the first write after the damage keeps it.
        ASSERT_TRUE(velmor_lib::session::write(app, json{{"k", 2}}));
        // By now session.json holds the good text of the first write. Were that copied too, the
        // second write would wipe out the damaged text that session.json.bad is there to save.
        EXPECT_EQ(slurp(tmp.path() / "session.json.bad"), c.kept ? c.text : "older") << c.text;
        auto names = leftovers(tmp.path());
        EXPECT_EQ(names, std::vector<std::string>{"session.json.bad"}) << c.text;
    }
    // White space around the object is fine.
    velmor_test::TempDir tmp;
    DataApp app(tmp.path());
    write_file(tmp.path() / "session.json", "\n  {\"k\": [true]}\n\n");
    EXPECT_EQ(*velmor_lib::session::read(app), json::parse(R"({"k":[true]})"));
}

TEST(SessionStore, FolderErrors) {
    velmor_test::TempDir tmp;
    write_file(tmp.path() / "file", "x");
    // The parent of this folder is a regular file, so making the folder fails with ENOTDIR, which
    // is error 20 on Linux.
    DataApp blocked(tmp.path() / "file/data");
    auto r = velmor_lib::session::read(blocked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not make " + (tmp.path() / "file/data").string() + ": Not a directory (os error 20)");
    auto w = velmor_lib::session::write(blocked, json::object());
    ASSERT_FALSE(w);
    // Both calls need the data folder first, so they fail at the same step with the same text.
    EXPECT_EQ(w.error(), r.error());

    // The braces matter: with round brackets this line would declare a function named nowhere
    // instead of an object.
    DataApp nowhere{fs::path()};
    EXPECT_EQ(velmor_lib::session::read(nowhere).error(), "no data directory: could not find the home folder");
    EXPECT_EQ(velmor_lib::session::write(nowhere, json::object()).error(),
              "no data directory: could not find the home folder");
}

TEST(SessionStore, AFailedWriteKeepsTheOldFile) {
    velmor_test::TempDir tmp;
    DataApp app(tmp.path());
    ASSERT_TRUE(velmor_lib::session::write(app, json{{"old", true}}));
    const std::string old = slurp(tmp.path() / "session.json");

    // Files may grow no larger than 8 bytes: writing the new text fails.
    struct sigaction ignore = {}, before = {};
    // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
    // ignored, the write call fails with EFBIG (error 27) instead, and the store can report it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    rlimit small = saved;
    small.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = velmor_lib::session::write(app, json{{"new", std::string(100, 'x')}});
    // Limit and signal handler are put back before the first assertion. A failing ASSERT leaves
    // the function at once, and the tests that follow in this process would otherwise run with the
    // 8-byte limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);

    ASSERT_FALSE(r);
    // The message names the temporary file. What follows "session.json.tmp." is left open, so only
    // the start and the end of the message are compared.
    const std::string prefix = "could not write " + (tmp.path() / "session.json.tmp.").string();
    EXPECT_EQ(r.error().substr(0, prefix.size()), prefix) << r.error();
    EXPECT_TRUE(r.error().ends_with(": File too large (os error 27)")) << r.error();
    EXPECT_EQ(slurp(tmp.path() / "session.json"), old);
    EXPECT_TRUE(leftovers(tmp.path()).empty()) << "the temporary file is removed";
}

TEST(SessionStore, AFailedRenameKeepsWhatIsThere) {
    velmor_test::TempDir tmp;
    DataApp app(tmp.path());
    // A file cannot be renamed over a folder: the rename fails with EISDIR, error 21. The inner
    // folder is there to show that the contents survive as well.
    fs::create_directories(tmp.path() / "session.json/inside");
    auto r = velmor_lib::session::write(app, json{{"k", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not replace " + (tmp.path() / "session.json").string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "session.json/inside"));
    // The temporary file had been written in full by the time the rename failed, and it must be
    // removed in this case too.
    EXPECT_TRUE(leftovers(tmp.path()).empty());
}

TEST(SessionStore, AFileThatCouldNotBeReadIsNotOverwritten) {
    velmor_test::TempDir tmp;
    DataApp app(tmp.path());
    // A link to itself exists but cannot be opened (root cannot either).
    fs::create_symlink("session.json", tmp.path() / "session.json");
    auto got = velmor_lib::session::read(app);
    // Reading still succeeds with an empty object, so the caller cannot tell this from a first
    // run. The protection therefore has to come from write, which would otherwise replace the
    // unread state with defaults.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, json::object());
    auto w = velmor_lib::session::write(app, json{{"defaults", true}});
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("could not replace " + (tmp.path() / "session.json").string() + ": ")) << w.error();
    // A rename would replace the link itself rather than follow it, so a link that is still there
    // proves that nothing was moved over it.
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "session.json"));

    // Once the file reads again, writes go through.
    fs::remove(tmp.path() / "session.json");
    write_file(tmp.path() / "session.json", R"({"mine":1})");
    EXPECT_EQ(*velmor_lib::session::read(app), json::parse(R"({"mine":1})"));
    ASSERT_TRUE(velmor_lib::session::write(app, json{{"mine", 2}}));
    EXPECT_EQ(slurp(tmp.path() / "session.json"), "{\n  \"mine\": 2\n}");
}

TEST(SessionStore, TwoWritersNeverLeaveAPartialFile) {
    velmor_test::TempDir tmp;
    // The two states differ greatly in length, about 20,000 bytes against a few dozen, so that
    // text mixed from both or cut short would match neither.
    const json a = {{"writer", "a"}, {"pad", std::string(20000, 'a')}};
    const json b = {{"writer", "b"}, {"list", json::array({1, 2, 3})}};
    std::atomic<bool> stop = false;
    std::atomic<int> bad = 0;
    // Each writer has its own handle, so the two share nothing but the folder, and their temporary
    // files must not collide there.
    auto writer = [&](const json& state) {
        DataApp app(tmp.path());
        for (int i = 0; i < 200; ++i)
            if (!velmor_lib::session::write(app, state)) ++bad;
    };
    std::thread reader([&] {
        while (!stop) {
            std::string text = slurp(tmp.path() / "session.json");
            if (text.empty()) continue;  // not there yet
            auto parsed = json::parse(text, nullptr, false);
            if (parsed != a && parsed != b) ++bad;
        }
    });
    std::thread one(writer, a), two(writer, b);
    one.join();
    two.join();
    // The reader is stopped only after both writers are done, so it keeps reading during all 400
    // writes.
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(leftovers(tmp.path()).empty());
}

}  // namespace

// A state nested deeper than arguments may be is refused before anything is
// written: the pretty printer would need room growing with the depth.
TEST(SessionStore, DeepNestingIsRefused) {
    velmor_test::TempDir tmp;
    DataApp app(tmp.path());
    json deep = json::array();
    json* at = &deep;
    // Each round puts a list holding an empty list where the innermost one was, then steps into
    // the new inner list. After n rounds the value is n + 1 levels deep; with a limit of 2 that
    // gives [[[]]], and the object around it below makes 4.
    for (std::size_t i = 0; i < velmor_lib::kMaxNesting; ++i) at = &(*at = json::array({json::array()}))[0];
    auto w = velmor_lib::session::write(app, json{{"k", deep}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "nesting deeper than " + std::to_string(velmor_lib::kMaxNesting) + " levels");
    EXPECT_FALSE(fs::exists(tmp.path() / "session.json"));
}
