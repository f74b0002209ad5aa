#!/usr/bin/env bash
# commit_graph (default limit, 50,000 rows) beside
#   git log --branches --remotes --tags --topo-order -n 50000 --format='%H %P %an %ae %ct %s'
# on the large benchmark repository, without and then with a commit-graph
# file. Both sides write their whole answer (JSON / text) to /dev/null; the
# best of several runs counts. Also prints the build time the command itself
# reports (tookMs), the peak memory of both, and the build alone without the
# command layer and its JSON (bench_graph_build).
#
#   bench/graph_bench.sh [REPO_DIR]
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (where the repository is made, default /tmp/velmor-bench), RUNS (default 5).
# A repository that already has a commit-graph file (the real-shaped one) is
# measured as it is, with that file only, and never changed. On a shared
# machine wall times are noisy: the CPU time (user + system) of the best run
# is printed beside them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOR_BUILD:-$root/build}
invoke=$build/app/velmor-invoke
build_only=$build/bench/bench_graph_build
repo=${1:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/big}
runs=${RUNS:-5}

[ -x "$invoke" ] || { echo "graph_bench: $invoke is missing (build first, or set VELMOR_BUILD)" >&2; exit 1; }
"$root/bench/make_big_repo.sh" "$repo"

payload="{\"path\":\"$repo\"}"
git_cmd=(git -C "$repo" log --branches --remotes --tags --topo-order -n 50000 '--format=%H %P %an %ae %ct %s')
velmor_cmd=("$invoke" commit_graph "$payload")

# Best wall time in milliseconds of `runs` runs.
best_ms() {
  local best=""
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

peak_kb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
  else
    echo "n/a"
  fi
}

# Least CPU time (user + system, milliseconds) of `runs` runs.
best_cpu_ms() {
  [ -x /usr/bin/time ] || { echo "n/a"; return; }
  local best=""
  for ((i = 0; i < runs; i++)); do
    local ms
    ms=$(/usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%d", ($1 + $2) * 1000 }')
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

took_ms() {
  "${velmor_cmd[@]}" | grep -o '"tookMs":[0-9]*' | cut -d: -f2
}

drop_graph_file() {
  rm -f "$repo/.git/objects/info/commit-graph"
  rm -rf "$repo/.git/objects/info/commit-graphs"
}

report() {
  local label=$1
  # Warm the page cache for both before timing.
  "${git_cmd[@]}" >/dev/null
  "${velmor_cmd[@]}" >/dev/null
  local g v
  g=$(best_ms "${git_cmd[@]}")
  v=$(best_ms "${velmor_cmd[@]}")
  printf '%-28s git log %6d ms   commit_graph %6d ms (build %s ms)   ratio %s\n' "$label" "$g" "$v" "$(took_ms)" \
    "$(awk -v a="$v" -v b="$g" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  g=$(best_cpu_ms "${git_cmd[@]}")
  v=$(best_cpu_ms "${velmor_cmd[@]}")
  printf '%-28s git log %6s ms   commit_graph %6s ms   ratio %s\n' "CPU time" "$g" "$v" \
    "$(awk -v a="$v" -v b="$g" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  printf '%-28s git log %6s KB   commit_graph %6s KB\n' "peak memory" "$(peak_kb "${git_cmd[@]}")" "$(peak_kb "${velmor_cmd[@]}")"
  if [ -x "$build_only" ]; then
    printf '%-28s %s\n' "graph build alone" "$("$build_only" "$repo")"
  fi
}

echo "commit_graph, 50,000 rows of $(git -C "$repo" rev-list --count --branches --remotes --tags) commits (best of $runs)"
if [ -f "$repo/.git/objects/info/commit-graph" ] || [ -d "$repo/.git/objects/info/commit-graphs" ]; then
  report "with commit-graph file"
  exit 0
fi
drop_graph_file
report "without commit-graph file"
git -C "$repo" commit-graph write --reachable 2>/dev/null
report "with commit-graph file"
drop_graph_file
