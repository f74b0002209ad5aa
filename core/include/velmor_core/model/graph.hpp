// The commit graph of the history view: one row per commit in a topological
// order (newest tips first), the lane of each row's dot, the segments joining
// each row to the next, and the reference labels on each commit.
#pragma once

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"

namespace velmor_core::graph {

// Label kinds; the codes are fixed. Labels sort by display rank: head,
// branch, tag, remote.
enum class RefKind : int {
    Branch = 0,  // a local branch other than the current one
    Remote = 1,  // a remote-tracking branch
    Tag = 2,
    Head = 3,  // the local branch HEAD points at
};

struct Ref {
    std::string name;  // git_reference_shorthand
    RefKind kind;
};

// One segment from a row to the next row.
struct Connection {
    std::size_t from;  // column where it leaves this row
    std::size_t to;    // column where it reaches the next row
    std::size_t lane;  // the lane it belongs to (its colour)
};

struct Row {
    git_oid id;
    std::string summary;  // empty when none or not valid UTF-8
    std::string author;   // "unknown" when not valid UTF-8
    std::string email;    // empty when not valid UTF-8
    std::int64_t time = 0;  // committer time, seconds since the epoch
    std::size_t lane = 0;
    std::vector<Connection> connections;  // to the next row, ascending by lane; none on the last row
    std::vector<Ref> refs;
};

struct Graph {
    std::vector<Row> rows;  // display order, index 0 on top
    std::size_t lane_count = 0;
};

// Lays out every commit reachable from local branches, remote-tracking
// branches and tags, at most `limit` rows. Lane 0 is held for the trunk tip
// (refs::trunk_tip) when it becomes a row. In a shallow repository the walk
// stops at the shallow boundary: parents that are not there are not drawn.
GitResult<Graph> build(git_repository* repo, std::size_t limit);

// The rows of `build`, handed over one at a time, for a caller that writes
// each row out and lets it go: only the walk's state is held, never the
// connections of all rows together. A row is handed over as soon as the row
// below it has given it its connections.
class Layout {
public:
    // Reads the references, walks the history and reads the texts of every
    // row; the repository must outlive the layout. Once started, laying the
    // rows out reads nothing more, and `next` does not fail.
    static GitResult<Layout> start(git_repository* repo, std::size_t limit);
    Layout(Layout&&) noexcept;
    Layout& operator=(Layout&&) noexcept;
    ~Layout();

    // The next row, written over `row` (whose room is reused); false after
    // the last row.
    GitResult<bool> next(Row& row);
    // Lays the rows out again from the top, as after `start`, without
    // walking the history again (for a caller that measures the rows first).
    void restart();
    // The number of rows there will be.
    std::size_t row_count() const;
    // Whether the history has commits the limit left out: the rows are only
    // its newest part.
    bool cut() const;
    // The lane count of the rows laid out so far: `Graph::lane_count` once
    // `next` has answered false.
    std::size_t lane_count() const;

    struct State;

private:
    explicit Layout(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmor_core::graph
