// The patch-series commands through the real dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "files.hpp"
#include "fixture.hpp"
#include "invoke_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using velmor_test::err_text;
using velmor_test::invoke;
using velmor_test::ok_json;
using velmor_test::payload;
using velmor_test::Repo;
using velmor_test::TempDir;

namespace {

}  // namespace

TEST(PatchCommands, ExportReplies) {
    Repo r;
    std::string base = r.commit("base", "a.txt", "a\n");
    std::string next = r.commit("Fix: the parser (again)!", "a.txt", "b\n");
    TempDir into;

    auto written = ok_json(invoke("export_patches", payload(r, {{"commits", {base, next}}, {"into", into.str()}})));
    // Compares parsed values, so key order and spacing don't matter. File names take their number
    // from the position in the list and their words from the subject, with punctuation dropped:
    // "Fix: the parser (again)!" as second commit gives 0002-Fix-the-parser-again.patch.
    EXPECT_EQ(written, json::parse(R"([{"path":")" + (into.path() / "0001-base.patch").string() +
                                   R"(","subject":"base"},{"path":")" +
                                   (into.path() / "0002-Fix-the-parser-again.patch").string() +
                                   R"(","subject":"Fix: the parser (again)!"}])"));
    EXPECT_NE(velmor_test::slurp(into.path() / "0002-Fix-the-parser-again.patch")
                  .find("Subject: [PATCH 2/2] Fix: the parser (again)!\n"),
              std::string::npos);

    struct Case {
        json commits;
        std::string into;
        std::string error;  // the start of the answer
    };
    const std::vector<Case> cases = {
        {json::array(), into.str(), "that range contains no commits"},
        {{"zz"}, into.str(), "unable to parse OID"},
        {{base}, (into.path() / "missing").string(), "could not write the patch: No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string e = err_text(invoke("export_patches", payload(r, {{"commits", c.commits}, {"into", c.into}})));
        // Finding the text at position 0 means the answer starts with it; whatever follows is left
        // open.
        EXPECT_EQ(e.rfind(c.error, 0), 0u) << e;
    }
}

TEST(PatchCommands, ApplyStopAndConclude) {
    Repo source;
    source.write("f.txt", "1\n2\n3\n");
    std::string base = source.commit("base", "a.txt", "a\n");
    // Each commit touches a different file, so a target that differs only in f.txt takes the first
    // patch and stops at the second.
    std::vector<std::string> commits = {source.commit("one", "a.txt", "A\n"), source.commit("two", "f.txt", "1\ntwo\n3\n"),
                                        source.commit("three", "b.txt", "b\n")};
    TempDir files;
    auto written = ok_json(invoke("export_patches", payload(source, {{"commits", commits}, {"into", files.str()}})));
    json paths = json::array();
    for (const auto& w : written) paths.push_back(w["path"]);

    // Puts a target on the very base commit of the source; the fetch is needed first, since the
    // reset can only reach a commit the target has.
    auto target_at_base = [&](Repo& t) {
        t.git({"fetch", "-q", source.str(), "main"});
        t.git({"reset", "-q", "--hard", base});
    };

    Repo clean;
    target_at_base(clean);
    EXPECT_EQ(invoke("apply_patches", payload(clean, {{"files", paths}})).line, R"(ok {"state":"all","commits":3})");
    // Compares trees rather than commits: applied patches become new commits whose ids may differ,
    // but the files must be the same.
    EXPECT_EQ(clean.rev("HEAD^{tree}"), source.rev("HEAD^{tree}"));

    // One mailbox holding the three patches counts three, not one file.
    std::string mbox;
    for (const auto& p : paths) mbox += velmor_test::slurp(p.get<std::string>());
    std::string one = (files.path() / "series.mbox").string();
    velmor_test::write_file(one, mbox);
    Repo boxed;
    target_at_base(boxed);
    EXPECT_EQ(invoke("apply_patches", payload(boxed, {{"files", json::array({one})}})).line,
              R"(ok {"state":"all","commits":3})");

    // Each way of concluding gets its own repository, stopped at the same conflict.
    for (const char* conclude : {"abort_patching", "continue_patching", "skip_patch"}) {
        SCOPED_TRACE(conclude);
        Repo t;
        target_at_base(t);
        // Changes the second line to "deux" where the second patch expects "2" and wants "two", so
        // the series stops with one of three patches applied.
        std::string before = t.commit("mine", "f.txt", "1\ndeux\n3\n");
        auto reply = invoke("apply_patches", payload(t, {{"files", paths}}));
        // Only the start is compared, because the detail text is not fixed; the fields after it
        // are checked from the parsed reply.
        EXPECT_EQ(reply.line.rfind(R"(ok {"state":"conflicted","applied":1,"detail":")", 0), 0u) << reply.line;
        auto stopped = ok_json(reply);
        EXPECT_FALSE(stopped["detail"].get<std::string>().empty());
        EXPECT_EQ(stopped["total"], 3);

        // A second series is refused while one is stopped, and the refusal must leave the first
        // intact, as it is concluded below.
        EXPECT_EQ(err_text(invoke("apply_patches", payload(t, {{"files", paths}}))),
                  "a patch series is already being applied here — continue, skip or abort it first");

        // Continuing needs the conflict settled and staged first; aborting and skipping work with
        // the conflict still in place.
        if (std::string(conclude) == "continue_patching") {
            t.write("f.txt", "1\nboth\n3\n");
            t.git({"add", "f.txt"});
        }
        // The count is 0 for all three, even where continuing adds two commits, so the real
        // outcome is read from the log below.
        EXPECT_EQ(invoke(conclude, payload(t)).line, R"(ok {"state":"all","commits":0})");
        // Git keeps the state of a running series in this folder; once it is gone, the series is
        // over.
        EXPECT_FALSE(fs::exists(t.path() / ".git/rebase-apply"));
        // Newest first. Aborting also drops the patch that had applied, skipping loses only "two",
        // and continuing keeps all three on top of "mine".
        const std::map<std::string, std::string> subjects = {
            {"abort_patching", "mine\nbase\n"},
            {"skip_patch", "three\none\nmine\nbase\n"},
            {"continue_patching", "three\ntwo\none\nmine\nbase\n"},
        };
        EXPECT_EQ(t.git({"log", "--format=%s"}), subjects.at(conclude));
        if (std::string(conclude) == "abort_patching") {
            // Equal subjects could hide a rewritten commit, so the id is compared as well.
            EXPECT_EQ(t.rev("HEAD"), before);
        }
    }

    EXPECT_EQ(err_text(invoke("apply_patches", payload(clean, {{"files", json::array()}}))),
              "that range contains no commits");
    // The series in this repository finished long before, so there is nothing to abort and the
    // command has to fail with some text.
    EXPECT_FALSE(err_text(invoke("abort_patching", payload(clean))).empty());
}
