"""korvane.Mqtt against a real broker (mosquitto on loopback): publish,
subscribe with a callback or an iterator, the last will, and failures."""
import errno
import os
import signal
import subprocess
import sys

import pytest

import korvane


# Bounds that only end a hang: a loaded machine (a sanitizer build, both
# cores compiling) may need many seconds for what takes milliseconds alone.
PATIENCE = 60


def _until_acknowledged(client, ids):
    """Waits (bounded) until the broker has the messages: they are stored
    there (retained), not yet delivered to anyone."""
    for _ in range(PATIENCE * 10):
        if set(ids) <= client.acknowledged:
            return
        client.wait(0.1)
    pytest.fail("the broker did not take %s" % sorted(set(ids) - client.acknowledged))


def test_publish_and_subscribe_with_a_callback_and_an_iterator(mqtt_broker):
    with korvane.Mqtt("127.0.0.1", mqtt_broker.port) as board:
        sent = [board.publish("board/temperature", 25.5, retain=True),
                board.publish("board/relay/3", b"\x01", qos=0, retain=True),
                board.publish("board/relay/4", "off", retain=True)]
        _until_acknowledged(board, sent)

    relays = []
    with korvane.Mqtt("127.0.0.1", mqtt_broker.port, client_id="watcher") as watcher:
        watcher.subscribe("board/relay/+", relays.append)
        watcher.subscribe("board/temperature")
        # The retained messages come on subscribing; the callback takes the
        # relays, the iterator the rest.
        first = next(watcher.messages(timeout=PATIENCE))
        assert first == korvane.Message("board/temperature", b"25.5")
        for _ in range(PATIENCE * 10):
            if len(relays) >= 2:
                break
            watcher.wait(0.1)
        assert sorted(relays) == [korvane.Message("board/relay/3", b"\x01"), korvane.Message("board/relay/4", b"off")]


WILL = """
import sys
import korvane
client = korvane.Mqtt("127.0.0.1", int(sys.argv[1]), will=("board/status", "offline", 1, True),
                      birth=("board/status", "online", 1, True))
print("up", flush=True)
sys.stdin.read()
"""


def test_online_at_the_connection_and_the_last_will_when_the_board_dies(mqtt_broker, tmp_path):
    script = tmp_path / "board.py"
    script.write_text(WILL)
    interpreter = os.environ.get("KORVANE_TEST_PYTHON", sys.executable).split()
    board = subprocess.Popen(interpreter + [str(script), str(mqtt_broker.port)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, env=dict(os.environ, KORVANE_BOARD="virtual"))
    assert board.stdout.readline() == "up\n"
    with korvane.Mqtt("127.0.0.1", mqtt_broker.port) as watcher:
        watcher.subscribe("board/status")
        assert next(watcher.messages(timeout=PATIENCE)).payload == b"online"
        board.send_signal(signal.SIGKILL)  # no goodbye
        board.wait(timeout=PATIENCE)
        assert next(watcher.messages(timeout=PATIENCE)).payload == b"offline"
    board.stdin.close()
    board.stdout.close()


def test_failures_and_refusals():
    with pytest.raises(korvane.DeviceError) as raised:
        korvane.Mqtt("127.0.0.1", 1, timeout=2)  # nobody listens on port 1
    assert raised.value.errno == errno.ECONNREFUSED and "127.0.0.1" in raised.value.cause
    for wrong in ({"timeout": -1}, {"will": ("t",)}, {"will": ("t", "p", 2)}, {"birth": ("t", "p", 1, True, 0)}):
        with pytest.raises(korvane.UsageError):
            korvane.Mqtt("127.0.0.1", 1, **wrong)
