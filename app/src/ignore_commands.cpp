// Commands of the ignore dialog: whether a file can be ignored, suggested
// rules, a live preview of a rule, and writing it.
#include "velmor_core/worktree/ignore.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace wt = velmor_core::worktree;
using velmor_core::fail;
using velmor_core::Result;

namespace velmor_lib {

namespace {

// The switch has no default, so a compiler can warn when a new answer lacks a word; the return
// after it only serves values outside the enumerators.
const char* answer_word(wt::IgnoreAnswer a) {
    switch (a) {
        case wt::IgnoreAnswer::Yes: return "yes";
        case wt::IgnoreAnswer::Already: return "already";
        case wt::IgnoreAnswer::Tracked: return "tracked";
    }
    return "yes";
}

const char* kind_word(wt::CandidateKind k) {
    switch (k) {
        case wt::CandidateKind::File: return "file";
        case wt::CandidateKind::Kind: return "kind";
        case wt::CandidateKind::Directory: return "directory";
    }
    return "file";
}

}  // namespace

// Being tracked or already ignored is an answer, not an error: the command itself fails only when
// the repository cannot be opened.
Result<std::string, std::string> can_ignore(std::string path, std::string file) {
    VELMOR_TRY(repo, open(path));
    return std::string(answer_word(wt::can_ignore(repo.get(), file)));
}

Result<void, std::string> ignore(std::string path, std::string pattern, std::optional<std::string> destination) {
    VELMOR_TRY(repo, open(path));
    // Only the exact text "private" selects the private destination; a missing destination or any
    // other text counts as not private, without an error.
    bool private_ = destination && *destination == "private";
    auto done = wt::ignore_in(repo.get(), pattern, private_);
    if (!done) return fail(std::string(done.error()));
    return {};
}

// Matches stay split into ignored and tracked files, as the preview hands them over.
Result<PreviewDto, std::string> ignore_preview(std::string path, std::string pattern) {
    VELMOR_TRY(repo, open(path));
    auto preview = wt::ignore_preview(repo.get(), pattern);
    if (!preview) return fail(std::string(preview.error()));
    PreviewDto dto;
    dto.ignored = std::move(preview->ignored);
    dto.tracked = std::move(preview->tracked);
    return dto;
}

// Works from the file's name alone, with no repository opened, and has no failure path of its own.
Result<std::vector<CandidateDto>, std::string> ignore_candidates(std::string file) {
    std::vector<CandidateDto> out;
    for (auto& c : wt::ignore_candidates(file)) out.push_back(CandidateDto{std::move(c.pattern), kind_word(c.kind)});
    return out;
}

}  // namespace velmor_lib
