#!/usr/bin/env python3
"""Captures what the programs say and do on the virtual board, for a
before/after comparison of a change that must move no byte.

    python3 scripts/capture.py BUILD OUT      capture BUILD's programs into OUT
    diff -r OUT_BEFORE OUT_AFTER              nothing, when nothing moved

The invocations are the ones the suites already use: every `korvane` case
of tests/korvane_command_test.cpp ({{args}, "setup", ...}), every `ziri204`
case of tests/ziri204_test.cpp, the help of every command, a set of usage
errors, and every example program. Each one leaves OUT/NAME.out, .err,
.status and .trace (the virtual board's trace, descriptor numbers left out
as the tests do). `korvane --version` and the version in help texts are not
captured: they are meant to change.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpp_strings(text):
    """The C++ string literals in text, unescaped as the compiler would."""
    out = []
    for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', text):
        out.append(bytes(literal, "latin-1").decode("unicode_escape"))
    return out


def command_cases():
    with open(os.path.join(ROOT, "tests", "korvane_command_test.cpp")) as f:
        source = f.read()
    cases = []
    for args, setup in re.findall(r'\{\{((?:"(?:[^"\\]|\\.)*",?\s*)+)\},\s*"((?:[^"\\]|\\.)*)"', source):
        cases.append((cpp_strings(args), cpp_strings('"' + setup + '"')[0]))
    commands = ["gpio", "spi", "i2c", "temp", "adc", "io", "relay", "lcd", "dogm", "step", "dac",
                "onchip-adc", "pwm", "serial", "mail", "log", "publish"]
    cases += [([c, "--help"], "") for c in commands]
    cases += [(["--help"], ""), (["help"], ""), ([], ""), (["nosuch"], "")]
    # Usage errors that read the limits' rows.
    cases += [(a, "") for a in (["relay", "switch", "9", "on"], ["relay", "switch", "0", "on"],
                                ["pwm", "-c", "5", "-d", "1"], ["pwm", "-d", "101"], ["dac", "write", "4", "1"],
                                ["dac", "write", "0", "4096"], ["adc", "9"], ["onchip-adc", "4"],
                                ["temp", "-a", "0x80"], ["temp", "-a", "0x02"], ["serial", "-b", "1234", "x"],
                                ["lcd", "write", "5", "1", "x"], ["step", "position", "70000"],
                                ["io", "write", "16", "on"], ["gpio", "write", "15", "2"])]
    return cases


def ziri_cases():
    with open(os.path.join(ROOT, "tests", "ziri204_test.cpp")) as f:
        source = f.read()
    cases = []
    for args in re.findall(r'\{"[^"]*", \{((?:"(?:[^"\\]|\\.)*",?\s*)*)\}', source):
        cases.append((cpp_strings(args), ""))
    for args, setup in re.findall(r'ziri204\(\{((?:"(?:[^"\\]|\\.)*",?\s*)*)\}(?:, "((?:[^"\\]|\\.)*)")?\)', source):
        cases.append((cpp_strings(args), setup))
    return cases


def run(out, name, argv, setup, env_extra=None):
    trace = os.path.join(out, name + ".trace")
    env = dict(os.environ, KORVANE_VIRTUAL=setup, KORVANE_VIRTUAL_TRACE=trace, KORVANE_VIRTUAL_SHOW="0",
               TZ="UTC", LC_ALL="C")
    env.pop("KORVANE_VIRTUAL_STATE", None)
    env.update(env_extra or {})
    with tempfile.TemporaryDirectory() as work:
        # The program's own name as argv[0], so usage lines do not name the build folder.
        result = subprocess.run([os.path.basename(argv[0])] + argv[1:], executable=argv[0], cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    version = re.compile(rb"\b0\.[23]\.0\b")
    with open(os.path.join(out, name + ".out"), "wb") as f:
        f.write(version.sub(b"VERSION", result.stdout))
    with open(os.path.join(out, name + ".err"), "wb") as f:
        f.write(version.sub(b"VERSION", result.stderr))
    with open(os.path.join(out, name + ".status"), "w") as f:
        f.write("%d\n" % result.returncode)
    if os.path.exists(trace):
        with open(trace, "rb") as f:
            text = re.sub(rb"\(\d+<", b"(<", f.read())
        with open(trace, "wb") as f:
            f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: python3 scripts/capture.py BUILD OUT")
    build, out = map(os.path.abspath, sys.argv[1:])
    os.makedirs(out, exist_ok=True)
    count = 0
    for i, (args, setup) in enumerate(command_cases()):
        run(out, "korvane-%03d" % i, [os.path.join(build, "korvane_virtual")] + args, setup)
        count += 1
    for i, (args, setup) in enumerate(ziri_cases()):
        run(out, "ziri204-%03d" % i, [os.path.join(build, "ziri204_virtual")] + args, setup)
        count += 1
    for source in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        name = source[:-4]
        program = os.path.join(build, name + "_virtual")
        if os.path.exists(program):
            # Each example with the board's standard modules, and once with none answering.
            run(out, "example-%s" % name, [program], "")
            run(out, "example-%s-absent" % name, [program], "i2c-bus 1 absent; spidev 11 absent")
            count += 2
    with open(os.path.join(out, "cases"), "w") as f:
        f.write("%d\n" % count)
    print("%d invocations captured in %s" % (count, out))


if __name__ == "__main__":
    main()
