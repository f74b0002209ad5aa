#!/bin/bash
# The stacks command on a repository with 2,000 local branches in stacks of
# five and 500 tags (the repository of tree_bench.sh, made here with git
# fast-import when missing), beside git answering the plainest part of the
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

if [ ! -f "$repo/.git/velmor-tree-bench-complete" ]; then
  rm -rf "$repo"
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  kinds=(feat fix docs chore test refactor release wip spike user)
  {
    echo "blob"; echo "mark :1"; echo "data 2"; echo "x"
    for i in $(seq 1 400); do
      echo "commit refs/heads/main"
      echo "mark :$((i + 1))"
      echo "committer Bench <bench@example.com> $((1700000000 + i)) +0000"
      echo "data 9"; printf 'trunk%03d\n' "$i"
      [ "$i" -gt 1 ] && echo "from :$i"
      echo "M 100644 :1 t$i.txt"
      echo
    done
    for i in $(seq 0 1999); do
      printf 'commit refs/heads/%s/b%04d\n' "${kinds[$((i % 10))]}" "$i"
      echo "mark :$((1000 + i))"
      echo "committer Bench <bench@example.com> $((1700001000 + i)) +0000"
      echo "data 6"; printf 'b%04d\n' "$i"
      if [ $((i % 5)) = 0 ]; then echo "from :$((2 + (i % 400)))"; else echo "from :$((999 + i))"; fi
      echo "M 100644 :1 b$i.txt"
      echo
    done
    for i in $(seq 0 499); do
      echo "reset refs/tags/v$((i / 50)).$((i % 50))"
      echo "from :$((2 + (i % 400)))"
      echo
    done
  } | git -C "$repo" fast-import --quiet
  git -C "$repo" reset -q --hard main
  touch "$repo/.git/velmor-tree-bench-complete"
fi
echo "branches: $(git -C "$repo" for-each-ref refs/heads | wc -l), tags: $(git -C "$repo" for-each-ref refs/tags | wc -l)"

"$prog" time "$repo" 3

start=$(date +%s%N)
for b in $(git -C "$repo" for-each-ref --format='%(refname:short)' refs/heads | grep -vx main); do
  git -C "$repo" merge-base main "$b" >/dev/null || true
  git -C "$repo" rev-list --count "main..$b" >/dev/null
done
echo "git CLI (merge-base + rev-list --count main..b for every branch): $(( ($(date +%s%N) - start) / 1000000 )) ms wall"
