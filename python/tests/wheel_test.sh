#!/bin/bash
# The wheel as a user of a venv gets it: built by `python3 -m build` from the
# sources (taking the modules from this build tree), installed by pip into a
# plain venv without any index, then a script on the virtual board run with
# the venv's interpreter, away from the sources.
# Usage: wheel_test.sh SOURCE_DIR BUILD_TREE SCRATCH_DIR
set -euo pipefail
source_dir=$1 tree=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
unset PYTHONPATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

cd "$source_dir"
KORVANE_CMAKE_BUILD=$tree KORVANE_WHEEL_BUILD_BASE=$scratch/setuptools \
  /usr/bin/python3 -m build --no-isolation --wheel --outdir "$scratch/dist" . > "$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; exit 1; }
wheel=$(echo "$scratch"/dist/korvane-*.whl)
contents=$(/usr/bin/python3 -m zipfile -l "$wheel")
for file in _korvane.cpython _korvane_virtual.cpython __init__.py _pythonic.py virtual.py __init__.pyi py.typed; do
  grep -q "korvane/$file" <<< "$contents" || { echo "the wheel lacks korvane/$file"; exit 1; }
done

/usr/bin/python3 -m venv "$scratch/venv"
"$scratch/venv/bin/pip" install --quiet --no-index --no-build-isolation "$wheel"

cd "$scratch"
cat > script.py <<'PY'
import korvane
from korvane import Lm75, Relays

with Lm75(address=0x4f) as sensor:
    print(sensor.temperature)
with Relays() as relays:
    relays.on(3)
    print(relays.states[2])
try:
    Lm75(address=0x4e).temperature
except korvane.DeviceError as e:
    print(e.errno, e.cause)
print(korvane.__file__)
PY
out=$(KORVANE_BOARD=virtual KORVANE_VIRTUAL="lm75 1 0x4f 204; i2c 1 0x20 relay" KORVANE_VIRTUAL_SHOW=0 \
  "$scratch/venv/bin/python" script.py)
expected="25.5
True
6 write 0x4e on /dev/i2c-1: No such device or address
$scratch/venv/lib/python3.$("$scratch/venv/bin/python" -c 'import sys; print(sys.version_info[1])')/site-packages/korvane/__init__.py"
if [ "$out" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
  exit 1
fi
rm -rf "$scratch"
echo "wheel $(basename "$wheel") installs into a venv and runs on the virtual board"
