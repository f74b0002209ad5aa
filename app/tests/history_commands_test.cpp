// The repository and history commands through the real dispatcher, compared
// with the git CLI on the same fixture repositories.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "invoke_support.hpp"

using json = nlohmann::ordered_json;
using velmor_test::Repo;

namespace {

// Each test builds a fixture repository, calls a command in a separate dispatcher process and
// compares the JSON reply with git's view of the same repository. Arguments are held in a map,
// `request` serializes them, and `ok` or `err` checks the exit status and strips the reply's
// prefix before parsing. Expected values are either literals or git's text output parsed into the
// same JSON shape. The JSON type here keeps insertion order, so comparing `dump()` strings checks
// the order of keys as well as their values.
std::string request(const std::map<std::string, json>& args) {
    json j = json::object();
    for (const auto& [k, v] : args) j[k] = v;
    return j.dump();
}

// A wrong status is recorded without stopping the test, and the caller gets a null value instead
// of an exception from parsing text that is not a result.
json ok(const std::string& name, const std::map<std::string, json>& args) {
    auto r = velmor_test::invoke(name, request(args));
    EXPECT_EQ(r.status, 0) << name << " " << request(args) << ": " << r.line;
    if (r.status != 0 || r.line.rfind("ok ", 0) != 0) return json();
    return json::parse(r.line.substr(3));
}

// A reply that is not an error comes back in angle brackets, such as `<ok null>`, so the caller's
// comparison fails and still prints what arrived.
std::string err(const std::string& name, const std::map<std::string, json>& args) {
    auto r = velmor_test::invoke(name, request(args));
    EXPECT_EQ(r.status, 1) << name << " " << request(args) << ": " << r.line;
    if (r.line.rfind("err ", 0) != 0) return "<" + r.line + ">";
    return json::parse(r.line.substr(4)).get<std::string>();
}

// Both ends are included: lines(1, 3) gives three lines, each with its newline. A `from` above
// `to` gives an empty string.
std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// "additions deletions path" per line of `git diff --numstat`; binary files
// ("-") count 0.
std::map<std::string, std::pair<int, int>> numstat(const std::string& text) {
    std::map<std::string, std::pair<int, int>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        // Extraction stops at white space, so fixture paths must not contain spaces. The line `2 1
        // a.txt` becomes out["a.txt"] = {2, 1}.
        std::string a, d, path;
        f >> a >> d >> path;
        // The dash has to be caught before `std::stoi`, which throws when it finds no digits.
        out[path] = {a == "-" ? 0 : std::stoi(a), d == "-" ? 0 : std::stoi(d)};
    }
    return out;
}

}  // namespace

TEST(OpenRepositoryCommand, DescribesTheRepository) {
    Repo repo;
    repo.commit("first", "sub/dir/f", "x\n");
    // A work tree is reported with a trailing slash, also when the command is given a subdirectory
    // of it. The bare clone below is expected without one.
    std::string top = repo.str() + "/";
    std::string name = repo.path().filename().string();
    // Left without a commit, so HEAD names a branch that does not exist yet. The reply then has a
    // null head and is not an error.
    Repo fresh;
    Repo detached;
    detached.commit("first", "f", "x\n");
    // HEAD stays at the same commit but is on no branch, which the reply shows as the head `HEAD`
    // with `detached` true.
    detached.git({"checkout", "-q", "--detach", "HEAD"});
    velmor_test::TempDir dir;
    std::string bare = dir.str() + "/copy.git";
    velmor_test::run({"git", "clone", "-q", "--bare", repo.str(), bare}, dir.path());

    struct Case {
        std::string path;
        json expected;
    };
    const Case cases[] = {
        {repo.str(), {{"path", top}, {"name", name}, {"head", "main"}, {"detached", false}}},
        {repo.str() + "/sub/dir", {{"path", top}, {"name", name}, {"head", "main"}, {"detached", false}}},
        {fresh.str(),
         {{"path", fresh.str() + "/"}, {"name", fresh.path().filename().string()}, {"head", nullptr}, {"detached", false}}},
        {detached.str(),
         {{"path", detached.str() + "/"}, {"name", detached.path().filename().string()}, {"head", "HEAD"}, {"detached", true}}},
        {bare, {{"path", bare}, {"name", "copy.git"}, {"head", "main"}, {"detached", false}}},
    };
    for (const auto& c : cases) {
        auto got = ok("open_repository", {{"path", c.path}});
        EXPECT_EQ(got.dump(), json(c.expected).dump()) << c.path;
        // Keys arrive in record order.
        EXPECT_EQ(velmor_test::invoke("open_repository", request({{"path", c.path}})).line.substr(0, 12), "ok {\"path\":\"");
    }
    // `rfind` with position 0 can match only at the start, so 0 means the text has this prefix.
    // The second case needs the temporary directory to lie outside any repository, because a path
    // inside a work tree resolves to the repository around it.
    EXPECT_EQ(err("open_repository", {{"path", dir.str() + "/nowhere"}}).rfind("failed to resolve path", 0), 0u);
    EXPECT_EQ(err("open_repository", {{"path", dir.str()}}).rfind("could not find repository", 0), 0u);
}

TEST(CommitDetailCommand, FilesMatchGitDiffNumstat) {
    Repo repo;
    repo.write("a.txt", lines(1, 5));
    repo.write("b.txt", "b\n");
    repo.write("gone.txt", lines(1, 3));
    std::string root = repo.commit("root");
    repo.write("a.txt", "top\n" + lines(2, 5) + "end\n");
    repo.remove("gone.txt");
    repo.write("new/c.txt", lines(1, 2));
    std::string mixed = repo.commit("modify, add, delete");
    // The explicit length keeps the NUL bytes: 3 control bytes, 6 letters and a final NUL make 10.
    // Built from the literal alone, the string would end at its first byte and be empty.
    repo.write("bin.dat", std::string("\0\1\2binary\0", 10));
    // The same commit adds a line to b.txt, so a binary file counted as 0 stands beside a text
    // file with a real count.
    std::string binary = repo.commit("add binary", "b.txt", "b\nb2\n");
    repo.git({"mv", "b.txt", "renamed.txt"});
    std::string moved = repo.commit_staged("move without rename detection");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("side", "side.txt", lines(1, 4));
    repo.git({"checkout", "-q", "main"});
    // Leaves a.txt with two lines, which are the two deletions expected when the symlink replaces
    // it.
    repo.commit("main", "a.txt", lines(1, 2));
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    std::string merge = repo.rev("HEAD");
    // The file has to go first, since `ln -s` refuses to replace an existing one. A symlink's
    // content in git is its target path, here a single line, hence 1 addition.
    repo.remove("a.txt");
    velmor_test::run({"ln", "-s", "renamed.txt", "a.txt"}, repo.path());
    std::string symlink = repo.commit("file becomes a symlink");
    // The root commit has no parent, so `id^` would not resolve. Diffing from the tree without
    // entries makes git report all of its files as added.
    const std::string empty_tree = velmor_test::chomp(repo.git({"hash-object", "-t", "tree", "/dev/null"}));

    for (const std::string& id : {root, mixed, binary, moved, merge, symlink}) {
        auto got = ok("commit_detail", {{"path", repo.str()}, {"id", id}});
        // For the merge, `^` means the first parent, main's commit, so only the file brought in by
        // side shows up.
        std::string base = id == root ? empty_tree : id + "^";
        auto expected = numstat(repo.git({"diff", "--numstat", "--no-renames", base, id}));
        // git shows a type change as one line; we list its deletion and its
        // addition, each with its own lines.
        std::map<std::string, std::pair<int, int>> summed;
        int additions = 0, deletions = 0;
        std::vector<std::string> paths;
        for (const auto& f : got["files"]) {
            std::string path = f["path"];
            paths.push_back(path);
            // In the symlink commit a.txt appears twice, as 0/2 and then 1/0, which sums to {1, 2}
            // for the comparison with git.
            summed[path].first += f["additions"].get<int>();
            summed[path].second += f["deletions"].get<int>();
            additions += f["additions"].get<int>();
            deletions += f["deletions"].get<int>();
        }
        EXPECT_EQ(summed, expected) << id;
        // Equal neighbours still count as sorted, which the two entries of a type change need.
        EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << id;
        int git_additions = 0, git_deletions = 0;
        for (const auto& [p, n] : expected) {
            git_additions += n.first;
            git_deletions += n.second;
        }
        // The totals are held against git and against the sum of the reply's own entries, so
        // neither can drift from the file list.
        EXPECT_EQ(got["additions"], git_additions) << id;
        EXPECT_EQ(got["deletions"], git_deletions) << id;
        EXPECT_EQ(got["additions"], additions) << id;
        EXPECT_EQ(got["deletions"], deletions) << id;
    }

    auto root_detail = ok("commit_detail", {{"path", repo.str()}, {"id", root}});
    EXPECT_EQ(root_detail["parents"], json::array());
    for (const auto& f : root_detail["files"]) EXPECT_EQ(f["status"], "added");
    auto merge_detail = ok("commit_detail", {{"path", repo.str()}, {"id", merge}});
    // Parent order matters: main's commit comes first, then side's.
    EXPECT_EQ(merge_detail["parents"], json({repo.rev(merge + "^1"), repo.rev(merge + "^2")}));
    EXPECT_EQ(merge_detail["files"].dump(),
              R"([{"path":"side.txt","status":"added","additions":4,"deletions":0}])");
    auto moved_detail = ok("commit_detail", {{"path", repo.str()}, {"id", moved}});
    EXPECT_EQ(moved_detail["files"].dump(),
              R"([{"path":"b.txt","status":"deleted","additions":0,"deletions":2},)"
              R"({"path":"renamed.txt","status":"added","additions":2,"deletions":0}])");
    auto link_detail = ok("commit_detail", {{"path", repo.str()}, {"id", symlink}});
    EXPECT_EQ(link_detail["files"].dump(),
              R"([{"path":"a.txt","status":"deleted","additions":0,"deletions":2},)"
              R"({"path":"a.txt","status":"added","additions":1,"deletions":0}])");
    EXPECT_EQ(link_detail["additions"], 1);
    EXPECT_EQ(link_detail["deletions"], 2);
}

TEST(CommitDetailCommand, MessageAuthorAndNotes) {
    Repo repo;
    struct Case {
        std::string message;
        std::string summary;
        std::string body;
    };
    // The summary is the first line. White space before the body is dropped, even the indent of
    // its first line, while later indents and a final newline stay: `subject\n \t\n\nbody\n` gives
    // the body `body\n`.
    const Case cases[] = {
        {"one line", "one line", ""},
        {"subject\n", "subject", ""},
        {"subject\n\n    indented paragraph\n  second line\n\ntail", "subject", "indented paragraph\n  second line\n\ntail"},
        {"subject\n \t\n\nbody\n", "subject", "body\n"},
    };
    for (const auto& c : cases) {
        repo.write("f", c.message);
        repo.git({"add", "-A"});
        // Without verbatim cleanup git would strip the very blank lines and trailing white space
        // that these cases are about. The message goes in on standard input.
        repo.git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-F", "-"}, c.message);
        std::string id = repo.rev("HEAD");
        auto d = ok("commit_detail", {{"path", repo.str()}, {"id", id}});
        EXPECT_EQ(d["id"], id);
        EXPECT_EQ(d["short"], id.substr(0, 7));
        EXPECT_EQ(d["summary"], c.summary) << c.message;
        EXPECT_EQ(d["body"], c.body) << c.message;
        EXPECT_EQ(d["author"], "Test Author");
        EXPECT_EQ(d["email"], "author@example.com");
        // The time is the committer's (%ct), although the name and email beside it are the
        // author's.
        EXPECT_EQ(d["time"].get<std::int64_t>(), std::stoll(repo.git({"log", "-1", "--format=%ct", id})));
    }

    std::string id = repo.rev("HEAD");
    repo.git({"notes", "--ref", "review", "add", "-m", "needs tests", id});
    repo.git({"notes", "add", "-m", "shipped", id});
    repo.git({"notes", "--ref", "blank", "add", "-f", "-m", "x", id});
    // A note of white space only is not shown (git would not write one).
    std::string blob = velmor_test::chomp(repo.git({"hash-object", "-w", "--stdin"}, "  \n"));
    // `-C` takes the blob as the note without tidying it, which is how white space alone gets in,
    // and `-f` replaces the `x` written above.
    repo.git({"notes", "--ref", "blank", "add", "-f", "-C", blob, id});
    auto d = ok("commit_detail", {{"path", repo.str()}, {"id", id}});
    // `commits` is listed before `review`, although the `review` note was written first.
    EXPECT_EQ(d["notes"].dump(),
              R"([{"namespace":"refs/notes/commits","message":"shipped\n"},)"
              R"({"namespace":"refs/notes/review","message":"needs tests\n"}])");
    EXPECT_EQ(d.begin().key(), "id");
}

TEST(CommitDetailCommand, CommitIds) {
    Repo repo;
    std::string first = repo.commit("first", "f", "x\n");
    std::string tree = velmor_test::chomp(repo.git({"rev-parse", "HEAD^{tree}"}));
    // Forty hex digits that name nothing here, so the id passes the check of its form and fails
    // only at the lookup.
    std::string missing = "0123456789012345678901234567890123456789";
    // A prefix names the commit it abbreviates, never a zero-padded id.
    for (const std::string& given : {first, first.substr(0, 12), first.substr(0, 4)}) {
        auto d = ok("commit_detail", {{"path", repo.str()}, {"id", given}});
        EXPECT_EQ(d["id"], first) << given;
    }
    struct Case {
        std::string id;
        std::string error_start;
    };
    // The cases follow the stages an id goes through: its form (hex digits only, not empty, at
    // most 40), its length (3 digits are too few, while 4 were accepted above), the lookup, and
    // last the object's type, where a tree is refused.
    const Case cases[] = {
        {"not-hex", "'not-hex' is not a commit id"},
        {"", "'' is not a commit id"},
        {first + "0", "'" + first + "0' is not a commit id"},
        {"abc", "'abc' is too short to name an object"},
        {missing, "object not found"},
        {missing.substr(0, 10), "object not found"},
        {tree, "the requested type does not match"},
    };
    for (const auto& c : cases) {
        std::string e = err("commit_detail", {{"path", repo.str()}, {"id", c.id}});
        EXPECT_EQ(e.rfind(c.error_start, 0), 0u) << c.id << ": " << e;
    }
}

TEST(CommitDetailCommand, HeadNamesTheCommitHeadIsAt) {
    // "HEAD" is the one name taken besides ids: the commit box reads the
    // message to amend with it, on a branch or detached.
    Repo repo;
    std::string first = repo.commit("first", "f", "x\n");
    repo.commit("second\n\nwhy it\nmatters", "f", "y\n");
    auto same_as_git = [&](const std::string& what) {
        SCOPED_TRACE(what);
        auto d = ok("commit_detail", {{"path", repo.str()}, {"id", "HEAD"}});
        EXPECT_EQ(d["id"], repo.rev("HEAD"));
        EXPECT_EQ(d["summary"], velmor_test::chomp(repo.git({"log", "-1", "--format=%s"})));
        // `git log` prints line ends of its own after the body, so they are trimmed and one
        // newline is put back, the one stored with the message.
        EXPECT_EQ(d["body"], velmor_test::chomp(repo.git({"log", "-1", "--format=%b"})) + "\n");
        // The whole reply must be the same whether the commit is named by `HEAD` or by its full
        // id.
        EXPECT_EQ(d, ok("commit_detail", {{"path", repo.str()}, {"id", repo.rev("HEAD")}}));
    };
    same_as_git("on main");
    repo.git({"checkout", "-q", "--detach", first});
    // This commit is on no branch, so a reply that read main's tip instead of HEAD would show the
    // wrong message.
    repo.git({"commit", "-q", "--allow-empty", "-m", "detached one\n\nbody here"});
    same_as_git("detached");

    // Every other revision expression is refused as before.
    for (std::string given : {"head", "HEAD~1", "HEAD^", "@", "main", " HEAD", "HEAD "}) {
        EXPECT_EQ(err("commit_detail", {{"path", repo.str()}, {"id", given}}), "'" + given + "' is not a commit id");
    }
    // Without a commit there is nothing to amend: libgit2's own words.
    Repo empty;
    std::string e = err("commit_detail", {{"path", empty.str()}, {"id", "HEAD"}});
    EXPECT_EQ(e, "reference 'refs/heads/main' not found");
}

TEST(ResolveRevisionCommand, MatchesGitRevParse) {
    Repo repo;
    std::string first = repo.commit("first", "f", "x\n");
    repo.commit("second", "f", "y\n");
    repo.git({"tag", "-a", "-m", "annotated", "v1", first});
    repo.git({"tag", "light"});
    repo.git({"branch", "topic", first});
    for (const std::string& rev : std::vector<std::string>{"HEAD", "main", "topic", "v1", "light", "HEAD~1", "HEAD^", "main^{tree}", "HEAD:f",
                                   first.substr(0, 8), "nothing", "", "HEAD~5", "v1^{}", "refs/tags/v1"}) {
        // `^{commit}` makes git follow an annotated tag to its commit and fail for a tree, a blob
        // or an unknown name. For those failures the command must answer null as a normal result,
        // not as an error.
        auto r = repo.try_git({"rev-parse", "--verify", "-q", rev + "^{commit}"});
        json expected = r.status == 0 ? json(velmor_test::chomp(r.out)) : json(nullptr);
        EXPECT_EQ(ok("resolve_revision", {{"path", repo.str()}, {"rev", rev}}), expected) << rev;
    }
    velmor_test::TempDir dir;
    EXPECT_EQ(err("resolve_revision", {{"path", dir.str()}, {"rev", "HEAD"}}).rfind("could not find repository", 0), 0u);
}

TEST(FileHistoryCommand, MatchesGitLogAndStopsAtTheLimit) {
    Repo repo;
    // 205 commits that each change f, made in one go.
    std::string script;
    for (int i = 1; i <= 205; ++i) {
        // The length varies while the last line is unique, so each commit changes f by a different
        // amount. From i = 6 to 7 the file shrinks from eight lines to two, which is 1 addition
        // and 7 deletions.
        std::string content = lines(1, i % 7 + 1) + "change " + std::to_string(i) + "\n";
        std::string msg = "change " + std::to_string(i);
        script += "commit refs/heads/main\n";
        // Times rise by one second per commit, which leaves no ties in the order. With no author
        // line, fast-import uses the committer as author.
        script += "committer Test Author <author@example.com> " + std::to_string(1700000000 + i) + " +0000\n";
        // fast-import reads exactly as many bytes as `data` announces, so the size must be that of
        // the text without the newline added after it.
        script += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
        script += "M 100644 inline f\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
        // Written at 50, 100, 150 and 200, but with the same two bytes, so only commit 50 really
        // changes `other` and its history has one entry.
        if (i % 50 == 0) script += "M 100644 inline other\ndata 2\nx\n\n";
    }
    repo.git({"fast-import", "--quiet"}, script);
    // fast-import writes objects and refs only, so the forced checkout is what fills the index and
    // the work tree.
    repo.git({"checkout", "-q", "-f", "main"});

    // Rebuilds the command's JSON from `git log`: a line starting with `@` opens an entry, and the
    // numstat line after it adds its counts to that entry. The `--` makes git take `missing` as a
    // path, so it prints nothing and the result is an empty array.
    auto log = [&](const std::vector<std::string>& extra, const std::string& path) {
        std::vector<std::string> args = {"log", "--numstat", "--no-renames", "--format=@%H %h%x09%an%x09%ct%x09%s"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--");
        args.push_back(path);
        std::istringstream in(repo.git(args));
        json out = json::array();
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            if (line[0] == '@') {
                std::istringstream f(line.substr(1));
                std::string id, shrt, author, time, summary;
                std::getline(f, id, ' ');
                // Read only to step past it. The expected short id is always seven digits, while
                // git may print a longer %h to keep it unique.
                std::getline(f, shrt, '\t');
                std::getline(f, author, '\t');
                std::getline(f, time, '\t');
                std::getline(f, summary);
                out.push_back({{"commit", id}, {"short", id.substr(0, 7)}, {"summary", summary}, {"author", author},
                               {"time", std::stoll(time)}, {"additions", 0}, {"deletions", 0}});
                continue;
            }
            std::istringstream f(line);
            int a = 0, d = 0;
            f >> a >> d;
            out.back()["additions"] = out.back()["additions"].get<int>() + a;
            out.back()["deletions"] = out.back()["deletions"].get<int>() + d;
        }
        return out;
    };

    struct Case {
        std::string file;
        json limit;
        std::vector<std::string> git_extra;
    };
    // A null limit means 200, a limit above the 205 commits returns them all, and 0 returns an
    // empty array. A file that never existed is also an empty history, not an error.
    const Case cases[] = {
        {"f", nullptr, {"-n", "200"}},
        {"f", 3, {"-n", "3"}},
        {"f", 1000, {}},
        {"other", nullptr, {}},
        {"missing", nullptr, {}},
        {"f", 0, {"-n", "0"}},
    };
    for (const auto& c : cases) {
        auto got = ok("file_history", {{"path", repo.str()}, {"file", c.file}, {"limit", c.limit}});
        EXPECT_EQ(got.dump(), log(c.git_extra, c.file).dump()) << c.file << " " << c.limit;
    }
    // Leaving the key out gives the same default as null.
    EXPECT_EQ(ok("file_history", {{"path", repo.str()}, {"file", "f"}}).size(), 200u);
    EXPECT_EQ(ok("file_history", {{"path", repo.str()}, {"file", "f"}, {"limit", 1000}}).size(), 205u);

    Repo unborn;
    EXPECT_EQ(err("file_history", {{"path", unborn.str()}, {"file", "f"}, {"limit", nullptr}}),
              "reference 'refs/heads/main' not found");
    EXPECT_EQ(err("file_history", {{"path", repo.str()}, {"file", "f"}, {"limit", "3"}}),
              "invalid args `limit` for command `file_history`: invalid type: string \"3\", expected u64");
}

TEST(BlameCommand, MatchesGitBlame) {
    Repo repo;
    std::string a = repo.commit("first", "f", lines(1, 6));
    std::string b = repo.commit("second", "f", lines(1, 2) + "two b\n" + lines(4, 6));
    std::string c = repo.commit("third", "f", lines(1, 2) + "two b\n" + lines(4, 5) + "six c\nseven c\n");
    auto got = ok("blame", {{"path", repo.str()}, {"file", "f"}});
    // git blame --porcelain HEAD -- f, grouped into runs.
    std::istringstream in(repo.git({"blame", "--porcelain", "HEAD", "--", "f"}));
    json expected = json::array();
    std::string line;
    std::vector<std::string> text;
    // Nothing has changed since the last commit, so the file's lines are those of HEAD and line n
    // is text[n - 1].
    std::string working = repo.read("f");
    for (std::istringstream w(working); std::getline(w, line);) text.push_back(line);
    while (std::getline(in, line)) {
        // Only header lines, 40 hex digits and a space, get through; the other facts and the
        // tab-led text lines are skipped. The size test comes first so that line[40] is in range.
        if (line.size() < 41 || line[40] != ' ' || line.find_first_not_of("0123456789abcdef") < 40) continue;
        std::istringstream h(line);
        std::string id;
        size_t orig = 0, n = 0;
        h >> id >> orig >> n;
        if (!expected.empty() && expected.back()["commit"] == id && expected.back()["end"].get<size_t>() + 1 == n) {
            expected.back()["end"] = n;
            expected.back()["lines"].push_back(text[n - 1]);
            continue;
        }
        std::string facts = velmor_test::chomp(repo.git({"log", "-1", "--format=%an%x09%ct%x09%s", id}));
        std::istringstream f(facts);
        std::string author, time, summary;
        std::getline(f, author, '\t');
        std::getline(f, time, '\t');
        std::getline(f, summary);
        expected.push_back({{"commit", id}, {"short", id.substr(0, 7)}, {"author", author}, {"time", std::stoll(time)},
                            {"summary", summary}, {"start", n}, {"end", n}, {"lines", json::array({text[n - 1]})}});
    }
    EXPECT_EQ(got.dump(), expected.dump());
    // Lines 1-2 and 4-5 of the first commit stay apart around the second's.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["commit"], a);
    EXPECT_EQ(got[1]["commit"], b);
    EXPECT_EQ(got[2]["commit"], a);
    EXPECT_EQ(got[3]["commit"], c);
    EXPECT_EQ(got[3]["lines"], json({"six c", "seven c"}));

    // Written but not committed: blame looks the path up in HEAD's tree, so a file only in the
    // work tree is an error.
    repo.write("new", "n\n");
    EXPECT_EQ(err("blame", {{"path", repo.str()}, {"file", "new"}}), "the path 'new' does not exist in the given tree");
    EXPECT_EQ(err("blame", {{"path", repo.str()}}),
              "invalid args `file` for command `blame`: command blame missing required key file");
}
