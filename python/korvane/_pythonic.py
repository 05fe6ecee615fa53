"""The Python-style classes of korvane, over the C++-named ones.

Each class owns one object of the chosen build (board or virtual board) and
turns its results into Python: values as properties, failures as exceptions
(a failed read raises and never returns a number), close() and ``with``.
"""
__all__ = [
    "Error", "DeviceError", "UsageError", "MailError",
    "Lm75", "Relays", "Lcd", "Gpio", "Csv", "Mail", "Spi", "I2c", "Serial", "Adc", "Pwm",
    "Pca9555", "Dac", "AdcModule", "Stepper", "Dogm", "Edge", "Outbox", "OutboxEntry", "OutboxReport",
    "Mqtt", "Message",
]

import collections as _collections
import time as _time


# ------------------------------------------------------------------ exceptions

class Error(Exception):
    """The base of every exception korvane raises."""


class DeviceError(Error, OSError):
    """A device operation failed.

    errno: the system's error number behind it (0 when the failure had no
    system cause, e.g. a short transfer); cause: one line naming the
    operation, the device (and I2C address) and the reason; message: the
    class's own text. Also an OSError, so ``except OSError`` catches it.
    """

    def __init__(self, errno, cause, message):
        message = message.strip()
        OSError.__init__(self, errno, message)
        self.args = (errno, cause, message)
        self.errno, self.cause, self.message = errno, cause, message

    def __str__(self):
        text = self.message or "device operation failed"
        return "%s (%s)" % (text, self.cause) if self.cause else text


class UsageError(Error, ValueError):
    """An argument korvane refuses before touching any device (a relay 9, a
    DAC value 5000, conflicting bus= and device=). Also a ValueError."""


class MailError(Error):
    """Sending mail failed.

    code: the mail client's error code (korvane_smtp.CSmtpError); name: its
    name, e.g. "ConnectFailed"; reason: the cause in one line, e.g. the
    server's answer; text: the client's description.
    """

    def __init__(self, code, name, reason, text=""):
        super().__init__(code, name, reason)
        self.code, self.name, self.reason, self.text = code, name, reason, text

    def __str__(self):
        s = "%s (%s)" % (self.text or "mail failed", self.name)
        return s + ": " + self.reason if self.reason else s


# ------------------------------------------------------------------ helpers

_module = None


def _native():
    """The chosen build's module (loaded on first use)."""
    global _module
    if _module is None:
        from . import _build, _load, _chosen
        _module = _build if _build is not None else _load(_chosen())
    return _module


def _raise(obj):
    message = obj.getErrorMessage() if hasattr(obj, "getErrorMessage") else ""
    raise DeviceError(obj.getErrorNumber(), obj.getErrorCause(), message)


def _i2c_device(bus, device):
    if device is not None and bus is not None:
        raise UsageError("give bus= or device=, not both")
    if device is not None:
        return str(device)
    bus = 1 if bus is None else bus
    if not isinstance(bus, int) or bus < 0:
        raise UsageError("bus must be a number 0 or more, not %r" % (bus,))
    return "/dev/i2c-%d" % bus


def _limit(rule):
    """The library's row of rule (korvane/limits.h): min, max, values, meaning."""
    return _native().korvane_limits[rule]


def _integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _shown(limit, value):
    if limit.notation == _native().korvane_notation.hexadecimal and _integer(value):
        return "%#04x" % value
    return repr(value)


def _allowed(limit):
    """What the rule takes, for a message: "1 to 8", "2500 or 3300"."""
    if limit.values is not None:
        words = [_shown(limit, v) for v in limit.values]
        return ", ".join(words[:-1]) + " or " + words[-1]
    return "%s to %s" % (_shown(limit, limit.min), _shown(limit, limit.max))


def _in_range(value, what, rule):
    """value when the rule takes it (an int, never a bool); else UsageError."""
    limit = _limit(rule)
    if not _integer(value) or not limit.takes(value):
        raise UsageError("%s must be %s, not %s" % (what, _allowed(limit), _shown(limit, value)))
    return value


def _level(value, what):
    """A level or a switch: True/False/0/1 as 0 or 1; anything else (a text,
    None, 2) is refused rather than taken for its truth value."""
    limit = _limit("level")
    if not isinstance(value, int) or not limit.takes(value):
        raise UsageError("%s must be True, False, %d or %d, not %r" % (what, limit.min, limit.max, value))
    return int(value)


def _milliseconds(timeout):
    """Seconds (None: for ever) as the library's milliseconds (-1: for ever)."""
    if timeout is None:
        return -1
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout >= 0:
        raise UsageError("timeout must be None or seconds, 0 or more, not %r" % (timeout,))
    milliseconds = int(timeout * 1000 + 0.5)
    if milliseconds > 2 ** 31 - 1:
        raise UsageError("timeout must be at most %d seconds, not %r" % ((2 ** 31 - 1) // 1000, timeout))
    return milliseconds


def _address(address):
    return _in_range(address, "address", "i2cAddress")


def _direction(direction):
    if direction not in ("in", "out"):
        raise UsageError("direction must be 'in' or 'out', not %r" % (direction,))
    return direction


class _Device:
    """What every class shares: close(), ``with`` and the failure check."""

    _native_object = None

    def _open(self, obj):
        self._native_object = obj
        return obj

    @property
    def _dev(self):
        obj = self._native_object
        if obj is None:
            raise UsageError("%s is closed" % type(self).__name__)
        return obj

    def _call(self, method, *args):
        """Calls the C++ method; raises DeviceError when the object failed."""
        obj = self._dev
        result = getattr(obj, method)(*args)
        if self._failed(obj, result):
            _raise(obj)
        return result

    def _failed(self, obj, result):
        return bool(obj.fail())

    @property
    def closed(self):
        """True after close()."""
        return self._native_object is None

    def close(self):
        """Releases the device; further use raises UsageError. Closing twice is harmless."""
        self._native_object = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<korvane.%s%s>" % (type(self).__name__, " closed" if self.closed else "")


class _I2cModule(_Device):
    """An add-on module on an I2C bus: the C++ class with setDevicefile/setAddress."""

    _cpp = None
    _default_address = None
    _cpp_binds_default = False  # the C++ object starts on /dev/i2c-1 at _default_address

    def __init__(self, address=None, *, bus=None, device=None):
        path = _i2c_device(bus, device)
        address = _address(self._default_address if address is None else address)
        obj = self._open(getattr(_native(), self._cpp)())
        # Each setter rebinds the device: only what differs from where the object starts.
        if path != "/dev/i2c-1":
            obj.setDevicefile(path)
        if address != self._default_address or not self._cpp_binds_default:
            obj.setAddress(address)
        self.device, self.address = path, address


# ------------------------------------------------------------------ add-on modules

class Lm75(_I2cModule):
    """The LM75 temperature sensor.

    >>> with Lm75(0x4f) as sensor:
    ...     celsius = sensor.temperature

    The address comes first (default 0x4f); bus= (default 1) or device=
    ("/dev/i2c-1") chooses the bus. Reads raise DeviceError on failure.
    """

    _cpp = "korvane_module_lm75"
    _default_address = 0x4F
    _cpp_binds_default = True

    @property
    def temperature(self):
        """Degrees Celsius, in steps of 0.125 (float)."""
        return self._call("getTempFloat")

    @property
    def raw(self):
        """The reading in eighths of a degree, -1024 to 1023 (int)."""
        return self._call("getValue")


class Relays(_I2cModule):
    """The 8-relay board (relays 1 to 8 on port 0 of its PCA9555).

    >>> with Relays() as relays:
    ...     relays.on(3)
    ...     relays.is_on(3)
    True

    A relay is on when its pin is an output with its latch set; at power-on
    every latch is 1 but every pin an input, so every relay is off.
    """

    _cpp = "korvane_module_relay"
    _default_address = 0x20
    _cpp_binds_default = True
    _CONFIG_PORT0 = 0x06

    def switch(self, relay, on):
        """Switches relay (1 to 8) on (True or 1) or off (False or 0)."""
        _in_range(relay, "relay", "relay")
        self._call("switchPin", relay, _level(on, "on"))

    def on(self, relay):
        """Switches relay (1 to 8) on."""
        self.switch(relay, True)

    def off(self, relay):
        """Switches relay (1 to 8) off."""
        self.switch(relay, False)

    def latch(self, relay):
        """The output latch of relay (1 to 8), True or False, whatever the pin's direction."""
        _in_range(relay, "relay", "relay")
        return bool(self._call("readState", relay))

    def is_on(self, relay):
        """True when relay (1 to 8) is on: its pin an output and its latch set."""
        return self.states[_in_range(relay, "relay", "relay") - _limit("relay").min]

    @property
    def states(self):
        """All eight relays as a list of bools, relay 1 first."""
        config, relays = self._config(), _limit("relay")
        return [self.latch(r) and not (config >> (r - relays.min)) & 1 for r in range(relays.min, relays.max + 1)]

    def _config(self):
        self._dev  # raises when closed
        chip = _native().korvane_i2c(self.device, self.address)
        if not chip.fail():
            data = chip.receive(self._CONFIG_PORT0, 1)
            if data is not None and not chip.fail():
                return data[0]
        _raise(chip)


class Pca9555(_I2cModule):
    """The PCA9555 16-pin port expander: pins 0 to 15, ports 0 and 1."""

    _cpp = "korvane_module_pca9555"
    _default_address = 0x20
    _cpp_binds_default = True

    def setup(self, pin, direction):
        """Makes pin (0 to 15) an input ("in") or an output ("out")."""
        self._call("pinMode", _in_range(pin, "pin", "expanderPin"), _direction(direction))

    def setup_port(self, port, direction):
        """Makes all eight pins of port (0 or 1) inputs ("in") or outputs ("out")."""
        self._call("portMode", _in_range(port, "port", "expanderPort"), _direction(direction))

    def read(self, pin):
        """The level at pin (0 to 15): 0 or 1."""
        return self._call("digitalRead", _in_range(pin, "pin", "expanderPin"))

    def write(self, pin, value):
        """Sets the output latch of pin (0 to 15) to value (True/1 or False/0)."""
        self._call("digitalWrite", _in_range(pin, "pin", "expanderPin"), _level(value, "value"))

    def read_port(self, port):
        """The levels of port (0 or 1): 0 to 255."""
        return self._call("readPort", _in_range(port, "port", "expanderPort"))

    def write_port(self, port, value):
        """Sets the output latches of port (0 or 1) to value (0 to 255)."""
        self._call("writePort", _in_range(port, "port", "expanderPort"), _in_range(value, "value", "expanderPortValue"))

    def latch(self, pin):
        """The output latch of pin (0 to 15): 0 or 1."""
        return self._call("readState", _in_range(pin, "pin", "expanderPin"))


class Lcd(_I2cModule):
    """The 4 x 20 character LCD on its I2C expander (default address 0x20).

    Initialised when made (init=False leaves that to init()).

    >>> with Lcd() as lcd:
    ...     lcd.write("T: 25.5 C", line=1)
    """

    _cpp = "korvane_module_lcd"
    _default_address = 0x20

    def __init__(self, address=None, *, bus=None, device=None, init=True):
        super().__init__(address, bus=bus, device=device)
        if init:
            self.init()

    def init(self):
        """Sends the display's initialisation sequence (clears it)."""
        self._call("init")

    def clear(self):
        """Clears the display."""
        self._call("clear")

    def home(self):
        """Moves the cursor to line 1, column 0."""
        self._call("home")

    def cursor(self, line, column=0):
        """Moves the cursor to line (1 to 4), column (0 to 19)."""
        self._call("setcursor", _in_range(line, "line", "lcdLine"), _in_range(column, "column", "lcdColumn"))

    def show(self, cursor=False, blink=False):
        """Shows or hides the cursor and its blinking (True/1 or False/0 each)."""
        self._call("setdisplay", _level(cursor, "cursor"), _level(blink, "blink"))

    def write(self, text, line=None, column=0):
        """Writes text (anything, as str()) at the cursor, or at line (1 to 4), column."""
        if line is not None:
            self.cursor(line, column)
        self._call("string", str(text))


class Dac(_Device):
    """The four-channel 12-bit DAC (default address 0x60 on /dev/i2c-1)."""

    def __init__(self, address=0x60):
        obj = self._open(_native().korvane_module_dac())
        if obj.fail():
            _raise(obj)
        obj.setAddress(_address(address))
        self.address = address

    def write(self, channel, value):
        """Sets channel (0 to 3) to value (0 to 4095)."""
        self._call("write", _in_range(channel, "channel", "dacChannel"), _in_range(value, "value", "dacValue"))

    def write_all(self, value0, value1, value2, value3):
        """Sets all four channels at once (each 0 to 4095)."""
        values = [_in_range(v, "value", "dacValue") for v in (value0, value1, value2, value3)]
        self._call("writeAll", *values)

    def store(self, channel, value):
        """Sets channel (0 to 3) to value (0 to 4095) and keeps it in the EEPROM."""
        self._call("writeEeprom", _in_range(channel, "channel", "dacChannel"), _in_range(value, "value", "dacValue"))

    def read(self, channel):
        """The value of channel (0 to 3) as the chip reports it."""
        return self._call("read", _in_range(channel, "channel", "dacChannel"))

    def set_gain(self, channel, double, eeprom=False):
        """Gain 2 (double=True) or 1 for channel (0 to 3); eeprom=True keeps it."""
        self._call("gainEeprom" if eeprom else "gain", _in_range(channel, "channel", "dacChannel"),
                   _level(double, "double"))

    def set_internal_reference(self, channel, internal, eeprom=False):
        """The internal reference (True) or VDD for channel (0 to 3); eeprom=True keeps it."""
        self._call("vRefEeprom" if eeprom else "vRef", _in_range(channel, "channel", "dacChannel"),
                   _level(internal, "internal"))


class AdcModule(_I2cModule):
    """The 8-input ADC module (default address 0x48): inputs 1 to 8.

    reference= is 2500 (default) or 3300 millivolts.
    """

    _cpp = "korvane_module_adc"
    _default_address = 0x48
    _cpp_binds_default = True

    def __init__(self, address=None, *, bus=None, device=None, reference=2500):
        _in_range(reference, "reference", "adcReference")
        super().__init__(address, bus=bus, device=device)
        # The module's switch: 1 selects its internal 2500 mV reference.
        self._dev.setReference(1 if reference == 2500 else 0)

    def value(self, input, negative=None):
        """The reading of input (1 to 8), 0 to 255; with negative=, of the pair."""
        return self._read("getValue", input, negative)

    def millivolts(self, input, negative=None):
        """The voltage at input (1 to 8) in millivolts; with negative=, of the pair."""
        return self._read("getVoltage", input, negative)

    def _read(self, method, input, negative):
        args = [_in_range(input, "input", "adcModuleInput")]
        if negative is not None:
            args.append(_in_range(negative, "negative", "adcModuleInput"))
        return self._call(method, *args)


class Stepper(_I2cModule):
    """A TMC222 stepper controller (address= required, e.g. 0x60 to 0x6f)."""

    _cpp = "korvane_module_step"

    def __init__(self, address, *, bus=None, device=None):
        super().__init__(address, bus=bus, device=device)

    def _failed(self, obj, result):
        return result < 0  # the class keeps no flag

    @property
    def position(self):
        """The actual position (0 to 65535); setting it drives to that target."""
        return self._call("getActualPosition")

    @position.setter
    def position(self, target):
        self._call("setPosition", _in_range(target, "position", "stepperPosition"))

    @property
    def motion(self):
        """The motion status, 0 (stopped) to 7."""
        return self._call("getMotionStatus")

    @property
    def switch_closed(self):
        """True when the reference switch is closed."""
        return bool(self._call("getSwitch"))

    def drive(self, steps):
        """Moves by steps (negative: backwards) from the actual position."""
        self._call("drive", _in_range(steps, "steps", "stepperSteps"))

    def set_motor(self, irun, ihold, vmax, vmin):
        """Run and hold currents and velocities (each 0 to 15) sent to the chip."""
        self._call("setMotorParam", *[_in_range(v, n, "stepperCode") for v, n in
                                       ((irun, "irun"), (ihold, "ihold"), (vmax, "vmax"), (vmin, "vmin"))])

    def find_reference(self):
        """Starts the reference search (RunInit)."""
        self._call("runInit")

    def stop(self, hard=False):
        """Stops with deceleration, or at once with hard=True."""
        self._call("hardStop" if hard else "softStop")

    def reset_position(self):
        """Makes the actual and target positions 0."""
        self._call("resetPosition")


class Dogm(_Device):
    """The 2 x 16 display on SPI (chip select cs=, default 11; RS on GPIO rs_pin=, default 14).

    Initialised when made (init=False leaves that to init()).
    """

    def __init__(self, cs=11, rs_pin=14, init=True):
        _in_range(cs, "cs", "spiChipSelect")
        _in_range(rs_pin, "rs_pin", "gpioPin")
        self._open(_native().korvane_module_dogm())
        if cs != 11:
            self._call("setCS", cs)
        if rs_pin != 14:
            self._call("setRsPin", rs_pin)
        if init:
            self.init()

    def init(self):
        """Sends the display's initialisation sequence."""
        self._call("init")

    def clear(self):
        """Clears the display."""
        self._call("clear")

    def home(self):
        """Moves the cursor to line 1, column 0."""
        self._call("returnHome")

    def write(self, text, line=None, column=None):
        """Writes text (anything, as str()) at the cursor, or at line (1 or 2) and column (0 to 15)."""
        args = [str(text)]
        if line is not None:
            args.append(_in_range(line, "line", "dogmLine"))
            if column is not None:
                args.append(_in_range(column, "column", "dogmColumn"))
        elif column is not None:
            raise UsageError("column= needs line=")
        self._call("print", *args)

    def show(self, display=True, cursor=False, blink=False):
        """Switches the display, the cursor and its blinking on or off (True/1 or False/0 each)."""
        self._call("controlDisplay", _level(display, "display"), _level(cursor, "cursor"), _level(blink, "blink"))


# ------------------------------------------------------------------ the board's interfaces

Edge = _collections.namedtuple("Edge", "edge level time")
Edge.__doc__ = """An edge seen on an input: edge "rising" or "falling", the level
read after it (0 or 1), and time, when it came, in seconds of the monotonic
clock (on the virtual board: the board's clock)."""


class Gpio(_Device):
    """One GPIO pin through sysfs: exported when made, unexported by close().

    >>> with Gpio(pin=15, direction="out") as led:
    ...     led.value = 1

    An input's changes are waited for with wait_for_edge(), or taken one by
    one by iterating the pin:

    >>> with Gpio(pin=16) as button:
    ...     for edge in button.edges("falling", timeout=60):
    ...         print(edge.time)
    """

    _EDGES = ("rising", "falling", "both")

    def __init__(self, pin, direction="in"):
        self.pin = _in_range(pin, "pin", "gpioPin")
        self._open(_native().korvane_gpio())
        self._direction = None
        self.direction = direction

    def _failed(self, obj, result):
        return result < 0 or bool(obj.fail())

    @property
    def direction(self):
        """ "in" or "out"; setting it changes the pin's direction."""
        return self._direction

    @direction.setter
    def direction(self, direction):
        self._call("pinMode", self.pin, _direction(direction))
        self._direction = direction

    @property
    def value(self):
        """The pin's level, 0 or 1; setting it (True/1 or False/0) drives an output."""
        return self._call("digitalRead", self.pin)

    @value.setter
    def value(self, level):
        self._call("digitalWrite", self.pin, _level(level, "value"))

    def wait_for_edge(self, edge="both", timeout=None):
        """Waits until the input changes: edge "rising", "falling" or "both";
        timeout in seconds, decimals allowed (None: for ever). The Edge seen,
        or None when the time-out passed first (no failure)."""
        if edge not in self._EDGES:
            raise UsageError("edge must be 'rising', 'falling' or 'both', not %r" % (edge,))
        milliseconds = _milliseconds(timeout)
        obj = self._dev
        rc, event = obj.waitForEdge(self.pin, getattr(_native().korvane_edge, edge), milliseconds)
        if rc < 0:
            _raise(obj)
        if rc == 0:
            return None
        return Edge(event.edge.name, event.level, event.timeMicroseconds / 1e6)

    def edges(self, edge="both", timeout=None):
        """The input's edges one by one as they come (see wait_for_edge); the
        iteration ends when a wait's time-out passes."""
        while True:
            seen = self.wait_for_edge(edge, timeout)
            if seen is None:
                return
            yield seen

    def __iter__(self):
        """Iterating the pin gives its edges, both kinds, waiting for ever (edges())."""
        return self.edges()

    def close(self):
        """Unexports the pin (a failure raises DeviceError) and releases it."""
        if self._native_object is not None:
            try:
                self._call("unexport", self.pin)
            finally:
                self._native_object = None


class Spi(_Device):
    """SPI through spidev: chip select cs= (default 11), mode=, speed= (Hz), bits=, lsb_first=.

    >>> with Spi(cs=5, speed=1000000) as spi:
    ...     answer = spi.transfer(b"\\x9f", 3)
    """

    def __init__(self, cs=11, mode=None, speed=None, bits=None, lsb_first=None):
        _in_range(cs, "cs", "spiChipSelect")
        obj = self._open(_native().korvane_spi())
        if cs != 11 or obj.fail():
            self._call("setCS", cs)
        if mode is not None:
            self.mode = mode
        if speed is not None:
            self.speed = speed
        if bits is not None:
            self.bits = bits
        if lsb_first is not None:
            self.lsb_first = lsb_first

    mode = property(lambda self: self._call("getMode"),
                    lambda self, v: self._set("setMode", _in_range(v, "mode", "spiMode")),
                    doc="The SPI mode, 0 to 3.")
    speed = property(lambda self: self._call("getSpeed"),
                     lambda self, v: self._set("setSpeed", _in_range(v, "speed", "spiSpeed")),
                     doc="The clock in Hz.")
    bits = property(lambda self: self._call("getLength"),
                    lambda self, v: self._set("setLength", _in_range(v, "bits", "spiBits")),
                    doc="Bits per word.")
    lsb_first = property(lambda self: bool(self._call("getLSB")),
                         lambda self, v: self._set("setLSB", _level(v, "lsb_first")),
                         doc="True: least significant bit first.")

    def _set(self, method, value):
        self._call(method, value)

    def write(self, data):
        """Sends data (bytes-like) in one message."""
        self._call("send", bytes(data))

    def read(self, length):
        """Reads length bytes (1 to 4096); returns bytes."""
        return self._bytes("receive", _in_range(length, "length", "spiCount"))

    def transfer(self, data, length):
        """Sends data, then reads length bytes (1 to 4096) with chip select held; returns bytes."""
        return self._bytes("message", bytes(data), _in_range(length, "length", "spiCount"))

    def _bytes(self, method, *args):
        obj = self._dev
        data = getattr(obj, method)(*args)
        if data is None or obj.fail():
            _raise(obj)
        return data


class I2c(_Device):
    """Raw I2C transfers to the slave at address; bus= (default 1) or device=.

    >>> with I2c(0x4f) as chip:
    ...     chip.read_register(0x00, 2)
    """

    def __init__(self, address, *, bus=None, device=None):
        self.device = _i2c_device(bus, device)
        self.address = _address(address)
        self._open(_native().korvane_i2c(self.device, self.address))

    def _failed(self, obj, result):
        return result is None or (isinstance(result, int) and result < 0) or bool(obj.fail())

    def read(self, length):
        """Reads length bytes (1 to 4096); returns bytes."""
        return self._call("receive", _in_range(length, "length", "i2cCount"))

    def write(self, data):
        """Writes data (bytes-like) in one transfer."""
        self._call("send", bytes(data))

    def read_register(self, register, length):
        """Writes the register number, then reads length bytes (1 to 4096); returns bytes."""
        return self._call("receive", _in_range(register, "register", "i2cRegister"),
                          _in_range(length, "length", "i2cCount"))

    def write_register(self, register, data):
        """Writes the register number followed by data (bytes-like)."""
        self._call("send", _in_range(register, "register", "i2cRegister"), bytes(data))


class Serial(_Device):
    """The serial port (default device "/dev/eser0"), at baudrate= (default: the port's)."""

    def __init__(self, device="/dev/eser0", baudrate=None):
        if baudrate is not None:
            _in_range(baudrate, "baudrate", "serialBaud")
        native = _native()
        obj = native.korvane_serial(device) if baudrate is None else native.korvane_serial(device, baudrate)
        self._open(obj)
        if obj.fail():
            _raise(obj)
        self.device = device

    def _failed(self, obj, result):
        return result < 0 or bool(obj.fail())

    def write(self, data):
        """Sends data: bytes-like as they are, anything else as its str() in UTF-8."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            data = str(data).encode()
        self._call("send", bytes(data))


class Adc(_Device):
    """The processor's ADC (channels 0 to 3)."""

    def __init__(self):
        self._open(_native().korvane_adc())

    def _failed(self, obj, result):
        return bool(obj.fail()) or obj.getErrorNumber() != 0

    def value(self, channel):
        """The raw reading of channel (0 to 3), 0 to 1023."""
        return self._call("getValue", _in_range(channel, "channel", "onchipAdcChannel"))

    def millivolts(self, channel):
        """The voltage at channel (0 to 3) in millivolts (3300 mV full scale)."""
        return self._call("getVoltage", _in_range(channel, "channel", "onchipAdcChannel"))


class Pwm(_Device):
    """The processor's PWM: duty in percent (0 to 100), clock 1 to 4 (the driver's clk1 to clk4)."""

    def __init__(self):
        self._open(_native().korvane_pwm())
        self._duty = None
        self._clock = None

    @property
    def duty(self):
        """The duty cycle last set, in percent (None before the first)."""
        return self._duty

    @duty.setter
    def duty(self, percent):
        limit = _limit("pwmDuty")
        if isinstance(percent, bool) or not isinstance(percent, (int, float)) or not limit.min <= percent <= limit.max:
            raise UsageError("duty must be %s percent, not %r" % (_allowed(limit), percent))
        # The library echoes the word it writes; a Python program's output is not the place.
        self._call("_setValueQuietly", float(percent))
        self._duty = percent

    @property
    def clock(self):
        """The clock last set, 1 to 4 (None before the first)."""
        return self._clock

    @clock.setter
    def clock(self, clock):
        self._call("setClock", _in_range(clock, "clock", "pwmClock"))
        self._clock = clock


# ------------------------------------------------------------------ files and mail

class Csv(_Device):
    """A CSV file written a row at a time; fields may be numbers or text.

    >>> with Csv("log.csv", append=True) as log:
    ...     log.add_row("2026-12-13 04:00", 30.5)
    """

    def __init__(self, path, append=False):
        self.path = str(path)
        obj = self._open(_native().korvane_csv())
        if (obj.append if append else obj.open)(self.path) < 0:
            self._native_object = None
            raise DeviceError(obj.getErrorNumber(), obj.getErrorCause(), "cannot open the CSV file")

    def add_row(self, *fields):
        """Appends one row: each field as str() (None: an empty field)."""
        texts = [None if f is None else f if isinstance(f, str) else str(f) for f in fields]
        obj = self._dev
        try:
            written = obj.addRow(*texts)
        except ValueError as e:  # more fields than the binding passes on
            raise UsageError(str(e)) from None
        if written < 0:
            raise DeviceError(obj.getErrorNumber(), obj.getErrorCause(), "cannot write the row")

    def close(self):
        """Closes the file."""
        if self._native_object is not None:
            self._native_object.close()
        self._native_object = None


class Mail(_Device):
    """A mail message sent through an SMTP server.

    >>> mail = Mail("smtp.example.org", 587, login="me", password="...", security="starttls")
    >>> mail.send(sender="board@example.org", to=["me@example.org"], subject="Greenhouse",
    ...           body="Too hot: 31.5 C")

    security: "none", "starttls" or "tls". A failure raises MailError.
    """

    def __init__(self, server, port=25, login=None, password=None, security="none", ca_file=None):
        native = _native()
        smtp = native.korvane_smtp
        kinds = {"none": smtp.NoSecurity, "starttls": smtp.UseStartTls, "tls": smtp.UseTls}
        if security not in kinds:
            raise UsageError("security must be 'none', 'starttls' or 'tls', not %r" % (security,))
        obj = self._open(smtp())
        obj.SetSMTPServer(str(server), int(port))
        obj.SetSecurityType(kinds[security])
        if login is not None:
            obj.SetLogin(str(login))
        if password is not None:
            obj.SetPassword(str(password))
        if ca_file is not None:
            obj.SetCAFile(str(ca_file))

    def send(self, sender, to, subject, body="", cc=(), bcc=(), attachments=(), sender_name=None):
        """Sends one message: to, cc and bcc are lists of addresses; body text
        (anything, as str()); attachments a list of file paths."""
        message = self._compose(sender, to, subject, body, cc, bcc, attachments, sender_name)
        try:
            message.Send()
        except _native().korvane_smtp.Error as e:
            raise MailError(e.code, e.name, e.cause, e.text) from None

    def _compose(self, sender, to, subject, body, cc, bcc, attachments, sender_name):
        """The C++ client holding this message (and the server settings)."""
        obj = self._dev
        if isinstance(to, str):
            to = [to]
        try:
            obj.DelRecipients(), obj.DelCCRecipients(), obj.DelBCCRecipients()
            obj.DelMsgLines(), obj.DelAttachments()
            obj.SetSenderMail(str(sender))
            if sender_name is not None:
                obj.SetSenderName(str(sender_name))
            obj.SetSubject(str(subject))
            for address in to:
                obj.AddRecipient(str(address))
            for address in cc:
                obj.AddCCRecipient(str(address))
            for address in bcc:
                obj.AddBCCRecipient(str(address))
            for line in str(body).split("\n"):
                obj.AddMsgLine(line)
            for path in attachments:
                obj.AddAttachment(str(path))
        except _native().korvane_smtp.Error as e:
            raise MailError(e.code, e.name, e.cause, e.text) from None
        return obj


OutboxEntry = _collections.namedtuple("OutboxEntry", "id message_id created attempts next_attempt last_reason")
OutboxEntry.__doc__ = """A message waiting in an Outbox: its id (the spool file's name), the
Message-ID it is sent with, when it was queued and when it is tried next
(Unix seconds), the attempts so far and why the last one failed ("" before
the first)."""

OutboxReport = _collections.namedtuple("OutboxReport", "sent kept failed")
OutboxReport.__doc__ = """What one Outbox.flush() did: messages sent (and removed), kept for
later, and moved to the failed/ folder."""


class Outbox(_Device):
    """A mail outbox: messages wait in a spool folder (created when needed)
    and go out through mail's server with flush(), oldest first, retried
    with a growing pause; a message the server refuses for good, or older
    than max_age seconds (default 3 days), moves to failed/.

    >>> outbox = Outbox("/var/spool/board-mail", Mail("smtp.example.org", 587, login="me"))
    >>> outbox.queue(sender="board@example.org", to="me@example.org", subject="Too hot")
    >>> outbox.flush(password="...")        # e.g. from cron

    The password is given to each flush and never stored in the spool.
    """

    def __init__(self, folder, mail, max_age=None):
        if not isinstance(mail, Mail):
            raise UsageError("mail must be a korvane.Mail, not %r" % (mail,))
        self.folder, self.mail = str(folder), mail
        obj = self._open(_native().korvane_outbox(self.folder))
        if max_age is not None:
            if isinstance(max_age, bool) or not isinstance(max_age, int) or max_age < 1:
                raise UsageError("max_age must be seconds, 1 or more, not %r" % (max_age,))
            obj.setMaxAge(max_age)

    def queue(self, sender, to, subject, body="", cc=(), bcc=(), attachments=(), sender_name=None):
        """Stores one message (as Mail.send() takes it; attachments are copied
        now) and returns its id. A message that cannot be stored whole raises
        DeviceError; one whose attachment is missing or too big goes to
        failed/ and raises DeviceError too."""
        message = self.mail._compose(sender, to, subject, body, cc, bcc, attachments, sender_name)
        obj = self._dev
        result, queued = obj.enqueue(message)
        if result < 0:
            _raise(obj)
        return queued

    def flush(self, password=None, all=False):
        """Tries every due message once (all=True: every message), with the
        password (None: a relay without login). An OutboxReport; DeviceError
        when the spool itself cannot be used."""
        obj = self._dev
        result, report = obj.flush(None if password is None else str(password), bool(all))
        if result < 0:
            _raise(obj)
        return OutboxReport(report.sent, report.kept, report.failed)

    def list(self):
        """The messages waiting, oldest first, as OutboxEntry."""
        obj = self._dev
        entries = obj.list()
        if obj.fail():
            _raise(obj)
        return [OutboxEntry(e.id, e.messageId, e.created, e.attempts, e.nextAttempt, e.lastReason) for e in entries]


# ------------------------------------------------------------------ MQTT

Message = _collections.namedtuple("Message", "topic payload")
Message.__doc__ = """A message of a subscribed topic: the topic (str) and the payload (bytes)."""


def _payload(payload):
    """bytes-like as they are, anything else as its str() in UTF-8."""
    if isinstance(payload, (bytes, bytearray, memoryview)):
        return bytes(payload)
    return str(payload).encode()


def _topic_matches(pattern, topic):
    """MQTT's topic filters: + one level, # the rest."""
    want, have = pattern.split("/"), topic.split("/")
    for i, level in enumerate(want):
        if level == "#":
            return True
        if i >= len(have) or (level != "+" and level != have[i]):
            return False
    return len(want) == len(have)


class Mqtt(_Device):
    """An MQTT client, connected when made, over the library's client (its own
    network thread reconnects by itself and keeps QoS 1 messages until the
    broker has them). close() says goodbye.

    >>> with Mqtt("broker.local", will=("board/status", "offline")) as mqtt:
    ...     mqtt.publish("board/temperature", 25.5, retain=True)
    ...     mqtt.subscribe("board/relay/+", lambda message: print(message.payload))
    ...     mqtt.wait(60)                       # callbacks run in here
    ...     for message in mqtt.messages(timeout=10):
    ...         print(message.topic)

    port= (1883; with tls=True 8883), user= and password=, tls=True with
    ca_file= (a PEM file; default: the system's), client_id=,
    will=(topic, payload[, qos, retain]), birth= (the same, said first on every
    connection) and timeout= (seconds for the first
    connection, default 10). A broker not reached or refusing raises
    DeviceError.
    """

    def __init__(self, host, port=None, *, user=None, password=None, tls=False, ca_file=None, client_id=None,
                 will=None, birth=None, timeout=10):
        milliseconds = _milliseconds(timeout)
        obj = self._open(_native().korvane_mqtt())
        obj.setServer(str(host), port if port is not None else 8883 if tls else 1883)
        if user is not None:
            obj.setLogin(str(user), "" if password is None else str(password))
        if tls:
            obj.setTls("" if ca_file is None else str(ca_file))
        if client_id is not None:
            obj.setClientId(str(client_id))
        # will: said by the broker when the link is lost; birth: said first
        # on every connection (the retained "online" beside an "offline" will).
        for setter, name, message in ((obj.setWill, "will", will), (obj.setBirth, "birth", birth)):
            if message is None:
                continue
            message = tuple(message)
            if not 2 <= len(message) <= 4:
                raise UsageError("%s must be (topic, payload[, qos, retain]), not %r" % (name, message))
            topic, payload, qos, retain = message + (1, False)[len(message) - 2:]
            setter(str(topic), _payload(payload), self._qos(qos), bool(retain))
        self._subscriptions = []   # (filter, callback or None)
        self._waiting = []         # messages for messages()
        self.acknowledged = set()  # ids the broker has (QoS 1) or that went out (QoS 0)
        if obj.connect(milliseconds) < 0:
            self._native_object = None
            obj.disconnect()  # the thread may still be trying
            _raise(obj)

    @staticmethod
    def _qos(qos):
        if isinstance(qos, bool) or qos not in (0, 1):
            raise UsageError("qos must be 0 or 1, not %r" % (qos,))
        return qos

    def publish(self, topic, payload, qos=1, retain=False):
        """Queues a message (payload: bytes, or anything as its str()) and
        returns its id; it shows in acknowledged once the broker has it."""
        obj = self._dev
        message = obj.publish(str(topic), _payload(payload), self._qos(qos), bool(retain))
        if message < 0:
            _raise(obj)
        return message

    def subscribe(self, topic, callback=None):
        """Subscribes to topic (a filter: + and # allowed), now and after each
        reconnect. Its messages go to callback(message) during wait() and
        messages(); without a callback, messages() gives them."""
        obj = self._dev
        if obj.subscribe(str(topic)) < 0:
            _raise(obj)
        self._subscriptions.append((str(topic), callback))

    def _take(self, milliseconds):
        """Waits for the network thread's news: the callbacks run, the other
        messages wait for messages(). True when something came."""
        events = self._dev.events(milliseconds)
        self.acknowledged.update(events.acknowledged)
        for topic, payload in events.messages:
            message = Message(topic, payload)
            for pattern, callback in self._subscriptions:
                if callback is not None and _topic_matches(pattern, topic):
                    callback(message)
                    break
            else:
                self._waiting.append(message)
        return bool(events.messages or events.acknowledged)

    def wait(self, timeout):
        """Waits up to timeout seconds for messages and acknowledgements and
        runs the callbacks of the messages that came; True when something came."""
        return self._take(_milliseconds(timeout))

    def messages(self, timeout=None):
        """The messages of subscriptions without a callback, one by one as
        they come; the iteration ends when timeout seconds pass without one
        (None: never)."""
        _milliseconds(timeout)
        while True:
            deadline = None if timeout is None else _time.monotonic() + timeout
            while not self._waiting:
                left = -1 if deadline is None else deadline - _time.monotonic()
                if deadline is not None and left <= 0:
                    return
                # The client wakes for more than messages (a reconnect, a
                # subscription taken): wait again for what is left.
                self._take(-1 if deadline is None else int(left * 1000) + 1)
            yield self._waiting.pop(0)

    def close(self):
        """Sends what is queued, says goodbye (no last will) and disconnects."""
        if self._native_object is not None:
            self._native_object.disconnect()
        self._native_object = None


# Shown as korvane.Lm75, korvane.DeviceError, ... in help() and tracebacks.
for _name in __all__:
    globals()[_name].__module__ = "korvane"
del _name
