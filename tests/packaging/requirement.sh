# need PROGRAM PACKAGE: goes on when PROGRAM is on the PATH; otherwise the
# test is skipped (exit status 77, the tests' SKIP_RETURN_CODE), or fails
# when CI is set, as a missing requirement does in every other test.
need() {
  command -v "$1" >/dev/null && return 0
  if [ -n "${CI:-}" ]; then
    echo "needs $1 (Debian package $2; CI is set: a missing requirement fails)" >&2
    exit 1
  fi
  echo "skipped: needs $1 (Debian package $2)"
  exit 77
}
