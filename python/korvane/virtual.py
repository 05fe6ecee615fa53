"""Control of the virtual board (C++: namespace korvane_virtual).

Importing this module selects the virtual board's build of korvane for the
whole process (as KORVANE_BOARD=virtual does): import it before the first use
of korvane. The functions and types are those of korvane_virtual.h: reset(),
placeI2cChip(), setLm75Temperature(), injectFault(Fault(...)), trace(), ...
"""
from . import _load

_control = _load(virtual=True).virtual
globals().update({k: v for k, v in vars(_control).items() if not k.startswith("__")})
__all__ = [k for k in vars(_control) if not k.startswith("_")]
