#!/usr/bin/env bash
# The commit graph in the real window at real scale, as the page sees it:
# first rows painted, the whole graph in place, the whole program's resident
# memory, a warm full reload and the scroll's frame times beside a plain list.
#
#   bench/graph_page_bench.sh [REPO_DIR]
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (default /tmp/velmor-bench; the repository defaults to its "real").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOR_BUILD:-$root/build}
repo=${1:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/real}

cmake --build "$build" --target velmor-automation velmor-invoke -j "${VELMOR_JOBS:-2}" >/dev/null
for tool in Xvfb WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "graph_page_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -d "$repo/.git" ] || "$root/bench/make_real_repo.sh" "$repo"

. "$root/scripts/xvfb.sh"
start_xvfb "graph_page_bench"
export VELMOR_AUTOMATION_BINARY="$build/app/velmor-automation"
export VELMOR_INVOKE="$build/app/velmor-invoke"
node "$root/bench/graph_page_bench.mjs" "$repo"
