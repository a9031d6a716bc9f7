# Sourced by scripts/run and the start-up check: starts a universe of our own
# on loopback and reads where it listens and how to log in.
#
#   start_local_universe TESTSERVER [ERRORS_FILE]
#
# Starts the demo village of quelora-testserver and waits until it has said
# where it listens. The server has no idle or lifetime limit: it lives as
# long as the shell that started it (--stop-with), and it goes with that
# shell however the shell ends, kill -9 included. Nothing of it is left on
# disk: the server makes its own folder (the village and throw-away keys)
# and removes it however it stops, and its output reaches this shell through
# a pipe. Its standard error goes to ERRORS_FILE when one is named, else
# where this shell's goes. Sets universe_pid, universe_port, universe_ca,
# universe_user and universe_password; returns 1 (with a message) when the
# server does not come up.
#
#   run_in_local_universe TESTSERVER CLIENT
#
# Starts the universe and replaces this shell with CLIENT pointed at it
# (--host, --port, --ca, --user), after printing how to log in: the client
# keeps the shell's process, so the universe lasts as long as the client.
#
# stop_local_universe ends the universe (safe to call when none was started).

universe_pid=""

# Seconds the server may take to say where it listens (it first writes its
# village and makes its keys).
universe_start_limit=120

start_local_universe() {
  local server=$1 errors=${2:-} output line
  # The server's output is read until the line naming its CA, the last
  # it prints; it never writes there again.
  exec {output}< <(exec "$server" --demo --idle 0 --lifetime 0 --stop-with "$$" 2>>"${errors:-/dev/stderr}")
  universe_pid=$!
  universe_port="" universe_ca="" universe_user="" universe_password=""
  while IFS= read -r -t "$universe_start_limit" -u "$output" line; do
    case "$line" in
      "universe 127.0.0.1:"*) universe_port=${line#universe 127.0.0.1:} ;;
      "user "*) universe_user=${line#user } ;;
      "password "*) universe_password=${line#password } ;;
      "ca "*) universe_ca=${line#ca }; break ;;
    esac
  done
  exec {output}<&-
  if [ -z "$universe_port" ] || [ -z "$universe_ca" ]; then
    echo "the test server did not start" >&2
    if [ -n "$errors" ]; then cat "$errors" >&2; fi
    stop_local_universe
    return 1
  fi
}

run_in_local_universe() {
  local server=$1 client=$2
  start_local_universe "$server" || return 1
  echo "Local universe on 127.0.0.1:$universe_port. Log in as $universe_user with the password: $universe_password"
  exec "$client" --host 127.0.0.1 --port "$universe_port" --ca "$universe_ca" --user "$universe_user"
}

stop_local_universe() {
  if [ -n "$universe_pid" ]; then
    kill "$universe_pid" 2>/dev/null || true
    wait "$universe_pid" 2>/dev/null || true
    universe_pid=""
  fi
}
