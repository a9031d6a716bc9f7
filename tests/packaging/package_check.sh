#!/usr/bin/env bash
# The Debian package as the README makes it: `cpack --config
# TREE/CPackConfig.cmake`, run here from an empty folder that stands in for
# the source tree. Passes when cpack leaves nothing in the folder it runs
# from, the package lands in TREE/package, its extended description is the
# text of DESCRIPTION word for word, and lintian finds no error in it (its
# warnings and notes are shown, not counted).
#
#   package_check.sh TREE DESCRIPTION
set -euo pipefail
source "$(dirname "$0")/requirement.sh"
need cpack cmake
need dpkg-shlibdeps dpkg-dev
need lintian lintian

tree=$(cd "$1" && pwd)
description=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quelora-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/cwd"
rm -f "$tree"/package/quelora_*.deb
(cd "$work/cwd" && cpack --config "$tree/CPackConfig.cmake" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}

left=$(ls -A "$work/cwd")
if [ -n "$left" ]; then
  echo "cpack left files where it ran: $left"
  exit 1
fi
packages=("$tree"/package/quelora_*.deb)
if [ ! -f "${packages[0]}" ] || [ "${#packages[@]}" -ne 1 ]; then
  echo "no single package in $tree/package:"
  ls -A "$tree/package" || true
  exit 1
fi

# The control file's form of the text: each line indented, blank ones a dot.
expected=$(sed 's/^$/./; s/^/ /' "$description")
actual=$(dpkg-deb -f "${packages[0]}" Description | tail -n +2)
if [ "$actual" != "$expected" ]; then
  echo "the package's description differs from $description:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

echo "lintian ${packages[0]}:"
lintian --fail-on error --display-info "${packages[0]}"
