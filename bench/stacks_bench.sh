#!/bin/bash
# Builds a repository with git fast-import (80,000 trunk commits, 30 branches
# in several stacks, one squash landing) and prints the time of the stacks
# command beside the time git needs for the same questions: a merge base and
# a count of own commits for every branch.
#
#   bench/stacks_bench.sh [BUILD_DIR] [REPO_DIR]
# BUILD_DIR defaults to build-stacks; REPO_DIR to a temporary folder that is
# removed afterwards (a given REPO_DIR is kept and reused when it exists).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-stacks}
prog=$build/bench/bench_stacks
[ -x "$prog" ] || { echo "build bench_stacks first (cmake --build $build --target bench_stacks)" >&2; exit 1; }
if [ -n "${2:-}" ]; then
  repo=$2
else
  repo=$(mktemp -d)
  trap 'rm -rf "$repo"' EXIT
fi

if [ ! -d "$repo/.git" ]; then
  git init -q -b main "$repo"
  start=$(date +%s%N)
  "$prog" stream | git -C "$repo" fast-import --quiet
  git -C "$repo" checkout -q main
  echo "repository built in $(( ($(date +%s%N) - start) / 1000000 )) ms"
fi
echo "trunk commits: $(git -C "$repo" rev-list --count main), branches: $(git -C "$repo" for-each-ref refs/heads | wc -l)"

"$prog" time "$repo" 5

ms() { echo $(( ($2 - $1) / 1000000 )); }
branches=$(git -C "$repo" for-each-ref --format='%(refname:short)' refs/heads | grep -vx main)
git_questions() {
  for b in $branches; do
    git -C "$repo" merge-base main "$b" >/dev/null || true
    git -C "$repo" rev-list --count "main..$b" >/dev/null
  done
}
# CPU time (user + system) of this shell's finished children in milliseconds.
child_cpu() {
  local f; f=$(mktemp)
  times > "$f"
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }' "$f"
  rm -f "$f"
}
walls=() cpus=()
for run in 1 2 3; do
  out=$( start=$(date +%s%N); git_questions; end=$(date +%s%N); echo -n "$(ms "$start" "$end") "; child_cpu )
  walls+=("${out% *}") cpus+=("${out#* }")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
echo "git CLI (merge-base + rev-list --count main..b, $(echo "$branches" | wc -l) branches): median of 3 runs $(median "${walls[@]}") ms wall, $(median "${cpus[@]}") ms CPU"
