// A revision walk held in memory: the commits of one read with their parents
// and commit times, each read once however many walks pass over it, and a walk
// that gives the commits of `tip ^hidden` in the order libgit2's revision
// walker gives them with its default sorting.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor_core/model/change.hpp"
#include "velmor_core/model/commit_graph_file.hpp"
#include "velmor_core/model/raw_objects.hpp"

namespace velmor_core {

class OidIndex;
class PaintQueue;

class DateWalk {
public:
    // Commits the repository's commit-graph file lists are taken from it
    // (parents, times and levels, without reading the commits) unless
    // `use_graph_file` is false; the others are read from the object store.
    explicit DateWalk(git_repository* repo, bool use_graph_file = true);
    ~DateWalk();

    // The commits reachable from `tip` and not from `hidden`, at most `limit`
    // of them, in the walker's order: libgit2's limited walk (the commits
    // taken newest first by commit time, equal times in the order they were
    // reached, down to where only hidden commits remain), with the commits
    // found hidden later on left out. None when a commit cannot be read;
    // the caller then walks with libgit2 itself.
    //
    // Walks from the same tip share their start: up to the point where the
    // hidden commit (or one of its parents) would be taken, the walk is the
    // tip's own walk, which is kept from call to call.
    std::optional<std::vector<git_oid>> newest(const git_oid& tip, const git_oid& hidden, std::size_t limit);

    // The same answer, walked from the start without the shared part.
    std::optional<std::vector<git_oid>> newest_alone(const git_oid& tip, const git_oid& hidden, std::size_t limit);

    enum class Walked { Done, TooMany, Unreadable };

    // The commits reachable from any of `tips` and not from `hidden`, each
    // handed to `visit` once with its parents' ids (in no set order), found
    // by painting both sides down newest first until the commits left to
    // paint are all reachable from `hidden` and older than every commit
    // found so far that is not (and a few more, in case of clock skew).
    // Where the commit-graph file gives the levels of the commits left to
    // paint and of those found, the walk stops as soon as the levels show
    // that none of the former reaches one of the latter.
    // TooMany when more than `limit` commits would be visited (nothing is
    // visited then); Unreadable when a commit cannot be read, and the caller
    // walks with libgit2 itself.
    Walked reachable(const std::vector<git_oid>& tips, const git_oid& hidden, std::size_t limit,
                     const std::function<void(const git_oid& id, std::vector<git_oid>&& parents)>& visit);

    // Of `commits`, the one that reaches all the others (is a descendant of
    // each, or the same commit), found with the levels of the commit-graph
    // file: the highest of them, checked by a walk down from it that goes no
    // lower than the lowest of them. None when the levels are not all known,
    // two share the highest level, the highest one does not reach them all,
    // a commit cannot be read or the walk would visit more than `budget`
    // commits: the caller then asks libgit2.
    std::optional<git_oid> top_of(const std::vector<git_oid>& commits, std::size_t budget);

    // Which of `tips` reach `base` (are base itself or a descendant of it),
    // one answer per tip in order, found in one walk whose answers the tips
    // share. Where the commit-graph file gives base's level, the walk goes
    // down from the tips no lower than that level (a commit of a level not
    // above base's is base or does not reach it); otherwise it paints down
    // from the tips and from base, newest first, until every commit left from
    // the tips is known to be reachable from base, clock skew or not. None
    // when a commit cannot be read: the caller then asks libgit2.
    std::optional<std::vector<bool>> reaching(const std::vector<git_oid>& tips, const git_oid& base);

    // The merge base git_merge_base gives for two commits, found as git
    // finds merge bases: painting down from both, newest first, until every
    // commit left to paint descends from a common ancestor found already;
    // of several best common ancestors (criss-cross merges), the newest by
    // commit time, as libgit2 gives. None when a commit cannot be read,
    // when the two share no history, or when two best ones share the newest
    // time: the caller then asks libgit2, whose choice between those rests
    // on the order of its own walk.
    std::optional<git_oid> merge_base(const git_oid& one, const git_oid& two);

    // Every best common ancestor of `one` and any of `twos` (none of them
    // reaches another), as git_merge_bases_many gives them, in no set order.
    // None when a commit cannot be read.
    std::optional<std::vector<git_oid>> merge_bases(const git_oid& one, const std::vector<git_oid>& twos);

    // Number of commits read so far.
    std::size_t size() const { return nodes_.size(); }

    // The commit-graph file the walks read from; null when there is none.
    const CommitGraphFile* graph_file() const { return graph_ ? &*graph_ : nullptr; }

private:
    struct Node {
        git_oid id;
        std::uint32_t first_parent = 0;  // into parents_
        std::int64_t time = 0;
        std::uint32_t parent_count = 0;
        std::uint32_t graph_pos = CommitGraphFile::npos;  // place in the commit-graph file
        std::uint32_t level = 0;                          // from that file; 0: not known
        bool read = false;
    };
    struct Queued {
        std::int64_t time;
        std::uint64_t seq;
        std::uint32_t node;
    };
    static constexpr std::uint32_t kNever = 0xffffffffu;

    git_repository* repo_;
    RawObjects objects_;
    std::optional<CommitGraphFile> graph_;
    std::vector<std::uint32_t> at_pos_;  // node of each commit the graph file lists (kNever: none yet)
    std::vector<std::uint32_t> graph_parents_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> parents_;
    std::unique_ptr<OidIndex> index_;  // node of each commit the graph file does not list
    std::string raw_;
    std::vector<git_oid> parent_ids_;

    // The flags of one walk, per node, valid where the stamp is the walk's.
    std::vector<std::uint8_t> flags_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 0;

    // The tip's own walk, hiding nothing: the order it takes commits in and,
    // per node, the step it was queued at (by a parent's taking) and taken at.
    std::optional<std::uint32_t> own_tip_;
    std::vector<std::uint32_t> taken_;         // nodes, in taking order
    std::vector<std::uint32_t> queued_order_;  // nodes, in queueing order
    std::vector<std::uint32_t> queued_at_, taken_at_;
    std::vector<Queued> own_queue_;
    // The walk being answered forks from the own walk at this step (kNever:
    // it is walked alone).
    std::uint32_t fork_ = kNever;

    std::uint32_t node(const git_oid& id);
    std::uint32_t node_at(std::uint32_t pos);
    std::uint32_t add_node(const git_oid& id, std::uint32_t pos);
    bool read(std::uint32_t n);
    // Paints the parents of commit `c` with `f` and queues those it adds
    // paint to; false when one cannot be read.
    bool paint_parents(PaintQueue& queue, std::uint32_t c, std::uint8_t f);
    // The common ancestors of `one` and any of `twos` that the paint down to
    // them leaves (some may reach others); none when a commit cannot be read.
    std::optional<std::vector<git_oid>> common_ancestors(const git_oid& one, const std::vector<git_oid>& twos);
    std::uint8_t& flags(std::uint32_t n);
    bool extend_own_walk();
    std::optional<std::vector<git_oid>> walk(std::uint32_t tip, std::uint32_t hidden, std::size_t limit,
                                             bool shared);
};

}  // namespace velmor_core
