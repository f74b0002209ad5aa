#!/usr/bin/env bash
# Makes a copy of the large benchmark repository (bench/make_big_repo.sh) with
# the branches the stacks and remote-branch benchmarks need on top:
# - 30 remote-tracking branches origin/release/NN, each one commit ahead of
#   one of the 30 oldest tags (an old release with a fix nobody merged);
# - a local branch `far-behind` with one commit of its own, forked 618 trunk
#   commits below the trunk's tip.
#
#   bench/extend_big_repo.sh SOURCE DIR
# DIR is made once; when it already holds a finished copy it is reused.
set -euo pipefail

src=${1:?usage: extend_big_repo.sh SOURCE DIR}
dir=${2:?usage: extend_big_repo.sh SOURCE DIR}
marker=.git/velmor-extended-complete

if [ -f "$dir/$marker" ]; then
  echo "extend_big_repo: reusing $dir" >&2
  exit 0
fi
[ -f "$src/.git/velmor-bench-complete" ] || { echo "extend_big_repo: $src is not a finished benchmark repository" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
cp -a "$src" "$dir"
cd "$dir"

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
  at=$(git rev-parse main~618)
  msg="Work far behind the trunk"
  body="far behind"
  printf 'commit refs/heads/far-behind\ncommitter Worker <worker@example.com> %d +0000\ndata %d\n%s\nfrom %s\nM 100644 inline far-behind.txt\ndata %d\n%s\n\n' \
    $((t + 100)) ${#msg} "$msg" "$at" $((${#body} + 1)) "$body"
} | git fast-import --quiet
touch "$marker"
echo "extend_big_repo: $(git for-each-ref refs/remotes/origin/release | wc -l) release branches, far-behind at main~618" >&2
