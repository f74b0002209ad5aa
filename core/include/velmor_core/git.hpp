// Owning handles over libgit2 objects and the one place libgit2 failures become errors.
#pragma once

#include <git2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmor_core/result.hpp"

namespace velmor_core {

// Initialises libgit2 once per process; every entry point that opens a
// repository calls it.
void ensure_git();

// A failed libgit2 call: its return code, error class and message text.
struct GitError {
    int code = GIT_ERROR;
    int klass = GIT_ERROR_NONE;
    std::string message;

    // libgit2's message, then the class and code names where they are known:
    // "msg; class=Reference (4); code=NotFound (-3)".
    std::string full() const;

    // Commands show libgit2's message alone.
    explicit operator std::string() const { return message; }
};

// Reads the error libgit2 recorded for the call that returned `code`.
GitError git_failure(int code);
// An error made by this program, carried like a libgit2 error.
GitError own_error(std::string message);

template <class T>
using GitResult = Result<T, GitError>;
using GitStatus = Result<void, GitError>;

// Turns a libgit2 return code into a status.
inline GitStatus check(int code) {
    if (code < 0) return fail(git_failure(code));
    return {};
}

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept {
        if (p) Free(p);
    }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Repository = Owned<git_repository, git_repository_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Tag = Owned<git_tag, git_tag_free>;
using Object = Owned<git_object, git_object_free>;
using Index = Owned<git_index, git_index_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Patch = Owned<git_patch, git_patch_free>;
using DiffStats = Owned<git_diff_stats, git_diff_stats_free>;
using Revwalk = Owned<git_revwalk, git_revwalk_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Config = Owned<git_config, git_config_free>;
using ConfigIterator = Owned<git_config_iterator, git_config_iterator_free>;
using BranchIterator = Owned<git_branch_iterator, git_branch_iterator_free>;
using ReferenceIterator = Owned<git_reference_iterator, git_reference_iterator_free>;
using StatusList = Owned<git_status_list, git_status_list_free>;
using Reflog = Owned<git_reflog, git_reflog_free>;
using Remote = Owned<git_remote, git_remote_free>;
using Blame = Owned<git_blame, git_blame_free>;
using Note = Owned<git_note, git_note_free>;
using NoteIterator = Owned<git_note_iterator, git_note_iterator_free>;
using Rebase = Owned<git_rebase, git_rebase_free>;
using AnnotatedCommit = Owned<git_annotated_commit, git_annotated_commit_free>;
using TreeBuilder = Owned<git_treebuilder, git_treebuilder_free>;
using Worktree = Owned<git_worktree, git_worktree_free>;
using Submodule = Owned<git_submodule, git_submodule_free>;
using FilterList = Owned<git_filter_list, git_filter_list_free>;
using Mailmap = Owned<git_mailmap, git_mailmap_free>;
using Describe = Owned<git_describe_result, git_describe_result_free>;

// A git_buf that disposes itself.
struct Buf {
    git_buf buf = GIT_BUF_INIT;
    Buf() = default;
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    ~Buf() { git_buf_dispose(&buf); }
    git_buf* operator&() { return &buf; }
    std::string str() const { return buf.ptr ? std::string(buf.ptr, buf.size) : std::string(); }
};

// A git_strarray that disposes itself.
struct StrArray {
    git_strarray arr = {nullptr, 0};
    StrArray() = default;
    StrArray(const StrArray&) = delete;
    StrArray& operator=(const StrArray&) = delete;
    ~StrArray() { git_strarray_dispose(&arr); }
    git_strarray* operator&() { return &arr; }
};

// Out-parameter adapter: `git_x_lookup(out(handle), ...)` fills an owning handle.
template <class H>
class OutPtr {
public:
    using pointer = typename H::pointer;
    explicit OutPtr(H& h) : h_(h) {}
    ~OutPtr() { h_.reset(p_); }
    operator pointer*() { return &p_; }

private:
    H& h_;
    pointer p_ = nullptr;
};
template <class H>
OutPtr<H> out(H& h) {
    return OutPtr<H>(h);
}

// Opens the repository that contains `path`, searching upward.
GitResult<Repository> discover_open(const std::string& path);

// Object ids.
std::string hex(const git_oid& id);
std::string short_hex(const git_oid& id);
// Parses exactly 40 hexadecimal digits.
std::optional<git_oid> parse_full_oid(std::string_view text);
// Resolves a full id or an unambiguous prefix (at least 4 digits) of an
// existing object; never pads short text with zeros.
GitResult<git_oid> resolve_oid(git_repository* repo, std::string_view text);

// Lookups that fill owning handles.
GitResult<Commit> lookup_commit(git_repository* repo, const git_oid& id);
GitResult<Tree> commit_tree(const git_commit* commit);
GitResult<Reference> lookup_reference(git_repository* repo, const std::string& name);
// Parses a revision expression and peels it to a commit.
GitResult<Commit> revparse_commit(git_repository* repo, const std::string& spec);

}  // namespace velmor_core
