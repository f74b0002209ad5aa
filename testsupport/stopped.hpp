// Repositories stopped in the middle of an operation by git itself: a merge,
// cherry-pick, revert, patch application or rebase that met conflicts.
#pragma once

#include <map>
#include <string>

#include "fixture.hpp"

namespace velmor_test {

// What stopped the repository.
enum class Stop { Merge, CherryPick, Revert, Am, Rebase, RebaseApply };

// Builds the history and runs git until it stops on conflicts. Every stop
// but the revert leaves these conflicts (ours being main's side, theirs the
// side branch's commit): a.txt changed on both sides, "both added.txt"
// added on both, dh.txt changed on main and deleted on the side, dt.txt the
// other way round, and sub/z.txt changed on both; the side also adds new.txt
// and deletes gone.txt cleanly. The revert leaves a.txt conflicted only.
// A rebase is of the branch "side" onto main; the others run on main.
void stop(Repo& r, Stop how);

// `git ls-files -u` as path -> the stages present ("123", "23", "12", ...).
std::map<std::string, std::string> unmerged_stages(Repo& r);

}  // namespace velmor_test
