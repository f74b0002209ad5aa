// The Changes view's commands through the real dispatcher, against git on
// the same fixture.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>

#include "fixture.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::err_text;
using velmor_test::invoke;
using velmor_test::ok_json;
using velmor_test::payload;
using velmor_test::Repo;

namespace {

// A fixture with every kind of entry the Changes view lists.
void busy_fixture(Repo& r) {
    // edit.txt, gone.txt and conflict.txt must be in the base commit, so that they can later show
    // up as modified, deleted and conflicted.
    r.write("edit.txt", "one\ntwo\nthree\n");
    r.write("gone.txt", "bye\n");
    r.write("conflict.txt", "base\n");
    r.commit("base");
    r.git({"checkout", "-q", "-b", "side"});
    r.commit("side", "conflict.txt", "side\n");
    r.git({"checkout", "-q", "main"});
    r.commit("main", "conflict.txt", "main\n");
    // The merge is meant to fail: both branches changed conflict.txt. `try_git` is used because
    // git exits with an error then, and the conflict stays in the index.
    r.try_git({"merge", "-q", "side"});
    r.write("added.txt", "added\n");
    r.git({"add", "added.txt"});
    r.write("edit.txt", "one\nTWO\nthree\n");
    r.remove("gone.txt");
    // The space in the folder name makes git put the path in quotes, and the depth shows whether
    // untracked files are listed one by one.
    r.write("new dir/deeper/untracked.txt", "u\n");
    r.write("a-c", "x\n");
}

std::vector<std::string> porcelain_of_reply(const json& entries) {
    // The letters of git's short status. A status that is not in this table makes `at` throw, so a
    // new one cannot slip through unnoticed.
    static const std::map<std::string, char> letters = {{"added", 'A'},    {"modified", 'M'},  {"deleted", 'D'},
                                                        {"renamed", 'R'},  {"typechange", 'T'}, {"conflicted", 'U'}};
    std::vector<std::string> out;
    for (const auto& e : entries) {
        std::string path = e["path"];
        // git marks an untracked file in both columns, so it is handled before the two are looked
        // up one at a time.
        if (e["unstaged"] == "untracked") {
            out.push_back("?? " + path);
            continue;
        }
        // The first column is the index, the second the work tree, and null is a blank: staged
        // null with unstaged "modified" gives " M edit.txt".
        char x = e["staged"].is_null() ? ' ' : letters.at(e["staged"]);
        char y = e["unstaged"].is_null() ? ' ' : letters.at(e["unstaged"]);
        out.push_back(std::string{x, y, ' '} + path);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    // A newline at the end of the text adds no empty line, and an empty text gives an empty list.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// A file diff reply in git's unified form: header lines, then one line per
// diff line, end-of-file markers as git writes them.
std::vector<std::string> unified(const json& diff) {
    std::vector<std::string> out;
    for (const auto& h : diff["hunks"]) {
        out.push_back(h["header"]);
        for (const auto& l : h["lines"]) {
            // These three origins are libgit2's marks for a missing newline at the end of a file.
            // Their content is not a line of the file, so git's own wording takes its place.
            std::string o = l["origin"];
            if (o == "=" || o == "<" || o == ">")
                out.push_back("\\ No newline at end of file");
            else
                out.push_back(o + l["content"].get<std::string>());
        }
    }
    return out;
}

std::vector<std::string> git_hunks(const std::string& diff) {
    std::vector<std::string> out;
    bool in_hunks = false;
    for (auto& l : lines_of(diff)) {
        // Everything before the first `@@` is the file header (names, blob ids, mode), which the
        // reply does not carry. From there on every line is kept.
        if (l.rfind("@@", 0) == 0) in_hunks = true;
        if (in_hunks) out.push_back(l);
    }
    return out;
}

}  // namespace

// git compares file times to the second: a file changed within the second
// it was staged in, keeping its size, looks unchanged to git once the index
// is newer than that second, unless whoever writes the index marks the entry
// (as git does). Writing refreshed stat data of another file, or staging,
// unstaging or discarding another file, must leave git seeing the change,
// with and without a conflict in the index.
TEST(WorktreeCommands, AChangeWithinTheSecondOfStagingStaysVisibleToGit) {
    struct Write {
        const char* name;
        const char* command;  // on other.txt; null: a status read
    };
    const Write writes[] = {{"status read", nullptr}, {"stage", "stage"}, {"unstage", "unstage"}, {"discard", "discard"}};
    for (const auto& w : writes)
    for (bool conflicted : {false, true}) {
        SCOPED_TRACE(w.name);
        SCOPED_TRACE(conflicted ? "with a conflict" : "without a conflict");
        Repo r;
        // `touch` can set a file's modification time but not its change time, which would give the
        // edit away by itself. With this setting git leaves the change time out of the comparison.
        r.git({"config", "core.trustctime", "false"});
        r.write("edit.txt", "one\ntwo\nthree\n");
        r.write("other.txt", "other\n");
        r.write("conflict.txt", "base\n");
        r.commit("base");
        // The failed merge leaves several entries for conflict.txt in the index, which whoever
        // writes the index has to carry along.
        if (conflicted) {
            r.git({"checkout", "-q", "-b", "side"});
            r.commit("side", "conflict.txt", "side\n");
            r.git({"checkout", "-q", "main"});
            r.commit("main", "conflict.txt", "main\n");
            r.try_git({"merge", "-q", "side"});
        }
        // Staged at second S and 100 ns; the index written at S and 900 ns;
        // then the file changed at S and 500 ns, its size the same.
        auto at = [&](const std::string& file, const char* when) {
            // The `@` form gives seconds since 1970 with a fraction, so the order within one
            // second does not depend on how fast the test runs.
            velmor_test::run({"touch", "-d", when, (r.path() / file).string()}, r.path());
        };
        at("edit.txt", "@1700000000.000000100");
        // Records the file's present size and time in the index. The index file is then dated by
        // hand, because writing it gave it the current time.
        r.git({"update-index", "--add", "edit.txt"});
        at(".git/index", "@1700000000.000000900");
        // "TWO" is as long as "two", so the size gives no hint and only the times or the contents
        // can show the change.
        r.write("edit.txt", "one\nTWO\nthree\n");
        at("edit.txt", "@1700000000.000000500");
        // Makes sure that the starting point is right: git must see the edit before the command
        // runs. `--no-optional-locks` keeps this status from writing the index and so spoiling the
        // times just set.
        ASSERT_NE(r.git({"--no-optional-locks", "status", "--porcelain"}).find(" M edit.txt"), std::string::npos);
        if (!w.command) {
            // Another file's times move without a change, so the read
            // writes its new stat data to the index.
            at("other.txt", "@1700000100");
            auto reply = ok_json(invoke("working_tree", payload(r)));
            auto ours = porcelain_of_reply(reply);
            EXPECT_NE(std::find(ours.begin(), ours.end(), " M edit.txt"), ours.end());
        } else {
            // Gives stage and discard a change to work on; for unstage the change must be in the
            // index first.
            r.write("other.txt", "changed\n");
            if (std::string(w.command) == "unstage") r.git({"--no-optional-locks", "add", "other.txt"});
            // Adding other.txt has rewritten the index, so its time is put back into the same
            // second as edit.txt.
            at(".git/index", "@1700000000.000000900");
            ok_json(invoke(w.command, payload(r, {{"file", "other.txt"}})));
        }
        // If the command wrote the index, it now has a current time, far later than edit.txt. git
        // would then trust the recorded size and second, and the edit would vanish unless the
        // entry was marked.
        EXPECT_NE(r.git({"status", "--porcelain"}).find(" M edit.txt"), std::string::npos);
        EXPECT_EQ(r.git({"diff", "--stat"}).find("edit.txt") != std::string::npos, true);
    }
}

TEST(WorktreeCommands, WorkingTreeMatchesGitStatus) {
    Repo r;
    busy_fixture(r);
    auto reply = ok_json(invoke("working_tree", payload(r)));
    // `-uall` lists each untracked file by itself, as the reply does, where git would otherwise
    // name only the folder.
    std::vector<std::string> git = lines_of(r.git({"status", "--porcelain", "-uall"}));
    for (auto& g : git) {
        if (g.rfind("UU", 0) == 0) g = "UU" + g.substr(2);
        // Takes off the quotes that git puts around "new dir/deeper/untracked.txt"; the reply has
        // the bare path.
        if (g.find('"') != std::string::npos) g.erase(std::remove(g.begin(), g.end(), '"'), g.end());
    }
    std::vector<std::string> ours = porcelain_of_reply(reply);
    // git lists untracked files after the tracked ones, so both sides are sorted before they are
    // compared. The order of the reply is checked separately below.
    std::sort(git.begin(), git.end());
    auto ours_sorted = ours;
    std::sort(ours_sorted.begin(), ours_sorted.end());
    EXPECT_EQ(ours_sorted, git);
    // The reply comes sorted by bytes ("a-c" before "added.txt").
    std::vector<std::string> paths;
    for (const auto& e : reply) paths.push_back(e["path"]);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_EQ(paths.front(), "a-c");
    // Looks at the raw text, because parsing into `json` sorts the keys and would hide their
    // order.
    EXPECT_NE(invoke("working_tree", payload(r)).line.find(
                  R"({"path":"conflict.txt","staged":"conflicted","unstaged":"conflicted","conflicted":true})"),
              std::string::npos);
}

TEST(WorktreeCommands, Replies) {
    Repo r;
    r.commit("base", "a.txt", "a\nb\n");
    r.write("a.txt", "a\nB\n");
    // The length is given because the text starts with a zero byte, where a plain literal would
    // end. That byte also makes the file binary.
    r.write("bin.dat", std::string("\0\1", 2));
    // Has no newline at its end, so its diff carries the end-of-file mark as a record of its own.
    r.write("u.txt", "one\ntwo");
    struct Case {
        const char* name;
        json args;
        const char* reply;
    };
    // The cases share one repository and run in this order. The first ones only read or are
    // refused; then a.txt is staged, unstaged and discarded, which is why the last listing no
    // longer has it. The header "-1,5 +1,5" is refused because the real hunk is "-1,2 +1,2".
    const Case cases[] = {
        {"working_tree", json::object(),
         R"(ok [{"path":"a.txt","staged":null,"unstaged":"modified","conflicted":false},)"
         R"({"path":"bin.dat","staged":null,"unstaged":"untracked","conflicted":false},)"
         R"({"path":"u.txt","staged":null,"unstaged":"untracked","conflicted":false}])"},
        {"file_diff", {{"file", "a.txt"}, {"staged", false}},
         R"(ok {"path":"a.txt","hunks":[{"header":"@@ -1,2 +1,2 @@","lines":[)"
         R"({"origin":" ","oldLine":1,"newLine":1,"content":"a"},)"
         R"({"origin":"-","oldLine":2,"newLine":null,"content":"b"},)"
         R"({"origin":"+","oldLine":null,"newLine":2,"content":"B"}]}],"binary":false})"},
        {"file_diff", {{"file", "a.txt"}, {"staged", true}}, R"(ok {"path":"a.txt","hunks":[],"binary":false})"},
        {"file_diff", {{"file", "bin.dat"}, {"staged", false}}, R"(ok {"path":"bin.dat","hunks":[],"binary":true})"},
        {"file_diff", {{"file", "u.txt"}, {"staged", false}},
         R"(ok {"path":"u.txt","hunks":[{"header":"@@ -0,0 +1,2 @@","lines":[)"
         R"({"origin":"+","oldLine":null,"newLine":1,"content":"one"},)"
         R"({"origin":"+","oldLine":null,"newLine":2,"content":"two"},)"
         R"({"origin":"<","oldLine":null,"newLine":2,"content":"\n\\ No newline at end of file"}]}],"binary":false})"},
        {"stage_lines", {{"file", "a.txt"}, {"header", "@@ -1,2 +1,2 @@"}, {"lines", json::array()}, {"stage", true}},
         R"(err "no lines were chosen")"},
        {"stage_hunk", {{"file", "a.txt"}, {"header", "@@ -1,5 +1,5 @@"}, {"stage", true}},
         R"(err "that hunk is no longer there — the file changed underneath it")"},
        {"compare", {{"from", "HEAD"}, {"to", "nowhere"}}, R"(err "revspec 'nowhere' not found")"},
        {"stage", {{"file", "a.txt"}}, "ok null"},
        {"unstage", {{"file", "a.txt"}}, "ok null"},
        {"untrack", {{"file", "bin.dat"}}, "ok null"},
        {"discard", {{"file", "a.txt"}}, "ok null"},
        {"working_tree", json::object(),
         R"(ok [{"path":"bin.dat","staged":null,"unstaged":"untracked","conflicted":false},)"
         R"({"path":"u.txt","staged":null,"unstaged":"untracked","conflicted":false}])"},
    };
    // The whole line is compared, so key order, nulls and escapes are part of what is tested.
    for (const auto& c : cases) EXPECT_EQ(invoke(c.name, payload(r, c.args)).line, c.reply) << c.name << " " << c.args;
}

TEST(WorktreeCommands, NoRepositoryIsLibgit2sMessage) {
    velmor_test::TempDir dir;
    // The payload is written by hand, since there is no `Repo` to take the path from.
    auto got = invoke("working_tree", json{{"path", dir.str()}}.dump());
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(err_text(got).find("could not find repository"), std::string::npos);
}

TEST(WorktreeCommands, FileDiffsMatchGitDiff) {
    Repo r;
    std::string base;
    for (int i = 1; i <= 30; ++i) base += "line " + std::to_string(i) + "\n";
    r.commit("base", "f.txt", base);
    // The index differs from the commit only by the new first line, and the work tree differs from
    // the index only further down, so the two views must not show each other's changes.
    std::string staged = "top\n" + base;
    r.write("f.txt", staged);
    r.git({"add", "f.txt"});
    std::string work = staged.substr(0, staged.size() - 8) + "last\nline";
    work.replace(work.find("line 15\n"), 8, "fifteen\n");
    r.write("f.txt", work);
    auto cached = ok_json(invoke("file_diff", payload(r, {{"file", "f.txt"}, {"staged", true}})));
    // `-U3` fixes the number of context lines, whatever the git configuration of the machine says.
    EXPECT_EQ(unified(cached), git_hunks(r.git({"diff", "--cached", "-U3", "f.txt"})));
    auto unstaged = ok_json(invoke("file_diff", payload(r, {{"file", "f.txt"}, {"staged", false}})));
    EXPECT_EQ(unified(unstaged), git_hunks(r.git({"diff", "-U3", "f.txt"})));
    EXPECT_EQ(unstaged["hunks"].size(), 2u);
}

TEST(WorktreeCommands, CompareMatchesGitNumstat) {
    Repo r;
    r.write("a.txt", "1\n2\n3\n");
    r.write("b.txt", "b\n");
    r.write("c.txt", "c\n");
    std::string from = r.commit("first");
    r.write("a.txt", "1\nzwei\n3\n4\n");
    r.remove("b.txt");
    r.write("d.txt", "d\nd\n");
    // A pure rename. The reply has no notion of it here: it must list c.txt as deleted and e.txt
    // as added, which is what `--no-renames` makes git do.
    r.git({"mv", "c.txt", "e.txt"});
    std::string to = r.commit("second");
    // One side is a commit id and the other a branch name, so both ways of naming a commit are
    // resolved.
    auto got = invoke("compare", payload(r, {{"from", from}, {"to", "main"}}));
    auto reply = ok_json(got);
    std::vector<std::string> ours;
    for (const auto& c : reply)
        ours.push_back(std::to_string(c["additions"].get<int>()) + "\t" + std::to_string(c["deletions"].get<int>()) +
                       "\t" + c["path"].get<std::string>());
    // Neither side is sorted, so the order of the files must agree with git's too.
    EXPECT_EQ(ours, lines_of(r.git({"diff", "--no-renames", "--numstat", from, to})));
    // a.txt goes from 1, 2, 3 to 1, zwei, 3, 4: two lines added and one deleted. `rfind` from
    // position 0 tests that the line starts with this text.
    EXPECT_EQ(got.line.rfind(R"(ok [{"path":"a.txt","status":"modified","additions":2,"deletions":1},)", 0), 0u);

    auto file = ok_json(invoke("compare_file", payload(r, {{"from", from}, {"to", to}, {"file", "a.txt"}})));
    EXPECT_EQ(unified(file), git_hunks(r.git({"diff", "-U3", from, to, "--", "a.txt"})));
}

TEST(WorktreeCommands, StagingHunksAndLines) {
    Repo r;
    std::string base;
    for (int i = 1; i <= 20; ++i) base += "line " + std::to_string(i) + "\n";
    r.commit("base", "f.txt", base);
    std::string work = base;
    work.replace(work.find("line 2\n"), 7, "line two\n");
    // One line becomes two, so the hunk has an added line that can be left behind when only some
    // lines are chosen.
    work.replace(work.find("line 18\n"), 8, "line eighteen\nline 18.5\n");
    r.write("f.txt", work);

    // Chosen lines of the second hunk: only those reach the index.
    auto view = ok_json(invoke("file_diff", payload(r, {{"file", "f.txt"}, {"staged", false}})));
    ASSERT_EQ(view["hunks"].size(), 2u);
    const auto& hunk = view["hunks"][1];
    std::vector<std::size_t> picks;
    for (std::size_t i = 0; i < hunk["lines"].size(); ++i) {
        std::string content = hunk["lines"][i]["content"];
        if (content == "line 18" || content == "line eighteen") picks.push_back(i);
    }
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(invoke("stage_lines", payload(r, {{"file", "f.txt"}, {"header", hunk["header"]}, {"lines", picks},
                                                {"stage", true}}))
                  .line,
              "ok null");
    std::vector<std::string> changed;
    // Keeps the added and removed lines and drops the two file header lines: `rfind` gives 0,
    // which counts as false, only when the line starts with "+++" or "---".
    for (const auto& l : lines_of(r.git({"diff", "--cached", "-U0", "f.txt"})))
        if ((l[0] == '+' || l[0] == '-') && l.rfind("+++", 0) && l.rfind("---", 0)) changed.push_back(l);
    EXPECT_EQ(changed, (std::vector<std::string>{"-line 18", "+line eighteen"}));
    // Staging writes to the index alone; the file on disk must be as it was.
    EXPECT_EQ(r.read("f.txt"), work);

    // Then every remaining hunk, one by one: the index ends as `git add` writes it.
    for (int guard = 0; guard < 5; ++guard) {
        auto rest = ok_json(invoke("file_diff", payload(r, {{"file", "f.txt"}, {"staged", false}})));
        if (rest["hunks"].empty()) break;
        EXPECT_EQ(invoke("stage_hunk", payload(r, {{"file", "f.txt"}, {"header", rest["hunks"][0]["header"]},
                                                   {"stage", true}}))
                      .line,
                  "ok null");
    }
    // `:f.txt` is the blob in the index. Equal ids mean that staging piece by piece gave the same
    // bytes as staging the whole file.
    EXPECT_EQ(velmor_test::chomp(r.git({"rev-parse", ":f.txt"})), velmor_test::chomp(r.git({"hash-object", "f.txt"})));

    // And back out of the index from the staged view.
    auto staged = ok_json(invoke("file_diff", payload(r, {{"file", "f.txt"}, {"staged", true}})));
    ASSERT_EQ(staged["hunks"].size(), 2u);
    EXPECT_EQ(invoke("stage_hunk", payload(r, {{"file", "f.txt"}, {"header", staged["hunks"][0]["header"]},
                                               {"stage", false}}))
                  .line,
              "ok null");
    std::string expected = base;
    expected.replace(expected.find("line 18\n"), 8, "line eighteen\nline 18.5\n");
    EXPECT_EQ(r.git({"show", ":f.txt"}), expected);
}

// Each command names one file: "x[1].txt" is not a pattern for "x1.txt".
TEST(WorktreeCommands, ExactPaths) {
    // Read as a pattern, `[1]` stands for the single character 1, so "x[1].txt" would match x1.txt
    // and miss the file that really has this name.
    Repo r;
    r.write("x[1].txt", "a\n");
    r.write("x1.txt", "b\n");
    r.commit("base");
    r.write("x[1].txt", "a2\n");
    r.write("x1.txt", "b2\n");
    r.git({"add", "-A"});
    auto diff = ok_json(invoke("file_diff", payload(r, {{"file", "x[1].txt"}, {"staged", true}})));
    // A hunk header leaves out a count of 1, hence "-1 +1" without commas.
    EXPECT_EQ(unified(diff), (std::vector<std::string>{"@@ -1 +1 @@", "-a", "+a2"}));
    EXPECT_EQ(invoke("unstage", payload(r, {{"file", "x[1].txt"}})).line, "ok null");
    EXPECT_EQ(invoke("discard", payload(r, {{"file", "x[1].txt"}})).line, "ok null");
    // x[1].txt was first taken out of the index and then restored, so it is clean and not listed.
    // x1.txt is still staged, which shows that neither command reached it.
    EXPECT_EQ(r.git({"status", "--porcelain"}), "M  x1.txt\n");
}

// An empty working file under `* text=auto`, new and truncated: the command
// answers instead of taking the process down.
TEST(WorktreeCommands, EmptyFilesUnderLineEndingRules) {
    Repo r;
    // With this rule the contents go through line-ending conversion before they are compared, and
    // the two files below give it nothing to convert.
    r.write(".gitattributes", "* text=auto\n");
    r.write("f", "hi\n");
    r.commit("init");
    r.write("__init__.py", "");
    r.write("f", "");
    auto fresh = invoke("file_diff", payload(r, {{"file", "__init__.py"}, {"staged", false}}));
    EXPECT_EQ(fresh.status, 0);
    // An empty new file has no lines, so there is no hunk, and it is not taken for binary.
    EXPECT_EQ(fresh.line, R"(ok {"path":"__init__.py","hunks":[],"binary":false})");
    auto truncated = invoke("file_diff", payload(r, {{"file", "f"}, {"staged", false}}));
    EXPECT_EQ(truncated.status, 0);
    EXPECT_EQ(truncated.line, R"(ok {"path":"f","hunks":[{"header":"@@ -1 +0,0 @@","lines":[)"
                              R"({"origin":"-","oldLine":1,"newLine":null,"content":"hi"}]}],"binary":false})");
}

// Files added or deleted as a whole are written straight from their bytes.
// With the writers checked (as here) the command also builds the reply from
// libgit2's diff and its records and stops when the two texts differ.
TEST(WorktreeCommands, WholeFileDiffsAreWrittenAsTheirRecordsWouldBe) {
    ::setenv("VELMOR_CHECK_WRITERS", "1", 1);
    Repo r;
    // Holds what JSON must escape (a tab, quotes and a backslash) and has no newline at its end.
    r.write("gone.txt", "tab\there\n\"quoted\" \\ back\nno end");
    r.write("gone.bin", std::string("\0\0", 2));
    r.commit("base");
    r.remove("gone.txt");
    r.remove("gone.bin");
    // In turn: a byte that is not valid UTF-8 before a carriage return, a control character, and a
    // valid two-byte letter. In the reply the bad byte becomes U+FFFD, the carriage return stays
    // part of the line, and the valid letter is left unescaped.
    r.write("new.txt", "caf\xe9\r\n\x01\n\xc3\xa9\n");
    r.write("deep/new.bin", std::string("x\0", 2));
    std::string many;
    // A file long enough that its reply is checked by line count instead of being spelled out.
    for (int i = 1; i <= 3000; ++i) many += "line " + std::to_string(i) + "\n";
    r.write("many.txt", many);
    struct Case {
        const char* file;
        const char* reply;  // none: only the line count is checked
        // Counts the records in all hunks, end-of-file marks included: gone.txt has three lines
        // and one mark, which makes 4. Binary files have no hunks and so 0.
        std::size_t lines;
    };
    const Case cases[] = {
        {"gone.txt",
         R"(ok {"path":"gone.txt","hunks":[{"header":"@@ -1,3 +0,0 @@","lines":[)"
         R"({"origin":"-","oldLine":1,"newLine":null,"content":"tab\there"},)"
         R"({"origin":"-","oldLine":2,"newLine":null,"content":"\"quoted\" \\ back"},)"
         R"({"origin":"-","oldLine":3,"newLine":null,"content":"no end"},)"
         R"({"origin":">","oldLine":3,"newLine":null,"content":"\n\\ No newline at end of file"}]}],"binary":false})",
         4},
        {"new.txt",
         "ok {\"path\":\"new.txt\",\"hunks\":[{\"header\":\"@@ -0,0 +1,3 @@\",\"lines\":["
         "{\"origin\":\"+\",\"oldLine\":null,\"newLine\":1,\"content\":\"caf\xef\xbf\xbd\\r\"},"
         "{\"origin\":\"+\",\"oldLine\":null,\"newLine\":2,\"content\":\"\\u0001\"},"
         "{\"origin\":\"+\",\"oldLine\":null,\"newLine\":3,\"content\":\"\xc3\xa9\"}]}],\"binary\":false}",
         3},
        {"gone.bin", R"(ok {"path":"gone.bin","hunks":[],"binary":true})", 0},
        {"deep/new.bin", R"(ok {"path":"deep/new.bin","hunks":[],"binary":true})", 0},
        {"many.txt", nullptr, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto got = invoke("file_diff", payload(r, {{"file", c.file}, {"staged", false}}));
        // Stops this case on an error, because the text would have no hunks to count.
        ASSERT_EQ(got.status, 0) << got.line;
        if (c.reply) {
            EXPECT_EQ(got.line, c.reply);
        }
        auto diff = ok_json(got);
        std::size_t lines = 0;
        for (const auto& h : diff["hunks"]) lines += h["lines"].size();
        EXPECT_EQ(lines, c.lines);
    }
}
