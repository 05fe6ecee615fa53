"""Builds the korvane wheel for the interpreter that runs it, with nothing
but the standard library: pip calls it as the project's build backend
(pyproject.toml), so `python3 -m pip wheel --no-build-isolation .` works with
Debian's interpreter, a venv's or pyenv's alike, with no setuptools or wheel
package and no package index.

The two extensions, _korvane (the board) and _korvane_virtual (the virtual
board), come from the project's CMake build (targets _korvane_wheel and
_korvane_virtual_wheel, the library linked in statically). KORVANE_CMAKE_BUILD
names a build tree already configured for this interpreter (the test
suite's); without it a Release tree is configured in a temporary folder.
Nothing is ever written into the sources, so a read-only checkout builds.
"""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE = os.path.join(ROOT, "python", "korvane")
MODULES = ["_korvane", "_korvane_virtual"]
PACKAGE_FILES = ["__init__.py", "_pythonic.py", "virtual.py", "__init__.pyi", "virtual.pyi", "py.typed"]

SUMMARY = "Hardware access for the LPC313x ARM board: board interfaces, add-on modules, mail, CSV, and a virtual board"
CLASSIFIERS = [
    "Programming Language :: Python :: 3",
    "Programming Language :: C++",
    "Operating System :: POSIX :: Linux",
    "Topic :: System :: Hardware",
]


def _version():
    """MAJOR.MINOR.PATCH from the public header, as CMake reads it."""
    with open(os.path.join(ROOT, "include", "korvane.h")) as f:
        parts = dict(re.findall(r"^#define KORVANE_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)", f.read(), re.M))
    if len(parts) != 3:
        raise RuntimeError("no KORVANE_VERSION_MAJOR/MINOR/PATCH in include/korvane.h")
    return "%s.%s.%s" % (parts["MAJOR"], parts["MINOR"], parts["PATCH"])


def _tag():
    """The wheel's tag for this interpreter, e.g. cp311-cp311-linux_x86_64."""
    if sys.implementation.name != "cpython":
        raise RuntimeError("the extensions are built for CPython, not %s" % sys.implementation.name)
    python = "cp%d%d" % sys.version_info[:2]
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return "%s-%s%s-%s" % (python, python, sys.abiflags, platform)


def _metadata():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    lines = ["Metadata-Version: 2.1", "Name: korvane", "Version: " + _version(), "Summary: " + SUMMARY,
             "License: MIT", "Requires-Python: >=3.7"]
    lines += ["Classifier: " + c for c in CLASSIFIERS]
    lines += ["Description-Content-Type: text/markdown", "", readme]
    return "\n".join(lines)


def _dist_info():
    return "korvane-%s.dist-info" % _version()


def _build_modules(tree):
    """The two extension modules built in the tree, by name."""
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    built = subprocess.run(["cmake", "--build", tree, "-j", jobs, "--target"] + [m + "_wheel" for m in MODULES])
    if built.returncode != 0:
        raise RuntimeError("building the modules in %s failed; when CMake said 'Python package: left out', "
                           "this interpreter's headers (python3-dev) or pybind11-dev are missing" % tree)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    paths = {}
    for name in MODULES:
        path = os.path.join(tree, "python", "wheel", "korvane", name + suffix)
        if not os.path.exists(path):
            raise RuntimeError("%s is missing: was %s configured for %s?" % (path, tree, sys.executable))
        paths[name + suffix] = path
    return paths


class _Wheel:
    """A wheel being written: each file's hash goes into RECORD."""

    def __init__(self, path):
        self.zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self.record = []

    def add(self, name, data, executable=False):
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.external_attr = (0o755 if executable else 0o644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self.record.append("%s,sha256=%s,%d" % (name, digest, len(data)))

    def close(self, record_name):
        self.record.append(record_name + ",,")
        self.zip.writestr(zipfile.ZipInfo(record_name, date_time=(1980, 1, 1, 0, 0, 0)),
                          "\n".join(self.record) + "\n")
        self.zip.close()


def _write_wheel(wheel_directory, modules, scratch):
    tag = _tag()
    name = "korvane-%s-%s.whl" % (_version(), tag)
    info = _dist_info()
    wheel = _Wheel(os.path.join(wheel_directory, name))
    try:
        for file in PACKAGE_FILES:
            with open(os.path.join(PACKAGE, file), "rb") as f:
                wheel.add("korvane/" + file, f.read())
        strip = shutil.which("strip")
        for module, path in sorted(modules.items()):
            # The debugging sections are most of a module's size.
            copy = os.path.join(scratch, module)
            shutil.copyfile(path, copy)
            if strip:
                subprocess.run([strip, "--strip-debug", copy], check=True)
            with open(copy, "rb") as f:
                wheel.add("korvane/" + module, f.read(), executable=True)
        wheel.add(info + "/METADATA", _metadata().encode("utf-8"))
        wheel.add(info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: korvane_wheel\nRoot-Is-Purelib: false\n"
                                    "Tag: %s\n" % tag).encode())
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            wheel.add(info + "/LICENSE", f.read())
        wheel.close(info + "/RECORD")
    except BaseException:
        wheel.zip.close()
        os.unlink(os.path.join(wheel_directory, name))
        raise
    return name


# The build backend's hooks (PEP 517).

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    os.makedirs(wheel_directory, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="korvane-wheel-") as scratch:
        tree = os.environ.get("KORVANE_CMAKE_BUILD")
        if tree:
            tree = os.path.abspath(tree)
        else:
            tree = os.path.join(scratch, "cmake")
            subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                            "-DKORVANE_BUILD_TESTS=OFF", "-DKORVANE_PYTHON=" + sys.executable], check=True)
        return _write_wheel(wheel_directory, _build_modules(tree), scratch)
