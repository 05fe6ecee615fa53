"""The outbox against the tests' local aiosmtpd: enqueue time per message,
flush throughput (one connection per message) and the flush's peak RSS for
100 and 1,000 queued messages; the RSS must not grow with the queue.

Usage: /usr/bin/python3 bench/outbox_rate.py [BUILD_DIR]
(BUILD_DIR built with -DKORVANE_BUILD_BENCH=ON; default build-bench)
"""
import os
import subprocess
import tempfile

import local_mail

build = local_mail.build_dir()
with tempfile.TemporaryDirectory() as work:
    saved = os.path.join(work, "saved")
    os.mkdir(saved)
    with local_mail.server(saved) as port:
        rows = []
        for count in (100, 1000):
            spool = os.path.join(work, "spool-%d" % count)
            out = subprocess.run([os.path.join(build, "outbox_bench"), "127.0.0.1", port, local_mail.LOGIN,
                                  local_mail.PASSWORD, spool, str(count)],
                                 check=True, capture_output=True, text=True).stdout.split()
            rows.append(dict(zip(out[0::2], out[1::2])))
for row in rows:
    print("%5s queued: enqueue %s us (median), %s us (p99); flush %s s, %s messages/s; flush peak RSS %s KiB"
          % (row["count"], row["enqueue_us_median"], row["enqueue_us_p99"], row["flush_s"], row["messages_per_s"],
             row["flush_peak_rss_kib"]))
growth = int(rows[1]["flush_peak_rss_kib"]) - int(rows[0]["flush_peak_rss_kib"])
print("flush peak RSS, 1000 against 100 queued: %+d KiB" % growth)
