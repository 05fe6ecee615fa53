// korvane i2c: raw transfers with one slave (korvane_i2c).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// The largest count the i2cCount rule allows. It bounds how many hex operands a write may take,
// and the same rule bounds how many bytes a read may ask for.
const long kLargestTransfer = korvane_limitOf(korvane_rule::i2cCount).max;

// Every operand is parsed and checked before korvane_i2c is made, so a usage error never reaches
// the bus. After that comes exactly one transfer, and only a read prints anything.
int run(Invocation& in) {
    const std::string action = in.action({"write", "read", "write-reg", "read-reg"});
    const std::string device = in.i2cDevice();
    const int address = in.i2cAddress(-1);
    int reg = -1;
    long count = 0;
    std::vector<unsigned char> data;
    if (action == "write") {
        // Operand 0 is the action, so a write needs at least one hex operand and at most
        // kLargestTransfer of them. write-reg allows one more operand, for REG.
        in.expectOperands(2, 1 + kLargestTransfer);
        // The bytes come from operand 1 onward. One operand such as 3f0102 can yield several
        // bytes, so the operand limit above does not bound the byte count.
        data = in.hexBytes(1);
    } else if (action == "write-reg") {
        in.expectOperands(3, 2 + kLargestTransfer);
        reg = static_cast<int>(in.integer(in.operand(1), "register", korvane_rule::i2cRegister));
        data = in.hexBytes(2);
    } else if (action == "read") {
        in.expectOperands(2, 2);
        count = in.integer(in.operand(1), "count", korvane_rule::i2cCount);
    } else {
        in.expectOperands(3, 3);
        reg = static_cast<int>(in.integer(in.operand(1), "register", korvane_rule::i2cRegister));
        count = in.integer(in.operand(2), "count", korvane_rule::i2cCount);
    }
    // This checks the byte count the operand check cannot see. With a limit of N, a single operand
    // holding N+1 bytes passes expectOperands but is refused here.
    if (static_cast<long>(data.size()) > kLargestTransfer)
        throw UsageError("more than " + std::to_string(kLargestTransfer) + " bytes to write");

    korvane_i2c i2c(device, address);
    const int length = static_cast<int>(data.size());
    // Writes leave count at 0, so this buffer is empty for them.
    std::vector<unsigned char> received(static_cast<size_t>(count));
    // The plain actions leave reg at -1. Only the register forms use r, and for them reg has
    // passed the i2cRegister rule.
    const unsigned char r = static_cast<unsigned char>(reg);
    if (action == "write") {
        if (i2c.send(data.data(), length) < 0) return failed(in, i2c, "write");
    } else if (action == "write-reg") {
        if (i2c.send(r, data.data(), length) < 0) return failed(in, i2c, "write register");
    } else if (action == "read") {
        if (i2c.receive(received.data(), static_cast<int>(count)) < 0) return failed(in, i2c, "read");
    } else if (i2c.receive(r, received.data(), static_cast<int>(count)) < 0) {
        return failed(in, i2c, "read register");
    }
    // Writes have count 0, so only reads print here. A read with a count of 0 prints nothing as
    // well.
    if (count > 0) in.out.bytes("received", received);
    return 0;
}

}  // namespace

// This entry registers the command. The {i2cAddress} in the help text matches a korvane_rule name,
// and the options are the shared I2C set.
const Command i2cCommand = {
    "i2c", "write and read bytes and registers of an I2C slave",
    "Usage: korvane i2c --address ADDR [OPTION]... write HEX...\n"
    "       korvane i2c --address ADDR [OPTION]... write-reg REG HEX...\n"
    "       korvane i2c --address ADDR [OPTION]... read N\n"
    "       korvane i2c --address ADDR [OPTION]... read-reg REG N\n"
    "Transfers with one 7-bit slave through i2c-dev. HEX is one or more bytes\n"
    "in hexadecimal (3f, 0x3f or 3f0102); REG and ADDR are numbers (decimal or\n"
    "0x hexadecimal). The register forms send REG first; read-reg then reads N\n"
    "bytes from it. What was read is printed as hex on one line.\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the slave address, {i2cAddress} (required)\n"
    "  -j, --json           print the result as a JSON object: received\n"
    "  -h, --help           show this help\n",
    i2cOptions(),
    run};

}  // namespace korvane_tool
