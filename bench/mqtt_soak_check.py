#!/usr/bin/python3
"""The messages a soak's subscriber recorded (bench/mqtt_soak.sh), checked.

Usage: mqtt_soak_check.py MESSAGES ROWS SOURCE...

MESSAGES holds one "RETAIN TOPIC PAYLOAD" line a message (mosquitto_sub -F
'%r %t %p'); the rows come on soak/b/SOURCE as korvane log --mqtt sends them,
JSON ending in "seq": N. For each SOURCE: every seq from 1 to ROWS seen (no
row lost); no row content (time, value, unit) under two seq numbers (no row
published twice as a new row); one content for each seq. Repeats of a seq are
allowed (at least once) and counted, the retained ones (sent again when the
subscriber subscribes anew) apart. Messages on probe/ and on the status topic
are left out. Exit status 0 when nothing is lost or duplicated.
"""
import re
import sys
from array import array

ROW = re.compile(rb'^([01]) soak/b/([^ ]+) (\{"time": .*), "seq": (\d+)\}$')


class Source:
    def __init__(self, rows):
        self.seen = bytearray(rows + 1)  # deliveries of each seq, up to 255
        self.content_of = array('q', bytes(8 * (rows + 1)))  # a hash of the first content of each seq
        self.seq_of = {}  # content -> the first seq it came with
        self.retained = 0
        self.renumbered = []  # (first seq, new seq)
        self.changed = []  # seq


def check(path, rows, names):
    sources = {name: Source(rows) for name in names}
    outside, status = [], 0
    with open(path, 'rb') as f:
        for line in f:
            line = line.rstrip(b'\n')
            if line.startswith(b'0 probe/'):
                continue
            if b' soak/b/status ' in line:
                status += 1
                continue
            m = ROW.match(line)
            name = m.group(2).decode() if m else None
            seq = int(m.group(4)) if m else 0
            if name not in sources or not 1 <= seq <= rows:
                outside.append(line[:120].decode(errors='replace'))
                continue
            s, content = sources[name], m.group(3)
            if not s.seen[seq]:
                s.content_of[seq] = hash(content)
            elif s.content_of[seq] != hash(content):
                s.changed.append(seq)
            s.seen[seq] = min(s.seen[seq] + 1, 255)
            s.retained += m.group(1) == b'1'
            first = s.seq_of.setdefault(content, seq)
            if first != seq:
                s.renumbered.append((first, seq))

    bad = bool(outside)
    print('status messages: %d' % status)
    for name in names:
        s = sources[name]
        lost = [seq for seq in range(1, rows + 1) if not s.seen[seq]]
        repeats = sum(max(c - 1, 0) for c in s.seen)
        print('%-6s messages %d, rows seen %d of %d, lost %d, repeats %d (%d retained ones on subscribing anew), '
              'duplicates with a new seq %d, a seq with two contents %d'
              % (name, sum(s.seen), rows - len(lost), rows, len(lost), repeats, s.retained, len(s.renumbered),
                 len(s.changed)))
        for what, items in (('lost', lost), ('duplicates with a new seq (first, new)', s.renumbered),
                            ('a seq with two contents', s.changed)):
            if items:
                print('  %s, the first: %s' % (what, items[:10]))
                bad = True
    if outside:
        print('not a row of these sources, or a seq outside 1..%d: %d, the first: %s' % (rows, len(outside), outside[:3]))
    return 1 if bad else 0


if __name__ == '__main__':
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1], int(sys.argv[2]), sys.argv[3:]))
