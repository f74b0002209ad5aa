#!/bin/bash
# The stacks command on the real-shaped repository (bench/make_real_repo.sh
# makes it when missing) with one more local branch, `far-behind`, forked 618
# trunk commits (first parents) below the trunk's tip and one commit ahead
# (bench/extend_big_repo.sh adds it to a copy), beside git: the merge base and
# count of own commits of every branch, and the landing search of far-behind
# alone (its merge base, the patch id of its change, the 300 trunk commits
# above the merge base and their patch ids). The figures are taken twice: with
# the commit-graph file the repository carries, and on a second copy without it.
#
#   bench/stacks_real_bench.sh [BUILD_DIR] [REAL_REPO] [WORK_DIR]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/; REAL_REPO to
# $VELMOR_BENCH_DIR/real (default /tmp/velmor-bench/real, never changed);
# WORK_DIR (default /tmp/velmor-stacks-real-bench) keeps the two copies for
# later runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
real=${2:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/real}
work=${3:-/tmp/velmor-stacks-real-bench}

"$here/bench/make_real_repo.sh" "$real"
behind=$work/real-behind
"$here/bench/extend_big_repo.sh" "$real" "$behind"
echo "--- real-shaped repository with far-behind, its commit-graph file in place"
"$here/bench/stacks_bench.sh" "$build" "$behind"

bare=$work/real-behind-no-graph
if [ ! -f "$bare/.git/velmor-no-graph-complete" ]; then
  rm -rf "$bare"
  cp -a "$behind" "$bare"
  rm -rf "$bare/.git/objects/info/commit-graph" "$bare/.git/objects/info/commit-graphs"
  touch "$bare/.git/velmor-no-graph-complete"
fi
echo "--- the same without a commit-graph file"
"$here/bench/stacks_bench.sh" "$build" "$bare"
