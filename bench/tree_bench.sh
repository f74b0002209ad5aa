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

# 400 trunk commits; 2,000 branches of one commit each, in stacks of five
# (each stacked on the one before it, the lowest on a trunk commit), their
# names spread over the kinds the tree groups by; 500 lightweight tags.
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

start=$(date +%s%N)
git -C "$repo" for-each-ref --format='%(refname) %(objectname)' >/dev/null
echo "git for-each-ref: $(( ($(date +%s%N) - start) / 1000000 )) ms for $(git -C "$repo" for-each-ref | wc -l) refs"

. "$root/scripts/xvfb.sh"
start_xvfb "tree_bench"
export VELMOR_AUTOMATION_BINARY="$build/app/velmor-automation"
export VELMOR_INVOKE="$build/app/velmor-invoke"
node "$root/bench/tree_bench.mjs" "$repo"
