// Git's ignore rules, read once per folder and matched in memory, for the
// status scan: the ".gitignore" of every folder on the way (the deepest
// first), then the repository's info/exclude, then core.excludesFile (or
// its default under the user's configuration folder). Within one file the
// last rule that matches decides; a "!" rule takes a path back in, except
// below a folder that is itself ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree::scan {

// Git's wildcard match: `*` and `?` never match "/" when `pathname` is set,
// "**" between slashes (or at either end) matches any number of folders,
// `[...]` classes with ranges, "!"/"^" negation and [:name:] classes, and a
// backslash takes the next character literally.
bool wildmatch(const char* pattern, const char* text, bool pathname);

class IgnoreRules {
public:
    // Reads the repository's exclude file and the user's. False when one of
    // them exists but cannot be read, or the configuration names a file in
    // a way this reader does not resolve as git does.
    bool load(git_repository* repo);

    // The rules of the ".gitignore" in the folder open at `dirfd`, whose
    // path from the top is `prefix` ("" or ending in "/"), are taken in
    // until the matching `leave`. False when the file is there but is not a
    // regular file or cannot be read.
    bool enter(int dirfd, std::string_view prefix);
    void leave();
    // The same for a folder whose rules cannot be read there (one missing
    // from the working tree): it brings none.
    void enter_without_rules(std::string_view prefix);

    // A rule above every file's, matched from the top of the working tree,
    // as git takes one given on its command line (--exclude).
    void add_rule(std::string_view rule);

    // Whether `path` (from the top, NUL-terminated) is ignored by the rules
    // taken in, as a folder when `folder` is set. Folders above it are not
    // looked at: the caller does not enter an ignored folder.
    bool ignored(const std::string& path, bool folder) const;

private:
    struct Rule {
        std::string pattern;  // without the leading "!" and the final "/"
        std::size_t literal;  // the length of its start without wildcards
        bool negative, folder_only, basename, ends_with;
    };
    struct List {
        std::string base;  // the folder the rules were read in, "" or ending in "/"
        std::vector<Rule> rules;
    };

    static void parse(std::string_view text, List& list);
    static bool read_file(const std::string& path, List& list, bool& ok);
    // The rule of `list` that decides `path`, if any.
    static const Rule* decide(const List& list, const std::string& path, std::size_t name_at, bool folder);

    std::vector<List> folders_;  // the ".gitignore" of each folder entered, outermost first
    std::vector<List> files_;    // info/exclude first, then the user's file
    List given_;                 // rules added by the caller, above all others
};

}  // namespace velmor_core::worktree::scan
