/*
 * Builds small histories whose changes clash, then runs a git command that has to stop on them.
 * The revert makes its own three commits; the other cases share one diverged history. A command
 * that exits with zero throws, so no test continues on an unstopped repository.
 */
#include "stopped.hpp"

#include <sstream>
#include <stdexcept>

namespace velmor_test {

namespace {

// Side ends exactly one commit past base, so taking its tip alone carries the whole side change.
// Main is left checked out.
void diverge(Repo& r) {
    r.write("a.txt", "one\nbase\nthree\n");
    r.write("dh.txt", "dh base\n");
    r.write("dt.txt", "dt base\n");
    r.write("gone.txt", "gone\n");
    r.write("keep.txt", "keep\n");
    r.write("sub/z.txt", "z base\n");
    r.commit("base");
    r.git({"switch", "-q", "-c", "side"});
    r.write("a.txt", "one\ntheirs\nthree\n");
    r.write("both added.txt", "added on the side\n");
    r.remove("dh.txt");
    r.write("dt.txt", "dt changed on the side\n");
    r.remove("gone.txt");
    r.write("new.txt", "new\n");
    r.write("sub/z.txt", "z theirs\n");
    r.commit("side change");
    r.git({"switch", "-q", "main"});
    r.write("a.txt", "one\nours\nthree\n");
    r.write("both added.txt", "added on main\n");
    r.write("dh.txt", "dh changed on main\n");
    r.remove("dt.txt");
    r.write("sub/z.txt", "z ours\n");
    r.commit("main change");
}

void expect_stop(const Run& run, const std::string& what) {
    if (run.status == 0) throw std::runtime_error(what + " did not stop: " + run.out + run.err);
}

}  // namespace

void stop(Repo& r, Stop how) {
    if (how == Stop::Revert) {
        r.commit("base", "a.txt", "one\nbase\nthree\n");
        r.commit("first", "a.txt", "one\nfirst\nthree\n");
        r.commit("second", "a.txt", "one\nsecond\nthree\n");
        // Undoing "first" needs its line as that commit left it, but "second" has rewritten it,
        // hence the conflict.
        expect_stop(r.try_git({"revert", "--no-edit", "HEAD~1"}), "git revert");
        return;
    }
    diverge(r);
    switch (how) {
    case Stop::Merge: expect_stop(r.try_git({"merge", "side"}), "git merge"); break;
    case Stop::CherryPick: expect_stop(r.try_git({"cherry-pick", "side"}), "git cherry-pick"); break;
    case Stop::Am: {
        std::string patch = r.git({"format-patch", "-1", "--stdout", "side"});
        // The patch arrives on standard input; -3 falls back to a three-way merge, which records
        // conflict stages in the index.
        expect_stop(r.try_git({"am", "-3"}, patch), "git am -3");
        break;
    }
    case Stop::Rebase:
        // Rebase replays the current branch, so side must be checked out first.
        r.git({"switch", "-q", "side"});
        expect_stop(r.try_git({"rebase", "main"}), "git rebase");
        break;
    case Stop::RebaseApply:
        r.git({"switch", "-q", "side"});
        expect_stop(r.try_git({"rebase", "--apply", "main"}), "git rebase --apply");
        break;
    case Stop::Revert: break;
    }
}

std::map<std::string, std::string> unmerged_stages(Repo& r) {
    std::map<std::string, std::string> out;
    std::istringstream in(r.git({"ls-files", "-u", "-z"}));
    std::string record;
    while (std::getline(in, record, '\0')) {
        // "<mode> <id> <stage>\t<path>"
        std::size_t tab = record.find('\t');
        if (tab == std::string::npos || tab < 1) continue;
        // The stage is the digit before the tab. Git lists a path's stages in ascending order, so
        // dh.txt, deleted on side, collects 1, then 2: "12".
        out[record.substr(tab + 1)] += record[tab - 1];
    }
    return out;
}

}  // namespace velmor_test
