# shellcheck shell=bash disable=SC2034,SC2154 # port, ca, user, password are for the sourcing script; work comes from it
# The parts the client measuring scripts (client-figures.sh,
# client-entry-figures.sh) share: a private Xvfb display, a throw-away home
# folder, the demo village on the loopback test server, and finding the
# client's view. Sourced, not run:
#
#   work=$(mktemp -d ...)        # the run's folder; must be set first
#   . "$(dirname "$0")/client-session.sh"
#   trap 'stop_started; rm -rf "$work"' EXIT
#   start_display [launcher...]           # e.g. taskset -c 0-5
#   use_throwaway_home
#   start_demo_server BUILD [launcher...] # sets port, ca, user, password
#
# A launcher is a command the program is started under (taskset). Every
# process started here goes into pids; add the script's own there too so
# that stop_started ends them, the last started first.

pids=()

now() { date +%s.%N; }

# Ends what was started, in reverse order.
stop_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
}

# A display of our own (DISPLAY), and Mesa's software renderer without sound.
start_display() {
  "$@" Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$work/display")"
  export LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=null
}

# The client's preferences and cache in the run's folder, never the user's.
use_throwaway_home() {
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
  mkdir -p "$XDG_CONFIG_HOME/Quelora" "$XDG_CACHE_HOME"
}

# The demo village on loopback; its universe port, CA file and demo login
# as the server prints them (port, ca, user, password).
start_demo_server() {
  local build=$1
  shift
  "$@" "$build/bin/quelora-testserver" --demo --demo-dir "$work/demo" --idle 3600 >"$work/server.txt" &
  pids+=($!)
  for _ in $(seq 1 600); do
    grep -q '^universe ' "$work/server.txt" 2>/dev/null && grep -q '^ca ' "$work/server.txt" && break
    sleep 0.1
  done
  port=$(sed -n 's/^universe 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.txt" | head -n 1)
  ca=$(sed -n 's/^ca //p' "$work/server.txt" | head -n 1)
  user=$(sed -n 's/^user //p' "$work/server.txt" | head -n 1)
  password=$(sed -n 's/^password //p' "$work/server.txt" | head -n 1)
}

# The view: the largest window inside the main window (the GL child).
view_window() {
  local main
  main=$(xdotool search --onlyvisible --name '^Quelora$' 2>/dev/null | head -n 1) || return 1
  [ -n "$main" ] || return 1
  xwininfo -id "$main" -tree 2>/dev/null |
    awk '/^ +0x[0-9a-f]+ / { if (match($0, /[0-9]+x[0-9]+\+/)) { s = substr($0, RSTART, RLENGTH - 1); split(s, d, "x");
           if (d[1] * d[2] > best) { best = d[1] * d[2]; id = $1 } } } END { if (id) print id }'
}
