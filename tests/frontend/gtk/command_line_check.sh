#!/usr/bin/env bash
# What the two programs and scripts/run answer to their command lines,
# without a display: --help prints the usage on standard output with status
# 0 (scripts/run before any set-up); a wrong option or value prints a
# message and the usage on standard error with status 2.
# A demo server that cannot start (a process to stop with that is not there,
# a file it cannot read, a port in use) says why, ends with status 1 and
# leaves no folder behind. Then quelora-testserver with no idle or lifetime
# limit runs until the process it was told to stop with ends, and stops with
# status 0.
#
#   command_line_check.sh QUELORA QUELORA_TESTSERVER
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 QUELORA QUELORA_TESTSERVER" >&2
  exit 2
fi
quelora=$1
testserver=$2
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d "${TMPDIR:-/tmp}/quelora-command-line.XXXXXX")
session_pid=""
server_pid=""
cleanup() {
  for pid in $server_pid $session_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect STATUS STREAM_WITH_USAGE MESSAGE PROGRAM ARGUMENTS...
# STREAM_WITH_USAGE: out or err; MESSAGE: a text standard error must hold
# (empty: standard error must be empty).
expect() {
  local status=$1 stream=$2 message=$3
  shift 3
  local got=0
  "$@" >"$work/out" 2>"$work/err" </dev/null || got=$?
  local what="$*"
  [ "$got" -eq "$status" ] || fail "$what: status $got, not $status"
  grep -q '^usage: ' "$work/$stream" || fail "$what: no usage on standard $stream"
  if [ "$stream" = err ]; then
    [ ! -s "$work/out" ] || fail "$what: wrote to standard output"
  fi
  if [ -n "$message" ]; then
    grep -qF -- "$message" "$work/err" || fail "$what: standard error lacks \"$message\": $(cat "$work/err")"
  else
    [ ! -s "$work/err" ] || fail "$what: wrote to standard error: $(cat "$work/err")"
  fi
}

expect 0 out "" "$quelora" --help
expect 0 out "" "$quelora" -h
expect 2 err "unknown option --bogus" "$quelora" --bogus
expect 2 err "--host needs a value" "$quelora" --host
expect 2 err "--host needs a value, not an empty one" "$quelora" --host=
expect 2 err "--port takes a number from 1 to 65535" "$quelora" --port 70000
expect 2 err "QUELORA_PORT takes a number" env QUELORA_PORT=abc "$quelora"
expect 2 err "--port takes a number from 1 to 65535, not \"70000\"" "$quelora" --port=70000
expect 2 err "--startup-check takes no value, not \"yes\"" "$quelora" --startup-check=yes
expect 2 err "--help takes no value" "$quelora" --help=1

expect 0 out "" "$testserver" --help
expect 2 err "unknown option --bogus" "$testserver" --bogus
expect 2 err "--port takes a number from 1 to 65535, not \"70000\"" "$testserver" --demo --port 70000
expect 2 err "--port takes a number from 1 to 65535, not \"-5\"" "$testserver" --demo --port -5
expect 2 err "--port takes a number from 1 to 65535, not \"abc\"" "$testserver" --demo --port abc
expect 2 err "--idle takes a number of seconds" "$testserver" --demo --idle abc
expect 2 err "--lifetime takes a number of seconds" "$testserver" --demo --lifetime 1e3
expect 2 err "--stop-with takes a process id" "$testserver" --demo --stop-with x
expect 2 err "--cert and --key are needed" "$testserver"
expect 2 err "--port takes a number from 1 to 65535, not \"abc\"" "$testserver" --demo --port=abc
expect 2 err "--idle needs a value, not an empty one" "$testserver" --demo --idle=
expect 2 err "--demo takes no value, not \"yes\"" "$testserver" --demo=yes

# scripts/run --help answers before any set-up: it asks for no package and
# builds nothing (those commands only note that they were called here).
stubs="$work/stubs"
mkdir "$stubs"
for tool in bash cat dirname; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
for tool in dpkg-query apt-get sudo cmake ninja; do
  printf '#!/bin/sh\necho %s >>"%s"\n' "$tool" "$work/set-up" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
expect 0 out "" env PATH="$stubs" "$(dirname "$0")/../../../scripts/run" --help
[ ! -e "$work/set-up" ] || fail "scripts/run --help ran $(tr '\n' ' ' <"$work/set-up")"
for said in "--host HOST" "--port PORT" "--ca FILE" "--user NAME" "scripts/setup" "quelora-testserver" "nothing of the run is left"; do
  grep -qF -- "$said" "$work/out" || fail "scripts/run --help does not say \"$said\""
done

# expect_nothing_left MESSAGE ARGUMENTS...: the test server, with a temporary
# folder of its own, fails with status 1 and MESSAGE and leaves the folder empty.
expect_nothing_left() {
  local message=$1
  shift
  rm -rf "$work/tmp"
  mkdir "$work/tmp"
  local got=0
  TMPDIR="$work/tmp" "$testserver" "$@" >"$work/out" 2>"$work/err" </dev/null || got=$?
  local what="quelora-testserver $*"
  [ "$got" -eq 1 ] || fail "$what: status $got, not 1"
  grep -qF -- "$message" "$work/err" || fail "$what: standard error lacks \"$message\": $(cat "$work/err")"
  [ -z "$(ls -A "$work/tmp")" ] || fail "$what: left behind $(ls -A "$work/tmp")"
}

# Beyond the largest process id the system hands out.
expect_nothing_left "cannot watch process 99999999" --demo --stop-with 99999999
expect_nothing_left "cannot read" --demo --cert "$work/missing.pem" --key "$work/missing.key"

# A server for a session: no limits, gone when the session is.
bash "$(dirname "$0")/../../support/pki/make_test_pki.sh" "$work/pki" >/dev/null
mkfifo "$work/session"
# The session lives until the fifo is opened for writing and closed.
bash -c 'read -r _ <"$1"' session "$work/session" &
session_pid=$!
"$testserver" --cert "$work/pki/server-chain.pem" --key "$work/pki/server.key" \
  --idle 0 --lifetime 0 --stop-with "$session_pid" >"$work/server.txt" 2>"$work/server-errors.txt" &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q '^universe ' "$work/server.txt" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^universe ' "$work/server.txt"; then
  fail "the session's server did not start: $(cat "$work/server-errors.txt")"
else
  kill -0 "$server_pid" 2>/dev/null || fail "the session's server ended before its session"
  # A demo on the port the session's server holds makes its folder and
  # certificates before it finds the port taken, and removes them again.
  expect_nothing_left "listen on 127.0.0.1" --demo --port "$(sed -n 's/^universe 127\.0\.0\.1://p' "$work/server.txt")"
  echo >"$work/session"
  wait "$session_pid" || true
  session_pid=""
  status=0
  wait "$server_pid" || status=$?
  server_pid=""
  [ "$status" -eq 0 ] || fail "the session's server ended with status $status: $(cat "$work/server-errors.txt")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures command line checks failed" >&2
  exit 1
fi
echo "command lines: all checks passed"
