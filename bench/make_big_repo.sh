#!/usr/bin/env bash
# Builds the large repository the benchmarks read, with git fast-import:
#   bench/make_big_repo.sh DIR
# Made once; when DIR already holds a finished one it is reused as it is.
#
# Shape (fixed, so every run measures the same thing):
# - about 102,000 commits: a trunk `main` with a --no-ff merge of a
#   three-commit topic every 30 trunk commits;
# - 200 branches (150 local feature/NNN, 50 remote-tracking origin/feature/NNN),
#   each with one to three commits of its own, and origin/main;
# - 200 tags (every other one annotated);
# - `long.txt`, 5,000 lines, changed in about 1,000 commits;
# - `rare/a.txt`, `rare/b.txt`, `rare/c.txt`, each touched a handful of times;
# - every other commit changes one of 400 small files under `src/`.
# No commit-graph file is written here; the benchmarks add and remove it.
set -euo pipefail

dir=${1:?usage: make_big_repo.sh DIR}
marker=.git/velmor-bench-complete

if [ -f "$dir/$marker" ]; then
  echo "make_big_repo: reusing $dir" >&2
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
git init -q -b main .
git config core.autocrlf false
git config gc.auto 0

echo "make_big_repo: generating (takes a minute or two)" >&2
perl -e '
use strict;
use warnings;
my $cycles = 3000;          # 30 trunk commits + 3 topic commits + 1 merge each
my $t = 1500000000;
my $mark = 0;
my @authors = map { ["Author $_", "author$_\@example.com"] } 1 .. 20;
my @long = map { sprintf("line %04d of the long file\n", $_) } 1 .. 5000;
my $long_edits = 0;
my $out = "";
sub flush_out { print $out; $out = ""; }
sub data { my ($s) = @_; return "data " . length($s) . "\n" . $s . "\n"; }
sub commit {
    my (%c) = @_;
    $mark++;
    $t += 37;
    my $a = $authors[$mark % @authors];
    my $s = "commit $c{ref}\nmark :$mark\n";
    $s .= "author $a->[0] <$a->[1]> $t +0000\n";
    $s .= "committer $a->[0] <$a->[1]> $t +0000\n";
    $s .= data($c{msg});
    $s .= "from :$c{from}\n" if $c{from};
    $s .= "merge :$c{merge}\n" if $c{merge};
    for my $f (@{ $c{files} || [] }) {
        $s .= "M 100644 inline $f->[0]\n" . data($f->[1]);
    }
    $out .= $s;
    flush_out() if length($out) > (1 << 20);
    return $mark;
}
sub small_change {
    my ($n) = @_;
    return [] if $n % 2;
    my $f = sprintf("src/f%03d.txt", $n % 400);
    return [[$f, "content of $f at change $n\n"]];
}
sub long_change {
    my ($n) = @_;
    $long_edits++;
    for my $k (0 .. 4) {
        my $i = ($n * 7919 + $k * 1009) % 5000;
        $long[$i] = sprintf("line %04d edited in change %d\n", $i + 1, $n);
    }
    return ["long.txt", join("", @long)];
}

my $prev = commit(ref => "refs/heads/main", msg => "Initial commit\n",
                  files => [["long.txt", join("", @long)], map { ["rare/$_.txt", "rare $_\n"] } qw(a b c)]);
my @trunk = ($prev);
my $n = 0;
my ($branches, $tags) = (0, 0);
for my $cycle (1 .. $cycles) {
    for my $k (1 .. 30) {
        $n++;
        my @files = @{ small_change($n) };
        push @files, long_change($n) if $n % 90 == 0;
        if ($n % 20000 == 0) {
            my $r = (qw(a b c))[($n / 20000) % 3];
            push @files, ["rare/$r.txt", "rare $r changed at $n\n"];
        }
        $prev = commit(ref => "refs/heads/main", msg => "Change $n on the trunk\n\nBody of change $n.\n",
                       from => $prev, files => \@files);
        push @trunk, $prev;
    }
    # A topic forked 12 trunk commits back, merged without fast-forward.
    my $topic = $trunk[-12];
    for my $k (1 .. 3) {
        $n++;
        $topic = commit(ref => "refs/heads/topic", msg => "Topic $cycle step $k\n", from => $topic,
                        files => small_change($n));
    }
    $prev = commit(ref => "refs/heads/main", msg => "Merge topic $cycle\n", from => $prev, merge => $topic);
    push @trunk, $prev;

    if ($cycle % 15 == 0 && $branches < 200) {
        # A branch with commits of its own, forked a little behind the trunk.
        my $name = sprintf($branches < 150 ? "refs/heads/feature/%03d" : "refs/remotes/origin/feature/%03d", $branches);
        my $tip = $trunk[-(5 + $branches % 40)];
        for my $k (0 .. $branches % 3) {
            $n++;
            $tip = commit(ref => $name, msg => "Feature $branches work $k\n", from => $tip, files => small_change($n));
        }
        $branches++;
        # A tag a little further back.
        my $tag = sprintf("v%d.%d", int($tags / 10), $tags % 10);
        if ($tags % 2) {
            $out .= "tag $tag\nfrom :$trunk[-3]\ntagger Release <release\@example.com> $t +0000\n" .
                    data("Release $tag\n");
        } else {
            $out .= "reset refs/tags/$tag\nfrom :$trunk[-3]\n\n";
        }
        $tags++;
    }
}
$out .= "reset refs/remotes/origin/main\nfrom :$trunk[-40]\n\n";
flush_out();
print STDERR "make_big_repo: $mark commits, $branches branches, $tags tags, long.txt changed $long_edits times\n";
' | git fast-import --quiet
# The topic ref goes; its commits stay reachable through the merges.
git update-ref -d refs/heads/topic
git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main
git reset -q --hard main
count=$(git rev-list --count --branches --remotes --tags)
if [ "$count" -lt 100000 ]; then
  echo "make_big_repo: only $count commits were made" >&2
  exit 1
fi
touch "$marker"
echo "make_big_repo: $dir ready ($count commits)" >&2
