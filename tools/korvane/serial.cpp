// korvane serial: text or bytes out of the serial port, or what arrives on
// it (korvane_serial).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// What arrives within the time-out: exit 0 with data (a whole line with
// --line), 3 when the time ran out first.
int receive(Invocation& in, const std::string& device, int baud) {
    // read takes no operand besides the word read itself.
    in.expectOperands(1, 1);
    if (in.has("newline")) throw UsageError("--newline is for sending");
    // Seconds become rounded milliseconds: "0.25" gives 250, "1.0004" gives 1000; the limit of
    // 2000000 s keeps the result below the largest 32-bit int.
    const int timeoutMs = static_cast<int>(in.decimalNumber(in.value("timeout", "1"), "--timeout", 0, 2000000) * 1000 + 0.5);
    const long count = in.integerOption("count", 4096, 1, 65536);
    korvane_serial port(device, baud);
    // A failed open shows here as setBaudrate returning a negative value.
    if (port.setBaudrate(baud) < 0) return failed(in, port, "open " + device);
    std::string text;
    bool complete = false;
    if (in.has("line")) {
        if (in.has("count")) throw UsageError("--count is for reads without --line");
        // rc 1 is taken as a whole line that still ends in its terminator.
        const int rc = port.readLine(text, timeoutMs);
        if (rc < 0) return failed(in, port, "read");
        complete = rc == 1;
        // The terminator ends the printed line instead.
        if (complete) text.pop_back();
        // A CR before the LF goes too, so "ok\r\n" prints "ok".
        if (complete && !text.empty() && text.back() == '\r') text.pop_back();
    } else {
        std::vector<unsigned char> buffer(static_cast<size_t>(count));
        const int got = port.read(buffer.data(), static_cast<int>(count), timeoutMs);
        if (got < 0) return failed(in, port, "read");
        text.assign(buffer.begin(), buffer.begin() + got);
        // Without --line any byte at all counts as data.
        complete = got > 0;
    }
    // Printed when text arrived or an empty line was complete; a timeout with nothing prints
    // nothing.
    if (!text.empty() || complete) {
        if (in.has("hex"))
            in.out.bytes("bytes", std::vector<unsigned char>(text.begin(), text.end()));
        else
            in.out.received("text", text);
    }
    // 3 marks a timeout, apart from 1 for a failed read and 2 for usage errors.
    return complete ? 0 : 3;
}

// At least one operand, with no upper limit: the first is read or the text to send.
int run(Invocation& in) {
    in.expectOperands(1, static_cast<size_t>(-1));
    const std::string device = in.value("device", "/dev/eser0");
    const korvane_limit& rates = korvane_limitOf(korvane_rule::serialBaud);
    const int baud = static_cast<int>(in.integerOption("baud", 9600, korvane_rule::serialBaud));
    // integerOption checked the row's min and max; takes also checks the listed rates, so a value
    // inside the range but not listed, such as 5000, is refused here.
    if (!rates.takes(baud)) throw UsageError("baud rate " + in.value("baud") + " is not one of " + listed(rates, " "));
    if (in.operand(0) == "read") return receive(in, device, baud);
    for (const char* option : {"timeout", "line", "count"})
        if (in.has(option)) throw UsageError("--" + std::string(option) + " is for read");
    std::vector<unsigned char> data;
    if (in.has("hex")) {
        // With --hex every operand, from the first, is bytes.
        data = in.hexBytes(0);
    } else {
        for (size_t i = 0; i < in.operands.size(); ++i) {
            // Operands joined by single blanks: "hello" "world" sends "hello world".
            if (i) data.push_back(' ');
            data.insert(data.end(), in.operands[i].begin(), in.operands[i].end());
        }
        if (in.has("newline")) {
            data.push_back('\r');
            data.push_back('\n');
        }
    }
    // An empty operand alone would leave nothing to send.
    if (data.empty()) throw UsageError("nothing to send");

    // The port is opened only after the data has been built and checked.
    korvane_serial port(device, baud);
    if (port.setBaudrate(baud) < 0) return failed(in, port, "open " + device);
    if (port.send(data.data(), static_cast<int>(data.size())) < 0) return failed(in, port, "send");
    return 0;
}

}  // namespace

const Command serialCommand = {
    "serial", "send or receive on the serial port",
    "Usage: korvane serial [OPTION]... TEXT...\n"
    "       korvane serial --hex [OPTION]... HEX...\n"
    "       korvane serial read [--timeout S] [--line] [OPTION]...\n"
    "Send TEXT (the operands joined by single blanks) or, with --hex, bytes in\n"
    "hexadecimal (0d, 0x0d or 0d0a) on the serial port, raw 8N1. With read,\n"
    "print what arrives within the time-out: exit status 0 when something came\n"
    "(with --line: a whole line), 3 when the time ran out first.\n"
    "  -d, --device PATH    the tty (default /dev/eser0)\n"
    "  -b, --baud RATE      300, 600, 1200, 2400, 4800, 9600 (default), 19200,\n"
    "                       38400 or 115200\n"
    "  -x, --hex            the operands are hexadecimal bytes; with read, print\n"
    "                       the bytes in hexadecimal\n"
    "  -n, --newline        end the text with CR LF\n"
    "  -t, --timeout S      read: seconds to wait (default 1, decimals allowed)\n"
    "  -l, --line           read: one line, up to LF; printed without CR LF\n"
    "  -c, --count N        read: stop after N bytes (default 4096)\n"
    "  -j, --json           sending prints nothing; read prints text or bytes\n"
    "  -h, --help           show this help\n",
    {{"device", 'd', true}, {"baud", 'b', true}, {"hex", 'x', false}, {"newline", 'n', false},
     {"timeout", 't', true}, {"line", 'l', false}, {"count", 'c', true}},
    run};

}  // namespace korvane_tool
