// korvane_module_relay against the relay board model at 0x20.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"

#include <functional>

namespace {

using korvane_test::writes;
using Bytes = std::vector<unsigned char>;

// Each test starts with the relay chip at 0x20 on top of VirtualBoard's setup.
class Relay : public korvane_test::VirtualBoard {
protected:
    void SetUp() override {
        VirtualBoard::SetUp();
        korvane_virtual::placeI2cChip(0x20, "relay");
    }
};

// Three opens and three binds to 0x20 on /dev/i2c-1 but no write: constructing the board changes
// no relay and no register.
TEST_F(Relay, ConstructionOpensTwoDescriptorsOnTheSameAddressAndTouchesNoRelay) {
    korvane_module_relay board;
    EXPECT_EQ(korvane_virtual::eventsOf("open", "/dev/i2c-1").size(), 3u);  // the expander binds twice
    EXPECT_EQ(korvane_test::traceLines("@0x20>, I2C_SLAVE, 0x20) = 0").size(), 3u);
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(board.fail());
}

// Relays 1-8 are bits 0-7 of port 0. switchPin first makes the pin an output (read register 6,
// write it with the bit cleared), then read-modify-writes the latch: switchPin(3, 1) turns 0xFF
// into 0xFB and 0x00 into 0x04. The config write happens even when nothing changes, as
// switchPin(8, 0) shows, and before the value check, so switchPin(5, 2) leaves pin 5 an output at
// 0xEF with its latch untouched.
TEST_F(Relay, SwitchingAndReadingBack) {
    struct Case {
        const char* name;
        std::function<int(korvane_module_relay&)> op;
        std::vector<std::pair<int, int>> preset;  // register, value
        int result;
        const char* text;
        std::vector<Bytes> writes;
        int config;   // register 6 after
        int latch;    // register 2 after
    };
    // Out-of-range pins get this text, newline included, and put nothing on the bus.
    const char* range = "pin is not between 1-8!\n";
    const Case cases[] = {
        {"switchPin(0, 1)", [](auto& r) { return r.switchPin(0, 1); }, {}, -1, range, {}, 0xFF, 0xFF},
        {"switchPin(9, 1)", [](auto& r) { return r.switchPin(9, 1); }, {}, -1, range, {}, 0xFF, 0xFF},
        {"readState(0)", [](auto& r) { return r.readState(0); }, {}, -1, range, {}, 0xFF, 0xFF},
        {"readState(9)", [](auto& r) { return r.readState(9); }, {}, -1, range, {}, 0xFF, 0xFF},
        {"switchPin(3, 1)", [](auto& r) { return r.switchPin(3, 1); }, {{2, 0x00}}, 1, nullptr,
         {{0x06}, {0x06, 0xFB}, {0x02}, {0x02, 0x04}}, 0xFB, 0x04},
        {"switchPin(8, 0)", [](auto& r) { return r.switchPin(8, 0); }, {{6, 0x00}}, 1, nullptr,
         {{0x06}, {0x06, 0x00}, {0x02}, {0x02, 0x7F}}, 0x00, 0x7F},
        {"switchPin(5, 2)", [](auto& r) { return r.switchPin(5, 2); }, {}, -1,
         "pca9555.digitalWrite failed! Address correct?\n", {{0x06}, {0x06, 0xEF}, {0x02}}, 0xEF, 0xFF},
        {"readState(3) on", [](auto& r) { return r.readState(3); }, {{2, 0x04}}, 1, nullptr, {{0x02}}, 0xFF, 0x04},
        {"readState(8) off", [](auto& r) { return r.readState(8); }, {{2, 0x7F}}, 0, nullptr, {{0x02}}, 0xFF, 0x7F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chip is placed again after the reset so each case starts as the fixture does.
        korvane_virtual::reset();
        korvane_virtual::placeI2cChip(0x20, "relay");
        korvane_module_relay board;
        for (const auto& p : c.preset) korvane_virtual::setPca9555Register(0x20, p.first, static_cast<uint8_t>(p.second));
        korvane_virtual::clearTrace();
        EXPECT_EQ(c.op(board), c.result);
        EXPECT_EQ(board.fail(), c.text != nullptr);
        EXPECT_STREQ(board.getErrorMessage(), c.text ? c.text : "");
        EXPECT_EQ(writes("/dev/i2c-1"), c.writes);
        // Port 0 config and latch are checked in every case; 0xFF is the untouched value.
        EXPECT_EQ(korvane_virtual::pca9555().config[0], c.config);
        EXPECT_EQ(korvane_virtual::pca9555().output[0], c.latch);
    }
}

TEST_F(Relay, SwitchedRelaysShowOnTheBoardAndReadBack) {
    korvane_module_relay board;
    ASSERT_EQ(board.switchPin(3, 1), 1);
    ASSERT_EQ(board.switchPin(8, 1), 1);
    ASSERT_EQ(board.switchPin(8, 0), 1);
    // relays() lists relay 1 first: relay 3 on, relay 8 switched on then off.
    EXPECT_EQ(korvane_virtual::relays(), (std::vector<bool>{false, false, true, false, false, false, false, false}));
    EXPECT_EQ(board.readState(3), 1);
    EXPECT_EQ(board.readState(8), 0);
}

TEST_F(Relay, UnpluggedBoardFailsWithTheExpanderText) {
    // Failing in the config read, switchPin passes the expander's text through; a failing latch
    // write gets the board's own text instead.
    korvane_virtual::setI2cAcknowledge(0x20, false);
    korvane_module_relay board;
    EXPECT_EQ(board.switchPin(1, 1), -1);
    EXPECT_STREQ(board.getErrorMessage(), "i2c.receive Error");
    EXPECT_EQ(board.readState(1), -1);
    EXPECT_STREQ(board.getErrorMessage(), "i2c.receive Error");
}

TEST_F(Relay, FailedLatchWriteLeavesThePinAnOutputWithItsOldLatch) {
    korvane_module_relay board;
    korvane_virtual::setPca9555Register(0x20, 2, 0x00);
    korvane_virtual::Fault latchWrite;
    latchWrite.op = korvane_virtual::Op::Write;
    latchWrite.skip = 3;  // config read pointer, config write, latch read pointer
    korvane_virtual::injectFault(latchWrite);
    // Pin 2 is bit 1: the config write-back went through, 0xFF to 0xFD, the latch write did not,
    // so the latch keeps 0x00.
    EXPECT_EQ(board.switchPin(2, 1), -1);
    EXPECT_STREQ(board.getErrorMessage(), "pca9555.digitalWrite failed! Address correct?\n");
    EXPECT_EQ(korvane_virtual::pca9555().config[0], 0xFD);
    EXPECT_EQ(korvane_virtual::pca9555().output[0], 0x00);
    EXPECT_EQ(board.switchPin(2, 1), 1);  // the next call reopens and gets through
    EXPECT_FALSE(board.fail());
}

TEST_F(Relay, SetAddressMovesBothDevices) {
    korvane_virtual::placeI2cChip(0x21, "relay");
    korvane_module_relay board;
    board.setAddress(0x21);
    korvane_virtual::clearTrace();
    ASSERT_EQ(board.switchPin(1, 1), 1);
    EXPECT_EQ(board.readState(1), 1);
    for (const auto& e : korvane_virtual::eventsOf("write")) EXPECT_EQ(e.address, 0x21);
    // Four writes from switchPin, two pointer writes and two write-backs, and one pointer write
    // for readState's latch read.
    EXPECT_EQ(korvane_virtual::eventsOf("write").size(), 5u);
    EXPECT_TRUE(korvane_virtual::relays(0x21)[0]);
    EXPECT_FALSE(korvane_virtual::relays(0x20)[0]);
}

TEST_F(Relay, ExampleProgramSwitchesAndReportsTheRelay) {
    const std::string trace = korvane_test::temporaryPath("relay.trace");
    auto on = korvane_test::run({KORVANE_BINARY_DIR "/relay_switch_virtual", "3", "1"},
                                {"KORVANE_VIRTUAL=i2c 1 0x20 relay", "KORVANE_VIRTUAL_TRACE=" + trace});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "Relay 3 is on\n");
    // [06 fb] is the config write that makes relay 3 an output.
    EXPECT_NE(korvane_test::readFile(trace).find("@0x20>, [06 fb], 2) = 2"), std::string::npos);
    auto wrong = korvane_test::run({KORVANE_BINARY_DIR "/relay_switch_virtual", "9", "1"});
    EXPECT_EQ(wrong.status, 1);
    // The program puts its name before the module text, which already ends in a newline, hence the
    // blank line.
    EXPECT_EQ(wrong.err, "relay_switch: pin is not between 1-8!\n\n");
}

}  // namespace
