// Commands of the commit box, the undo action and the identity and signing
// settings.
#include <git2.h>

#include <string_view>

#include "velmor_core/worktree/commit_index.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/worktree/identity.hpp"
#include "velmor_core/worktree/signing.hpp"
#include "velmor_core/worktree/undo.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

namespace {

using velmor_core::fail;

// The code points with the Unicode White_Space property. The zero width space U+200B is not among
// them, so a message made only of it counts as text.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead`.
size_t sequence_length(unsigned char lead) {
    // Expects the first byte of a valid sequence: 0xe3 gives 3, for example. Whatever fits none of
    // the first three patterns gives 4, a stray continuation byte included.
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xe) return 3;
    return 4;
}

// The caller must have made sure that at + len lies within s. For U+3000, the bytes e3 80 80, the
// lead leaves 3, and two shifts by six bits with empty payloads give 0x3000.
char32_t decode(std::string_view s, size_t at, size_t len) {
    unsigned char lead = static_cast<unsigned char>(s[at]);
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1f) : len == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3f);
    return c;
}

// Trims Unicode white space at both ends of UTF-8 text.
std::string trim_white_space(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len = sequence_length(static_cast<unsigned char>(s[begin]));
        // The length test comes first so that decode does not read past the end when the last
        // sequence is cut short.
        if (begin + len > s.size() || !is_white_space(decode(s, begin, len))) break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        // Walks back from the last byte over continuation bytes to the lead. For a trailing c2 a0
        // it stops at c2 with a length of 2, which decodes to U+00A0 and is trimmed.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        size_t len = end - start;
        // A length that does not fit the lead byte means broken UTF-8; trimming stops there and
        // leaves the bytes as they are.
        if (sequence_length(static_cast<unsigned char>(s[start])) != len || !is_white_space(decode(s, start, len)))
            break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

// The message is trimmed and tested before the repository is opened, so one of only blanks and
// line breaks is refused without touching it. The trimmed text is what gets committed.
velmor_core::Result<std::string, std::string> commit(std::string path, std::string message) {
    std::string trimmed = trim_white_space(message);
    if (trimmed.empty()) return fail("A commit needs a message.");
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto id = velmor_core::worktree::commit(repo->get(), trimmed);
    if (!id) return fail(id.error().message);
    return velmor_core::hex(*id);
}

// An empty optional means there is nothing to undo, which is not a failure. The ids are named in
// the direction of the undo: from is the newer one and to the older one it leads back to, in hex
// as undo parses it.
velmor_core::Result<std::optional<UndoableDto>, std::string> undoable(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto last = velmor_core::undo::last(repo->get());
    if (!last) return fail(last.error().message);
    if (!*last) return std::optional<UndoableDto>();
    const auto& u = **last;
    UndoableDto dto;
    dto.branch = u.branch;
    dto.what = u.message;
    dto.from = velmor_core::hex(u.new_id);
    dto.to = velmor_core::hex(u.old_id);
    dto.dirty = u.dirty;
    return std::optional<UndoableDto>(std::move(dto));
}

velmor_core::Result<void, std::string> undo(std::string path, std::string to, bool keepChanges) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    // A short text is taken as a prefix padded with zeros; the undo itself
    // then only accepts the id its offer named.
    git_oid id;
    // Text with characters other than hex digits fails here, before anything is undone.
    if (int rc = git_oid_fromstrn(&id, to.data(), to.size()); rc < 0)
        return fail(velmor_core::git_failure(rc).message);
    auto done = velmor_core::undo::apply(repo->get(), id, keepChanges);
    if (!done) return fail(done.error().message);
    return {};
}

velmor_core::Result<IdentityDto, std::string> identity(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto id = velmor_core::identity::read(repo->get());
    if (!id) return fail(id.error().message);
    IdentityDto dto;
    dto.name = id->name;
    dto.email = id->email;
    dto.source = velmor_core::identity::source_word(id->source);
    return dto;
}

// Name and email go on as given; the trimming done for commit messages does not apply to them.
velmor_core::Result<void, std::string> set_identity(std::string path, std::string name, std::string email) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto done = velmor_core::identity::set_local(repo->get(), name, email);
    if (!done) return fail(done.error().message);
    return {};
}

velmor_core::Result<void, std::string> clear_identity(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto done = velmor_core::identity::clear_local(repo->get());
    if (!done) return fail(done.error().message);
    return {};
}

velmor_core::Result<std::string, std::string> signing(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    return velmor_core::signing::format_word(velmor_core::signing::wanted(repo->get()));
}

}  // namespace velmor_lib
