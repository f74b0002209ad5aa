/*
 * Collects the commit ids listed in the repository's `shallow` file; an empty result makes the
 * stack reader take the history as complete.
 */
#include "velmor_core/model/shallow.hpp"

#include <fstream>
#include <string>

#include "velmor_core/git.hpp"

namespace velmor_core {

std::unordered_set<git_oid, OidHash, OidEq> shallow_commits(git_repository* repo) {
    std::unordered_set<git_oid, OidHash, OidEq> out;
    const char* common = git_repository_commondir(repo);
    if (!common) return out;
    std::string file = common;
    if (!file.empty() && file.back() != '/') file += '/';
    file += "shallow";
    // A missing file fails to open, so the set stays empty.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 40) continue;
        // Cutting at 40 characters drops a trailing carriage return.
        if (auto id = parse_full_oid(line.substr(0, 40))) out.insert(*id);
    }
    return out;
}

}  // namespace velmor_core
