#!/usr/bin/python3
"""A client that treats `korvane serve` as Home Assistant does.

    ha_client.py PORT PREFIX STEP...

It connects to the broker on 127.0.0.1:PORT, subscribes to homeassistant/#
and PREFIX/#, prints "ha_client: subscribed", and runs the steps in order.
It takes only what is published while it is subscribed (a retained copy
sent on subscribing is left out; see `retained`), so it is started before
the serve run it watches. Each wait is bounded (a hang is a failure, never
a pass); each failed check is one line "ha_client: FAILED STEP: why". A
failed wait ends the run. Exit status 0 when every check held, else 1.

Steps (B/N: board B's entity N; its state topic PREFIX/B/N):
  discover:B/N=COMPONENT      the discovery config of N, checked
  cleared:B/N=COMPONENT       its discovery config cleared (empty payload)
  state:B/N=VALUE             a state VALUE, after the one the last step met
  reading:B/N=VALUE           a sensor's JSON state with this value, checked
  never:B/N=VALUE             no state VALUE seen so far
  first:B                     the first message from board B is its status online
  online:B / offline:B        the board's status, after the last one met
  set:B/N=PAYLOAD             a command (QoS 1); later states only count
  flood:B/N=SIZE              a command of SIZE bytes
  announce                    homeassistant/status "online": every
                              discovery config seen comes again
  reconnected                 the broker went away and came back (prints
                              "ha_client: waiting for a reconnect" first)
  retained                    a second client sees every discovery config,
                              status and state of `state` steps seen last,
                              retained
Every state and status comes with QoS 1.
"""
import json
import os
import re
import sys
import threading
import time
import uuid

import paho.mqtt.client as mqtt

BOUND = 60  # seconds for any wait: only ends a hang on a loaded machine
ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d$")
COMMANDED = {"switch", "number", "text"}


class Seen:
    """Every message taken, in order, and waits on them."""

    def __init__(self):
        self.cond = threading.Condition()
        self.messages = []  # (topic, payload text, retained)
        self.qos = []  # each message's QoS, by index
        self.connects = 0
        self.drops = 0
        self.subscribed = 0

    def add(self, topic, payload, retained, qos=1):
        with self.cond:
            self.messages.append((topic, payload, retained))
            self.qos.append(qos)
            self.cond.notify_all()

    def count(self):
        with self.cond:
            return len(self.messages)

    def wait(self, found):
        """Waits until found() gives something other than None; None on time-out."""
        end = time.monotonic() + BOUND
        with self.cond:
            while True:
                result = found()
                if result is not None or time.monotonic() >= end:
                    return result
                self.cond.wait(end - time.monotonic())

    def after(self, topic, start, match):
        """The index of the first message on topic from start on that match() takes."""
        def found():
            for i in range(start, len(self.messages)):
                t, payload, retained = self.messages[i]
                if t == topic and not retained and match(payload):
                    return i
            return None
        return self.wait(found)


class Client:
    def __init__(self, port, prefix):
        self.prefix = prefix
        self.port = port
        self.seen = Seen()
        self.failures = 0
        self.cursor = {}  # topic -> index of the next message a step may take
        self.discovery = {}  # discovery topic -> its last config text
        self.seqs = {}  # state topic -> the last reading's seq
        self.states = set()  # the state topics of `state` steps
        # A session of its own that outlives a broker restart: an id no other
        # client, running or gone, has had.
        self.id = "ha-client-" + uuid.uuid4().hex
        self.mqtt = mqtt.Client(client_id=self.id, clean_session=False)
        self.mqtt.reconnect_delay_set(min_delay=1, max_delay=1)
        self.mqtt.on_connect = self.connected
        self.mqtt.on_disconnect = self.dropped
        self.mqtt.on_subscribe = self.acked
        self.mqtt.on_message = lambda c, u, m: self.seen.add(m.topic, self.text(m.payload), m.retain, m.qos)
        self.mqtt.connect("127.0.0.1", port)
        self.mqtt.loop_start()

    def connected(self, client, userdata, flags, rc):
        with self.seen.cond:
            self.seen.connects += 1
            self.seen.cond.notify_all()
        # A session the broker kept still holds the subscriptions (and the
        # messages queued for it); subscribing again would resend the retained ones.
        if flags.get("session present"):
            self.acked(client, userdata, 0, None)
        else:
            client.subscribe([("homeassistant/#", 1), (self.prefix + "/#", 1)])

    def dropped(self, client, userdata, rc):
        with self.seen.cond:
            self.seen.drops += 1
            self.seen.cond.notify_all()

    def acked(self, client, userdata, mid, granted):
        with self.seen.cond:
            self.seen.subscribed += 1
            self.seen.cond.notify_all()

    @staticmethod
    def text(payload):
        # Not UTF-8 is a failure of its own, seen in the states it spoils.
        return payload.decode("utf-8", "backslashreplace")

    def fail(self, step, why):
        print("ha_client: FAILED %s: %s" % (step, why), flush=True)
        self.failures += 1

    def check(self, step, condition, why):
        if not condition:
            self.fail(step, why)

    def publish(self, topic, payload, retain=False):
        self.mqtt.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    # Where a step starts on a topic: after what the last step there met.
    def next_on(self, step, topic, match):
        i = self.seen.after(topic, self.cursor.get(topic, 0), match)
        if i is None:
            seen = [p for t, p, r in self.seen.messages if t == topic and not r]
            self.fail(step, "nothing came on %s within %d s (seen there: %s)" % (topic, BOUND, seen[-5:]))
            return None
        self.cursor[topic] = i + 1
        return self.seen.messages[i][1]

    def discovery_topic(self, board, name, component):
        return "homeassistant/%s/korvane_%s_%s/config" % (component, board, name)

    def discover(self, step, board, name, component):
        topic = self.discovery_topic(board, name, component)
        text = self.next_on(step, topic, lambda p: p != "")
        if text is None:
            return False
        try:
            config = json.loads(text)
        except ValueError as e:
            self.fail(step, "not JSON (%s): %r" % (e, text))
            return True
        self.discovery[topic] = text
        state = "%s/%s/%s" % (self.prefix, board, name)
        want = {
            "unique_id": "korvane_%s_%s" % (board, name),
            "state_topic": state,
            "availability_topic": "%s/%s/status" % (self.prefix, board),
            "device": {"identifiers": ["korvane_" + board], "name": board},
        }
        if component in COMMANDED:
            want["command_topic"] = state + "/set"
        if component == "sensor":
            want["value_template"] = "{{ value_json.value }}"
        for key, value in want.items():
            self.check(step, config.get(key) == value, "%s is %r, not %r" % (key, config.get(key), value))
        self.check(step, isinstance(config.get("name"), str) and config["name"] != "", "no name: %r" % config)
        if "command_topic" not in want:
            self.check(step, "command_topic" not in config, "a command_topic: %r" % config.get("command_topic"))
        if component == "sensor":
            unit, expire = config.get("unit_of_measurement"), config.get("expire_after")
            self.check(step, isinstance(unit, str) and unit != "", "unit_of_measurement is %r" % unit)
            self.check(step, isinstance(expire, int) and expire > 0, "expire_after is %r" % expire)
        return True

    def reading(self, step, board, name, value):
        topic = "%s/%s/%s" % (self.prefix, board, name)
        previous = self.seqs.get(topic)

        def matches(p):
            try:
                return abs(float(json.loads(p)["value"]) - float(value)) < 0.0005
            except (ValueError, KeyError, TypeError):
                return True  # a state that is not a reading: taken, and told below
        text = self.next_on(step, topic, matches)
        if text is None:
            return False
        try:
            r = json.loads(text)
        except ValueError:
            self.fail(step, "not JSON: %r" % text)
            return True
        self.check(step, isinstance(r, dict) and sorted(r) == ["seq", "time", "unit", "value"],
                   "keys are not time, value, unit, seq: %r" % text)
        if not isinstance(r, dict):
            return True
        self.check(step, isinstance(r.get("time"), str) and ISO_TIME.match(r["time"]) is not None,
                   "time %r is not ISO 8601 with its UTC offset" % r.get("time"))
        self.check(step, isinstance(r.get("value"), (int, float)) and abs(r["value"] - float(value)) < 0.0005,
                   "value %r is not %s" % (r.get("value"), value))
        seq = r.get("seq")
        self.check(step, isinstance(seq, int) and seq > (previous or 0),
                   "seq %r does not follow %r" % (seq, previous))
        config = self.discovery.get(self.discovery_topic(board, name, "sensor"))
        if config:
            unit = json.loads(config).get("unit_of_measurement")
            self.check(step, r.get("unit") == unit, "unit %r, discovery says %r" % (r.get("unit"), unit))
        if isinstance(seq, int):
            self.seqs[topic] = seq
        return True

    def first(self, step, board):
        """The first message taken from the board is its status "online"."""
        def ours(topic):
            return topic.startswith("%s/%s/" % (self.prefix, board)) or "/korvane_%s_" % board in topic
        found = self.seen.wait(lambda: next(((t, p) for t, p, r in self.seen.messages if ours(t) and not r), None))
        status = ("%s/%s/status" % (self.prefix, board), "online")
        self.check(step, found == status, "the first message is %r, not %r" % (found, status))
        return found is not None

    def announce(self, step):
        start = self.seen.count()
        self.publish("homeassistant/status", "online")
        for topic, text in sorted(self.discovery.items()):
            if self.seen.after(topic, start, lambda p, text=text: p == text) is None:
                self.fail(step, "%s was not sent again" % topic)
                return False
        return True

    def reconnected(self, step):
        with self.seen.cond:
            drops, subscribed = self.seen.drops, self.seen.subscribed
        print("ha_client: waiting for a reconnect", flush=True)
        back = self.seen.wait(
            lambda: True if self.seen.drops > drops and self.seen.subscribed > subscribed else None)
        if back is None:
            self.fail(step, "the broker did not go away and come back within %d s" % BOUND)
        return back is not None

    def retained(self, step):
        """A second client's view: what the broker keeps for a newcomer."""
        kept = Seen()
        other = mqtt.Client(client_id=self.id + "-retained")
        other.on_message = lambda c, u, m: kept.add(m.topic, self.text(m.payload), m.retain)
        other.on_connect = lambda c, u, f, rc: c.subscribe([("homeassistant/#", 1), (self.prefix + "/#", 1)])
        other.on_subscribe = lambda c, u, mid, g: c.publish(self.prefix + "/ha-client-probe", "probe", qos=1)
        other.connect("127.0.0.1", self.port)
        other.loop_start()
        # The broker sends the retained messages right after the subscription's
        # acknowledgement, so they are all in by the time the probe comes back.
        probe = kept.wait(lambda: True if any(t.endswith("/ha-client-probe") for t, p, r in kept.messages) else None)
        other.disconnect()
        other.loop_stop()
        if probe is None:
            self.fail(step, "the probe did not come back")
            return False
        last = {}
        for topic, payload, retained in self.seen.messages:
            if (topic.startswith("homeassistant/") and topic.endswith("/config")
                    or topic.startswith(self.prefix + "/") and topic.endswith("/status") or topic in self.states):
                last[topic] = payload
        held = {t: p for t, p, r in kept.messages if r}
        for topic, payload in sorted(last.items()):
            if payload != "":
                self.check(step, held.get(topic) == payload,
                           "%s retained %r, last published %r" % (topic, held.get(topic), payload))
            else:
                self.check(step, topic not in held, "%s still retained %r" % (topic, held.get(topic)))
        return True

    def run(self, steps):
        if self.seen.wait(lambda: True if self.seen.subscribed else None) is None:
            self.fail("subscribe", "no subscription acknowledged within %d s" % BOUND)
            return 1
        print("ha_client: subscribed", flush=True)
        for step in steps:
            failures = self.failures
            kind, _, rest = step.partition(":")
            target, _, value = rest.partition("=")
            board, _, name = target.partition("/")
            state = "%s/%s/%s" % (self.prefix, board, name)
            if kind == "discover":
                going = self.discover(step, board, name, value)
            elif kind == "cleared":
                going = self.next_on(step, self.discovery_topic(board, name, value), lambda p: p == "") is not None
            elif kind == "state":
                self.states.add(state)
                going = self.next_on(step, state, lambda p: p == value) is not None
            elif kind == "reading":
                going = self.reading(step, board, name, value)
            elif kind == "never":
                seen = [p for t, p, r in self.seen.messages if t == state and not r]
                going = True
                self.check(step, value not in seen, "%s was %s (states seen: %s)" % (state, value, seen))
            elif kind == "first":
                going = self.first(step, board)
            elif kind in ("online", "offline"):
                going = self.next_on(step, "%s/%s/status" % (self.prefix, board), lambda p: p == kind) is not None
            elif kind in ("set", "flood"):
                # What was published before the command is not its answer.
                with self.seen.cond:
                    self.cursor[state] = len(self.seen.messages)
                # The argument's own bytes, UTF-8 or not.
                self.publish(state + "/set", os.fsencode(value) if kind == "set" else b"x" * int(value))
                going = True
            elif kind == "announce":
                going = self.announce(step)
            elif kind == "reconnected":
                going = self.reconnected(step)
            elif kind == "retained":
                going = self.retained(step)
            else:
                self.fail(step, "no such step")
                going = False
            if not going:
                break
            if self.failures == failures:
                print("ha_client: passed %s" % (step if len(step) < 80 else step[:77] + "..."), flush=True)
        self.mqtt.loop_stop()
        self.mqtt.disconnect()
        for (topic, payload, retained), qos in zip(self.seen.messages, self.seen.qos):
            if topic.startswith(self.prefix + "/") and "/ha-client-probe" not in topic and not topic.endswith("/set"):
                if qos != 1:
                    self.fail("qos", "%s %r came with QoS %d, not 1" % (topic, payload, qos))
                    break
        return 1 if self.failures else 0


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    return Client(int(argv[1]), argv[2]).run(argv[3:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
