#!/usr/bin/env bash
# Times entering the demo village with the real client, as a user runs it
# (the default renderer on Mesa's llvmpipe, the default preferences), on a
# private Xvfb display: one test server, then a cold entry (an empty cache)
# and a warm one (the same cache again, the same server). Prints one line
# per entry:
#
#   cold drawn 2.31 last_model_request 1.95 model_requests 11
#   warm drawn 1.02 last_model_request - model_requests 0
#
#   drawn               seconds from the enter (the client's "Resetting
#                       world..." line) to the first capture of the view
#                       within 2% of the view DRAWN_SECONDS after the enter
#                       (the village with every object in sight built)
#   last_model_request  seconds from the enter to the last model the client
#                       asked the object path for ("-" when none: a warm
#                       cache); read from the client's own sends (strace)
#
#   tools/client-entry-figures.sh [build dir, default build]
#
# CORES (default 6,7) are the processors the client and its server run on
# (taskset); Xvfb and the captures run on the others. Only what both the
# program and older trees of it write is read, so that two trees can be
# compared pair by pair (the client logs at the debug level for its enter
# line). KEEP=1 keeps the run's folder (logs, sends, captures). Needs Xvfb, xdotool, xwininfo, xwd, strace, bc and
# python3; the client runs with a throw-away home folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
cores=${CORES:-6,7}
# Captured until then; the view then is the village drawn. Before the
# automatic view distance shrinks on a slow renderer (after some 10 s).
drawn_seconds=${DRAWN_SECONDS:-8}

work=$(mktemp -d /tmp/quelora-entry.XXXXXX)
# shellcheck source=tools/client-session.sh
. "$here/client-session.sh"
cleanup() {
  stop_started
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

all_cores=$(nproc)
other_cores=$(python3 -c "import sys; used={int(c) for c in sys.argv[1].split(',')}; print(','.join(str(c) for c in range(int(sys.argv[2])) if c not in used))" "$cores" "$all_cores")

start_display taskset -c "$other_cores"
# The enter is a debug line.
export QUELORA_LOG=debug
use_throwaway_home
: >"$XDG_CONFIG_HOME/Quelora/Quelora Preferences"
start_demo_server "$build" taskset -c "$cores"

entry() {
  local name=$1 run="$work/$1"
  mkdir -p "$run/shots"
  # Each line of the client's log with the time it was written.
  taskset -c "$cores" strace -f --seccomp-bpf -qq -e trace=sendto -e signal=none -ttt -s 40 -o "$run/sends.txt" \
    "$build/bin/quelora" --host 127.0.0.1 --port "$port" --ca "$ca" --user "$user" 2>&1 >/dev/null |
    taskset -c "$other_cores" python3 -u -c '
import sys, time
for line in sys.stdin:
    sys.stdout.write("%.3f %s" % (time.time(), line))
    sys.stdout.flush()' >"$run/client.txt" &
  local client=$!
  local login
  login=$(xdotool search --sync --name '^Quelora Login$' | head -n 1)
  xdotool windowfocus --sync "$login" type --delay 0 "$password"
  xdotool windowfocus --sync "$login" key Return
  for _ in $(seq 1 600); do
    grep -q 'Resetting world' "$run/client.txt" && break
    sleep 0.02
  done
  local enter
  enter=$(awk '/Resetting world/ { print $1; exit }' "$run/client.txt")
  if [ -z "$enter" ]; then
    echo "$name: the client never entered the world" >&2
    return 1
  fi
  local view=""
  for _ in $(seq 1 200); do
    view=$(view_window) && [ -n "$view" ] && break
    sleep 0.02
  done
  # Captures of the view until DRAWN_SECONDS after the enter, each named by
  # the time it was taken.
  taskset -c "$other_cores" python3 -c '
import subprocess, sys, time
view, folder, until = sys.argv[1], sys.argv[2], float(sys.argv[3])
while time.time() < until:
    t = time.time()
    subprocess.run(["xwd", "-silent", "-id", view, "-out", "%s/%.3f" % (folder, t)], stderr=subprocess.DEVNULL)
    time.sleep(0.02)' "$view" "$run/shots" "$(echo "$enter + $drawn_seconds" | bc -l)"
  kill "$(pgrep -f -n "^$build/bin/quelora --host 127.0.0.1 --port $port")" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  local shot drawn="-"
  shot=$(python3 "$here/xwd-image.py" settled "$run/shots")
  [ -n "$shot" ] && drawn=$(echo "$shot - $enter" | bc -l | xargs printf '%.2f')
  local requests last="-"
  requests=$(grep -c 'sendto([0-9]*, "GET [^ ]*/models/' "$run/sends.txt" || true)
  if [ "$requests" -gt 0 ]; then
    last=$(grep 'sendto([0-9]*, "GET [^ ]*/models/' "$run/sends.txt" | awk '{ print $2 }' | sort -n | tail -n 1)
    last=$(echo "$last - $enter" | bc -l | xargs printf '%.2f')
  fi
  echo "$name drawn $drawn last_model_request $last model_requests $requests"
}

entry cold
entry warm
