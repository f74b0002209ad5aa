#!/usr/bin/env bash
# Builds the repository of the diff window benchmark, with git fast-import:
#   bench/make_diff_repo.sh DIR
# Made once; when DIR already holds a finished one it is reused as it is.
#
# Shape: 20,000 commits on `main`, each changing `log.txt` (the graph the
# window shows first); the last one also adds `big.py`, 20,000 lines. The
# working tree then changes every line of `big.py` (20,000 removed and
# 20,000 added lines in one hunk) and `a-small.txt`, which sorts first, so
# the changes mode selects it on its own and the big file is chosen by hand.
set -euo pipefail

dir=${1:?usage: make_diff_repo.sh DIR}
marker=.git/velmor-diff-bench-complete

if [ -f "$dir/$marker" ]; then
  echo "make_diff_repo: reusing $dir" >&2
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
git init -q -b main .
git config core.autocrlf false
git config gc.auto 0

perl -e '
use strict;
use warnings;
my $n = 20000;
my $t = 1600000000;
sub blob { my ($text) = @_; print "data ", length($text), "\n", $text, "\n"; }
for my $i (1 .. $n) {
  $t += 60;
  print "commit refs/heads/main\n";
  print "committer Bench Person <bench\@example.com> $t +0000\n";
  my $msg = "Change $i of the log";
  print "data ", length($msg), "\n$msg\n";
  print "M 100644 inline log.txt\n";
  blob("entry $i\n");
  if ($i == $n) {
    print "M 100644 inline big.py\n";
    blob(join("", map { "value_$_ = compute($_, \"item $_\")\n" } 1 .. $n));
    print "M 100644 inline a-small.txt\n";
    blob("small\n");
  }
  print "\n";
}
' | git fast-import --quiet
git reset -q --hard main
perl -e 'print map { "value_$_ = compute($_ + 1, \"item $_\")  # adjusted\n" } 1 .. 20000' > big.py
echo "small, changed" > a-small.txt
touch "$marker"
