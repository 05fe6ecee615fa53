"""A user's board script run as a process on the virtual board, set up from
the environment as any virtual program is."""
import os
import subprocess

SCRIPT = '''
import sys
import korvane

sensor = korvane.korvane_module_lm75()
lcd = korvane.korvane_module_lcd()
lcd.init()
lcd.setcursor(1, 0)
lcd.string("T: %.1f C" % sensor.getTempFloat())
if sensor.fail():
    print("sensor:", sensor.getErrorMessage().strip(), file=sys.stderr)
    sys.exit(1)
print(korvane.korvane_smtp.__module__, sensor.getTemp())
'''


def test_board_script_runs_on_the_virtual_board(run_script, tmp_path):
    trace = tmp_path / "trace.log"
    r = run_script(SCRIPT, env={"KORVANE_VIRTUAL": "i2c 1 0x20 lcd; lm75 1 0x4f 204",
                                "KORVANE_VIRTUAL_TRACE": str(trace), "KORVANE_VIRTUAL_SHOW": "1"})
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["korvane._korvane_virtual", "25"]
    # The LCD's four lines are shown at exit, as for a C++ program.
    assert "T: 25.5 C" in r.stderr
    assert "</dev/i2c-1@0x4f>" in trace.read_text()


def test_failing_board_script_reports(run_script):
    r = run_script(SCRIPT, env={"KORVANE_VIRTUAL": "i2c 1 0x20 lcd; i2c 1 0x4f nack", "KORVANE_VIRTUAL_SHOW": "0"})
    assert r.returncode == 1
    assert "sensor: Error i2c receive" in r.stderr


def test_build_is_chosen_once(run_script):
    r = run_script("import korvane\nkorvane.korvane_spi\nimport korvane.virtual\n", env={"KORVANE_BOARD": ""})
    assert r.returncode != 0 and "already in use" in r.stderr
    r = run_script("import korvane; korvane.korvane_spi\n", env={"KORVANE_BOARD": "virtal"})
    assert r.returncode != 0 and "KORVANE_BOARD must be" in r.stderr


# The board's build, on the real OS: a device that is not there fails as it
# would on the board (nothing here touches a real device).
BOARD_SCRIPT = '''
import korvane
dev = korvane.korvane_i2c("/nonexistent/i2c-1", 0x48)
print(type(dev).__module__, dev.receive(2), dev.fail(), repr(dev.getErrorMessage()))
'''


def test_board_build_reports_a_missing_device(run_script):
    r = run_script(BOARD_SCRIPT, env={"KORVANE_BOARD": "board"})
    assert r.returncode == 0, r.stderr
    assert r.stdout == "korvane._korvane None True 'ERROR opening: /nonexistent/i2c-1\\n'\n"
