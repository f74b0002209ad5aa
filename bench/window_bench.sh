#!/usr/bin/env bash
# The real window on the large benchmark repository (about 100,000 commits;
# the graph shows the first 50,000): opens it from the welcome screen's
# recent list under Xvfb and prints the time from the open to the first
# painted graph rows, the commit_graph command (its own tookMs, the round
# trip, the JSON transfer and parse), the frame times of a scripted scroll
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

fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"; cleanup_graph' EXIT
display=""
read -r -t 30 display <"$fifo" || true
[ -n "$display" ] || { echo "window_bench: Xvfb did not start" >&2; exit 1; }

export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export VELMOR_AUTOMATION_BINARY="$build/app/velmor-automation"
export VELMOR_INVOKE="$build/app/velmor-invoke"
node "$root/bench/window_bench.mjs" "$repo"
