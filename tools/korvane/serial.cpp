// korvane serial: text or bytes out of the serial port (korvane_serial).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

const int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 115200};

int run(Invocation& in) {
    in.expectOperands(1, static_cast<size_t>(-1));
    const std::string device = in.value("device", "/dev/eser0");
    const int baud = static_cast<int>(in.integerOption("baud", 9600, 300, 115200));
    bool known = false;
    for (int r : kRates) known = known || r == baud;
    if (!known) throw UsageError("baud rate " + in.value("baud") + " is not one of 300 600 1200 2400 4800 9600 19200 38400 115200");
    std::vector<unsigned char> data;
    if (in.has("hex")) {
        data = in.hexBytes(0);
    } else {
        for (size_t i = 0; i < in.operands.size(); ++i) {
            if (i) data.push_back(' ');
            data.insert(data.end(), in.operands[i].begin(), in.operands[i].end());
        }
        if (in.has("newline")) {
            data.push_back('\r');
            data.push_back('\n');
        }
    }
    if (data.empty()) throw UsageError("nothing to send");

    korvane_serial port(device, baud);
    if (port.setBaudrate(baud) < 0) return failed(in, port, "open " + device);
    if (port.send(data.data(), static_cast<int>(data.size())) < 0) return failed(in, port, "send");
    return 0;
}

}  // namespace

const Command serialCommand = {
    "serial", "send text or bytes on the serial port",
    "Usage: korvane serial [OPTION]... TEXT...\n"
    "       korvane serial --hex [OPTION]... HEX...\n"
    "Send TEXT (the operands joined by single blanks) or, with --hex, bytes in\n"
    "hexadecimal (0d, 0x0d or 0d0a) on the serial port, raw 8N1.\n"
    "  -d, --device PATH    the tty (default /dev/eser0)\n"
    "  -b, --baud RATE      300, 600, 1200, 2400, 4800, 9600 (default), 19200,\n"
    "                       38400 or 115200\n"
    "  -x, --hex            the operands are hexadecimal bytes\n"
    "  -n, --newline        end the text with CR LF\n"
    "  -j, --json           accepted; sending prints nothing\n"
    "  -h, --help           show this help\n",
    {{"device", 'd', true}, {"baud", 'b', true}, {"hex", 'x', false}, {"newline", 'n', false}},
    run};

}  // namespace korvane_tool
