// The Changes view's side of the working tree: status, whole-file staging,
// file diffs and comparisons, and partial staging of hunks and lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::worktree {

// ---------------------------------------------------------------- status

enum class ChangeKind { Added, Modified, Deleted, Renamed, Typechange, Untracked, Conflicted };

// One changed path.
struct Entry {
    // Working-tree-relative, "/" separators. A rename seen between the index
    // and the working tree is listed under its old path; a staged rename
    // (HEAD to index) under its new path, so a further edit of the renamed
    // file can be staged from this entry.
    std::string path;
    std::optional<ChangeKind> staged;    // index against HEAD
    std::optional<ChangeKind> unstaged;  // working tree against the index
};

// Every changed path, untracked files file by file, ignored files left out;
// sorted by path byte by byte.
GitResult<std::vector<Entry>> status(git_repository* repo);

// Adds the whole file to the index, or records its removal when the file
// (or the target of a link) is gone.
GitStatus stage(git_repository* repo, const std::string& path);
// Puts the index entry of exactly this path back to HEAD's version (removes
// it when HEAD has none or nothing is committed yet).
GitStatus unstage(git_repository* repo, const std::string& path);
// Removes the path from the index; the file stays on disk.
GitStatus untrack(git_repository* repo, const std::string& path);
// Throws away every change of exactly this tracked path: index and working
// file back to HEAD. Untracked files are never removed.
GitStatus discard(git_repository* repo, const std::string& path);

// ---------------------------------------------------------------- diffs

struct DiffLine {
    std::string content;                 // lossy UTF-8, trailing line feeds removed
    std::optional<std::uint32_t> old_line;
    std::optional<std::uint32_t> new_line;
    char origin = ' ';                   // '+', '-', ' ', '=', '>', '<'
};

struct Hunk {
    std::string header;  // range line and function context, trailing white space removed
    std::vector<DiffLine> lines;
};

struct FileDiff {
    std::string path;
    std::vector<Hunk> hunks;
    bool binary = false;
};

struct FileChange {
    std::string path;
    std::string status;  // "added", "deleted", "modified", "renamed", "copied"
    std::size_t additions = 0;
    std::size_t deletions = 0;
};

// The staged (HEAD to index) or unstaged (index to working tree) diff of
// exactly one file; an untracked file shows its whole content as added.
GitResult<FileDiff> file_diff(git_repository* repo, const std::string& path, bool staged);
// The unstaged diff of a file that is one hunk of all its lines: a file the
// index does not have (every line added) or a file gone from the working
// tree (every line of its index version deleted). Read without a diff, so
// the lines are views into the bytes, never copied one by one.
class WholeFileDiff {
public:
    const std::string& path() const { return path_; }
    bool added() const { return added_; }
    bool binary() const { return binary_; }
    // The file's bytes (the index version's for a deleted file).
    std::string_view bytes() const;
    std::size_t line_count() const { return lines_; }
    // The hunk's range line, as a diff writes it ("@@ -0,0 +1,3 @@").
    std::string header() const;
    // Whether the last line lacks its line feed (the hunk then ends with the
    // "No newline at end of file" marker).
    bool unterminated() const { return !bytes().empty() && bytes().back() != '\n'; }
    // The hunk as a FileDiff (lines as `file_diff` gives them).
    FileDiff lines() const;

private:
    friend std::optional<WholeFileDiff> whole_file_diff(git_repository*, const std::string&);
    std::string path_;
    bool added_ = true;
    bool binary_ = false;
    // An added file's bytes (never filled with zeros first: a large file
    // would be written twice).
    std::unique_ptr<char[]> file_;
    std::size_t file_size_ = 0;
    Blob blob_;         // a deleted file's index version
    std::size_t lines_ = 0;
};

// The unstaged diff of `path` when it is one hunk of all a file's lines and
// needs nothing a diff of libgit2 would do besides (no filter or diff
// attribute can apply, the file is not ignored, lies in no nested
// repository, no conflict); none otherwise, and `file_diff` then answers.
// Its lines are exactly those `file_diff` gives.
std::optional<WholeFileDiff> whole_file_diff(git_repository* repo, const std::string& path);
// Files changed between the trees of two revisions, with their line counts.
GitResult<std::vector<FileChange>> compare(git_repository* repo, const std::string& from, const std::string& to);
// The diff of exactly one file between two revisions (commits or trees).
GitResult<FileDiff> compare_file(git_repository* repo, const std::string& from, const std::string& to,
                                 const std::string& path);
// Turns the deltas of `diff` that concern exactly `path` into a FileDiff.
GitResult<FileDiff> collect_file_diff(git_diff* diff, const std::string& path);

// ---------------------------------------------------------------- partial staging

// One line of the hunk being staged or unstaged.
struct Chosen {
    std::string text;  // the line with its own ending
    char origin = ' ';
    bool picked = false;
};

// Stages (stage = true, from the unstaged view) or unstages (false, from the
// staged view) the hunk with this header.
GitStatus stage_hunk(git_repository* repo, const std::string& path, const std::string& header, bool stage);
// The same for the lines at these positions of the hunk (context lines and
// end-of-file markers count); an empty list fails with "no lines were chosen".
GitStatus stage_lines(git_repository* repo, const std::string& path, const std::string& header,
                      const std::vector<std::uint64_t>& lines, bool stage);
// Rewrites the path's index entry with the chosen changes of one hunk
// applied (stage) or taken back (unstage); no positions means all.
GitStatus stage_part(git_repository* repo, const std::string& path, const std::string& header,
                     const std::optional<std::vector<std::uint64_t>>& picked, bool stage);
// The new text of a hunk: picked changes applied (stage) or taken back
// (unstage), the rest as the index holds it.
std::string rebuild_hunk(const std::vector<Chosen>& lines, bool stage = true);
// Cuts a text after every line feed; joining the pieces gives the text back.
std::vector<std::string> split_keeping_endings(const std::string& text);

}  // namespace velmor_core::worktree
