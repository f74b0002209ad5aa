#!/bin/bash
# Builds a repository with git fast-import (80,000 trunk commits, 30 branches
# in several stacks, one squash landing) and prints the time of the stacks
# command beside the time git needs for the same questions: a merge base and
# a count of own commits for every branch. When the repository has a branch
# `far-behind` (bench/extend_big_repo.sh makes one), git's landing search of
# that branch is timed too: its merge base with the trunk, the patch id of
# its change, the 300 trunk commits above the merge base and their patch ids.
#
#   bench/stacks_bench.sh [BUILD_DIR] [REPO_DIR] [graph]
# BUILD_DIR defaults to build-stacks; REPO_DIR to a temporary folder that is
# removed afterwards (a given REPO_DIR is kept and reused when it exists).
# With "graph" the same figures are taken again on a copy of the repository
# (REPO_DIR-graph, kept) with a commit-graph file holding changed-path
# filters, as `git gc` or `git commit-graph write` leave one; both sides use it.
# Velmor's figure is one program calling the command five times, as the
# window does on every reload: the first run works everything out, the later
# ones reuse what the program kept about commits (and must answer the same).
# VELMOR_GIT_EVERY_BRANCH=0 leaves out git's questions for every branch (on
# the large repository of bench/extend_big_repo.sh they take git minutes).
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

ms() { echo $(( ($2 - $1) / 1000000 )); }
# CPU time (user + system) of this shell's finished children in milliseconds.
child_cpu() {
  local f; f=$(mktemp)
  times > "$f"
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }' "$f"
  rm -f "$f"
}
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
# Median of 3 runs of a shell function, as "WALL CPU" in milliseconds.
three_runs() {
  local walls=() cpus=() out
  for run in 1 2 3; do
    out=$( start=$(date +%s%N); "$1"; end=$(date +%s%N); echo -n "$(ms "$start" "$end") "; child_cpu )
    walls+=("${out% *}") cpus+=("${out#* }")
  done
  echo "$(median "${walls[@]}") $(median "${cpus[@]}")"
}

figures() {  # repo
  local repo=$1
  echo "trunk commits: $(git -C "$repo" rev-list --count main), branches: $(git -C "$repo" for-each-ref refs/heads | wc -l)," \
       "commit-graph file: $([ -e "$repo/.git/objects/info/commit-graph" ] || [ -e "$repo/.git/objects/info/commit-graphs" ] && echo yes || echo no)"
  "$prog" time "$repo" 5

  branches=$(git -C "$repo" for-each-ref --format='%(refname:short)' refs/heads | grep -vx main)
  git_questions() {
    for b in $branches; do
      git -C "$repo" merge-base main "$b" >/dev/null || true
      git -C "$repo" rev-list --count "main..$b" >/dev/null
    done
  }
  local r
  if [ "${VELMOR_GIT_EVERY_BRANCH:-1}" = 1 ]; then
    r=$(three_runs git_questions)
    echo "git CLI (merge-base + rev-list --count main..b, $(echo "$branches" | wc -l) branches): median of 3 runs ${r% *} ms wall, ${r#* } ms CPU"
  fi

  if git -C "$repo" rev-parse -q --verify refs/heads/far-behind >/dev/null; then
    far_behind_search() {
      local base
      base=$(git -C "$repo" merge-base main far-behind)
      git -C "$repo" diff "$base" far-behind | git -C "$repo" patch-id --stable >/dev/null
      git -C "$repo" rev-list --max-count=300 main "^$base" |
        git -C "$repo" log --no-walk=unsorted --stdin -p --format='commit %H' |
        git -C "$repo" patch-id --stable >/dev/null
    }
    r=$(three_runs far_behind_search)
    echo "git CLI (landing search of far-behind alone): median of 3 runs ${r% *} ms wall, ${r#* } ms CPU"
  fi
}

figures "$repo"
if [ "${3:-}" = graph ]; then
  copy=$repo-graph
  if [ ! -f "$copy/.git/velmor-graph-complete" ]; then
    rm -rf "$copy"
    cp -a "$repo" "$copy"
    git -C "$copy" commit-graph write --reachable --changed-paths
    touch "$copy/.git/velmor-graph-complete"
  fi
  echo "--- with a commit-graph file"
  figures "$copy"
fi
