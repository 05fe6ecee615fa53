"""korvane: hardware access for the LPC313x ARM board, from Python.

Two sets of names live here. The Python-style classes:

    from korvane import Lm75, Relays
    with Lm75(0x4f) as sensor:
        celsius = sensor.temperature      # raises korvane.DeviceError on failure

Lm75, Relays, Lcd, Gpio, Csv, Mail, Spi, I2c, Serial, Adc, Pwm, Pca9555,
Dac, AdcModule, Stepper and Dogm (an I2C class takes its address first,
the bus as bus= or device=), close on ``with`` and raise korvane.Error: DeviceError
(errno, cause, message), UsageError or MailError (code, name, reason).

And the C++ library's own classes and functions, under the same names
(korvane_spi, korvane_module_lm75, korvane_smtp, ...), so the C++ reference
serves for them too.

Two builds of the extension exist: _korvane over the board's kernel devices
and _korvane_virtual over the virtual board. The first use of the package
decides which one this process gets, once:

- KORVANE_BOARD=virtual in the environment, or ``import korvane.virtual``
  before the first use, selects the virtual board;
- otherwise (KORVANE_BOARD unset, empty or "board") the real board.
"""
import importlib as _importlib
import os as _os

_build = None


def _load(virtual):
    """Loads the chosen build and puts its names into this package."""
    global _build
    name = "_korvane_virtual" if virtual else "_korvane"
    if _build is not None:
        if _build.__name__ == __name__ + "." + name:
            return _build
        raise ImportError(
            "korvane: the %s build is already in use in this process; choose the virtual "
            "board (KORVANE_BOARD=virtual or import korvane.virtual) before the first use "
            "of korvane" % ("virtual-board" if not virtual else "board"))
    build = _importlib.import_module("." + name, __name__)
    names = [n for n in dir(build) if not n.startswith("_") and n != "virtual"]
    g = globals()
    for n in names:
        g[n] = getattr(build, n)
    g["__all__"] = _pythonic.__all__ + names
    _build = build
    return build


def _chosen():
    board = _os.environ.get("KORVANE_BOARD", "")
    if board not in ("", "board", "virtual"):
        raise ImportError("korvane: KORVANE_BOARD must be 'board' or 'virtual', not %r" % board)
    return board == "virtual"


def __getattr__(name):
    if name == "virtual":
        return _importlib.import_module(".virtual", __name__)
    if name.startswith("_") and name != "__all__":
        raise AttributeError(name)
    if _build is None:
        _load(_chosen())
        if name in globals():
            return globals()[name]
    raise AttributeError("module 'korvane' has no attribute %r" % name)


def __dir__():
    if _build is None:
        _load(_chosen())
    return sorted(globals())


from . import _pythonic  # noqa: E402  (after _load, which it calls)
from ._pythonic import (  # noqa: E402
    Error, DeviceError, UsageError, MailError,
    Lm75, Relays, Lcd, Gpio, Csv, Mail, Spi, I2c, Serial, Adc, Pwm, Pca9555, Dac, AdcModule, Stepper, Dogm, Edge,
    Outbox, OutboxEntry, OutboxReport, Mqtt, Message)
