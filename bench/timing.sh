# Sourced by the benchmarks that time whole commands: `best_of CMD...` prints
# the best wall time in ms of $runs runs of the command (its output dropped),
# `peak CMD...` its peak resident memory in MB.
now() { date +%s%N; }
best_of() {
  local best= start t
  for _ in $(seq "$runs"); do
    start=$(now)
    "$@" >/dev/null
    t=$(( ($(now) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
peak() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%d", $1 / 1024}'
}
