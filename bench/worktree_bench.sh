#!/bin/bash
# Times the Changes view's working-tree reads and writes beside the git CLI
# doing the same work in the same run:
#   working_tree (status) on a 4,000-file and a 100,000-file tree and on a
#   working copy of the real-shaped history    vs  git status -uall
#   the same right after every file's timestamps changed (first call, then
#   the next one)                                vs  git status -uall
#   stage of a 50 MB file                        vs  git add
#   file_diff of an untracked 55 MB text file    vs  git diff --no-index
#   file_diff of the same file deleted           vs  git diff
# Figures are the best of RUNS runs (default 5) for status, one run for the
# rest, with the peak memory of each process. "cpu" is user+sys time: of the
# call alone for Velmor (the program's start left out, as the application
# runs on), of the whole process for git; both look at tracked files on
# several threads in large trees (git in its index preload), so their cpu
# may exceed their wall time. The load average is printed first: the
# machine may be shared.
#
#   bench/worktree_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/. The trees are made in
# $VELMOR_BENCH_DIR/wt-* (default /tmp/velmor-bench) and kept for the next
# run; the real-shaped history is $VELMOR_BENCH_DIR/big (bench/make_big_repo.sh),
# which is cloned, never changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
runs=${2:-5}
bench_dir=${VELMOR_BENCH_DIR:-/tmp/velmor-bench}
prog=$build/bench/bench_worktree
[ -x "$prog" ] || { echo "build bench_worktree first (cmake --build $build --target bench_worktree)" >&2; exit 1; }
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com

# A tree of N files in folders of 100, committed.
make_tree() {  # DIR N
  local dir=$1 n=$2
  [ -f "$dir/.git/velmor-bench-complete" ] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  git init -q -b main "$dir"
  python3 - "$dir" "$n" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "src", "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.c" % i), "w") as f:
        f.write("/* file %d */\nint f%d(void) { return %d; }\n" % (i, i, i))
PY
  git -C "$dir" add -A
  git -C "$dir" commit -q -m tree
  touch "$dir/.git/velmor-bench-complete"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
make_tree "$bench_dir/wt-4k" 4000
make_tree "$bench_dir/wt-100k" 100000
real=
if [ -f "$bench_dir/big/.git/velmor-bench-complete" ]; then
  real=$bench_dir/wt-real
  if [ ! -f "$real/.git/velmor-bench-complete" ]; then
    rm -rf "$real"
    git clone -q --shared "$bench_dir/big" "$real"
    touch "$real/.git/velmor-bench-complete"
  fi
fi

# Figures: wall time and CPU time (user+sys) of the whole git process.
git_figures() {  # DIR git arguments...: "wall cpu peak" in ms, ms, KB
  local dir=$1 out
  shift
  # A file of its own per run: the caller reads the figures through a
  # process substitution, which may still be removing the last run's file
  # when the next run starts.
  out=$(mktemp /tmp/velmor-bench-time.XXXXXX)
  /usr/bin/time -f "%e %U %S %M" -o "$out" git -C "$dir" "$@" >/dev/null || true
  # (a non-zero exit adds a line before the figures)
  tail -n 1 "$out" | awk '{ printf "%d %d %d\n", $1 * 1000, ($2 + $3) * 1000, $4 }'
  rm -f "$out"
}
best_git() {  # DIR git arguments...: best of the runs
  local dir=$1 best= best_cpu= wall cpu peak
  shift
  for _ in $(seq "$runs"); do
    read -r wall cpu peak < <(git_figures "$dir" "$@")
    if [ -z "$best" ] || [ "$wall" -lt "$best" ]; then best=$wall; fi
    if [ -z "$best_cpu" ] || [ "$cpu" -lt "$best_cpu" ]; then best_cpu=$cpu; fi
  done
  echo "$best ms, cpu $best_cpu ms"
}
once_git() {  # DIR git arguments...: one run, time and peak memory
  local wall cpu peak
  read -r wall cpu peak < <(git_figures "$@")
  echo "$wall ms, cpu $cpu ms, peak $(( peak / 1024 )) MB"
}
touch_all() {  # DIR: every tracked file's timestamps move
  (cd "$1" && git ls-files -z | xargs -0 touch -d "@$(( $(date +%s) - 3600 ))")
}

for dir in "$bench_dir/wt-4k" "$bench_dir/wt-100k" $real; do
  [ -n "$dir" ] || continue
  name=$(basename "$dir")
  echo "-- $name: $(git -C "$dir" ls-files | wc -l) files"
  git -C "$dir" status -uall >/dev/null
  echo "clean:          velmor $("$prog" status "$dir" "$runs" | sed 's/^status //')   git status -uall $(best_git "$dir" status -uall)"
  touch_all "$dir"
  g1=$(once_git "$dir" status -uall)
  g2=$(best_git "$dir" status -uall)
  touch_all "$dir"
  v1=$("$prog" status "$dir" 1 | sed 's/^status //')
  v2=$("$prog" status "$dir" "$runs" | sed 's/^status //')
  echo "all touched:    velmor first $v1, next $v2"
  echo "                git    first $g1, next $g2"
done

big=$bench_dir/wt-4k
echo "-- large files in $(basename "$big")"
python3 - "$big" <<'PY'
import os, sys
root = sys.argv[1]
# Two different files of the same size, so that neither side finds the
# other's object already written.
for name in ("big-velmor.bin", "big-git.bin"):
    with open(os.path.join(root, name), "wb") as f:
        f.write(os.urandom(50 * 1024 * 1024))
line = b"the quick brown fox jumps over the lazy dog, again and again\n"
with open(os.path.join(root, "big.txt"), "wb") as f:
    f.write(line * (55 * 1024 * 1024 // len(line)))
PY
echo "stage 50 MB:    velmor $("$prog" stage "$big" big-velmor.bin | sed 's/^stage: //')   git add $(once_git "$big" add big-git.bin)"
git -C "$big" rm -q --cached big-velmor.bin big-git.bin >/dev/null
echo "diff 55 MB:     velmor $("$prog" file_diff "$big" big.txt | sed 's/^file_diff //')   git diff --no-index $(once_git "$big" diff --no-index /dev/null big.txt)"
echo "                (through libgit2's diff: $("$prog" libgit2_diff "$big" big.txt | sed 's/^libgit2_diff //'))"
git -C "$big" add big.txt
git -C "$big" commit -q -m big
rm "$big/big.txt"
echo "deleted 55 MB:  velmor $("$prog" file_diff "$big" big.txt | sed 's/^file_diff //')   git diff $(once_git "$big" diff -- big.txt)"
git -C "$big" reset -q --hard HEAD~1
rm -f "$big/big-velmor.bin" "$big/big-git.bin" "$big/big.txt"
