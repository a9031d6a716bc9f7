#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate without an error, a warning
# or a hint: a hint (two main categories, say) already puts the program twice
# in some desktops' menus.
#
#   desktop_entry_check.sh ENTRY
set -euo pipefail
source "$(dirname "$0")/requirement.sh"
need desktop-file-validate desktop-file-utils

said=$(desktop-file-validate "$1" 2>&1) || { echo "$said"; exit 1; }
if [ -n "$said" ]; then
  echo "$said"
  exit 1
fi
