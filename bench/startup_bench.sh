#!/usr/bin/env bash
# Start-up as a user meets it: launches the shipped program (build/app/velmor,
# not the automation build) on a repository under an X server of its own and
# times launch to the graph's first rows painted, read from the screen's
# pixels (bench/first_rows_probe.c), with and without a D-Bus session bus.
# Prints per run the time to first rows, the CPU time the program and its
# web processes had used by then and the whole program's memory (resident set
# of the program and its WebKit child processes) 3 s after the rows.
#
#   bench/startup_bench.sh [RUNS] [REPO...]
# RUNS defaults to 3. REPO defaults to a 13-commit repository and the
# real-shaped benchmark repository (bench/make_real_repo.sh).
# Environment: VELMOR_BUILD (build folder, default build/), VELMOR_BENCH_DIR
# (default /tmp/velmor-bench; the real-shaped repository is its "real").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOR_BUILD:-$root/build}
runs=${1:-3}
shift || true

cmake --build "$build" --target velmor -j "${VELMOR_JOBS:-2}" >/dev/null
for tool in Xvfb dbus-daemon cc; do
  command -v "$tool" >/dev/null || { echo "startup_bench: $tool is missing" >&2; exit 1; }
done
probe="$build/bench/first_rows_probe"
mkdir -p "$build/bench"
[ "$probe" -nt "$root/bench/first_rows_probe.c" ] || cc -O2 -o "$probe" "$root/bench/first_rows_probe.c" -lX11

scratch=$(mktemp -d /tmp/velmor-startup.XXXXXX)
app_pid=""
bus_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$scratch"
}

repos=("$@")
if [ ${#repos[@]} -eq 0 ]; then
  small="$scratch/small"
  git init -q -b main "$small"
  for i in $(seq 1 13); do
    echo "line $i" >"$small/file$i.txt"
    git -C "$small" add "file$i.txt"
    git -C "$small" -c user.name=Bench -c user.email=bench@example.com commit -q -m "change $i"
  done
  real=${VELMOR_BENCH_DIR:-/tmp/velmor-bench}/real
  [ -d "$real/.git" ] || "$root/bench/make_real_repo.sh" "$real"
  repos=("$small" "$real")
fi

. "$root/scripts/xvfb.sh"
start_xvfb "startup_bench" cleanup

# The program and every process below it.
tree() {
  local all=("$1") i=0 pid
  while [ $i -lt ${#all[@]} ]; do
    for pid in $(cat "/proc/${all[$i]}/task/"*/children 2>/dev/null); do all+=("$pid"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
# Sum of resident memory (MB) over the program's processes.
rss_mb() {
  local kb=0 pid v
  for pid in $(tree "$1"); do
    v=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    kb=$((kb + ${v:-0}))
  done
  echo $((kb / 1024))
}
# CPU time (s, user and system) the given processes have used.
cpu_s() {
  local ticks=0 pid v
  for pid in "$@"; do
    v=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)
    ticks=$((ticks + ${v:-0}))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}

# One launch: prints "first-rows cpu program-cpu memory".
launch() {
  local repo=$1 home="$scratch/home" start rows cpu own mem
  rm -rf "$home"
  mkdir -p "$home"
  start=$(date +%s%N)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" "$build/app/velmor" "$repo" >/dev/null 2>&1 &
  app_pid=$!
  if rows=$("$probe" "$start" 60); then
    # shellcheck disable=SC2046
    cpu=$(cpu_s $(tree "$app_pid"))
    own=$(cpu_s "$app_pid")
    sleep 3
    mem=$(rss_mb "$app_pid")
  else
    rows="none" cpu="-" own="-" mem="-"
  fi
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  echo "$rows $cpu $own $mem"
}

echo "launch to first rows painted | CPU used by then (all processes, the program's own) | whole program memory; $runs runs each"
for mode in "no session bus" "session bus"; do
  if [ "$mode" = "session bus" ]; then
    # (Into a file: the daemon keeps its output open.)
    dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$scratch/bus"
    for _ in $(seq 1 50); do [ "$(wc -l <"$scratch/bus")" -ge 2 ] && break; sleep 0.1; done
    export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p "$scratch/bus")"
    bus_pid=$(sed -n 2p "$scratch/bus")
  else
    unset DBUS_SESSION_BUS_ADDRESS
  fi
  # No per-user bus socket to fall back on either.
  export XDG_RUNTIME_DIR="$scratch/runtime-$RANDOM"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  for repo in "${repos[@]}"; do
    commits=$(git -C "$repo" rev-list --count HEAD)
    results=()
    for _ in $(seq 1 "$runs"); do results+=("$(launch "$repo")"); done
    printf '%s, %s commits:\n' "$mode" "$commits"
    printf '  %s\n' "${results[@]}" | awk '{ printf "  first rows %s s  cpu %s s (program %s s)  memory %s MB\n", $1, $2, $3, $4 }'
  done
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; bus_pid=""; fi
done
echo "gitk --all on an 82,000-commit clone (quoted, not measured here): first rows 0.6-1.3 s, memory 906-933 MB"
