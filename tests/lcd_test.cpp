// korvane_module_lcd against the HD44780 model behind the PCA9555 at 0x20.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"

#include <cstdio>
#include <functional>

namespace {

using korvane_test::writes;
using Bytes = std::vector<unsigned char>;

// Every test in this suite starts with the display model placed at I2C address 0x20 on the virtual
// board, on top of whatever the base fixture sets up.
class Lcd : public korvane_test::VirtualBoard {
protected:
    void SetUp() override {
        VirtualBoard::SetUp();
        korvane_virtual::placeI2cChip(0x20, "lcd");
    }
};

// The four port writes of one byte to the display.
std::vector<Bytes> transfer(int control, int data) {
    // Only the low byte of each argument is kept. For 'A' as a character (control 0x01) the result
    // is [02 41], [03 01], [03 05], [03 01]: data port, control port, control with the 0x04 strobe
    // bit raised, then the strobe dropped again.
    const auto c = static_cast<unsigned char>(control), d = static_cast<unsigned char>(data);
    return {{0x02, d}, {0x03, c}, {0x03, static_cast<unsigned char>(c | 0x04)}, {0x03, c}};
}

// The command bytes the display took since the trace was cleared: data-port
// writes followed by a strobe with RS low.
std::vector<Bytes> commandTransfers(const std::vector<int>& codes) {
    std::vector<Bytes> out;
    for (int code : codes)
        for (const auto& w : transfer(0x00, code)) out.push_back(w);
    return out;
}

// Renders bytes as lower-case two-digit hex inside brackets, so {0x02, 0x41} becomes "[02 41]";
// the four-byte buffer holds two digits and the terminator.
std::string hex(const Bytes& bytes) {
    std::string out = "[";
    char byte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        out += (i ? " " : "") + std::string(byte);
    }
    return out + "]";
}

// The argument of every recorded usleep call, in call order, parsed from the event's text.
std::vector<unsigned> sleeps() {
    std::vector<unsigned> out;
    for (const auto& e : korvane_virtual::eventsOf("usleep")) out.push_back(static_cast<unsigned>(std::stoul(e.text)));
    return out;
}

TEST_F(Lcd, InitAndTextShowAtTheirPlace) {
    korvane_module_lcd lcd;
    EXPECT_TRUE(writes().empty());  // construction does not touch the display
    ASSERT_EQ(lcd.init(), 1);
    // Lines count from 1 and columns from 0, so (3, 5) puts "Hello" after five spaces on the third
    // row, as the expected lines below show.
    ASSERT_EQ(lcd.setcursor(3, 5), 1);
    ASSERT_EQ(lcd.string("Hello"), 1);
    ASSERT_EQ(lcd.setcursor(1, 0), 1);
    ASSERT_EQ(lcd.string("Hi"), 1);
    // Column 19 is the last of the 20 columns, so "!" ends the fourth row.
    ASSERT_EQ(lcd.setcursor(4, 19), 1);
    ASSERT_EQ(lcd.string("!"), 1);
    korvane_virtual::Lcd shown = korvane_virtual::lcd();
    EXPECT_EQ(shown.lines, (std::vector<std::string>{"Hi                  ", "                    ",
                                                     "     Hello          ", "                   !"}));
    EXPECT_TRUE(shown.displayOn);
    EXPECT_FALSE(shown.cursorOn);
    EXPECT_TRUE(shown.errors.empty()) << shown.errors[0];
    EXPECT_FALSE(lcd.fail());
}

TEST_F(Lcd, InitSequenceAndItsVirtualTime) {
    korvane_module_lcd lcd;
    korvane_virtual::clearTrace();
    ASSERT_EQ(lcd.init(), 1);
    // Four port writes come before the first command: registers 0x06 and 0x07, then both ports set
    // to zero.
    std::vector<Bytes> expected = {{0x06, 0x00}, {0x07, 0x00}, {0x02, 0x00}, {0x03, 0x00}};
    // 0x0C is the same byte setdisplay(0, 0) sends and 0x01 the byte clear sends, which is why the
    // model reports the display on and the cursor off after init.
    for (const auto& w : commandTransfers({0x38, 0x0C, 0x01, 0x06})) expected.push_back(w);
    EXPECT_EQ(writes(), expected);
    // Each command costs 20 plus 42 us; 0x38 is followed by 5000 us more and 0x01 by 2000, all
    // after an initial 15000. Sum: 15000 + 5000 + 2000 + 4 × 62 = 22248, the virtual time checked
    // next.
    EXPECT_EQ(sleeps(), (std::vector<unsigned>{15000, 20, 42, 5000, 20, 42, 20, 42, 2000, 20, 42}));
    EXPECT_EQ(korvane_virtual::elapsedMicroseconds(), 22248u);
}

TEST_F(Lcd, SendDataStrobesWithTwentyMicrosecondsBeforeTheFall) {
    korvane_module_lcd lcd;
    korvane_virtual::clearTrace();
    ASSERT_EQ(lcd.sendData(0x41), 1);
    // Port 0 = 0x41, port 1 = 0x01, strobe up (0x05), 20 us, strobe down, 46 us.
    std::vector<std::string> seen;
    for (const auto& e : korvane_virtual::events())
        seen.push_back(e.call == "usleep" ? "usleep " + e.text : hex(e.data));
    EXPECT_EQ(seen, (std::vector<std::string>{"[02 41]", "[03 01]", "[03 05]", "usleep 20", "[03 01]", "usleep 46"}));
}

// Each case uses a fresh module that was never initialised, so every byte seen comes from that one
// operation alone.
TEST_F(Lcd, CommandsSentByEachOperation) {
    struct Case {
        const char* name;
        std::function<int(korvane_module_lcd&)> op;
        int result;
        std::vector<int> codes;       // command bytes sent
        std::vector<unsigned> waits;  // usleep arguments, in order
    };
    // Cursor address = 0x80 + row start + column, with row starts 0x00, 0x40, 0x14, 0x54: (3, 5)
    // gives 0x80 + 0x14 + 5 = 0x99 and (4, 19) gives 0x80 + 0x54 + 19 = 0xE7. setdisplay starts
    // from 0x0C, adding 0x02 for a nonzero first argument and 0x01 for a nonzero second, so (7,
    // -3) acts as (1, 1). Rows outside 1..4 or columns of 20 and up send nothing.
    const Case cases[] = {
        {"command(0x01)", [](auto& l) { return l.command(0x01); }, 1, {0x01}, {20, 42}},
        {"clear", [](auto& l) { return l.clear(); }, 1, {0x01}, {20, 42, 2000}},
        {"home", [](auto& l) { return l.home(); }, 1, {0x02}, {20, 42, 2000}},
        {"setdisplay(0, 0)", [](auto& l) { return l.setdisplay(0, 0); }, 1, {0x0C}, {20, 42}},
        {"setdisplay(1, 1)", [](auto& l) { return l.setdisplay(1, 1); }, 1, {0x0F}, {20, 42}},
        {"setdisplay(1, 0)", [](auto& l) { return l.setdisplay(1, 0); }, 1, {0x0E}, {20, 42}},
        {"setdisplay(0, 1)", [](auto& l) { return l.setdisplay(0, 1); }, 1, {0x0D}, {20, 42}},
        {"setdisplay(7, -3)", [](auto& l) { return l.setdisplay(7, -3); }, 1, {0x0F}, {20, 42}},
        {"setcursor(1, 0)", [](auto& l) { return l.setcursor(1, 0); }, 1, {0x80}, {20, 42}},
        {"setcursor(2, 0)", [](auto& l) { return l.setcursor(2, 0); }, 1, {0xC0}, {20, 42}},
        {"setcursor(3, 5)", [](auto& l) { return l.setcursor(3, 5); }, 1, {0x99}, {20, 42}},
        {"setcursor(4, 19)", [](auto& l) { return l.setcursor(4, 19); }, 1, {0xE7}, {20, 42}},
        {"setcursor(0, 0)", [](auto& l) { return l.setcursor(0, 0); }, -1, {}, {}},
        {"setcursor(5, 0)", [](auto& l) { return l.setcursor(5, 0); }, -1, {}, {}},
        {"setcursor(1, 20)", [](auto& l) { return l.setcursor(1, 20); }, -1, {}, {}},
        {"setcursor(4, 44)", [](auto& l) { return l.setcursor(4, 44); }, -1, {}, {}},
        {"string empty", [](auto& l) { return l.string(""); }, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_module_lcd lcd;
        korvane_virtual::clearTrace();
        EXPECT_EQ(c.op(lcd), c.result);
        EXPECT_EQ(writes(), commandTransfers(c.codes));
        EXPECT_EQ(sleeps(), c.waits);
        // The flag and message follow the result; among these cases only the range check of
        // setcursor refuses.
        EXPECT_EQ(lcd.fail(), c.result < 0);
        EXPECT_STREQ(lcd.getErrorMessage(), c.result < 0 ? "Wrong line/column" : "");
    }
}

TEST_F(Lcd, StringSendsOneCharacterTransferPerByte) {
    korvane_module_lcd lcd;
    korvane_virtual::clearTrace();
    ASSERT_EQ(lcd.string("Ok"), 1);
    // Characters use control 0x01 where commands use 0x00, and each is followed by 46 us instead
    // of a command's 42.
    std::vector<Bytes> expected = transfer(0x01, 'O');
    for (const auto& w : transfer(0x01, 'k')) expected.push_back(w);
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(sleeps(), (std::vector<unsigned>{20, 46, 20, 46}));
}

TEST_F(Lcd, FailuresAreRecordedOnceAndTheFlagStays) {
    korvane_virtual::setI2cAcknowledge(0x20, false);
    korvane_module_lcd lcd;
    korvane_virtual::clearTrace();
    // With no acknowledge at 0x20, init stops on its very first port write and returns -1 before
    // any sleep.
    EXPECT_EQ(lcd.init(), -1);
    EXPECT_STREQ(lcd.getErrorMessage(), "i2c.send Error");
    EXPECT_EQ(writes().size(), 1u);  // stopped at the first port write
    EXPECT_TRUE(sleeps().empty());

    korvane_virtual::setI2cAcknowledge(0x20, true);
    EXPECT_EQ(lcd.init(), 1);
    EXPECT_EQ(lcd.string("A"), 1);
    // Both later calls return 1, yet the flag and message of the earlier failure stay; a success
    // does not clear them.
    EXPECT_TRUE(lcd.fail());
    EXPECT_STREQ(lcd.getErrorMessage(), "i2c.send Error");
    EXPECT_EQ(korvane_virtual::lcd().lines[0].substr(0, 1), "A");
}

TEST_F(Lcd, FailureInsideATransferStopsItWithoutWaiting) {
    korvane_module_lcd lcd;
    ASSERT_EQ(lcd.init(), 1);
    korvane_virtual::clearTrace();
    korvane_virtual::Fault strobe;
    strobe.op = korvane_virtual::Op::Write;
    strobe.skip = 2;  // data and control go out, the strobe does not
    korvane_virtual::injectFault(strobe);
    // The strobe write fails, so the transfer returns -1 before its 20 us wait; the failed write
    // is still in the trace, making three.
    EXPECT_EQ(lcd.sendData('X'), -1);
    EXPECT_STREQ(lcd.getErrorMessage(), "i2c.send Error");
    EXPECT_TRUE(sleeps().empty());
    EXPECT_EQ(writes().size(), 3u);
    // The next byte starts again from the data port and arrives whole.
    EXPECT_EQ(lcd.sendData('Y'), 1);
    // 'X' was never strobed into the display, so the first cell holds 'Y' and the next stays
    // blank.
    EXPECT_EQ(korvane_virtual::lcd().lines[0].substr(0, 2), "Y ");
}

// The model holds a program to the controller's timing.
TEST_F(Lcd, ModelNotesBytesSentWhileTheControllerIsBusy) {
    korvane_module_lcd lcd;
    ASSERT_EQ(lcd.init(), 1);
    ASSERT_TRUE(korvane_virtual::lcd().errors.empty());
    // The expected violation is announced before the calls that cause it.
    korvane_test::expectViolation("busy");
    // out sends a bare transfer without the 2000 us that clear adds, so 'Z' (0x5a) arrives while
    // the model still counts the controller busy, and it notes exactly one error.
    ASSERT_EQ(lcd.out(0x00, 0x01), 1);  // clear, without its wait
    ASSERT_EQ(lcd.out(0x01, 'Z'), 1);
    auto errors = korvane_virtual::lcd().errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("character 0x5a"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("busy"), std::string::npos) << errors[0];
}

TEST_F(Lcd, ExampleProgramShowsItsTextOnTheModel) {
    // The empty third argument leaves the second row blank; the model is placed through the
    // KORVANE_VIRTUAL setting and, with KORVANE_VIRTUAL_SHOW=1, its screen goes to standard error
    // while standard output stays empty.
    auto result = korvane_test::run({KORVANE_BINARY_DIR "/lcd_text_virtual", "Line one", "", "Third", "Fourth line"},
                                    {"KORVANE_VIRTUAL=i2c 1 0x20 lcd", "KORVANE_VIRTUAL_SHOW=1"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "LCD behind a PCA9555 on I2C (4 x 20, HD44780)\n"
              "+--------------------+\n"
              "|Line one            |\n"
              "|                    |\n"
              "|Third               |\n"
              "|Fourth line         |\n"
              "+--------------------+\n");
}

TEST_F(Lcd, ExampleProgramReportsAnUnpluggedModule) {
    auto result = korvane_test::run({KORVANE_BINARY_DIR "/lcd_text_virtual"},
                                    {"KORVANE_VIRTUAL=i2c 1 0x20 none", "KORVANE_VIRTUAL_SHOW=0"});
    // With "none" at 0x20 the program exits 1 and prints the module's error message after its own
    // name.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "lcd_text: i2c.send Error\n");
}

}  // namespace
