#!/usr/bin/env bash
# Unpacks the board's Python (headers for the extension, the interpreter that
# imports it under qemu-arm) into DEST (build/python-armel): unpacked rather
# than installed, since through multiarch the armel packages would have to
# match the host's version exactly.
#   bash scripts/python-armel.sh [DEST]
set -euo pipefail
cd "$(dirname "$0")/.."
py=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
bash scripts/debs.sh "${1:-build/python-armel}" "libpython$py-dev:armel" "python$py-minimal:armel" \
  "libpython$py-minimal:armel" "libpython$py-stdlib:armel" libexpat1:armel zlib1g:armel libffi8:armel \
  libbz2-1.0:armel liblzma5:armel
