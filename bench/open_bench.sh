#!/usr/bin/env bash
# Times each read the window makes when it opens a repository, on a clone
# shaped like a developer's clone of a large public project (the
# project-shaped repository of bench/make_real_repo.sh, made into a clone by
# bench/make_clone_shape_repo.sh: one local branch, remote branches that are
# merged, far ahead with merges of topics, and of a history of their own),
# each a whole `velmor-invoke` process (about 20 ms of it the process's own
# start), the best of RUNS. The window asks for the graph's first rows
# first (`commit_graph` with a limit) and for the whole graph after them;
# every other read is marked when it takes over half a second.
#
#   bench/open_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
runs=${2:-3}
bench_dir=${VELMOR_BENCH_DIR:-/tmp/velmor-bench}
invoke=$build/app/velmor-invoke
[ -x "$invoke" ] || { echo "build velmor-invoke first (cmake --build $build --target velmor-invoke)" >&2; exit 1; }

bash "$here/bench/make_real_repo.sh" "$bench_dir/project" 50000 project
bash "$here/bench/make_clone_shape_repo.sh" "$bench_dir/project" "$bench_dir/clone-shape"
repo=$bench_dir/clone-shape
echo "clone-shaped repository: $(git -C "$repo" rev-list --count HEAD) commits on the trunk," \
     "$(git -C "$repo" for-each-ref refs/heads | wc -l) local and $(git -C "$repo" for-each-ref refs/remotes | wc -l) remote branches," \
     "$(git -C "$repo" ls-files | wc -l) files"

. "$here/bench/timing.sh"
path=$(printf '"path":"%s"' "$repo")
slowest=0
read_one() {  # LABEL NAME ARGS
  local t
  t=$(best_of "$invoke" "$2" "$3")
  [ "$t" -gt 500 ] && [ "$1" != "commit_graph (whole)" ] && slowest=$t
  printf '%-28s %6d ms%s\n' "$1" "$t" "$([ "$t" -gt 500 ] && echo '   over 0.5 s')"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
read_one "commit_graph (first rows)" commit_graph "{$path,\"limit\":121}"
read_one "commit_graph (whole)" commit_graph "{$path,\"limit\":null}"
for name in startup_view working_tree stashes remotes tags tracking_all submodules identity undoable signing \
            worktrees head_description conflicts open_repository remote_branches; do
  read_one "$name" "$name" "{$path}"
done
read_one stacks stacks "{$path,\"trunk\":null}"
read_one "commit_detail HEAD" commit_detail "{$path,\"id\":\"HEAD\"}"
read_one tracking tracking "{$path,\"branch\":\"main\"}"
echo "git log --oneline (for scale): $(best_of git -C "$repo" log --oneline) ms"
[ "$slowest" -eq 0 ] && echo "every read but the whole graph within 0.5 s"
exit 0
