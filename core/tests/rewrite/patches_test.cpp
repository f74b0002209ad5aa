// Patch series: the exported files against git format-patch and git am, and
// the application of a series through git am with its stop, continue, skip
// and abort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "files.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/rewrite/patches.hpp"

namespace fs = std::filesystem;
using namespace velmor_core;
using velmor_test::chomp;
using velmor_test::Repo;
using velmor_test::TempDir;

namespace {

// Needs all forty hex digits. Forty ones, as used in Failures, make a well-formed id that names no
// object.
git_oid oid(const std::string& text) {
    git_oid id;
    git_oid_fromstr(&id, text.c_str());
    return id;
}

// A carriage return before the line feed stays on its line. A final line feed adds no empty last
// element, and an empty text gives no lines, so the size can be used as a count of commits.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Gives the first match with its prefix, or an empty string. Mail headers stand before the body
// and the diff, so they win over similar lines further down; a folded header is cut at its first
// line, which is why subjects are compared through header().
std::string line_starting(const std::string& text, const std::string& prefix) {
    for (const auto& l : lines_of(text))
        if (l.rfind(prefix, 0) == 0) return l;
    return {};
}

// A mail header's value, its folded lines joined and blanks runs made one.
std::string header(const std::string& text, const std::string& name) {
    auto lines = lines_of(text);
    std::string value;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(name, 0) != 0) continue;
        value = lines[i];
        // A line that starts with a blank or a tab continues the header, and an empty line ends
        // the headers. "Subject: a" followed by " b" becomes "Subject: a b", so two files that
        // fold at different places still compare equal.
        while (i + 1 < lines.size() && !lines[i + 1].empty() && (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t'))
            value += lines[++i];
        break;
    }
    std::string out;
    for (char c : value)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
    return out;
}

// directory_iterator has no fixed order, so the names are sorted; the padded numbers in front then
// put a series in its own order.
std::vector<std::string> sorted_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The commits of `from..to`, oldest first.
std::vector<std::string> range(Repo& repo, const std::string& from, const std::string& to) {
    return lines_of(repo.git({"rev-list", "--reverse", from + ".." + to}));
}

std::vector<git_oid> ids(const std::vector<std::string>& commits) {
    std::vector<git_oid> out;
    for (const auto& c : commits) out.push_back(oid(c));
    return out;
}

// A repository holding `source`'s objects with its branch at `at`.
void start_at(Repo& target, Repo& source, const std::string& at) {
    // Fetching brings the commits over with their ids unchanged, so an id taken from the source,
    // such as the base, can be used in the target as well. `at` has to be reachable from the
    // source's main.
    target.git({"fetch", "-q", source.str(), "main"});
    target.git({"reset", "-q", "--hard", at});
}

// Throws where a test would use ASSERT, because ASSERT works only in functions that return
// nothing; gtest reports the exception as a failure of the test.
std::vector<patches::Written> exported(Repo& repo, const std::vector<std::string>& commits, const fs::path& into) {
    auto r = velmor_test::open(repo);
    auto w = patches::export_commits(r.get(), ids(commits), into.string());
    if (!w) throw std::runtime_error(w.error().display());
    return *w;
}

TEST(MailDate, CalendarWeekdayAndOffset) {
    struct Case {
        std::int64_t time;
        // Minutes east of UTC, so 330 prints as +0530 and -90 as -0130.
        int offset;
        const char* text;
    };
    // The offset moves the clock and the calendar: 0 at -90 minutes is 22:30 on the day before, a
    // Wednesday. Times before 1970 have to round down, so -1 is 23:59:59 and not a time on 1
    // January. The date in 1900 lies 25567 days back, 70 years with only 17 leap days, because
    // 1900 is not a leap year while 2000 is.
    const Case cases[] = {
        {0, 0, "Thu, 1 Jan 1970 00:00:00 +0000"},
        {0, -90, "Wed, 31 Dec 1969 22:30:00 -0130"},
        {-1, 0, "Wed, 31 Dec 1969 23:59:59 +0000"},
        {951782400, 0, "Tue, 29 Feb 2000 00:00:00 +0000"},
        {-2208988800, 0, "Mon, 1 Jan 1900 00:00:00 +0000"},
        {1234567890, 330, "Sat, 14 Feb 2009 05:01:30 +0530"},
        {4102444799, -600, "Thu, 31 Dec 2099 13:59:59 -1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(patches::mail_date(c.time, c.offset), c.text) << c.time;
}

TEST(PatchNames, SlugFromSubject) {
    // A run of other characters becomes one hyphen, and none is left at either end, so ": " gives
    // one and ")!" at the end gives nothing. The slug stops at 52 characters: after 51 letters the
    // hyphen would be the 52nd and last, so it goes too. Bytes outside ASCII count as other
    // characters, so the two bytes of an accented letter and the blank after it share one hyphen.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fix: the parser (again)!", "Fix-the-parser-again"},
        {std::string(80, 'a'), std::string(52, 'a')},
        {"--- ", ""},
        {"", ""},
        {"  leading blanks", "leading-blanks"},
        {"keep_under.score", "keep_under.score"},
        {"caf\xc3\xa9 au lait", "caf-au-lait"},
        {std::string(51, 'b') + " c", std::string(51, 'b')},
    };
    for (const auto& [subject, slug] : cases) EXPECT_EQ(patches::slug(subject), slug) << subject;
    // An empty slug still leaves the number and its hyphen. Numbers are padded to four digits, and
    // longer ones are not cut.
    EXPECT_EQ(patches::file_name(1, "--- "), "0001-.patch");
    EXPECT_EQ(patches::file_name(12345, "x"), "12345-x.patch");
}

class Export : public ::testing::Test {
protected:
    Repo repo;
    TempDir ours, theirs;
    std::string base;
    // Runs before each test of the fixture, so they all start from one base commit in a repository
    // of their own.
    void SetUp() override {
        repo.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
        // The byte e9 alone is not valid UTF-8, so a patch keeps this line only if its bytes are
        // copied without conversion.
        repo.write("latin.txt", "caf\xe9\n");
        // Has to be in the base so that the series can delete it.
        repo.write("gone.txt", "soon gone\n");
        repo.write("run.sh", "echo hi\n");
        base = repo.commit("base");
    }
    // Commits with the shapes a series holds: several dates and offsets,
    // bodies, a Latin-1 file, a deletion, a mode change, a binary file.
    void series() {
        auto commit = [&](const std::string& message, const std::string& date) {
            // Stages everything, deletions and new files included, so the steps below only need to
            // touch the working tree.
            repo.git({"add", "-A"});
            repo.git({"commit", "-q", "--date", date, "-m", message});
        };
        // The last letter is written as \x65 because a plain e after \xe9 would be read as one
        // more digit of that escape.
        repo.write("latin.txt", "caf\xe9 cr\xe8me br\xfbl\xe9\x65\n");
        // The same moment and offset as in the MailDate cases, so the file should say Sat, 14 Feb
        // 2009 05:01:30 +0530.
        commit("Fix: the parser (again)!", "1234567890 +0530");
        repo.write("new file.txt", "hello\n");
        repo.remove("gone.txt");
        commit("Add a file and drop another\n\nThe body says why.\nOn two lines.   \n\n", "-100000 -0130");
        repo.git({"update-index", "--chmod=+x", "run.sh"});
        // The length is given because the data starts with a zero byte, and a plain C string would
        // end there. Four bytes, the six letters and the closing zero make 11.
        repo.write("blob.bin", std::string("\0\1\2\3binary\0", 11));
        // Eighty characters are more than the 52 a file name takes, so the shortened name is
        // compared with git's too.
        commit(std::string(80, 'x'), "951782400 +0000");
    }
};

TEST_F(Export, NamesAndHeadersMatchFormatPatchAndGitAmReproducesEveryTree) {
    series();
    auto commits = range(repo, base, "HEAD");
    ASSERT_EQ(commits.size(), 3u);
    auto written = exported(repo, commits, ours.path());
    repo.git({"format-patch", "-q", "-o", theirs.str(), base + "..HEAD"});

    // Comes before the loop, which opens git's file under the name of ours.
    EXPECT_EQ(sorted_names(ours.path()), sorted_names(theirs.path()));
    ASSERT_EQ(written.size(), 3u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        std::string name = fs::path(written[i].path).filename().string();
        std::string mine = velmor_test::slurp(written[i].path);
        std::string git = velmor_test::slurp(theirs.path() / name);
        EXPECT_EQ(line_starting(mine, "Date: "), line_starting(git, "Date: "));
        // Compared unfolded, since a subject may run over several lines; the date and the author
        // are compared as whole lines.
        EXPECT_EQ(header(mine, "Subject: "), header(git, "Subject: "));
        EXPECT_EQ(line_starting(mine, "From: "), line_starting(git, "From: "));
        // The mbox separator line with the commit's id. git am finds the start of each patch by
        // it, which also lets several patches share one file.
        EXPECT_EQ(lines_of(mine)[0], lines_of(git)[0]);
        EXPECT_EQ(written[i].subject, chomp(repo.git({"log", "-1", "--format=%s", commits[i]})));
    }

    // git am of our files in a repository at the base makes the same trees.
    Repo target;
    start_at(target, repo, base);
    // The two dashes keep a path from being read as an option.
    std::vector<std::string> am = {"am", "--"};
    for (const auto& w : written) am.push_back(w.path);
    target.git(am);
    auto applied = range(target, base, "HEAD");
    ASSERT_EQ(applied.size(), commits.size());
    for (std::size_t i = 0; i < commits.size(); ++i) {
        // Trees are compared and not commit ids, because git am writes a new committer and time
        // into each commit.
        EXPECT_EQ(target.rev(applied[i] + "^{tree}"), repo.rev(commits[i] + "^{tree}")) << i;
        EXPECT_EQ(target.git({"log", "-1", "--format=%an <%ae> %ad%n%B", "--date=raw", applied[i]}),
                  repo.git({"log", "-1", "--format=%an <%ae> %ad%n%B", "--date=raw", commits[i]}))
            << i;
    }
}

TEST_F(Export, CrLfAndLatin1LinesKeepTheirBytes) {
    repo.write("crlf.txt", "one\r\nTWO\r\nthree\r\n");
    repo.write("latin.txt", "cr\xe8me\n");
    std::string change = repo.commit("Edit both");
    auto written = exported(repo, {change}, ours.path());
    std::string text = velmor_test::slurp(written[0].path);
    // The carriage return belongs to the line's content and must stand before the line feed in the
    // patch, or the result would lose it.
    EXPECT_NE(text.find("+TWO\r\n"), std::string::npos);
    EXPECT_NE(text.find("+cr\xe8me\n"), std::string::npos);
    // A single commit is marked [PATCH] without a number.
    EXPECT_EQ(line_starting(text, "Subject: "), "Subject: [PATCH] Edit both");

    // The patch applies to the parent's tree and gives the commit's tree.
    Repo target;
    start_at(target, repo, base);
    // With --index the patch goes into the index as well as the working tree, so write-tree gives
    // the tree to compare.
    target.git({"apply", "--index", written[0].path});
    EXPECT_EQ(chomp(target.git({"write-tree"})), repo.rev(change + "^{tree}"));
}

TEST_F(Export, AMessageInAnotherEncodingComesOutInUtf8AsGitAmRestoresIt) {
    // Message and author written in ISO-8859-1, as i18n.commitEncoding makes them.
    repo.write("latin.txt", "plain\n");
    repo.git({"add", "-A"});
    // "-F -" takes the message from the standard input, which is the second argument here. Its
    // last word is split into two literals because the b after \xfc would otherwise be read as a
    // digit of that escape.
    repo.git({"-c", "i18n.commitEncoding=ISO-8859-1", "-c", "user.name=Jos\xe9 M\xfcller", "commit", "-q", "-F", "-"},
             "Caf\xe9 cr\xe8me\non two lines\n\nThe body: na\xefve \xfc" "ber.\n");
    std::string change = repo.rev("HEAD");
    // Makes sure the commit really records its encoding; without that header there would be
    // nothing to convert and the test would show nothing.
    ASSERT_NE(repo.git({"cat-file", "commit", change}).find("\nencoding ISO-8859-1\n"), std::string::npos);
    auto written = exported(repo, {change}, ours.path());
    ASSERT_EQ(written.size(), 1u);
    // The subject is the whole first paragraph, so its two lines are joined by a blank.
    EXPECT_EQ(written[0].subject, "Caf\xc3\xa9 cr\xc3\xa8me on two lines");
    EXPECT_EQ(fs::path(written[0].path).filename(), "0001-Caf-cr-me-on-two-lines.patch");
    std::string text = velmor_test::slurp(written[0].path);
    EXPECT_EQ(line_starting(text, "Subject: "), "Subject: [PATCH] Caf\xc3\xa9 cr\xc3\xa8me on two lines");
    EXPECT_EQ(line_starting(text, "From: "), "From: Jos\xc3\xa9 M\xc3\xbcller <author@example.com>");

    // git am makes of it what it makes of git format-patch's file: the
    // author and message git shows, in UTF-8.
    Repo target, twin;
    // Two repositories at the same base, one for our file and one for git's. git format-patch
    // writes a name like this as an encoded word while ours has it in plain UTF-8, so the commits
    // that come out are compared and not the files.
    start_at(target, repo, base);
    start_at(twin, repo, base);
    target.git({"am", "--", written[0].path});
    repo.git({"format-patch", "-q", "-o", theirs.str(), "-1", change});
    ASSERT_EQ(sorted_names(theirs.path()).size(), 1u);
    twin.git({"am", "--", (theirs.path() / sorted_names(theirs.path())[0]).string()});
    EXPECT_EQ(target.git({"log", "-1", "--format=%an%n%B"}), twin.git({"log", "-1", "--format=%an%n%B"}));
    // Checks the words themselves, since the comparison above would also pass if both sides had
    // garbled them alike.
    EXPECT_NE(target.git({"log", "-1", "--format=%b"}).find("na\xc3\xafve \xc3\xbc" "ber."), std::string::npos);
    EXPECT_EQ(target.rev("HEAD^{tree}"), repo.rev(change + "^{tree}"));
}

TEST_F(Export, OneLineMessageAndRootCommit) {
    // The base has no parent, so its patch has to be made against an empty tree.
    auto written = exported(repo, {base}, ours.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(fs::path(written[0].path).filename(), "0001-base.patch");
    std::string text = velmor_test::slurp(written[0].path);
    // No body: the separator follows the headers' blank line.
    EXPECT_NE(text.find("Content-Transfer-Encoding: 8bit\n\n---\ndiff --git"), std::string::npos) << text;
    // The signature that ends the mail: a line feed, "-- " and its line feed, the six letters and
    // two more line feeds make the 13 characters.
    EXPECT_EQ(text.substr(text.size() - 13), "\n-- \nvelmor\n\n");
    for (const char* file : {"crlf.txt", "latin.txt", "gone.txt", "run.sh"})
        EXPECT_NE(text.find(std::string("+++ b/") + file), std::string::npos) << file;

    // Every file is added: applied to nothing it gives the root's tree.
    Repo empty;
    // The repository has no commit yet, so the patch can only succeed if it needs no existing
    // file.
    empty.git({"apply", "--index", written[0].path});
    EXPECT_EQ(chomp(empty.git({"write-tree"})), repo.rev(base + "^{tree}"));
}

TEST_F(Export, AParentThatCannotBeReadIsAnError) {
    std::string child = repo.commit("child", "latin.txt", "plain\n");
    // Lose the parent commit's object.
    fs::path object = repo.path() / ".git/objects" / base.substr(0, 2) / base.substr(2);
    // Guards the setup: were the object stored in a pack, removing this path would leave the
    // parent readable.
    ASSERT_TRUE(fs::exists(object));
    fs::remove(object);
    auto r = velmor_test::open(repo);
    auto w = patches::export_commits(r.get(), {oid(child)}, ours.str());
    ASSERT_FALSE(w);
    // The loss has to be reported. Taken for a root commit, the child would come out as a patch
    // that adds every file.
    EXPECT_EQ(w.error().kind, patches::Error::Kind::Git);
    EXPECT_TRUE(fs::is_empty(ours.path()));
}

TEST_F(Export, Failures) {
    auto r = velmor_test::open(repo);
    auto empty = patches::export_commits(r.get(), {}, ours.str());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "that range contains no commits");

    // The folder has to exist already; export does not make it.
    auto missing_folder = patches::export_commits(r.get(), {oid(base)}, (ours.path() / "nope").string());
    ASSERT_FALSE(missing_folder);
    // Only the beginning is compared, so the message may go on after the system's reason.
    EXPECT_EQ(missing_folder.error().display().rfind("could not write the patch: No such file or directory", 0), 0u)
        << missing_folder.error().display();

    // The first commit is written before the unknown one stops the export.
    auto unknown = patches::export_commits(r.get(), {oid(base), oid(std::string(40, '1'))}, ours.str());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, patches::Error::Kind::Git);
    // The finished file stays in the folder: a failed export does not take back what it wrote.
    EXPECT_EQ(sorted_names(ours.path()), std::vector<std::string>{"0001-base.patch"});
}

// A series of three whose second patch conflicts with the target's own work
// (once `conflicting_work` made it), and a twin of the target for git am.
struct Series {
    Repo source, target, twin;
    // Holds the patch files that paths points to, so it has to live as long as the series is used.
    TempDir files;
    std::vector<std::string> paths;
    std::vector<std::string> commits;
    std::string base;

    Series() {
        source.write("f.txt", "1\n2\n3\n");
        base = source.commit("base", "a.txt", "a\n");
        // Each commit changes a different file, and only the second changes f.txt. A conflict
        // there therefore stops the series with one patch landed out of three.
        commits.push_back(source.commit("one", "a.txt", "A\n"));
        commits.push_back(source.commit("two", "f.txt", "1\ntwo\n3\n"));
        commits.push_back(source.commit("three", "b.txt", "b\n"));
        for (const auto& w : exported(source, commits, files.path())) paths.push_back(w.path);
        for (Repo* r : {&target, &twin}) start_at(*r, source, base);
    }
    void conflicting_work() {
        for (Repo* r : {&target, &twin}) r->commit("mine", "f.txt", "1\ndeux\n3\n");
    }
    patches::PatchResult<patches::AmOutcome> apply(const std::vector<std::string>& f) {
        auto r = velmor_test::open(target);
        return patches::apply(r.get(), f);
    }
    // The same step done by git am in the twin.
    velmor_test::Run twin_am(const std::vector<std::string>& args) {
        // Run through try_git because a stop gives a status other than zero, and here that is an
        // expected outcome.
        std::vector<std::string> a = {"am"};
        a.insert(a.end(), args.begin(), args.end());
        return twin.try_git(a);
    }
    // Compares files, subjects and whether a session is open, which is what the folder
    // rebase-apply stands for in git am. Ids are left out, since the two runs may write different
    // committer times.
    void expect_same_as_twin() {
        EXPECT_EQ(target.rev("HEAD^{tree}"), twin.rev("HEAD^{tree}"));
        EXPECT_EQ(target.git({"log", "--format=%s"}), twin.git({"log", "--format=%s"}));
        EXPECT_EQ(fs::exists(target.path() / ".git/rebase-apply"), fs::exists(twin.path() / ".git/rebase-apply"));
    }
};

TEST(Apply, ACleanSeriesLandsEveryCommit) {
    Series s;
    auto r = s.apply(s.paths);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->kind, patches::AmOutcome::Kind::Done);
    EXPECT_EQ(r->count, 3u);
    auto landed = range(s.target, s.base, "HEAD");
    ASSERT_EQ(landed.size(), 3u);
    // Compares every step and not just the end, so a patch landed in the wrong place would show.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(s.target.rev(landed[i] + "^{tree}"), s.source.rev(s.commits[i] + "^{tree}"));
}

TEST(Apply, AMailboxOfSeveralPatchesCountsItsCommits) {
    // One file holding the whole series, as `git format-patch --stdout` writes it.
    Series s;
    std::string mbox;
    // Joining the files is enough to make a mailbox, as each begins with its own separator line.
    for (const auto& p : s.paths) mbox += velmor_test::slurp(p);
    std::string one = (s.files.path() / "series.mbox").string();
    velmor_test::write_file(one, mbox);
    auto r = s.apply({one});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->kind, patches::AmOutcome::Kind::Done);
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(range(s.target, s.base, "HEAD").size(), 3u);

    // Stopped inside the one file: the whole series is counted, not the file.
    Series t;
    t.conflicting_work();
    std::string both;
    for (const auto& p : t.paths) both += velmor_test::slurp(p);
    std::string file = (t.files.path() / "series.mbox").string();
    velmor_test::write_file(file, both);
    auto stopped = t.apply({file});
    ASSERT_TRUE(stopped) << stopped.error().display();
    ASSERT_EQ(stopped->kind, patches::AmOutcome::Kind::Stopped);
    // Patch one has landed and patch two conflicts, so one of three is done although a single path
    // was passed in.
    EXPECT_EQ(stopped->landed, 1u);
    EXPECT_EQ(stopped->total, 3u);
}

TEST(Apply, AStopThenContinueSkipOrAbortAsGitAm) {
    enum class Then { Continue, Skip, Abort };
    for (Then then : {Then::Continue, Then::Skip, Then::Abort}) {
        SCOPED_TRACE(static_cast<int>(then));
        Series s;
        s.conflicting_work();
        // Already includes the target's own commit. Abort has to return here, which also drops the
        // first patch that had landed.
        std::string before = s.target.rev("HEAD");
        auto r = s.apply(s.paths);
        // With --3way git leaves the conflict in the index and the file, ready to be resolved; a
        // plain git am would stop without applying the patch at all. The twin needs it to end in
        // the same state as our apply.
        std::vector<std::string> am = {"--3way", "--"};
        am.insert(am.end(), s.paths.begin(), s.paths.end());
        s.twin_am(am);
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_EQ(r->kind, patches::AmOutcome::Kind::Stopped);
        EXPECT_EQ(r->landed, 1u);
        EXPECT_EQ(r->total, 3u);
        EXPECT_FALSE(r->message.empty());
        auto repo = velmor_test::open(s.target);
        EXPECT_TRUE(patches::in_progress(repo.get()));
        EXPECT_EQ(patches::landed(repo.get()), 1u);
        s.expect_same_as_twin();

        // A value none of the three calls should give, so the count check after the switch also
        // shows that one of them has replaced it.
        patches::PatchResult<patches::AmOutcome> next = patches::AmOutcome::done(99);
        switch (then) {
            case Then::Continue:
                // Resolves the conflict alike in both repositories; adding the file is what clears
                // its conflict stages.
                for (Repo* t : {&s.target, &s.twin}) {
                    t->write("f.txt", "1\nboth\n3\n");
                    t->git({"add", "f.txt"});
                }
                next = patches::cont(repo.get());
                s.twin_am({"--continue"});
                break;
            case Then::Skip:
                // Leaves out the second patch and goes on with the third.
                next = patches::skip(repo.get());
                s.twin_am({"--skip"});
                break;
            case Then::Abort:
                next = patches::abort(repo.get());
                s.twin_am({"--abort"});
                EXPECT_EQ(s.target.rev("HEAD"), before);
                break;
        }
        ASSERT_TRUE(next) << next.error().display();
        EXPECT_EQ(next->kind, patches::AmOutcome::Kind::Done);
        // The count stays 0 on these three ways out whatever has landed: continue adds patches two
        // and three here and still reports 0.
        EXPECT_EQ(next->count, 0u);
        EXPECT_FALSE(patches::in_progress(repo.get()));
        s.expect_same_as_twin();
    }
}

TEST(Apply, ContinueWithoutResolvingStopsAgain) {
    Series s;
    s.conflicting_work();
    // True for a stopped series as well, because a stop is an outcome and not an error.
    ASSERT_TRUE(s.apply(s.paths));
    auto repo = velmor_test::open(s.target);
    auto again = patches::cont(repo.get());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->kind, patches::AmOutcome::Kind::Stopped);
    // Still one: the attempt neither landed the conflicting patch nor went past it.
    EXPECT_EQ(again->landed, 1u);
}

TEST(Apply, AContinueGitRefusesCarriesGitsReason) {
    struct Case {
        const char* name;
        bool keep_ours;  // stage our side, leaving the patch with no change
        const char* reason;
    };
    const Case cases[] = {
        {"conflicts left", false, "You still have unmerged paths in your index."},
        {"nothing changed", true, "No changes - did you forget to use 'git add'?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Series s;
        s.conflicting_work();
        std::vector<std::string> am = {"--3way", "--"};
        am.insert(am.end(), s.paths.begin(), s.paths.end());
        ASSERT_TRUE(s.apply(s.paths));
        s.twin_am(am);
        // Putting our own text back and staging it clears the conflict but leaves the index equal
        // to HEAD, which is git's other reason to refuse.
        if (c.keep_ours)
            for (Repo* t : {&s.target, &s.twin}) {
                t->write("f.txt", "1\ndeux\n3\n");
                t->git({"add", "f.txt"});
            }
        auto repo = velmor_test::open(s.target);
        auto again = patches::cont(repo.get());
        auto git = s.twin_am({"--continue"});
        ASSERT_NE(git.status, 0);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(again->kind, patches::AmOutcome::Kind::Stopped);
        // git writes its reason to its standard output.
        EXPECT_EQ(chomp(git.err), "");
        EXPECT_NE(git.out.find(c.reason), std::string::npos);
        // The message is all of git's output except the last line feed, so nothing of the reason
        // is lost or added.
        EXPECT_EQ(again->message + "\n", git.out);
        s.expect_same_as_twin();
    }
}

TEST(Apply, ASecondSeriesDuringAStopIsRefusedAsInProgress) {
    Series s;
    s.conflicting_work();
    ASSERT_TRUE(s.apply(s.paths));
    // The number of the patch the session stands at, kept so that the refusal can be shown to
    // leave it alone.
    std::string next = velmor_test::slurp(s.target.path() / ".git/rebase-apply/next");
    // The third patch touches only b.txt and would apply by itself, so the open session is the
    // only reason to refuse it.
    auto second = s.apply({s.paths[2]});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, patches::Error::Kind::Failed);
    EXPECT_EQ(second.error().display(),
              "a patch series is already being applied here — continue, skip or abort it first");
    EXPECT_EQ(velmor_test::slurp(s.target.path() / ".git/rebase-apply/next"), next);
}

TEST(Apply, Refusals) {
    Series s;
    auto none = s.apply({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "that range contains no commits");

    // The words for a missing file are not fixed here; it is enough that the error has some.
    auto missing = s.apply({(s.files.path() / "missing.patch").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, patches::Error::Kind::Failed);
    EXPECT_FALSE(missing.error().display().empty());

    auto repo = velmor_test::open(s.target);
    // With no session open, continue is an error and not another stop.
    auto nothing = patches::cont(repo.get());
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, patches::Error::Kind::Failed);

    TempDir holder;
    std::string bare = (holder.path() / "bare.git").string();
    // A bare clone has the commits but no working tree, and both apply and skip must say so, each
    // in its own words.
    s.source.git({"clone", "-q", "--bare", s.source.str(), bare});
    auto b = velmor_test::open(bare);
    auto in_bare = patches::apply(b.get(), s.paths);
    ASSERT_FALSE(in_bare);
    EXPECT_EQ(in_bare.error().display(), "a bare repository has no working tree to apply a patch to");
    auto skip_bare = patches::skip(b.get());
    ASSERT_FALSE(skip_bare);
    EXPECT_EQ(skip_bare.error().display(), "a bare repository has no working tree");
}

TEST(Apply, InheritedGitVariablesDoNotRedirectGit) {
    // A caller's environment naming another repository must not send the
    // commits there.
    Series s;
    Repo other;
    // Gives the other repository a HEAD to compare with, so a commit landing there would be
    // noticed.
    std::string other_head = other.commit("other", "o.txt", "o\n");
    ::setenv("GIT_DIR", (other.path() / ".git").c_str(), 1);
    ::setenv("GIT_WORK_TREE", other.str().c_str(), 1);
    // Only this call runs with the variables set. The repositories were built before, and the
    // variables are removed again before the checks call git, so those read the right repository.
    auto r = s.apply(s.paths);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(range(s.target, s.base, "HEAD").size(), 3u);
    EXPECT_EQ(other.rev("HEAD"), other_head);
}

TEST(PatchSession, LandedReadsNextAndTotalReadsLast) {
    Repo repo;
    repo.commit("base", "a.txt", "a\n");
    auto r = velmor_test::open(repo);
    EXPECT_FALSE(patches::in_progress(r.get()));
    EXPECT_EQ(patches::landed(r.get()), 0u);
    // An empty folder is enough for a series to count as under way; the files inside it matter
    // only for the numbers.
    fs::create_directory(repo.path() / ".git/rebase-apply");
    EXPECT_TRUE(patches::in_progress(r.get()));
    // The file next holds the 1-based number of the patch in hand, so one less has landed: 3 gives
    // 2, and " +4 " gives 3 with its blanks and sign accepted. A 0 stays 0 and does not wrap
    // around, and text, an empty file, a negative number or one too large to hold also give 0.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"3\n", 2}, {" +4 \n", 3}, {"1", 0}, {"0", 0}, {"x", 0}, {"", 0}, {"-2", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& [text, landed] : cases) {
        velmor_test::write_file(repo.path() / ".git/rebase-apply/next", text);
        EXPECT_EQ(patches::landed(r.get()), landed) << text;
    }
    EXPECT_EQ(patches::series_total(r.get()), 0u);  // no "last" yet
    // The total is the number itself with nothing taken off, so "1" gives 1 here where landed gave
    // 0. Unreadable or oversized values again count as 0.
    const std::vector<std::pair<std::string, std::size_t>> totals = {
        {"3\n", 3}, {" +4 \n", 4}, {"1", 1}, {"0", 0}, {"x", 0}, {"", 0}, {"99999999999999999999999", 0},
    };
    for (const auto& [text, total] : totals) {
        velmor_test::write_file(repo.path() / ".git/rebase-apply/last", text);
        EXPECT_EQ(patches::series_total(r.get()), total) << text;
    }
}

}  // namespace
