// korvane_module_pca9555 against the PCA9555 model at 0x20.
#include "support/virtual_board.h"

#include "korvane.h"

#include <functional>
#include <vector>

namespace {

using korvane_test::writes;
using Bytes = std::vector<unsigned char>;
using Op = std::function<int(korvane_module_pca9555&)>;

// Adds nothing to VirtualBoard; the tests rely on its board having the PCA9555 model at 0x20 on
// /dev/i2c-1.
class Pca9555 : public korvane_test::VirtualBoard {};

// Reads register r (0 to 7) of the model pca9555() returns by pairing register numbers: 0-1 input,
// 2-3 output, 4-5 polarity, 6-7 config. r / 2 picks the array and r % 2 the port, so reg(7) is
// config[1]; each call takes a fresh snapshot and sees every write made since.
int reg(int r) {
    korvane_virtual::Pca9555 s = korvane_virtual::pca9555();
    const uint8_t* pairs[] = {s.input, s.output, s.polarity, s.config};
    return pairs[r / 2][r % 2];
}

// Constructing the module opens the bus and binds 0x20 before any method is called, in exactly two
// events, and neither step sets the failure flag.
TEST_F(Pca9555, ConstructionBindsTheDefaultAddressAtOnce) {
    korvane_module_pca9555 expander;
    auto events = korvane_virtual::events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].call, "open");
    EXPECT_EQ(events[0].path, "/dev/i2c-1");
    EXPECT_EQ(events[1].address, 0x20);
    EXPECT_FALSE(expander.fail());
}

// A one-byte write such as {0x06} sets the register pointer for the read that follows; a two-byte
// write stores a register. Read-modify-write methods read first, so a bad argument found after the
// read still leaves the pointer write, as pinMode(3, "OUT") shows: the direction text is
// case-sensitive and register 6 keeps 0xFF. Pins 8-15 are bits of port 1, so pinMode(9, out)
// clears bit 1 of register 7, 0xFF to 0xFD; an input pin is a set bit.
TEST_F(Pca9555, OperationsReadAndWriteTheRegistersExactly) {
    struct Case {
        const char* name;
        Op op;
        std::vector<std::pair<int, int>> preset;  // register, value
        unsigned levels;                          // outside levels of the input pins
        int result;
        const char* text;                         // null: success
        std::vector<Bytes> writes;                // every write transaction, in order
        std::vector<std::pair<int, int>> after;   // register, value
    };
    // digitalRead and readState end their pin-range text with a newline; pinMode and digitalWrite
    // do not.
    const char* pinRange = "Pin Number is not between 0-15";
    const char* pinRangeNl = "Pin Number is not between 0-15\n";
    const char* direction = "direction != IN/OUTPUT";
    const Case cases[] = {
        {"pinMode(16)", [](auto& m) { return m.pinMode(16, "out"); }, {}, 0xFFFF, -1, pinRange, {}, {}},
        {"pinMode(-1)", [](auto& m) { return m.pinMode(-1, "in"); }, {}, 0xFFFF, -1, pinRange, {}, {}},
        {"pinMode(3, OUT)", [](auto& m) { return m.pinMode(3, "OUT"); }, {}, 0xFFFF, -1, direction, {{0x06}}, {{6, 0xFF}}},
        {"pinMode(9, out)", [](auto& m) { return m.pinMode(9, "out"); }, {{7, 0xFF}}, 0xFFFF, 1, nullptr,
         {{0x07}, {0x07, 0xFD}}, {{7, 0xFD}}},
        {"pinMode(2, in)", [](auto& m) { return m.pinMode(2, "in"); }, {{6, 0x00}}, 0xFFFF, 1, nullptr,
         {{0x06}, {0x06, 0x04}}, {{6, 0x04}}},
        {"portMode(1, in)", [](auto& m) { return m.portMode(1, "in"); }, {{7, 0x00}}, 0xFFFF, 1, nullptr,
         {{0x07, 0xFF}}, {{7, 0xFF}}},
        {"portMode(0, out)", [](auto& m) { return m.portMode(0, "out"); }, {}, 0xFFFF, 1, nullptr, {{0x06, 0x00}}, {{6, 0x00}}},
        {"portMode(2)", [](auto& m) { return m.portMode(2, "out"); }, {}, 0xFFFF, -1, "Port Number is not between 0-1", {}, {}},
        {"portMode(0, Out)", [](auto& m) { return m.portMode(0, "Out"); }, {}, 0xFFFF, -1, direction, {}, {{6, 0xFF}}},
        {"digitalWrite(4, 2)", [](auto& m) { return m.digitalWrite(4, 2); }, {}, 0xFFFF, -1, "value != 1/0", {{0x02}}, {}},
        {"digitalWrite(12, 2)", [](auto& m) { return m.digitalWrite(12, 2); }, {}, 0xFFFF, -1, "value != HIGH/LOW", {{0x03}}, {}},
        {"digitalWrite(0, 1)", [](auto& m) { return m.digitalWrite(0, 1); }, {{2, 0x80}}, 0xFFFF, 1, nullptr,
         {{0x02}, {0x02, 0x81}}, {{2, 0x81}}},
        {"digitalWrite(15, 0)", [](auto& m) { return m.digitalWrite(15, 0); }, {{3, 0xFF}}, 0xFFFF, 1, nullptr,
         {{0x03}, {0x03, 0x7F}}, {{3, 0x7F}}},
        {"digitalWrite(16, 1)", [](auto& m) { return m.digitalWrite(16, 1); }, {}, 0xFFFF, -1, pinRange, {}, {}},
        {"writePort(2)", [](auto& m) { return m.writePort(2, 0x55); }, {}, 0xFFFF, -1, "Pin Number is not between 0-1", {}, {}},
        {"writePort(1, 0x55)", [](auto& m) { return m.writePort(1, 0x55); }, {}, 0xFFFF, 1, nullptr, {{0x03, 0x55}}, {{3, 0x55}}},
        {"digitalRead(9) high", [](auto& m) { return m.digitalRead(9); }, {}, 0x0200, 1, nullptr, {{0x01}}, {}},
        {"digitalRead(9) low", [](auto& m) { return m.digitalRead(9); }, {}, 0xFDFF, 0, nullptr, {{0x01}}, {}},
        {"digitalRead(16)", [](auto& m) { return m.digitalRead(16); }, {}, 0xFFFF, -1, pinRangeNl, {}, {}},
        {"readPort(1) all high", [](auto& m) { return m.readPort(1); }, {}, 0xFFFF, 255, nullptr, {{0x01}}, {}},
        {"readPort(0)", [](auto& m) { return m.readPort(0); }, {}, 0x00A5, 0xA5, nullptr, {{0x00}}, {}},
        {"readPort(-1)", [](auto& m) { return m.readPort(-1); }, {}, 0xFFFF, 255, "Port Number is not between 0-1\n", {}, {}},
        {"readState(9)", [](auto& m) { return m.readState(9); }, {{3, 0x02}}, 0x0000, 1, nullptr, {{0x03}}, {}},
        {"readState(1)", [](auto& m) { return m.readState(1); }, {{2, 0xFD}}, 0xFFFF, 0, nullptr, {{0x02}}, {}},
        {"readState(-3)", [](auto& m) { return m.readState(-3); }, {}, 0xFFFF, -1, pinRangeNl, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset, build the module, then preset, so the presets land after the constructor;
        // clearing the trace last leaves only the operation's own transactions for writes().
        korvane_virtual::reset();
        korvane_module_pca9555 m;
        for (const auto& p : c.preset) korvane_virtual::setPca9555Register(0x20, p.first, static_cast<uint8_t>(p.second));
        // Bits 0-7 of levels are port 0's outside levels and bits 8-15 port 1's: 0x0200 drives pin
        // 9 high, and 0x00A5 makes readPort(0) return 0xA5.
        korvane_virtual::setPca9555Inputs(0x20, c.levels);
        korvane_virtual::clearTrace();

        // readState reads the output latch, not the pins: readState(9) takes bit 1 of register 3 =
        // 0x02 and returns 1 with every input level low.
        EXPECT_EQ(c.op(m), c.result);
        // The flag is set exactly when a text is expected; readPort(-1) fails yet returns 255, not
        // -1.
        EXPECT_EQ(m.fail(), c.text != nullptr);
        EXPECT_STREQ(m.getErrorMessage(), c.text ? c.text : "");
        EXPECT_EQ(writes("/dev/i2c-1"), c.writes);
        for (const auto& a : c.after) EXPECT_EQ(reg(a.first), a.second) << "register " << a.first;
    }
}

// Methods whose first step is a read report the receive error; portMode and writePort only send.
// readPort returns 255 even when the bus fails.
TEST_F(Pca9555, BusFailuresGiveTheModuleText) {
    struct Case {
        const char* name;
        Op op;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"pinMode", [](auto& m) { return m.pinMode(0, "out"); }, -1, "i2c.receive Error"},
        {"portMode", [](auto& m) { return m.portMode(0, "out"); }, -1, "i2c.send Error"},
        {"digitalWrite", [](auto& m) { return m.digitalWrite(0, 1); }, -1, "i2c.receive Error"},
        {"writePort", [](auto& m) { return m.writePort(0, 1); }, -1, "i2c.send Error"},
        {"digitalRead", [](auto& m) { return m.digitalRead(0); }, -1, "i2c.receive Error"},
        {"readPort", [](auto& m) { return m.readPort(1); }, 255, "i2c.receive Error"},
        {"readState", [](auto& m) { return m.readState(0); }, -1, "i2c.receive Error"},
    };
    // One module serves every case, so each case also starts from the previous case's recovery.
    korvane_module_pca9555 m;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_virtual::setI2cAcknowledge(0x20, false);  // unplugged
        EXPECT_EQ(c.op(m), c.result);
        EXPECT_TRUE(m.fail());
        EXPECT_STREQ(m.getErrorMessage(), c.text);
        // Plugged in again, the next call reopens and clears the flag; the text stays.
        korvane_virtual::setI2cAcknowledge(0x20, true);
        // readState(0) only reads, so it probes without changing registers; success clears the
        // flag but keeps the earlier message.
        EXPECT_GE(m.readState(0), 0);
        EXPECT_FALSE(m.fail());
        EXPECT_STREQ(m.getErrorMessage(), c.text);
    }
}

// A failure between the read and the write of a read-modify-write leaves
// the register as it was.
TEST_F(Pca9555, FailedWriteBackLeavesTheRegisterUnchanged) {
    struct Case {
        const char* name;
        Op op;
        int reg;
    };
    const Case cases[] = {
        {"pinMode", [](auto& m) { return m.pinMode(9, "out"); }, 7},
        {"digitalWrite", [](auto& m) { return m.digitalWrite(0, 1); }, 2},
    };
    // The fault lets one write pass, the register-pointer write before the read, and refuses the
    // write-back; the single read event shows the method stops without retrying, and the preset
    // 0x80 survives.
    korvane_module_pca9555 m;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_virtual::setPca9555Register(0x20, c.reg, 0x80);
        korvane_virtual::Fault writeBack;
        writeBack.op = korvane_virtual::Op::Write;
        writeBack.skip = 1;  // the register-pointer write of the read goes through
        korvane_virtual::injectFault(writeBack);
        korvane_virtual::clearTrace();
        EXPECT_EQ(c.op(m), -1);
        EXPECT_STREQ(m.getErrorMessage(), "i2c.send Error");
        EXPECT_EQ(reg(c.reg), 0x80);
        EXPECT_EQ(korvane_virtual::eventsOf("read").size(), 1u);
    }
}

// Construction reports no failure with nothing at 0x20; the missing chip shows only when pinMode's
// first read is refused.
TEST_F(Pca9555, UnreachableAtConstructionShowsAtTheFirstOperation) {
    korvane_virtual::placeI2cChip(0x20, "none");
    korvane_module_pca9555 m;
    EXPECT_FALSE(m.fail());
    EXPECT_EQ(m.pinMode(0, "out"), -1);
    EXPECT_STREQ(m.getErrorMessage(), "i2c.receive Error");
}

// After setDevicefile and setAddress the write reaches port 0 of the chip at 0x21 on bus 2, while
// the chip at 0x20 on bus 1 keeps 0xFF.
TEST_F(Pca9555, SetAddressAndDevicefileMoveTheModule) {
    korvane_virtual::setI2cBus(2, true);
    korvane_virtual::placeI2cChip(0x21, "pca9555", 2);
    korvane_module_pca9555 m;
    m.setDevicefile("/dev/i2c-2");
    m.setAddress(0x21);
    EXPECT_EQ(m.writePort(0, 0x5A), 1);
    EXPECT_EQ(korvane_virtual::pca9555(0x21, 2).output[0], 0x5A);
    EXPECT_EQ(korvane_virtual::pca9555(0x20).output[0], 0xFF);
}

// Output pins read back their latch at the input register; the polarity
// register inverts what is read.
TEST_F(Pca9555, InputRegisterFollowsDirectionAndPolarity) {
    // Port 0 as outputs latched at 0x3C reads back 0x3C although every outside level is low; port
    // 1 stays an input and reads 0x00 until register 5 inverts its low four bits to 0x0F. The
    // directive then raises pin 15, bit 15 of 0x8000, which polarity 0x0F does not cover, so
    // digitalRead(15) is 1.
    korvane_module_pca9555 m;
    korvane_virtual::setPca9555Inputs(0x20, 0x0000);
    ASSERT_EQ(m.portMode(0, "out"), 1);
    ASSERT_EQ(m.writePort(0, 0x3C), 1);
    EXPECT_EQ(m.readPort(0), 0x3C);
    EXPECT_EQ(m.readPort(1), 0x00);
    korvane_virtual::setPca9555Register(0x20, 5, 0x0F);
    EXPECT_EQ(m.readPort(1), 0x0F);
    std::string error;
    ASSERT_TRUE(korvane_virtual::configure("pca9555-inputs 1 0x20 0x8000", &error)) << error;
    EXPECT_EQ(m.digitalRead(15), 1);
}

}  // namespace
