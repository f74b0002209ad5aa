#!/bin/bash
# Restacks a 30-commit branch onto a parent that moved on by the 1,000 first-
# parent commits of the trunk (about 1,100 commits in all), in a
# copy of the large benchmark repository, and prints Velmor's time (the
# restack command through velmor-invoke) beside `git rebase` doing the same
# in a second copy.
#
#   bench/restack_bench.sh [BUILD_DIR] [SOURCE_REPO] [WORK_DIR]
# BUILD_DIR defaults to build; SOURCE_REPO to /tmp/velmor-bench/big (only
# read); WORK_DIR to /tmp/rewrite-bench (its copies are made anew).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
source_repo=${2:-/tmp/velmor-bench/big}
work=${3:-/tmp/rewrite-bench}
invoke=$build/app/velmor-invoke
[ -x "$invoke" ] || { echo "build velmor-invoke first (cmake --build $build --target velmor-invoke)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com

prepare() {
  local repo=$1
  git clone -q --no-local "$source_repo" "$repo"
  git -C "$repo" config user.name Bench
  git -C "$repo" config user.email bench@example.com
  git -C "$repo" config commit.gpgsign false
  local trunk
  trunk=$(git -C "$repo" symbolic-ref --short HEAD)
  git -C "$repo" branch -f parent "$trunk"
  git -C "$repo" checkout -q -b topic "$trunk~1000"
  mkdir -p "$repo/topic"
  for i in $(seq 1 30); do
    echo "line $i" >> "$repo/topic/notes.txt"
    echo "$i" > "$repo/topic/file-$i.txt"
    git -C "$repo" add topic
    git -C "$repo" commit -q -m "topic $i"
  done
}
prepare "$work/ours"
prepare "$work/theirs"
old=$(git -C "$work/ours" rev-parse topic)
old_theirs=$(git -C "$work/theirs" rev-parse topic)
echo "parent moved $(git -C "$work/ours" rev-list --count topic..parent) commits; topic has $(git -C "$work/ours" rev-list --count parent..topic) own commits; $(git -C "$work/ours" ls-files | wc -l) files"

ms() { echo $(( ($2 - $1) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
args="{\"path\":\"$work/ours\",\"branch\":\"topic\",\"parent\":\"parent\",\"from\":null}"
ours=() theirs=()
for run in 1 2 3; do
  git -C "$work/ours" reset -q --hard "$old"
  start=$(date +%s%N)
  "$invoke" restack "$args" >/dev/null
  end=$(date +%s%N)
  ours+=("$(ms "$start" "$end")")
  [ "$(git -C "$work/ours" rev-parse topic~30)" = "$(git -C "$work/ours" rev-parse parent)" ] || { echo "velmor did not restack" >&2; exit 1; }

  git -C "$work/theirs" checkout -q topic
  git -C "$work/theirs" reset -q --hard "$old_theirs"
  start=$(date +%s%N)
  git -C "$work/theirs" rebase -q parent topic
  end=$(date +%s%N)
  theirs+=("$(ms "$start" "$end")")
done
if [ "$(git -C "$work/ours" log --format=%T parent..topic)" != "$(git -C "$work/theirs" log --format=%T parent..topic)" ]; then
  echo "the restacked trees differ from git's" >&2
  exit 1
fi
echo "velmor restack: median of 3 runs $(median "${ours[@]}") ms (${ours[*]})"
echo "git rebase:     median of 3 runs $(median "${theirs[@]}") ms (${theirs[*]})"
