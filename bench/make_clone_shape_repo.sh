#!/usr/bin/env bash
# Makes, from the project-shaped repository of bench/make_real_repo.sh, a
# clone shaped like a developer's clone of a large public project: one local
# branch (the trunk) and a handful of remote branches of the kinds such
# projects publish:
#   origin/main   the trunk
#   origin/maint  the trunk 400 first-parent commits back (merged)
#   origin/next   the trunk 150 first-parent commits back with 40 of the open
#                 topics merged into it one by one
#   origin/seen   the trunk with 80 open topics merged into it
#   origin/todo   a history of its own (1,500 commits sharing none with the
#                 trunk)
#   origin/topic/* three open topics
#   origin/HEAD   -> origin/main
# with a commit-graph file with changed-path filters, as git writes one.
#   bench/make_clone_shape_repo.sh SRC DEST
# Made once; a finished DEST is reused as it is.
set -euo pipefail
src=$1
dest=$2
[ -f "$dest/.git/clone-shape-done" ] && exit 0
rm -rf "$dest"
git clone -q --no-local --single-branch --branch main "$src" "$dest"
cd "$dest"
git fetch -q "$src" 'refs/heads/topic/*:refs/topics/*'
export GIT_AUTHOR_NAME="Shape Maker" GIT_AUTHOR_EMAIL=shape@example.org
export GIT_COMMITTER_NAME="Shape Maker" GIT_COMMITTER_EMAIL=shape@example.org
export GIT_AUTHOR_DATE="@1700000000 +0000" GIT_COMMITTER_DATE="@1700000000 +0000"

mapfile -t topics < <(git for-each-ref --format='%(refname)' refs/topics)

# Merges COUNT topics, starting at FIRST in the list, one by one on BASE
# (topics whose merge conflicts are passed over); prints the last commit.
merge_topics() {  # BASE FIRST COUNT
  local tip=$1 i=$2 merged=0 tree
  while [ "$merged" -lt "$3" ] && [ "$i" -lt "${#topics[@]}" ]; do
    local t=${topics[$i]}
    i=$((i + 1))
    if tree=$(git merge-tree --write-tree "$tip" "$t" 2>/dev/null | head -1) && [ -n "$tree" ]; then
      tip=$(git commit-tree "$tree" -p "$tip" -p "$t" -m "Merge branch '${t#refs/topics/}' into seen")
      merged=$((merged + 1))
    fi
  done
  echo "$tip"
}

main=$(git rev-parse refs/heads/main)
git update-ref refs/remotes/origin/maint "$(git rev-parse "main~400")"
git update-ref refs/remotes/origin/next "$(merge_topics "$(git rev-parse "main~150")" 0 40)"
git update-ref refs/remotes/origin/seen "$(merge_topics "$main" 40 80)"
n=${#topics[@]}
for k in 1 2 3; do
  t=${topics[$((n - k))]}
  git update-ref "refs/remotes/origin/topic/${t#refs/topics/}" "$t"
done

# The history of its own: a few notes files edited 1,500 times.
{
  for i in $(seq 1 1500); do
    echo "commit refs/remotes/origin/todo"
    echo "committer Shape Maker <shape@example.org> $((1500000000 + i * 3600)) +0000"
    echo "data <<EOF"
    echo "Notes $i"
    echo "EOF"
    echo "M 100644 inline notes/file$((i % 7)).txt"
    echo "data <<EOF"
    echo "note $i"
    echo "EOF"
  done
} | git fast-import --quiet

git for-each-ref --format='delete %(refname)' refs/topics | git update-ref --stdin
git reflog expire --expire=now --all
git gc -q --prune=now
git commit-graph write --reachable --changed-paths
touch .git/clone-shape-done
