#!/usr/bin/env bash
# Runs a GUI test program as a desktop with a screen reader runs the
# program: in a session bus of its own with the accessibility bus started
# (GTK then turns its accessibility bridge on by itself), an assistive
# technology listening to every event and asking about each
# (accessibility_listener), and every critical of GLib, GDK or GTK fatal,
# so that a call the toolkit refuses fails the run. Fails, never skips,
# when the buses cannot be started.
#
#   with_accessibility_bus.sh LISTENER PROGRAM [ARGUMENT...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 LISTENER PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
# How long the listener may take to be heard on the buses.
readonly ready_limit_seconds=60

if [ -z "${QUELORA_IN_ACCESSIBILITY_SESSION:-}" ]; then
  for tool in dbus-run-session dbus-send; do
    if ! command -v "$tool" >/dev/null; then
      echo "accessibility run: $tool is missing (scripts/setup installs it)" >&2
      exit 1
    fi
  done
  # The buses of this run are its own, beside other runs on the same display
  # and machine: their sockets in a folder of their own, and the bus
  # launcher without the display, where it would name its bus on the
  # display's root window for every other program there.
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/quelora-accessibility.XXXXXX")
  trap 'rm -rf "$runtime"' EXIT
  status=0
  QUELORA_IN_ACCESSIBILITY_SESSION=1 QUELORA_ACCESSIBILITY_DISPLAY="${DISPLAY:-}" XDG_RUNTIME_DIR="$runtime" \
    env -u DISPLAY dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

if [ -n "${QUELORA_ACCESSIBILITY_DISPLAY:-}" ]; then export DISPLAY=$QUELORA_ACCESSIBILITY_DISPLAY; fi
listener=$1
shift
# What would turn the bridge off.
unset NO_AT_BRIDGE
# The session bus starts the accessibility bus on the first ask, as GTK
# asks; the listener and the program are told its address, so that neither
# looks for one on the display.
if ! address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>&1) ||
   [ -z "${address// /}" ]; then
  echo "accessibility run: the accessibility bus did not start: $address" >&2
  exit 1
fi
address=${address#"${address%%[![:space:]]*}"}
export AT_SPI_BUS_ADDRESS=${address%"${address##*[![:space:]]}"}

exec {heard}< <(exec "$listener")
listener_pid=$!
stop_listener() { kill "$listener_pid" 2>/dev/null || true; wait "$listener_pid" 2>/dev/null || true; }
trap stop_listener EXIT
if ! read -r -t "$ready_limit_seconds" -u "$heard" line || [ "$line" != "ready" ]; then
  echo "accessibility run: the listener did not start" >&2
  exit 1
fi

status=0
G_DEBUG=${G_DEBUG:+$G_DEBUG,}fatal-criticals "$@" || status=$?
# A listener that ended early asked nothing of the program's last windows.
if ! kill -0 "$listener_pid" 2>/dev/null; then
  echo "accessibility run: the listener ended before the program" >&2
  exit 1
fi
exit "$status"
