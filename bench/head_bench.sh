#!/bin/bash
# Times head_description with HEAD detached far below the trunk's tip on the
# real-shaped repository (bench/make_real_repo.sh makes it when missing),
# beside `git for-each-ref --contains HEAD refs/heads`, which lists the same
# branches: those whose tip is HEAD's commit or a descendant of it. The window
# asks head_description on every reload, in a program that runs on: the
# figure to hold beside git's is the call inside one program (bench_head, the
# first call and the later ones); the time of a whole velmor-invoke process,
# which also starts the program and libgit2, is shown too. The figures are taken with the
# commit-graph file the repository carries, and on a second copy without it;
# both sides read the same copy, and the two answers are compared.
#
#   bench/head_bench.sh [BUILD_DIR] [REAL_REPO] [WORK_DIR]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/; REAL_REPO to
# $VELMOR_BENCH_DIR/real (default /tmp/velmor-bench/real, never changed);
# WORK_DIR (default /tmp/velmor-head-bench) keeps the two detached copies for
# later runs. HEAD goes VELMOR_HEAD_BACK (default 400) first-parent commits
# below the trunk's tip; each side runs VELMOR_RUNS times (default 5) and the
# best wall time is shown.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
real=${2:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/real}
work=${3:-/tmp/velmor-head-bench}
back=${VELMOR_HEAD_BACK:-400}
runs=${VELMOR_RUNS:-5}
invoke=$build/app/velmor-invoke
prog=$build/bench/bench_head
[ -x "$invoke" ] || { echo "build velmor-invoke first (scripts/build)" >&2; exit 1; }

"$here/bench/make_real_repo.sh" "$real"
mkdir -p "$work"
detached=$work/real-detached
if [ ! -f "$detached/.git/velmor-detached-$back" ]; then
  rm -rf "$detached"
  cp -a "$real" "$detached"
  git -C "$detached" checkout -q --detach "main~$back"
  touch "$detached/.git/velmor-detached-$back"
fi
no_graph=$work/real-detached-no-graph
if [ ! -f "$no_graph/.git/velmor-detached-$back" ]; then
  rm -rf "$no_graph"
  cp -a "$detached" "$no_graph"
  rm -rf "$no_graph/.git/objects/info/commit-graph" "$no_graph/.git/objects/info/commit-graphs"
fi

. "$here/bench/timing.sh"

ours() { "$invoke" head_description "{\"path\":\"$1\"}"; }
theirs() { git -C "$1" for-each-ref --contains HEAD --format='%(refname:short)' refs/heads; }

figures() {  # repo
  local repo=$1 a b
  a=$(ours "$repo" | sed 's/^ok //' | jq -r '.onBranches[]' | LC_ALL=C sort)
  b=$(theirs "$repo" | LC_ALL=C sort)
  echo "HEAD $(git -C "$repo" rev-parse --short HEAD), $(git -C "$repo" rev-list --count HEAD..main) commits below" \
       "main; $(git -C "$repo" for-each-ref refs/heads | wc -l) local branches, $(echo -n "$b" | grep -c '^') contain HEAD"
  if [ "$a" = "$b" ]; then echo "answers: the same"; else echo "answers: DIFFERENT"; diff <(echo "$a") <(echo "$b") | head; fi
  if [ -x "$prog" ]; then "$prog" "$repo" "$(( runs * 2 ))"; fi
  echo "head_description, a whole velmor-invoke process: $(best_of ours "$repo") ms"
  echo "git for-each-ref --contains HEAD refs/heads:     $(best_of theirs "$repo") ms"
}

echo "--- real-shaped repository, HEAD detached at main~$back, its commit-graph file in place"
figures "$detached"
echo "--- the same without a commit-graph file"
figures "$no_graph"
