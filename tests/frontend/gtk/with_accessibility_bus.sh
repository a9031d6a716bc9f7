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
  QUELORA_IN_ACCESSIBILITY_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

listener=$1
shift
# What would turn the bridge off, or send it to the desktop's own bus.
unset NO_AT_BRIDGE AT_SPI_BUS_ADDRESS
# The session bus starts the accessibility bus on the first ask, as GTK asks.
if ! address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>&1) ||
   [ -z "${address// /}" ]; then
  echo "accessibility run: the accessibility bus did not start: $address" >&2
  exit 1
fi

exec {heard}< <(exec "$listener")
listener_pid=$!
stop_listener() { kill "$listener_pid" 2>/dev/null || true; wait "$listener_pid" 2>/dev/null || true; }
trap stop_listener EXIT
if ! read -r -t "$ready_limit_seconds" -u "$heard" line || [ "$line" != "ready" ]; then
  echo "accessibility run: the listener did not start" >&2
  exit 1
fi

G_DEBUG=${G_DEBUG:+$G_DEBUG,}fatal-criticals "$@"
