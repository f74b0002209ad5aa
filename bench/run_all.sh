#!/usr/bin/env bash
# Runs every benchmark: builds what they need (without the window) into the
# build folder, then each bench/*_bench.sh in name order, each printing
# Velmor's figures beside the git CLI's.
#
#   bench/run_all.sh
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (where the benchmark repositories are made, default /tmp/velmor-bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export VELMOR_BUILD=${VELMOR_BUILD:-$root/build}
export VELMOR_BENCH_DIR=${VELMOR_BENCH_DIR:-/tmp/velmor-bench}

cmake -S "$root" -B "$VELMOR_BUILD" -DVELMOR_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$VELMOR_BUILD" -j"$(nproc)" >/dev/null

status=0
for bench in "$root"/bench/*_bench.sh; do
  [ -e "$bench" ] || continue
  echo "== $(basename "$bench" .sh)"
  bash "$bench" || { echo "$(basename "$bench") failed" >&2; status=1; }
  echo
done
exit $status
