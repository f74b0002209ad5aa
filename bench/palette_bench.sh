#!/usr/bin/env bash
# The command palette in the real window on a repository with 2,000
# branches and 500 tags: types a query one key at a time and prints, per
# key, the page's work from the input event to the ranked rows laid out,
# beside the frame interval (the budget: one frame), and git's own time to
# list the same references for comparison.
#
#   bench/palette_bench.sh [REPO_DIR]
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (where the repository is made, default /tmp/velmor-bench), RUNS (queries
# typed, default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOR_BUILD:-$root/build}
repo=${1:-${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/many-topics}

cmake --build "$build" --target velmor-automation -j "${VELMOR_JOBS:-$(nproc)}" >/dev/null
for tool in Xvfb WebKitWebDriver node git; do
  command -v "$tool" >/dev/null || { echo "palette_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

# main: 20 commits; topic-N: one commit on main~(N % 20); v0.N: tags on main.
if [ ! -e "$repo/.git/refs/heads/topic-1999" ] && ! git -C "$repo" rev-parse -q --verify topic-1999 >/dev/null 2>&1; then
  rm -rf "$repo"
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  node - <<'JS' | git -C "$repo" fast-import --quiet
const out = [];
const blob = (text) => `data ${Buffer.byteLength(text)}\n${text}`;
function commit(ref, mark, time, from, file) {
  out.push(`commit ${ref}`, `mark :${mark}`, `committer Bench <bench@example.com> ${time} +0000`, blob(`${file}\n`));
  if (from) out.push(`from :${from}`);
  out.push(`M 644 inline ${file}`, blob(`${file}\n`), "");
}
for (let i = 1; i <= 20; i++) commit("refs/heads/main", i, 1700000000 + i * 60, i > 1 ? i - 1 : 0, `main-${i}.txt`);
for (let n = 0; n < 2000; n++) commit(`refs/heads/topic-${n}`, 100 + n, 1700100000 + n, 20 - (n % 20), `topic-${n}.txt`);
for (let t = 0; t < 500; t++) out.push(`reset refs/tags/v0.${t}`, `from :${1 + (t % 20)}`, "");
process.stdout.write(out.join("\n") + "\n");
JS
  git -C "$repo" checkout -q -f main
fi

start=$(date +%s%N)
for _ in 1 2 3 4 5; do git -C "$repo" for-each-ref --format='%(refname:short) %(objectname:short)' >/dev/null; done
end=$(date +%s%N)
echo "git for-each-ref (2,500 references): $(( (end - start) / 5000 )) µs a run"

. "$root/scripts/xvfb.sh"
start_xvfb "palette_bench"
export VELMOR_AUTOMATION_BINARY="$build/app/velmor-automation"
node "$root/bench/palette_bench.mjs" "$repo"
