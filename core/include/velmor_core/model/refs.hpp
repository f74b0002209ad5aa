// References other than the local stacks: the trunk tip, remote-tracking
// branches with their landing in the trunk, tags, and the few reference
// changes that belong to them.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::refs {

// How a remote-tracking branch's work reached the trunk.
enum class RemoteLanded : int {
    No = 0,
    Merged = 1,    // the trunk tip contains its tip
    Squashed = 2,  // its whole change landed as one trunk commit
};

struct RemoteBranch {
    std::string remote;  // before the first "/" of the short name
    std::string name;    // after it (may contain "/")
    std::string full;    // the whole short name
    git_oid tip;
    bool has_local = false;  // a local branch named exactly `name` exists
    bool is_head = false;    // `name` is "HEAD": the remote's default-branch pointer
    RemoteLanded landed = RemoteLanded::No;
};

struct Tag {
    std::string name;                    // without "refs/tags/"
    std::optional<std::string> message;  // first line of an annotated tag's message, trimmed
    git_oid target;                      // the commit it points at
    bool annotated = false;
};

// The trunk's tip: the local branch named by `velmor.trunk`, else the first of
// main, master, trunk and develop, else the commit of refs/remotes/origin/HEAD.
std::optional<git_oid> trunk_tip(git_repository* repo);

// Remote-tracking branches sorted by remote, then name (bytes, ascending).
GitResult<std::vector<RemoteBranch>> remote_branches(git_repository* repo);

// Tags sorted by name, descending by bytes. Never fails.
std::vector<Tag> tags(git_repository* repo);

// Creates a tag on `rev`: annotated when `message` is not blank, else
// lightweight; never replaces an existing tag. Answers the new tag object's id
// (annotated) or the target's id (lightweight).
GitResult<git_oid> tag(git_repository* repo, const std::string& name, const std::string& rev,
                       const std::optional<std::string>& message);

GitStatus delete_tag(git_repository* repo, const std::string& name);

// Creates a local branch (named `local`, else `name`) at remote/name and sets
// its upstream to it; answers the local branch's name.
GitResult<std::string> track(git_repository* repo, const std::string& remote, const std::string& name,
                             const std::optional<std::string>& local);

}  // namespace velmor_core::refs
