#!/usr/bin/env bash
# The real window on a working-tree diff of 20,000 changed lines (20,000
# removed and 20,000 added in one hunk), beside the commit graph of the same
# repository (20,000 commits): opens it under Xvfb from the welcome screen's
# recent list and prints, for the graph, the time from the open to the first
# painted rows and the frame times of a scripted scroll; then, in the changes
# mode, the time from choosing the big file to its first painted diff rows
# and the frame times of the same scrolls over the diff, unified and split.
#
#   bench/diff_window_bench.sh [REPO_DIR]
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (where the repository is made, default /tmp/velmor-bench), RUNS (choices
# of the file to time, default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOR_BUILD:-$root/build}
repo=${1:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/diff20k}

cmake --build "$build" --target velmor-automation velmor-invoke -j "${VELMOR_JOBS:-$(nproc)}" >/dev/null
for tool in Xvfb WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "diff_window_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
"$root/bench/make_diff_repo.sh" "$repo"

. "$root/scripts/xvfb.sh"
start_xvfb "diff_window_bench"
export VELMOR_AUTOMATION_BINARY="$build/app/velmor-automation"
export VELMOR_INVOKE="$build/app/velmor-invoke"
node "$root/bench/diff_window_bench.mjs" "$repo"
