#!/usr/bin/env bash
# The real window on the large benchmark repository (about 100,000 commits;
# the graph shows the first 50,000): opens it from the welcome screen's
# recent list under Xvfb and prints the time from the open to the first
# painted graph rows, the commit_graph command (its own tookMs, the round
# trip, the JSON transfer and parse), the resident memory of the program
# and its web processes after the first paint, git log's figures for the
# same rows, the frame times of a scripted scroll
# from top to bottom, and the number of row elements in the page.
#
#   bench/window_bench.sh [REPO_DIR]
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (where the repository is made, default /tmp/velmor-bench), RUNS (opens to
# time, default 3), COMMIT_GRAPH=1 to time with a commit-graph file written
# first (removed again afterwards).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOR_BUILD:-$root/build}
repo=${1:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/big}

cmake --build "$build" --target velmor-automation velmor-invoke -j "$(nproc)" >/dev/null
for tool in Xvfb WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
"$root/bench/make_big_repo.sh" "$repo"

if [ "${COMMIT_GRAPH:-0}" = 1 ]; then
  git -C "$repo" commit-graph write --reachable
  cleanup_graph() { rm -f "$repo/.git/objects/info/commit-graph"; rm -rf "$repo/.git/objects/info/commit-graphs"; }
else
  cleanup_graph() { :; }
fi

. "$root/scripts/xvfb.sh"
start_xvfb "window_bench" cleanup_graph
export VELMOR_AUTOMATION_BINARY="$build/app/velmor-automation"
export VELMOR_INVOKE="$build/app/velmor-invoke"
node "$root/bench/window_bench.mjs" "$repo"
# The same rows as git writes them, for comparison: wall time, peak memory.
git -C "$repo" log --branches --remotes --tags --topo-order -n 50000 '--format=%H %P %an %ae %ct %s' >/dev/null
if [ -x /usr/bin/time ]; then
  echo "for comparison, git log --branches --remotes --tags --topo-order -n 50000 (the same rows as text):" \
    "$(/usr/bin/time -f '%e s wall, %U + %S s CPU, %M KB peak' git -C "$repo" log --branches --remotes --tags --topo-order \
      -n 50000 '--format=%H %P %an %ae %ct %s' 2>&1 >/dev/null | tail -n 1)"
fi
