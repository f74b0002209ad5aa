#!/bin/bash
# Times the remote_branches and stacks commands on the large repository with
# the extra branches of bench/extend_big_repo.sh (30 remote branches one
# commit ahead of old releases, one of a history apart from the trunk's, a
# local branch 618 commits behind the trunk),
# beside the git CLI answering the same questions in the same run:
#   remote_branches  vs  for every remote branch: merge-base --is-ancestor,
#                        and for those not merged: merge-base, the patch id of
#                        its change, the 300 trunk commits above the merge
#                        base; then the patch ids of those trunk commits
#   stacks           vs  for every local branch: merge-base, rev-list --count;
#                        the landing search of the branch far behind
#
#   bench/refs_bench.sh [BUILD_DIR] [REPO_DIR] [RUNS]
# BUILD_DIR defaults to $VELMOR_BUILD, else build/; REPO_DIR to
# $VELMOR_BENCH_DIR/big-extended (default /tmp/velmor-bench/big-extended),
# made from $VELMOR_BENCH_DIR/big and kept for the next run. Each side runs
# RUNS times (default 3); the best time of each is shown. The answers of both
# commands are written to REPO_DIR/../bench-answers-*.json for comparing
# before and after a change.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELMOR_BUILD:-$here/build}}
bench_dir=${VELMOR_BENCH_DIR:-/tmp/velmor-bench}
repo=${2:-$bench_dir/big-extended}
runs=${3:-3}
prog=$build/bench/bench_refs
invoke=$build/app/velmor-invoke
[ -x "$prog" ] || { echo "build bench_refs first (cmake --build $build --target bench_refs)" >&2; exit 1; }

bash "$here/bench/make_big_repo.sh" "$bench_dir/big"
bash "$here/bench/extend_big_repo.sh" "$bench_dir/big" "$repo"
echo "repository: $(git -C "$repo" rev-list --count main) trunk commits," \
     "$(git -C "$repo" for-each-ref refs/heads | wc -l) local and $(git -C "$repo" for-each-ref refs/remotes | wc -l) remote branches"

if [ -x "$invoke" ]; then
  args=$(printf '{"path":"%s"}' "$repo")
  "$invoke" remote_branches "$args" > "$(dirname "$repo")/bench-answers-remote_branches.json"
  "$invoke" stacks "$(printf '{"path":"%s","trunk":null}' "$repo")" > "$(dirname "$repo")/bench-answers-stacks.json"
  echo "answers: $(md5sum < "$(dirname "$repo")/bench-answers-remote_branches.json" | cut -c1-12) (remote_branches)," \
       "$(md5sum < "$(dirname "$repo")/bench-answers-stacks.json" | cut -c1-12) (stacks)"
fi

. "$here/bench/timing.sh"

trunk=$(git -C "$repo" rev-parse main)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The landing search of one tip: its merge base with the trunk, the patch id
# of its whole change, and the trunk commits the search looks at.
landing_search() {  # tip
  local base
  base=$(git -C "$repo" merge-base "$1" "$trunk") || return 0
  [ "$base" = "$1" ] && return 0
  git -C "$repo" diff "$base" "$1" | git -C "$repo" patch-id --stable
  git -C "$repo" rev-list --max-count=300 "$trunk" "^$base" >> "$work/examined"
}
trunk_patch_ids() {
  sort -u "$work/examined" | git -C "$repo" log --no-walk=unsorted --stdin -p --format='commit %H' |
    git -C "$repo" patch-id --stable
}

git_remote_branches() {
  : > "$work/examined"
  local ref tip
  for ref in $(git -C "$repo" for-each-ref --format='%(refname)' refs/remotes); do
    tip=$(git -C "$repo" rev-parse "$ref^{commit}")
    git -C "$repo" merge-base --is-ancestor "$tip" "$trunk" && continue
    [ "${ref##*/}" = HEAD ] && continue
    landing_search "$tip"
  done
  trunk_patch_ids
}

# (The landing search of every branch would take git minutes here: only the
# branch far behind the trunk gets one.)
git_stacks() {
  : > "$work/examined"
  local ref tip
  for ref in $(git -C "$repo" for-each-ref --format='%(refname)' refs/heads); do
    [ "$ref" = refs/heads/main ] && continue
    tip=$(git -C "$repo" rev-parse "$ref")
    git -C "$repo" merge-base "$trunk" "$tip" >/dev/null
    git -C "$repo" rev-list --count "$trunk..$tip" >/dev/null
  done
  landing_search "$(git -C "$repo" rev-parse far-behind)"
  trunk_patch_ids
}

"$prog" remote_branches "$repo" "$runs"
echo "git CLI (same merge bases and patch ids): best of $runs runs $(best_of git_remote_branches) ms"
"$prog" stacks "$repo" "$runs"
echo "git CLI (merge base and count of every local branch, landing search of far-behind): best of $runs runs $(best_of git_stacks) ms"
