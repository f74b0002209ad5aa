#!/usr/bin/env bash
# Makes a copy of the large benchmark repository (bench/make_big_repo.sh, or the
# real-shaped one of bench/make_real_repo.sh) with
# the branches the stacks and remote-branch benchmarks need on top:
# - 30 remote-tracking branches origin/release/NN, each one commit ahead of
#   one of the 30 oldest tags (an old release with a fix nobody merged);
# - a local branch `far-behind` with one commit of its own, forked from the
#   trunk so that it is 618 commits behind it (`git rev-list --count
#   far-behind..main`): on a linear trunk main~618, on a trunk of merges the
#   nearest first-parent ancestor with at least that many above it;
# - a remote-tracking branch origin/todo of 200 commits that share no history
#   with the trunk (as the notes branch of some public projects).
#
#   bench/extend_big_repo.sh SOURCE DIR
# DIR is made once; when it already holds a finished copy it is reused.
set -euo pipefail

src=${1:?usage: extend_big_repo.sh SOURCE DIR}
dir=${2:?usage: extend_big_repo.sh SOURCE DIR}
marker=.git/velmor-extended-complete-2

if [ -f "$dir/$marker" ]; then
  echo "extend_big_repo: reusing $dir" >&2
  exit 0
fi
[ -f "$src/.git/velmor-bench-complete" ] || { echo "extend_big_repo: $src is not a finished benchmark repository" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
cp -a "$src" "$dir"
cd "$dir"

# The smallest k with at least 618 commits in main~k..main (the count grows
# with k).
lo=0 hi=618
while [ "$lo" -lt "$hi" ]; do
  mid=$(( (lo + hi) / 2 ))
  if [ "$(git rev-list --count "main~$mid..main")" -ge 618 ]; then hi=$mid; else lo=$((mid + 1)); fi
done
behind_at=$(git rev-parse "main~$lo")

t=1900000000
{
  n=0
  for tag in $(git for-each-ref --sort=v:refname --format='%(refname:strip=2)' refs/tags | head -30); do
    at=$(git rev-parse "$tag^{commit}")
    name=$(printf 'release/%02d' "$n")
    msg="Fix for $tag"
    body="fix $n after $tag"
    printf 'commit refs/remotes/origin/%s\ncommitter Release <release@example.com> %d +0000\ndata %d\n%s\nfrom %s\nM 100644 inline %s.txt\ndata %d\n%s\n\n' \
      "$name" $((t + n)) ${#msg} "$msg" "$at" "$name" $((${#body} + 1)) "$body"
    n=$((n + 1))
  done
  msg="Work far behind the trunk"
  body="far behind"
  printf 'commit refs/heads/far-behind\ncommitter Worker <worker@example.com> %d +0000\ndata %d\n%s\nfrom %s\nM 100644 inline far-behind.txt\ndata %d\n%s\n\n' \
    $((t + 100)) ${#msg} "$msg" "$behind_at" $((${#body} + 1)) "$body"
  for n in $(seq 1 200); do
    msg="Notes $n"
    body="note $n"
    printf 'commit refs/remotes/origin/todo\ncommitter Notes <notes@example.com> %d +0000\ndata %d\n%s\nM 100644 inline notes-%d.txt\ndata %d\n%s\n\n' \
      $((t + 200 + n)) ${#msg} "$msg" $((n % 20)) $((${#body} + 1)) "$body"
  done
} | git fast-import --quiet
touch "$marker"
echo "extend_big_repo: $(git for-each-ref refs/remotes/origin/release | wc -l) release branches, origin/todo apart, far-behind at main~$lo, $(git rev-list --count far-behind..main) commits behind" >&2
