#!/bin/bash
# Times the file_history and blame commands beside the git CLI doing the same
# work in the same run, on two repositories:
# - the tidy one of bench/make_big_repo.sh (a rarely touched file and a
#   5,000-line file), without a commit-graph file;
# - the real-shaped one of bench/make_real_repo.sh (hundreds of open topics,
#   merges of merges, a commit-graph file with changed-path filters):
#   file_history of a rarely changed path and of a folder, blame of the most
#   changed file (thousands of versions, renamed once) and of a smaller one.
# - the project-shaped one (bench/make_real_repo.sh DIR 50000 project):
#   blame of its five long files (1,500 to 9,000 lines, edited side by side
#   by hundreds of topics), with the lines whose commit is git's counted.
#   file_history        vs  git log --numstat -- PATH
#   blame               vs  git blame --porcelain HEAD -- FILE
#
#   bench/history_bench.sh [BUILD_DIR] [REPO_DIR] [RUNS]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/; REPO_DIR to
# $VELMOR_BENCH_DIR/big (default /tmp/velmor-bench/big); the real-shaped one
# is $VELMOR_BENCH_DIR/real. Both are made when missing and kept for the next
# run. Each side is run RUNS times (default 5) and the best time of each is
# shown, with the peak memory of one more run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
bench_dir=${VELMOR_BENCH_DIR:-/tmp/velmor-bench}
runs=${3:-5}
prog=$build/bench/bench_history
[ -x "$prog" ] || { echo "build bench_history first (cmake --build $build --target bench_history)" >&2; exit 1; }

. "$here/bench/timing.sh"
best_velmor() {  # NAME FILE: the best of the program's own runs
  local best= t
  for _ in $(seq "$runs"); do
    t=$("$prog" "$1" "$repo" "$2" 1 | sed -n 's/.* runs \([0-9]*\) ms.*/\1/p')
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
best_git() { best_of git -C "$repo" "$@"; }  # git arguments...
compare_history() {  # PATH
  local v g
  v=$(best_velmor file_history "$1"); g=$(best_git log --numstat -- "$1")
  echo "file_history $1: velmor $v ms ($(peak "$prog" file_history "$repo" "$1" 1) MB)," \
       "git log --numstat $g ms ($(peak git -C "$repo" log --numstat -- "$1") MB) (best of $runs)"
}
agreement() {  # FILE: how many lines of the blame name git's commit
  paste <("$prog" blame_lines "$repo" "$1") \
        <(git -C "$repo" blame --porcelain HEAD -- "$1" | awk 'length($1) == 40 && NF >= 3 && $1 ~ /^[0-9a-f]+$/ {print $1}') |
    awk '{n++; if ($1 == $2) s++} END {printf "%d of %d lines name git'"'"'s commit", s, n}'
}
compare_blame() {  # FILE
  local v g
  v=$(best_velmor blame "$1"); g=$(best_git blame --porcelain HEAD -- "$1")
  echo "blame $1 ($(wc -l <"$repo/$1") lines): velmor $v ms ($(peak "$prog" blame "$repo" "$1" 1) MB)," \
       "git blame --porcelain $g ms ($(peak git -C "$repo" blame --porcelain HEAD -- "$1") MB) (best of $runs)"
}

# ---- the tidy repository ----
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

# Same answers first: the number of commits.
ours=$("$prog" file_history "$repo" "$rare" 1 | sed -n 's/.*(\([0-9]*\) entries).*/\1/p')
theirs=$(git -C "$repo" log --format=%H -- "$rare" | wc -l)
echo "file_history $rare: $ours commits (git log: $theirs)"
compare_history "$rare"
compare_blame "$long"

# ---- the real-shaped repository ----
repo=$bench_dir/real
bash "$here/bench/make_real_repo.sh" "$repo"
# The most changed file of HEAD's tree over the last 20,000 commits, and a
# path changed by few commits.
hot=$(git -C "$repo" -c core.quotepath=false log -n 20000 --format=format: --name-only HEAD |
      grep -v '^$' | sort | uniq -c | sort -rn | awk '{print $2}' |
      while read -r f; do [ -f "$repo/$f" ] && echo "$f"; done | head -1 || true)
echo
echo "real-shaped repository: $(git -C "$repo" rev-list --count HEAD) commits in HEAD's history," \
     "$(git -C "$repo" for-each-ref refs/heads | wc -l) branches, commit-graph file with changed-path filters;" \
     "$hot changed in $(git -C "$repo" rev-list --count HEAD -- "$hot") commits"
compare_history src/mod01/file0001.c
compare_history docs/archive
compare_blame "$hot"
compare_blame NEWS.md

# ---- the project-shaped repository ----
repo=$bench_dir/project
bash "$here/bench/make_real_repo.sh" "$repo" 50000 project
echo
echo "project-shaped repository: $(git -C "$repo" rev-list --count HEAD) commits in HEAD's history," \
     "$(git -C "$repo" ls-files | wc -l) files, commit-graph file with changed-path filters"
for f in Makefile diff.c revision.c refs.c sequencer.c; do
  compare_blame "$f"
  echo "  $(agreement "$f")"
done
