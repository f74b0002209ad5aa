// Commands of the commit detail pane's notes: the namespaces present, and
// writing or clearing one note.
#include "velmor_core/text.hpp"
#include "velmor_core/worktree/notes.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace notes = velmor_core::notes;
using velmor_core::fail;
using velmor_core::Result;

namespace velmor_lib {

Result<std::vector<std::string>, std::string> note_namespaces(std::string path) {
    VELMOR_TRY(repo, open(path));
    return notes::namespaces(repo.get());
}

Result<void, std::string> set_note(std::string path, std::string id, std::string namespace_, std::string message) {
    VELMOR_TRY(repo, open(path));
    // A full id, or a prefix that names an existing object: never a short
    // text padded out with zeros.
    auto oid = velmor_core::resolve_oid(repo.get(), id);
    if (!oid) return fail(std::string(oid.error()));
    std::string ns = namespace_.empty() ? std::string("refs/notes/commits") : namespace_;
    bool remove = velmor_core::is_utf8(message) && notes::blank(message);
    auto done = remove ? notes::remove(repo.get(), *oid, ns) : notes::write(repo.get(), *oid, ns, message);
    if (!done) return fail(done.error().text());
    return {};
}

}  // namespace velmor_lib
