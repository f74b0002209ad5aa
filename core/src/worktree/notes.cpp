/*
 * Lists, reads, writes and removes git notes, grouped by namespace under refs/notes/. Reading
 * walks the list from namespaces, with the configured default first, and skips what it cannot use.
 * Writing and removing first have full_namespace turn a short or full name into a checked
 * reference name, then require the user's identity, then let libgit2 change the notes; their
 * failures come back as an Error whose text() is the message to show.
 */
#include "velmor_core/worktree/notes.hpp"

#include <algorithm>

#include "velmor_core/text.hpp"

namespace velmor_core::notes {

namespace {

constexpr const char* kNotesPrefix = "refs/notes/";

std::string default_namespace(git_repository* repo) {
    Config cfg;
    if (git_repository_config_snapshot(out(cfg), repo) < 0) return "refs/notes/commits";
    const char* value = nullptr;
    if (git_config_get_string(&value, cfg.get(), "core.notesRef") < 0 || !value) return "refs/notes/commits";
    // The string belongs to the snapshot, so it is turned into a std::string before `cfg` goes
    // away.
    return value;
}

// Decodes the code point at s[i] of valid UTF-8 text and advances i.
char32_t next_code_point(std::string_view s, size_t& i) {
    // The lead byte alone decides how many bytes are read, so sequences must be complete; read
    // tests is_utf8 before it calls blank for this reason.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        i += 1;
        return c;
    }
    if (c < 0xE0) {
        // The bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, the no-break space.
        char32_t cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        i += 2;
        return cp;
    }
    if (c < 0xF0) {
        char32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        i += 3;
        return cp;
    }
    char32_t cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    i += 4;
    return cp;
}

// Unicode white space (the White_Space property).
bool is_space(char32_t c) {
    // The range stops at 200A, so a note made of zero-width spaces (200B) does not count as blank.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Error git_error(int rc) { return Error{ErrorKind::Git, git_failure(rc).message}; }

}  // namespace

// Empty text is blank too. Needs valid UTF-8.
bool blank(std::string_view text) {
    size_t i = 0;
    while (i < text.size())
        if (!is_space(next_code_point(text, i))) return false;
    return true;
}

std::string Error::text() const {
    switch (kind) {
    case ErrorKind::NoIdentity:
        return "set your name and email before writing a note — a note is a commit like any other";
    case ErrorKind::InvalidNamespace:
        return "'" + detail + "' is not a notes namespace — notes live under refs/notes/";
    case ErrorKind::Git:
        break;
    }
    return detail;
}

std::vector<std::string> namespaces(git_repository* repo) {
    std::string def = default_namespace(repo);
    std::vector<std::string> names;
    ReferenceIterator it;
    // When the iterator cannot be made the list is simply empty; the default namespace is not
    // added if it has no reference.
    if (git_reference_iterator_glob_new(out(it), repo, "refs/notes/*") == 0) {
        while (true) {
            git_reference* raw = nullptr;
            int rc = git_reference_next(&raw, it.get());
            // The iterator itself steps over loose references it cannot read;
            // any failure it reports ends the listing with what it found.
            if (rc < 0) break;
            Reference ref(raw);
            const char* name = git_reference_name(ref.get());
            if (!name || !is_utf8(name)) continue;
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // False sorts before true, so the default moves to the front, and the stable sort keeps the
    // others in name order: a, commits, z becomes commits, a, z when commits is the default.
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return (a != def) < (b != def);
    });
    return names;
}

std::vector<Note> read(git_repository* repo, const git_oid& id) {
    std::vector<Note> notes;
    for (const std::string& ns : namespaces(repo)) {
        velmor_core::Note note;
        // An object without a note in this namespace fails here as well, so a failure means going
        // on to the next one.
        if (git_note_read(out(note), repo, ns.c_str(), &id) < 0) continue;
        const char* message = git_note_message(note.get());
        if (!message || !is_utf8(message) || blank(message)) continue;
        notes.push_back(Note{ns, message});
    }
    return notes;
}

Result<std::string, Error> full_namespace(const std::string& ns) {
    std::string full;
    // The longer prefix is tested first, or refs/notes/build would be refused with the other refs/
    // names. Both "build" and "notes/build" become refs/notes/build.
    if (ns.starts_with(kNotesPrefix))
        full = ns;
    else if (ns.starts_with("refs/"))
        return fail(Error{ErrorKind::InvalidNamespace, ns});
    else if (ns.starts_with("notes/"))
        full = "refs/" + ns;
    else
        full = kNotesPrefix + ns;
    int valid = 0;
    // An empty name, or "notes/", leaves the bare prefix, which the length test refuses.
    if (full.size() <= std::string_view(kNotesPrefix).size() || git_reference_name_is_valid(&valid, full.c_str()) < 0 ||
        !valid)
        return fail(Error{ErrorKind::InvalidNamespace, ns});
    return full;
}

Result<void, Error> write(git_repository* repo, const git_oid& id, const std::string& ns, const std::string& message) {
    VELMOR_TRY(full, full_namespace(ns));
    Signature sig;
    if (git_signature_default(out(sig), repo) < 0) return fail(Error{ErrorKind::NoIdentity, {}});
    git_oid note_id;
    // The final 1 overwrites a note the object already has in this namespace.
    if (int rc = git_note_create(&note_id, repo, full.c_str(), sig.get(), sig.get(), &id, message.c_str(), 1); rc < 0)
        return fail(git_error(rc));
    return {};
}

Result<void, Error> remove(git_repository* repo, const git_oid& id, const std::string& ns) {
    VELMOR_TRY(full, full_namespace(ns));
    Signature sig;
    if (git_signature_default(out(sig), repo) < 0) return fail(Error{ErrorKind::NoIdentity, {}});
    int rc = git_note_remove(repo, full.c_str(), sig.get(), sig.get(), &id);
    // A note that is not there counts as removed, so removing twice succeeds.
    if (rc < 0 && rc != GIT_ENOTFOUND) return fail(git_error(rc));
    return {};
}

}  // namespace velmor_core::notes
