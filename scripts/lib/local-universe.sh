# Sourced by scripts/run and the start-up check: starts a universe of our own
# on loopback and reads where it listens and how to log in.
#
#   start_local_universe TESTSERVER WORKDIR
#
# Starts the demo village of quelora-testserver when it has one, else the
# plain test server with a throw-away PKI, and waits until it has said where
# it listens. The server has no idle or lifetime limit: it lives as long as
# the shell that started it (--stop-with), which stops it at its end, and it
# goes with that shell even when the shell is killed. Its standard output
# goes to WORKDIR/server.txt and its standard error to
# WORKDIR/server-errors.txt. Sets universe_pid, universe_port,
# universe_ca, universe_user and universe_password; returns 1 (with a
# message) when the server does not come up.
#
# stop_local_universe ends it (safe to call when none was started).

universe_pid=""

start_local_universe() {
  local server=$1 work=$2 ca="" usage
  local -a for_the_session=(--idle 0 --lifetime 0 --stop-with "$$")
  mkdir -p "$work"
  usage=$("$server" --help 2>&1 || true)
  if [[ "$usage" == *--demo* ]]; then
    "$server" --demo --demo-dir "$work/demo" "${for_the_session[@]}" \
      >"$work/server.txt" 2>"$work/server-errors.txt" &
    universe_pid=$!
  else
    bash "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/pki/make_test_pki.sh" "$work/pki" >/dev/null
    "$server" --cert "$work/pki/server-chain.pem" --key "$work/pki/server.key" "${for_the_session[@]}" \
      >"$work/server.txt" 2>"$work/server-errors.txt" &
    universe_pid=$!
    ca="$work/pki/ca.pem"
  fi

  # Wait for the server to say where it listens (the demo first writes its
  # village, then prints its CA after the port).
  local _
  for _ in $(seq 1 1200); do
    if grep -q '^universe ' "$work/server.txt" 2>/dev/null; then
      if [ -n "$ca" ] || grep -q '^ca ' "$work/server.txt"; then break; fi
    fi
    if ! kill -0 "$universe_pid" 2>/dev/null; then
      echo "the test server did not start:" >&2
      cat "$work/server-errors.txt" >&2
      universe_pid=""
      return 1
    fi
    sleep 0.1
  done
  universe_port=$(sed -n 's/^universe 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.txt" | head -n 1)
  if [ -z "$universe_port" ]; then
    echo "the test server gave no port" >&2
    return 1
  fi
  [ -n "$ca" ] || ca=$(sed -n 's/^ca //p' "$work/server.txt" | head -n 1)
  universe_ca=$ca
  universe_user=$(sed -n 's/^user //p' "$work/server.txt" | head -n 1)
  universe_password=$(sed -n 's/^password //p' "$work/server.txt" | head -n 1)
  if [ -z "$universe_user" ]; then universe_user=alice; universe_password=wonderland; fi
}

stop_local_universe() {
  if [ -n "$universe_pid" ]; then
    kill "$universe_pid" 2>/dev/null || true
    wait "$universe_pid" 2>/dev/null || true
    universe_pid=""
  fi
}
