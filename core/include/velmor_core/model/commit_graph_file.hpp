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
#include <string_view>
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
    // The commit's topological level: one more than the highest of its
    // parents' (1 for a root), so that a commit reaches only commits of a
    // lower level. 0 when the file does not know it (written without levels,
    // or a level too high to be stored exactly).
    std::uint32_t level(std::uint32_t pos) const;
    // Appends the positions of the commit's parents, in parent order.
    // Answers false when the file is inconsistent there.
    bool parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const;

    // The commit's root tree.
    git_oid tree(std::uint32_t pos) const;

    // Git's changed-path Bloom filters: each commit's filter holds the paths
    // (and the folders above them) that differ from its first parent.
    struct PathQuery {
        std::vector<std::uint32_t> hashes;  // per key, one hash per filter hash
        std::uint32_t per_key = 0;
    };
    // The query for a path (without a trailing "/"): its own key and the
    // keys of the folders above it. None when the file carries no filters
    // or none this reader can hash the path for.
    std::optional<PathQuery> path_query(std::string_view path) const;
    // False when the commit's filter shows that none of the query's paths
    // differs from the first parent; true when one may, or the commit has no
    // filter.
    bool may_have_changed(std::uint32_t pos, const PathQuery& query) const;

    struct Layer;

private:
    std::vector<std::shared_ptr<Layer>> layers_;  // base first
    std::uint32_t total_ = 0;

    const Layer* layer_of(std::uint32_t& pos) const;
};

}  // namespace velmor_core
