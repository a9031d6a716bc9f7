#!/usr/bin/env bash
# The start-up check of the real program: quelora, against the demo village
# of quelora-testserver under an X display, logs in, opens and closes every
# window of its menus, walks, chats, selects an object and quits through its
# Quit item (quelora --startup-check, frontend/gtk/StartupCheck.h). Passes
# when the program ends with status 0, and, unless --allow-404 is given, the
# demo server answered no request for a missing file.
#
#   startup_check.sh [--allow-404] QUELORA QUELORA_TESTSERVER
#
# Takes the programs by path, so it runs against a build tree or an installed
# prefix alike. Uses DISPLAY when set, else an Xvfb of its own. Runs with a
# private home, configuration and cache folder; the demo password reaches
# the login window through the preferences file there.
set -euo pipefail

check_404=1
if [ "${1:-}" = "--allow-404" ]; then check_404=0; shift; fi
if [ $# -ne 2 ]; then
  echo "usage: $0 [--allow-404] QUELORA QUELORA_TESTSERVER" >&2
  exit 2
fi
quelora=$1
testserver=$2
# The whole check's limit; each step of the program has its own, shorter one.
limit_seconds=300

source "$(dirname "$0")/../../../scripts/lib/local-universe.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelora-startup.XXXXXX")
xvfb_pid=""
cleanup() {
  stop_local_universe
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display and writes its number once it accepts clients.
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.txt" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 300); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "startup check: Xvfb did not start" >&2; cat "$work/xvfb.txt" >&2; exit 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$work/display")"
fi

start_local_universe "$testserver" "$work/server-errors.txt" || exit 1

# A home of the check's own: the user's preferences, caches and keyring stay
# untouched (no session bus: the password store falls back to the preferences).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" GSETTINGS_BACKEND=memory
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1} ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}
mkdir -p -m 0700 "$XDG_CONFIG_HOME/Quelora" "$XDG_CACHE_HOME"
preferences="$XDG_CONFIG_HOME/Quelora/Quelora Preferences"
( umask 077; printf 'password=%s\n' "$universe_password" >"$preferences" )

set +e
timeout --kill-after=10 "$limit_seconds" "$quelora" --host 127.0.0.1 --port "$universe_port" \
  --ca "$universe_ca" --user "$universe_user" --startup-check 2>&1 | tee "$work/quelora.txt"
status=${PIPESTATUS[0]}
set -e

failed=0
if [ "$status" -ne 0 ]; then
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "startup check: quelora did not end within $limit_seconds s" >&2
  elif [ "$status" -gt 128 ]; then
    echo "startup check: quelora crashed (signal $((status - 128)))" >&2
  else
    echo "startup check: quelora ended with status $status" >&2
  fi
  last=$(grep '^startup check: ' "$work/quelora.txt" | tail -n 1 || true)
  [ -n "$last" ] && echo "startup check: last step: ${last#startup check: }" >&2
  failed=1
fi

if [ "$check_404" -eq 1 ] && grep -q '^objects: 404' "$work/server-errors.txt"; then
  echo "startup check: the demo server answered 404 for:" >&2
  grep '^objects: 404' "$work/server-errors.txt" | sort | uniq -c >&2
  failed=1
fi

if [ "$failed" -eq 0 ]; then
  echo "startup check: passed"
fi
exit "$failed"
