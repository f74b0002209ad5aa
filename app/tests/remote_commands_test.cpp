// The remote commands through the real dispatcher, against repositories and a
// bare "server" made with git.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "fixture.hpp"
#include "git_servers.hpp"
#include "invoke_support.hpp"

using nlohmann::json;
using velmor_test::invoke;
using velmor_test::Repo;

namespace {

struct Step {
    std::string name;
    json args;
    std::string reply;  // exact line, or a prefix ending in "*"
};

void run_steps(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
        auto r = invoke(s.name, s.args.dump());
        if (s.reply.ends_with("*"))
            EXPECT_EQ(r.line.substr(0, s.reply.size() - 1), s.reply.substr(0, s.reply.size() - 1))
                << s.name << " " << s.args;
        else
            EXPECT_EQ(r.line, s.reply) << s.name << " " << s.args;
    }
}

std::string quoted(const std::string& s) { return json(s).dump(); }

// A bare server with main, somebody else's clone and ours.
struct World {
    Repo server{"main", true};
    Repo theirs;
    Repo mine;
    World() {
        theirs.commit("base", "a.txt", "a\n");
        theirs.git({"remote", "add", "origin", "file://" + server.str()});
        theirs.git({"push", "-q", "-u", "origin", "main"});
        mine.git({"remote", "add", "origin", "file://" + server.str()});
        mine.git({"fetch", "-q", "origin"});
        mine.git({"reset", "-q", "--hard", "origin/main"});
        mine.git({"branch", "-q", "-u", "origin/main"});
    }
    void advance(int n) {
        for (int i = 0; i < n; ++i) theirs.commit("theirs " + std::to_string(i), "t.txt", std::to_string(i) + "\n");
        theirs.git({"push", "-q", "origin", "main"});
    }
};

}  // namespace

TEST(RemoteCommands, ListKindsAndWebPages) {
    Repo repo;
    repo.commit("one");
    std::string p = repo.str();
    const std::string moved = "there is no remote called ";
    run_steps({
        {"remotes", {{"path", p}}, "ok []"},
        {"add_remote", {{"path", p}, {"name", "origin"}, {"url", "git@github.com:owner/repo.git"}}, "ok null"},
        {"add_remote", {{"path", p}, {"name", "lab"}, {"url", "https://gitlab.example.com/group/proj.git"}}, "ok null"},
        {"add_remote", {{"path", p}, {"name", "az"}, {"url", "https://dev.azure.com/org/proj/_git/repo"}}, "ok null"},
        {"add_remote", {{"path", p}, {"name", "bb"}, {"url", "https://bitbucket.org/team/repo.git"}}, "ok null"},
        {"add_remote", {{"path", p}, {"name", "tea"}, {"url", "https://user:pw@gitea.example.org/u/r.git"}}, "ok null"},
        {"add_remote", {{"path", p}, {"name", "local"}, {"url", "/srv/git/project.git"}}, "ok null"},
        {"add_remote", {{"path", p}, {"name", "origin"}, {"url", "/elsewhere"}}, "err *"},
        {"remotes", {{"path", p}},
         "ok ["
         "{\"name\":\"az\",\"url\":\"https://dev.azure.com/org/proj/_git/repo\",\"kind\":\"azure\",\"changeRequest\":"
         "\"pull request\",\"webUrl\":\"https://dev.azure.com/org/proj/_git/repo\"},"
         "{\"name\":\"bb\",\"url\":\"https://bitbucket.org/team/repo.git\",\"kind\":\"bitbucket\",\"changeRequest\":"
         "\"pull request\",\"webUrl\":\"https://bitbucket.org/team/repo\"},"
         "{\"name\":\"lab\",\"url\":\"https://gitlab.example.com/group/proj.git\",\"kind\":\"gitlab\",\"changeRequest\":"
         "\"merge request\",\"webUrl\":\"https://gitlab.example.com/group/proj\"},"
         "{\"name\":\"local\",\"url\":\"/srv/git/project.git\",\"kind\":\"plain\",\"changeRequest\":\"change\","
         "\"webUrl\":\"https:///srv/git/project\"},"
         "{\"name\":\"origin\",\"url\":\"git@github.com:owner/repo.git\",\"kind\":\"github\",\"changeRequest\":"
         "\"pull request\",\"webUrl\":\"https://github.com/owner/repo\"},"
         "{\"name\":\"tea\",\"url\":\"https://user:***@gitea.example.org/u/r.git\",\"kind\":\"gitea\",\"changeRequest\":"
         "\"pull request\",\"webUrl\":\"https://gitea.example.org/u/r\"}]"},
        // The masked URL given back keeps the stored password.
        {"set_remote_url", {{"path", p}, {"name", "tea"}, {"url", "https://user:***@gitea.example.org/u/r2.git"}},
         "ok null"},
        {"set_remote_url", {{"path", p}, {"name", "nope"}, {"url", "x"}}, "err " + quoted(moved + "nope")},
        {"rename_remote", {{"path", p}, {"from", "bb"}, {"to", "bucket"}}, "ok []"},
        {"rename_remote", {{"path", p}, {"from", "bb"}, {"to", "x"}}, "err " + quoted(moved + "bb")},
        {"remove_remote", {{"path", p}, {"name", "bucket"}}, "ok null"},
        {"remove_remote", {{"path", p}, {"name", "bucket"}}, "err " + quoted(moved + "bucket")},
    });
    EXPECT_EQ(velmor_test::chomp(repo.git({"config", "remote.tea.url"})), "https://user:pw@gitea.example.org/u/r2.git");
    EXPECT_EQ(repo.try_git({"config", "remote.bucket.url"}).status, 1);

    // A configured forge kind wins for every remote.
    repo.git({"config", "velmor.forge", "gitlab"});
    auto r = invoke("remotes", json{{"path", p}}.dump());
    ASSERT_EQ(r.status, 0) << r.line;
    auto list = json::parse(r.line.substr(3));
    ASSERT_EQ(list.size(), 5u);
    for (const auto& item : list) {
        EXPECT_EQ(item["kind"], "gitlab") << item;
        EXPECT_EQ(item["changeRequest"], "merge request") << item;
    }
}

TEST(RemoteCommands, FetchPullPushAndTracking) {
    World w;
    std::string p = w.mine.str();
    const std::string moved =
        "refs/heads/side has moved on the remote since you last fetched. Fetch and look at what arrived before "
        "forcing — somebody else's commits are on the other end.";
    run_steps({
        {"tracking", {{"path", p}, {"branch", "main"}}, "ok {\"ahead\":0,\"behind\":0}"},
        {"pull", {{"path", p}, {"remote", nullptr}}, "ok \"Already up to date\""},
    });
    w.advance(1);
    run_steps({
        {"fetch", {{"path", p}, {"remote", nullptr}}, "ok null"},
        {"tracking", {{"path", p}, {"branch", "main"}}, "ok {\"ahead\":0,\"behind\":1}"},
        {"pull", {{"path", p}, {"remote", "origin"}}, "ok \"Fast-forwarded 1 commit\""},
        {"fetch", {{"path", p}, {"remote", "upstream"}}, "err \"there is no remote called upstream\""},
    });
    w.advance(2);
    run_steps({{"pull", {{"path", p}, {"remote", nullptr}}, "ok \"Fast-forwarded 2 commits\""}});
    EXPECT_EQ(w.mine.rev("HEAD"), w.theirs.rev("HEAD"));

    // A branch the server already has, with no upstream and no
    // remote-tracking branch here: the lease cannot hold.
    w.theirs.git({"push", "-q", "origin", "main:side"});
    w.mine.git({"checkout", "-q", "-b", "side"});
    w.mine.commit("side", "s.txt", "s\n");
    run_steps({
        {"push", {{"path", p}, {"branch", "side"}, {"remote", nullptr}, {"force", "lease"}}, "err " + quoted(moved)},
        {"tracking", {{"path", p}, {"branch", "side"}}, "ok null"},
        {"push", {{"path", p}, {"branch", "side"}, {"remote", nullptr}, {"force", nullptr}}, "ok null"},
    });
    EXPECT_EQ(velmor_test::chomp(w.server.git({"rev-parse", "side"})), w.mine.rev("side"));
    // "Yes" is not "yes": a rewritten branch is refused like a plain push.
    w.mine.git({"commit", "-q", "--amend", "-m", "side, amended"});
    auto yes = invoke("push", json{{"path", p}, {"branch", "side"}, {"remote", nullptr}, {"force", "Yes"}}.dump());
    EXPECT_EQ(yes.status, 1) << yes.line;
    EXPECT_NE(velmor_test::chomp(w.server.git({"rev-parse", "side"})), w.mine.rev("side"));
    run_steps({{"push", {{"path", p}, {"branch", "side"}, {"remote", "origin"}, {"force", "yes"}}, "ok null"}});
    EXPECT_EQ(velmor_test::chomp(w.server.git({"rev-parse", "side"})), w.mine.rev("side"));

    w.mine.git({"branch", "-q", "--set-upstream-to=origin/side", "side"});
    w.mine.git({"branch", "-q", "lonely", "main"});
    auto all = invoke("tracking_all", json{{"path", p}}.dump());
    EXPECT_EQ(all.line,
              "ok [{\"branch\":\"lonely\",\"upstream\":null,\"ahead\":0,\"behind\":0,\"gone\":false},"
              "{\"branch\":\"main\",\"upstream\":\"origin/main\",\"ahead\":0,\"behind\":0,\"gone\":false},"
              "{\"branch\":\"side\",\"upstream\":\"origin/side\",\"ahead\":0,\"behind\":0,\"gone\":false}]");

    // Without remotes nothing is chosen.
    Repo alone;
    alone.commit("one");
    const std::string none = "err \"this repository has no remotes\"";
    run_steps({
        {"fetch", {{"path", alone.str()}, {"remote", nullptr}}, none},
        {"pull", {{"path", alone.str()}, {"remote", nullptr}}, none},
        {"push", {{"path", alone.str()}, {"branch", "main"}, {"remote", nullptr}, {"force", nullptr}}, none},
        {"tracking_all", {{"path", alone.str()}}, "ok [{\"branch\":\"main\",\"upstream\":null,\"ahead\":0,\"behind\":0,"
                                                  "\"gone\":false}]"},
    });
    Repo empty;
    run_steps({{"tracking_all", {{"path", empty.str()}}, "ok []"}});
}

TEST(RemoteCommands, CloneIntoAnEmptyFolderOnly) {
    World w;
    velmor_test::TempDir dir;
    std::string into = (dir.path() / "copy").string();
    run_steps({
        {"clone_repository", {{"url", "file://" + w.server.str()}, {"into", into}}, "ok " + quoted(into + "/")},
        {"clone_repository", {{"url", "file://" + w.server.str()}, {"into", into}}, "err *"},
    });
    EXPECT_EQ(velmor_test::slurp(dir.path() / "copy" / "a.txt"), "a\n");
    auto again = invoke("clone_repository", json{{"url", "file://" + w.server.str()}, {"into", into}}.dump());
    EXPECT_NE(again.line.find("exists and is not an empty directory"), std::string::npos) << again.line;
}

namespace {

// A loopback port nothing listens on.
int closed_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// An HTTP server on loopback that sends every request to `location`.
constexpr const char* kRedirector = R"PY(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(302)
        self.send_header("Location", sys.argv[1] + self.path)
        self.send_header("Content-Length", "0")
        self.end_headers()
    do_POST = do_GET
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

}  // namespace

TEST(RemoteCommands, NoAnswerCarriesAPasswordOrTokenFromAURL) {
    const std::string password = "hunter2secret";
    const std::string token = "ghp_Zq8xTokenValue0123456789abcdef";
    velmor_test::TempDir scratch;
    velmor_test::write_file(scratch.path() / "redirect.py", kRedirector);
    int refused = closed_port();
    velmor_test::Background redirector;
    redirector.start({"python3", (scratch.path() / "redirect.py").string(),
                      "http://alice:" + password + "@127.0.0.1:" + std::to_string(refused)},
                     scratch.path() / "redirect.log");
    int redirect_port = std::stoi(redirector.first_line(20));

    struct Place {
        const char* what;
        std::string scheme;
        std::string authority;  // host and port
    } places[] = {
        {"broken port", "https", "example.com:99999"},
        {"refused", "http", "127.0.0.1:" + std::to_string(refused)},
        {"redirected", "http", "127.0.0.1:" + std::to_string(redirect_port)},
    };
    for (const auto& place : places) {
        for (const std::string& user_info : {"alice:" + password, token}) {
            const std::string url = place.scheme + "://" + user_info + "@" + place.authority + "/o/r.git";
            SCOPED_TRACE(std::string(place.what) + " " + url);
            Repo repo;
            repo.commit("one");
            repo.git({"remote", "add", "origin", url});
            repo.git({"branch", "-q", "--set-upstream-to=main"});
            repo.git({"config", "branch.main.remote", "origin"});
            const std::string p = repo.str();
            auto into = scratch.path() / ("clone" + std::to_string(redirect_port) + std::to_string(user_info.size()) +
                                          place.what[0]);
            std::vector<std::pair<std::string, json>> calls = {
                {"fetch", {{"path", p}, {"remote", nullptr}}},
                {"pull", {{"path", p}, {"remote", "origin"}}},
                {"push", {{"path", p}, {"branch", "main"}, {"remote", nullptr}, {"force", nullptr}}},
                {"clone_repository", {{"url", url}, {"into", into.string()}}},
                {"remotes", {{"path", p}}},
                {"add_remote", {{"path", p}, {"name", "bad name"}, {"url", url}}},
            };
            for (const auto& [name, args] : calls) {
                auto r = invoke(name, args.dump());
                EXPECT_EQ(r.line.find(password), std::string::npos) << name << ": " << r.line;
                EXPECT_EQ(r.line.find(token), std::string::npos) << name << ": " << r.line;
                EXPECT_EQ(r.line.find("Zq8x"), std::string::npos) << name << ": " << r.line;
                if (name != "remotes") EXPECT_TRUE(r.line.starts_with("err ")) << name << ": " << r.line;
            }
            // The list shows where the secret was, masked.
            auto listed = invoke("remotes", json{{"path", p}}.dump()).line;
            EXPECT_NE(listed.find(place.scheme + (user_info == token ? "://***@" : "://alice:***@")), std::string::npos)
                << listed;
        }
    }
}
