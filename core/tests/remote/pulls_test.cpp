// Pull and merge requests read from an HTTPS forge API on loopback, with the
// token from a private credential store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files.hpp"
#include "forge_server.hpp"
#include "remote_support.hpp"
#include "velmor_core/remote/pulls.hpp"

namespace pulls = velmor_core::pulls;
namespace forge = velmor_core::forge;
using nlohmann::json;
using remote_test::EnvVar;
using remote_test::GlobalConfig;

namespace {

std::string message(const pulls::Error& e) { return e.message(); }

// A credential helper script answering `output` to every question.
class HelperScript {
public:
    HelperScript(const std::string& output, int status = 0) {
        path_ = dir_.path() / "helper";
        velmor_test::write_file(path_, "#!/bin/sh\ncat >/dev/null\nprintf '%s' '" + output + "'\nexit " +
                                           std::to_string(status) + "\n");
        ::chmod(path_.c_str(), 0755);
        config_.emplace("[credential]\n\thelper = " + path_.string() + "\n");
    }

private:
    velmor_test::TempDir dir_;
    std::filesystem::path path_;
    std::optional<GlobalConfig> config_;
};

// The loopback forge, trusted through the test authority, with the token
// "tok-123" stored for it by Git's `store` helper.
class PullsServer : public ::testing::Test {
protected:
    PullsServer() : trust_("SSL_CERT_FILE", server_.ca_file().c_str()) {
        velmor_test::write_file(store_.path() / "credentials", "https://octo:tok-123@" + server_.host() + "\n");
        config_.emplace("[credential]\n\thelper = store --file=" + (store_.path() / "credentials").string() + "\n");
    }
    forge::Forge github(std::vector<std::string> segments = {"octo", "repo"}) {
        return {server_.host(), std::move(segments), forge::Kind::GitHub};
    }
    forge::Forge gitlab(std::vector<std::string> segments) {
        return {server_.host(), std::move(segments), forge::Kind::GitLab};
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(r.target);
        return out;
    }

    velmor_test::ForgeServer server_;
    EnvVar trust_;
    velmor_test::TempDir store_;
    std::optional<GlobalConfig> config_;
};

const char* kGitHubPulls = R"([
  {"number": 7, "title": "Add stacks", "user": {"login": "alice"}, "head": {"ref": "stack/a"},
   "base": {"ref": "main"}, "draft": true, "html_url": "https://h/o/r/pull/7", "review_comments": 3},
  {"number": "8", "title": "number as text"},
  {"number": -1, "title": "negative"},
  {"number": 2.5, "title": "fractional"},
  {"title": "no number"},
  {"number": 9, "title": 42, "user": "bob", "draft": "yes", "review_comments": -4}
])";

}  // namespace

TEST_F(PullsServer, GitHubListSendsTheTokenAndReadsOnlyTheFirstPage) {
    server_.require("Authorization", "Bearer tok-123");
    server_.answer("/api/v3/repos/octo/repo/pulls?state=open&per_page=50", kGitHubPulls, 200,
                   {{"Link", "<https://" + server_.host() +
                                 "/api/v3/repos/octo/repo/pulls?state=open&per_page=50&page=2>; rel=\"next\""}});
    auto r = pulls::list(github());
    ASSERT_TRUE(r.ok()) << message(r.error());
    ASSERT_EQ(r->size(), 2u);
    const auto& a = (*r)[0];
    EXPECT_EQ(a.number, 7u);
    EXPECT_EQ(a.title, "Add stacks");
    EXPECT_EQ(a.author, "alice");
    EXPECT_EQ(a.source, "stack/a");
    EXPECT_EQ(a.target, "main");
    EXPECT_TRUE(a.draft);
    EXPECT_EQ(a.url, "https://h/o/r/pull/7");
    EXPECT_EQ(a.comments, 3u);
    const auto& b = (*r)[1];
    EXPECT_EQ(b.number, 9u);
    EXPECT_EQ(b.title, "");
    EXPECT_EQ(b.author, "");
    EXPECT_FALSE(b.draft);
    EXPECT_EQ(b.comments, 0u);

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u) << "the next page is never asked for";
    EXPECT_EQ(requests[0].headers.value("authorization", ""), "Bearer tok-123");
    EXPECT_EQ(requests[0].headers.value("user-agent", ""), "velmor");
    EXPECT_EQ(requests[0].headers.value("accept", ""), "application/json");
    EXPECT_FALSE(requests[0].headers.contains("private-token"));
}

TEST_F(PullsServer, GitLabSubgroupProjectIsOneEncodedComponent) {
    server_.require("PRIVATE-TOKEN", "tok-123");
    server_.answer("/api/v4/projects/group%2Fsub%2Fproj/merge_requests?state=opened&per_page=50",
                   R"([{"iid": 4, "title": "Fix", "author": {"username": "carol"}, "source_branch": "fix",
                       "target_branch": "main", "draft": false, "web_url": "https://h/g/s/p/-/merge_requests/4",
                       "user_notes_count": 2}, {"id": 99}])",
                   200, {{"x-next-page", "2"}, {"x-total-pages", "2"}});
    auto r = pulls::list(gitlab({"group", "sub", "proj"}));
    ASSERT_TRUE(r.ok()) << message(r.error());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].number, 4u);
    EXPECT_EQ((*r)[0].author, "carol");
    EXPECT_EQ((*r)[0].source, "fix");
    EXPECT_EQ((*r)[0].comments, 2u);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.value("private-token", ""), "tok-123");
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
}

TEST_F(PullsServer, PathSegmentsArePercentEncoded) {
    server_.answer("/api/v3/repos/my%20org/re%3Fpo%23x/pulls/3", R"({"number": 3, "title": "t"})");
    auto r = pulls::one(github({"my org", "re?po#x"}), 3);
    ASSERT_TRUE(r.ok()) << message(r.error());
    EXPECT_EQ(r->number, 3u);
    EXPECT_EQ(targets(), std::vector<std::string>{"/api/v3/repos/my%20org/re%3Fpo%23x/pulls/3"});

    server_.answer("/api/v4/projects/a%2Fb%2Fc%2Fd%3Fe/merge_requests/5", R"({"iid": 5})");
    auto g = pulls::one(gitlab({"a", "b/c", "d?e"}), 5);
    ASSERT_TRUE(g.ok()) << message(g.error());
    EXPECT_EQ(g->number, 5u);
}

TEST_F(PullsServer, OneRequestAndItsRejection) {
    server_.answer("/api/v3/repos/octo/repo/pulls/12", R"({"number": 12, "title": "One", "head": {"ref": "x"}})");
    server_.answer("/api/v3/repos/octo/repo/pulls/13", R"({"title": "no number"})");
    server_.answer("/api/v4/projects/g%2Fp/merge_requests/13", R"([1, 2])");
    auto ok = pulls::one(github(), 12);
    ASSERT_TRUE(ok.ok()) << message(ok.error());
    EXPECT_EQ(ok->title, "One");
    EXPECT_EQ(ok->source, "x");
    auto bad = pulls::one(github(), 13);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(message(bad.error()), "the host sent something unexpected: unexpected pull request");
    auto lab = pulls::one(gitlab({"g", "p"}), 13);
    ASSERT_FALSE(lab.ok());
    EXPECT_EQ(message(lab.error()), "the host sent something unexpected: unexpected merge request");
}

TEST_F(PullsServer, StatusTexts) {
    std::string long_body(150, 'x');
    long_body += std::string(100, 'y');  // 250 characters: the text keeps 200
    std::string accented;
    for (int i = 0; i < 210; ++i) accented += "é";
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {401, long_body,
         "the host answered 401 — the stored token may not cover reading pull requests: " + long_body.substr(0, 200)},
        {403, "rate", "the host answered 403 — the stored token may not cover reading pull requests: rate"},
        {404, "{\"message\":\"Not Found\"}",
         "the host answered 404 — the repository may be private to this token, or the path is wrong: "
         "{\"message\":\"Not Found\"}"},
        {500, accented, "the host answered 500: " + accented.substr(0, 400)},
        {502, "", "the host answered 502: "},
    };
    for (const auto& c : cases) {
        server_.answer("/api/v3/repos/octo/repo/pulls?state=open&per_page=50", c.body, c.status);
        auto r = pulls::list(github());
        ASSERT_FALSE(r.ok()) << c.status;
        EXPECT_EQ(message(r.error()), c.text) << c.status;
        EXPECT_EQ(message(r.error()).find("tok-123"), std::string::npos);
    }
    // A wrong token: the server's own 401.
    server_.require("Authorization", "Bearer another");
    auto r = pulls::list(github());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(message(r.error()),
              "the host answered 401 — the stored token may not cover reading pull requests: "
              "{\"message\":\"Bad credentials\"}");
}

TEST_F(PullsServer, GitHubDiscussionReadsThreeListsInOrder) {
    const std::string base = "/api/v3/repos/octo/repo";
    server_.answer(base + "/pulls/5/reviews?per_page=100", R"([
      {"state": "APPROVED", "user": {"login": "r1"}, "body": "", "submitted_at": "2024-01-01T00:00:00Z"},
      {"state": "CHANGES_REQUESTED", "user": {"login": "r2"}, "body": "fix it"},
      {"state": "COMMENTED", "user": {"login": "r3"}, "body": "  \n "},
      {"state": "COMMENTED", "user": {"login": "r4"}, "body": "looks fine"},
      {"state": "PENDING", "user": {"login": "r5"}, "body": "draft"},
      {"state": "DISMISSED", "user": {"login": "r6"}},
      {"user": {"login": "r7"}}
    ])");
    server_.answer(base + "/pulls/5/comments?per_page=100", R"([
      {"user": {"login": "c1"}, "body": "here", "created_at": "t1", "path": "a.c", "line": 4,
       "diff_hunk": "@@ -1 +1 @@", "position": 2},
      {"user": {"login": "c2"}, "body": "old", "path": "b.c", "line": null, "original_line": 12, "position": null},
      {"user": {"login": "c3"}, "path": "no body"},
      {"user": {"login": "c4"}, "body": "bare"}
    ])");
    server_.answer(base + "/issues/5/comments?per_page=100",
                   R"([{"user": {"login": "d1"}, "body": "thanks", "created_at": "t9", "path": "ignored"}, {"x": 1}])");
    auto r = pulls::discussion(github(), 5);
    ASSERT_TRUE(r.ok()) << message(r.error());

    std::vector<std::string> reviews;
    for (const auto& v : r->reviews) reviews.push_back(v.author + ":" + v.state + ":" + v.body + ":" + v.submitted);
    EXPECT_EQ(reviews, (std::vector<std::string>{"r1:approved::2024-01-01T00:00:00Z", "r2:changes requested:fix it:",
                                                 "r4:commented:looks fine:", "r6:dismissed::"}));

    ASSERT_EQ(r->comments.size(), 3u);
    const auto& c1 = r->comments[0];
    EXPECT_EQ(c1.author, "c1");
    EXPECT_EQ(c1.created, "t1");
    EXPECT_EQ(c1.path, "a.c");
    EXPECT_EQ(c1.line, 4u);
    EXPECT_EQ(c1.context, "@@ -1 +1 @@");
    EXPECT_FALSE(c1.outdated);
    const auto& c2 = r->comments[1];
    EXPECT_EQ(c2.line, 12u);
    EXPECT_TRUE(c2.outdated);
    EXPECT_FALSE(c2.context.has_value());
    const auto& c4 = r->comments[2];
    EXPECT_EQ(c4.author, "c4");
    EXPECT_FALSE(c4.path.has_value());
    EXPECT_FALSE(c4.line.has_value());
    EXPECT_FALSE(c4.outdated);

    ASSERT_EQ(r->conversation.size(), 1u);
    EXPECT_EQ(r->conversation[0].author, "d1");
    EXPECT_EQ(r->conversation[0].body, "thanks");
    EXPECT_FALSE(r->conversation[0].path.has_value());

    EXPECT_EQ(targets(), (std::vector<std::string>{base + "/pulls/5/reviews?per_page=100",
                                                   base + "/pulls/5/comments?per_page=100",
                                                   base + "/issues/5/comments?per_page=100"}));
}

TEST_F(PullsServer, FirstFailingDiscussionRequestEndsIt) {
    // No routes: the reviews request answers 404.
    auto r = pulls::discussion(github(), 5);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, pulls::Error::Kind::Status);
    EXPECT_EQ(r.error().status, 404);
    EXPECT_EQ(targets(), std::vector<std::string>{"/api/v3/repos/octo/repo/pulls/5/reviews?per_page=100"});
}

TEST_F(PullsServer, GitLabNotes) {
    server_.answer("/api/v4/projects/g%2Fp/merge_requests/2/notes?per_page=100", R"([
      {"system": true, "body": "added 1 commit", "author": {"username": "bot"}},
      {"author": {"username": "n1"}, "body": "general", "created_at": "t1"},
      {"author": {"username": "n2"}, "body": "on code", "position": {"new_path": "src/a.c", "new_line": 7},
       "resolvable": true, "resolved": true},
      {"author": {"username": "n3"}, "body": "old side", "position": {"old_path": "gone.c", "new_line": null}},
      {"author": {"username": "n4"}, "body": "null new path", "position": {"new_path": null, "old_path": "x.c"}},
      {"author": {"username": "n5"}, "body": "open thread", "resolvable": true, "resolved": false,
       "position": {"new_path": "b.c", "new_line": -3}},
      {"author": {"username": "n6"}}
    ])");
    auto r = pulls::discussion(gitlab({"g", "p"}), 2);
    ASSERT_TRUE(r.ok()) << message(r.error());
    EXPECT_TRUE(r->reviews.empty());
    std::vector<std::string> code, talk;
    for (const auto& c : r->comments)
        code.push_back(c.author + ":" + c.path.value_or("-") + ":" + (c.line ? std::to_string(*c.line) : "-") + ":" +
                       (c.outdated ? "outdated" : "current"));
    for (const auto& c : r->conversation) talk.push_back(c.author + ":" + c.body);
    EXPECT_EQ(code, (std::vector<std::string>{"n2:src/a.c:7:outdated", "n3:gone.c:-:current", "n5:b.c:-:current"}));
    EXPECT_EQ(talk, (std::vector<std::string>{"n1:general", "n4:null new path"}));
    EXPECT_EQ(targets().size(), 1u);
}

TEST_F(PullsServer, KindsThatCannotBeRead) {
    struct Case {
        forge::Forge forge;
        std::string text;
    };
    const std::string unsupported = " yet — fetch and push still work, and the web page opens";
    const std::string none_stored = "no stored credential for unknown.example — sign in the way you do for git, and "
                                    "this will use the same token";
    const Case cases[] = {
        // Plain is refused before any credential is asked for.
        {{"unknown.example", {"o", "r"}, forge::Kind::Plain}, "this remote is not on a forge Velmor knows, so it has no pull requests to read — fetch and push still work"},
        {{server_.host(), {"o", "r"}, forge::Kind::Gitea}, "Velmor cannot read gitea" + unsupported},
        {{server_.host(), {"o", "r"}, forge::Kind::Bitbucket}, "Velmor cannot read bitbucket" + unsupported},
        {{"unknown.example", {"o", "r"}, forge::Kind::Gitea}, none_stored},
        {{"unknown.example", {"o", "r", "x"}, forge::Kind::GitHub}, none_stored},
        {{server_.host(), {"o", "r", "x"}, forge::Kind::GitHub}, "Velmor cannot read github" + unsupported},
    };
    for (const auto& c : cases) {
        auto r = pulls::list(c.forge);
        ASSERT_FALSE(r.ok()) << c.forge.host;
        EXPECT_EQ(message(r.error()), c.text) << c.forge.host;
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PullsServer, RedirectIsNotFollowed) {
    server_.answer("/api/v3/repos/octo/repo/pulls/1", "{}", 302,
                   {{"Location", "https://" + server_.host() + "/elsewhere"}});
    server_.answer("/elsewhere", R"({"number": 1})");
    auto r = pulls::one(github(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(targets(), std::vector<std::string>{"/api/v3/repos/octo/repo/pulls/1"});
}

TEST_F(PullsServer, TlsIsVerifiedWithoutFallback) {
    server_.answer("/ping", "{}");
    pulls::Header token{"Authorization", "Bearer tok-123"};
    ASSERT_TRUE(pulls::get("https://" + server_.host() + "/ping", token).ok());
    // The certificate names localhost, not 127.0.0.1.
    auto wrong_name = pulls::get("https://127.0.0.1:" + std::to_string(server_.port()) + "/ping", token);
    ASSERT_FALSE(wrong_name.ok());
    EXPECT_EQ(wrong_name.error().kind, pulls::Error::Kind::Network);
    {
        // Without the test authority the certificate is not trusted.
        EnvVar untrusted("SSL_CERT_FILE", "/nonexistent/ca.pem");
        auto r = pulls::get("https://" + server_.host() + "/ping", token);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, pulls::Error::Kind::Network);
        EXPECT_TRUE(message(r.error()).starts_with("could not reach the host: ")) << message(r.error());
    }
    // Plain HTTP is never spoken.
    auto plain = pulls::get("http://" + server_.host() + "/ping", token);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(PullsServer, AnswerThatIsNotJson) {
    server_.answer("/api/v3/repos/octo/repo/pulls/1", "<html>");
    auto r = pulls::one(github(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, pulls::Error::Kind::Unexpected);
    EXPECT_TRUE(message(r.error()).starts_with("the host sent something unexpected: ")) << message(r.error());
}

TEST(PullsCredential, WhatTheStoreAnswers) {
    struct Case {
        std::string output;
        int status;
        std::optional<std::string> token;  // none: no credential
    };
    const Case cases[] = {
        {"username=u\npassword=t1\n", 0, "t1"},
        {"username=u\r\npassword=t2\r\n", 0, "t2"},
        {"username=u\npassword=old\npassword=new\n", 0, "new"},
        {"password=only\n", 0, std::nullopt},
        {"username=u\npassword=\n", 0, std::nullopt},
        {"username=u\n", 0, std::nullopt},
        {"username=u\npassword=t3\n", 1, "t3"},
    };
    for (const auto& c : cases) {
        HelperScript helper(c.output, c.status);
        auto r = pulls::credential("forge.example");
        if (c.token) {
            ASSERT_TRUE(r.ok()) << c.output << message(r.error());
            EXPECT_EQ(r->token, *c.token);
            EXPECT_EQ(r->username, "u");
        } else {
            ASSERT_FALSE(r.ok()) << c.output;
            EXPECT_EQ(message(r.error()), "no stored credential for forge.example — sign in the way you do for git, "
                                          "and this will use the same token");
        }
    }
}

TEST(PullsCredential, HostsThatAreNeverHandedToGit) {
    HelperScript helper("username=u\npassword=t\n");
    for (const std::string& host : std::vector<std::string>{"evil.example\nhost=other", "a%0Ab.example", "a b", "user@host", "h/x", std::string("a\0b", 3), ""}) {
        auto r = pulls::credential(host);
        ASSERT_FALSE(r.ok()) << host;
        EXPECT_EQ(r.error().kind, pulls::Error::Kind::Network) << host;
    }
    for (const std::string& host : std::vector<std::string>{"forge.example", "forge.example:8443", "127.0.0.1", "[::1]:3000"})
        EXPECT_TRUE(pulls::credential(host).ok()) << host;
}

TEST_F(PullsServer, AnAnswerLargerThanAForgeSendsIsRefused) {
    // A JSON list just past the limit, sent with and without its length.
    velmor_test::TempDir dir;
    auto file = dir.path() / "huge.json";
    {
        std::string body = "[";
        std::string item = R"({"number": 1, "title": ")" + std::string(1000, 'x') + R"("},)";
        while (body.size() < (17u << 20)) body += item;
        body += R"({"number": 2}])";
        velmor_test::write_file(file, body);
    }
    const std::string expected =
        "the host sent something unexpected: the answer is larger than 16 MiB, more than a forge sends for this — "
        "Velmor stopped reading it";
    server_.answer_file("/api/v3/repos/octo/repo/pulls?state=open&per_page=50", file);
    auto sized = pulls::list(github());
    ASSERT_FALSE(sized.ok());
    EXPECT_EQ(message(sized.error()), expected);
    server_.answer_unsized("/api/v3/repos/octo/repo/pulls?state=open&per_page=50", file);
    auto unsized = pulls::list(github());
    ASSERT_FALSE(unsized.ok());
    EXPECT_EQ(message(unsized.error()), expected);
    // A large answer under the limit is read.
    {
        std::string body = "[";
        std::string item = R"({"number": 1, "title": ")" + std::string(1000, 'x') + R"("},)";
        while (body.size() < (15u << 20)) body += item;
        body += R"({"number": 2}])";
        velmor_test::write_file(file, body);
    }
    auto fits = pulls::list(github());
    ASSERT_TRUE(fits.ok()) << message(fits.error());
    EXPECT_EQ(fits->back().number, 2u);
}
