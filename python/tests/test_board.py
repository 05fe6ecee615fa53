"""The board's interfaces and the modules from Python, on the virtual board:
the main path of each family, then one failure per family."""
import errno
import threading

import pytest

import korvane
import korvane.virtual as board


def test_spi_sends_frames_and_reads_back():
    # Chip select 5 holds no chip model: any bytes are fine there.
    board.setSpidev(5, board.NodeState.Present)
    spi = korvane.korvane_spi()
    assert spi.setCS(5) == 1
    assert spi.setSpeed(100000) == 1 and spi.getSpeed() == 100000
    assert spi.setLength(8) == 1
    assert spi.send(b"\xf8\x80\x00") == 1
    board.queueSpiAnswer(5, b"\x12\x34\x56")
    assert spi.message(bytearray(b"\x9f"), 3) == b"\x12\x34\x56"
    assert spi.receive(2) == b"\x00\x00"
    assert not spi.fail()
    assert board.spiMessages(5)[:2] == [b"\xf8\x80\x00", b"\x9f"]
    assert "SPI_IOC_MESSAGE(1), [{tx=[f8 80 00], len=3}]) = 3" in board.traceText()


def framed(data, rs):
    """A frame of the 4 x 20 display: start byte with RS, then each byte's
    nibbles, lowest bit first, in the high half of a byte of their own."""
    out = bytearray([0xF8 | (0x02 if rs else 0)])
    for d in data:
        for nibble in (d & 0x0F, d >> 4):
            out.append(int("{:04b}".format(nibble)[::-1], 2) << 4)
    return bytes(out)


def test_framed_display_shows_what_was_sent():
    spi = korvane.korvane_spi()
    assert spi.send(framed(b"\x01", rs=False)) == 1
    assert spi.send(framed(b"Hi", rs=True)) == 1
    shown = board.framedDisplay()
    assert shown.errors == []
    assert shown.lines[0] == "Hi".ljust(20) and shown.address == 2


def test_gpio_and_the_two_line_display():
    board.attachDogmDisplay(11, 14)
    board.setGpioInput(16, 1)
    gpio = korvane.korvane_gpio()
    assert gpio.pinMode(15, "out") == 1 and gpio.digitalWrite(15, 1) == 1
    assert board.gpioDirection(15) == "out" and board.gpioValue(15) == 1
    assert gpio.pinMode(16, "in") == 1 and gpio.digitalRead(16) == 1

    display = korvane.korvane_module_dogm()
    assert display.init() == 1
    assert display.print("Hello", 2, 3) == 1
    assert board.dogmDisplay().lines[1] == "   Hello        "
    assert not display.fail()


def test_i2c_modules():
    board.setLm75Temperature(204)
    sensor = korvane.korvane_module_lm75()
    assert sensor.getTempFloat() == 25.5 and sensor.getTemp() == 25 and sensor.getValue() == 204

    dev = korvane.korvane_i2c(0x4F)
    assert dev.receive(0x00, 2) == b"\x19\x80"
    assert dev.send(0x00) == 1 and dev.receive(2) == b"\x19\x80"

    io = korvane.korvane_module_pca9555()
    assert io.pinMode(9, "out") == 1 and io.digitalWrite(9, 1) == 1 and io.readState(9) == 1
    assert board.pca9555().output[1] & 0x02

    board.placeI2cChip(0x20, "relay")
    relays = korvane.korvane_module_relay()
    assert relays.switchPin(3, 1) == 1 and relays.readState(3) == 1
    assert board.relays()[2] and not board.relays()[0]

    board.placeI2cChip(0x20, "lcd")
    lcd = korvane.korvane_module_lcd()
    assert lcd.init() == 1 and lcd.setcursor(2, 0) == 1 and lcd.string("Hello") == 1
    assert board.lcd().lines[1] == "Hello".ljust(20)
    assert board.elapsedMicroseconds() > 0  # the LCD's waits went by in virtual time


def test_stepper_dac_and_adc_modules():
    board.placeTmc222(0x61)
    step = korvane.korvane_module_step()
    step.setAddress(0x61)
    assert [step.setIrun(12), step.setIhold(2), step.setVmax(6), step.setVmin(1)] == [1, 1, 1, 1]
    assert step.setMotorParam() == 1 and step.drive(200) == 1
    assert step.getActualPosition() == 200
    chip = board.tmc222(0x61)
    assert (chip.irun, chip.ihold, chip.vmax, chip.vmin) == (12, 2, 6, 1)
    assert len(step.readTMC(8)) == 8

    dac = korvane.korvane_module_dac()
    dac.writeAll(0, 1024, 2048, 4095)
    dac.writeEeprom(3, 3000)
    assert not dac.fail() and dac.read(3) == 3000
    assert [c.value for c in board.dac().output] == [0, 1024, 2048, 3000]
    assert board.dac().eeprom[3].value == 3000

    board.setAdcModuleInput(3, 128)
    adc = korvane.korvane_module_adc()
    assert adc.getValue(3) == 128
    assert adc.getVoltage(3) == 128 * 2500 // 255
    assert adc.setReference(0) == 1 and adc.getVoltage(3) == 128 * 3300 // 255
    assert board.adcModule().positive == 3


def test_serial_on_chip_adc_pwm_and_csv(tmp_path, capfd):
    port = korvane.korvane_serial("/dev/eser0", 115200)
    assert port.send(b"hi\r\n") == 1 and not port.fail()
    assert board.serialSent() == b"hi\r\n"

    board.setOnChipAdcValue(0, 512)
    adc = korvane.korvane_adc()
    assert adc.getValue(0) == 512 and adc.getVoltage(0) == 512 * 3300 // 1024
    pwm = korvane.korvane_pwm()
    pwm.setClock(1)
    pwm.setValue(50)
    assert board.pwmDuty() == "7ff"

    path = tmp_path / "log.csv"
    log = korvane.korvane_csv(str(path))
    assert log.addRow("time", korvane.numberToString(1650)) == 0
    assert log.addRow() == 0
    assert log.addRow(*["x"] * 300, None) == 0
    assert path.read_bytes() == b'"time";"1650";\r\n\r\n' + b'"x";' * 300 + b'"";\r\n'
    log.delimiterField()
    log.delimiterColumn(",")
    log.addRow("a", "b")
    assert path.read_bytes().endswith(b"a,b,\r\n")
    # append keeps what a log already holds; open empties it.
    before = path.read_bytes()
    again = korvane.korvane_csv()
    assert again.append(str(path)) == 0
    again.addRow("c")
    assert path.read_bytes() == before + b'"c";\r\n'
    assert again.open(str(path)) == 0 and path.read_bytes() == b""
    # A field delimiter inside a field is doubled.
    again.addRow('say "hi"')
    assert path.read_bytes() == b'"say ""hi""";\r\n'


def test_helpers():
    assert korvane.korvane_version() == korvane.KORVANE_VERSION_STRING == "%d.%d.%d" % (
        korvane.KORVANE_VERSION_MAJOR, korvane.KORVANE_VERSION_MINOR, korvane.KORVANE_VERSION_PATCH)
    assert korvane.stringToNumber("  -42abc") == -42
    assert korvane.hexstringToNumber("0x1F") == 31
    assert korvane.numberToString(-7) == "-7"
    assert korvane.base64_encode(b"\x00\xff\x10") == "AP8Q"
    assert korvane.base64_decode("AP8Q") == b"\x00\xff\x10"
    assert korvane.BOUNDARY_TEXT == "__MESSAGE__ID__54yg6f6h6y456345"
    assert len(korvane.base64_chars) == 64


def test_buffers_take_any_bytes_like_object_and_refuse_others():
    board.setSpidev(5, board.NodeState.Present)
    spi = korvane.korvane_spi()
    spi.setCS(5)
    assert spi.send(memoryview(b"\x01\x02")) == 1
    for wrong in ("text", memoryview(b"abcd")[::2], memoryview(bytes(4)).cast("H")):
        with pytest.raises(TypeError):
            spi.send(wrong)
    with pytest.raises(ValueError):
        spi.receive(-1)


# One failure per family: the fail flag and the text, as in C++.
def _spi_missing():
    board.setSpidev(11, board.NodeState.Absent)
    spi = korvane.korvane_spi()
    return spi, spi.send(b"\x00") == -1 and spi.receive(1) is None


def _gpio_without_sysfs():
    board.setGpioSupport(False)
    gpio = korvane.korvane_gpio()
    return gpio, gpio.pinMode(15, "out") == -1 and gpio.digitalRead(15) == -1


def _gpio_edge_nothing_scheduled():
    gpio = korvane.korvane_gpio()
    return gpio, gpio.pinMode(16, "in") == 1 and gpio.waitForEdge(16, korvane.korvane_edge.both, -1) == (-1, None)


def _lm75_unplugged():
    board.setI2cAcknowledge(0x4F, False)
    sensor = korvane.korvane_module_lm75()
    return sensor, sensor.getTemp() == 0


def _i2c_read_fault():
    board.injectFault(board.Fault(op=board.Op.Read, path="/dev/i2c-1", error=errno.EIO))
    dev = korvane.korvane_i2c(0x4F)
    return dev, dev.receive(2) is None


def _adc_module_bad_input():
    adc = korvane.korvane_module_adc()
    return adc, adc.getValue(9) == -1


def _serial_missing():
    board.setSerialPresent(False)
    port = korvane.korvane_serial()
    return port, port.send(b"x") == -1


def _on_chip_adc_missing():
    board.setOnChipAdc(board.NodeState.Absent)
    adc = korvane.korvane_adc()
    return adc, adc.getValue(0) == -1


def _dac_bad_channel():
    dac = korvane.korvane_module_dac()
    return dac, dac.read(4) == -1


# family: (the failing calls, the C++ text, errno, cause)
FAILURES = {
    "spi": (_spi_missing, "", errno.ENOENT, "open /dev/spidev0.11: No such file or directory"),
    "gpio": (_gpio_without_sysfs, "", errno.ENOENT, "open /sys/class/gpio/gpio15/value: No such file or directory"),
    "gpio edge wait": (_gpio_edge_nothing_scheduled, "", errno.EDEADLK,
                       "poll /sys/class/gpio/gpio16/value: nothing can change the input again on the virtual board"),
    "lm75": (_lm75_unplugged, "Error i2c receive\n", errno.ENXIO,
             "write 0x4f on /dev/i2c-1: No such device or address"),
    "i2c": (_i2c_read_fault, "i2c read error! Address: 79 dev file: /dev/i2c-1\n", errno.EIO,
            "read 0x4f on /dev/i2c-1: Input/output error"),
    "adc module": (_adc_module_bad_input, "ADC input 9 does not exist (inputs are 1 to 8)", 0,
                   "ADC input 9 does not exist (inputs are 1 to 8)"),
    "serial": (_serial_missing, "ERROR opening: /dev/eser0\n", errno.ENOENT,
               "open /dev/eser0: No such file or directory"),
    "on-chip adc": (_on_chip_adc_missing, "", errno.ENOENT, "open /dev/lpc313x_adc: No such file or directory"),
    "dac": (_dac_bad_channel, "DAC channel 4 does not exist (channels are 0 to 3)", 0,
            "DAC channel 4 does not exist (channels are 0 to 3)"),
}


@pytest.mark.parametrize("family", FAILURES)
def test_failures_set_the_flag_text_and_cause(family):
    action, text, number, cause = FAILURES[family]
    device, failed_as_expected = action()
    assert failed_as_expected
    assert device.fail()
    assert device.getErrorMessage() == text
    assert (device.getErrorNumber(), device.getErrorCause()) == (number, cause)


def test_pwm_failure_has_a_cause():
    board.injectFault(board.Fault(op=board.Op.Open, path="/dev/lpc313x_pwm", error=errno.EACCES))
    pwm = korvane.korvane_pwm()
    pwm.setClock(2)
    assert pwm.fail() and pwm.getErrorNumber() == errno.EACCES
    assert pwm.getErrorCause() == "open /dev/lpc313x_pwm: Permission denied"
    pwm.setClock(2)
    assert not pwm.fail() and pwm.getErrorCause() == "" and board.pwmClock() == "clk2"


def test_stepper_failure_leaves_its_text():
    step = korvane.korvane_module_step()
    step.setAddress(0x61)  # nothing there
    assert step.runInit() == -1 and step.readTMC(2) is None
    assert step.getErrorMessage() in ("i2c.send Error", "i2c.receive Error")
    assert step.getErrorNumber() == errno.ENXIO and "0x61 on /dev/i2c-1" in step.getErrorCause()
    assert step.setIrun(16) == -1


def test_csv_file_that_cannot_be_made(tmp_path):
    log = korvane.korvane_csv()
    assert log.syncRows(100) == 0
    missing = tmp_path / "missing" / "log.csv"
    assert log.open(str(missing)) == -1
    # As in C++: a row that cannot reach the file is -1 with its cause.
    assert log.addRow("a") == -1 and log.fail()
    assert log.getErrorNumber() == errno.ENOENT
    assert log.getErrorCause() == "open %s: No such file or directory" % missing


def test_protocol_violations_are_recorded_and_strict_fails_them():
    adc = korvane.korvane_i2c(0x48)
    assert adc.send(0x80) == 1  # the ADC's control byte wants its low bits set
    [v] = board.violations()
    assert (v.path, v.address, v.bytes) == ("/dev/i2c-1", 0x48, b"\x80")
    assert "0x80" in v.rule and v.line in board.traceText()
    board.clearViolations()
    board.setStrict(True)
    assert adc.send(0x80) == -1 and adc.getErrorNumber() == errno.EIO
    assert len(board.violations()) == 1
    board.clearViolations()


def test_bad_fault_is_refused():
    with pytest.raises(ValueError):
        board.injectFault(board.Fault(error=-1))
    with pytest.raises(ValueError):
        board.configure("spidev 11 absnet")


def test_threads_share_the_board():
    """Device calls release the GIL: two threads drive the board at once."""
    board.setLm75Temperature(204)
    results = {"temperatures": [], "writes": []}

    def read():
        sensor = korvane.korvane_module_lm75()
        results["temperatures"] += [sensor.getTempFloat() for _ in range(300)]

    def blink():
        gpio = korvane.korvane_gpio()
        gpio.pinMode(15, "out")
        results["writes"] += [gpio.digitalWrite(15, i % 2) for i in range(300)]

    threads = [threading.Thread(target=read), threading.Thread(target=blink)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results["temperatures"] == [25.5] * 300 and results["writes"] == [1] * 300
    assert board.gpioValue(15) == 1
