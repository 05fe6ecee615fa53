"""Parses one saved message with Python's email package for the tests.

Usage: mail_parse.py MESSAGE OUTDIR

Prints one tab-separated line per finding:
  header NAME VALUE        every header of the message (folding undone)
  decoded NAME VALUE       Subject, From and To with their encoded words decoded
  date-valid 0|1           the Date header parses as an RFC 5322 date with a zone
  defects N                defects the parser found
  body PATH                the text part's decoded bytes, CRLF read as LF
  attachment N NAME TYPE PATH   each attachment's decoded bytes
"""
import email
import email.header
import email.policy
import email.utils
import os
import sys

path, out = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.compat32)

for name, value in msg.items():
    print("header\t%s\t%s" % (name, " ".join(str(value).split("\r\n")).replace("\n", " ").replace("\t", " ")))

for name in ("Subject", "From", "To"):
    if msg[name] is not None:
        value = str(email.header.make_header(email.header.decode_header(msg[name])))
        print("decoded\t%s\t%s" % (name, value.replace("\r", " ").replace("\n", " ")))

try:
    when = email.utils.parsedate_to_datetime(msg["Date"])
    print("date-valid\t%d" % (when.tzinfo is not None))
except (TypeError, ValueError):
    print("date-valid\t0")

defects = len(msg.defects) + sum(len(p.defects) for p in msg.walk())
print("defects\t%d" % defects)

count = 0
for part in msg.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b""
    if part.get_content_disposition() == "attachment":
        count += 1
        target = os.path.join(out, "attachment-%d.bin" % count)
        with open(target, "wb") as f:
            f.write(data)
        print("attachment\t%d\t%s\t%s\t%s" % (count, part.get_filename(), part.get_content_type(), target))
    elif part.get_content_type() == "text/plain":
        target = os.path.join(out, "body.txt")
        with open(target, "wb") as f:
            f.write(data.replace(b"\r\n", b"\n"))
        print("body\t%s" % target)
