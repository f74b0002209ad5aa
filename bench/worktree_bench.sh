#!/bin/bash
# Times the Changes view's working-tree reads and writes beside the git CLI
# doing the same work in the same run:
#   working_tree (status) on a 4,000-file and a 100,000-file tree, on a
#   project-shaped tree (thousands of files in hundreds of folders, a real
#   ignore set, ignored build outputs) and on a working copy of the
#   real-shaped history                          vs  git status -uall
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

# A tree shaped like a real project's after a build: about 5,000 tracked
# files of a few lines to a few thousand in some 400 folders up to five deep,
# a top-level .gitignore of the usual kinds of rule (build outputs, editor
# files, generated programs, negations, folder-only and anchored rules) and
# smaller ones in a quarter of the folders, and the ignored outputs of a
# build beside the sources (an object file per source, scratch folders,
# generated headers). Nothing is untracked but ignored files.
make_project_tree() {  # DIR
  local dir=$1
  [ -f "$dir/.git/velmor-bench-complete" ] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  git init -q -b main "$dir"
  python3 - "$dir" <<'PY'
import os, sys
root = sys.argv[1]
os.chdir(root)
top = ["*.o", "*.a", "*.so", "*.obj", "*.exe", "*.pyc", "__pycache__/", "*~", "*.swp", ".*.swp", "/build/",
       "/dist/", "*.log", "*.tmp", ".depend/", "/tags", "/TAGS", "/cscope*", "*.gcda", "*.gcno", "*.gcov",
       "/coverage/", "*.patch", "!/contrib/*.patch", "/config.status", "/config.log", "/autom4te.cache/",
       "/configure", "/GIT-*", "/.vscode/", "/.idea/", "*.d", "/bin-wrappers/", "*.mo", "/Documentation/*.html",
       "!/Documentation/docinfo.html", "**/tmp/", "/t/trash directory*/", "*.rej", "*.orig", "core.*", "!core.c"]
top += ["/tool-%03d" % i for i in range(150)]
with open(".gitignore", "w") as f:
    f.write("\n".join(top) + "\n")
areas = ["src", "lib", "t", "Documentation", "contrib", "compat", "builtin", "xdiff", "po", "scripts"]
folders = []
for i in range(400):
    depth = 1 + i % 4
    parts = [areas[i % len(areas)]] + ["m%02d" % ((i // len(areas) + k * 7) % 40) for k in range(depth)]
    folders.append("/".join(parts))
folders = sorted(set(folders))
n = 0
for k, d in enumerate(folders):
    os.makedirs(d, exist_ok=True)
    if k % 4 == 0:
        with open(os.path.join(d, ".gitignore"), "w") as f:
            f.write("/generated-*\n*.bak\n!keep.bak\n")
    for j in range(12 + k % 5):
        lines = 5 + (n * 7919) % (3000 if n % 50 == 0 else 200)
        with open(os.path.join(d, "file%02d.c" % j), "w") as f:
            f.write("".join("int f%d_%d(void) { return %d; }\n" % (n, x, x) for x in range(lines)))
        n += 1
PY
  git -C "$dir" add -A
  git -C "$dir" commit -q -m tree
  python3 - "$dir" <<'PY'
import os, subprocess, sys
root = sys.argv[1]
os.chdir(root)
files = [f for f in subprocess.run(["git", "ls-files", "-z"], capture_output=True, text=True).stdout.split("\0") if f]
for f in files:
    if f.endswith(".c"):
        with open(f[:-2] + ".o", "w") as out:
            out.write("o")
for d in sorted({os.path.dirname(f) for f in files if os.path.dirname(f)})[::3]:
    os.makedirs(os.path.join(d, "tmp"), exist_ok=True)
    with open(os.path.join(d, "tmp", "scratch.txt"), "w") as out:
        out.write("s")
    with open(os.path.join(d, "generated-list.h"), "w") as out:
        out.write("g")
PY
  touch "$dir/.git/velmor-bench-complete"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
make_tree "$bench_dir/wt-4k" 4000
make_tree "$bench_dir/wt-100k" 100000
make_project_tree "$bench_dir/wt-project"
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
touch_all() {  # DIR: every tracked file's timestamps move to now, as a checkout or a build leaves them
  (cd "$1" && git ls-files -z | xargs -0 touch)
}

for dir in "$bench_dir/wt-4k" "$bench_dir/wt-100k" "$bench_dir/wt-project" $real; do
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
