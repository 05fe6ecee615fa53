"""What the Python-style layer costs per call, on the virtual board.

Lm75().temperature (the property of an open sensor) against the C++-named
call a careful script makes, getTempFloat() followed by fail(), and against
getTempFloat() alone; then making a sensor and reading it once, both ways.
Each figure is the best of several rounds (the least disturbed by the other
work on the machine), in microseconds per call.

Usage: /usr/bin/python3 bench/python_layer.py [BUILD_DIR]
BUILD_DIR holds (or gets) a Release build (default: build-bench); only the
virtual board's module is built.
"""
import os
import subprocess
import sys
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
CALLS = 20000
ROUNDS = 7

subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DKORVANE_BUILD_TESTS=OFF"],
               check=True, stdout=subprocess.DEVNULL)
subprocess.run(["cmake", "--build", BUILD, "--target", "_korvane_virtual", "-j2"], check=True,
               stdout=subprocess.DEVNULL)
sys.path.insert(0, os.path.join(BUILD, "python"))
os.environ["KORVANE_VIRTUAL_SHOW"] = "0"

import korvane.virtual as board  # noqa: E402  (the virtual board for this process)
import korvane  # noqa: E402

board.setLm75Temperature(204)
board.setTraceLimit(1)  # the trace would grow with every call and weigh on the later rounds
sensor = korvane.Lm75()
native = korvane.korvane_module_lm75()
assert sensor.temperature == native.getTempFloat() == 25.5


def careful():
    t = native.getTempFloat()
    if native.fail():
        raise RuntimeError(native.getErrorMessage())
    return t


def made_and_read():
    with korvane.Lm75() as s:
        return s.temperature


def made_and_read_native():
    s = korvane.korvane_module_lm75()
    t = s.getTempFloat()
    if s.fail():
        raise RuntimeError(s.getErrorMessage())
    return t


def per_call(function, calls=CALLS):
    # Interleaved rounds would be fairer still; the best of each is enough here.
    return min(timeit.repeat(function, number=calls, repeat=ROUNDS)) / calls * 1e6


figures = {
    "Lm75().temperature (open sensor)": per_call(lambda: sensor.temperature),
    "getTempFloat() + fail()": per_call(careful),
    "getTempFloat() alone": per_call(native.getTempFloat),
    "with Lm75() as s: s.temperature": per_call(made_and_read, CALLS // 4),
    "korvane_module_lm75() + getTempFloat() + fail()": per_call(made_and_read_native, CALLS // 4),
}
for name, us in figures.items():
    print("%-50s %7.2f us" % (name, us))
layer = figures["Lm75().temperature (open sensor)"]
print("overhead: %.2fx getTempFloat() + fail(), %.2fx getTempFloat() alone; made and read: %.2fx" % (
    layer / figures["getTempFloat() + fail()"], layer / figures["getTempFloat() alone"],
    figures["with Lm75() as s: s.temperature"] / figures["korvane_module_lm75() + getTempFloat() + fail()"]))
