// Submodules: the recorded and the checked-out commit of each, against
// `git submodule status`, and bringing one to its recorded commit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/submodules.hpp"

namespace fs = std::filesystem;
using namespace velmor_core;
using velmor_test::Repo;
using velmor_test::TempDir;

namespace {

// The state is the first column of git's output: a dash for a submodule not initialised, a plus
// for a checked-out commit other than the recorded one, and a space when the two agree.
struct GitStatusLine {
    char state;  // ' ', '-', '+'
    std::string id;
};

// `git submodule status` as path -> state and id.
std::map<std::string, GitStatusLine> git_status(Repo& repo) {
    std::map<std::string, GitStatusLine> out;
    std::istringstream in(repo.git({"submodule", "status"}));
    std::string line;
    while (std::getline(in, line)) {
        // One state character, 40 hex digits and a space make 42, so a line needs at least 43
        // characters to hold a path.
        if (line.size() < 43) continue;
        std::string rest = line.substr(42);
        // Git may add a description in brackets after the path, and the cut at the first space
        // drops it. Without a description find returns npos and the whole rest is the path. The
        // tests therefore use paths without spaces.
        std::string path = rest.substr(0, rest.find(' '));
        out[path] = GitStatusLine{line[0], line.substr(1, 40)};
    }
    return out;
}

// Our list in the same shape.
std::map<std::string, GitStatusLine> ours(const std::vector<submodules::Submodule>& list) {
    std::map<std::string, GitStatusLine> out;
    for (const auto& s : list) {
        // Not initialised is asked first because there is then no checked-out commit to call
        // modified.
        char state = !s.initialised ? '-' : s.modified ? '+' : ' ';
        // Git prints the checked-out id for an initialised submodule and the recorded one
        // otherwise. This follows it, and so checked_out is dereferenced only when initialised
        // says it is there.
        out[s.path] = GitStatusLine{state, s.initialised ? *s.checked_out : s.recorded.value_or("")};
    }
    return out;
}

// Lets the maps be compared with EXPECT_EQ; the output operator below lets a mismatch print as the
// state followed by the id.
bool operator==(const GitStatusLine& a, const GitStatusLine& b) { return a.state == b.state && a.id == b.id; }

std::ostream& operator<<(std::ostream& os, const GitStatusLine& l) { return os << l.state << l.id; }

// Opens the repository anew on each call, so the list reflects whatever git commands ran since the
// last one.
std::vector<submodules::Submodule> listed(const std::string& path) {
    auto r = velmor_test::open(path);
    auto l = submodules::list(r.get());
    // Thrown because the ASSERT macros work only in functions returning void; the exception fails
    // the test just the same.
    if (!l) throw std::runtime_error(l.error().message);
    return *l;
}

// A library with two commits and a superproject that holds it twice. Each test gets a fresh pair,
// so tests may move submodules or add commits to the library freely.
class Submodules : public ::testing::Test {
protected:
    Repo library;
    Repo super;
    // The ids of the library's two commits. Both submodules are recorded at the second, the
    // library's tip when they were added.
    std::string first, second;
    void SetUp() override {
        first = library.commit("first", "lib.txt", "1\n");
        second = library.commit("second", "lib.txt", "2\n");
        super.commit("base", "top.txt", "top\n");
        // Added in this order so that the listing has to sort them.
        super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.str(), "lib/b"});
        // The library is a local path, and current git refuses to clone submodules over the file
        // protocol unless this setting allows it.
        super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.str(), "lib/a"});
        // Commits .gitmodules and the two recorded ids, without which a clone of the superproject
        // would know of no submodules.
        super.git({"commit", "-q", "-m", "add libraries"});
    }
};

// Checks the fields of one entry by hand, then the whole list against git. lib/a was added last,
// so finding it first shows that the list is sorted.
TEST_F(Submodules, ListMatchesGitAndSortsByPath) {
    auto list = listed(super.str());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "lib/a");
    EXPECT_EQ(list[1].path, "lib/b");
    // The submodules were added without a name of their own, so git uses the path.
    EXPECT_EQ(list[0].name, "lib/a");
    EXPECT_EQ(list[0].url, library.str());
    EXPECT_EQ(list[0].recorded, second);
    EXPECT_EQ(list[0].checked_out, second);
    EXPECT_TRUE(list[0].initialised);
    EXPECT_FALSE(list[0].modified);
    EXPECT_EQ(ours(list), git_status(super));
}

TEST_F(Submodules, MovedHeadIsModifiedUntilUpdated) {
    // Moves the submodule's own HEAD only. The superproject still records the second commit, so
    // git's line for it becomes a plus, the first id and lib/a.
    velmor_test::run({"git", "checkout", "-q", first}, super.path() / "lib/a");
    auto list = listed(super.str());
    EXPECT_TRUE(list[0].modified);
    EXPECT_EQ(list[0].checked_out, first);
    EXPECT_EQ(list[0].recorded, second);
    EXPECT_EQ(ours(list), git_status(super));

    auto r = velmor_test::open(super);
    // Takes the submodule from the first commit back to the recorded second one. The earlier list
    // is a snapshot, so it is read again before the checks.
    auto updated = submodules::update(r.get(), "lib/a");
    ASSERT_TRUE(updated) << updated.error().message;
    list = listed(super.str());
    EXPECT_FALSE(list[0].modified);
    EXPECT_EQ(ours(list), git_status(super));
}

// A plain clone has the recorded ids but empty submodule folders. One of the two is then updated
// and the other must stay as it was.
TEST_F(Submodules, AFreshCloneIsNotInitialisedUntilUpdated) {
    velmor_test::TempDir holder;
    std::string clone = (holder.path() / "clone").string();
    super.git({"clone", "-q", super.str(), clone});
    auto list = listed(clone);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& s : list) {
        EXPECT_EQ(s.recorded, second);
        // No repository stands in the folder yet, so there is no commit to name. An empty optional
        // says that, as distinct from a wrong commit.
        EXPECT_FALSE(s.checked_out.has_value());
        EXPECT_FALSE(s.initialised);
        EXPECT_FALSE(s.modified);
    }
    // The fixture's git runs in the superproject, while these commands have to run in the clone.
    auto git = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"git"};
        argv.insert(argv.end(), args.begin(), args.end());
        return velmor_test::run(argv, clone).out;
    };
    EXPECT_NE(git({"submodule", "status"}).find("-" + second + " lib/a"), std::string::npos);

    auto r = velmor_test::open(clone);
    auto updated = submodules::update(r.get(), "lib/b");
    ASSERT_TRUE(updated) << updated.error().message;
    list = listed(clone);
    // Sorted by path, entry 0 is lib/a and entry 1 is lib/b, the only one asked for.
    EXPECT_FALSE(list[0].initialised);
    EXPECT_TRUE(list[1].initialised);
    EXPECT_EQ(list[1].checked_out, second);
    std::string status = git({"submodule", "status"});
    // The leading space is git's state column, so this matches only if the checked-out commit
    // equals the recorded one.
    EXPECT_NE(status.find(" " + second + " lib/b"), std::string::npos) << status;
    EXPECT_NE(status.find("-" + second + " lib/a"), std::string::npos) << status;
}

// Runs git in `dir`; a failing git fails the test.
std::string git_in(const fs::path& dir, const std::vector<std::string>& args) {
    // The setting is given for each command because submodule update clones from the library's
    // local path and needs it too.
    std::vector<std::string> argv = {"git", "-c", "protocol.file.allow=always"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = velmor_test::run(argv, dir);
    // Throwing works in helpers that return a value, and the text carries both output streams
    // since git may explain itself on either.
    if (r.status != 0) throw std::runtime_error("git failed in " + dir.string() + ": " + r.err + r.out);
    return r.out;
}

// What git shows of a superproject and its submodule `sub`: the submodule
// states, the submodule's HEAD, its changes, the files it has, where its Git
// folder is and its configured URL.
std::string git_view(const fs::path& root, const std::string& sub) {
    // Covers all submodules of the root, so a change to a sibling by mistake shows up here as
    // well.
    std::string view = git_in(root, {"submodule", "status"});
    fs::path dir = root / sub;
    view += "HEAD " + git_in(dir, {"rev-parse", "HEAD"});
    // The brackets keep an empty status visible in the text, so a clean submodule reads as
    // "changes []".
    view += "changes [" + git_in(dir, {"status", "--porcelain"}) + "]\n";
    view += "files " + git_in(dir, {"ls-files"});
    // The path is absolute and differs between two clones. Made relative to the root it becomes
    // something like .git/modules/lib/b, which can be compared. The line end is cut first, or it
    // would become part of the path.
    fs::path git_dir = velmor_test::chomp(git_in(dir, {"rev-parse", "--absolute-git-dir"}));
    // A .git that is a regular file points to the Git folder elsewhere, while a plain .git folder
    // holds the repository itself. The suffix keeps the two layouts apart.
    view += "git dir " + git_dir.lexically_relative(root).string() + (fs::is_regular_file(dir / ".git") ? " linked\n" : "\n");
    // Git fails when the key is not set, so a submodule whose URL was never configured throws
    // here.
    view += "url " + git_in(root, {"config", "submodule." + sub + ".url"});
    return view;
}

// Runs `body` with the process's current folder set to `dir`.
template <class F>
void in_folder(const fs::path& dir, F body) {
    // The current folder belongs to the whole process, so it is put back on both ways out;
    // otherwise later tests would start in a temporary folder. A failed ASSERT inside the body
    // merely returns from it and takes the normal way.
    fs::path before = fs::current_path();
    fs::current_path(dir);
    try {
        body();
    } catch (...) {
        fs::current_path(before);
        throw;
    }
    fs::current_path(before);
}

// An update that resolved lib/b against the current folder would work on the wrong lib/b. A folder
// of that name is set up as a trap, first with a file in it and then empty, and must come through
// untouched.
TEST_F(Submodules, UpdateDoesNotDependOnTheCurrentFolder) {
    TempDir holder, started_in;
    // The program was started where a folder of the submodule's path exists.
    fs::create_directories(started_in.path() / "lib/b");
    velmor_test::write_file(started_in.path() / "lib/b/own.txt", "mine\n");
    fs::path ours = holder.path() / "ours", theirs = holder.path() / "theirs";
    super.git({"clone", "-q", super.str(), ours.string()});
    super.git({"clone", "-q", super.str(), theirs.string()});
    // Git's own update of a second clone is the reference for both rounds.
    git_in(theirs, {"submodule", "update", "--init", "-q", "lib/b"});

    // Opened before the current folder changes, so that only the update itself runs in the other
    // folder.
    auto r = velmor_test::open(ours.string());
    in_folder(started_in.path(), [&] {
        auto updated = submodules::update(r.get(), "lib/b");
        ASSERT_TRUE(updated) << updated.error().message;
    });
    // Equality covers the checked-out commit, the files, the place of the Git folder and the URL,
    // so a submodule that merely has the right files is not enough.
    EXPECT_EQ(git_view(ours, "lib/b"), git_view(theirs, "lib/b"));
    EXPECT_EQ(velmor_test::slurp(started_in.path() / "lib/b/own.txt"), "mine\n");
    EXPECT_EQ(fs::directory_iterator(started_in.path() / "lib/b")->path().filename(), "own.txt");

    // An empty folder of that name where the program was started stays too.
    fs::path ours2 = holder.path() / "ours2";
    super.git({"clone", "-q", super.str(), ours2.string()});
    // Same trap without a file: an empty folder could be taken for a submodule waiting to be
    // filled.
    fs::remove_all(started_in.path() / "lib/b");
    fs::create_directories(started_in.path() / "lib/b");
    auto r2 = velmor_test::open(ours2.string());
    in_folder(started_in.path(), [&] {
        auto updated = submodules::update(r2.get(), "lib/b");
        ASSERT_TRUE(updated) << updated.error().message;
    });
    EXPECT_EQ(git_view(ours2, "lib/b"), git_view(theirs, "lib/b"));
    EXPECT_TRUE(fs::is_empty(started_in.path() / "lib/b"));
}

// `git submodule deinit -f` empties the folder and forgets the URL but keeps
// the submodule's repository under .git/modules; updating brings it back
// the way `git submodule update --init` does.
TEST_F(Submodules, UpdateBringsBackADeinitialisedSubmodule) {
    struct Case {
        const char* what;
        // When true, the kept repository is not enough and the update has to fetch from the
        // library.
        bool recorded_commit_is_new;  // the superproject moved lib/a to a commit the kept repository lacks
    };
    const std::vector<Case> cases = {{"same commit", false}, {"newer commit", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir holder;
        fs::path ours = holder.path() / "ours", theirs = holder.path() / "theirs";
        // Both clones go through the same steps up to the update, so any later difference comes
        // from who did it.
        for (const auto& root : {ours, theirs}) {
            super.git({"clone", "-q", super.str(), root.string()});
            git_in(root, {"submodule", "update", "--init", "-q"});
            git_in(root, {"submodule", "deinit", "-q", "-f", "lib/a"});
            // Precondition of the test: the repository must have outlived the deinit, or this
            // would be no more than a first update.
            ASSERT_TRUE(fs::exists(root / ".git/modules/lib/a/HEAD"));
        }
        if (c.recorded_commit_is_new) {
            // Made after both clones fetched the library, so neither kept repository has this
            // commit.
            std::string third = library.commit("third", "lib.txt", "3\n");
            for (const auto& root : {ours, theirs}) {
                // Mode 160000 marks a submodule entry. Writing it straight into the index records
                // the new id without the superproject needing the commit, and the recorded id is
                // taken from there without a commit of its own.
                velmor_test::run({"git", "update-index", "--cacheinfo", "160000," + third + ",lib/a"}, root);
            }
        }
        git_in(theirs, {"submodule", "update", "--init", "-q", "lib/a"});
        auto r = velmor_test::open(ours.string());
        auto updated = submodules::update(r.get(), "lib/a");
        ASSERT_TRUE(updated) << updated.error().message;
        EXPECT_EQ(git_view(ours, "lib/a"), git_view(theirs, "lib/a"));
        auto list = listed(ours.string());
        EXPECT_TRUE(list[0].initialised);
        EXPECT_FALSE(list[0].modified);
        // Updating again changes nothing.
        auto again = submodules::update(r.get(), "lib/a");
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(git_view(ours, "lib/a"), git_view(theirs, "lib/a"));
    }
}

// Having no submodules is an empty list, not an error, while updating a path that is no submodule
// is an error with some text. The wording is left open.
TEST_F(Submodules, NoneAndUnknown) {
    Repo plain;
    plain.commit("base", "a.txt", "a\n");
    EXPECT_TRUE(listed(plain.str()).empty());

    auto r = velmor_test::open(super);
    auto updated = submodules::update(r.get(), "not/there");
    ASSERT_FALSE(updated);
    EXPECT_FALSE(updated.error().message.empty());
}

}  // namespace
