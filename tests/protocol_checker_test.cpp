// The virtual board as a protocol checker: wrong traffic per chip model is
// caught, named in words, marked in the trace, failed in strict mode and
// summed up at exit.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "korvane.h"
#include "korvane_virtual.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/virtual_board.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/spi/spidev.h>

namespace kv = korvane_virtual;
namespace sys = korvane_platform;
using korvane_test::bytes;

namespace {

class Checker : public korvane_test::VirtualBoard {};

// One I2C transaction: bytes written, or (empty) a read of readLength bytes.
struct Transfer {
    std::vector<unsigned char> write;
    int readLength = 0;
};

struct WrongTraffic {
    const char* model;     // placed at the address first ("" = the standard board's chip)
    int address;
    std::vector<Transfer> transfers;  // the last one breaks the rule
    const char* rule;      // the whole rule, as violations() gives it
};

Transfer w(std::initializer_list<int> values) { return {bytes(values), 0}; }
Transfer r(int length) { return {{}, length}; }

const WrongTraffic kWrongTraffic[] = {
    {"", 0x48, {w({0x80})}, "ADC control byte 0x80: the low four bits must be 7 or 15"},
    {"", 0x48, {w({0x8B})}, "ADC control byte 0x8b: the low four bits must be 7 or 15"},
    {"", 0x48, {w({0x8F, 0x87})}, "ADC write of 2 bytes: one control byte per conversion (the chip takes the last)"},
    {"", 0x48, {r(1)}, "ADC read before any control byte: no conversion to report"},
    {"", 0x60, {w({0x40, 0x0F, 0xFF})}, "DAC command 0x40: only fast writes (top bits 00), 0x50-0x56 and 0x58-0x5e are taken"},
    {"", 0x60, {w({0x60, 0x0F, 0xFF})}, "DAC command 0x60: only fast writes (top bits 00), 0x50-0x56 and 0x58-0x5e are taken"},
    {"", 0x60, {w({0x51, 0x0F, 0xFF})}, "DAC channel write: bit 0 of the command (UDAC) must be 0"},
    {"", 0x60, {w({0x52, 0x0F, 0xFF, 0x00})}, "DAC channel write is not three bytes"},
    {"", 0x60, {w({0x00, 0x10, 0x00, 0x20})}, "DAC fast write is not eight bytes (two per channel)"},
    {"", 0x60, {w({0x00, 0x10, 0x40, 0x20, 0, 0, 0, 0})}, "DAC fast write with a command bit in a value"},
    {"", 0x60, {w({0x58, 0x01, 0x00}), w({0x50, 0x02, 0x00})}, "DAC frame during the EEPROM write (50 ms busy)"},
    {"tmc222", 0x61, {w({0x89, 0xFF, 0xFF, 0xC2, 0x61, 0x00, 0x00, 0x01})}, "TMC222 parameter frame: bytes 5 to 7 must be 0x00"},
    {"tmc222", 0x61, {w({0x89, 0xFF, 0xFF, 0xC2, 0x61})}, "TMC222 command 0x89 takes 8 bytes"},
    {"tmc222", 0x61, {w({0x81, 0x00})}, "TMC222 command 0x81 takes 1 byte"},
    {"tmc222", 0x61, {w({0x8B, 0x00, 0xFF, 0x12, 0x34})}, "TMC222 command frame: bytes 1 and 2 must be 0xff"},
    {"tmc222", 0x61, {w({0x33})}, "TMC222 unknown command"},
    {"tmc222", 0x61, {w({0x90, 0xFF, 0xFF, 0x09, 0x01})}, "TMC222 OTP write: the OTP byte must be 0 to 7"},
    {"tmc222", 0x61, {w({0x90, 0xFF, 0xFF, 0x02, 0x10})}, "TMC222 OTP write: the address byte holds four bits (0x00 to 0x0f)"},
    {"tmc222", 0x61, {w({0x81}), r(9)}, "TMC222 status read of 9 bytes: a reply has 8"},
    {"", 0x20, {w({0x0E, 0x00})}, "PCA9555 command byte 0x0e: the registers are 0 to 7"},
    {"", 0x20, {w({0x00, 0x12})}, "PCA9555 input register 0 is read-only"},
    {"", 0x4F, {w({0x04}), r(2)}, "LM75 pointer byte 0x04: the registers are 0 to 3"},
    {"", 0x4F, {w({0x00, 0x12})}, "LM75 temperature register 0 is read-only"},
};

TEST_F(Checker, EachChipModelNamesTheRuleAWrongTransferBreaks) {
    for (const WrongTraffic& c : kWrongTraffic) {
        SCOPED_TRACE(c.rule);
        kv::reset();
        if (*c.model) kv::placeTmc222(c.address);
        korvane_i2c dev(c.address);
        for (const Transfer& t : c.transfers) {
            std::vector<unsigned char> buffer = t.write;
            if (t.readLength) {
                buffer.resize(t.readLength);
                EXPECT_EQ(dev.receive(buffer.data(), t.readLength), 1);
            } else {
                EXPECT_EQ(dev.send(buffer.data(), static_cast<int>(buffer.size())), 1);  // not strict: taken
            }
        }
        const std::vector<kv::Violation> seen = kv::violations();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].rule, c.rule);
        EXPECT_EQ(seen[0].path, "/dev/i2c-1");
        EXPECT_EQ(seen[0].address, c.address);
        // Marked in the trace right after the transfer that carried it.
        const std::vector<std::string> lines = kv::trace();
        const auto marked = std::find(lines.begin(), lines.end(), seen[0].line);
        ASSERT_NE(marked, lines.end());
        ASSERT_NE(marked, lines.begin());
        EXPECT_TRUE(marked[-1].rfind("write(", 0) == 0 || marked[-1].rfind("read(", 0) == 0) << marked[-1];
        char device[32];
        std::snprintf(device, sizeof device, "!! violation /dev/i2c-1@0x%02x: ", c.address);
        EXPECT_EQ(marked->rfind(std::string(device) + c.rule + " [", 0), 0u) << *marked;
        kv::clearViolations();
    }
}

// The library's own frames pass every rule (the fixture would fail this test
// otherwise); the same bytes changed by one bit do not.
TEST_F(Checker, TheLibrarysOwnTrafficIsCleanAndOneBitOffIsNot) {
    korvane_module_adc adc;
    kv::setAdcModuleInput(3, 77);
    EXPECT_EQ(adc.getValue(3), 77);
    EXPECT_EQ(adc.getValue(2, 1), 0);
    korvane_module_dac dac;
    dac.writeAll(1, 2, 3, 4);
    dac.writeEeprom(2, 4095);
    dac.gain(1, 1);
    korvane_module_step step;
    step.setAddress(0x61);
    kv::placeTmc222(0x61);
    EXPECT_EQ(step.setMotorParam(), 1);
    EXPECT_EQ(step.drive(100), 1);
    korvane_module_lcd lcd;
    EXPECT_EQ(lcd.init(), 1);
    EXPECT_EQ(lcd.string(const_cast<char*>("ok")), 1);
    EXPECT_TRUE(kv::violations().empty());

    korvane_i2c raw(0x48);
    unsigned char control = 0x8F ^ 0x01;
    raw.send(control);
    ASSERT_EQ(kv::violations().size(), 1u);
    korvane_test::expectViolation("ADC control byte 0x8e");
}

// The fixture's check: a violation nobody announced fails the test, and so
// does an announced one that never came.
TEST_F(Checker, TheFixtureFailsATestOnAnUnannouncedViolation) {
    korvane_i2c dev(0x48);
    dev.send(static_cast<unsigned char>(0x80));
    EXPECT_NONFATAL_FAILURE(korvane_test::checkViolations(),
                            "unexpected protocol violation: !! violation /dev/i2c-1@0x48: ADC control byte 0x80");
    EXPECT_TRUE(kv::violations().empty());
    korvane_test::expectViolation("DAC");
    EXPECT_NONFATAL_FAILURE(korvane_test::checkViolations(), "expected a protocol violation matching \"DAC\"");
    dev.send(static_cast<unsigned char>(0x80));
    korvane_test::expectViolation("ADC control byte");
    korvane_test::checkViolations();  // announced: no failure
}

TEST_F(Checker, SpiTransferRecordsMustLeaveEveryExtraFieldZero) {
    struct Case {
        const char* field;
        void (*set)(spi_ioc_transfer&);
    };
    const Case cases[] = {
        {"speed_hz", [](spi_ioc_transfer& t) { t.speed_hz = 1000000; }},
        {"bits_per_word", [](spi_ioc_transfer& t) { t.bits_per_word = 8; }},
        {"delay_usecs", [](spi_ioc_transfer& t) { t.delay_usecs = 10; }},
        {"cs_change", [](spi_ioc_transfer& t) { t.cs_change = 1; }},
    };
    kv::setSpidev(3, kv::NodeState::Present);  // nothing attached: only the record is judged
    const int fd = sys::open("/dev/spidev0.3", O_RDWR);
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        unsigned char tx[1] = {0x42};
        spi_ioc_transfer record = {};
        record.tx_buf = reinterpret_cast<uintptr_t>(tx);
        record.len = 1;
        c.set(record);
        EXPECT_EQ(sys::ioctl(fd, SPI_IOC_MESSAGE(1), &record), 1);
        ASSERT_EQ(kv::violations().size(), 1u);
        EXPECT_EQ(kv::violations()[0].path, "/dev/spidev0.3");
        EXPECT_EQ(kv::violations()[0].rule.rfind(std::string("SPI transfer record 0: ") + c.field + " is ", 0), 0u)
            << kv::violations()[0].rule;
        kv::clearViolations();
    }
    sys::close(fd);
}

// The LCD takes a byte as enable falls; the strobe must raise enable after RS
// is set, hold RS and data, and stay high 20 us.
TEST_F(Checker, LcdStrobesOutOfOrderAreCaught) {
    kv::placeI2cChip(0x20, "lcd");
    struct Case {
        std::vector<std::vector<unsigned char>> writes;  // -1 in a write's place: usleep(20)
        const char* rule;
    };
    const std::vector<unsigned char> wait{};
    const Case cases[] = {
        {{{0x02, 'A'}, {0x03, 0x05}, wait, {0x03, 0x01}},
         "LCD strobe: RS changed in the write that raised enable (set RS first)"},
        {{{0x02, 'A'}, {0x03, 0x01}, {0x03, 0x05}, {0x03, 0x01}}, "LCD strobe: enable high for 0 us, at least 20"},
        {{{0x02, 'A'}, {0x03, 0x01}, {0x03, 0x05}, {0x02, 'B'}, wait, {0x03, 0x01}},
         "LCD strobe: data or RS changed while enable was high"},
    };
    korvane_i2c dev(0x20);
    unsigned char outputs[] = {0x06, 0x00, 0x00};  // both ports outputs
    ASSERT_EQ(dev.send(outputs, 3), 1);
    unsigned char noData[] = {0x02, 0x00}, low[] = {0x03, 0x00};
    ASSERT_EQ(dev.send(noData, 2), 1);  // the first strobe carries command 0x00, which does nothing
    ASSERT_EQ(dev.send(low, 2), 1);
    sys::usleep(15000);  // the controller's power-up time
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        for (auto bytesOut : c.writes) {
            if (bytesOut.empty()) {
                sys::usleep(20);
            } else {
                ASSERT_EQ(dev.send(bytesOut.data(), 2), 1);
            }
        }
        sys::usleep(100);
        ASSERT_EQ(kv::violations().size(), 1u);
        EXPECT_EQ(kv::violations()[0].rule, c.rule);
        kv::clearViolations();
        ASSERT_EQ(dev.send(low, 2), 1);
    }
}

// A set-address command past display memory used to let the address counter
// step from 0x7f to 0x80, past the model's memory.
TEST_F(Checker, LcdAddressPastDisplayMemoryIsCaughtAndStaysInTheModel) {
    kv::placeI2cChip(0x20, "lcd");
    korvane_module_lcd lcd;
    ASSERT_EQ(lcd.init(), 1);
    korvane_test::expectViolation("LCD set-address 0xff: display memory is 0x00-0x27 and 0x40-0x67 with two lines");
    EXPECT_EQ(lcd.command(0xFF), 1);
    EXPECT_EQ(lcd.sendData('a'), 1);
    EXPECT_EQ(lcd.sendData('b'), 1);
    EXPECT_EQ(kv::lcd().address, 0x01);
    EXPECT_EQ(kv::lcd().lines[0], std::string(20, ' ').replace(0, 1, "b"));
}

TEST_F(Checker, StrictModeFailsTheViolatingCall) {
    korvane_i2c dev(0x48);
    unsigned char control = 0x80;
    kv::setStrict(true);
    EXPECT_EQ(dev.send(control), -1);
    EXPECT_TRUE(dev.fail());
    EXPECT_NE(korvane_test::traceLines("write(").back().find("= -1 EIO"), std::string::npos);
    EXPECT_EQ(dev.send(static_cast<unsigned char>(0x8F)), 1);  // a good byte still goes
    kv::setStrict(false);
    EXPECT_EQ(dev.send(control), 1);
    std::string error;
    ASSERT_TRUE(kv::configure("strict", &error)) << error;
    EXPECT_EQ(dev.send(control), -1);
    ASSERT_TRUE(kv::configure("strict off", &error)) << error;
    EXPECT_EQ(dev.send(control), 1);
    EXPECT_FALSE(kv::configure("strict maybe", &error));
    EXPECT_EQ(kv::violations().size(), 4u);
    korvane_test::expectViolation("ADC control byte 0x80");
}

// A whole program: the summary on standard error, the exit status unchanged;
// under strict the program's own error path shows the refused transfer.
TEST_F(Checker, AProcessEndsWithASummaryOfItsViolations) {
    auto result = korvane_test::run({KORVANE_BINARY_DIR "/adc_reading_virtual"}, {"KORVANE_VIRTUAL=i2c 1 0x48 dac"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(" protocol violations (a real chip would refuse or misread these):\n"
                              "  !! violation /dev/i2c-1@0x48: DAC command 0x8f: only fast writes"),
              std::string::npos)
        << result.err;
    auto strict = korvane_test::run({KORVANE_BINARY_DIR "/adc_reading_virtual"},
                                    {"KORVANE_VIRTUAL=i2c 1 0x48 dac; strict"});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_EQ(strict.err.rfind("adc input 1: ", 0), 0u) << strict.err;
    EXPECT_NE(strict.err.find(" protocol violation"), std::string::npos) << strict.err;
}

}  // namespace
