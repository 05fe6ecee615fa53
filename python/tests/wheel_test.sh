#!/bin/bash
# The wheel as a user of a venv gets it: built by pip from a read-only copy
# of the sources (taking the modules from this build tree), installed by pip
# into a plain venv without any index, then a script on the virtual board run
# with the venv's interpreter, away from the sources.
# Usage: wheel_test.sh SOURCE_DIR BUILD_TREE SCRATCH_DIR
set -euo pipefail
source_dir=$1 tree=$2 scratch=$3
chmod -R u+w "$scratch" 2>/dev/null || true
rm -rf "$scratch"
mkdir -p "$scratch"
unset PYTHONPATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

# The sources the wheel is built from, without write permission; root
# ignores that, so the copy's listing is also compared before and after.
copy=$scratch/sources
mkdir -p "$copy"
for part in pyproject.toml README.md LICENSE include python; do
  cp -r "$source_dir/$part" "$copy/"
done
chmod -R a-w "$copy"
listing() { (cd "$copy" && find . -printf '%p %s %T@\n' | sort); }
before=$(listing)

cd "$scratch"
KORVANE_CMAKE_BUILD=$tree /usr/bin/python3 -m pip wheel --no-build-isolation --no-deps --no-index \
  --wheel-dir "$scratch/dist" "$copy" > "$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; exit 1; }
if [ "$(listing)" != "$before" ]; then
  echo "building the wheel wrote into the sources:"
  diff <(echo "$before") <(listing) || true
  exit 1
fi
chmod -R u+w "$copy"
wheel=$(echo "$scratch"/dist/korvane-*.whl)
contents=$(/usr/bin/python3 -m zipfile -l "$wheel")
for file in _korvane.cpython _korvane_virtual.cpython __init__.py _pythonic.py virtual.py __init__.pyi virtual.pyi py.typed; do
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
