#!/usr/bin/env bash
# Builds the repository of the tree and stacks benchmarks with git
# fast-import, once (a marker file says it is complete):
# 400 trunk commits; 2,000 branches of one commit each, in stacks of five
# (each stacked on the one before it, the lowest on a trunk commit), their
# names spread over the kinds the tree groups by; 500 lightweight tags.
#
#   bench/make_many_refs_repo.sh DIR
set -euo pipefail
repo=${1:?usage: make_many_refs_repo.sh DIR}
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
