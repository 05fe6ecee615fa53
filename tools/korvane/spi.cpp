// korvane spi: bytes to a chip select and back (korvane_spi).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// Sends bytes given in hexadecimal on one SPI chip select and can read bytes back, printing what
// was read. run checks the options and operands first, then sets up a korvane_spi one setting at a
// time. It then makes exactly one of three transfers, chosen by whether there are bytes to send
// and a count to read. The largest count the spiCount rule allows also caps how many bytes may be
// sent.
const long kLargestTransfer = korvane_limitOf(korvane_rule::spiCount).max;

int run(Invocation& in) {
    // At the default of 11 no setCS call is made below, so the object keeps its own chip select.
    const int cs = static_cast<int>(in.integerOption("cs", 11, korvane_rule::spiChipSelect));
    // -1 marks an option that was not given: mode is applied when it is 0 or more, but bits and
    // speed only when above 0.
    const long mode = in.integerOption("mode", -1, korvane_rule::spiMode);
    const long speed = in.integerOption("speed", -1, korvane_rule::spiSpeed);
    const long bits = in.integerOption("bits", -1, korvane_rule::spiBits);
    const long readCount = in.integerOption("read", 0, korvane_rule::spiCount);
    std::vector<unsigned char> tx = in.hexBytes(0);
    // Both checks come before the korvane_spi is made, so a usage error is raised before any
    // setting is sent.
    if (tx.empty() && readCount == 0) throw UsageError("nothing to send: give hex bytes or --read N");
    if (static_cast<long>(tx.size()) > kLargestTransfer)
        throw UsageError("more than " + std::to_string(kLargestTransfer) + " bytes to send");

    korvane_spi spi;
    if (cs != 11 && spi.setCS(cs) < 0) return failed(in, spi, "open chip select " + std::to_string(cs));
    if (mode >= 0 && spi.setMode(static_cast<unsigned char>(mode)) < 0) return failed(in, spi, "set mode");
    if (in.has("lsb") && spi.setLSB(1) < 0) return failed(in, spi, "set least significant bit first");
    if (bits > 0 && spi.setLength(static_cast<unsigned char>(bits)) < 0) return failed(in, spi, "set word length");
    if (speed > 0 && spi.setSpeed(static_cast<unsigned int>(speed)) < 0) return failed(in, spi, "set speed");

    std::vector<unsigned char> rx(static_cast<size_t>(readCount));
    const int txLength = static_cast<int>(tx.size()), rxLength = static_cast<int>(readCount);
    // For example "9f --read 3" has one byte to send and three to read, so it takes the message
    // branch with lengths 1 and 3. Without --read the same byte goes through a plain send, and
    // with --read but no bytes it is a receive alone.
    if (readCount == 0) {
        if (spi.send(tx.data(), txLength) < 0) return failed(in, spi, "send");
    } else if (tx.empty()) {
        if (spi.receive(reinterpret_cast<char*>(rx.data()), rxLength) < 0) return failed(in, spi, "receive");
    } else if (spi.message(tx.data(), txLength, rx.data(), rxLength) < 0) {
        return failed(in, spi, "transfer");
    }
    // Only a read prints anything; a send alone succeeds silently with status 0.
    if (readCount > 0) in.out.bytes("received", rx);
    return 0;
}

}  // namespace

const Command spiCommand = {
    "spi", "send bytes to an SPI chip select, read bytes back",
    "Usage: korvane spi [OPTION]... HEX...\n"
    "       korvane spi --read N [OPTION]... [HEX]...\n"
    "Send bytes on /dev/spidev0.CS (the driver is loaded when the node is\n"
    "missing). HEX is one or more bytes in hexadecimal: 9f, 0x9f or 9f0102.\n"
    "With --read the bytes are sent and N bytes read back with chip select held,\n"
    "and printed as hex on one line.\n"
    "  -c, --cs CS          chip select (default 11)\n"
    "  -m, --mode MODE      SPI mode {spiMode}\n"
    "  -s, --speed HZ       clock in Hz\n"
    "  -b, --bits N         bits per word, {spiBits}\n"
    "  -l, --lsb            least significant bit first\n"
    "  -r, --read N         read N bytes ({spiCount}) after sending\n"
    "  -j, --json           print the result as a JSON object: received\n"
    "  -h, --help           show this help\n",
    {{"cs", 'c', true}, {"mode", 'm', true}, {"speed", 's', true}, {"bits", 'b', true}, {"lsb", 'l', false},
     {"read", 'r', true}},
    run};

}  // namespace korvane_tool
