"""Builds the wheel's extensions, _korvane (the board) and _korvane_virtual
(the virtual board), with the project's CMake build: the modules that link
the static libraries in (targets _korvane_wheel, _korvane_virtual_wheel).

KORVANE_CMAKE_BUILD=<folder> takes them from a build tree configured for this
interpreter (the test suite's own); without it a Release tree of their own
is configured under setuptools' build folder.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
MODULES = ["_korvane", "_korvane_virtual"]


def version():
    """MAJOR.MINOR.PATCH from the public header, as CMake reads it."""
    with open(os.path.join(ROOT, "include", "korvane.h")) as f:
        parts = dict(re.findall(r"^#define KORVANE_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)", f.read(), re.M))
    if len(parts) != 3:
        raise RuntimeError("no KORVANE_VERSION_MAJOR/MINOR/PATCH in include/korvane.h")
    return "%s.%s.%s" % (parts["MAJOR"], parts["MINOR"], parts["PATCH"])


class CMakeBuild(build_ext):
    """Runs CMake once for both modules and copies them where setuptools wants them."""

    def run(self):
        tree = os.environ.get("KORVANE_CMAKE_BUILD")
        if tree:
            tree = os.path.abspath(tree)
        else:
            tree = os.path.join(os.path.abspath(self.build_temp), "cmake")
            os.makedirs(tree, exist_ok=True)
            subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                            "-DKORVANE_BUILD_TESTS=OFF", "-DKORVANE_PYTHON=" + sys.executable], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        built = subprocess.run(["cmake", "--build", tree, "-j", jobs, "--target"] + [m + "_wheel" for m in MODULES])
        if built.returncode != 0:
            raise RuntimeError("building the modules in %s failed; when CMake said 'Python package: left out', "
                               "this interpreter's headers (python3-dev) or pybind11-dev are missing" % tree)
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        for ext in self.extensions:
            name = ext.name.split(".")[-1]
            built = os.path.join(tree, "python", "wheel", "korvane", name + suffix)
            if not os.path.exists(built):
                raise RuntimeError("%s is missing: was %s configured for %s?" % (built, tree, sys.executable))
            target = self.get_ext_fullpath(ext.name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(built, target)
            os.chmod(target, 0o755)
            # The debugging sections are most of a module's size.
            strip = shutil.which("strip")
            if strip:
                subprocess.run([strip, "--strip-debug", target], check=True)


# setuptools' own folders (build/lib..., the egg-info) under build/ (or
# KORVANE_WHEEL_BUILD_BASE), never among the sources.
base = os.environ.get("KORVANE_WHEEL_BUILD_BASE") or os.path.join("build", "wheel")
os.makedirs(base, exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("korvane." + m, sources=[]) for m in MODULES],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": base}, "egg_info": {"egg_base": base}},
)
