// Every write that moves HEAD, the index or the working tree, run over the
// hostile states real repositories are in (links, nested repositories,
// skip-worktree and sparse files, operations git stopped, a folder becoming
// a file, a branch another worktree holds), beside git itself in a twin
// repository: nothing outside the repository changes, links are replaced as
// git replaces them, and a refusal leaves everything as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/rewrite/absorb.hpp"
#include "velmor_core/rewrite/restack.hpp"
#include "velmor_core/rewrite/rewrite.hpp"
#include "velmor_core/worktree/branches.hpp"
#include "velmor_core/worktree/conflict.hpp"
#include "velmor_core/worktree/merge.hpp"
#include "velmor_core/worktree/stash.hpp"
#include "velmor_core/worktree/undo.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace fs = std::filesystem;
namespace wt = velmor_core::worktree;
using velmor_test::Repo;
using velmor_test::TempDir;

namespace {

// A file that cannot be opened reads as "<missing>", so an absent file and an empty one give
// different text in the comparisons below. Opening follows links, which is why files() calls this
// only for entries that lstat shows are neither a link nor a folder.
std::string slurp(const fs::path& p) {
    std::string s;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    // Appends by count, so zero bytes inside a file are kept; a read of 0 bytes ends the loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Writes in place, so on a hard link the change would show under its other names too; the tests
// therefore call it before they make a link. A failed open ends this helper only, and the calling
// test goes on with the failure recorded.
void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// Every entry under `root` but the top Git folder: kind, link count, bytes.
std::string files(const fs::path& root) {
    // The iterator gives entries in no set order. Sorting them through the set lets two
    // repositories with the same content give the same text.
    std::set<std::string> lines;
    // By default the iterator does not enter a link to a folder, so an outside folder linked into
    // the tree is listed as one link and its content stays out of the listing.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        // Only the top folder matches exactly. A nested repository's own `.git`, such as
        // vendor/lib/.git, is listed with its files, so a change inside it shows as well.
        if (rel == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        // lstat describes the link itself where stat would describe its target. The link count
        // tells a hard link from a file of its own, and the mode prints in decimal: a file with
        // mode 0644 that has a second name outside gives "shared.txt file x2 420: v1".
        if (::lstat(it->path().c_str(), &st) != 0)
            lines.insert(rel + " cannot be read");
        else if (S_ISLNK(st.st_mode))
            lines.insert(rel + " link -> " + fs::read_symlink(it->path()).string());
        else if (S_ISDIR(st.st_mode))
            lines.insert(rel + "/");
        else
            lines.insert(rel + " file x" + std::to_string(st.st_nlink) + " " + std::to_string(st.st_mode & 0777) +
                         ": " + slurp(it->path()));
    }
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// What git reports of the repository, the files, HEAD, the stash and the
// files of a stopped operation.
std::string snapshot(Repo& r) {
    // With -uall untracked files are listed one by one, not folded into their folder, and
    // --ignored adds the ignored ones, so a single lost file changes the text.
    std::string s = "status\n" + r.git({"status", "--porcelain=v2", "-uall", "--ignored"});
    // The -t tag shows S for a skip-worktree entry and H for an ordinary one, so a lost mark shows
    // even when the content is the same.
    s += "index\n" + r.git({"ls-files", "-s", "-t"});
    // symbolic-ref fails on a detached HEAD, as in a stopped rebase. try_git accepts that, and the
    // commit id on the same line still pins HEAD.
    s += "HEAD " + r.try_git({"symbolic-ref", "-q", "HEAD"}).out + r.try_git({"rev-parse", "HEAD"}).out;
    s += "stash\n" + r.git({"stash", "list", "--format=%H %s"});
    // files() leaves out the top `.git`, so the files of a stopped operation are read here by
    // name. One that appears or vanishes turns from or into "<missing>".
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "CHERRY_PICK_HEAD", "REVERT_HEAD", "ORIG_HEAD",
                             "rebase-merge/head-name", "rebase-merge/done", "rebase-apply/next"})
        s += std::string(name) + ": " + slurp(r.path() / ".git" / name) + "\n";
    s += "files\n" + files(r.path());
    return s;
}

// True only for a plain file with a single name. A symbolic link fails because lstat does not
// follow it, a hard link because its count is 2 or more, and a missing path because lstat fails.
bool regular_own_file(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// ---------------------------------------------------------------- links

// `.gitignore` holds *.log; branch other changes shared.txt (v1 to v2) and
// tracks out.log. On main, out.log is an ignored link to an outside file and
// shared.txt a hard link to an outside file holding v1.
void links_state(Repo& r, const fs::path& outside) {
    r.write(".gitignore", "*.log\n");
    r.write("shared.txt", "v1\n");
    r.commit("base");
    r.git({"checkout", "-q", "-b", "other"});
    r.write("shared.txt", "v2\n");
    r.write("out.log", "tracked log\n");
    // The -f is needed because .gitignore covers out.log; without it git would refuse to add the
    // file.
    r.git({"add", "-f", "out.log", "shared.txt"});
    r.commit_staged("other");
    r.git({"checkout", "-q", "main"});
    // Back on main, git has taken the tracked out.log away, so its name is free for the link. The
    // target lies outside, where a write through the link would show.
    put(outside / "target.log", "outside log\n");
    fs::create_symlink(outside / "target.log", r.path() / "out.log");
    put(outside / "shared.txt", "v1\n");
    // A hard link cannot be made over an existing name, so the file goes first. The outside copy
    // holds the same v1 text, so git sees no local edit that would stop the switch to v2.
    r.remove("shared.txt");
    fs::create_hard_link(outside / "shared.txt", r.path() / "shared.txt");
}

struct LinkCase {
    const char* name;
    // Runs our command on the opened repository and tells whether it completed; `git` holds the
    // arguments that do the same work in the twin.
    std::function<bool(git_repository*)> ours;
    std::vector<std::string> git;
};

// Each case builds the same state twice, runs our command in one repository and git in the other,
// then compares files, status and index. The outside files are checked on both sides, so git's own
// behaviour is confirmed and not just assumed.
TEST(WriteGuardLinks, UpdatesReplaceLinksAsGitDoes) {
    // The checkout case asks for done() as well, because a switch that was blocked also comes back
    // as a valid result.
    const std::vector<LinkCase> cases = {
        {"checkout", [](git_repository* repo) { auto r = wt::checkout(repo, "other"); return r && r->done(); },
         {"checkout", "-q", "other"}},
        {"fast-forward merge",
         [](git_repository* repo) { return wt::merge(repo, "other").ok(); }, {"merge", "-q", "--ff-only", "other"}},
        {"visit a commit", [](git_repository* repo) { return wt::checkout_commit(repo, "other").ok(); },
         {"checkout", "-q", "--detach", "other"}},
        {"cherry-pick", [](git_repository* repo) { return wt::cherry_pick(repo, "other").ok(); },
         {"cherry-pick", "other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that no case sees what an earlier one left. Each repository
        // has an outside folder of its own, so a write through a link in one cannot be hidden by
        // the other.
        TempDir outside, twin_outside;
        Repo ours, twin;
        links_state(ours, outside.path());
        links_state(twin, twin_outside.path());
        {
            // The inner block ends our handle on the repository before the git commands below look
            // at the result.
            auto repo = velmor_test::open(ours);
            ASSERT_TRUE(c.ours(repo.get()));
        }
        twin.git(c.git);
        // The old text must survive although the branch holds v2 and "tracked log": an update has
        // to put a new file at the path, not write into the one the link leads to.
        for (const fs::path& o : {outside.path(), twin_outside.path()}) {
            EXPECT_EQ(slurp(o / "target.log"), "outside log\n");
            EXPECT_EQ(slurp(o / "shared.txt"), "v1\n");
        }
        EXPECT_TRUE(regular_own_file(ours.path() / "out.log"));
        EXPECT_TRUE(regular_own_file(ours.path() / "shared.txt"));
        // The listing prints link targets, and the two outside folders have different paths. The
        // texts can match only if out.log is no longer a link on either side.
        EXPECT_EQ(files(ours.path()), files(twin.path()));
        EXPECT_EQ(ours.git({"status", "--porcelain=v2", "-uall", "--ignored"}),
                  twin.git({"status", "--porcelain=v2", "-uall", "--ignored"}));
        EXPECT_EQ(ours.git({"ls-files", "-s", "-t"}), twin.git({"ls-files", "-s", "-t"}));
    }
}

// HEAD on feat, whose file shared.txt is a hard link to an outside file; the
// branch's own commit or main's new one changes it.
TEST(WriteGuardLinks, RestackAndRewriteFollowingHeadReplaceAHardLink) {
    struct Case {
        const char* name;
        // Also takes the Repo, because the rewrite case asks git for the commit ids behind branch
        // names.
        std::function<bool(Repo&, git_repository*)> ours;
        std::function<void(Repo&)> git;
        // The text shared.txt holds on feat when it is hard linked, which must remain outside. It
        // also picks the history built below: "v2\n" stands for the rewrite case.
        const char* outside_text;
    };
    const std::vector<Case> cases = {
        {"restack onto a main that changed the file",
         [](Repo&, git_repository* repo) {
             return velmor_core::restack::restack(repo, "feat", "main", std::nullopt).ok();
         },
         [](Repo& r) { r.git({"rebase", "-q", "main"}); }, "v1\n"},
        {"rewrite dropping the commit that changed the file",
         [](Repo& r, git_repository* repo) {
             namespace rw = velmor_core::rewrite;
             // The range runs from main to feat, and feat~1 is the commit that turned v1 into v2.
             git_oid base, tip, drop;
             git_oid_fromstr(&base, r.rev("main").c_str());
             git_oid_fromstr(&tip, r.rev("feat").c_str());
             git_oid_fromstr(&drop, r.rev("feat~1").c_str());
             auto plan = rw::plan_for(repo, tip, base);
             if (!plan) return false;
             std::vector<rw::Step> steps;
             // Copies the plan, turning the step for feat~1 into a drop and keeping the rest. With
             // feat holding "change" then "more", only "more" remains on top of base, and
             // shared.txt goes back to v1. The twin gets the same from replaying feat~1..feat onto
             // feat~2.
             for (const auto& s : *plan) {
                 if (git_oid_equal(&s.commit(), &drop))
                     steps.push_back(rw::Step{rw::Step::Drop{drop}});
                 else
                     steps.push_back(s);
             }
             return velmor_core::rewrite::apply(repo, "feat", base, steps).ok();
         },
         [](Repo& r) { r.git({"rebase", "-q", "--onto", "feat~2", "feat~1", "feat"}); }, "v2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside, twin_outside;
        Repo ours, twin;
        for (auto* r : {&ours, &twin}) {
            r->write("shared.txt", "v1\n");
            r->commit("base");
            r->git({"checkout", "-q", "-b", "feat"});
            // Compared as a std::string, since comparing two char pointers would compare
            // addresses. In this branch feat itself makes the change; in the other one main does,
            // after feat has split off. Both end with HEAD on feat.
            if (std::string(c.outside_text) == "v2\n") {
                r->commit("change", "shared.txt", "v2\n");
                r->commit("more", "more.txt", "more\n");
            } else {
                r->commit("own", "own.txt", "own\n");
                r->git({"checkout", "-q", "main"});
                r->commit("change", "shared.txt", "v2\n");
                r->git({"checkout", "-q", "feat"});
            }
        }
        // Done after the histories are ready, because the checkouts above would replace the link.
        // The outside file gets the text already committed on feat, so the tree has no edit that
        // could stop the rebase.
        for (auto [r, o] : {std::pair{&ours, &outside}, std::pair{&twin, &twin_outside}}) {
            put(o->path() / "shared.txt", c.outside_text);
            r->remove("shared.txt");
            fs::create_hard_link(o->path() / "shared.txt", r->path() / "shared.txt");
        }
        {
            auto repo = velmor_test::open(ours);
            ASSERT_TRUE(c.ours(ours, repo.get()));
        }
        c.git(twin);
        EXPECT_EQ(slurp(outside.path() / "shared.txt"), c.outside_text);
        EXPECT_EQ(slurp(twin_outside.path() / "shared.txt"), c.outside_text);
        EXPECT_TRUE(regular_own_file(ours.path() / "shared.txt"));
        EXPECT_EQ(files(ours.path()), files(twin.path()));
        EXPECT_EQ(ours.git({"status", "--porcelain=v2", "-uall", "--ignored"}),
                  twin.git({"status", "--porcelain=v2", "-uall", "--ignored"}));
    }
}

// A merge stopped on sub/dir/f.txt; then sub is replaced by a link to an
// outside folder holding dir/f.txt.
TEST(WriteGuardLinks, AbortReplacesALinkInALeadingFolder) {
    TempDir outside, twin_outside;
    Repo ours, twin;
    for (auto [r, o] : {std::pair{&ours, &outside}, std::pair{&twin, &twin_outside}}) {
        r->commit("base", "sub/dir/f.txt", "base\n");
        r->git({"checkout", "-q", "-b", "side"});
        r->commit("theirs", "sub/dir/f.txt", "theirs\n");
        r->git({"checkout", "-q", "main"});
        r->commit("ours", "sub/dir/f.txt", "ours\n");
        // Both sides changed the same line, so the merge must stop. If it went through there would
        // be nothing to abort and the rest would prove nothing.
        ASSERT_NE(r->try_git({"merge", "side"}).status, 0);
        put(o->path() / "dir" / "f.txt", "precious\n");
        // Now sub/dir/f.txt leads to the outside dir/f.txt. The last part of the path is a plain
        // file there, so a check of that part alone would not notice the link higher up.
        fs::remove_all(r->path() / "sub");
        fs::create_symlink(o->path(), r->path() / "sub");
    }
    {
        auto repo = velmor_test::open(ours);
        auto aborted = velmor_core::conflict::abort(repo.get());
        ASSERT_TRUE(aborted) << aborted.error().text();
    }
    twin.git({"merge", "--abort"});
    EXPECT_EQ(slurp(outside.path() / "dir" / "f.txt"), "precious\n");
    EXPECT_EQ(slurp(twin_outside.path() / "dir" / "f.txt"), "precious\n");
    // symlink_status does not follow links, so this holds only if sub has become a real folder
    // again; a plain is_directory on the path would accept the link too.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(ours.path() / "sub")));
    EXPECT_EQ(ours.read("sub/dir/f.txt"), "ours\n");
    EXPECT_EQ(files(ours.path()), files(twin.path()));
    EXPECT_EQ(ours.git({"status", "--porcelain=v2", "-uall", "--ignored"}),
              twin.git({"status", "--porcelain=v2", "-uall", "--ignored"}));
}

// The folder d is real and the link stands in place of the file inside it. Discarding the whole
// folder must bring back d/f as a file and leave the link's target with its text.
TEST(WriteGuardLinks, DiscardOfAFolderReplacesALinkInsideIt) {
    TempDir outside, twin_outside;
    Repo ours, twin;
    for (auto [r, o] : {std::pair{&ours, &outside}, std::pair{&twin, &twin_outside}}) {
        r->commit("base", "d/f", "committed\n");
        put(o->path() / "mine", "mine\n");
        r->remove("d/f");
        fs::create_symlink(o->path() / "mine", r->path() / "d" / "f");
    }
    {
        auto repo = velmor_test::open(ours);
        auto discarded = wt::discard(repo.get(), "d");
        ASSERT_TRUE(discarded) << discarded.error().full();
    }
    // Restores both the index and the working tree from HEAD, which is the result our discard of d
    // is measured against.
    twin.git({"restore", "--source=HEAD", "--staged", "--worktree", "--", "d"});
    EXPECT_EQ(slurp(outside.path() / "mine"), "mine\n");
    EXPECT_EQ(slurp(twin_outside.path() / "mine"), "mine\n");
    EXPECT_EQ(files(ours.path()), files(twin.path()));
}

// ---------------------------------------------------------------- refusals

// A hostile state, the branch the switching commands go to, and the commands
// that must refuse in it, changing nothing.
struct Hostile {
    const char* name;
    // Builds the state in a fresh repository; the second argument is a folder for what must lie
    // outside it, such as a linked worktree.
    std::function<void(Repo&, TempDir&)> make;
    const char* branch;
    // Names that run_command knows; any other name fails the test.
    std::vector<std::string> refusing;
    const char* text;  // part of every refusal's text, when all share one
};

// Built once and shared. TextsNameWhatStandsInTheWay picks states 0, 2 and 3 by position, so a new
// state belongs at the end of the list.
const std::vector<Hostile>& hostile_states() {
    static const std::vector<Hostile> states = {
        {"stopped merge, resolved",
         [](Repo& r, TempDir&) {
             r.commit("base", "f.txt", "base\n");
             r.git({"branch", "elsewhere"});
             r.git({"checkout", "-q", "-b", "topic"});
             r.commit("topic", "f.txt", "topic\n");
             r.git({"checkout", "-q", "main"});
             r.commit("main", "f.txt", "main\n");
             ASSERT_NE(r.try_git({"merge", "topic"}).status, 0);
             // Resolving and staging leaves no conflicted entry in the index. A command that
             // looked only for conflicts would go ahead, while MERGE_HEAD still says a merge is
             // under way.
             r.write("f.txt", "resolved\n");
             r.git({"add", "f.txt"});
         },
         "elsewhere",
         {"checkout", "checkout_stashing", "checkout_commit", "create_branch", "amend", "stash_push"},
         "while merging"},
        {"stopped rebase",
         [](Repo& r, TempDir&) {
             r.commit("base", "f.txt", "base\n");
             r.git({"branch", "elsewhere"});
             r.git({"checkout", "-q", "-b", "topic"});
             r.commit("topic", "f.txt", "topic\n");
             r.git({"checkout", "-q", "main"});
             r.commit("main", "f.txt", "main\n");
             r.git({"checkout", "-q", "topic"});
             // The rebase stops on f.txt, with HEAD detached on main's commit and a conflict in
             // the index.
             ASSERT_NE(r.try_git({"rebase", "main"}).status, 0);
         },
         "elsewhere",
         {"checkout", "checkout_commit", "create_branch", "amend", "stash_push"},
         "while rebasing"},
        {"folder replaced by a file, an untracked file in it",
         [](Repo& r, TempDir&) {
             r.commit("base", "d/t", "tracked\n");
             r.git({"checkout", "-q", "-b", "other"});
             r.git({"rm", "-q", "-r", "d"});
             r.commit("file", "d", "now a file\n");
             r.git({"checkout", "-q", "main"});
             // On other, d is a file, so switching there means removing the folder d. Git can
             // bring back d/t from the commit, but d/u exists nowhere else.
             r.write("d/u", "untracked\n");
         },
         "other",
         {"checkout", "merge", "checkout_commit", "create_branch"},
         nullptr},
        {"branch held by another worktree",
         [](Repo& r, TempDir& t) {
             r.commit("base", "a", "a\n");
             r.git({"checkout", "-q", "-b", "feat"});
             r.commit("feat", "featfile", "feat\n");
             r.write("a", "feat's a\n");
             r.commit("feat a");
             r.git({"checkout", "-q", "main"});
             // The linked worktree lives in the scratch folder and keeps feat checked out while
             // this repository stays on main.
             r.git({"worktree", "add", "-q", (t.path() / "linked").string(), "feat"});
             // Gives checkout_stashing something to stash, so the test can tell that the refusal
             // comes before a stash is made.
             r.write("a", "edited\n");
         },
         "feat",
         {"checkout", "checkout_stashing"},
         "is checked out in another worktree ("},
        {"nested repository in an untracked folder",
         [](Repo& r, TempDir&) {
             r.commit("base", "tracked.txt", "tracked\n");
             // other points at the same commit as main, so nothing in the two trees can cause the
             // refusal; the nested repository is the reason left.
             r.git({"branch", "other"});
             fs::create_directories(r.path() / "vendor" / "lib");
             velmor_test::run({"git", "init", "-q"}, r.path() / "vendor" / "lib");
             put(r.path() / "vendor" / "lib" / "code.c", "int x;\n");
             velmor_test::run({"git", "add", "."}, r.path() / "vendor" / "lib");
             // The identity is given on the command line, so the commit does not depend on the
             // machine's git settings.
             velmor_test::run({"git", "-c", "user.name=n", "-c", "user.email=n@e", "commit", "-qm", "lib"},
                              r.path() / "vendor" / "lib");
             r.write("tracked.txt", "edited\n");
         },
         "other",
         {"checkout_stashing", "stash_push"},
         "a repository of its own"},
        {"skip-worktree file with local content",
         [](Repo& r, TempDir&) {
             r.commit("base", "config.ini", "setting=default\n");
             r.commit("more", "other.txt", "other\n");
             r.git({"branch", "other"});
             r.write("config.ini", "setting=local\n");
             // Once marked, the file's local content no longer shows in git's status, so a command
             // that trusts status alone would not know there is something to lose. The edit to
             // other.txt below is the change that does show.
             r.git({"update-index", "--skip-worktree", "config.ini"});
             r.write("other.txt", "edited\n");
         },
         "other",
         {"checkout_stashing", "stash_push", "restack_stashing", "reset_hard"},
         "skip-worktree"},
        {"sparse checkout",
         [](Repo& r, TempDir&) {
             r.write("a/f", "a\n");
             r.write("b/g", "g\n");
             r.commit("base");
             r.git({"branch", "other"});
             // Takes b/g off the disk and marks its index entry skip-worktree. Its absence is then
             // not a deletion, and a/f remains to be edited.
             r.git({"sparse-checkout", "set", "a"});
             r.write("a/f", "edited\n");
         },
         "other",
         {"checkout_stashing", "stash_push", "restack_stashing"},
         "outside the sparse checkout"},
    };
    return states;
}

// Runs the named command; answers the refusal's text, or none when it did
// what it was asked.
std::optional<std::string> run_command(const std::string& name, git_repository* repo, const std::string& branch) {
    // Serves the results whose error has a `message`. The restack and amend errors are asked for
    // text() instead, so those two commands have their own branches below.
    auto text = [](const auto& result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return std::string(result.error().message);
    };
    if (name == "checkout") {
        // A checkout ends in one of three ways: an error, a valid result that is blocked, or done.
        // The blocked one counts as a refusal here and names its first path, as in "blocked: d"
        // for the folder that became a file.
        auto r = wt::checkout(repo, branch);
        if (!r) return r.error().message;
        if (r->blocked()) return "blocked: " + (r->blocked()->paths.empty() ? std::string() : r->blocked()->paths[0]);
        return std::nullopt;
    }
    if (name == "checkout_stashing") return text(wt::checkout_stashing(repo, branch));
    if (name == "merge") return text(wt::merge(repo, branch));
    if (name == "checkout_commit") return text(wt::checkout_commit(repo, branch));
    if (name == "create_branch") return text(wt::create_branch(repo, "made-here", branch, true));
    if (name == "stash_push") return text(wt::stash_push(repo, std::nullopt));
    // The target is HEAD itself, so no commit changes and only the files and the index are at
    // stake.
    if (name == "reset_hard") return text(wt::reset_to(repo, "HEAD", "hard"));
    if (name == "restack_stashing") {
        auto r = velmor_core::restack::restack_stashing(repo, "main", branch, std::nullopt);
        if (r) return std::nullopt;
        return r.error().text();
    }
    if (name == "amend") {
        auto r = velmor_core::rewrite::amend(repo, std::nullopt);
        if (r) return std::nullopt;
        return r.error().text();
    }
    // A misspelt command must not pass for one that worked, so it fails the test on its own.
    ADD_FAILURE() << "no command " << name;
    return std::nullopt;
}

// Each pair of state and command starts from a new repository, so one command's effects cannot
// spoil the next check. The snapshot is taken before our code opens the repository and again after
// the handle is gone.
TEST(WriteGuardRefusals, EveryWriteRefusesAndChangesNothing) {
    for (const auto& state : hostile_states()) {
        for (const auto& command : state.refusing) {
            SCOPED_TRACE(std::string(state.name) + ": " + command);
            TempDir scratch;
            Repo r;
            state.make(r, scratch);
            const std::string before = snapshot(r);
            std::optional<std::string> refused;
            {
                auto repo = velmor_test::open(r);
                refused = run_command(command, repo.get(), state.branch);
            }
            // Records the failure and goes on, so one command that wrongly succeeds does not hide
            // the results of the others.
            if (!refused) {
                ADD_FAILURE() << "the command did its work";
                continue;
            }
            if (state.text) {
                EXPECT_NE(refused->find(state.text), std::string::npos) << *refused;
            }
            EXPECT_EQ(snapshot(r), before);
            // None of the states makes a stash, so an entry here would have come from the refused
            // command.
            EXPECT_TRUE(r.git({"stash", "list"}).empty());
            // The snapshot holds the branch HEAD names but not the other branches. A branch made
            // before the refusal would not show there, so it is looked up by name.
            if (command == "create_branch" && std::string(state.name).starts_with("stopped")) {
                EXPECT_NE(r.try_git({"rev-parse", "--verify", "-q", "refs/heads/made-here"}).status, 0);
            }
        }
    }
}

// Pins the exact wording for three of the states above, including the path of the other worktree
// and the advice at the end.
TEST(WriteGuardRefusals, TextsNameWhatStandsInTheWay) {
    TempDir scratch;
    Repo r;
    hostile_states()[3].make(r, scratch);
    auto repo = velmor_test::open(r);
    auto switched = wt::checkout(repo.get(), "feat");
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message, "the branch feat is checked out in another worktree (" +
                                            (scratch.path() / "linked").string() +
                                            ") — switch that worktree to another branch first");

    Repo merging;
    hostile_states()[0].make(merging, scratch);
    auto m = velmor_test::open(merging);
    auto blocked = wt::checkout(m.get(), "elsewhere");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "cannot switch branch while merging — conclude or abort the merge first");

    Repo folder;
    hostile_states()[2].make(folder, scratch);
    auto f = velmor_test::open(folder);
    auto visit = wt::checkout_commit(f.get(), "other");
    ASSERT_FALSE(visit);
    EXPECT_EQ(visit.error().message,
              "updating d would lose the untracked files in it, so nothing was changed — move them away first");
    // The same obstacle is reported in two ways: visiting a commit gives an error with a sentence,
    // while switching branch gives a valid result that lists the paths in the way.
    auto sw = wt::checkout(f.get(), "other");
    ASSERT_TRUE(sw && sw->blocked());
    EXPECT_EQ(sw->blocked()->paths, std::vector<std::string>{"d"});
}

// ---------------------------------------------------------------- marks kept

// Resets and undo keep skip-worktree marks and leave those files alone, as
// git does.
TEST(WriteGuardSkipWorktree, ResetsKeepTheMarksAsGitDoes) {
    struct Case {
        const char* name;
        // Chooses where the skip-worktree mark comes from: a sparse checkout that takes b/g off
        // the disk, or a mark set by hand on config.ini, which keeps its local text.
        bool sparse;
        std::function<bool(Repo&, git_repository*)> ours;
        std::vector<std::string> git;
    };
    const std::vector<Case> cases = {
        {"mixed reset, sparse", true,
         [](Repo&, git_repository* repo) { return wt::reset_to(repo, "HEAD~1", "mixed").ok(); },
         {"reset", "-q", "--mixed", "HEAD~1"}},
        {"hard reset, sparse", true,
         [](Repo&, git_repository* repo) { return wt::reset_to(repo, "HEAD~1", "hard").ok(); },
         {"reset", "-q", "--hard", "HEAD~1"}},
        {"mixed reset, local skip-worktree file", false,
         [](Repo&, git_repository* repo) { return wt::reset_to(repo, "HEAD~1", "mixed").ok(); },
         {"reset", "-q", "--mixed", "HEAD~1"}},
        {"undo keeping changes, sparse", true,
         [](Repo& r, git_repository* repo) {
             // Undo takes a commit id, not a name, so git resolves HEAD~1 first. With changes kept
             // it has to end where a mixed reset does, which is what the twin runs.
             git_oid id;
             git_oid_fromstr(&id, r.rev("HEAD~1").c_str());
             return velmor_core::undo::apply(repo, id, true).ok();
         },
         {"reset", "-q", "--mixed", "HEAD~1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repo ours, twin;
        for (auto* r : {&ours, &twin}) {
            r->write("a/f", "a\n");
            r->write("b/g", "g\n");
            r->write("config.ini", "setting=default\n");
            r->commit("base");
            // Only a/f differs between the two commits, so the reset has to change that one index
            // entry. The marked entry is the same in both and must come through with its mark.
            r->commit("second", "a/f", "a2\n");
            if (c.sparse) {
                r->git({"sparse-checkout", "set", "a"});
            } else {
                r->write("config.ini", "setting=local\n");
                r->git({"update-index", "--skip-worktree", "config.ini"});
            }
        }
        {
            auto repo = velmor_test::open(ours);
            ASSERT_TRUE(c.ours(ours, repo.get()));
        }
        twin.git(c.git);
        // An index rebuilt from the commit without its marks would show H where git shows S, and
        // the status below would then report b/g as deleted or config.ini as modified.
        EXPECT_EQ(ours.git({"ls-files", "-s", "-t"}), twin.git({"ls-files", "-s", "-t"}));
        EXPECT_EQ(ours.git({"status", "--porcelain=v2", "-uall", "--ignored"}),
                  twin.git({"status", "--porcelain=v2", "-uall", "--ignored"}));
        EXPECT_EQ(files(ours.path()), files(twin.path()));
    }
}

// Branch feature adds b/new.txt and edits a/f; the checkout is sparse on a
// and a/f is edited: only a/f's change is absorbed, and the files outside
// keep their marks.
TEST(WriteGuardSkipWorktree, AbsorbLeavesFilesOutsideTheSparseCheckoutAlone) {
    Repo r;
    r.write("a/f", "one\ntwo\nthree\n");
    r.write("b/g", "g\n");
    r.commit("base");
    r.git({"checkout", "-q", "-b", "feature"});
    r.write("b/new.txt", "new\n");
    r.write("a/f", "one\nTWO\nthree\n");
    r.commit("feature");
    // After this b/g and b/new.txt are no longer on disk. Read without their marks they would look
    // like deletions waiting to be absorbed.
    r.git({"sparse-checkout", "set", "a"});
    // Changes the line that the feature commit itself wrote, TWO to TWO!, so the edit has a commit
    // in main..feature to go into.
    r.write("a/f", "one\nTWO!\nthree\n");
    const std::string marks = r.git({"ls-files", "-t"});

    auto repo = velmor_test::open(r);
    git_oid base;
    git_oid_fromstr(&base, r.rev("main").c_str());
    auto plan = velmor_core::absorb::plan(repo.get(), base);
    ASSERT_TRUE(plan) << plan.error().text();
    // Both lists are checked, because a file outside the sparse checkout could turn up as a hunk
    // with a target or as one that found no place.
    for (const auto& t : plan->targets)
        for (const auto& h : t.hunks) EXPECT_EQ(h.path, "a/f");
    for (const auto& u : plan->unplaced) EXPECT_EQ(u.path, "a/f");
    ASSERT_EQ(plan->targets.size(), 1u);
    auto applied = velmor_core::absorb::apply(repo.get(), *plan);
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(r.git({"ls-files", "-t"}), marks);
    // An empty status means the edit to a/f now lies in the commit and the files that are not on
    // disk are not reported as deleted.
    EXPECT_EQ(r.git({"status", "--porcelain", "-uall"}), "");
    // The commit was rewritten to take the edit in, and its new tree must still hold the file that
    // was never on disk during the work.
    EXPECT_EQ(r.git({"show", "HEAD:b/new.txt"}), "new\n");
}

}  // namespace
