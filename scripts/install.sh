#!/usr/bin/env bash
# Installs the Debian packages of the named lists in scripts/packages.txt
# (build, tests) with apt-get, as root; packages already installed are
# skipped, so a second run installs nothing and needs no network.
#   bash scripts/install.sh build          what the build needs
#   bash scripts/install.sh build tests    and what the tests need
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: bash scripts/install.sh LIST..." >&2; exit 2; }

wanted=()
for list in "$@"; do
  names=$(awk -v want="[$list]" '
    /^[ \t]*(#|$)/ { next }
    /^\[/ { on = ($1 == want); seen = seen || on; next }
    on { print $1 }
    END { if (!seen) exit 1 }' scripts/packages.txt) ||
    { echo "scripts/packages.txt has no list [$list]" >&2; exit 2; }
  wanted+=($names)
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
echo "== installing (apt-get): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# apt's own lines only when something goes wrong.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install.sh: apt-get could not install ${missing[*]}" >&2
  exit 1
fi
