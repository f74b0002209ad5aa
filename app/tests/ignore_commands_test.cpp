// The ignore dialog's commands through the real dispatcher, checked with
// `git check-ignore` and `git ls-files -i` on the same fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "fixture.hpp"
#include "invoke_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using velmor_test::invoke;
using velmor_test::ok_json;
using velmor_test::Repo;
using velmor_test::slurp;

namespace {

// Adds, previews and suggests ignore rules, comparing most replies as whole lines. `err` builds
// the expected error line by quoting the text as a JSON string, the form the dispatcher prints.
// The first test reads the file that was written and lets git judge the rule. The second uses one
// repository for previews and per-file answers, and takes the preview's expected lists from git
// through `sorted_lines`.
std::string err(const std::string& text) { return "err " + json(text).dump(); }

// `std::getline` drops the line ends and yields no empty entry for a final newline, so git's
// output compares equal to a JSON list of paths.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(IgnoreCommand, DestinationChoosesTheFile) {
    struct Case {
        json destination;  // "absent": key left out
        bool private_;
    };
    // Only the exact word `private` selects .git/info/exclude. Another case, an empty string, null
    // or no key at all falls back to .gitignore.
    const Case cases[] = {{"private", true}, {"Private", false}, {"shared", false}, {nullptr, false},
                          {"absent", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination.dump());
        Repo r;
        r.write("x.log", "x\n");
        json args = {{"path", r.str()}, {"pattern", " *.log "}};
        if (c.destination != "absent") args["destination"] = c.destination;
        EXPECT_EQ(invoke("ignore", args.dump()).line, "ok null");
        // Repeating the rule succeeds too, and the count of 1 below shows it was not added twice.
        EXPECT_EQ(invoke("ignore", args.dump()).line, "ok null");
        fs::path written = c.private_ ? r.path() / ".git" / "info" / "exclude" : r.path() / ".gitignore";
        auto text_lines = sorted_lines(slurp(written));
        EXPECT_EQ(std::count(text_lines.begin(), text_lines.end(), "*.log"), 1);
        EXPECT_TRUE(slurp(written).ends_with("*.log\n"));
        EXPECT_EQ(fs::exists(r.path() / ".gitignore"), !c.private_);
        EXPECT_EQ(r.git({"check-ignore", "x.log"}), "x.log\n");
    }
    Repo r;
    EXPECT_EQ(invoke("ignore", json{{"path", r.str()}, {"pattern", "  "}}.dump()).line,
              err("an ignore rule cannot be empty"));
    EXPECT_EQ(invoke("ignore", json{{"path", r.str()}, {"pattern", "a\nb"}}.dump()).line,
              err("an ignore rule must be one line — remove the line breaks and NUL characters"));
    // Both refusals must come before the file is touched.
    EXPECT_FALSE(fs::exists(r.path() / ".gitignore"));
}

TEST(IgnoreCommand, PreviewCanIgnoreAndCandidates) {
    Repo r;
    r.write(".gitignore", "*.bak\n");
    r.write("kept.log", "k\n");
    // .gitignore and kept.log go into this commit as well, so kept.log is tracked and the *.bak
    // rule is already in force.
    r.commit("base", "a.txt", "a\n");
    r.write("run.log", "r\n");
    r.write("logs/deep.log", "d\n");
    r.write("old.bak", "o\n");
    r.write("note.txt", "n\n");

    auto preview = ok_json(invoke("ignore_preview", json{{"path", r.str()}, {"pattern", "*.log"}}.dump()));
    ASSERT_TRUE(preview.is_object());
    EXPECT_EQ(preview.begin().key(), "ignored");
    // `--exclude-standard` keeps the existing rules active, so old.bak is listed with run.log and
    // logs/deep.log although *.log does not match it.
    EXPECT_EQ(preview["ignored"].get<std::vector<std::string>>(),
              sorted_lines(r.git({"ls-files", "-o", "-i", "--exclude-standard", "--exclude=*.log"})));
    EXPECT_EQ(preview["tracked"].get<std::vector<std::string>>(),
              sorted_lines(r.git({"ls-files", "-c", "-i", "--exclude-standard", "--exclude=*.log"})));
    // A blank pattern previews as two empty lists, whereas `ignore` refuses it.
    EXPECT_EQ(invoke("ignore_preview", json{{"path", r.str()}, {"pattern", " "}}.dump()).line,
              R"(ok {"ignored":[],"tracked":[]})");

    struct Case {
        const char* file;
        const char* word;
    };
    const Case cases[] = {{"kept.log", "tracked"}, {"old.bak", "already"}, {"run.log", "yes"}, {"note.txt", "yes"}};
    for (const auto& c : cases)
        EXPECT_EQ(invoke("can_ignore", json{{"path", r.str()}, {"file", c.file}}.dump()).line,
                  std::string("ok \"") + c.word + "\"")
            << c.file;

    // Candidates need no repository at all.
    EXPECT_EQ(invoke("ignore_candidates", json{{"file", "logs/[x].log"}}.dump()).line,
              R"(ok [{"pattern":"/logs/\\[x].log","kind":"file"},{"pattern":"*.log","kind":"kind"},)"
              R"({"pattern":"/logs/","kind":"directory"}])");
    EXPECT_EQ(invoke("ignore_candidates", json{{"file", ""}}.dump()).line, R"(ok [{"pattern":"/","kind":"file"}])");
}
