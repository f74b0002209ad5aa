#!/bin/bash
# The stacks command on a repository with 2,000 local branches in stacks of
# five and 500 tags (bench/make_many_refs_repo.sh makes it when
# missing), beside git answering the plainest part of the
# same questions: the merge base of every branch with the trunk and the count
# of its own commits.
#
#   bench/stacks_many_bench.sh [BUILD_DIR] [REPO_DIR]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/; REPO_DIR to
# $VELMOR_BENCH_DIR/many-refs (default /tmp/velmor-bench/many-refs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
repo=${2:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/many-refs}
prog=$build/bench/bench_stacks
[ -x "$prog" ] || { echo "build bench_stacks first (cmake --build $build --target bench_stacks)" >&2; exit 1; }

"$here/bench/make_many_refs_repo.sh" "$repo"
echo "branches: $(git -C "$repo" for-each-ref refs/heads | wc -l), tags: $(git -C "$repo" for-each-ref refs/tags | wc -l)"

"$prog" time "$repo" 3

start=$(date +%s%N)
for b in $(git -C "$repo" for-each-ref --format='%(refname:short)' refs/heads | grep -vx main); do
  git -C "$repo" merge-base main "$b" >/dev/null || true
  git -C "$repo" rev-list --count "main..$b" >/dev/null
done
echo "git CLI (merge-base + rev-list --count main..b for every branch): $(( ($(date +%s%N) - start) / 1000000 )) ms wall"
