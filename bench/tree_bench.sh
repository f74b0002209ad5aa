#!/usr/bin/env bash
# The repository tree in the real window with 2,000 local branches and 500
# tags: makes the repository with git (once), opens it from the welcome
# screen's recent list under Xvfb and prints the time from the open to the
# first painted tree rows, then the time to close and to open again the
# group of branches in flight, and the Tags section, each to the next frame;
# beside them, what `git for-each-ref` takes to list the same refs.
#
#   bench/tree_bench.sh [REPO_DIR]
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (where the repository is made, default /tmp/velmor-bench), RUNS (opens to
# time, default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOR_BUILD:-$root/build}
repo=${1:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/many-refs}

cmake --build "$build" --target velmor-automation velmor-invoke -j "${VELMOR_JOBS:-$(nproc)}" >/dev/null
for tool in Xvfb WebKitWebDriver node git; do
  command -v "$tool" >/dev/null || { echo "tree_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

"$root/bench/make_many_refs_repo.sh" "$repo"

start=$(date +%s%N)
git -C "$repo" for-each-ref --format='%(refname) %(objectname)' >/dev/null
echo "git for-each-ref: $(( ($(date +%s%N) - start) / 1000000 )) ms for $(git -C "$repo" for-each-ref | wc -l) refs"

. "$root/scripts/xvfb.sh"
start_xvfb "tree_bench"
export VELMOR_AUTOMATION_BINARY="$build/app/velmor-automation"
export VELMOR_INVOKE="$build/app/velmor-invoke"
node "$root/bench/tree_bench.mjs" "$repo"
