// Forge identification from remote URLs and the pages built from it.
#include <gtest/gtest.h>

#include "velmor_core/remote/forge.hpp"

namespace forge = velmor_core::forge;
using forge::Kind;

namespace {

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : "|") + x;
    return s;
}

std::string or_none(const std::optional<std::string>& s) { return s ? *s : "(none)"; }

}  // namespace

TEST(ForgeIdentify, HostSegmentsKindAndPages) {
    struct Case {
        std::string url;
        std::optional<std::string> configured;
        std::string host;
        std::string segments;
        Kind kind;
        std::string web;
        std::string api;
    };
    const Case cases[] = {
        {"git@github.com:owner/repo.git", {}, "github.com", "owner|repo", Kind::GitHub, "https://github.com/owner/repo",
         "https://api.github.com"},
        {"ssh://git@gitlab.example.com:2222/group/sub/proj.git/", {}, "gitlab.example.com", "group|sub|proj",
         Kind::GitLab, "https://gitlab.example.com/group/sub/proj", "https://gitlab.example.com/api/v4"},
        {"https://alice:s3cr@t@GitHub.Example.COM/o/r", {}, "GitHub.Example.COM", "o|r", Kind::GitHub,
         "https://GitHub.Example.COM/o/r", "https://GitHub.Example.COM/api/v3"},
        {"https://dev.azure.com/org/proj/_git/repo", {}, "dev.azure.com", "org|proj|repo", Kind::Azure,
         "https://dev.azure.com/org/proj/_git/repo", "https://dev.azure.com/org/_apis"},
        {"git@ssh.dev.azure.com:v3/org/proj/repo", {}, "ssh.dev.azure.com", "org|proj|repo", Kind::Azure,
         "https://ssh.dev.azure.com/org/proj/_git/repo", "https://dev.azure.com/org/_apis"},
        {"https://org.visualstudio.com/proj/_git/repo", {}, "org.visualstudio.com", "proj|repo", Kind::Azure,
         "https://org.visualstudio.com/proj/repo", "https://dev.azure.com/proj/_apis"},
        {"https://github.com/org/proj/_git/repo/extra", {}, "github.com", "org|proj|repo", Kind::Azure,
         "https://github.com/org/proj/_git/repo", "https://dev.azure.com/org/_apis"},
        {"https://bitbucket.org/team/repo.git", {}, "bitbucket.org", "team|repo", Kind::Bitbucket,
         "https://bitbucket.org/team/repo", "https://api.bitbucket.org/2.0"},
        {"https://bitbucket.corp.example/scm/p/r.git", {}, "bitbucket.corp.example", "scm|p|r", Kind::Bitbucket,
         "https://bitbucket.corp.example/scm/p/r", "https://bitbucket.corp.example/rest/api/1.0"},
        {"https://codeberg.org/u/r.git.git", {}, "codeberg.org", "u|r", Kind::Gitea, "https://codeberg.org/u/r",
         "https://codeberg.org/api/v1"},
        {"https://git.example.org/u/r.GIT", {}, "git.example.org", "u|r.GIT", Kind::Plain,
         "https://git.example.org/u/r.GIT", "(none)"},
        {"  /srv/git/project.git  ", {}, "", "srv|git|project", Kind::Plain, "https:///srv/git/project", "(none)"},
        {"https://example.com", {}, "example.com", "", Kind::Plain, "(none)", "(none)"},
        {"https://git.example.org/u/r", std::string("  Forgejo "), "git.example.org", "u|r", Kind::Gitea,
         "https://git.example.org/u/r", "https://git.example.org/api/v1"},
        {"https://gitea.example.org/u/r", std::string("codeberg"), "gitea.example.org", "u|r", Kind::Gitea,
         "https://gitea.example.org/u/r", "https://gitea.example.org/api/v1"},
        {"https://github.com/o/r", std::string("plain"), "github.com", "o|r", Kind::Plain, "https://github.com/o/r",
         "(none)"},
        {"https://example.com/org/proj/_git/repo", std::string("vsts"), "example.com", "org|proj|repo", Kind::Azure,
         "https://example.com/org/proj/_git/repo", "https://dev.azure.com/org/_apis"},
        // An https remote's own port is where its pages and API are served;
        // 443 is the default and goes, other schemes' ports are not https ports.
        {"https://git@localhost:8443/octo/repo.git", std::string("github"), "localhost:8443", "octo|repo",
         Kind::GitHub, "https://localhost:8443/octo/repo", "https://localhost:8443/api/v3"},
        {"HTTPS://gitlab.example.com:08443/g/p", {}, "gitlab.example.com:8443", "g|p", Kind::GitLab,
         "https://gitlab.example.com:8443/g/p", "https://gitlab.example.com:8443/api/v4"},
        {"https://github.com:443/o/r", {}, "github.com", "o|r", Kind::GitHub, "https://github.com/o/r",
         "https://api.github.com"},
        {"https://dev.azure.com:8443/org/proj/_git/repo", {}, "dev.azure.com:8443", "org|proj|repo", Kind::Azure,
         "https://dev.azure.com:8443/org/proj/_git/repo", "https://dev.azure.com/org/_apis"},
        {"https://gitea.example.org:/u/r", {}, "gitea.example.org", "u|r", Kind::Gitea,
         "https://gitea.example.org/u/r", "https://gitea.example.org/api/v1"},
        {"https://gitea.example.org:99999/u/r", {}, "gitea.example.org", "u|r", Kind::Gitea,
         "https://gitea.example.org/u/r", "https://gitea.example.org/api/v1"},
        {"https://gitea.example.org:80x/u/r", {}, "gitea.example.org", "u|r", Kind::Gitea,
         "https://gitea.example.org/u/r", "https://gitea.example.org/api/v1"},
        {"https://[::1]:8443/o/r", std::string("gitea"), "[::1]:8443", "o|r", Kind::Gitea, "https://[::1]:8443/o/r",
         "https://[::1]:8443/api/v1"},
        {"ssh://git@[::1]:22/o/r", std::string("gitea"), "[::1]", "o|r", Kind::Gitea, "https://[::1]/o/r",
         "https://[::1]/api/v1"},
        {"http://gitlab.example.com:8080/g/p", {}, "gitlab.example.com", "g|p", Kind::GitLab,
         "https://gitlab.example.com/g/p", "https://gitlab.example.com/api/v4"},
        {"git://github.com:9418/o/r", {}, "github.com", "o|r", Kind::GitHub, "https://github.com/o/r",
         "https://api.github.com"},
    };
    for (const auto& c : cases) {
        auto f = forge::identify(c.url, c.configured);
        EXPECT_EQ(f.host, c.host) << c.url;
        EXPECT_EQ(joined(f.segments), c.segments) << c.url;
        EXPECT_EQ(f.kind, c.kind) << c.url;
        EXPECT_EQ(or_none(f.web_url()), c.web) << c.url;
        EXPECT_EQ(or_none(f.api_base()), c.api) << c.url;
        // User information never reaches a built URL.
        for (const auto& built : {f.web_url(), f.api_base(), f.change_request_url("a", "b")}) {
            if (built) {
                EXPECT_EQ(built->find("alice"), std::string::npos) << *built;
            }
        }
    }
}

TEST(ForgeIdentify, KindNames) {
    struct Case {
        std::string text;
        std::optional<Kind> kind;
    };
    const Case cases[] = {
        {"github", Kind::GitHub},      {"GitLab", Kind::GitLab},   {"azure", Kind::Azure},
        {"AzureDevOps", Kind::Azure},  {"azure-devops", Kind::Azure}, {"vsts", Kind::Azure},
        {"bitbucket", Kind::Bitbucket}, {"gitea", Kind::Gitea},     {" forgejo\t", Kind::Gitea},
        {"plain", Kind::Plain},        {"NONE", Kind::Plain},      {"codeberg", std::nullopt},
        {"", std::nullopt},            {"   ", std::nullopt},     {"git hub", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(forge::parse(c.text), c.kind) << "'" << c.text << "'";
    for (Kind k : {Kind::GitHub, Kind::GitLab, Kind::Azure, Kind::Bitbucket, Kind::Gitea, Kind::Plain})
        EXPECT_EQ(forge::parse(forge::name(k)), k);
}

TEST(ForgeIdentify, ChangeRequestPages) {
    struct Case {
        std::string url;
        std::optional<std::string> configured;
        std::string page;
    };
    const Case cases[] = {
        {"https://github.com/o/r", {}, "https://github.com/o/r/compare/main...feature%2Flogin?expand=1"},
        {"https://gitea.example.org/o/r", {}, "https://gitea.example.org/o/r/compare/main...feature%2Flogin"},
        {"https://gitlab.com/g/r", {},
         "https://gitlab.com/g/r/-/merge_requests/new?merge_request%5Bsource_branch%5D=feature%2Flogin"
         "&merge_request%5Btarget_branch%5D=main"},
        {"https://dev.azure.com/org/p/_git/r", {},
         "https://dev.azure.com/org/p/_git/r/pullrequestcreate?sourceRef=feature%2Flogin&targetRef=main"},
        {"https://bitbucket.org/t/r", {}, "https://bitbucket.org/t/r/pull-requests/new?source=feature%2Flogin&dest=main"},
        {"https://github.com/o/r", std::string("none"), "(none)"},
        {"/srv/git/r.git", {}, "(none)"},
        {"https://github.com", {}, "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(or_none(forge::identify(c.url, c.configured).change_request_url("feature/login", "main")), c.page)
            << c.url;
}

TEST(ForgeIdentify, PercentEncoding) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c", "a%20b%2Fc"},
        {"\xC3\xA9", "%C3%A9"},
        {"?&=#%+", "%3F%26%3D%23%25%2B"},
        {std::string("\0\n", 2), "%00%0A"},
    };
    for (const auto& c : cases) EXPECT_EQ(forge::urlencode(c.text), c.encoded) << c.text;
}
