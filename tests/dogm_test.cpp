// korvane_module_dogm on the virtual board, with the 2 x 16 display on chip
// select 11 and RS on GPIO 14.
#include "korvane.h"
#include "support/process.h"
#include "support/virtual_board.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using korvane_virtual::Fault;
using korvane_virtual::Op;

// The value file of GPIO 14, the pin the fixture's display reads RS from.
const char* const kRsValue = "/sys/class/gpio/gpio14/value";

// What reached the display, in order: each RS write ("rs=1", "rs=0 failed")
// and each SPI message's bytes ("[48 69]", "failed"), so every message shows
// the RS level it went out with.
std::vector<std::string> wire() {
    // Walks the whole trace in order, so RS levels and messages interleave exactly as they
    // happened.
    std::vector<std::string> out;
    for (const auto& e : korvane_virtual::events()) {
        const std::string failed = e.result < 0 ? " failed" : "";
        // Only writes to the RS value file count; exports and direction writes are left out.
        if (e.call == "write_text" && e.path == kRsValue) {
            out.push_back("rs=" + e.text + failed);
        } else if (e.call == "ioctl" && e.path.compare(0, 11, "/dev/spidev") == 0 &&
                   e.request.compare(0, 10, "SPI_IOC_WR") != 0 && e.request.compare(0, 10, "SPI_IOC_RD") != 0) {
            // Settings requests (SPI_IOC_WR..., SPI_IOC_RD...) were skipped above, so this ioctl
            // is a message. A failed one shows as "failed" without its bytes.
            if (e.result < 0) {
                out.push_back("failed");
                continue;
            }
            std::string bytes;
            for (unsigned char b : e.data) {
                char hex[4];
                // Two lowercase hex digits per byte, separated by spaces; hex has room for both
                // digits and the terminator. An empty message gives "[]".
                std::snprintf(hex, sizeof hex, "%02x", b);
                bytes += (bytes.empty() ? "" : " ") + std::string(hex);
            }
            out.push_back("[" + bytes + "]");
        }
    }
    return out;
}

// skip lets that many matching calls through before the fault strikes, so skip = 1 fails the
// second one.
Fault failing(Op op, const char* path, int skip = 0) {
    Fault f;
    f.op = op;
    f.path = path;
    f.skip = skip;
    return f;
}

// A module on a fresh board: the display attached, the module built, and the
// trace cleared so that only the call under test shows.
class Dogm : public korvane_test::VirtualBoard {
protected:
    // Every test starts with a freshly built module on chip select 11 and an empty trace.
    void SetUp() override {
        VirtualBoard::SetUp();
        fresh();
    }
    // The module closes its descriptor before the board forgets it.
    void TearDown() override {
        dogm.reset();
        VirtualBoard::TearDown();
    }
    void fresh() {
        // The old module goes first, before the board is reset, in the same order TearDown uses.
        dogm.reset();
        korvane_virtual::reset();
        // The display is attached before the module is built, so construction's export, direction
        // and bus settings all reach it.
        korvane_virtual::attachDogmDisplay(11, 14);
        dogm = std::make_unique<korvane_module_dogm>();
        // Cleared last, so construction's own events never show in wire().
        korvane_virtual::clearTrace();
    }
    std::unique_ptr<korvane_module_dogm> dogm;
};

char hi[] = "Hi";
char empty[] = "";
// Forty characters, more than a 16-column line, to show that print sends the text uncut.
char forty[] = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

// A plain print of "Hi": RS raised, both bytes in one message, then RS lowered again.
const std::vector<std::string> kHiWithRs = {"rs=1", "[48 69]", "rs=0"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// How a call must leave fail(): cleared, set, or as it was before the call.
enum class Flag { Cleared, Set, Kept };

// faults are injected after the fresh module is built and just before call, so they hit only the
// call.
struct Case {
    const char* name;
    std::function<int(korvane_module_dogm&)> call;
    int result;
    Flag flag;
    std::vector<std::string> wire;
    std::vector<Fault> faults = {};
};

TEST_F(Dogm, OperationsSendTheirBytesWithRsAsStated) {
    using M = korvane_module_dogm;
    const Fault sendFails = failing(Op::Ioctl, "/dev/spidev0.11");
    // After a failed return home, print with only a line stops at -1. print with a column goes on,
    // sends address and text, and ends at 1 with the flag cleared. A failed address send is passed
    // over the same way.
    const Fault secondSendFails = failing(Op::Ioctl, "/dev/spidev0.11", 1);
    // clear, returnHome and setRsPin leave the flag as they found it even on success, while the
    // other successes clear it. setRsPin returns 1 even when its export fails.
    const Case cases[] = {
        {"display on", [](M& d) { return d.controlDisplay(1, 0, 0); }, 1, Flag::Cleared, {"[0c]"}},
        {"display, cursor, blink on", [](M& d) { return d.controlDisplay(1, 1, 1); }, 1, Flag::Cleared, {"[0f]"}},
        {"only 1 counts as on", [](M& d) { return d.controlDisplay(2, 2, 2); }, 1, Flag::Cleared, {"[08]"}},
        {"cursor alone", [](M& d) { return d.controlDisplay(0, 1, 0); }, 1, Flag::Cleared, {"[0a]"}},
        {"offset 0", [](M& d) { return d.offset(0); }, 1, Flag::Cleared, {"[80]"}},
        {"offset 15", [](M& d) { return d.offset(15); }, 1, Flag::Cleared, {"[8f]"}},
        {"offset 16", [](M& d) { return d.offset(16); }, 1, Flag::Cleared, {"[c0]"}},
        {"offset 31", [](M& d) { return d.offset(31); }, 1, Flag::Cleared, {"[cf]"}},
        {"offset 32", [](M& d) { return d.offset(32); }, -1, Flag::Set, {}},
        {"offset -1", [](M& d) { return d.offset(-1); }, -1, Flag::Set, {}},
        {"print at line 1", [](M& d) { return d.print(hi, 1); }, 1, Flag::Cleared, std::vector<std::string>{"[02]"} + kHiWithRs},
        {"print at line 2", [](M& d) { return d.print(hi, 2); }, 1, Flag::Cleared, std::vector<std::string>{"[02]", "[c0]"} + kHiWithRs},
        {"print at line 3", [](M& d) { return d.print(hi, 3); }, -1, Flag::Set, {"[02]"}},
        {"print at 1, 0", [](M& d) { return d.print(hi, 1, 0); }, 1, Flag::Cleared, std::vector<std::string>{"[02]", "[80]"} + kHiWithRs},
        {"print at 2, 5", [](M& d) { return d.print(hi, 2, 5); }, 1, Flag::Cleared, std::vector<std::string>{"[02]", "[c5]"} + kHiWithRs},
        {"print at 1, 20 lands on line 2", [](M& d) { return d.print(hi, 1, 20); }, 1, Flag::Cleared,
         std::vector<std::string>{"[02]", "[c4]"} + kHiWithRs},
        {"print at 2, 16 stays at home", [](M& d) { return d.print(hi, 2, 16); }, 1, Flag::Cleared,
         std::vector<std::string>{"[02]"} + kHiWithRs},
        {"print at 2, INT_MAX stays at home", [](M& d) { return d.print(hi, 2, INT_MAX); }, 1, Flag::Cleared,
         std::vector<std::string>{"[02]"} + kHiWithRs},
        {"print at 3, 0", [](M& d) { return d.print(hi, 3, 0); }, -1, Flag::Set, {"[02]"}},
        {"print", [](M& d) { return d.print(hi); }, 1, Flag::Cleared, kHiWithRs},
        {"print an empty text", [](M& d) { return d.print(empty); }, 1, Flag::Cleared, {"rs=1", "[]", "rs=0"}},
        {"print 40 characters: sent whole", [](M& d) { return d.print(forty); }, 1, Flag::Cleared,
         {"rs=1",
          "[30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76 77 78 79 "
          "7a 41 42 43 44]",
          "rs=0"}},
        {"print no text", [](M& d) { return d.print(nullptr); }, -1, Flag::Set, {}},
        {"shift 0", [](M& d) { return d.shift(0); }, -1, Flag::Set, {}},
        {"shift -2: two messages", [](M& d) { return d.shift(-2); }, 1, Flag::Cleared, {"[18]", "[18]"}},
        {"shift 3", [](M& d) { return d.shift(3); }, 1, Flag::Cleared, {"[1c]", "[1c]", "[1c]"}},
        {"clear", [](M& d) { return d.clear(); }, 1, Flag::Kept, {"[01]"}},
        {"return home", [](M& d) { return d.returnHome(); }, 1, Flag::Kept, {"[02]"}},
        {"init", [](M& d) { return d.init(); }, 1, Flag::Cleared, {"rs=0", "[39 14 55 6d 78 38 0c 01 06]"}},
        {"set RS pin", [](M& d) { return d.setRsPin(7); }, 1, Flag::Kept, {}},
        {"set RS pin that cannot be exported", [](M& d) { return d.setRsPin(7); }, 1, Flag::Kept, {},
         {failing(Op::Open, "/sys/class/gpio/export")}},
        {"set chip select", [](M& d) { return d.setCS(11); }, 1, Flag::Cleared, {}},

        // Failures, injected.
        {"init: RS cannot be lowered", [](M& d) { return d.init(); }, -1, Flag::Set, {"rs=0 failed"},
         {failing(Op::Open, kRsValue)}},
        {"init: the send fails", [](M& d) { return d.init(); }, -1, Flag::Set, {"rs=0", "failed"}, {sendFails}},
        {"print: the send fails, RS still lowered", [](M& d) { return d.print(hi); }, -1, Flag::Set,
         {"rs=1", "failed", "rs=0"}, {sendFails}},
        // With RS low the display would take the text as instructions.
        {"print: RS cannot be raised, nothing sent", [](M& d) { return d.print(hi); }, -1, Flag::Set,
         {"rs=1 failed"}, {failing(Op::Open, kRsValue)}},
        {"print at a line: RS cannot be raised", [](M& d) { return d.print(hi, 1); }, -1, Flag::Set,
         {"[02]", "rs=1 failed"}, {failing(Op::Open, kRsValue)}},
        {"print at a column: RS cannot be raised", [](M& d) { return d.print(hi, 2, 5); }, -1, Flag::Set,
         {"[02]", "[c5]", "rs=1 failed"}, {failing(Op::Open, kRsValue)}},
        // Left high, the next instructions would show as text.
        {"print: RS cannot be lowered again", [](M& d) { return d.print(hi); }, -1, Flag::Set,
         {"rs=1", "[48 69]", "rs=0 failed"}, {failing(Op::Open, kRsValue, 1)}},
        {"print at a line stops when return-home fails", [](M& d) { return d.print(hi, 1); }, -1, Flag::Set,
         {"failed"}, {sendFails}},
        {"print at a column goes on when return-home fails", [](M& d) { return d.print(hi, 2, 5); }, 1,
         Flag::Cleared, std::vector<std::string>{"failed", "[c5]"} + kHiWithRs, {sendFails}},
        {"print at a column goes on when the address fails", [](M& d) { return d.print(hi, 2, 5); }, 1,
         Flag::Cleared, std::vector<std::string>{"[02]", "failed"} + kHiWithRs, {secondSendFails}},
        {"print at line 2 goes on when the address fails", [](M& d) { return d.print(hi, 2); }, 1, Flag::Cleared,
         std::vector<std::string>{"[02]", "failed"} + kHiWithRs, {secondSendFails}},
        {"shift stops at the first failure", [](M& d) { return d.shift(3); }, -1, Flag::Set, {"[1c]", "failed"},
         {secondSendFails}},
        {"clear fails", [](M& d) { return d.clear(); }, -1, Flag::Set, {"failed"}, {sendFails}},
        {"return home fails", [](M& d) { return d.returnHome(); }, -1, Flag::Set, {"failed"}, {sendFails}},
        {"display control fails", [](M& d) { return d.controlDisplay(1, 0, 0); }, -1, Flag::Set, {"failed"},
         {sendFails}},
        {"offset fails", [](M& d) { return d.offset(3); }, -1, Flag::Set, {"failed"}, {sendFails}},
    };
    // Every case runs twice: once from a clear flag, and once after a refused offset(-1), which
    // sends nothing.
    for (const Case& c : cases) {
        // Each call from a clear flag and from a set one, so that it must set,
        // clear or keep it.
        for (bool failedBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (failedBefore ? ", after a failure" : ""));
            fresh();
            if (failedBefore) {
                ASSERT_EQ(dogm->offset(-1), -1);
            }
            for (const Fault& f : c.faults) korvane_virtual::injectFault(f);

            EXPECT_EQ(c.call(*dogm), c.result);
            EXPECT_EQ(wire(), c.wire);
            // Kept expects whatever failedBefore left; Set and Cleared expect a fixed value.
            const bool flag = c.flag == Flag::Kept ? failedBefore : c.flag == Flag::Set;
            EXPECT_EQ(dogm->fail(), flag);
            // Every case expects an empty error text, whether or not the call failed.
            EXPECT_STREQ(dogm->getErrorMessage(), "");
        }
    }
}

// Construction exports GPIO 14 and makes it an output, then sets the bus to 100000 Hz and 8 bits
// per word, in that order.
TEST_F(Dogm, ConstructionExportsRsAndSetsTheBus) {
    dogm.reset();
    korvane_virtual::clearTrace();
    dogm = std::make_unique<korvane_module_dogm>();
    EXPECT_FALSE(dogm->fail());
    std::vector<std::string> seen;
    for (const auto& e : korvane_virtual::events())
        if (e.call == "write_text" || e.call == "ioctl") seen.push_back(e.path + " " + e.request + e.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"/sys/class/gpio/export 14", "/sys/class/gpio/gpio14/direction out",
                                              "/dev/spidev0.11 SPI_IOC_WR_MAX_SPEED_HZ[100000]",
                                              "/dev/spidev0.11 SPI_IOC_WR_BITS_PER_WORD[8]"}));
    EXPECT_EQ(korvane_virtual::spidevSettings(11).maxSpeedHz, 100000u);
    EXPECT_EQ(korvane_virtual::spidevSettings(11).bitsPerWord, 8);
    EXPECT_EQ(korvane_virtual::gpioDirection(14), "out");
}

// A refused export of RS (a transient failure) is retried by init(), which
// then works; an export that worked is not repeated.
TEST_F(Dogm, InitExportsRsAgainWhenItsExportFailed) {
    dogm.reset();
    korvane_virtual::reset();
    korvane_virtual::attachDogmDisplay(11, 14);
    // The export fails while the module is built, so RS stays unexported.
    korvane_virtual::injectFault(failing(Op::Open, "/sys/class/gpio/export"));
    dogm = std::make_unique<korvane_module_dogm>();
    EXPECT_FALSE(korvane_virtual::gpioExported(14));

    korvane_virtual::clearTrace();
    // init repeats the export once and succeeds. The print that follows reaches the display, which
    // pads it to 16 columns.
    EXPECT_EQ(dogm->init(), 1);
    EXPECT_FALSE(dogm->fail());
    EXPECT_EQ(korvane_virtual::gpioDirection(14), "out");
    EXPECT_EQ(korvane_test::traceLines("write_text(\"/sys/class/gpio/export\", \"14\")").size(), 1u);
    char text[] = "Hi";
    ASSERT_EQ(dogm->print(text), 1);
    EXPECT_EQ(korvane_virtual::dogmDisplay().lines[0], "Hi              ");

    korvane_virtual::clearTrace();
    // A second init finds the export done and leaves the export file alone.
    EXPECT_EQ(dogm->init(), 1);
    EXPECT_TRUE(korvane_test::traceLines("/sys/class/gpio/export").empty());

    // setRsPin remembers its own export's outcome the same way.
    korvane_virtual::injectFault(failing(Op::Open, "/sys/class/gpio/export"));
    // setRsPin returns 1 even though its export fails, and the following init exports pin 15.
    EXPECT_EQ(dogm->setRsPin(15), 1);
    korvane_virtual::clearTrace();
    EXPECT_EQ(dogm->init(), 1);
    EXPECT_EQ(korvane_test::traceLines("write_text(\"/sys/class/gpio/export\", \"15\")").size(), 1u);
}

// Construction reports nothing; the missing device shows at the first send.
TEST_F(Dogm, MissingDeviceShowsAtTheFirstOperation) {
    dogm.reset();
    // No device for chip select 11 and no GPIO support in sysfs.
    korvane_virtual::setSpidev(11, korvane_virtual::NodeState::Absent);
    korvane_virtual::setGpioSupport(false);
    dogm = std::make_unique<korvane_module_dogm>();
    EXPECT_FALSE(dogm->fail());
    // The first send is what reports it: clear returns -1 and sets the flag.
    EXPECT_EQ(dogm->clear(), -1);
    EXPECT_TRUE(dogm->fail());
}

TEST_F(Dogm, SetCsToAMissingChipSelectLoadsTheDriverOnceAndFails) {
    EXPECT_EQ(dogm->setCS(12), -1);
    EXPECT_TRUE(dogm->fail());
    // The driver is loaded once with the missing chip select, and that device is opened twice.
    EXPECT_EQ(korvane_test::traceLines("system("),
              (std::vector<std::string>{"system(\"modprobe spidev cs_pin=12\") = 0"}));
    EXPECT_EQ(korvane_test::traceLines("open(\"/dev/spidev0.12\"").size(), 2u);
    // Sends keep failing on the missing device until setCS(11) brings the module back to the
    // display.
    EXPECT_EQ(dogm->clear(), -1);

    EXPECT_EQ(dogm->setCS(11), 1);
    EXPECT_FALSE(dogm->fail());
    EXPECT_EQ(dogm->clear(), 1);
}

// ------------------------------------------------------------ the display

TEST_F(Dogm, DisplayShowsWhatTheModulePrinted) {
    char hello[] = "Hello";
    char name[] = "korvane";
    ASSERT_EQ(dogm->init(), 1);
    ASSERT_EQ(dogm->print(hello, 1), 1);
    ASSERT_EQ(dogm->print(name, 2, 3), 1);

    const auto shown = korvane_virtual::dogmDisplay();
    EXPECT_EQ(shown.lines, (std::vector<std::string>{"Hello           ", "   korvane      "}));
    EXPECT_EQ(shown.cursorLine, 2);
    // The cursor stops after the last character: column 3 plus 7 characters is 10.
    EXPECT_EQ(shown.cursorColumn, 10);
    EXPECT_TRUE(shown.initialised);
    EXPECT_TRUE(shown.displayOn);
    EXPECT_EQ(shown.contrast, 0x18);
    EXPECT_TRUE(shown.errors.empty());
    // print leaves RS low after the text.
    EXPECT_EQ(korvane_virtual::gpioValue(14), 0);
    EXPECT_NE(korvane_virtual::showDisplays().find("|Hello           |\n|   korvane      |\n"), std::string::npos);
}

// The display's own behaviour, driven through the module after init() and
// "AB" printed at home.
TEST_F(Dogm, DisplayExecutesInstructions) {
    // One step after init and "AB": then is an optional extra action, lines the two rows shown,
    // address the display's address counter and shift its display shift.
    struct Step {
        const char* name;
        std::function<void(korvane_module_dogm&)> then;
        std::vector<std::string> lines;
        int address;
        int shift;
    };
    char x[] = "X";
    char long45[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI";
    // "AB" at home leaves the address at 2. clear resets text and address, return home only the
    // address. shift(-1) from 0 gives 39, so the shift counts modulo 40.
    const Step steps[] = {
        {"nothing more", nullptr, {"AB              ", "                "}, 2, 0},
        {"clear", [](korvane_module_dogm& d) { d.clear(); }, {"                ", "                "}, 0, 0},
        {"return home keeps the text", [](korvane_module_dogm& d) { d.returnHome(); },
         {"AB              ", "                "}, 0, 0},
        {"address on line 2",
         [&](korvane_module_dogm& d) {
             d.offset(20);
             d.print(x);
         },
         {"AB              ", "    X           "}, 0x45, 0},
        {"shift right", [](korvane_module_dogm& d) { d.shift(2); }, {"  AB            ", "                "}, 2, 2},
        {"shift left", [](korvane_module_dogm& d) { d.shift(-1); }, {"B               ", "                "}, 2, 39},
        {"shift undone by return home",
         [](korvane_module_dogm& d) {
             d.shift(3);
             d.returnHome();
         },
         {"AB              ", "                "}, 0, 0},
        {"a long text runs through line 1's memory into line 2", [&](korvane_module_dogm& d) { d.print(long45, 1); },
         {"0123456789abcdef", "EFGHI           "}, 0x45, 0},
    };
    char ab[] = "AB";
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Each step starts on a fresh module and display, so steps never build on one another.
        fresh();
        ASSERT_EQ(dogm->init(), 1);
        ASSERT_EQ(dogm->print(ab), 1);
        if (s.then) s.then(*dogm);
        const auto shown = korvane_virtual::dogmDisplay();
        EXPECT_EQ(shown.lines, s.lines);
        EXPECT_EQ(shown.address, s.address);
        EXPECT_EQ(shown.shift, s.shift);
        EXPECT_TRUE(shown.errors.empty());
    }
}

// Found by fuzzing: an address between the lines' memories (0x28-0x3F,
// 0x68-0x7F) once moved the cursor off every line.
TEST_F(Dogm, DisplayRefusesAnAddressOnNoLine) {
    korvane_test::expectViolation("is on no line");
    char ab[] = "AB";
    ASSERT_EQ(dogm->init(), 1);
    ASSERT_EQ(dogm->print(ab), 1);
    // Set-address instructions for 0x28, 0x3F, 0x68 and 0x7F (each byte minus 0x80), each just
    // past the end of a line's memory.
    for (unsigned char address : {0xA8, 0xBF, 0xE8, 0xFF}) {
        // A korvane_spi built with its defaults reaches the same display outside the module. RS is
        // still low after the print, so each byte arrives as an instruction.
        korvane_spi raw;
        ASSERT_EQ(raw.send(&address, 1), 1);
    }
    const auto shown = korvane_virtual::dogmDisplay();
    // Every refused address leaves the cursor where "AB" left it.
    EXPECT_EQ(shown.address, 2);
    EXPECT_EQ(shown.cursorColumn, 2);
    EXPECT_EQ(shown.errors, (std::vector<std::string>{"address 0x28 is on no line", "address 0x3f is on no line",
                                                      "address 0x68 is on no line", "address 0x7f is on no line"}));
}

TEST_F(Dogm, DisplayControlSwitchesDisplayCursorAndBlink) {
    // Only 1 switches a setting on; each row is checked straight after its call.
    const int settings[][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    for (const auto& s : settings) {
        ASSERT_EQ(dogm->controlDisplay(s[0], s[1], s[2]), 1);
        const auto shown = korvane_virtual::dogmDisplay();
        EXPECT_EQ(shown.displayOn, s[0] == 1);
        EXPECT_EQ(shown.cursorOn, s[1] == 1);
        EXPECT_EQ(shown.blinkOn, s[2] == 1);
    }
}

// The display reads RS from its own pin when a message comes: a module that
// drives another pin sends its text as instructions.
TEST_F(Dogm, DisplayReadsRsFromItsPin) {
    korvane_test::expectViolation("RS (gpio15) not driven");
    char text[] = "Hi";
    // The display now reads RS from GPIO 15 while the module still drives 14.
    korvane_virtual::attachDogmDisplay(11, 15);
    ASSERT_EQ(dogm->init(), 1);
    ASSERT_EQ(dogm->print(text), 1);
    auto shown = korvane_virtual::dogmDisplay();
    EXPECT_EQ(shown.lines[0], "                ");
    ASSERT_EQ(shown.errors.size(), 2u);
    EXPECT_EQ(shown.errors[0], "RS (gpio15) not driven: [39 14 55 6d 78 38 0c 01 06]");

    fresh();
    korvane_virtual::attachDogmDisplay(11, 15);
    // Pointing the module at pin 15 makes the same sequence show the text.
    ASSERT_EQ(dogm->setRsPin(15), 1);
    ASSERT_EQ(dogm->init(), 1);
    ASSERT_EQ(dogm->print(text), 1);
    shown = korvane_virtual::dogmDisplay();
    EXPECT_EQ(shown.lines[0], "Hi              ");
    EXPECT_TRUE(shown.errors.empty());
}

TEST_F(Dogm, DirectivePutsTheDisplayOnAChipSelect) {
    // The directive sets up a display on chip select 12 with RS on pin 9; chip select 13 stays
    // empty.
    ASSERT_TRUE(korvane_virtual::configure("dogm 12 rs=9"));
    EXPECT_EQ(korvane_virtual::dogmDisplay(12).lines.size(), 2u);
    EXPECT_THROW(korvane_virtual::dogmDisplay(13), std::out_of_range);
    std::string error;
    // A missing or bad chip select, an empty rs, an unknown key and trailing words are each
    // refused with the usage text.
    for (const char* bad : {"dogm", "dogm x", "dogm 12 rs=", "dogm 12 cs=9", "dogm 12 rs=9 more"}) {
        EXPECT_FALSE(korvane_virtual::configure(bad, &error)) << bad;
        EXPECT_NE(error.find("dogm <cs> [rs=<pin>]"), std::string::npos) << error;
    }
}

// The example as a user runs it on the virtual board: the display shows the
// two lines at exit.
TEST(DogmExample, ShowsTheTextOnTheDisplay) {
    const std::string program = KORVANE_BINARY_DIR "/dogm_text_virtual";
    // Runs the example with two lines of text; the virtual board draws the display on stderr.
    auto shown = korvane_test::run({program, "Hi there", "line two"}, {"KORVANE_VIRTUAL=dogm 11"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "dogm_text: shown\n");
    EXPECT_NE(shown.err.find("display on /dev/spidev0.11 (2 x 16, RS on gpio14)\n"
                             "+----------------+\n"
                             "|Hi there        |\n"
                             "|line two        |\n"
                             "+----------------+\n"),
              std::string::npos)
        << shown.err;

    // Without GPIO in sysfs, the example exits 1 and prints nothing on stdout.
    auto failed = korvane_test::run({program}, {"KORVANE_VIRTUAL=dogm 11; gpio sysfs absent"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("dogm_text: the display does not answer"), std::string::npos) << failed.err;
}

}  // namespace
