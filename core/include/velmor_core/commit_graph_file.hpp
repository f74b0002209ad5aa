// Git's commit-graph file (objects/info/commit-graph, or a chain of layers
// under objects/info/commit-graphs/): parents and commit times of the commits
// it lists, without reading the commits themselves.
#pragma once

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor_core {

class CommitGraphFile {
public:
    // Reads the graph of the object folder below `git_dir` (the common Git
    // folder, with a trailing "/"). None when there is no graph file or it is
    // not one this reader understands; callers then read the commits.
    static std::optional<CommitGraphFile> open(const std::string& git_dir);

    static constexpr std::uint32_t npos = 0xffffffffu;

    // Number of commits listed.
    std::uint32_t size() const { return total_; }
    // The commit's position, or npos when it is not listed.
    std::uint32_t position(const git_oid& id) const;
    git_oid id(std::uint32_t pos) const;
    // Committer time in seconds.
    std::int64_t time(std::uint32_t pos) const;
    // Appends the positions of the commit's parents, in parent order.
    // Answers false when the file is inconsistent there.
    bool parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const;

    struct Layer;

private:
    std::vector<std::shared_ptr<Layer>> layers_;  // base first
    std::uint32_t total_ = 0;

    const Layer* layer_of(std::uint32_t& pos) const;
};

}  // namespace velmor_core
