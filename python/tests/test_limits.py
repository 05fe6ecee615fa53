"""The library's table of limits (korvane/limits.h) against its three
readers: for every rule, the korvane command, the Python classes and (where
the C++ class checks the value itself) the library take the first and the
last value and refuse the ones just outside, with a message that says what
is taken."""
import os
import subprocess

import pytest

import korvane
import korvane.virtual as board

# The command, after the emulator in a cross build.
COMMAND = os.environ.get("KORVANE_TOOL_VIRTUAL", "").split()
LIMITS = korvane.korvane_limits


def _arg(v):
    return str(v)


# rule: the command line for a value (None: the rule has no command-line
# form), the Python call, and the C++ class's own check (None: the class
# takes any value; see its comments) returning True when it refused.
def _relay_refused(v):
    r = korvane.korvane_module_relay()
    return r.switchPin(v, 1) < 0 and r.getErrorNumber() == 0


def _expander_pin_refused(v):
    io = korvane.korvane_module_pca9555()
    return io.digitalRead(v) < 0 and io.getErrorNumber() == 0


def _expander_port_refused(v):
    io = korvane.korvane_module_pca9555()
    io.readPort(v)
    return io.fail() and io.getErrorNumber() == 0


def _unsigned_char(call):
    """A value the C++ parameter (unsigned char) cannot hold is refused before the call."""
    try:
        return call()
    except TypeError:
        return True


def _port_value_refused(v):
    io = korvane.korvane_module_pca9555()
    return _unsigned_char(lambda: io.writePort(0, v) < 0 and io.getErrorNumber() == 0)


def _lcd_refused(line, column):
    lcd = korvane.korvane_module_lcd()
    return _unsigned_char(lambda: lcd.setcursor(line, column) < 0 and lcd.getErrorNumber() == 0)


def _dogm_line_refused(v):
    board.attachDogmDisplay(11, 14)
    dogm = korvane.korvane_module_dogm()
    return dogm.print("x", v) < 0 and dogm.getErrorNumber() == 0


def _adc_input_refused(v):
    adc = korvane.korvane_module_adc()
    return adc.getValue(v) < 0 and adc.getErrorNumber() == 0


def _dac_channel_refused(v):
    dac = korvane.korvane_module_dac()
    return dac.read(v) < 0 and dac.fail() == 1 and dac.getErrorNumber() == 0


def _stepper_code_refused(v):
    step = korvane.korvane_module_step()
    try:
        return step.setIrun(v) < 0
    except TypeError:  # unsigned int
        return True


def _level_refused(v):
    gpio = korvane.korvane_gpio()
    gpio.pinMode(15, "out")
    return gpio.digitalWrite(15, v) < 0 and gpio.getErrorNumber() == 0


def _duty_refused(v):
    pwm = korvane.korvane_pwm()
    pwm._setValueQuietly(v)
    return pwm.fail() and pwm.getErrorNumber() == 0


def _register_refused(v):
    i2c = korvane.korvane_i2c("/dev/i2c-1", 0x48)
    return _unsigned_char(lambda: i2c.receive(v, 1) is None and i2c.getErrorNumber() == 0)


def _stepper():
    board.placeTmc222(0x60)
    return korvane.Stepper(0x60)


def _pwm_duty(v):
    korvane.Pwm().duty = v


def _pwm_clock(v):
    korvane.Pwm().clock = v


def _position(v):
    _stepper().position = v


def _gpio_level(v):
    korvane.Gpio(pin=15, direction="out").value = v


CASES = {
    "i2cAddress": (lambda v: ["i2c", "--address", hex(v), "read", "1"], lambda v: korvane.I2c(v), None),
    "i2cRegister": (lambda v: ["i2c", "--address", "0x48", "read-reg", "--", _arg(v), "1"],
                    lambda v: korvane.I2c(0x48).read_register(v, 1), _register_refused),
    "i2cCount": (lambda v: ["i2c", "--address", "0x48", "read", "--", _arg(v)], lambda v: korvane.I2c(0x48).read(v),
                 None),
    "spiChipSelect": (lambda v: ["spi", "--cs", _arg(v), "00"], lambda v: korvane.Spi(cs=v), None),
    "spiMode": (lambda v: ["spi", "--mode", _arg(v), "00"], lambda v: korvane.Spi(mode=v), None),
    "spiSpeed": (lambda v: ["spi", "--speed", _arg(v), "00"], lambda v: korvane.Spi(speed=v), None),
    "spiBits": (lambda v: ["spi", "--bits", _arg(v), "00"], lambda v: korvane.Spi(bits=v), None),
    "spiCount": (lambda v: ["spi", "--read", _arg(v)], lambda v: korvane.Spi().read(v), None),
    "gpioPin": (lambda v: ["gpio", "unexport", "--", _arg(v)], lambda v: korvane.Gpio(pin=v), None),
    "level": (lambda v: ["gpio", "write", "15", "--", _arg(v)], _gpio_level, _level_refused),
    "serialBaud": (lambda v: ["serial", "--baud", _arg(v), "x"], lambda v: korvane.Serial(baudrate=v), None),
    "onchipAdcChannel": (lambda v: ["onchip-adc", "--", _arg(v)], lambda v: korvane.Adc().value(v), None),
    "pwmDuty": (lambda v: ["pwm", "--duty", _arg(v)], _pwm_duty, _duty_refused),
    "pwmClock": (lambda v: ["pwm", "--clock", _arg(v)], _pwm_clock, None),
    "expanderPin": (lambda v: ["io", "read", "--", _arg(v)], lambda v: korvane.Pca9555().read(v),
                    _expander_pin_refused),
    "expanderPort": (lambda v: ["io", "read-port", "--", _arg(v)], lambda v: korvane.Pca9555().read_port(v),
                     _expander_port_refused),
    "expanderPortValue": (lambda v: ["io", "write-port", "0", "--", _arg(v)],
                          lambda v: korvane.Pca9555().write_port(0, v),
                          _port_value_refused),
    "relay": (lambda v: ["relay", "switch", "--", _arg(v), "on"], lambda v: korvane.Relays().on(v), _relay_refused),
    "lcdLine": (lambda v: ["lcd", "write", "--line", _arg(v), "x"], lambda v: korvane.Lcd(init=False).cursor(v, 0),
                lambda v: _lcd_refused(v, 0)),
    "lcdColumn": (lambda v: ["lcd", "write", "--column", _arg(v), "x"],
                  lambda v: korvane.Lcd(init=False).cursor(1, v), lambda v: _lcd_refused(1, v)),
    "dogmLine": (lambda v: ["dogm", "write", "--line", _arg(v), "x"],
                 lambda v: korvane.Dogm(init=False).write("x", line=v), _dogm_line_refused),
    "dogmColumn": (lambda v: ["dogm", "write", "--column", _arg(v), "x"],
                   lambda v: korvane.Dogm(init=False).write("x", line=1, column=v), None),
    "adcModuleInput": (lambda v: ["adc", "--", _arg(v)], lambda v: korvane.AdcModule().value(v), _adc_input_refused),
    "adcReference": (lambda v: ["adc", "--reference", _arg(v), "1"], lambda v: korvane.AdcModule(reference=v), None),
    "dacChannel": (lambda v: ["dac", "read", "--", _arg(v)], lambda v: korvane.Dac().read(v), _dac_channel_refused),
    "dacValue": (lambda v: ["dac", "write", "0", "--", _arg(v)], lambda v: korvane.Dac().write(0, v), None),
    "stepperPosition": (lambda v: ["step", "--address", "0x60", "position", "--", _arg(v)], _position, None),
    "stepperSteps": (lambda v: ["step", "--address", "0x60", "drive", "--", _arg(v)], lambda v: _stepper().drive(v),
                     None),
    "stepperCode": (lambda v: ["step", "--address", "0x60", "param", "--", _arg(v), "0", "0", "0"],
                    lambda v: _stepper().set_motor(v, 0, 0, 0), _stepper_code_refused),
}


def test_every_rule_is_walked():
    assert sorted(CASES) == sorted(LIMITS)
    for name, row in LIMITS.items():
        assert row.name == name and row.min <= row.max and row.meaning


def _values(row):
    """(value, taken): the ends, the values just outside, and for a rule that
    lists its values one between them that it does not list."""
    out = [(row.min, True), (row.max, True), (row.min - 1, False), (row.max + 1, False)]
    if row.values is not None:
        out.append((next(v for v in range(row.min, row.max) if v not in row.values), False))
    return out


def _run(argv):
    environment = dict(os.environ, KORVANE_VIRTUAL_SHOW="0")
    environment.pop("KORVANE_VIRTUAL_STATE", None)
    return subprocess.run(COMMAND + argv, capture_output=True, text=True, env=environment, timeout=60)


@pytest.mark.skipif(not COMMAND, reason="KORVANE_TOOL_VIRTUAL names the virtual board's command")
@pytest.mark.parametrize("name", sorted(CASES))
def test_the_command_reads_the_row(name):
    row, command = LIMITS[name], CASES[name][0]
    for value, taken in _values(row):
        done = _run(command(value))
        if taken:
            assert done.returncode != 2, (value, done.stderr)
            continue
        assert done.returncode == 2, (value, done.returncode, done.stderr)
        if name == "adcReference":  # compared as written, never as a number
            expected = "is not " + " or ".join(str(v) for v in row.values)
        elif row.values is not None and row.min <= value <= row.max:
            expected = "is not one of " + " ".join(str(v) for v in row.values)
        elif row.minWord:
            expected = "is not %d, %d, %s or %s" % (row.min, row.max, row.maxWord, row.minWord)
        else:
            expected = "is out of range (%d to %d)" % (row.min, row.max)
        assert expected in done.stderr, (value, done.stderr)


def _allowed(row):
    hexadecimal = row.notation == korvane.korvane_notation.hexadecimal
    show = (lambda v: "0x%02x" % v) if hexadecimal else str
    if row.values is not None:
        return ", ".join(show(v) for v in row.values[:-1]) + " or " + show(row.values[-1]), show
    return "%s to %s" % (show(row.min), show(row.max)), show


@pytest.mark.parametrize("name", sorted(CASES))
def test_python_reads_the_row(name):
    row, call = LIMITS[name], CASES[name][1]
    allowed, show = _allowed(row)
    for value, taken in _values(row):
        if taken:
            try:
                call(value)
            except korvane.DeviceError:
                pass  # taken; the virtual board has no device there
        else:
            with pytest.raises(korvane.UsageError) as refused:
                call(value)
            text = str(refused.value)
            if name == "level":
                assert "must be True, False, 0 or 1, not %d" % value in text
            else:
                assert ("must be %s" % allowed) in text and text.endswith("not " + show(value)), text
    board.clearViolations()  # values at the ends may be more than a chip there takes


CHECKED = sorted(n for n, case in CASES.items() if case[2] is not None)


@pytest.mark.parametrize("name", CHECKED)
def test_the_library_checks_as_the_row_says(name):
    row, refused = LIMITS[name], CASES[name][2]
    assert [refused(v) for v, _ in _values(row)] == [not taken for _, taken in _values(row)]
    board.clearViolations()
