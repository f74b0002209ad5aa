#!/usr/bin/env bash
# Builds a repository shaped like a long-lived public project, with git
# fast-import:
#   bench/make_real_repo.sh DIR [COMMITS] [SHAPE]
# COMMITS (default 100000) sets the scale; the shape stays the same at any
# scale, so a small one (a few thousand) serves quick checks. Made once; when
# DIR already holds a finished one of the same scale and shape it is reused
# as it is. SHAPE "project" (default "real") grows it to the shape of a large
# C project's repository: five more long files of thousands of lines that
# the topics edit side by side (a Makefile and four sources), about four
# thousand more small files in three hundred more folders, a top-level
# ignore file of about 150 rules with nested ones, and ignored build outputs
# in the working tree.
#
# Shape (deterministic, so every run measures the same thing):
# - a trunk `main` and about 300 topic branches open at any time, each forked
#   from the trunk, worked on over a long stretch (thousands of commits of
#   the whole history) and merged into the trunk without fast-forward; the
#   topics still open at the end stay as branches (some also as
#   origin/topic/... remote-tracking branches), the merged ones are deleted;
# - merges of merges: topics merge the trunk into themselves and now and then
#   another topic before they are merged;
# - authors, summaries and a few paths in non-ASCII text;
# - three large files that most topics change (`src/core/engine.c` has
#   thousands of versions), each merge combining the versions of both sides;
#   the engine moves to `src/kern/engine.c` halfway, and documentation files
#   move now and then;
# - about two thousand small files in a hundred folders;
# - a tag every few hundred commits (every other one annotated);
# - a commit-graph file with changed-path Bloom filters, as `git gc` and
#   `git commit-graph write --changed-paths` leave one.
# Commit times rise strictly in the order commits are made.
set -euo pipefail

dir=${1:?usage: make_real_repo.sh DIR [COMMITS] [SHAPE]}
commits=${2:-100000}
shape=${3:-real}
case "$shape" in real | project) ;; *) echo "make_real_repo: SHAPE is real or project" >&2; exit 2 ;; esac
marker=.git/velmor-bench-complete

if [ -f "$dir/$marker" ] && [ "$(cat "$dir/$marker")" = "$shape $commits" ]; then
  echo "make_real_repo: reusing $dir" >&2
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
git init -q -b main .
git config core.autocrlf false
git config core.quotepath false
git config gc.auto 0

echo "make_real_repo: generating $commits commits" >&2
perl -CS -Mutf8 -e '
use strict;
use warnings;
no warnings "portable";
my $target = $ARGV[0];
my $project = ($ARGV[1] // "real") eq "project";
my $open_goal = 300;

# A small deterministic random source (xorshift), the same on every machine.
my $rs = 88172645463325252;
sub rnd {  # an integer below $_[0]
    $rs ^= ($rs << 13) & 0xffffffffffffffff;
    $rs ^= $rs >> 7;
    $rs ^= ($rs << 17) & 0xffffffffffffffff;
    return ($rs >> 11) % $_[0];
}
sub chance { return rnd(1000000) < $_[0] * 1000000; }
sub pick { return $_[0][rnd(scalar @{ $_[0] })]; }

my @authors = (
    ["Ana Souza", "ana\@example.org"], ["José Núñez", "jose\@example.org"], ["Zoë Ångström", "zoe\@example.se"],
    ["Дмитрий Иванов", "dmitry\@example.ru"], ["李小龙", "li\@example.cn"], ["Łukasz Żółw", "lukasz\@example.pl"],
    ["Søren Kierkegård", "soren\@example.dk"], ["Jürgen Weiß", "juergen\@example.de"], ["Ελένη Παπαδοπούλου", "eleni\@example.gr"],
    ["田中 太郎", "taro\@example.jp"], ["François Lefèvre", "francois\@example.fr"], ["Ömer Çelik", "omer\@example.tr"],
    map { ["Developer $_", "dev$_\@example.com"] } 1 .. 48);
my $maintainer = ["Jürgen Maintainer", "maint\@example.org"];
my @verbs = ("Fix", "Add", "Teach", "Refactor", "Document", "Speed up", "Simplify", "Handle", "Avoid", "Clean up");
my @things = ("the cache", "naïve path handling", "Größenangaben", "the café parser", "ünïcode names",
              "the pack reader", "the index", "edge cases", "the 🚀 launcher", "the diff engine", "config loading",
              "réseau timeouts", "the 日本語 messages", "error texts");

my $t = 1300000000;
my $mark = 0;
my $seq = 0;
my $out = "";
sub flush_out { print $out; $out = ""; }
sub data { my ($s) = @_; my $b = $s; utf8::encode($b); return "data " . length($b) . "\n" . $s . "\n"; }

# Small files: trunk contents and the log of trunk changes (paths in order).
my %trunk_file;
my @trunk_log;
my @folders = map { sprintf("src/mod%02d", $_) } 0 .. 89;
push @folders, "lib/naïve", "lib/café", "tests/größe", "src/日本", map { "tests/t$_" } 0 .. 5;
if ($project) {
    for my $area (qw(builtin compat contrib xdiff refs reftable t/helper t/lib perl gitweb)) {
        push @folders, map { sprintf("%s/part%02d", $area, $_) } 0 .. 29;
    }
}
my @small = map { my $f = $folders[$_ % @folders]; sprintf("%s/file%04d.c", $f, $_) } 0 .. ($project ? 5999 : 1999);
my @docs = map { "docs/guide-$_.md" } 0 .. 19;
sub small_text {
    my ($path, $n) = @_;
    my $s = "/* $path */\n";
    for my $i (0 .. 4 + $n % 9) { $s .= "int v${i}_$n = $i;\n" }
    return $s;
}
$trunk_file{$_} = small_text($_, 0) for @small;
$trunk_file{$_} = "# $_\n\nWritten once, moved now and then.\n" for @docs;

# Large files: blocks of lines; each branch holds its own version of every
# block, and a merge takes the side that changed a block since the fork.
my @hot_names = (["src/core/engine.c", "src/kern/engine.c"], ["NEWS.md"], ["docs/Überblick.md"]);
my @hot_rate = (0.1, 0.05, 0.03);
my @hot_blocks = (120, 60, 40);
if ($project) {
    push @hot_names, ["Makefile"], ["diff.c"], ["revision.c"], ["refs.c"], ["sequencer.c"];
    push @hot_rate, 0.05, 0.04, 0.04, 0.03, 0.04;
    push @hot_blocks, 300, 600, 420, 260, 520;
}
my @trunk_hot_path = map { $_->[0] } @hot_names;
my $edit = 0;
sub block_text {
    my ($h, $b, $line) = @_;
    return sprintf("static int fn_%d(struct ctx *c)\n{\n\tint r = 0;\n%s\treturn r;\n}\n\n", $b, $line) if $h == 0;
    return sprintf("## Release notes, part %d\n\n%s\n", $b, $line) if $h == 1;
    return sprintf("### Abschnitt %d — Überblick\n\n%s\n", $b, $line) if $h == 2;
    return sprintf("ifdef WITH_PART_%d\nPART_OBJS += part%d.o\n%sendif\n\n", $b, $b, $line) if $h == 3;
    # Functions of a C source: blank lines and braces repeat all over, as
    # in any real one.
    return sprintf("/*\n * Part %d of %s.\n */\nstatic int %s_%d(struct rev_info *revs, int flags)\n{\n\tint r = 0;\n\n%s\n\tif (!r)\n\t\treturn 0;\n\treturn r;\n}\n\n",
                   $b, $hot_names[$h][0], (split /\./, $hot_names[$h][0])[0], $b, $line);
}
sub new_line {
    my ($h, $b) = @_;
    $edit++;
    return sprintf("\tr += step(c, %d); /* change %d */\n", rnd(50), $edit) if $h == 0;
    return sprintf("* %s %s (#%d)\n", pick(\@verbs), pick(\@things), $edit) if $h == 1;
    return sprintf("Änderung %d: %s für „%s“.\n", $edit, pick(\@verbs), pick(\@things)) if $h == 2;
    return sprintf("\t\$(QUIET_CC)\$(CC) -o part%d.o -c part%d.c \$(CFLAGS_%d) # %d\n", $b, $b, rnd(40), $edit) if $h == 3;
    my $k = rnd(6);
    return sprintf("\tif (flags & FLAG_%d)\n\t\tr |= opt_%d(revs); /* %d */\n", rnd(64), rnd(200), $edit) if $k == 0;
    return sprintf("\tr += apply_%d(revs, %d);\n", rnd(300), $edit) if $k < 4;
    return sprintf("\tfor (i = 0; i < revs->nr; i++) {\n\t\tr += item_%d(revs->items[i]);\n\t}\n", $edit) if $k == 4;
    return "\n";
}
# A block body is a list of lines; an edit changes, adds or drops one.
sub edit_block {
    my ($h, $b, $body) = @_;
    my @l = @$body;
    my $r = rnd(10);
    if ($r < 5 || @l < 2) { splice(@l, rnd(@l + 1), 0, new_line($h, $b)) if @l < 12; $l[rnd(scalar @l)] = new_line($h, $b) if @l >= 12 }
    elsif ($r < 8) { $l[rnd(scalar @l)] = new_line($h, $b) }
    else { splice(@l, rnd(scalar @l), 1) }
    return \@l;
}
sub hot_text {
    my ($h, $blocks) = @_;
    my $s = $h == 0 ? "/* engine: the core of the program */\n#include \"engine.h\"\n\n" : $h == 1 ? "# News\n\n" : $h == 2 ? "# Überblick\n\n"
          : $h == 3 ? "# The build\n\nall::\n\n" : "#include \"cache.h\"\n#include \"$hot_names[$h][0]\"\n\n";
    for my $b (0 .. $#$blocks) { $s .= block_text($h, $b, join("", @{ $blocks->[$b] })) }
    return $s;
}
my @trunk_hot = map { my $h = $_; [map { [new_line($h, $_)] } 0 .. $hot_blocks[$h] - 1] } 0 .. $#hot_names;

sub commit {
    my (%c) = @_;
    $mark++;
    $seq++;
    $t += 60 + rnd(1800);
    my $a = $c{author} || pick(\@authors);
    my $s = "commit $c{ref}\nmark :$mark\n";
    my $who = "$a->[0] <$a->[1]> $t +0000";
    my $cm = $c{merger} ? "$maintainer->[0] <$maintainer->[1]> $t +0000" : $who;
    $s .= "author $who\ncommitter $cm\n" . data($c{msg});
    $s .= "from :$c{from}\n" if $c{from};
    $s .= "merge :$_\n" for @{ $c{merge} || [] };
    $s .= $c{files};
    $out .= $s . "\n";
    # (Perl counts the characters of a text to measure it: count commits.)
    flush_out() if $mark % 64 == 0;
    return $mark;
}
sub m_file { my ($p, $text) = @_; return "M 100644 inline $p\n" . data($text); }

my $first_files = "";
$first_files .= m_file($_, $trunk_file{$_}) for (@small, @docs);
$first_files .= m_file($trunk_hot_path[$_], hot_text($_, $trunk_hot[$_])) for 0 .. $#hot_names;
if ($project) {
    # A top-level ignore file of the size a large C project keeps, and
    # nested ones.
    my @rules = ("/build/", "*.o", "*.a", "*.so", "*.exe", "*.obj", "*.pdb", "*.dSYM/", "/.depend/", "*.gcda", "*.gcno",
                 "/tags", "/TAGS", "/cscope*", "*.swp", "*~", ".#*", "/GIT-BUILD-OPTIONS", "/GIT-CFLAGS", "/GIT-LDFLAGS",
                 "/GIT-PREFIX", "/GIT-VERSION-FILE", "/config.status", "/config.log", "/config.mak.autogen", "/autom4te.cache",
                 "/po/build/", "/Documentation/*.html", "/Documentation/*.[1-8]", "!/Documentation/RelNotes/*.txt",
                 "/contrib/**/*.pyc", "__pycache__/", "/compile_commands.json", "/.vscode/", "/.idea/");
    push @rules, map { sprintf("/git-%s", $_) } qw(add am annotate apply archive bisect blame branch bundle cat-file check-attr
        check-ignore checkout cherry cherry-pick clean clone column commit config count-objects credential describe diff
        difftool fetch fmt-merge-msg for-each-ref format-patch fsck gc grep hash-object help index-pack init log ls-files
        ls-remote ls-tree mailinfo mailsplit merge merge-base merge-file merge-tree mktag mktree mv name-rev notes pack-objects
        pack-refs patch-id prune pull push range-diff read-tree rebase receive-pack reflog remote repack replace rerere reset
        rev-list rev-parse revert rm send-pack shortlog show show-branch show-ref sparse-checkout stash status stripspace
        submodule symbolic-ref tag unpack-objects update-index update-ref upload-pack var verify-pack verify-tag worktree
        write-tree);
    $first_files .= m_file(".gitignore", join("\n", @rules) . "\n");
    for my $i (0 .. 19) { $first_files .= m_file("$folders[$i * 7]/.gitignore", "/generated-*.c\n*.out\n!keep.out\n") }
}
my $trunk = commit(ref => "refs/heads/main", msg => "Initial import\n", files => $first_files);
my $trunk_commits = 1;

my @open;      # open topics
my $topics = 0;
my @tags;
my $renamed_engine = 0;

sub summary { return sprintf("%s %s", pick(\@verbs), pick(\@things)); }

# A topic: its tip, its version of the large files, their versions at the
# fork (or the last merge from the trunk), the small files it changed.
sub open_topic {
    my $n = $topics++;
    my $name = sprintf("topic/%s-%d", (qw(fix feature perf docs refactor))[$n % 5], $n);
    my $tp = {name => $name, tip => $trunk, hot => [map { [@$_] } @trunk_hot], base => [map { [@$_] } @trunk_hot],
              hot_path => [@trunk_hot_path], changed => {}, log_at => scalar @trunk_log, base_seq => $seq,
              area => $folders[rnd(scalar @folders)], author => pick(\@authors), commits => 0};
    push @open, $tp;
    topic_commit($tp);
}

sub topic_commit {
    my ($tp) = @_;
    my $files = "";
    my $touched = 0;
    for my $h (0 .. $#hot_names) {
        next unless chance($hot_rate[$h]);
        for (0 .. rnd(2)) {
            my $b = rnd($hot_blocks[$h]);
            $tp->{hot}[$h][$b] = edit_block($h, $b, $tp->{hot}[$h][$b]);
        }
        $files .= m_file($tp->{hot_path}[$h], hot_text($h, $tp->{hot}[$h]));
        $touched++;
    }
    if (!$touched || chance(0.6)) {
        my $path;
        if (chance(0.1)) { $path = sprintf("%s/new%05d.c", $tp->{area}, $seq) }
        else { $path = $small[rnd(scalar @small)]; $path = $small[rnd(scalar @small)] while $path !~ /^\Q$tp->{area}\E\// && chance(0.7) }
        my $old = $tp->{changed}{$path} // $trunk_file{$path} // "/* $path */\n";
        $tp->{changed}{$path} = $old . "int t$seq = " . rnd(1000) . ";\n";
        $files .= m_file($path, $tp->{changed}{$path});
    }
    my $msg = summary() . "\n\nPart of $tp->{name}.\n";
    $tp->{tip} = commit(ref => "refs/heads/$tp->{name}", from => $tp->{tip}, author => $tp->{author}, msg => $msg, files => $files);
    $tp->{commits}++;
}

# Takes the blocks `from` changed since its fork into `into`.
sub combine {
    my ($into, $from, $from_base, $into_base) = @_;
    my $changed = 0;
    for my $b (0 .. $#$from) {
        next if $from->[$b] == $from_base->[$b];
        next if $into_base && $into->[$b] != $into_base->[$b];
        next if $into->[$b] == $from->[$b];
        $into->[$b] = $from->[$b];
        $changed = 1;
    }
    return $changed;
}

sub merge_topic {
    my ($i) = @_;
    my $tp = splice(@open, $i, 1);
    my $files = "";
    for my $h (0 .. $#hot_names) {
        $files .= m_file($trunk_hot_path[$h], hot_text($h, $trunk_hot[$h])) if combine($trunk_hot[$h], $tp->{hot}[$h], $tp->{base}[$h]);
    }
    for my $p (sort keys %{ $tp->{changed} }) {
        next if defined $trunk_file{$p} && $trunk_file{$p} eq $tp->{changed}{$p};
        $trunk_file{$p} = $tp->{changed}{$p};
        push @trunk_log, $p;
        $files .= m_file($p, $trunk_file{$p});
    }
    $trunk = commit(ref => "refs/heads/main", from => $trunk, merge => [$tp->{tip}], merger => 1,
                    msg => "Merge branch \x27$tp->{name}\x27\n\n* $tp->{name}:\n  " . summary() . "\n", files => $files);
    $trunk_commits++;
    $out .= "reset refs/heads/$tp->{name}\nfrom 0000000000000000000000000000000000000000\n\n";
}

# The trunk merged into a topic: the topic takes what the trunk changed.
sub sync_topic {
    my ($tp) = @_;
    my $files = "";
    for my $h (0 .. $#hot_names) {
        # Blocks only the trunk changed come over; the topic keeps its own.
        my $changed = combine($tp->{hot}[$h], $trunk_hot[$h], $tp->{base}[$h], $tp->{base}[$h]);
        if ($tp->{hot_path}[$h] ne $trunk_hot_path[$h]) {
            $files .= "D $tp->{hot_path}[$h]\n";
            $tp->{hot_path}[$h] = $trunk_hot_path[$h];
            $changed = 1;
        }
        $files .= m_file($tp->{hot_path}[$h], hot_text($h, $tp->{hot}[$h])) if $changed;
        $tp->{base}[$h] = [@{ $trunk_hot[$h] }];
    }
    my %seen;
    for my $k ($tp->{log_at} .. $#trunk_log) {
        my $p = $trunk_log[$k];
        next if $seen{$p}++ || exists $tp->{changed}{$p};
        $files .= defined $trunk_file{$p} ? m_file($p, $trunk_file{$p}) : "D $p\n";
    }
    $tp->{log_at} = scalar @trunk_log;
    $tp->{tip} = commit(ref => "refs/heads/$tp->{name}", from => $tp->{tip}, merge => [$trunk], author => $tp->{author},
                        msg => "Merge branch \x27main\x27 into $tp->{name}\n", files => $files);
}

# Another topic, forked no later than this one, merged into it.
sub topic_into_topic {
    my ($tp) = @_;
    my @older = grep { $_ != $tp && $_->{base_seq} <= $tp->{base_seq} && $_->{commits} } @open;
    return 0 unless @older;
    my $other = pick(\@older);
    my $files = "";
    for my $h (0 .. $#hot_names) {
        $files .= m_file($tp->{hot_path}[$h], hot_text($h, $tp->{hot}[$h]))
            if combine($tp->{hot}[$h], $other->{hot}[$h], $other->{base}[$h], $tp->{base}[$h]);
    }
    for my $p (sort keys %{ $other->{changed} }) {
        next if exists $tp->{changed}{$p};
        $tp->{changed}{$p} = $other->{changed}{$p};
        $files .= m_file($p, $other->{changed}{$p});
    }
    $tp->{tip} = commit(ref => "refs/heads/$tp->{name}", from => $tp->{tip}, merge => [$other->{tip}], author => $tp->{author},
                        msg => "Merge branch \x27$other->{name}\x27 into $tp->{name}\n", files => $files);
    return 1;
}

sub trunk_commit {
    my $files = "";
    if (chance(0.02)) {
        # A document moves.
        my $i = rnd(scalar @docs);
        my $old = $docs[$i];
        my $new = $old =~ m{^docs/archive/} ? "docs/guide-" . (1000 + $seq) . ".md" : "docs/archive/a$seq-" . substr($old, 5);
        $trunk_file{$new} = delete $trunk_file{$old};
        $docs[$i] = $new;
        push @trunk_log, $old, $new;
        $files .= "R $old $new\n";
    } else {
        my $p = $small[rnd(scalar @small)];
        $trunk_file{$p} .= "int trunk$seq = 1;\n";
        push @trunk_log, $p;
        $files .= m_file($p, $trunk_file{$p});
        if (chance(0.3)) {
            my $b = rnd($hot_blocks[0]);
            $trunk_hot[0][$b] = edit_block(0, $b, $trunk_hot[0][$b]);
            $files .= m_file($trunk_hot_path[0], hot_text(0, $trunk_hot[0]));
        }
    }
    $trunk = commit(ref => "refs/heads/main", from => $trunk, msg => summary() . "\n", files => $files);
    $trunk_commits++;
}

while ($mark < $target) {
    if (!$renamed_engine && $mark >= $target / 2) {
        $renamed_engine = 1;
        my $old = $trunk_hot_path[0];
        $trunk_hot_path[0] = $hot_names[0][1];
        $trunk = commit(ref => "refs/heads/main", from => $trunk, msg => "Move the engine to src/kern\n",
                        files => "R $old $trunk_hot_path[0]\n");
        $trunk_commits++;
        next;
    }
    my $r = rnd(1000) / 1000;
    my $fill = @open / $open_goal;
    if ($r < 0.07) {
        trunk_commit();
    } elsif ($r < 0.07 + 0.13) {
        open_topic();
    } elsif ($r < 0.07 + 0.13 + 0.13 * $fill * $fill && @open) {
        my $i = rnd(scalar @open);
        next unless $open[$i]{commits};
        merge_topic($i);
        if ($trunk_commits % 25 == 0) {
            my $n = scalar @tags;
            my $tag = sprintf("v%d.%d.%d", 1 + int($n / 100), int($n / 10) % 10, $n % 10);
            push @tags, $tag;
            if ($n % 2) { $out .= "tag $tag\nfrom :$trunk\ntagger $maintainer->[0] <$maintainer->[1]> $t +0000\n" . data("Version $tag — Veröffentlichung\n") }
            else { $out .= "reset refs/tags/$tag\nfrom :$trunk\n\n" }
        }
    } elsif (@open) {
        my $tp = pick(\@open);
        if (chance(0.03)) { sync_topic($tp) }
        elsif (chance(0.01)) { topic_into_topic($tp) or topic_commit($tp) }
        else { topic_commit($tp) }
    }
}
$out .= "reset refs/remotes/origin/main\nfrom :" . ($trunk) . "\n\n";
for my $k (0 .. $#open) {
    next if $k % 4;
    $out .= "reset refs/remotes/origin/$open[$k]{name}\nfrom :$open[$k]{tip}\n\n";
}
flush_out();
printf STDERR "make_real_repo: %d commits, %d topics (%d open), %d tags\n", $mark, $topics, scalar @open, scalar @tags;
' "$commits" "$shape" |
  # fast-import grows and trims its heap for every object; without these the
  # kernel time of that alone is minutes on a loaded machine.
  GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=268435456:glibc.malloc.mmap_threshold=268435456 \
  git fast-import --quiet --active-branches=5000
git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main
git reset -q --hard main
if [ "$shape" = project ]; then
  # Build outputs beside the sources and in build/, all ignored.
  git ls-files -- '*.c' | awk 'NR % 3 == 0' | sed 's/\.c$/.o/' | xargs -r touch
  mkdir -p build
  for i in $(seq 1000); do echo "$i" >"build/out$i.bin"; done
  [ -z "$(git status --porcelain)" ] || { echo "make_real_repo: the build outputs are not all ignored" >&2; exit 1; }
fi
git commit-graph write --reachable --changed-paths
count=$(git rev-list --count --all)
if [ "$count" -lt $((commits * 9 / 10)) ]; then
  echo "make_real_repo: only $count commits were made" >&2
  exit 1
fi
echo "$shape $commits" >"$marker"
echo "make_real_repo: $dir ready ($count commits)" >&2
