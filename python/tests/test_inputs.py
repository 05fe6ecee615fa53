"""Inputs from Python, on the virtual board: serial receive and GPIO edges
in the board's time, time-outs told apart from failures."""
import errno

import pytest

import korvane
import korvane.virtual as board


def test_reads_lines_and_bytes_and_tells_a_time_out():
    port = korvane.korvane_serial("/dev/eser0", 9600)
    board.serialInput(b"$GPGGA,1\r\nOK", 250000)
    assert port.readLine(100) == (0, b"")
    assert port.readLine(500) == (1, b"$GPGGA,1\r\n")
    assert port.read(4, 100) == b"OK"
    assert port.read(4, 100) == b"" and not port.fail()
    board.serialInput(b"a;b")
    assert port.readLine(10, b";") == (1, b"a;")
    assert port.flushInput() == 1
    assert port.read(1, 0) == b""


def test_a_failed_read_gives_none_and_the_cause():
    port = korvane.korvane_serial()
    board.serialInput(b"x")
    board.configure("fault read /dev/eser0 errno=EIO times=-1")
    assert port.read(1, 100) is None
    assert port.fail() and port.getErrorNumber() == errno.EIO
    board.serialInput(b"y\n", 1000)  # after the reopening's flush
    assert port.readLine(100) == (-1, b"")


def test_gpio_edges_wake_the_wait_and_time_outs_are_no_failure():
    gpio = korvane.korvane_gpio()
    assert gpio.pinMode(16, "in") == 1 and gpio.pinMode(17, "in") == 1
    board.scheduleGpioInput(16, 1, 250000)
    rc, event = gpio.waitForEdge(16, korvane.korvane_edge.rising, 1000)
    assert rc == 1
    assert (event.pin, event.edge, event.level, event.timeMicroseconds) == (16, korvane.korvane_edge.rising, 1, 250000)
    assert gpio.waitForEdges([16, 17], korvane.korvane_edge.both, 100) == (0, None)
    assert not gpio.fail()
    assert gpio.waitForEdge(18, korvane.korvane_edge.both, 100) == (-1, None)
    assert gpio.getErrorNumber() == errno.ENOENT


def test_character_device_lines():
    board.addGpioChip("relays", ["RELAY1", "DOOR"])
    relay = korvane.korvane_gpio_line()
    assert relay.requestOutput("RELAY1", 1) == 1 and board.gpioChipOutput(0, 0) == 1
    door = korvane.korvane_gpio_line()
    assert door.requestInput("gpiochip0:1", korvane.korvane_edge.both) == 1
    board.setGpioChipInput(0, 1, 1, 100000)
    rc, event = door.waitForEdge(500)
    assert rc == 1 and event.edge == korvane.korvane_edge.rising and event.timeMicroseconds == 100000
    assert door.waitForEdge(100) == (0, None) and not door.fail()
    relay.release()
    assert board.gpioChipOutput(0, 0) == -1


def test_python_gpio_waits_for_edges_and_iterates_them():
    with korvane.Gpio(pin=16) as button:
        board.scheduleGpioInput(16, 1, 250000)
        assert button.wait_for_edge("falling", timeout=0.1) is None  # the rising edge comes later
        assert button.wait_for_edge("rising", timeout=1) == korvane.Edge("rising", 1, 0.25)
        board.scheduleGpioInput(16, 0, 100000)
        board.scheduleGpioInput(16, 1, 200000)
        assert list(button.edges(timeout=0.5)) == [korvane.Edge("falling", 0, 0.35), korvane.Edge("rising", 1, 0.45)]
        board.scheduleGpioInput(16, 0, 100000)
        assert next(iter(button)).edge == "falling"
        for wrong in ({"edge": "up"}, {"timeout": -1}, {"timeout": "1"}, {"timeout": True}):
            with pytest.raises(korvane.UsageError):
                button.wait_for_edge(**wrong)
    with korvane.Gpio(pin=15, direction="out") as led, pytest.raises(korvane.DeviceError) as raised:
        led.wait_for_edge(timeout=0.1)  # the kernel takes no edge from an output
    assert raised.value.errno == errno.EIO and "gpio15/edge" in raised.value.cause
    board.clearViolations()
