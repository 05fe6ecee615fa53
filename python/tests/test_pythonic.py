"""The Python-style classes on the virtual board: the main path of each
family, failures raised as korvane.Error with the class's errno and cause,
refused arguments, close() and ``with``, and the package's face (names,
docstrings, stub)."""
import ast
import errno
import inspect
import os
import pydoc
import re

import pytest

import korvane
import korvane.virtual as board

NO_DEVICE = "No such device or address"


def test_i2c_modules_main_paths():
    board.setLm75Temperature(-4)
    with korvane.Lm75(bus=1, address=0x4F) as sensor:
        assert sensor.temperature == -0.5 and sensor.raw == -4

    board.placeI2cChip(0x20, "relay")
    with korvane.Relays() as relays:
        # Power-on: every latch set, every pin an input: all off.
        assert relays.states == [False] * 8 and relays.latch(1)
        relays.on(3)
        relays.switch(5, True)
        relays.off(5)
        assert relays.is_on(3) and not relays.is_on(5) and not relays.latch(5)
        assert board.relays()[2] and not board.relays()[4]

    board.placeI2cChip(0x21, "pca9555")
    board.setPca9555Inputs(0x21, 0x8001)
    io = korvane.Pca9555(address=0x21, device="/dev/i2c-1")
    io.setup(9, "out")
    io.write(9, True)
    assert io.latch(9) == 1 and io.read(15) == 1 and io.read_port(0) & 1 == 1
    assert board.pca9555(0x21).output[1] & 0x02

    board.placeI2cChip(0x20, "lcd")
    with korvane.Lcd() as lcd:
        lcd.write(25.5, line=2, column=3)
    assert board.lcd().lines[1].startswith("   25.5")

    board.setAdcModuleInput(3, 128)
    assert korvane.AdcModule().value(3) == 128

    dac = korvane.Dac()
    dac.write(1, 1000)
    assert dac.read(1) == 1000 and board.dac().output[1].value == 1000

    board.placeTmc222(0x61)
    board.setTmc222Position(100, 0x61)
    motor = korvane.Stepper(address=0x61)
    assert motor.position == 100 and motor.motion == 0 and not motor.switch_closed
    motor.position = 1000
    assert board.tmc222(0x61).targetPosition == 1000


def test_board_interfaces_main_paths(tmp_path):
    board.setSpidev(5, board.NodeState.Present)
    with korvane.Spi(cs=5, speed=100000, bits=8) as spi:
        assert spi.speed == 100000 and spi.bits == 8
        board.queueSpiAnswer(5, b"\x12\x34")
        assert spi.transfer(b"\x9f", 2) == b"\x12\x34"
        spi.write(bytearray(b"\x01"))
    assert board.spiMessages(5) == [b"\x9f", b"\x01"]

    board.setLm75Temperature(204)
    with korvane.I2c(address=0x4F) as chip:
        assert chip.read_register(0x00, 2) == b"\x19\x80"

    board.setGpioInput(16, 1)
    with korvane.Gpio(pin=16) as button:
        assert button.direction == "in" and button.value == 1
    with korvane.Gpio(pin=15, direction="out") as led:
        led.value = 1
        assert board.gpioValue(15) == 1
    assert not board.gpioExported(15)  # close() unexports

    board.attachDogmDisplay(11, 14)
    korvane.Dogm().write("Hello", line=2, column=3)
    assert board.dogmDisplay().lines[1] == "   Hello".ljust(16)

    korvane.Serial(baudrate=115200).write("hi")
    assert board.serialSent() == b"hi"
    board.setOnChipAdcValue(0, 512)
    assert korvane.Adc().value(0) == 512
    pwm = korvane.Pwm()
    pwm.duty = 50
    assert pwm.duty == 50 and board.pwmDuty() == "7ff"


def test_csv_takes_numbers_and_none(tmp_path):
    path = tmp_path / "log.csv"
    with korvane.Csv(path) as log:
        log.add_row("2026-12-13 04:00", 30.5, 7, None)
    with korvane.Csv(path, append=True) as log:
        log.add_row(-1)
    assert path.read_bytes() == b'"2026-12-13 04:00";"30.5";"7";"";\r\n"-1";\r\n'
    with pytest.raises(korvane.DeviceError):
        korvane.Csv(tmp_path / "no" / "such" / "folder.csv")


def _lm75(b):
    b.setI2cAcknowledge(0x4F, False)
    return lambda: korvane.Lm75().temperature


def _relays(b):
    b.setI2cAcknowledge(0x20, False)
    return lambda: korvane.Relays().is_on(1)


def _spi(b):
    b.setSpidev(11, b.NodeState.Absent)
    return lambda: korvane.Spi().write(b"\x00")


def _gpio(b):
    b.setGpioSupport(False)
    return lambda: korvane.Gpio(pin=15)


def _i2c(b):
    b.injectFault(b.Fault(op=b.Op.Read, path="/dev/i2c-1", error=errno.EIO))
    return lambda: korvane.I2c(address=0x4F).read(2)


def _serial(b):
    b.setSerialPresent(False)
    return lambda: korvane.Serial().write(b"x")


def _adc(b):
    b.setOnChipAdc(b.NodeState.Absent)
    return lambda: korvane.Adc().value(0)


def _pwm(b):
    b.injectFault(b.Fault(op=b.Op.Open, path="/dev/lpc313x_pwm", error=errno.EIO))
    return lambda: setattr(korvane.Pwm(), "duty", 20)


def _lcd(b):
    b.setI2cAcknowledge(0x20, False)
    return lambda: korvane.Lcd()


def _dac(b):
    b.setI2cAcknowledge(0x60, False)
    return lambda: korvane.Dac().read(0)


def _stepper(b):
    return lambda: korvane.Stepper(address=0x62).motion


def _dogm(b):
    b.attachDogmDisplay(11, 14)
    b.injectFault(b.Fault(op=b.Op.Ioctl, path="/dev/spidev0.11", error=errno.EIO, times=-1))
    return lambda: korvane.Dogm()


# family, the failure set up, errno, a part of the cause
FAULTS = [
    ("Lm75", _lm75, errno.ENXIO, "0x4f on /dev/i2c-1: " + NO_DEVICE),
    ("Relays", _relays, errno.ENXIO, "0x20 on /dev/i2c-1: " + NO_DEVICE),
    ("Lcd", _lcd, errno.ENXIO, "0x20 on /dev/i2c-1: " + NO_DEVICE),
    ("Dac", _dac, errno.ENXIO, "0x60 on /dev/i2c-1: " + NO_DEVICE),
    ("Stepper", _stepper, errno.ENXIO, "0x62 on /dev/i2c-1: " + NO_DEVICE),
    ("Spi", _spi, errno.ENOENT, "open /dev/spidev0.11: No such file or directory"),
    ("Gpio", _gpio, errno.ENOENT, "no sysfs GPIO, and no GPIO chip's base covers number"),
    ("I2c", _i2c, errno.EIO, "/dev/i2c-1: Input/output error"),
    ("Serial", _serial, errno.ENOENT, "open /dev/eser0: No such file or directory"),
    ("Adc", _adc, errno.ENOENT, "open /dev/lpc313x_adc: No such file or directory"),
    ("Pwm", _pwm, errno.EIO, "open /dev/lpc313x_pwm: Input/output error"),
    ("Dogm", _dogm, errno.EIO, "SPI_IOC_MESSAGE(1) on /dev/spidev0.11: Input/output error"),
]


@pytest.mark.parametrize("family, fault, number, cause", FAULTS, ids=[f[0] for f in FAULTS])
def test_failures_raise_device_error(family, fault, number, cause):
    operation = fault(board)
    with pytest.raises(korvane.DeviceError) as raised:
        operation()
    e = raised.value
    assert e.errno == number and cause in e.cause, (e.errno, e.cause)
    assert isinstance(e, korvane.Error) and isinstance(e, OSError)
    assert e.args == (e.errno, e.cause, e.message) and cause in str(e)
    board.clearViolations()


REFUSED = [
    (lambda: korvane.Relays().on(9), "relay"),
    (lambda: korvane.Relays().latch(0), "relay"),
    (lambda: korvane.Lm75(address=0x80), "address"),
    (lambda: korvane.Lm75(bus=1, device="/dev/i2c-1"), "bus= or device="),
    (lambda: korvane.Dac().write(0, 5000), "value"),
    (lambda: korvane.Pca9555().setup(3, "sideways"), "direction"),
    (lambda: korvane.AdcModule(reference=5000), "reference"),
    (lambda: setattr(korvane.Pwm(), "duty", 101), "duty"),
    (lambda: korvane.Mail("127.0.0.1", security="ssl"), "security"),
    (lambda: korvane.Dogm(init=False).write("x", column=2), "column"),
]


@pytest.mark.parametrize("call, named", REFUSED)
def test_refused_arguments_raise_usage_error_before_any_transfer(call, named):
    board.clearTrace()
    with pytest.raises(korvane.UsageError, match=named):
        call()
    assert board.eventsOf("write") == []  # making the object may open it, nothing is sent


def test_closed_object_refuses_use():
    sensor = korvane.Lm75()
    with sensor:
        pass
    assert sensor.closed
    sensor.close()  # twice is harmless
    with pytest.raises(korvane.UsageError, match="closed"):
        sensor.temperature


def test_mail_arrives_and_failure_raises_mail_error(mail_server):
    mail = korvane.Mail("127.0.0.1", mail_server.port, login=mail_server.login, password=mail_server.password)
    mail.send(sender="board@example.com", to="me@example.com", subject="Readings", body="T: %s" % 30.5)
    [message] = mail_server.messages()
    assert message["Subject"] == "Readings" and "T: 30.5" in message.get_payload()

    wrong = korvane.Mail("127.0.0.1", mail_server.port, login=mail_server.login, password="wrong")
    with pytest.raises(korvane.MailError) as raised:
        wrong.send(sender="board@example.com", to=["me@example.com"], subject="x")
    e = raised.value
    assert e.code == korvane.korvane_smtp.BadLoginOrPassword and e.name == "BadLoginOrPassword"
    assert isinstance(e, korvane.Error) and "BadLoginOrPassword" in str(e)


PYTHONIC = ["Lm75", "Relays", "Lcd", "Gpio", "Csv", "Mail", "Spi", "I2c", "Serial", "Adc", "Pwm", "Pca9555",
            "Dac", "AdcModule", "Stepper", "Dogm", "Error", "DeviceError", "UsageError", "MailError"]


def test_package_face():
    # Only korvane's own names; the C++-named ones stay beside the new ones.
    public = {n for n in dir(korvane) if not n.startswith("_")}
    assert not public & {"importlib", "os", "errno", "sys"}
    assert set(PYTHONIC) <= set(korvane.__all__) and "korvane_module_lm75" in korvane.__all__
    assert korvane.korvane_module_lm75.__module__ == "korvane._korvane_virtual"
    # Every class and public method explains itself.
    undocumented = []
    for name in PYTHONIC:
        cls = getattr(korvane, name)
        assert cls.__module__ == "korvane" and cls.__doc__.strip(), name
        for member, value in inspect.getmembers(cls):
            ours = isinstance(value, property) or inspect.getmodule(value) is korvane._pythonic
            if ours and not member.startswith("_") and not (value.__doc__ or "").strip():
                undocumented.append("%s.%s" % (name, member))
    assert undocumented == []
    assert "temperature" in pydoc.render_doc(korvane.Lm75)
    # The stub declares each of them.
    folder = os.path.dirname(korvane.__file__)
    stub = open(os.path.join(folder, "__init__.pyi")).read()
    assert [n for n in PYTHONIC if "class %s(" % n not in stub] == []
    assert os.path.exists(os.path.join(folder, "py.typed"))


# A level or a switch takes True/False/0/1; anything else is refused before
# anything is sent (a text used to count for its truth value). Each entry
# makes its object and gives (switch it, is it on).
def _relay():
    board.placeI2cChip(0x20, "relay")
    relays = korvane.Relays()
    return lambda v: relays.switch(3, v), lambda: board.relays()[2]


def _gpio():
    led = korvane.Gpio(pin=15, direction="out")
    return lambda v: setattr(led, "value", v), lambda: board.gpioValue(15) == 1


def _expander():
    board.placeI2cChip(0x21, "pca9555")
    io = korvane.Pca9555(0x21)
    io.setup(9, "out")
    return lambda v: io.write(9, v), lambda: io.latch(9) == 1


def _dac_gain():
    dac = korvane.Dac()
    return lambda v: dac.set_gain(1, v), lambda: board.dac().output[1].gain


LEVELS = [("relay", _relay), ("gpio", _gpio), ("expander", _expander), ("dac gain", _dac_gain)]


@pytest.mark.parametrize("family, make", LEVELS, ids=[f for f, _ in LEVELS])
def test_levels_take_true_false_0_1_only(family, make):
    switch, is_on = make()
    for value, on in ((True, True), (1, True), (False, False), (0, False)):
        switch(value)
        assert is_on() == on, value
    board.clearTrace()
    for value in ("off", "0", "on", 2, -1, None, 1.0):
        with pytest.raises(korvane.UsageError, match="must be True, False, 0 or 1, not %s" % re.escape(repr(value))):
            switch(value)
    assert board.eventsOf("write") == [] and not is_on()


@pytest.mark.parametrize("clock", [1, 2, 3, 4])
def test_pwm_clock_is_1_to_4_as_in_the_library(clock):
    pwm = korvane.Pwm()
    pwm.clock = clock
    assert pwm.clock == clock and board.pwmClock() == "clk%d" % clock
    for refused in (0, 5):
        with pytest.raises(korvane.UsageError, match="clock must be 1 to 4, not %d" % refused):
            pwm.clock = refused


def test_pwm_duty_keeps_the_word_off_standard_output(capfd):
    pwm = korvane.Pwm()
    pwm.duty = 25
    assert board.pwmDuty() == "3ff" and capfd.readouterr().out == ""
    # The C++-named class echoes it, as in C++.
    korvane.korvane_pwm().setValue(50)
    assert capfd.readouterr().out == "7ff\n"


# class, its default address, extra keyword arguments
I2C_CLASSES = [(korvane.Lm75, 0x4F, {}), (korvane.Relays, 0x20, {}), (korvane.Pca9555, 0x20, {}),
               (korvane.Lcd, 0x20, {"init": False}), (korvane.AdcModule, 0x48, {}), (korvane.Stepper, None, {}),
               (korvane.I2c, None, {})]


@pytest.mark.parametrize("cls, default, more", I2C_CLASSES, ids=[c[0].__name__ for c in I2C_CLASSES])
def test_i2c_classes_take_the_address_first(cls, default, more):
    with cls(0x7F, **more) as chip:  # the top address a TMC222 may answer at
        assert (chip.address, chip.device) == (0x7F, "/dev/i2c-1")
    with cls(0x21, bus=2, **more) as chip:
        assert (chip.address, chip.device) == (0x21, "/dev/i2c-2")
    with pytest.raises(TypeError):
        cls(0x21, 2, **more)  # the bus only by keyword
    if default is not None:
        assert cls(**more).address == default
    with pytest.raises(korvane.UsageError) as refused:
        cls(0x80, **more)
    assert str(refused.value) == "address must be 0x03 to 0x7f, not 0x80"
    board.clearViolations()


def test_csv_failures_carry_errno_and_cause(tmp_path):
    missing = str(tmp_path / "no" / "x.csv")
    with pytest.raises(korvane.DeviceError) as raised:
        korvane.Csv(missing)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.cause == "open %s: No such file or directory" % missing

    path = str(tmp_path / "full.csv")
    log = korvane.Csv(path)
    board.injectFault(board.Fault(op=board.Op.Write, path=path, error=errno.ENOSPC))
    with pytest.raises(korvane.DeviceError) as raised:
        log.add_row(1)
    assert raised.value.errno == errno.ENOSPC
    assert raised.value.cause == "write %s: No space left on device" % path
    board.clearFaults()

    with pytest.raises(korvane.UsageError, match="1024"):
        log.add_row(*range(1025))
    log.add_row(*range(1024))
    assert open(path).read().count(";") == 1024


def _stub_names(path, *more):
    """Top-level names of a stub, and the names each class in it declares or
    inherits from a class of the stub or of the more stubs it imports from."""
    top, members, bases = set(), {}, {}
    for other in more:
        _, inherited = _stub_names(other)
        members.update(inherited)
    tree = ast.parse(open(path).read())
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            top.add(node.name)
            names = set()
            for item in ast.walk(node):
                if isinstance(item, (ast.FunctionDef, ast.ClassDef)) and item is not node:
                    names.add(item.name)
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    names.add(item.target.id)
            members[node.name] = names
            bases[node.name] = [b.id for b in node.bases if isinstance(b, ast.Name)]
        elif isinstance(node, ast.FunctionDef):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        elif isinstance(node, ast.ImportFrom) and node.module is None:
            top.update(a.asname for a in node.names if a.asname)

    def inherited(name):
        return members.get(name, set()).union(*[inherited(b) for b in bases.get(name, [])])
    return top, {name: inherited(name) for name in members if name in top}


@pytest.mark.parametrize("module, stub", [(korvane, "__init__.pyi"), (board, "virtual.pyi")])
def test_the_stubs_list_every_public_name(module, stub):
    folder = os.path.dirname(korvane.__file__)
    top, members = _stub_names(os.path.join(folder, stub), os.path.join(folder, "__init__.pyi"))
    assert "__getattr__" not in top
    public = set(module.__all__) | ({"virtual"} if module is korvane else set())
    assert sorted(public - top) == [] and sorted(n for n in top - public if not n.startswith("_")) == []
    missing = []
    for name in sorted(members):
        cls = getattr(module, name, None)
        if isinstance(cls, type) and not issubclass(cls, korvane.Error):
            builtin = set().union(*(dir(b) for b in cls.__mro__ if b.__module__ == "builtins"))
            ours = {n for n in dir(cls) if not n.startswith("_")} - builtin
            missing += ["%s.%s" % (name, n) for n in sorted(ours - members[name])]
    assert missing == []
