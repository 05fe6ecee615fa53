// The SPI device on the virtual board: what reaches the spidev node, and how
// failures show.
#include <gtest/gtest.h>

#include "korvane.h"
#include "korvane_virtual.h"
#include "support/process.h"
#include "support/virtual_board.h"

#include <linux/spi/spidev.h>

namespace kv = korvane_virtual;
using korvane_test::bytes;
using korvane_test::traceLines;

namespace {

// Each test starts from the virtual board fixture with an empty trace, so the first trace entries
// after building a korvane_spi are the constructor's own calls.
class Spi : public korvane_test::VirtualBoard {};

TEST_F(Spi, OpensChipSelect11AtConstruction) {
    korvane_spi spi;
    EXPECT_FALSE(spi.fail());
    ASSERT_EQ(kv::trace().size(), 1u);
    // rfind(..., 0) == 0 checks only the prefix, because the descriptor number after "= " differs
    // from run to run.
    EXPECT_EQ(kv::trace()[0].rfind("open(\"/dev/spidev0.11\", O_RDWR) = ", 0), 0u) << kv::trace()[0];
    EXPECT_STREQ(spi.getErrorMessage(), "");
}

// Both node states go through the same sequence: a failed open, one modprobe for chip select 11, a
// one-second sleep and a second open. Only whether that second open succeeds differs.
TEST_F(Spi, MissingDeviceLoadsTheDriverWaitsAndRetriesOnce) {
    struct Case {
        kv::NodeState state;
        bool opens;
    };
    // With Absent, modprobe makes no node appear. With Loadable, the node exists after modprobe,
    // so the second open succeeds.
    for (Case c : {Case{kv::NodeState::Absent, false}, Case{kv::NodeState::Loadable, true}}) {
        kv::reset();
        kv::setSpidev(11, c.state);
        korvane_spi spi;
        const std::vector<std::string> t = kv::trace();
        ASSERT_EQ(t.size(), 4u);
        EXPECT_EQ(t[0], "open(\"/dev/spidev0.11\", O_RDWR) = -1 ENOENT (No such file or directory)");
        EXPECT_EQ(t[1], "system(\"modprobe spidev cs_pin=11\") = 0");
        EXPECT_EQ(t[2], "sleep(1) = 0");
        EXPECT_EQ(t[3].rfind("open(\"/dev/spidev0.11\", O_RDWR) = ", 0), 0u);
        // The single sleep(1) shows up as exactly 1000000 microseconds of elapsed board time.
        EXPECT_EQ(kv::elapsedMicroseconds(), 1000000u);
        // Construction never reports; the first operation does.
        EXPECT_FALSE(spi.fail());
        // 500000 is the speed read back from a freshly opened node, so it proves the retry opened
        // the device. Without a descriptor, getSpeed gives -1 and only then raises the fail flag.
        EXPECT_EQ(spi.getSpeed(), c.opens ? 500000 : -1);
        EXPECT_EQ(spi.fail(), !c.opens);
        // With no descriptor, every operation returns -1, but the message text stays empty; the
        // cause lives in the error number and cause, as the Linux test shows.
        if (!c.opens) {
            unsigned char b = 0;
            EXPECT_EQ(spi.send(&b, 1), -1);
            EXPECT_EQ(spi.setMode(0), -1);
            EXPECT_STREQ(spi.getErrorMessage(), "");
        }
    }
}

// Member pointers let one loop cover the three byte-sized settings. The trace is cleared after
// construction, so only the write ioctl and the read-back ioctl remain to be counted.
TEST_F(Spi, SettersAndGettersRoundTripThroughTheDevice) {
    struct Case {
        const char* name;
        int (korvane_spi::*set)(unsigned char);
        int (korvane_spi::*get)();
        unsigned char value;
        const char* wr;
        const char* rd;
    };
    const Case cases[] = {
        {"mode", &korvane_spi::setMode, &korvane_spi::getMode, 3, "SPI_IOC_WR_MODE, [3]", "SPI_IOC_RD_MODE, [3]"},
        {"lsb", &korvane_spi::setLSB, &korvane_spi::getLSB, 1, "SPI_IOC_WR_LSB_FIRST, [1]", "SPI_IOC_RD_LSB_FIRST, [1]"},
        {"bits", &korvane_spi::setLength, &korvane_spi::getLength, 16, "SPI_IOC_WR_BITS_PER_WORD, [16]",
         "SPI_IOC_RD_BITS_PER_WORD, [16]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_spi spi;
        kv::clearTrace();
        // Setters return 1 on success, not the value they set.
        EXPECT_EQ((spi.*c.set)(c.value), 1);
        EXPECT_FALSE(spi.fail());
        EXPECT_EQ((spi.*c.get)(), c.value);
        EXPECT_FALSE(spi.fail());
        ASSERT_EQ(kv::trace().size(), 2u);
        EXPECT_NE(kv::trace()[0].find(c.wr), std::string::npos) << kv::trace()[0];
        EXPECT_NE(kv::trace()[1].find(c.rd), std::string::npos) << kv::trace()[1];
    }
    // The kernel keeps them per chip select, as spidev does.
    kv::SpiSettings s = kv::spidevSettings(11);
    // The LSB-first setting also shows in the mode byte (3 | SPI_LSB_FIRST), because spidev keeps
    // that flag inside the mode.
    EXPECT_EQ(s.mode, 3 | SPI_LSB_FIRST);
    EXPECT_EQ(s.lsbFirst, 1);
    EXPECT_EQ(s.bitsPerWord, 16);

    // The speed takes a value wider than a byte, so it is checked apart from the byte setters, on
    // a fresh object for the same chip select.
    korvane_spi spi;
    EXPECT_EQ(spi.setSpeed(100000), 1);
    EXPECT_FALSE(spi.fail());
    EXPECT_EQ(spi.getSpeed(), 100000);
    EXPECT_EQ(kv::spidevSettings(11).maxSpeedHz, 100000u);
    EXPECT_EQ(traceLines("SPI_IOC_WR_MAX_SPEED_HZ, [100000]").size(), 1u);
}

// The device refuses 40 bits per word. The setter fails, the old length of 8 stays, and the
// following successful getter clears the fail flag.
TEST_F(Spi, RefusedWordLengthFailsAndKeepsTheOldOne) {
    korvane_spi spi;
    EXPECT_EQ(spi.setLength(40), -1);
    EXPECT_TRUE(spi.fail());
    EXPECT_EQ(spi.getLength(), 8);
    EXPECT_FALSE(spi.fail());
}

TEST_F(Spi, SendIsOneMessageOfOneTransfer) {
    korvane_spi spi;
    unsigned char tx[] = {0xF8, 0x50, 0xC0};
    EXPECT_EQ(spi.send(tx, 3), 1);
    // A zero length still sends one transfer with len=0 and reports success; only a negative
    // length is refused.
    EXPECT_EQ(spi.send(tx, 0), 1);  // one empty transfer
    auto sent = kv::eventsOf("ioctl", "/dev/spidev0.11");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request, "SPI_IOC_MESSAGE(1)");
    EXPECT_EQ(sent[0].data, bytes({0xF8, 0x50, 0xC0}));
    EXPECT_NE(sent[0].line.find("[{tx=[f8 50 c0], len=3}]) = 3"), std::string::npos) << sent[0].line;
    EXPECT_NE(sent[1].line.find("[{tx=[], len=0}]) = 0"), std::string::npos) << sent[1].line;
    EXPECT_EQ(spi.send(tx, -1), -1);
    EXPECT_TRUE(spi.fail());
}

TEST_F(Spi, MessageWritesThenReadsInOneSelection) {
    // The violation is declared before any traffic because the virtual board checks SPI bytes as
    // display frames, and 0x9F alone is not one.
    korvane_test::expectViolation("display frame");  // a bare command byte, not a display frame
    kv::queueSpiAnswer(11, bytes({0x12, 0x34}));
    korvane_spi spi;
    unsigned char tx[] = {0x9F};
    unsigned char rx[2] = {0, 0};
    // The write and the read go as two transfers in one SPI_IOC_MESSAGE(2), so the chip stays
    // selected between them. The ioctl returns 3 (1 + 2 bytes), while message itself returns 1.
    EXPECT_EQ(spi.message(tx, 1, rx, 2), 1);
    EXPECT_EQ(rx[0], 0x12);
    EXPECT_EQ(rx[1], 0x34);
    auto m = kv::eventsOf("ioctl", "/dev/spidev0.11");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].request, "SPI_IOC_MESSAGE(2)");
    EXPECT_NE(m[0].line.find("[{tx=[9f], len=1}, {rx=[12 34], len=2}]) = 3"), std::string::npos) << m[0].line;
    // Only the transmitted bytes count as a message delivered to the chip; the read half adds
    // nothing.
    EXPECT_EQ(kv::spiMessages(11), std::vector<std::vector<unsigned char>>{bytes({0x9F})});
}

TEST_F(Spi, ReceiveReportsSuccessWhateverTheCount) {
    kv::queueSpiAnswer(11, bytes({0xAB}));
    korvane_spi spi;
    char buffer[4] = {};
    // A count of 0 succeeds as well, and the return is 1 rather than a byte count.
    EXPECT_EQ(spi.receive(buffer, 0), 1);
    EXPECT_EQ(spi.receive(buffer, 1), 1);
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xAB);
    EXPECT_EQ(spi.receive(buffer, -1), -1);
}

// Each case injects one fault on the node, sees exactly that call fail, and then repeats it. The
// repeat succeeds, which shows the fault is used up by one call and success lowers the flag.
TEST_F(Spi, FailedCallsSetTheFlagAndTheNextSuccessClearsIt) {
    korvane_test::expectViolation("display frame");  // a bare byte, not a display frame
    korvane_spi spi;
    unsigned char b = 1;
    struct Case {
        kv::Op op;
        std::function<int()> call;
    };
    char buffer[1];
    const Case cases[] = {{kv::Op::Ioctl, [&] { return spi.send(&b, 1); }},
                          {kv::Op::Ioctl, [&] { return spi.getMode(); }},
                          {kv::Op::Ioctl, [&] { return spi.setSpeed(1000); }},
                          {kv::Op::Read, [&] { return spi.receive(buffer, 1); }}};
    for (const Case& c : cases) {
        kv::Fault f;
        f.op = c.op;
        f.path = "/dev/spidev0.11";
        kv::injectFault(f);
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(spi.fail());
        EXPECT_STREQ(spi.getErrorMessage(), "");
        // The check is >= 0 rather than 1, because getMode may legitimately return mode 0.
        EXPECT_GE(c.call(), 0);
        EXPECT_FALSE(spi.fail());
    }
    // A failed message never reaches the bus.
    const size_t delivered = kv::spiMessages(11).size();
    // This fault names no path, yet it still hits the send's ioctl.
    kv::Fault nothingSent;
    nothingSent.op = kv::Op::Ioctl;
    kv::injectFault(nothingSent);
    EXPECT_EQ(spi.send(&b, 1), -1);
    // The count is unchanged: the failed ioctl delivered no bytes to chip select 11.
    EXPECT_EQ(kv::spiMessages(11).size(), delivered);
}

// Node 5 exists, node 7 appears only after modprobe, and node 9 is never set up, so it cannot be
// opened at all.
TEST_F(Spi, SetCsMovesToAnotherChipSelectWithoutLeakingDescriptors) {
    kv::setSpidev(5, kv::NodeState::Present);
    kv::setSpidev(7, kv::NodeState::Loadable);
    korvane_spi spi;
    // The baseline is taken after construction. Six switches in the loop would leave six extra
    // descriptors if the old one were not closed on each switch.
    const int before = korvane_test::openDescriptorCount();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(spi.setCS(5), 1);
        EXPECT_EQ(spi.setCS(11), 1);
    }
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);

    unsigned char b = 0x55;
    EXPECT_EQ(spi.setCS(5), 1);
    spi.send(&b, 1);
    EXPECT_EQ(kv::spiMessages(5).size(), 1u);

    kv::clearTrace();
    // Node 7 is missing at first, so setCS goes through the same modprobe-and-retry path as the
    // constructor.
    EXPECT_EQ(spi.setCS(7), 1);  // loaded on demand
    EXPECT_EQ(traceLines("modprobe").at(0), "system(\"modprobe spidev cs_pin=7\") = 0");
    // Chip select 9 fails even after modprobe, and the object is left with no usable device, so
    // getMode also returns -1.
    EXPECT_EQ(spi.setCS(9), -1);  // nothing there to load
    EXPECT_TRUE(spi.fail());
    EXPECT_EQ(traceLines("modprobe").at(1), "system(\"modprobe spidev cs_pin=9\") = 0");
    EXPECT_EQ(spi.getMode(), -1);
    // Going back to 11 recovers and clears the flag. The descriptor count matches the baseline, so
    // the failed switch to 9 left nothing open.
    EXPECT_EQ(spi.setCS(11), 1);
    EXPECT_FALSE(spi.fail());
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
}

}  // namespace
