// The reference commands through the real dispatcher: remote_branches,
// track_remote_branch, tags, create_tag and delete_tag.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "fixture.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::invoke;
using velmor_test::ok_json;
using velmor_test::Repo;

namespace {

std::string path_arg(const Repo& repo) { return json{{"path", repo.str()}}.dump(); }

}  // namespace

TEST(TagCommands, CreateListDelete) {
    Repo repo;
    std::string c1 = repo.commit("one");
    std::string c2 = repo.commit("two");
    std::string p = repo.str();
    struct Step {
        std::string name;
        json args;
        std::string reply;  // exact line, or a prefix ending in "*"
    };
    const Step steps[] = {
        {"tags", {{"path", p}}, "ok []"},
        {"create_tag", {{"path", p}, {"name", "v9"}, {"rev", "HEAD~1"}, {"message", nullptr}}, "ok null"},
        {"create_tag", {{"path", p}, {"name", "v10"}, {"rev", "HEAD"}, {"message", "   "}}, "ok null"},
        {"create_tag", {{"path", p}, {"name", "rel"}, {"rev", "HEAD"}, {"message", "  Release one\r\nnotes"}}, "ok null"},
        {"create_tag", {{"path", p}, {"name", "plain"}, {"rev", c1}}, "ok null"},
        {"create_tag", {{"path", p}, {"name", "v9"}, {"rev", "HEAD"}}, "err *"},
        {"create_tag", {{"path", p}, {"name", "bad"}, {"rev", "no-such-rev"}}, "err *"},
        {"tags", {{"path", p}},
         "ok [{\"name\":\"v9\",\"target\":\"" + c1 + "\",\"message\":null,\"annotated\":false},"
         "{\"name\":\"v10\",\"target\":\"" + c2 + "\",\"message\":null,\"annotated\":false},"
         "{\"name\":\"rel\",\"target\":\"" + c2 + "\",\"message\":\"Release one\",\"annotated\":true},"
         "{\"name\":\"plain\",\"target\":\"" + c1 + "\",\"message\":null,\"annotated\":false}]"},
        {"delete_tag", {{"path", p}, {"name", "rel"}}, "ok null"},
        {"delete_tag", {{"path", p}, {"name", "rel"}}, "err *"},
        {"create_tag", {{"path", p}, {"name", "x"}}, "err \"invalid args `rev` for command `create_tag`: *"},
    };
    for (const auto& s : steps) {
        auto r = invoke(s.name, s.args.dump());
        if (s.reply.ends_with("*"))
            EXPECT_EQ(r.line.substr(0, s.reply.size() - 1), s.reply.substr(0, s.reply.size() - 1)) << s.name << s.args;
        else
            EXPECT_EQ(r.line, s.reply) << s.name << " " << s.args;
    }
    // The order and targets git gives.
    auto list = ok_json(invoke("tags", path_arg(repo)));
    std::istringstream in(repo.git({"for-each-ref", "--sort=-refname",
                                    "--format=%(refname:strip=2) %(if)%(*objectname)%(then)%(*objectname)%(else)%(objectname)%(end)",
                                    "refs/tags"}));
    std::size_t i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        ASSERT_LT(i, list.size());
        EXPECT_EQ(list[i]["name"].get<std::string>() + " " + list[i]["target"].get<std::string>(), line);
    }
    EXPECT_EQ(i, list.size());
    // The unchanged tag kept its target after the refused create.
    EXPECT_EQ(repo.rev("v9"), c1);
}

TEST(TagCommands, OutsideARepository) {
    velmor_test::TempDir dir;
    auto r = invoke("tags", json{{"path", dir.str()}}.dump());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.line.rfind("err \"could not find repository", 0), 0u) << r.line;
}

TEST(RemoteBranchCommands, ListAndTrack) {
    Repo repo;
    std::string p = repo.str();
    EXPECT_EQ(invoke("remote_branches", path_arg(repo)).line, "ok []");

    std::string base = repo.commit("base", "f.txt", "1\n");
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.commit("t1", "t.txt", "a\n");
    std::string topic = repo.commit("t2", "t.txt", "a\nb\n");
    repo.git({"checkout", "-q", "main"});
    repo.git({"merge", "-q", "--squash", "topic"});
    std::string squash = repo.commit_staged("topic as one commit");
    repo.git({"branch", "-D", "topic"});
    repo.git({"checkout", "-q", "-b", "open", base});
    std::string open_work = repo.commit("open work", "o.txt", "o\n");
    repo.git({"checkout", "-q", "main"});
    repo.git({"branch", "-D", "open"});
    repo.git({"remote", "add", "origin", "https://example.invalid/r.git"});
    repo.git({"update-ref", "refs/remotes/origin/main", squash});
    repo.git({"update-ref", "refs/remotes/origin/topic", topic});
    repo.git({"update-ref", "refs/remotes/origin/open", open_work});
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});

    auto entry = [](const std::string& name, const std::string& tip, bool local, bool head, const std::string& landed) {
        return "{\"remote\":\"origin\",\"name\":\"" + name + "\",\"full\":\"origin/" + name + "\",\"tip\":\"" + tip +
               "\",\"hasLocal\":" + (local ? "true" : "false") + ",\"isHead\":" + (head ? "true" : "false") +
               ",\"landed\":\"" + landed + "\"}";
    };
    EXPECT_EQ(invoke("remote_branches", path_arg(repo)).line,
              "ok [" + entry("HEAD", squash, false, true, "merged") + "," + entry("main", squash, true, false, "merged") +
                  "," + entry("open", open_work, false, false, "no") + "," +
                  entry("topic", topic, false, false, "squashed") + "]");

    struct Step {
        json args;
        std::string reply;
    };
    const Step steps[] = {
        {{{"path", p}, {"remote", "origin"}, {"name", "open"}, {"local", nullptr}}, "ok \"open\""},
        {{{"path", p}, {"remote", "origin"}, {"name", "open"}}, "err"},
        {{{"path", p}, {"remote", "origin"}, {"name", "open"}, {"local", "mine"}}, "ok \"mine\""},
        {{{"path", p}, {"remote", "origin"}, {"name", "gone"}}, "err"},
    };
    for (const auto& s : steps) {
        auto r = invoke("track_remote_branch", s.args.dump());
        EXPECT_EQ(r.line.substr(0, s.reply.size()), s.reply) << s.args;
    }
    EXPECT_EQ(repo.rev("open"), open_work);
    EXPECT_EQ(velmor_test::chomp(repo.git({"rev-parse", "--abbrev-ref", "mine@{upstream}"})), "origin/open");
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/heads/gone"}).status, 0);
    // Now a local branch of that name exists.
    EXPECT_NE(invoke("remote_branches", path_arg(repo)).line.find(entry("open", open_work, true, false, "no")),
              std::string::npos);
}
