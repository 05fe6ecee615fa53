// korvane_i2c on the virtual board: the power-on bus has a PCA9555 at 0x20
// and an LM75 at 0x4F; 0x21 is empty.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <vector>

namespace {

using korvane_test::traceLines;
using korvane_virtual::Fault;
using korvane_virtual::Op;

class I2c : public korvane_test::VirtualBoard {};

// Derives from korvane_test::VirtualBoard, so each test runs on the virtual board and reads its
// trace and event lists; this first test expects no open event at all, so the lists start empty.
TEST_F(I2c, NoAddressSetFailsEveryTransferWithoutOpening) {
    // A default-constructed object reports address -1, and both transfer forms then fail on the
    // missing address before any open, which the empty open list proves.
    korvane_i2c dev;
    EXPECT_EQ(dev.getAddress(), -1);
    unsigned char b[2] = {0, 0};
    EXPECT_EQ(dev.send(0x01), -1);
    EXPECT_TRUE(dev.fail());
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR slave address is not set\n");
    EXPECT_EQ(dev.receive(0, b, 2), -1);
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR slave address is not set\n");
    EXPECT_TRUE(korvane_virtual::eventsOf("open").empty());
}

TEST_F(I2c, MissingDeviceFileIsReportedAndTriedAgainAtTheNextTransfer) {
    // Construction with a missing path does not fail by itself: setAddress and then send each try
    // the open again, which gives the two open events counted below.
    korvane_i2c dev("/dev/i2c-7", 0x20);
    EXPECT_EQ(dev.setAddress(0x20), -1);
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR opening: /dev/i2c-7\n");
    EXPECT_EQ(dev.send(0x00), -1);
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR opening: /dev/i2c-7\n");
    EXPECT_EQ(korvane_virtual::eventsOf("open", "/dev/i2c-7").size(), 2u);

    // Once the bus exists, the same object gets through.
    korvane_virtual::setI2cBus(7, true);
    korvane_virtual::placeI2cChip(0x20, "pca9555", 7);
    EXPECT_EQ(dev.send(0x00), 1);
    EXPECT_FALSE(dev.fail());
}

TEST_F(I2c, SetAddressOpensAndBindsAtOnce) {
    korvane_i2c dev;
    // A default object opens /dev/i2c-1 and binds 72 (0x48), returning 0 with no chip there, since
    // I2C_SLAVE only records the address.
    EXPECT_EQ(dev.setAddress(72), 0);  // nothing there: binding does not touch the bus
    EXPECT_EQ(dev.getAddress(), 72);
    auto lines = korvane_virtual::trace();
    // Exactly two trace lines (open, then the ioctl) show that binding moved no byte over the bus.
    ASSERT_EQ(lines.size(), 2u);  // and nothing went over the bus
    // rfind with start position 0 is a prefix test: it returns 0 only when lines[0] begins with
    // the open call.
    EXPECT_EQ(lines[0].rfind("open(\"/dev/i2c-1\", O_RDWR) = ", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("</dev/i2c-1@0x48>, I2C_SLAVE, 0x48) = 0"), std::string::npos) << lines[1];
}

// Messages carry addresses in decimal.
TEST_F(I2c, AddressesInMessagesAreDecimal) {
    korvane_i2c dev;
    // 0x80 is 128, one past the seven-bit maximum of 127, and the message prints it in decimal.
    EXPECT_EQ(dev.setAddress(0x80), -1);  // the kernel takes seven bits only
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR address: 128\n");

    Fault refuse;
    refuse.op = Op::Ioctl;
    // 0x0703 is the request the seam test below uses for I2C_SLAVE, so this fault refuses only the
    // bind.
    refuse.request = 0x0703;
    refuse.error = EBUSY;
    korvane_virtual::injectFault(refuse);
    EXPECT_EQ(dev.setAddress(0x4F), -1);
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR address: 79\n");

    Fault shortRead;
    shortRead.op = Op::Read;
    shortRead.shortCount = 1;
    korvane_virtual::injectFault(shortRead);
    unsigned char b[2];
    EXPECT_EQ(dev.receive(0, b, 2), -1);
    // The message names 79, so the address 0x4F was kept even though its bind was refused. A read
    // that delivers 1 of 2 bytes fails the receive.
    EXPECT_STREQ(dev.getErrorMessage(), "i2c read error! Address: 79 dev file: /dev/i2c-1\n");
}

TEST_F(I2c, ArgumentsAreTestedNullFirstThenLengthAndNothingMoves) {
    struct Case {
        const char* name;
        std::function<int(korvane_i2c&, unsigned char*)> call;
        bool null;
        const char* text;
    };
    const char* rxNull = "Receive method received a null TxBuf pointer.\n";
    const char* rxLength = "Receive method received an invalid buffer length.\n";
    const char* txNull = "Send method received a null TxBuf pointer.\n";
    const char* txLength = "Send method received an invalid buffer length.\n";
    // Each case is a call plus a flag choosing nullptr or a real buffer. send(null, -5) reports
    // the null text although -5 is also invalid, because the pointer is checked first.
    const Case cases[] = {
        {"receive(null, 0)", [](korvane_i2c& d, unsigned char* b) { return d.receive(b, 0); }, true, rxNull},
        {"receive(buf, 0)", [](korvane_i2c& d, unsigned char* b) { return d.receive(b, 0); }, false, rxLength},
        {"receive(reg, null, 1)", [](korvane_i2c& d, unsigned char* b) { return d.receive(2, b, 1); }, true, rxNull},
        {"receive(reg, buf, -1)", [](korvane_i2c& d, unsigned char* b) { return d.receive(2, b, -1); }, false, rxLength},
        {"send(null, -5)", [](korvane_i2c& d, unsigned char* b) { return d.send(b, -5); }, true, txNull},
        {"send(buf, -5)", [](korvane_i2c& d, unsigned char* b) { return d.send(b, -5); }, false, txLength},
        {"send(reg, null, 2)", [](korvane_i2c& d, unsigned char* b) { return d.send(2, b, 2); }, true, txNull},
        {"send(reg, buf, 0)", [](korvane_i2c& d, unsigned char* b) { return d.send(2, b, 0); }, false, txLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The board is reset for every case, so events from the previous case are not counted.
        korvane_virtual::reset();
        korvane_i2c dev(0x20);
        unsigned char buffer[4] = {0, 0, 0, 0};
        // The open and bind happen before clearTrace, so the only close recorded afterwards is the
        // one caused by the argument failure.
        ASSERT_EQ(dev.send(0x02), 1);  // open, so the argument failure has a file to close
        korvane_virtual::clearTrace();
        EXPECT_EQ(c.call(dev, c.null ? nullptr : buffer), -1);
        EXPECT_TRUE(dev.fail());
        EXPECT_STREQ(dev.getErrorMessage(), c.text);
        // The failure closed the file and moved no byte.
        EXPECT_EQ(korvane_virtual::eventsOf("close").size(), 1u);
        EXPECT_TRUE(korvane_virtual::eventsOf("read").empty());
        EXPECT_TRUE(korvane_virtual::eventsOf("write").empty());
    }
}

TEST_F(I2c, FailureClosesTheFileAndTheNextTransferReopensAndRebinds) {
    korvane_i2c dev(0x20);
    ASSERT_EQ(dev.send(0x06), 1);
    // The null pointer fails and closes the file the first send opened.
    EXPECT_EQ(dev.send(static_cast<unsigned char*>(nullptr), 1), -1);
    korvane_virtual::clearTrace();
    EXPECT_EQ(dev.send(0x06), 1);
    std::vector<std::string> calls;
    for (const auto& e : korvane_virtual::events()) calls.push_back(e.call);
    // The retry runs open, ioctl, write in that order, and events()[1] is the ioctl that carries
    // address 0x20 again.
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "ioctl", "write"}));
    EXPECT_EQ(korvane_virtual::events()[1].address, 0x20);
}

TEST_F(I2c, RegisterFormsAreSeparateTransactionsWithExactBytes) {
    korvane_i2c dev(0x20);
    unsigned char data[2] = {0xAA, 0x55};
    EXPECT_EQ(dev.send(0x06, data, 2), 1);
    auto writes = korvane_virtual::eventsOf("write", "/dev/i2c-1");
    ASSERT_EQ(writes.size(), 1u);
    // A register send is one write: the register byte first, then the data bytes.
    EXPECT_EQ(writes[0].data, korvane_test::bytes({0x06, 0xAA, 0x55}));
    EXPECT_EQ(writes[0].address, 0x20);
    // The chip took them into its configuration pair.
    EXPECT_EQ(korvane_virtual::pca9555().config[0], 0xAA);
    EXPECT_EQ(korvane_virtual::pca9555().config[1], 0x55);

    korvane_virtual::clearTrace();
    unsigned char back[2] = {0, 0};
    EXPECT_EQ(dev.receive(0x06, back, 2), 1);
    EXPECT_EQ(back[0], 0xAA);
    EXPECT_EQ(back[1], 0x55);
    // A register receive is two separate events: a write of the register byte alone, then a read
    // of the data.
    ASSERT_EQ(korvane_virtual::events().size(), 2u);
    EXPECT_EQ(korvane_virtual::events()[0].call, "write");
    EXPECT_EQ(korvane_virtual::events()[0].data, korvane_test::bytes({0x06}));
    EXPECT_EQ(korvane_virtual::events()[1].call, "read");
    EXPECT_EQ(korvane_virtual::events()[1].reply, korvane_test::bytes({0xAA, 0x55}));
}

TEST_F(I2c, RegisterSendTakesAnyLength) {
    korvane_i2c dev(0x20);
    std::vector<unsigned char> data(300, 0x5A);
    EXPECT_EQ(dev.send(0x02, data.data(), static_cast<int>(data.size())), 1);
    auto writes = korvane_virtual::eventsOf("write");
    ASSERT_EQ(writes.size(), 1u);
    // 300 data bytes plus the register byte make 301; index 300 is the last data byte.
    ASSERT_EQ(writes[0].data.size(), 301u);
    EXPECT_EQ(writes[0].data[0], 0x02);
    EXPECT_EQ(writes[0].data[300], 0x5A);
}

TEST_F(I2c, NoAcknowledgeFailsTheWriteAndNoReadFollows) {
    korvane_i2c empty(0x21);
    unsigned char b[2];
    // 0x21 is empty, so the register-byte write fails with ENXIO and the receive stops before any
    // read.
    EXPECT_EQ(empty.receive(0x00, b, 2), -1);
    EXPECT_STREQ(empty.getErrorMessage(), "i2c write error!\n");
    EXPECT_TRUE(korvane_virtual::eventsOf("read").empty());
    EXPECT_EQ(korvane_virtual::eventsOf("write")[0].error, ENXIO);

    korvane_virtual::setI2cAcknowledge(0x4F, false);
    korvane_i2c sensor(0x4F);
    // The plain receive has no write step, so a refused acknowledge shows as a read error naming
    // 79 (0x4F).
    EXPECT_EQ(sensor.receive(b, 2), -1);
    EXPECT_STREQ(sensor.getErrorMessage(), "i2c read error! Address: 79 dev file: /dev/i2c-1\n");
    korvane_virtual::setI2cAcknowledge(0x4F, true);
    EXPECT_EQ(sensor.receive(b, 2), 1);
}

TEST_F(I2c, ShortTransfersAreFailures) {
    korvane_i2c dev(0x20);
    unsigned char data[2] = {1, 2};
    Fault shortWrite;
    shortWrite.op = Op::Write;
    // The register write carries 3 bytes (register plus 2 data), so delivering 2 is short and
    // counts as a failure.
    shortWrite.shortCount = 2;
    korvane_virtual::injectFault(shortWrite);
    EXPECT_EQ(dev.send(0x02, data, 2), -1);
    EXPECT_STREQ(dev.getErrorMessage(), "i2c write error!\n");

    Fault shortRead;
    shortRead.op = Op::Read;
    shortRead.shortCount = 1;
    korvane_virtual::injectFault(shortRead);
    EXPECT_EQ(dev.receive(data, 2), -1);
    EXPECT_STREQ(dev.getErrorMessage(), "i2c read error! Address: 32 dev file: /dev/i2c-1\n");
}

TEST_F(I2c, SuccessClearsTheFlagButKeepsTheOldText) {
    korvane_i2c dev(0x20);
    Fault once;
    once.op = Op::Write;
    // This fault sets only the operation, with no error or short count, yet it still fails one
    // write; the retry below gets through.
    korvane_virtual::injectFault(once);
    EXPECT_EQ(dev.send(0x02), -1);
    EXPECT_TRUE(dev.fail());
    EXPECT_EQ(dev.send(0x02), 1);
    EXPECT_FALSE(dev.fail());
    // Success clears fail() but leaves the last error text in place.
    EXPECT_STREQ(dev.getErrorMessage(), "i2c write error!\n");
}

TEST_F(I2c, OpenFailureOnTheBus) {
    Fault refuse;
    refuse.op = Op::Open;
    refuse.path = "/dev/i2c-1";
    refuse.error = EACCES;
    korvane_virtual::injectFault(refuse);
    korvane_i2c dev;
    // Without an address, setDevicefile fails on that check before opening, so only setAddress
    // reaches the injected EACCES.
    EXPECT_EQ(dev.setDevicefile("/dev/i2c-1"), -1);  // the address is checked first
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR slave address is not set\n");
    EXPECT_EQ(dev.setAddress(0x20), -1);
    EXPECT_STREQ(dev.getErrorMessage(), "ERROR opening: /dev/i2c-1\n");
}

TEST_F(I2c, ReopeningDoesNotGrowTheDescriptorCount) {
    korvane_i2c dev;
    ASSERT_EQ(dev.setAddress(0x20), 0);
    int open = korvane_test::openDescriptorCount();
    // Each rebind closes the previous descriptor before opening again: two rebinds give two closes
    // and an unchanged count.
    EXPECT_EQ(dev.setAddress(0x4F), 0);
    EXPECT_EQ(dev.setAddress(0x20), 0);
    EXPECT_EQ(korvane_test::openDescriptorCount(), open);
    EXPECT_EQ(korvane_virtual::eventsOf("close").size(), 2u);
}

TEST_F(I2c, ChipStateBelongsToTheBusNotToTheDescriptor) {
    // Two objects with their own descriptors on one bus talk to the same emulated chip.
    korvane_i2c a(0x20), b(0x20);
    unsigned char value = 0x3C;
    ASSERT_EQ(a.send(0x02, &value, 1), 1);
    unsigned char seen = 0;
    ASSERT_EQ(b.receive(0x02, &seen, 1), 1);
    EXPECT_EQ(seen, 0x3C);
    // The register pointer is the chip's too: b reads where a pointed it.
    ASSERT_EQ(a.send(0x06), 1);
    // a's send(0x06) moved the chip's register pointer, so b's plain receive reads register 6 at
    // its power-on value.
    ASSERT_EQ(b.receive(&seen, 1), 1);
    EXPECT_EQ(seen, 0xFF);  // configuration register at power-on
}

// The i2c-dev node itself, seen through the seam.
TEST_F(I2c, BusNodeBindsSevenBitAddressesAndFailsUnboundTransfers) {
    namespace sys = korvane_platform;
    int fd = sys::open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char byte = 0;
    errno = 0;
    // On the bare node, a read before any I2C_SLAVE fails with ENXIO.
    EXPECT_EQ(sys::read(fd, &byte, 1), -1);  // no address bound yet
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(sys::ioctlValue(fd, 0x0703, 0x80), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sys::ioctlValue(fd, 0x0703, 0x4F), 0);
    // A refused bind keeps 0x4F, as the next read's address shows.
    EXPECT_EQ(sys::ioctlValue(fd, 0x0703, 0x200), -1);  // refused: the old binding stays
    EXPECT_EQ(sys::read(fd, &byte, 1), 1);
    EXPECT_EQ(korvane_virtual::eventsOf("read").back().address, 0x4F);
    EXPECT_EQ(sys::ioctlValue(fd, 0x0705, 0), -1);  // requests the bus does not serve
    EXPECT_EQ(errno, ENOTTY);
    sys::close(fd);
    // Bus 0 has no node on this board, so opening it gives ENOENT.
    EXPECT_EQ(sys::open("/dev/i2c-0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(I2c, DirectivesSetUpBusesAndChips) {
    std::string error;
    // The directives are separated by semicolons: make bus 2 present, place a pca9555 at 0x20 on
    // it, and set 0x4F on bus 1 to nack, so the sensor's send fails.
    ASSERT_TRUE(korvane_virtual::configure("i2c-bus 2 present; i2c 2 0x20 pca9555; i2c 1 0x4f nack", &error))
        << error;
    korvane_i2c onTwo("/dev/i2c-2", 0x20), sensor(0x4F);
    EXPECT_EQ(onTwo.send(0x02), 1);
    EXPECT_EQ(sensor.send(0x00), -1);
    // "ack" and then "none" empty the 0x4F address, so the send still fails.
    EXPECT_TRUE(korvane_virtual::configure("i2c 1 0x4f ack; i2c 1 0x4f none"));
    EXPECT_EQ(sensor.send(0x00), -1);  // emptied
    // An unknown chip kind fails the whole string, and the error names the word.
    EXPECT_FALSE(korvane_virtual::configure("i2c 1 0x4f toaster", &error));
    EXPECT_NE(error.find("toaster"), std::string::npos);
    EXPECT_FALSE(korvane_virtual::configure("i2c 1 0x80 pca9555"));
    // With bus 2 absent, rebinding has to reopen and fails with the opening message.
    EXPECT_TRUE(korvane_virtual::configure("i2c-bus 2 absent"));
    EXPECT_EQ(onTwo.setAddress(0x20), -1);
    EXPECT_STREQ(onTwo.getErrorMessage(), "ERROR opening: /dev/i2c-2\n");
}

}  // namespace
