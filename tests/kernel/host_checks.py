"""Checks one boot of the emulated board from the host's side.

    host_checks.py CONSOLE_LOG UART1_FILE TRACE_LOG QMP_OUTPUT

The console log holds what the guest printed (tests/kernel/init frames each
program's output); the rest is what the guest cannot fake: the bytes UART1
put on its line, the SPI and I2C transactions the emulated chips saw (QEMU's
trace log), and the GPIO5 data register read after the guest halted.
Prints one line per check and "kernel: N passed, M failed" (the guest's own
checks included); the exit status is 1 when anything failed.
"""
import re
import sys

# The display tool's frames (its manual's wire bytes): initialisation, then
# the clear instruction and the text.
INIT = [
    "f8 50 c0 40 e0",
    "fa 20 00",
    "f8 90 00 60 00 70 80 90 c0 d0 80 70 60 e0 a0 40 e0 10 c0 30 00 80 00",
]
CLEAR = "f8 80 00"


def text_frame(text):
    def half(bits):
        return sum(((bits >> i) & 1) << (7 - i) for i in range(4))
    return " ".join(["fa"] + [f"{half(b):02x} {half(b >> 4):02x}" for b in text.encode()])


# The programs /init runs, in order, with their expected output and status.
PROGRAMS = {
    "ziri204-help": ("This program was designed to easily interact with the dogm display.\n\n"
                     "-h Show this Help\n-w <STRING> write string to display\n-i initialize the display\n\n", 1),
    "ziri204-init": ("Init: Ok\n", 0),
    "ziri204-write": ("Write: Hi \n", 0),
    "ziri204-both": ("Init: Ok\nWrite: korvane \n", 0),
    "ziri204-missing": ("Init: Error\nWrite: Error\n", 0),
    "temperature": ("Temperature: -25.500 C (raw -204)\n", 0),
    "gpio_blink": ("button on pin 131 reads 0\n", 0),
    "serial_send": ("sent 22 bytes\n", 0),
    "dogm_text": ("dogm_text: shown\n", 0),
}
SPI_FRAMES = INIT + [CLEAR, text_frame("Hi")] + INIT + [CLEAR, text_frame("korvane")]
UART_BYTES = (b"hello from the board\r\n"
              + b"korvane\n\x00\xff\r\x11\x13\n" + b"baud\n" * 5 + b"end\n")

passed = 0
failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok host: {name}")
    else:
        failed += 1
        print(f"FAIL host: {name}" + (f": {detail}" if detail else ""))


def spi_frames(trace):
    """Bytes sent to the flash, one list per chip selection."""
    frames, current = [], None
    for line in trace:
        if line.startswith("m25p80_select"):
            if line.rstrip().endswith(" select"):
                current = []
            elif current is not None:
                frames.append(" ".join(current))
                current = None
        elif line.startswith("m25p80_transfer") and current is not None:
            current.append(f"{int(line.rsplit('tx ', 1)[1], 16):02x}")
    return frames


def i2c_transactions(trace):
    """("W"/"R", address, bytes) per transaction from start to finish."""
    transactions, current = [], None
    for line in trace:
        m = re.match(r"i2c_event (start|start_async|finish)\(addr:(0x[0-9a-f]+)\)", line)
        if m:
            if m.group(1) == "finish":
                if current:
                    transactions.append((current[0], current[1], " ".join(current[2])))
                current = None
            else:
                current = [None, int(m.group(2), 16), []]
            continue
        m = re.match(r"i2c_(send|recv) (?:send|recv)\(addr:0x[0-9a-f]+\) data:(0x[0-9a-f]+)", line)
        if m and current is not None:
            current[0] = "W" if m.group(1) == "send" else "R"
            current[2].append(f"{int(m.group(2), 16):02x}")
    return transactions


def contains(sequence, part):
    return any(sequence[i:i + len(part)] == part for i in range(len(sequence) - len(part) + 1))


def main():
    console_path, uart_path, trace_path, qmp_path = sys.argv[1:5]
    with open(console_path, "rb") as f:
        console = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    with open(uart_path, "rb") as f:
        uart = f.read()
    with open(trace_path) as f:
        trace = f.readlines()
    with open(qmp_path) as f:
        qmp = f.read()

    for name, (expected, status) in PROGRAMS.items():
        m = re.search(rf"^@@ begin {re.escape(name)}\n(.*?)^@@ end {re.escape(name)} status (\d+)$",
                      console, re.S | re.M)
        got = (m.group(1), int(m.group(2))) if m else None
        check(f"{name} prints its lines and ends with status {status}", got == (expected, status), repr(got))

    m = re.search(r"^@@ ziri204-missing took (\d+) ms$", console, re.M)
    check("ziri204 waits one second for the driver of a missing chip select",
          m is not None and 1000 <= int(m.group(1)) < 10000, m.group(0) if m else "no time printed")

    m = re.search(r"^@@ begin guest\n(.*?)^@@ end guest status (\d+)$", console, re.S | re.M)
    guest = re.search(r"^guest: (\d+) passed, (\d+) failed$", m.group(1), re.M) if m else None
    check("the guest's test program ran to its end", guest is not None and m.group(2) == ("1" if int(guest.group(2)) else "0"))
    global passed, failed
    if guest:
        passed += int(guest.group(1))
        failed += int(guest.group(2))
        for line in m.group(1).splitlines():
            if line.startswith("FAIL"):
                print(f"{line} (guest)")

    check("UART1 carried exactly the bytes sent, untranslated", uart == UART_BYTES, repr(uart))

    frames = spi_frames(trace)
    check("the flash saw the display tool's frames, one selection each", frames[:len(SPI_FRAMES)] == SPI_FRAMES,
          "; ".join(frames[:len(SPI_FRAMES)]))
    check("the JEDEC read held chip select across both transfers",
          any(f.split()[:1] == ["9f"] and len(f.split()) == 4 for f in frames))
    later = frames[len(SPI_FRAMES):]
    check("dogm_text's two lines went out as plain text frames",
          all(" ".join(f"{b:02x}" for b in text.encode()) in later for text in ("Hello", "board")))
    # The buffer of a 16-bit transfer holds the CPU's (little-endian) words;
    # each goes out high byte first.
    check("16-bit words: f8 80 00 00 went out as 80 f8 00 00", "80 f8 00 00" in later)

    i2c = i2c_transactions(trace)
    sensor = [(d, data) for d, address, data in i2c if address == 0x4F]
    check("the temperature example read register 0 as a write, then a separate read",
          sensor[:2] == [("W", "00"), ("R", "e6 80")], str(sensor[:2]))
    check("register writes and reads reached the sensor as single transactions",
          contains(sensor, [("W", "02 12 30"), ("W", "02"), ("R", "12 30")])
          and contains(sensor, [("W", "03"), ("R", "50 00")]))
    check("nothing but the sensor answered on the I2C bus", all(address == 0x4F for _, address, _ in i2c),
          str({address for _, address, _ in i2c}))

    m = re.search(r"^gpio5_dr (0x[0-9a-f]+)$", qmp, re.M)
    check("GPIO5 data register: pin 130 (GPIO5_IO02) left high", m is not None and int(m.group(1), 16) & 0x4,
          qmp.strip())
    check("GPIO5 data register: pin 131 (GPIO5_IO03) left high by the character device",
          m is not None and int(m.group(1), 16) & 0x8, qmp.strip())

    print(f"kernel: {passed} passed, {failed} failed")
    return 1 if failed or not guest else 0


if __name__ == "__main__":
    sys.exit(main())
