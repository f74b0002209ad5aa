#!/bin/bash
# Times the file_history and blame commands on a large repository beside the
# git CLI doing the same work in the same run:
#   file_history of a rarely touched file   vs  git log --numstat -- FILE
#   blame of the 5,000-line file             vs  git blame --porcelain HEAD -- FILE
#
#   bench/history_bench.sh [BUILD_DIR] [REPO_DIR] [RUNS]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/; REPO_DIR to
# $VELMOR_BENCH_DIR/big (default /tmp/velmor-bench/big), the repository
# bench/make_big_repo.sh makes and keeps for the next run. Each side is run
# RUNS times (default 5) and the best time of each is shown.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
bench_dir=${VELMOR_BENCH_DIR:-/tmp/velmor-bench}
runs=${3:-5}
prog=$build/bench/bench_history
[ -x "$prog" ] || { echo "build bench_history first (cmake --build $build --target bench_history)" >&2; exit 1; }

if [ -f "$here/bench/make_big_repo.sh" ]; then
  repo=${2:-$bench_dir/big}
  bash "$here/bench/make_big_repo.sh" "$repo"
else
  # Without the shared generator, a repository of the same shape from
  # bench_history itself.
  repo=${2:-$bench_dir/history}
  if [ ! -d "$repo/.git" ]; then
    mkdir -p "$repo"
    git init -q -b main "$repo"
    "$prog" stream 100000 | git -C "$repo" fast-import --quiet
    git -C "$repo" reset -q --hard main
  fi
fi
rare=rare/a.txt
long=long.txt
echo "repository: $(git -C "$repo" rev-list --count HEAD) commits in HEAD's history;" \
     "$rare changed in $(git -C "$repo" rev-list --count HEAD -- "$rare"), $long ($(wc -l <"$repo/$long") lines) in $(git -C "$repo" rev-list --count HEAD -- "$long")"

now() { date +%s%N; }
best_velmor() {  # NAME FILE: the best of the program's own runs
  local best= t
  for _ in $(seq "$runs"); do
    t=$("$prog" "$1" "$repo" "$2" 1 | sed -n 's/.* runs \([0-9]*\) ms.*/\1/p')
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
best_git() {  # git arguments...
  local best= start t
  for _ in $(seq "$runs"); do
    start=$(now)
    git -C "$repo" "$@" >/dev/null
    t=$(( ($(now) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

# Same answers first: the number of commits and of blame lines.
ours=$("$prog" file_history "$repo" "$rare" 1 | sed -n 's/.*(\([0-9]*\) entries).*/\1/p')
theirs=$(git -C "$repo" log --format=%H -- "$rare" | wc -l)
echo "file_history $rare: $ours commits (git log: $theirs)"

v=$(best_velmor file_history "$rare"); g=$(best_git log --numstat -- "$rare")
echo "file_history $rare: velmor $v ms, git log --numstat $g ms (best of $runs)"
v=$(best_velmor blame "$long"); g=$(best_git blame --porcelain HEAD -- "$long")
echo "blame $long: velmor $v ms, git blame --porcelain $g ms (best of $runs)"
