"""mypy --strict over the package's stubs and the Python a user copies: the
README's ```python blocks (each as a script of its own) and examples/*.py.

Usage: typecheck.py <sources> <built package's parent> <work folder>
Exit status 77 (a skip for ctest) when mypy is not installed.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

SKIP = 77


def main(sources, packages, work):
    try:
        import mypy  # noqa: F401  (only whether it is there)
    except ImportError:
        print("mypy is not installed (Debian: python3-mypy): not checked")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(sources, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```python\n(.*?)^```", f.read(), re.S | re.M)
    scripts = []
    for n, block in enumerate(blocks, 1):
        path = os.path.join(work, "readme_%02d.py" % n)
        with open(path, "w", encoding="utf-8") as f:
            f.write(block)
        scripts.append(path)
    scripts += sorted(glob.glob(os.path.join(sources, "examples", "**", "*.py"), recursive=True))
    package = os.path.join(packages, "korvane")
    stubs = [os.path.join(package, name) for name in ("__init__.pyi", "virtual.pyi")]
    environment = dict(os.environ, MYPYPATH=packages)
    command = [sys.executable, "-m", "mypy", "--strict", "--cache-dir", os.path.join(work, "cache")]
    done = subprocess.run(command + stubs + scripts, env=environment)
    if done.returncode == 0:
        print("checked: the stubs and %d scripts (%d README blocks)" % (len(scripts), len(blocks)))
    return done.returncode


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
