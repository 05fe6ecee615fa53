"""Fails on any dynamic symbol of a shared library outside the public API.

Usage: check.py NM HEADER_DIR LIBRARY...

The public API is what korvane.h (with its parts under korvane/) and
korvane_virtual.h mark KORVANE_API: the
classes (every member, their typeinfo and vtable), the free functions and
variables, and the plain structs and enums declared at the top of a header or
its namespace (members the compiler emits for them). Beside it a C++ library cannot avoid exporting the
standard library's own template instantiations, which the compiler emits
weak (W, V) or unique (u) with default visibility whatever the flags say:
they are allowed when their outermost scope is std or __gnu_cxx (checked on
the mangled name) and every korvane type inside them is public. Built with
AddressSanitizer, an exported global comes with an "__odr_asan." twin.
"""
import os
import re
import subprocess
import sys


def public_names(header_dir):
    classes, functions = set(), set()
    headers = ["korvane.h", "korvane_virtual.h"]
    headers += sorted("korvane/" + name for name in os.listdir(f"{header_dir}/korvane") if name.endswith(".h"))
    for header in headers:
        scope = ""
        with open(f"{header_dir}/{header}") as f:
            for line in f:
                if line.startswith("namespace korvane_virtual {"):
                    scope = "korvane_virtual::"
                elif line.startswith("}  // namespace"):
                    scope = ""
                m = re.match(r"class KORVANE_API (\w+)", line)
                if m:
                    classes.add(scope + m.group(1))
                m = re.match(r"(?:struct|enum class|enum) (\w+)", line)
                if m:
                    classes.add(scope + m.group(1))
                if re.match(r"(extern )?KORVANE_API ", line) and not line.startswith("class"):
                    m = re.match(r"[^(=;\[]*?(\w+)\s*(?:\(|;|\[)", line)
                    if m:
                        functions.add(scope + m.group(1))
    return classes, functions


SPECIAL = re.compile(r"^(typeinfo name for |typeinfo for |vtable for |VTT for |"
                     r"construction vtable for |non-virtual thunk to |virtual thunk to |"
                     r"guard variable for )")
ODR_INDICATOR = "__odr_asan."
STANDARD = re.compile(r"^_Z(?:T[ISV]|GV)?Z?N?[KVrRO]*(?:S[tabsiod]|9__gnu_cxx)")


def allowed(mangled, demangled, kind, classes, functions):
    name = SPECIAL.sub("", demangled)
    for c in classes:
        if name == c or name.startswith(c + "::"):
            return True
    m = re.match(r"^([\w:]+?)(?:\[abi:\w+\])?(?:\(|$)", name)
    if m and m.group(1) in functions:
        return True
    if kind in "WVu" and STANDARD.match(mangled):
        # korvane types inside a standard template must be public ones.
        for used in re.findall(r"korvane_\w+(?:::\w+)?", demangled):
            if not any(used == c or used.startswith(c + "::") or c.startswith(used + "::")
                       for c in classes):
                return False
        return True
    return False


def main():
    nm, header_dir, libraries = sys.argv[1], sys.argv[2], sys.argv[3:]
    classes, functions = public_names(header_dir)
    if not classes or not functions:
        sys.exit("no public classes or functions found in the headers")
    failed = 0
    for library in libraries:
        mangled = subprocess.run([nm, "-D", "--defined-only", library], check=True,
                                 capture_output=True, text=True).stdout.splitlines()
        demangled = subprocess.run([nm, "-D", "--defined-only", "-C", library], check=True,
                                   capture_output=True, text=True).stdout.splitlines()
        assert len(mangled) == len(demangled)
        verdicts, odr = {}, []
        for raw, readable in zip(mangled, demangled):
            parts = raw.split(None, 2)
            kind, symbol = parts[-2], parts[-1]
            readable_name = readable.split(None, 2)[-1]
            if symbol.startswith(ODR_INDICATOR):
                odr.append((kind, symbol))
                continue
            verdicts[symbol] = (allowed(symbol, readable_name, kind, classes, functions),
                                f"  {kind} {readable_name}")
        bad = [text for ok, text in verdicts.values() if not ok]
        # AddressSanitizer marks each exported global with an indicator of its
        # own: allowed beside a public global, like the global itself.
        for kind, symbol in odr:
            if not verdicts.get(symbol[len(ODR_INDICATOR):], (False,))[0]:
                bad.append(f"  {kind} {symbol}")
        print(f"{library}: {len(mangled)} exported, {len(bad)} outside the public API")
        for line in bad:
            print(line)
        failed += len(bad)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
