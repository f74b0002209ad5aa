# Sourced by the scripts that drive the real window (tests, benchmarks,
# screenshots): `start_xvfb NAME [CLEANUP]` starts an X server of their own,
# on a display number nobody uses (Xvfb tells it through a pipe), exports
# DISPLAY, and stops the server when the script exits, after running the
# script's own CLEANUP command, if named.
start_xvfb() {
  local name="$1" display=""
  _xvfb_cleanup="${2:-:}"
  _xvfb_fifo="$(mktemp -u)"
  mkfifo "$_xvfb_fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$_xvfb_fifo" >/dev/null 2>&1 &
  _xvfb_pid=$!
  trap 'kill "$_xvfb_pid" 2>/dev/null || true; wait "$_xvfb_pid" 2>/dev/null || true; rm -f "$_xvfb_fifo"; $_xvfb_cleanup' EXIT
  read -r -t 30 display <"$_xvfb_fifo" || true
  [ -n "$display" ] || { echo "$name: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
  unset WAYLAND_DISPLAY
}
