// Commands of the Changes view and the comparison view: status, diffs,
// whole-file and partial staging.
#include <cstring>

#include "velmor_core/text.hpp"
#include "velmor_core/worktree/worktree.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/open.hpp"

namespace wt = velmor_core::worktree;
using velmor_core::fail;
using velmor_core::Result;

namespace velmor_lib {

namespace {

// The words are what the replies carry as the staged and unstaged kinds. The switch names each
// kind without a default, so a compiler can warn when an enumerator is added and not handled here.
const char* kind_word(wt::ChangeKind k) {
    switch (k) {
        case wt::ChangeKind::Added: return "added";
        case wt::ChangeKind::Modified: return "modified";
        case wt::ChangeKind::Deleted: return "deleted";
        case wt::ChangeKind::Renamed: return "renamed";
        case wt::ChangeKind::Typechange: return "typechange";
        case wt::ChangeKind::Untracked: return "untracked";
        case wt::ChangeKind::Conflicted: return "conflicted";
    }
    // Reached only by a value outside the listed enumerators; it keeps the function from running
    // off its end without a result.
    return "modified";
}

// An absent kind stays absent, so a side without a change is told apart from a changed one.
std::optional<std::string> kind_text(const std::optional<wt::ChangeKind>& k) {
    if (!k) return std::nullopt;
    return std::string(kind_word(*k));
}

// Takes the entries by value so that their paths can be moved into the reply. The order of the
// list is kept.
std::vector<StatusEntry> status_dtos(std::vector<wt::Entry> entries) {
    std::vector<StatusEntry> out;
    out.reserve(entries.size());
    for (auto& e : entries) {
        StatusEntry s;
        s.path = std::move(e.path);
        s.staged = kind_text(e.staged);
        s.unstaged = kind_text(e.unstaged);
        // Comparing an empty optional with a value gives false, so no has_value check is needed.
        // One conflicted side is enough to mark the whole entry.
        s.conflicted = e.staged == wt::ChangeKind::Conflicted || e.unstaged == wt::ChangeKind::Conflicted;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<FileChangeDto> change_dtos(std::vector<wt::FileChange> changes) {
    std::vector<FileChangeDto> out;
    out.reserve(changes.size());
    for (auto& c : changes)
        out.push_back(FileChangeDto{std::move(c.path), std::move(c.status), c.additions, c.deletions});
    return out;
}

// Turns a git failure into the plain text that the commands answer with. The result comes in as an
// rvalue because its value is moved out, so a large list or diff is not copied.
template <class T>
Result<T, std::string> git_text(velmor_core::GitResult<T>&& r) {
    if (!r) return fail(std::string(r.error()));
    return std::move(*r);
}

// The overload for calls that yield no value, such as staging: success becomes an empty result.
Result<void, std::string> git_text(velmor_core::GitStatus&& r) {
    if (!r) return fail(std::string(r.error()));
    return {};
}

// Whether the bytes are all ASCII, read a word at a time.
bool all_ascii(std::string_view bytes) {
    // Collects every bit that is set in any byte. The top bit of each byte is tested once at the
    // end, so the loop has no branch on the data.
    std::uint64_t seen = 0;
    std::size_t i = 0;
    // Takes whole words while eight bytes remain: of 13 bytes, one word is read here and the last
    // five go to the byte loop.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        // The text may start at any address, so the word is copied rather than read through a cast
        // pointer. Byte order does not matter, as the mask is the same for each byte.
        std::memcpy(&word, bytes.data() + i, 8);
        seen |= word;
    }
    for (; i < bytes.size(); ++i) seen |= static_cast<unsigned char>(bytes[i]);
    // ASCII ends at 0x7F, so a byte with its top bit set, such as 0xC3, leaves a bit under the
    // mask and makes the answer false.
    return (seen & 0x8080808080808080u) == 0;
}

// About the length of the text write_whole_file writes: the bytes, their
// escapes and each line's fixed fields (invalid UTF-8, rare, may make it
// grow beyond).
std::size_t whole_file_size(const wt::WholeFileDiff& diff) {
    std::string_view bytes = diff.bytes();
    // This is only a reservation, so a wrong guess costs memory or a reallocation, not a wrong
    // reply. The doubled path leaves room for escapes.
    std::size_t size = 128 + 2 * diff.path().size() + bytes.size();
    for (unsigned char c : bytes)
        if (c < 0x20 || c == '"' || c == '\\') size += 5;
    // The digits of the largest line number, used for each line: 1234 is divided to 123, 12 and 1,
    // which gives 4. Zero lines still count one digit.
    std::size_t digits = 1;
    for (std::size_t n = diff.line_count(); n >= 10; n /= 10) ++digits;
    // sizeof counts the closing NUL of the literal, which is taken off again. The comma between
    // lines is part of the measured text.
    constexpr std::size_t kLine = sizeof(R"({"origin":"+","oldLine":null,"newLine":,"content":""},)") - 1;
    // The extra line is for the marker that follows a last line without a line feed.
    return size + (diff.line_count() + 1) * (kLine + digits);
}

// The reply of a whole file added or deleted, as write_compact writes the
// FileDiffDto of its lines, written straight from the bytes.
std::string write_whole_file(const std::string& file, const wt::WholeFileDiff& diff) {
    JsonOut out;
    out.reserve(whole_file_size(diff));
    out.raw(R"({"path":)");
    out.string(file);
    out.raw(R"(,"hunks":[)");
    // A binary file keeps an empty hunks array and is told apart by the flag written at the end.
    if (!diff.binary()) {
        out.raw(R"({"header":)");
        out.string(diff.header());
        out.raw(R"(,"lines":[)");
        // A line cut out of valid UTF-8 at a line feed is valid itself.
        std::string_view rest = diff.bytes();
        // Checking the whole content once spares a check on each line. When it fails, the lines
        // are checked one by one, so only those with bad bytes go through the lossy conversion.
        bool valid = all_ascii(rest) || velmor_core::is_utf8(rest);
        const std::string_view start =
            diff.added() ? R"({"origin":"+","oldLine":null,"newLine":)" : R"({"origin":"-","oldLine":)";
        const std::string_view middle = diff.added() ? R"(,"content":)" : R"(,"newLine":null,"content":)";
        // Counts the lines written so far: zero means that no comma is due yet, and after the loop
        // it is the number of the last line.
        std::uint64_t number = 0;
        while (!rest.empty()) {
            const char* feed = static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
            // The line feed is left out of the content but removed from the rest. So "a\nb" gives
            // a and b, and "a\n" gives only a, without an empty line after it.
            std::size_t length = feed ? std::size_t(feed - rest.data()) : rest.size();
            std::string_view line = rest.substr(0, length);
            rest.remove_prefix(feed ? length + 1 : length);
            if (number) out.raw(',');
            out.raw(start);
            out.number(++number);
            out.raw(middle);
            if (valid || velmor_core::is_utf8(line))
                out.string(line);
            else
                out.string(velmor_core::lossy_utf8(line));
            out.raw('}');
        }
        // The marker is one more entry carrying the last line's number again. It starts with a
        // comma and so relies on a line having been written before it.
        if (diff.unterminated()) {
            out.raw(diff.added() ? R"(,{"origin":"<","oldLine":null,"newLine":)" : R"(,{"origin":">","oldLine":)");
            out.number(number);
            out.raw(middle);
            out.string("\n\\ No newline at end of file");
            out.raw('}');
        }
        out.raw("]}");
    }
    out.raw(R"(],"binary":)");
    out.boolean(diff.binary());
    out.raw('}');
    return out.take();
}

}  // namespace

// The file diffs of `file_diff` and `compare_file`.
FileDiffDto diff_dto(wt::FileDiff diff) {
    // The diff is owned by this function, so its strings are moved into the record, hunk by hunk
    // and in their order.
    FileDiffDto dto;
    dto.path = std::move(diff.path);
    dto.binary = diff.binary;
    dto.hunks.reserve(diff.hunks.size());
    for (auto& h : diff.hunks) {
        HunkDto hunk;
        hunk.header = std::move(h.header);
        hunk.lines.reserve(h.lines.size());
        for (auto& l : h.lines) {
            DiffLineDto line;
            line.origin = std::string(1, l.origin);
            // A line present on one side only has no number on the other, and that field is left
            // unset.
            if (l.old_line) line.oldLine = *l.old_line;
            if (l.new_line) line.newLine = *l.new_line;
            line.content = std::move(l.content);
            hunk.lines.push_back(std::move(line));
        }
        dto.hunks.push_back(std::move(hunk));
    }
    return dto;
}

// Each step returns its error text at once, so the changes are converted only after both the
// opening and the comparison succeed.
Result<std::vector<FileChangeDto>, std::string> compare(std::string path, std::string from, std::string to) {
    VELMOR_TRY(repo, open_for_history(path));
    VELMOR_TRY(changes, git_text(wt::compare(repo.get(), from, to)));
    return change_dtos(std::move(changes));
}

Result<FileDiffDto, std::string> compare_file(std::string path, std::string from, std::string to, std::string file) {
    VELMOR_TRY(repo, open_for_history(path));
    VELMOR_TRY(diff, git_text(wt::compare_file(repo.get(), from, to, file)));
    return diff_dto(std::move(diff));
}

Result<std::vector<StatusEntry>, std::string> working_tree(std::string path) {
    VELMOR_TRY(repo, open(path));
    VELMOR_TRY(entries, git_text(wt::status(repo.get())));
    return status_dtos(std::move(entries));
}

// Answers with finished JSON text instead of a record, so that a large file added or deleted as a
// whole need not be split into line records first.
Result<FileDiffText, std::string> file_diff(std::string path, std::string file, bool staged) {
    VELMOR_TRY(repo, open(path));
    if (!staged) {
        // Tried for unstaged diffs only. An empty answer is no error: control falls through to the
        // general diff below.
        if (auto whole = wt::whole_file_diff(repo.get(), file)) {
            FileDiffText reply{write_whole_file(file, *whole)};
            if (checking_writers()) {
                // The same reply through libgit2's diff and the records.
                whole.reset();
                VELMOR_TRY(diff, git_text(wt::file_diff(repo.get(), file, staged)));
                std::string records = write_compact(diff_dto(std::move(diff)));
                if (records != reply.text) writers_disagree(reply.text, records);
            }
            return reply;
        }
    }
    // The general route, for staged diffs and for files without a whole-file diff.
    VELMOR_TRY(diff, git_text(wt::file_diff(repo.get(), file, staged)));
    return FileDiffText{write_compact(diff_dto(std::move(diff)))};
}

Result<void, std::string> stage(std::string path, std::string file) {
    VELMOR_TRY(repo, open(path));
    return git_text(wt::stage(repo.get(), file));
}

Result<void, std::string> unstage(std::string path, std::string file) {
    VELMOR_TRY(repo, open(path));
    return git_text(wt::unstage(repo.get(), file));
}

// The hunk is picked by its header text. Inside this body the flag named stage hides the command
// of the same name.
Result<void, std::string> stage_hunk(std::string path, std::string file, std::string header, bool stage) {
    VELMOR_TRY(repo, open(path));
    return git_text(wt::stage_hunk(repo.get(), file, header, stage));
}

Result<void, std::string> stage_lines(std::string path, std::string file, std::string header,
                                      std::vector<std::uint64_t> lines, bool stage) {
    VELMOR_TRY(repo, open(path));
    return git_text(wt::stage_lines(repo.get(), file, header, lines, stage));
}

Result<void, std::string> discard(std::string path, std::string file) {
    VELMOR_TRY(repo, open(path));
    return git_text(wt::discard(repo.get(), file));
}

Result<void, std::string> untrack(std::string path, std::string file) {
    VELMOR_TRY(repo, open(path));
    return git_text(wt::untrack(repo.get(), file));
}

}  // namespace velmor_lib
