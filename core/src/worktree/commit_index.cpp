/*
 * Turns the index into a commit and, when a merge, cherry-pick or revert was stopped, concludes
 * it. `stopped_operation` reads what is going on from the state files in the Git folder. `commit`
 * then checks the identity and the conflicts, writes the tree, builds the parent list and picks
 * the author before `signing::commit` runs. The state files go only once the commit exists, so a
 * refusal before that leaves the operation to be retried or aborted.
 */
#include "velmor_core/worktree/commit_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "velmor_core/worktree/identity.hpp"
#include "velmor_core/worktree/signing.hpp"
#include "velmor_core/text.hpp"

namespace velmor_core::worktree {

namespace {

// A file of the Git folder (the worktree's own one in a linked worktree).
std::string git_file(git_repository* repo, const char* name) { return std::string(git_repository_path(repo)) + name; }

// Uses lstat, so a link counts as present even when its target is gone. A failure of another kind,
// such as a folder that cannot be searched, reads as absent.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives nothing when the file cannot be opened, but an empty string for an empty file.
// `last_pick_done` relies on the difference.
std::optional<std::string> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* word(Operation op) {
    switch (op) {
    case Operation::Merge: return "merge";
    case Operation::CherryPick: return "cherry-pick";
    case Operation::Revert: return "revert";
    case Operation::None: break;
    }
    return "operation";
}

// The id is copied because libgit2 lends the pointer only for the length of the callback.
// Returning 0 keeps the iteration going; another value would end it.
int collect_head(const git_oid* id, void* payload) {
    static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
    return 0;
}

// Drops repeated ids and every id another one descends from, as git reduces
// the parents of a merge it is allowed to fast-forward.
std::vector<git_oid> reduce_heads(git_repository* repo, const std::vector<git_oid>& ids) {
    // Repeats go first because libgit2 does not count a commit as its own descendant, so two equal
    // ids would both survive the second loop. The order of first appearance is kept. With HEAD at
    // A and one merge head B that descends from A, the list [A, B] becomes [B], a commit with one
    // parent.
    std::vector<git_oid> unique;
    for (const auto& id : ids) {
        bool seen = false;
        for (const auto& u : unique) seen = seen || git_oid_equal(&u, &id);
        if (!seen) unique.push_back(id);
    }
    std::vector<git_oid> kept;
    for (size_t i = 0; i < unique.size(); ++i) {
        bool redundant = false;
        for (size_t j = 0; j < unique.size() && !redundant; ++j) {
            if (i == j) continue;
            int rc = git_graph_descendant_of(repo, &unique[j], &unique[i]);
            // An ancestry question that fails counts as "not redundant": the parent stays in the
            // commit rather than being dropped on a guess.
            if (rc < 0) git_error_clear();
            redundant = rc == 1;
        }
        if (!redundant) kept.push_back(unique[i]);
    }
    return kept;
}

GitError cannot_conclude(Operation op, const std::string& why) {
    return own_error(std::string("the ") + word(op) + " in progress cannot be concluded: " + why + " — abort the " +
                     word(op) + ", or finish it from a terminal");
}

// The index as a tree, leaving out paths only announced with `git add -N`,
// as git does: they are not part of the commit until really added.
GitResult<git_oid> write_tree(git_repository* repo, git_index* index) {
    // Without intent-to-add entries the index is written as it stands. Otherwise the remaining
    // entries are copied into an index in memory, so the repository's own index keeps its intent
    // marks.
    size_t count = git_index_entrycount(index);
    bool intents = false;
    for (size_t i = 0; i < count && !intents; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        intents = e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD);
    }
    git_oid tree_id;
    if (!intents) {
        VELMOR_CHECK(check(git_index_write_tree(&tree_id, index)));
        return tree_id;
    }
    Index copy;
    VELMOR_CHECK(check(git_index_new(out(copy))));
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!e || (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) continue;
        VELMOR_CHECK(check(git_index_add(copy.get(), e)));
    }
    // An index made by `git_index_new` belongs to no repository, so this variant has to be told
    // where the tree objects go.
    VELMOR_CHECK(check(git_index_write_tree_to(&tree_id, copy.get(), repo)));
    return tree_id;
}

// Whether the sequencer has no pick left after the one being concluded.
bool last_pick_done(git_repository* repo) {
    auto todo = slurp(git_file(repo, "sequencer/todo"));
    if (!todo) return false;
    size_t eol = todo->find('\n');
    return eol == std::string::npos || eol + 1 == todo->size();
}

// Removes the state files a commit concludes, as `git commit` does.
GitStatus clear_state(git_repository* repo, const git_oid& id) {
    // The sequencer goes only with its last pick, so a longer cherry-pick or
    // revert series can still be continued.
    bool picking = present(git_file(repo, "CHERRY_PICK_HEAD")) || present(git_file(repo, "REVERT_HEAD"));
    // Has to be settled before the loop below, which unlinks the two files `picking` is judged by.
    bool drop_sequencer = picking && last_pick_done(repo);
    static const char* const kFiles[] = {"CHERRY_PICK_HEAD", "REVERT_HEAD", "AUTO_MERGE", "MERGE_HEAD",
                                         "MERGE_MSG",        "MERGE_MODE",  "SQUASH_MSG"};
    for (const char* name : kFiles) {
        // Usually only some of these files exist, so ENOENT is no failure. Any other error stops
        // here, and the message gives the commit's id because the commit is already written.
        if (::unlink(git_file(repo, name).c_str()) != 0 && errno != ENOENT)
            return fail(own_error("commit " + short_hex(id) + " was written, but " + name +
                                  " could not be removed: " + os_error_text(errno) +
                                  " — remove it before committing again"));
    }
    if (drop_sequencer) {
        // The error_code form keeps a failed removal from throwing; the commit stands either way.
        std::error_code ec;
        std::filesystem::remove_all(git_file(repo, "sequencer"), ec);
    }
    return {};
}

}  // namespace

// The order of the tests decides when several files are present: MERGE_HEAD wins over
// CHERRY_PICK_HEAD, and that over REVERT_HEAD. `picked` is set whenever a cherry-pick is returned,
// and `commit` dereferences it on that promise.
GitResult<Stopped> stopped_operation(git_repository* repo) {
    Stopped stopped;
    if (present(git_file(repo, "MERGE_HEAD"))) {
        stopped.operation = Operation::Merge;
        int rc = git_repository_mergehead_foreach(repo, collect_head, &stopped.merge_heads);
        if (rc < 0) return fail(cannot_conclude(Operation::Merge, "MERGE_HEAD cannot be read (" + git_failure(rc).message + ")"));
        auto mode = slurp(git_file(repo, "MERGE_MODE"));
        // A MERGE_MODE that is absent or does not contain "no-ff" allows `commit` to reduce the
        // parents.
        stopped.fast_forward = !(mode && mode->find("no-ff") != std::string::npos);
    } else if (present(git_file(repo, "CHERRY_PICK_HEAD"))) {
        stopped.operation = Operation::CherryPick;
        git_oid id;
        if (git_reference_name_to_id(&id, repo, "CHERRY_PICK_HEAD") < 0) {
            git_error_clear();
            return fail(cannot_conclude(Operation::CherryPick, "CHERRY_PICK_HEAD names no commit"));
        }
        stopped.picked = id;
    } else if (present(git_file(repo, "REVERT_HEAD"))) {
        stopped.operation = Operation::Revert;
    }
    return stopped;
}

GitResult<git_oid> commit(git_repository* repo, const std::string& message) {
    VELMOR_TRY(stopped, stopped_operation(repo));
    Operation op = stopped.operation;
    if (present(git_file(repo, "MERGE_AUTOSTASH")))
        return fail(own_error("a merge set local changes aside in an automatic stash, which Velmor cannot put back "
                              "yet — commit from a terminal, so git restores them"));

    Signature committer;
    if (int rc = git_signature_default(out(committer), repo); rc < 0) return fail(git_failure(rc));
    if (auto why = identity::unusable(committer->name, committer->email))
        return fail(own_error("the configured identity cannot make a commit: " + *why));

    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return fail(git_failure(rc));
    // Comes before the tree is written, since libgit2 refuses to write a tree from an index with
    // conflicts and its error would not name the operation.
    if (git_index_has_conflicts(index.get())) {
        if (op == Operation::None)
            return fail(own_error("some files still have unresolved conflicts — resolve them before committing"));
        return fail(own_error(std::string("the ") + word(op) +
                              " still has unresolved conflicts — resolve every conflicted file, or abort the " +
                              word(op)));
    }
    VELMOR_TRY(tree_id, write_tree(repo, index.get()));
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return fail(git_failure(rc));

    // The first commit of an unborn branch has no parent (git ignores a
    // merge head there too); a merge adds its merge heads after HEAD.
    std::vector<git_oid> parent_ids;
    git_oid head;
    if (git_reference_name_to_id(&head, repo, "HEAD") == 0) {
        parent_ids.push_back(head);
        if (op == Operation::Merge) {
            for (const auto& id : stopped.merge_heads) {
                // The handle is dropped again at once: the lookup only proves that the id is a
                // commit here, so that the error can point at MERGE_HEAD.
                Commit c;
                if (git_commit_lookup(out(c), repo, &id) < 0) {
                    git_error_clear();
                    return fail(cannot_conclude(op, "MERGE_HEAD names " + hex(id) + ", which is not a commit here"));
                }
                parent_ids.push_back(id);
            }
            // HEAD is reduced along with the merge heads, so it drops out of the parents when a
            // merge head descends from it.
            if (stopped.fast_forward) parent_ids = reduce_heads(repo, parent_ids);
        }
    } else {
        git_error_clear();
    }
    std::vector<Commit> parents;
    // These pointers are borrowed from `parents`, which must live until `signing::commit` returns.
    // Moving a handle into the vector leaves the git_commit it owns where it was, so a pointer
    // taken before the move still holds.
    std::vector<const git_commit*> parent_list;
    for (const auto& id : parent_ids) {
        Commit c;
        if (int rc = git_commit_lookup(out(c), repo, &id); rc < 0) return fail(git_failure(rc));
        parent_list.push_back(c.get());
        parents.push_back(std::move(c));
    }

    // A cherry-pick keeps the author of the commit it picked.
    Signature author;
    if (op == Operation::CherryPick) {
        Commit picked;
        if (git_commit_lookup(out(picked), repo, &*stopped.picked) < 0) {
            git_error_clear();
            return fail(cannot_conclude(op, "CHERRY_PICK_HEAD names " + hex(*stopped.picked) +
                                                ", which is not a commit here"));
        }
        if (int rc = git_signature_dup(out(author), git_commit_author(picked.get())); rc < 0)
            return fail(git_failure(rc));
    }

    // `author` is filled only for a cherry-pick; otherwise the committer stands in for both roles.
    VELMOR_TRY(id, signing::commit(repo, std::string("HEAD"), author ? author.get() : committer.get(),
                                   committer.get(), message, tree.get(), parent_list));
    // A failure here is returned as an error although the commit exists and HEAD's history may
    // already include it, so a caller must not take an error as proof that nothing was committed.
    VELMOR_CHECK(clear_state(repo, id));
    return id;
}

}  // namespace velmor_core::worktree
