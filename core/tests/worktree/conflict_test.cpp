// The conflict model against git: operations stopped by git itself, the
// index's conflict stages, the sides git shows, regions of the files git
// wrote, and resolving, concluding and aborting compared with what git does
// in a twin of the same repository.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "stopped.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/conflict.hpp"

namespace fs = std::filesystem;
namespace conflict = velmor_core::conflict;
using conflict::Side;
using velmor_test::chomp;
using velmor_test::Repo;
using velmor_test::Stop;

namespace {

std::string error_text(const conflict::Error& e) { return e.text(); }

std::string head(Repo& r) { return r.rev("HEAD"); }

// Everything a user could lose or notice: status, the index, HEAD, the
// bytes of every file in the working tree.
std::string snapshot(Repo& r) {
    // The three git outputs carry the index with its stages and object ids, and -uall lists every
    // untracked file instead of only its folder. As the HEAD id is part of the text, snapshots of
    // twin repositories match only when both histories hash to the same commit.
    std::string out = r.git({"status", "--porcelain=v1", "-uall"}) + "|" + r.git({"ls-files", "-s"}) + "|" +
                      r.rev("HEAD") + "|";
    for (const auto& e : fs::recursive_directory_iterator(r.path())) {
        auto rel = e.path().lexically_relative(r.path()).string();
        // Drops the Git folder itself and everything below it, yet keeps names that merely begin
        // alike: ".gitattributes" is neither ".git" nor starts with ".git/", so it stays in the
        // snapshot. Operation state is therefore not covered here, and tests that care about it
        // ask in_progress.
        if (rel == ".git" || rel.rfind(".git/", 0) == 0) continue;
        // The link test has to come first, because is_regular_file follows links and would record
        // a link to a file as a copy of that file. A link to a folder is recorded by its target
        // and not walked into.
        if (e.is_symlink())
            out += rel + " -> " + fs::read_symlink(e.path()).string() + "\n";
        else if (e.is_regular_file())
            out += rel + ": " + velmor_test::slurp(e.path()) + "\n";
    }
    return out;
}

bool in_progress(Repo& r) {
    // Git leaves one or more of these in its folder while an operation is stopped; "sequencer"
    // belongs to picks and reverts of several commits. Bisect state is not in the list, so a
    // running bisect does not count as in progress.
    for (const char* name : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "rebase-apply",
                             "sequencer"})
        if (fs::exists(r.path() / ".git" / name)) return true;
    return false;
}

// Git numbers the sides of a conflict 1 for the base, 2 for ours and 3 for theirs, while stage 0
// is an entry without conflict. A side that is neither Base nor Ours falls through to 3.
std::string stage_of(Side s) { return s == Side::Base ? "1" : s == Side::Ours ? "2" : "3"; }

// Reads a stage with git itself, for example ":2:a.txt" for our side. A failing git show becomes
// nullopt, which lets a missing stage compare equal to the empty optional that conflict::side
// gives. The output is not chomped, so a lost or added final line feed shows as a difference.
std::optional<std::string> git_show_stage(Repo& r, const std::string& path, Side s) {
    auto run = r.try_git({"show", ":" + stage_of(s) + ":" + path});
    if (run.status != 0) return std::nullopt;
    return run.out;
}

// Region values as one compact text: "S[a|b]" settled, "H[ours|..][theirs][base or -]".
std::string describe(const std::optional<std::vector<conflict::Region>>& regions) {
    // No regions at all must stay apart from an empty list: the first prints "absent", the second
    // an empty string.
    if (!regions) return "absent";
    auto join = [](const std::vector<std::string>& lines) {
        std::string s = "[";
        for (size_t i = 0; i < lines.size(); ++i) s += (i ? "|" : "") + lines[i];
        return s + "]";
    };
    std::string out;
    for (const auto& r : *regions) {
        if (const auto* s = std::get_if<conflict::Region::Settled>(&r.value)) {
            out += "S" + join(s->lines);
        } else {
            const auto& h = std::get<conflict::Region::Hunk>(r.value);
            // A hunk without a base section prints "-", one whose base section is there but holds
            // no lines prints "[]". So "H[x][y]-" comes from merge style markers and "H[x][y][]"
            // from diff3 markers around an addition.
            out += "H" + join(h.ours) + join(h.theirs) + (h.base ? join(*h.base) : "-");
        }
    }
    return out;
}

std::string mode_of(Repo& r, const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, where stat would report the file it points to. Of the
    // permissions just the owner's execute bit is read, matching git, which records regular files
    // as either 100644 or 100755.
    if (::lstat((r.path() / path).c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link";
    return (st.st_mode & S_IXUSR) ? "exec" : "file";
}

}  // namespace

// ---------------------------------------------------------------- reading

TEST(ConflictModel, OperationAndListFollowWhatGitStopped) {
    struct Case {
        Stop stop;
        conflict::Operation operation;
    };
    // Six stops map to five operations, as both rebase stops have to read as a rebase. Git keeps
    // the state of am and of its apply-based rebase in the same rebase-apply folder, so finding
    // that folder is not enough to tell a patch application from a rebase.
    const Case cases[] = {
        {Stop::Merge, conflict::Operation::Merge},        {Stop::CherryPick, conflict::Operation::CherryPick},
        {Stop::Revert, conflict::Operation::Revert},      {Stop::Am, conflict::Operation::ApplyPatch},
        {Stop::Rebase, conflict::Operation::Rebase},      {Stop::RebaseApply, conflict::Operation::Rebase},
    };
    for (const auto& c : cases) {
        Repo r;
        velmor_test::stop(r, c.stop);
        auto repo = velmor_test::open(r);
        EXPECT_EQ(conflict::operation(repo.get()), c.operation) << int(c.stop);
        auto listed = conflict::list(repo.get());
        ASSERT_TRUE(listed) << listed.error().text();
        std::map<std::string, std::string> ours;
        for (const auto& f : *listed) {
            // Writes the present stages as ascending digits, the form unmerged_stages gives for
            // the same path. A file changed on both sides becomes "123", one that our side deleted
            // "13", one added on both sides "23".
            std::string stages = std::string(f.has_base ? "1" : "") + (f.has_ours ? "2" : "") + (f.has_theirs ? "3" : "");
            ours[f.path] = stages;
            // The order of the tests matters: a missing base decides first, whatever the sides
            // are. With a base present, "13" is DeletedHere, "12" is DeletedThere and "123" falls
            // through to BothChanged.
            conflict::ConflictKind expected = !f.has_base                  ? conflict::ConflictKind::BothAdded
                                              : !f.has_ours && f.has_theirs ? conflict::ConflictKind::DeletedHere
                                              : f.has_ours && !f.has_theirs ? conflict::ConflictKind::DeletedThere
                                                                            : conflict::ConflictKind::BothChanged;
            EXPECT_EQ(f.kind, expected) << f.path;
        }
        EXPECT_EQ(ours, velmor_test::unmerged_stages(r)) << int(c.stop);
        // The map used above sorts by itself and so hides the order of the list, which is why the
        // list is checked directly. Paths compare byte by byte, so "a.txt" comes before "both
        // added.txt".
        EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                                   [](const auto& a, const auto& b) { return a.path < b.path; }));
    }
}

TEST(ConflictModel, KindsOfTheMergeFixture) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    auto repo = velmor_test::open(r);
    auto listed = conflict::list(repo.get());
    ASSERT_TRUE(listed);
    std::map<std::string, conflict::ConflictKind> kinds;
    for (const auto& f : *listed) kinds[f.path] = f.kind;
    // dh.txt is missing on their side and dt.txt on ours, so their kinds name the side that
    // deleted. Comparing whole maps also fails on an extra conflicted path, not just on a wrong
    // kind.
    std::map<std::string, conflict::ConflictKind> expected = {
        {"a.txt", conflict::ConflictKind::BothChanged},
        {"both added.txt", conflict::ConflictKind::BothAdded},
        {"dh.txt", conflict::ConflictKind::DeletedThere},
        {"dt.txt", conflict::ConflictKind::DeletedHere},
        {"sub/z.txt", conflict::ConflictKind::BothChanged},
    };
    EXPECT_EQ(kinds, expected);
}

TEST(ConflictModel, NothingInProgressAndBisectAreNone) {
    Repo r;
    r.commit("one", "a.txt", "1\n");
    r.commit("two", "a.txt", "2\n");
    {
        // The inner block closes this handle before the bisect starts, so the check after it runs
        // on a repository opened with the bisect state already in place. Before that, an empty
        // list has to come back as a success, not as an error.
        auto repo = velmor_test::open(r);
        EXPECT_EQ(conflict::operation(repo.get()), conflict::Operation::None);
        auto listed = conflict::list(repo.get());
        ASSERT_TRUE(listed);
        EXPECT_TRUE(listed->empty());
    }
    // A bisect leaves state in the Git folder but has nothing to conclude or abort, so it has to
    // read as None.
    r.git({"bisect", "start", "HEAD", "HEAD~1"});
    auto repo = velmor_test::open(r);
    EXPECT_EQ(conflict::operation(repo.get()), conflict::Operation::None);
}

TEST(ConflictModel, SidesEqualGitShowOfTheStages) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    // A binary file conflicted too: no text form on any side.
    auto repo = velmor_test::open(r);
    // The last two paths have no conflict stages: keep.txt is tracked without a conflict and
    // nothing.txt is in no stage. Both must give a successful result that holds no text, just as
    // dh.txt does for Theirs.
    for (const char* path : {"a.txt", "both added.txt", "dh.txt", "dt.txt", "sub/z.txt", "keep.txt", "nothing.txt"}) {
        for (Side s : {Side::Base, Side::Ours, Side::Theirs}) {
            auto ours = conflict::side(repo.get(), path, s);
            ASSERT_TRUE(ours) << ours.error().text();
            EXPECT_EQ(*ours, git_show_stage(r, path, s)) << path << " stage " << stage_of(s);
        }
    }
}

TEST(ConflictModel, BinarySideHasNoText) {
    Repo r;
    // The length is passed because the literal contains a NUL, at which a plain C string would
    // end: 4 bytes, the NUL and 5 more make 10. Git takes content with a NUL near its start as
    // binary.
    r.commit("base", "blob.bin", std::string("base\0bytes", 10));
    r.git({"switch", "-q", "-c", "side"});
    r.commit("side", "blob.bin", std::string("side\0bytes", 10));
    r.git({"switch", "-q", "main"});
    r.commit("main", "blob.bin", std::string("main\0bytes", 10));
    r.try_git({"merge", "side"});
    auto repo = velmor_test::open(r);
    for (Side s : {Side::Base, Side::Ours, Side::Theirs}) {
        auto text = conflict::side(repo.get(), "blob.bin", s);
        ASSERT_TRUE(text);
        // There are two layers to the result: the call succeeded, checked above, and the optional
        // inside is empty. All three stages exist here, so empty means that the side is not text,
        // where in the test before it meant that the side is absent.
        EXPECT_FALSE(*text) << stage_of(s);
    }
}

TEST(ConflictRegions, FilesGitWroteCarryTheirSides) {
    struct Case {
        const char* what;
        std::string style;
        std::string base, ours, theirs;
        std::string expected;
    };
    // In the fourth case the four unchanged lines between the two edits keep git from joining them
    // into one conflict. That case also shows that no empty settled region is reported before a
    // conflict at the start or after one at the end. The CR LF case expects lines without their
    // CR, so callers cannot learn the line ending from the regions.
    const Case cases[] = {
        {"merge style", "merge", "a\nb\nc\nd\n", "a\nB ours\nc\nd\n", "a\nB theirs\nc\nd\n",
         "S[a]H[B ours][B theirs]-S[c|d]"},
        {"diff3 carries the base", "diff3", "a\nb\nc\nd\n", "a\nB ours\nc\nd\n", "a\nB theirs\nc\nd\n",
         "S[a]H[B ours][B theirs][b]S[c|d]"},
        {"CR LF lines lose their CR", "merge", "a\r\nb\r\nc\r\n", "a\r\nB ours\r\nc\r\n", "a\r\nB theirs\r\nc\r\n",
         "S[a]H[B ours][B theirs]-S[c]"},
        {"conflict at the start and the end", "merge", "x\n1\n2\n3\n4\ny\n", "X ours\n1\n2\n3\n4\nY ours\n",
         "X theirs\n1\n2\n3\n4\nY theirs\n", "H[X ours][X theirs]-S[1|2|3|4]H[Y ours][Y theirs]-"},
        {"diff3 with an empty base section", "diff3", "m\n", "m\nadded ours\n", "m\nadded theirs\n",
         "S[m]H[added ours][added theirs][]"},
    };
    for (const auto& c : cases) {
        Repo r;
        // Set in the repository's own configuration and before the merge, so the shape of the
        // markers does not depend on the user's global settings.
        r.git({"config", "merge.conflictStyle", c.style});
        r.commit("base", "f.txt", c.base);
        r.git({"switch", "-q", "-c", "side"});
        r.commit("side", "f.txt", c.theirs);
        r.git({"switch", "-q", "main"});
        r.commit("main", "f.txt", c.ours);
        // Without this check a merge that went through cleanly would leave no markers, and the
        // failure would look like a parsing error.
        ASSERT_NE(r.try_git({"merge", "side"}).status, 0) << c.what;
        auto repo = velmor_test::open(r);
        EXPECT_EQ(describe(conflict::regions(repo.get(), "f.txt")), c.expected) << c.what;
    }
}

TEST(ConflictRegions, MarkerGrammar) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // A marker is seven equal signs at the start of a line, with or without a label. Outside a
    // conflict "=======" is ordinary text, since documents use it as an underline, but a stray end
    // or base marker makes the whole file absent, not just the part around it. CR is removed as
    // part of CR LF alone, so "end\r" at the very end keeps it.
    const Case cases[] = {
        {"plain", "a\n<<<<<<< ours\no\n=======\nt\n>>>>>>> theirs\nb\n", "S[a]H[o][t]-S[b]"},
        {"label right after the marker", "<<<<<<<HEAD\no\n=======\nt\n>>>>>>>side\n", "H[o][t]-"},
        {"six signs are an ordinary line", "<<<<<<\n<<<<<<< x\no\n=======\nt\n>>>>>>> y\n", "S[<<<<<<]H[o][t]-"},
        {"separator outside a conflict is settled", "=======\n<<<<<<<\n=======\n>>>>>>>\n", "S[=======]H[][]-"},
        {"end marker outside a conflict", "a\n>>>>>>> x\n", "absent"},
        {"base marker outside a conflict", "a\n||||||| x\n", "absent"},
        {"second separator in theirs", "<<<<<<<\no\n=======\nt\n=======\n>>>>>>>\n", "absent"},
        {"start marker inside a conflict", "<<<<<<<\no\n<<<<<<<\n=======\n>>>>>>>\n", "absent"},
        {"ends inside a conflict", "<<<<<<<\no\n=======\nt\n", "absent"},
        {"no markers left", "resolved by hand\n", "absent"},
        {"adjacent conflicts", "<<<<<<<\n1\n=======\n2\n>>>>>>>\n<<<<<<<\n3\n=======\n4\n>>>>>>>\n", "H[1][2]-H[3][4]-"},
        {"last line without a line feed", "<<<<<<<\no\n=======\nt\n>>>>>>>\nend", "H[o][t]-S[end]"},
        {"carriage return at the very end stays", "<<<<<<<\no\n=======\nt\n>>>>>>>\nend\r", "H[o][t]-S[end\r]"},
        {"not UTF-8", "<<<<<<<\ncaf\xe9\n=======\nt\n>>>>>>>\n", "absent"},
    };
    // One stopped merge serves all cases. Just the working file is rewritten, so a.txt stays
    // conflicted in the index and the outcome depends on its text alone. The handle stays open
    // throughout, which means the file has to be read anew at each call.
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    auto repo = velmor_test::open(r);
    for (const auto& c : cases) {
        r.write("a.txt", c.text);
        EXPECT_EQ(describe(conflict::regions(repo.get(), "a.txt")), c.expected) << c.what;
    }
}

TEST(ConflictRegions, OnlyConflictedPathsInsideTheWorkingTree) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    fs::create_directories(r.path() / "elsewhere");
    velmor_test::write_file(r.path() / "elsewhere" / "z.txt", "<<<<<<<\no\n=======\nt\n>>>>>>>\n");
    // keep.txt gets well-formed markers although it is not conflicted, and elsewhere/z.txt above
    // gets them too. Whoever read either file would report a hunk, so "absent" proves that the
    // path was turned down and not that the text failed to parse.
    r.write("keep.txt", "<<<<<<<\no\n=======\nt\n>>>>>>>\n");
    auto repo = velmor_test::open(r);
    // Shows that sub/z.txt has regions while its folder is real, so the "absent" at the end of the
    // test can be put down to the link.
    ASSERT_NE(describe(conflict::regions(repo.get(), "sub/z.txt")), "absent");
    // Several of these spellings lead to a.txt or sub/z.txt on disk, yet the index knows those
    // files under one exact path each. "sub/../a.txt" must therefore be refused and not normalized
    // to "a.txt".
    for (const char* path : {"", "/a.txt", "./a.txt", "sub/../a.txt", "sub//z.txt", ".git/MERGE_MSG",
                             "keep.txt", "missing.txt"})
        EXPECT_EQ(describe(conflict::regions(repo.get(), path)), "absent") << path;
    // A conflicted path behind a link to another folder is not read.
    fs::remove_all(r.path() / "sub");
    // The index still lists sub/z.txt as conflicted and the linked file holds valid markers, so
    // nothing but the link in the path can be the reason for the refusal.
    fs::create_directory_symlink(r.path() / "elsewhere", r.path() / "sub");
    EXPECT_EQ(describe(conflict::regions(repo.get(), "sub/z.txt")), "absent");
}

TEST(ConflictRegions, LatinOneFileHasNoRegions) {
    Repo r;
    // Byte E9 opens a three-byte sequence in UTF-8, and here a line feed follows it, so the text
    // is invalid. In Latin-1 the same byte is a complete letter.
    r.commit("base", "l.txt", "caf\xe9\nb\n");
    r.git({"switch", "-q", "-c", "side"});
    r.commit("side", "l.txt", "caf\xe9\nB theirs \xe9\n");
    r.git({"switch", "-q", "main"});
    r.commit("main", "l.txt", "caf\xe9\nB ours \xe9\n");
    ASSERT_NE(r.try_git({"merge", "side"}).status, 0);
    std::string before = r.read("l.txt");
    auto repo = velmor_test::open(r);
    EXPECT_EQ(describe(conflict::regions(repo.get(), "l.txt")), "absent");
    EXPECT_EQ(r.read("l.txt"), before);
}

// ---------------------------------------------------------------- resolving

// Taking a side leaves what `git checkout --SIDE -- f && git add f` leaves.
TEST(ConflictTake, SideAsGitCheckoutAndAddLeaveIt) {
    struct Case {
        const char* path;
        Side side;
    };
    // Each case takes a side that exists in the index. The sides that are missing, such as Theirs
    // for dh.txt, are refused and belong to the refusal test below.
    const Case cases[] = {
        {"a.txt", Side::Ours},   {"a.txt", Side::Theirs},   {"both added.txt", Side::Theirs},
        {"dh.txt", Side::Ours},  {"dt.txt", Side::Theirs},  {"sub/z.txt", Side::Theirs},
    };
    for (const auto& c : cases) {
        Repo ours, git;
        velmor_test::stop(ours, Stop::Merge);
        velmor_test::stop(git, Stop::Merge);
        // Checkout with a side writes that stage into the working tree but leaves the conflict in
        // the index; the add that follows replaces the stages with a single entry. One call of
        // take has to do the work of both commands.
        git.git({"checkout", c.side == Side::Ours ? "--ours" : "--theirs", "--", c.path});
        git.git({"add", "--", c.path});
        auto repo = velmor_test::open(ours);
        auto taken = conflict::take(repo.get(), c.path, c.side);
        ASSERT_TRUE(taken) << c.path << ": " << taken.error().text();
        // Comparing the whole repository also catches a take that touched another conflicted file
        // or dropped its stages.
        EXPECT_EQ(snapshot(ours), snapshot(git)) << c.path << " " << stage_of(c.side);
    }
}

TEST(ConflictTake, ModeAndFiltersOfTheStage) {
    // Their side makes the script executable and turns the link into a new
    // link; the text file is checked out with CR LF by its attributes.
    auto build = [](Repo& r) {
        // With eol=crlf git stores line feeds and writes CR LF on checkout. The bytes of a stage
        // are thus not the bytes that belong in the working tree, and copying them unchanged would
        // differ from git.
        r.write(".gitattributes", "*.txt text eol=crlf\n");
        r.write("run.sh", "echo base\n");
        r.write("t.txt", "one\nbase\n");
        r.commit("base");
        r.git({"switch", "-q", "-c", "side"});
        r.write("run.sh", "echo theirs\n");
        // The bit is added on the side branch alone, so taking theirs has to bring the mode along
        // with the content. A build that wrote just the bytes could leave run.sh without it.
        fs::permissions(r.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
        fs::create_symlink("t.txt", r.path() / "link");
        r.write("t.txt", "one\ntheirs\n");
        r.commit("side");
        r.git({"switch", "-q", "main"});
        r.write("run.sh", "echo ours\n");
        r.write("link", "a plain file on main\n");
        r.write("t.txt", "one\nours\n");
        r.commit("main");
        // An ASSERT inside a lambda returns from the lambda and not from the test. If the merge
        // came out clean, the failure is recorded here and the rest of the test still runs.
        ASSERT_NE(r.try_git({"merge", "side"}).status, 0);
    };
    Repo ours, git;
    build(ours);
    build(git);
    auto repo = velmor_test::open(ours);
    for (const char* path : {"run.sh", "link", "t.txt"}) {
        git.git({"checkout", "--theirs", "--", path});
        git.git({"add", "--", path});
        auto taken = conflict::take(repo.get(), path, Side::Theirs);
        ASSERT_TRUE(taken) << path << ": " << taken.error().text();
    }
    // The snapshot sees permissions only by way of git's status and index, so the mode on disk is
    // checked on its own.
    EXPECT_EQ(mode_of(ours, "run.sh"), "exec");
    EXPECT_EQ(mode_of(ours, "link"), "link");
    EXPECT_EQ(ours.read("t.txt"), "one\r\ntheirs\r\n");
    EXPECT_EQ(snapshot(ours), snapshot(git));
}

TEST(ConflictTake, RefusalsLeaveEverythingAsItWas) {
    struct Case {
        const char* what;
        std::string path;
        Side side;
        std::string error;
    };
    // The path is judged before the conflict: "../a.txt" and ".git/config" are not conflicted
    // either, yet their error speaks of the path. ".GIT" is refused in any case and at any depth,
    // because on a file system that ignores case it names a Git folder.
    const Case cases[] = {
        {"their side deleted it", "dh.txt", Side::Theirs,
         "dh.txt does not exist on that side (Theirs), so taking it would mean deleting the file — do that "
         "explicitly"},
        {"our side deleted it", "dt.txt", Side::Ours,
         "dt.txt does not exist on that side (Ours), so taking it would mean deleting the file — do that explicitly"},
        {"no base of a file added on both sides", "both added.txt", Side::Base,
         "both added.txt does not exist on that side (Base), so taking it would mean deleting the file — do that "
         "explicitly"},
        {"not conflicted", "keep.txt", Side::Ours, "'keep.txt' is not conflicted — there is nothing to resolve"},
        {"outside the working tree", "../a.txt", Side::Ours, "'../a.txt' is not a path inside the working tree"},
        {"into the Git folder", ".git/config", Side::Ours, "'.git/config' is not a path inside the working tree"},
        {"into the Git folder, other case", "sub/.GIT/x", Side::Ours,
         "'sub/.GIT/x' is not a path inside the working tree"},
    };
    // All cases share one repository and one snapshot, which works because a refusal must change
    // nothing. A case that did write something would make the later ones fail as well.
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    std::string before = snapshot(r);
    auto repo = velmor_test::open(r);
    for (const auto& c : cases) {
        auto taken = conflict::take(repo.get(), c.path, c.side);
        ASSERT_FALSE(taken) << c.what;
        EXPECT_EQ(error_text(taken.error()), c.error) << c.what;
        EXPECT_EQ(snapshot(r), before) << c.what;
    }
}

TEST(ConflictTake, NeverWritesThroughALinkedFolder) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    velmor_test::TempDir outside;
    velmor_test::write_file(outside.path() / "z.txt", "outside\n");
    // After the swap, sub/z.txt in the index leads to outside/z.txt on disk. Writing the path
    // naively would overwrite a file that is not part of the repository.
    fs::remove_all(r.path() / "sub");
    fs::create_directory_symlink(outside.path(), r.path() / "sub");
    auto repo = velmor_test::open(r);
    auto taken = conflict::take(repo.get(), "sub/z.txt", Side::Theirs);
    ASSERT_FALSE(taken);
    EXPECT_EQ(error_text(taken.error()),
              "'sub/z.txt' is beyond a symbolic link, so it was not resolved — the link itself is the path to use");
    EXPECT_EQ(velmor_test::slurp(outside.path() / "z.txt"), "outside\n");
    // The refusal has to come before the index is touched, or the conflict would be marked
    // resolved with no file written for it.
    EXPECT_EQ(velmor_test::unmerged_stages(r).count("sub/z.txt"), 1u);
}

TEST(ConflictTake, RecreatesAFolderThatWentAndLeavesOtherConflicts) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    // The folder's only way back is through take itself, which has to create the missing parent
    // before it can write z.txt.
    fs::remove_all(r.path() / "sub");
    std::string a_before = r.read("a.txt");
    auto repo = velmor_test::open(r);
    auto taken = conflict::take(repo.get(), "sub/z.txt", Side::Ours);
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_EQ(r.read("sub/z.txt"), "z ours\n");
    EXPECT_EQ(r.read("a.txt"), a_before);
    auto left = velmor_test::unmerged_stages(r);
    EXPECT_EQ(left.count("sub/z.txt"), 0u);
    // All three stages of a.txt must survive, so resolving one path may not rewrite or drop the
    // entries of another.
    EXPECT_EQ(left.at("a.txt"), "123");
}

TEST(ConflictResolve, WorkingFileAsItStands) {
    Repo r;
    velmor_test::stop(r, Stop::Merge);
    std::string markers = r.read("a.txt");
    auto repo = velmor_test::open(r);
    // Markers and all: no check is made of what the file holds.
    ASSERT_TRUE(conflict::resolve_with_worktree(repo.get(), "a.txt"));
    // ":a.txt" names stage 0, which a conflicted path does not have. That git can show it proves
    // the conflict is settled, and the equal text proves that the markers went in unchanged.
    EXPECT_EQ(r.git({"show", ":a.txt"}), markers);
    EXPECT_EQ(velmor_test::unmerged_stages(r).count("a.txt"), 0u);

    // A file that is gone is not resolved as a deletion.
    std::string before = r.git({"ls-files", "-s", "--", "dh.txt"});
    r.remove("dh.txt");
    auto gone = conflict::resolve_with_worktree(repo.get(), "dh.txt");
    EXPECT_FALSE(gone);
    EXPECT_EQ(r.git({"ls-files", "-s", "--", "dh.txt"}), before);

    auto plain = conflict::resolve_with_worktree(repo.get(), "keep.txt");
    ASSERT_FALSE(plain);
    EXPECT_EQ(error_text(plain.error()), "'keep.txt' is not conflicted — there is nothing to resolve");
}

TEST(ConflictResolve, WrittenRegionsKeepTheFilesLineEndings) {
    struct Case {
        const char* what;
        std::string base, ours, theirs;
        std::string content;  // as the page assembles it: line feeds, one at the end
        std::string expected;
    };
    // The content arrives with plain line feeds and one at the end, and the file's own style has
    // to be put back. In the last case "a\nB1\nc\n" becomes "a\r\nB1\r\nc": each inner line feed
    // gains a CR and the final one goes, since neither side ended with one.
    const Case cases[] = {
        {"line feeds", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n", "a\nB1\nB2\nc\n", "a\nB1\nB2\nc\n"},
        {"CR LF stays CR LF", "a\r\nb\r\nc\r\n", "a\r\nB1\r\nc\r\n", "a\r\nB2\r\nc\r\n", "a\nB2\nc\n",
         "a\r\nB2\r\nc\r\n"},
        {"no final line feed", "a\nb\nc", "a\nB1\nc", "a\nB2\nc", "a\nB1\nc\n", "a\nB1\nc"},
        {"no final line feed, conflict at the end", "a\nb", "a\nB1", "a\nB2", "a\nB2\n", "a\nB2"},
        {"CR LF without a final line ending", "a\r\nb\r\nc", "a\r\nB1\r\nc", "a\r\nB2\r\nc", "a\nB1\nc\n",
         "a\r\nB1\r\nc"},
    };
    for (const auto& c : cases) {
        Repo r;
        r.commit("base", "f.txt", c.base);
        r.git({"switch", "-q", "-c", "side"});
        r.commit("side", "f.txt", c.theirs);
        r.git({"switch", "-q", "main"});
        r.commit("main", "f.txt", c.ours);
        ASSERT_NE(r.try_git({"merge", "side"}).status, 0) << c.what;
        auto repo = velmor_test::open(r);
        // Just the presence of regions counts here; the content written below comes from the
        // table.
        auto regions = conflict::regions(repo.get(), "f.txt");
        ASSERT_TRUE(regions) << c.what;
        auto written = conflict::write_resolution(repo.get(), "f.txt", c.content);
        ASSERT_TRUE(written) << c.what << ": " << written.error().text();
        EXPECT_EQ(r.read("f.txt"), c.expected) << c.what;
        // The working file and the staged blob are compared separately, because a correct file on
        // disk could still be staged with other line endings.
        EXPECT_EQ(r.git({"show", ":f.txt"}), c.expected) << c.what;
        EXPECT_TRUE(velmor_test::unmerged_stages(r).empty()) << c.what;
    }
}


TEST(ConflictResolve, OneSideInEveryRegionIsThatSideAsGitStagedIt) {
    // Only one side ends with a line feed, and the conflict ends the file:
    // the resolution ends as the side it takes.
    struct Case {
        const char* what;
        std::string base, ours, theirs;
    };
    // Git ends the closing marker with a line feed, so a conflicted file that ends in a conflict
    // says nothing about how its sides ended. Taking ours in the first case sends "a\nB1\n" and
    // must store "a\nB1", while taking theirs sends "a\nB2\n" and must keep its last line feed.
    const Case cases[] = {
        {"theirs alone ends with a line feed", "a\nb\n", "a\nB1", "a\nB2\n"},
        {"ours alone ends with a line feed", "a\nb\n", "a\nB1\n", "a\nB2"},
        {"two conflicts", "a\nb\nc\nd\ne", "a\nB1\nc\nd\nE1", "a\nB2\nc\nd\nE2\n"},
        {"CR LF", "a\r\nb\r\n", "a\r\nB1", "a\r\nB2\r\n"},
    };
    for (const auto& c : cases) {
        for (Side side : {Side::Ours, Side::Theirs}) {
            SCOPED_TRACE(std::string(c.what) + ", taking " + conflict::side_name(side));
            Repo r;
            r.commit("base", "f.txt", c.base);
            r.git({"switch", "-q", "-c", "side"});
            r.commit("side", "f.txt", c.theirs);
            r.git({"switch", "-q", "main"});
            r.commit("main", "f.txt", c.ours);
            ASSERT_NE(r.try_git({"merge", "side"}).status, 0);
            // Read before the resolution is written, since resolving removes the numbered stages.
            // The file exists on both sides, so the optional holds a value.
            std::string staged = *git_show_stage(r, "f.txt", side);
            auto repo = velmor_test::open(r);
            auto regions = conflict::regions(repo.get(), "f.txt");
            ASSERT_TRUE(regions);
            // Assembled as the page does: the chosen lines joined by line
            // feeds, with one at the end.
            std::string content;
            // Settled regions belong to both sides and are copied as they are; from each hunk just
            // the chosen side is used. The base section, if there were one, would never reach the
            // content.
            for (const auto& region : *regions) {
                const std::vector<std::string>* lines = nullptr;
                if (const auto* s = std::get_if<conflict::Region::Settled>(&region.value))
                    lines = &s->lines;
                else
                    lines = side == Side::Ours ? &std::get<conflict::Region::Hunk>(region.value).ours
                                               : &std::get<conflict::Region::Hunk>(region.value).theirs;
                for (const auto& line : *lines) content += line + "\n";
            }
            auto written = conflict::write_resolution(repo.get(), "f.txt", content);
            ASSERT_TRUE(written) << written.error().text();
            EXPECT_EQ(r.read("f.txt"), staged);
            EXPECT_EQ(r.git({"show", ":f.txt"}), staged);
        }
    }
}
TEST(ConflictResolve, WrittenResolutionKeepsPermissionsAndRefusesLinks) {
    Repo r;
    r.commit("base", "run.sh", "echo base\n");
    // The bit is committed before the branches part, so every side of the later conflict is
    // executable and the resolution has no reason to end up as 100644.
    fs::permissions(r.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    r.commit("exec");
    r.git({"switch", "-q", "-c", "side"});
    r.commit("side", "run.sh", "echo theirs\n");
    r.git({"switch", "-q", "main"});
    r.commit("main", "run.sh", "echo ours\n");
    ASSERT_NE(r.try_git({"merge", "side"}).status, 0);
    auto repo = velmor_test::open(r);
    ASSERT_TRUE(conflict::write_resolution(repo.get(), "run.sh", "echo both\n"));
    EXPECT_EQ(mode_of(r, "run.sh"), "exec");
    EXPECT_EQ(r.git({"ls-files", "-s", "run.sh"}).substr(0, 6), "100755");

    // A link at the path is replaced, never written through.
    Repo m;
    velmor_test::stop(m, Stop::Merge);
    velmor_test::TempDir outside;
    velmor_test::write_file(outside.path() / "target", "outside\n");
    m.remove("a.txt");
    // Here the link is the conflicted path itself, not a folder on the way to it. A linked folder
    // is refused, but a link in the last place gives way to a regular file, and its target must
    // keep its text.
    fs::create_symlink(outside.path() / "target", m.path() / "a.txt");
    auto mrepo = velmor_test::open(m);
    ASSERT_TRUE(conflict::write_resolution(mrepo.get(), "a.txt", "resolved\n"));
    EXPECT_EQ(velmor_test::slurp(outside.path() / "target"), "outside\n");
    EXPECT_EQ(mode_of(m, "a.txt"), "file");
    EXPECT_EQ(m.read("a.txt"), "resolved\n");
}

// ---------------------------------------------------------------- concluding

TEST(ConflictCommit, ConcludesMergeCherryPickAndRevert) {
    struct Case {
        Stop stop;
        int parents;
    };
    for (const Case& c : {Case{Stop::Merge, 2}, Case{Stop::CherryPick, 1}, Case{Stop::Revert, 1}}) {
        Repo r;
        velmor_test::stop(r, c.stop);
        std::string before = head(r);
        // MERGE_HEAD has to be read now, because concluding the merge removes it.
        std::string merge_head = c.stop == Stop::Merge ? r.rev("MERGE_HEAD") : "";
        auto repo = velmor_test::open(r);
        auto listed = conflict::list(repo.get());
        ASSERT_TRUE(listed);
        for (const auto& f : *listed) {
            // Prefers our side and falls back to theirs where ours is missing, as for dt.txt, so
            // take is never asked for a side that would mean deleting the file.
            auto taken = conflict::take(repo.get(), f.path, f.has_ours ? Side::Ours : Side::Theirs);
            ASSERT_TRUE(taken) << f.path << ": " << taken.error().text();
        }
        auto id = conflict::commit_merge(repo.get(), "");
        ASSERT_TRUE(id) << id.error().text();
        EXPECT_EQ(velmor_core::hex(*id), head(r));
        std::string parents = chomp(r.git({"log", "-1", "--format=%P"}));
        // The old HEAD is the first parent and the merged commit the second. A concluded pick or
        // revert has the old HEAD alone; the commit that was picked or reverted is not a parent.
        std::string expected = c.parents == 2 ? before + " " + merge_head : before;
        EXPECT_EQ(parents, expected) << int(c.stop);
        // An empty message has to be stored as empty, not replaced by the text git prepared for
        // the stopped operation.
        EXPECT_EQ(chomp(r.git({"log", "-1", "--format=%B"})), "");
        EXPECT_FALSE(in_progress(r)) << int(c.stop);
        EXPECT_EQ(r.git({"status", "--porcelain"}), "") << int(c.stop);
    }
}

TEST(ConflictCommit, RefusesWhatACommitWouldNotConclude) {
    struct Case {
        const char* what;
        std::function<void(Repo&)> setup;
        std::string error;
    };
    // Staging everything settles the conflicts first. The rebase and patch cases are then refused
    // for the kind of operation and not for files left unresolved.
    auto resolve_all = [](Repo& r) {
        r.git({"add", "-A"});
    };
    const Case cases[] = {
        {"conflicts left",
         [](Repo& r) { velmor_test::stop(r, Stop::Merge); },
         "the merge still has unresolved conflicts — resolve every conflicted file, or abort the merge"},
        {"a rebase",
         [&](Repo& r) {
             velmor_test::stop(r, Stop::Rebase);
             resolve_all(r);
         },
         "a rebase is in progress, and a commit here would drop the rest of its series — continue it, or abort it"},
        {"a patch application",
         [&](Repo& r) {
             velmor_test::stop(r, Stop::Am);
             resolve_all(r);
         },
         "a patch application is in progress, and a commit here would drop the rest of its series — continue it, "
         "or abort it"},
        {"nothing in progress",
         [](Repo& r) {
             // The index holds a real change that an ordinary commit would accept, so the refusal
             // rests on no operation being in progress and not on there being nothing to commit.
             r.commit("one", "a.txt", "1\n");
             r.write("a.txt", "2\n");
             r.git({"add", "a.txt"});
         },
         "no merge, revert or cherry-pick is in progress, so there is nothing to conclude — commit from the changes "
         "instead"},
    };
    for (const auto& c : cases) {
        Repo r;
        c.setup(r);
        std::string before = snapshot(r);
        auto repo = velmor_test::open(r);
        auto id = conflict::commit_merge(repo.get(), "Merge");
        ASSERT_FALSE(id) << c.what;
        EXPECT_EQ(error_text(id.error()), c.error) << c.what;
        EXPECT_EQ(snapshot(r), before) << c.what;
    }
}

// ---------------------------------------------------------------- aborting

// Aborting keeps unrelated work exactly as git's own abort does, in a twin
// repository stopped the same way.
TEST(ConflictAbort, LeavesWhatGitsAbortLeaves) {
    struct Case {
        Stop stop;
        std::vector<std::string> git_abort;
    };
    const Case cases[] = {
        {Stop::Merge, {"merge", "--abort"}},
        {Stop::CherryPick, {"cherry-pick", "--abort"}},
        {Stop::Revert, {"revert", "--abort"}},
        {Stop::Am, {"am", "--abort"}},
    };
    for (const auto& c : cases) {
        Repo ours, git;
        // Both twins get the same stop and the same edits in the same order, so a difference
        // between the snapshots can come from the abort alone.
        for (Repo* r : {&ours, &git}) {
            velmor_test::stop(*r, c.stop);
            // Work that has nothing to do with the operation, done while it
            // was stopped.
            if (c.stop != Stop::Revert) r->write("keep.txt", "edited while stopped\n");
            r->write("untracked.txt", "mine\n");
            r->write("a.txt", "half resolved\n");
        }
        git.git(c.git_abort);
        auto repo = velmor_test::open(ours);
        auto aborted = conflict::abort(repo.get());
        ASSERT_TRUE(aborted) << c.git_abort[0] << ": " << aborted.error().text();
        EXPECT_EQ(snapshot(ours), snapshot(git)) << c.git_abort[0];
        // The snapshot leaves the Git folder out, so leftover operation state has to be looked for
        // separately.
        EXPECT_FALSE(in_progress(ours)) << c.git_abort[0];
        // keep.txt was edited in every stop but the revert, so the edit can be expected to survive
        // just in the others.
        if (c.stop != Stop::Revert) {
            EXPECT_EQ(ours.read("keep.txt"), "edited while stopped\n");
        }
    }
}

TEST(ConflictAbort, RefusesLikeGitWhenWorkWouldBeLost) {
    struct Case {
        const char* what;
        std::function<void(Repo&)> after_stop;
        std::string error;
    };
    // The first edit leaves new.txt different from what the merge staged; the second puts an
    // untracked file where the abort would restore a tracked one. In both cases going on would
    // overwrite work that is stored nowhere else.
    const Case cases[] = {
        {"a cleanly merged file edited since", [](Repo& r) { r.write("new.txt", "edited\n"); },
         "'new.txt' was changed after the merge stopped, so the merge was not aborted — discard or stage that "
         "change first"},
        {"a removed file made anew", [](Repo& r) { r.write("gone.txt", "mine now\n"); },
         "'gone.txt' was made after the merge removed it, so the merge was not aborted — move that file away "
         "first"},
    };
    for (const auto& c : cases) {
        Repo r;
        velmor_test::stop(r, Stop::Merge);
        c.after_stop(r);
        // Git has to refuse the same state, which ties the expectation to git's own rule. It runs
        // before the snapshot, so the comparison below covers the model's attempt alone.
        EXPECT_NE(r.try_git({"merge", "--abort"}).status, 0) << c.what << ": git aborts it";
        std::string before = snapshot(r);
        auto repo = velmor_test::open(r);
        auto aborted = conflict::abort(repo.get());
        ASSERT_FALSE(aborted) << c.what;
        EXPECT_EQ(error_text(aborted.error()), c.error) << c.what;
        EXPECT_EQ(snapshot(r), before) << c.what;
        EXPECT_TRUE(in_progress(r)) << c.what;
    }
}

TEST(ConflictAbort, NothingToAbortChangesNothing) {
    for (bool bisect : {false, true}) {
        Repo r;
        r.commit("one", "a.txt", "1\n");
        r.commit("two", "a.txt", "2\n");
        if (bisect) r.git({"bisect", "start", "HEAD", "HEAD~1"});
        // One edit is left unstaged and one new file is staged. An abort that fell back to a hard
        // reset would destroy both, and the snapshot would show it.
        r.write("a.txt", "edited\n");
        r.write("b.txt", "staged\n");
        r.git({"add", "b.txt"});
        std::string before = snapshot(r);
        auto repo = velmor_test::open(r);
        auto aborted = conflict::abort(repo.get());
        ASSERT_FALSE(aborted);
        EXPECT_EQ(error_text(aborted.error()),
                  "there is nothing to abort — no merge, revert, cherry-pick, rebase or patch application is in "
                  "progress");
        EXPECT_EQ(snapshot(r), before);
        if (bisect) {
            // The log lies in the Git folder, which the snapshot skips, so this separate check
            // shows that the bisect is still running.
            EXPECT_TRUE(fs::exists(r.path() / ".git" / "BISECT_LOG"));
        }
    }
}

TEST(ConflictAbort, RebaseGitStartedGoesBackWhereItBegan) {
    for (Stop how : {Stop::Rebase, Stop::RebaseApply}) {
        Repo r;
        velmor_test::stop(r, how);
        // A rebase saves the branch's old tip as ORIG_HEAD and works on a detached HEAD, moving
        // the branch at the very end. While it is stopped, "side" must still point at that tip,
        // which the next line confirms before the abort.
        std::string side_before = r.rev("ORIG_HEAD");
        ASSERT_EQ(r.rev("side"), side_before);
        // Our environment naming another repository must not redirect git.
        Repo other;
        other.commit("other", "o.txt", "o\n");
        std::string other_before = snapshot(other);
        ::setenv("GIT_DIR", (other.path() / ".git").c_str(), 1);
        ::setenv("GIT_WORK_TREE", other.str().c_str(), 1);
        // The repository is opened and aborted with both variables set, so neither step may follow
        // them. They are cleared before the first assertion: a failing ASSERT returns at once and
        // would otherwise leave them set for later tests, and the git calls below could be sent to
        // the other repository.
        auto repo = velmor_test::open(r);
        auto aborted = conflict::abort(repo.get());
        ::unsetenv("GIT_DIR");
        ::unsetenv("GIT_WORK_TREE");
        ASSERT_TRUE(aborted) << aborted.error().text();
        EXPECT_FALSE(in_progress(r));
        // symbolic-ref fails on a detached HEAD, so this shows that the abort put HEAD back on the
        // branch and not merely on the right commit.
        EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/side");
        EXPECT_EQ(head(r), side_before);
        EXPECT_EQ(r.git({"status", "--porcelain"}), "");
        EXPECT_EQ(snapshot(other), other_before);
    }
}

TEST(ConflictAbort, FailedRebaseAbortIsAnError) {
    Repo r;
    velmor_test::stop(r, Stop::Rebase);
    // A rebase state git itself cannot take back.
    fs::remove(r.path() / ".git" / "rebase-merge" / "head-name");
    // With head-name gone as well, git knows neither the branch to return to nor the commit it
    // stood at, so its own abort has to fail.
    fs::remove(r.path() / ".git" / "rebase-merge" / "orig-head");
    std::string before = snapshot(r);
    auto repo = velmor_test::open(r);
    auto aborted = conflict::abort(repo.get());
    ASSERT_FALSE(aborted);
    // Just the start of the message is compared, as rfind from position 0 finds a match there or
    // nowhere. What follows the prefix is left open by the test.
    EXPECT_EQ(error_text(aborted.error()).rfind("git rebase --abort failed", 0), 0u) << error_text(aborted.error());
    EXPECT_EQ(snapshot(r), before);
}
