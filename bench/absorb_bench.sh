#!/bin/bash
# The absorb commands on a copy of the real-shaped repository (bench/
# make_real_repo.sh makes it when missing), beside git's blame of the same
# file down to the branch's base. A branch `absorb-topic` on the trunk's tip
# has two commits, each changing one line of src/kern/engine.c (thousands of
# versions, renamed once); the working tree changes both lines again, so the
# plan has two targets.
#   absorb_plan   vs  git blame --porcelain main..HEAD -- FILE
#   absorb_apply  (plans again, then writes two fixup commits and the index;
#                 put back after each run, untimed)
# Velmor's figures are taken inside one program (bench_absorb), with the
# parts of one run: finding the branch's base (the stacks read) and the plan.
# For scale: `git diff HEAD` (the working-tree scan absorb needs and blame
# does not) and the whole blame of the file (git blame --porcelain HEAD).
# As in a fresh clone, the trunk is the only other local branch; one more
# run puts the repository's 303 open topics back as local branches, where
# the stacks read that finds the base costs far more than absorb itself.
#
#   bench/absorb_bench.sh [BUILD_DIR] [REAL_REPO] [WORK_DIR] [RUNS]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/; REAL_REPO to
# $VELMOR_BENCH_DIR/real (default /tmp/velmor-bench/real, never changed);
# WORK_DIR (default /tmp/velmor-absorb-bench) gets a fresh copy on every run.
# Each side runs RUNS times (default 5); the best time of each is shown, with
# the peak memory of one more run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
real=${2:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/real}
work=${3:-/tmp/velmor-absorb-bench}
runs=${4:-5}
invoke=$build/app/velmor-invoke
prog=$build/bench/bench_absorb
for p in "$invoke" "$prog"; do
  [ -x "$p" ] || { echo "build $(basename "$p") first (cmake --build $build --target $(basename "$p"))" >&2; exit 1; }
done

bash "$here/bench/make_real_repo.sh" "$real"
repo=$work/repo
rm -rf "$work"
mkdir -p "$work"
cp -a "$real" "$repo"
git -C "$repo" for-each-ref --format='delete %(refname)' refs/heads | grep -v ' refs/heads/main$' |
  git -C "$repo" update-ref --stdin
file=src/kern/engine.c
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
git -C "$repo" config user.name Bench
git -C "$repo" config user.email bench@example.com
git -C "$repo" config commit.gpgsign false
git -C "$repo" checkout -q -b absorb-topic main
edit() {  # LINE TEXT: replaces one line of the file
  sed -i "$1s/.*/$2/" "$repo/$file"
}
lines=$(wc -l <"$repo/$file")
first=$((lines / 4)) second=$((lines * 3 / 4))
edit "$first" "first line of the topic"
git -C "$repo" commit -q -am "topic: first"
edit "$second" "second line of the topic"
git -C "$repo" commit -q -am "topic: second"
edit "$first" "first line of the topic, again"
edit "$second" "second line of the topic, again"
git -C "$repo" update-index -q --refresh || true  # the copy's new inodes
tip=$(git -C "$repo" rev-parse HEAD)
echo "repository: $(git -C "$repo" rev-list --count HEAD) commits, $(git -C "$repo" for-each-ref refs/heads | wc -l) local branches;" \
     "$file: $lines lines, $(git -C "$repo" rev-list --count HEAD -- "$file") versions; the branch has" \
     "$(git -C "$repo" rev-list --count main..HEAD) commits, the working tree changes lines $first and $second"

. "$(cd "$(dirname "$0")" && pwd)/timing.sh"

args="{\"path\":\"$repo\"}"
# The same answer first: each edited line goes to the commit that wrote it.
plan=$("$invoke" absorb_plan "$args")
echo "absorb_plan answers: $plan" | cut -c1-400
case $plan in
  *'"summary":"topic: second"'*'"summary":"topic: first"'*) ;;
  *) echo "absorb_plan did not give the two lines to their commits" >&2; exit 1 ;;
esac

git_range=$(best_of git -C "$repo" blame --porcelain main..HEAD -- "$file")
git_range_mb=$(peak git -C "$repo" blame --porcelain main..HEAD -- "$file")
git_diff=$(best_of git -C "$repo" diff HEAD)
git_full=$(best_of git -C "$repo" blame --porcelain HEAD -- "$file")
plan_out=$("$prog" plan "$repo" "$runs")
plan_mb=$(peak "$prog" plan "$repo" 1)
apply_out=$("$prog" apply "$repo" "$runs")
apply_mb=$(peak "$prog" apply "$repo" 1)
git -C "$repo" reset -q "$tip"
"$invoke" absorb_apply "$args" >/dev/null
written=$(git -C "$repo" log --format=%s "$tip..HEAD" | tr '\n' '|')
git -C "$repo" reset -q "$tip"
[ "$written" = "fixup! topic: first|fixup! topic: second|" ] || { echo "absorb_apply wrote: $written" >&2; exit 1; }

echo "$plan_out ($plan_mb MB)"
echo "$apply_out ($apply_mb MB)"
echo "git blame --porcelain main..HEAD -- $file: $git_range ms ($git_range_mb MB) (best of $runs)"
echo "for scale: git diff HEAD $git_diff ms; git blame --porcelain HEAD -- $file $git_full ms"

# The same with every local branch of the real-shaped repository back.
git -C "$real" for-each-ref --format='create %(refname) %(objectname)' refs/heads | grep -v ' refs/heads/main ' |
  git -C "$repo" update-ref --stdin
echo "with $(git -C "$repo" for-each-ref refs/heads | wc -l) local branches:"
"$prog" plan "$repo" 1
