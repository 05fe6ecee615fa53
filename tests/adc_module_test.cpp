// korvane_module_adc against the virtual eight-input ADC at 0x48: every
// control byte, millivolts, refused inputs and failed transfers.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

using korvane_virtual::Fault;
using korvane_virtual::Op;

// Tests in this fixture run on korvane_test::VirtualBoard, whose trace, faults and virtual chips
// the korvane_virtual calls below read and set.
class AdcModule : public korvane_test::VirtualBoard {};

// One row of kControlBytes: the input or pair asked for, then the one byte expected on the bus
// with reference 0 (control0) and with reference 1 (control1).
struct ControlCase {
    int first, second;  // second 0: single-ended
    int control0, control1;
};

// Reference 0 (3300 mV) and reference 1 (2500 mV).
const ControlCase kControlBytes[] = {
    {1, 0, 0x87, 0x8F}, {2, 0, 0xC7, 0xCF}, {3, 0, 0x97, 0x9F}, {4, 0, 0xD7, 0xDF},
    {5, 0, 0xA7, 0xAF}, {6, 0, 0xE7, 0xEF}, {7, 0, 0xB7, 0xBF}, {8, 0, 0xF7, 0xFF},
    {1, 2, 0x07, 0x0F}, {3, 4, 0x17, 0x1F}, {5, 6, 0x27, 0x2F}, {7, 8, 0x37, 0x3F},
    {2, 1, 0x47, 0x4F}, {4, 3, 0x57, 0x5F}, {6, 5, 0x67, 0x6F}, {8, 7, 0x77, 0x7F},
};

// Each input is set to 20 times its number, so every reading shows which input was converted; a
// pair reads as first minus second, never below 0: pair 2,1 gives 40 - 20 = 20, pair 1,2 gives
// max(0, 20 - 40) = 0.
TEST_F(AdcModule, EveryInputAndPairHasItsControlByte) {
    korvane_module_adc adc;
    for (int input = 1; input <= 8; ++input) korvane_virtual::setAdcModuleInput(input, 20 * input);
    // Reference 1 comes first and is never set, so a fresh korvane_module_adc must already use it;
    // reference 0 is set once and holds for the whole second pass.
    for (int reference : {1, 0}) {
        if (reference == 0) {
            ASSERT_EQ(adc.setReference(0), 1);
        }
        for (const auto& c : kControlBytes) {
            SCOPED_TRACE(testing::Message() << c.first << "," << c.second << " reference " << reference);
            // The trace is cleared before each reading, so the counts below hold that reading's
            // calls only.
            korvane_virtual::clearTrace();
            const int value = c.second ? adc.getValue(c.first, c.second) : adc.getValue(c.first);
            const int expected = c.second ? std::max(0, 20 * c.first - 20 * c.second) : 20 * c.first;
            EXPECT_EQ(value, expected);
            EXPECT_EQ(adc.fail(), 0);

            const auto writes = korvane_virtual::eventsOf("write", "/dev/i2c-1");
            const auto reads = korvane_virtual::eventsOf("read", "/dev/i2c-1");
            // One reading is exactly one write of the control byte and one read whose reply is a
            // single byte.
            ASSERT_EQ(writes.size(), 1u);
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(writes[0].data, korvane_test::bytes({reference ? c.control1 : c.control0}));
            EXPECT_EQ(reads[0].reply.size(), 1u);

            // The converter understood the byte as meant.
            const auto chip = korvane_virtual::adcModule();
            EXPECT_EQ(chip.singleEnded, c.second == 0);
            EXPECT_EQ(chip.positive, c.first);
            EXPECT_EQ(chip.negative, c.second);
            EXPECT_EQ(chip.internalReference, reference == 1);
        }
    }
}

// The trace is cleared once for all refusals; the empty trace checked at the end shows that none
// of them reached the bus.
TEST_F(AdcModule, InputsAndPairsThatDoNotExistAreRefusedWithoutATransfer) {
    korvane_module_adc adc;
    korvane_virtual::clearTrace();
    for (int input : {0, 9, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(adc.getValue(input), -1) << input;
        EXPECT_EQ(adc.fail(), 1);
        EXPECT_EQ(adc.getVoltage(input), -1) << input;
    }
    // The text left is the last refusal's, from getVoltage(INT_MAX), so getVoltage refuses with
    // getValue's wording, the input written in decimal.
    EXPECT_STREQ(adc.getErrorMessage(), "ADC input 2147483647 does not exist (inputs are 1 to 8)");
    // {2, 3} and {1, 3} are both real inputs but no pair, and {1, 1} is one input twice; only 1-2,
    // 3-4, 5-6 and 7-8 in either order pass.
    const int pairs[][2] = {{2, 3}, {1, 3}, {1, 1}, {0, 1}, {8, 9}, {9, 8}, {INT_MIN, 1}, {INT_MAX, INT_MIN}};
    for (const auto& p : pairs) {
        EXPECT_EQ(adc.getValue(p[0], p[1]), -1) << p[0] << "," << p[1];
        EXPECT_EQ(adc.fail(), 1);
        EXPECT_EQ(adc.getVoltage(p[0], p[1]), -1);
    }
    EXPECT_STREQ(adc.getErrorMessage(), "ADC inputs 2147483647 and -2147483648 are no pair (pairs are 1-2, 3-4, 5-6, 7-8)");
    EXPECT_TRUE(korvane_virtual::events().empty());
}

// Millivolts come as level times the reference's millivolts over 255, cut down to a whole number:
// 128 at 3300 gives 422400 / 255 = 1656.47, so 1656; 1 at 2500 gives 9.8, so 9.
TEST_F(AdcModule, MillivoltsUseTheSelectedReference) {
    korvane_module_adc adc;
    struct {
        int level, reference, millivolts;
    } cases[] = {{255, 1, 2500}, {255, 0, 3300}, {128, 0, 1656}, {1, 1, 9}, {0, 1, 0}, {128, 1, 1254}};
    for (const auto& c : cases) {
        korvane_virtual::setAdcModuleInput(4, c.level);
        ASSERT_EQ(adc.setReference(c.reference), 1);
        EXPECT_EQ(adc.getVoltage(4), c.millivolts) << c.level << " at reference " << c.reference;
    }
    // Reference 1 is still set from the last case, so the difference 200 - 100 gives 100 * 2500 /
    // 255 = 980.
    korvane_virtual::setAdcModuleInput(5, 200);
    korvane_virtual::setAdcModuleInput(6, 100);
    EXPECT_EQ(adc.getVoltage(5, 6), 100 * 2500 / 255);
}

// A refused reference leaves the earlier one in force: after it, full scale still reads 3300 mV,
// and the chip still gets the reference-0 byte for input 1 from kControlBytes.
TEST_F(AdcModule, ABadReferenceChangesNothing) {
    korvane_module_adc adc;
    ASSERT_EQ(adc.setReference(0), 1);
    EXPECT_EQ(adc.setReference(2), -1);
    EXPECT_EQ(adc.fail(), 1);
    EXPECT_STREQ(adc.getErrorMessage(), "ADC reference 2 does not exist (0: 3300 mV, 1: 2500 mV)");
    EXPECT_TRUE(korvane_virtual::eventsOf("write").empty());  // nothing is sent
    korvane_virtual::setAdcModuleInput(1, 255);
    EXPECT_EQ(adc.getVoltage(1), 3300);
    EXPECT_EQ(korvane_virtual::adcModule().control, 0x87);
    EXPECT_EQ(adc.fail(), 0);
}

// After a failed write the reading stops at once, so the trace holds no read at all.
TEST_F(AdcModule, AFailedWriteIsNotFollowedByARead) {
    korvane_module_adc adc;
    korvane_virtual::clearTrace();
    Fault fault;
    fault.op = Op::Write;
    fault.path = "/dev/i2c-1";
    korvane_virtual::injectFault(fault);
    EXPECT_EQ(adc.getVoltage(1), -1);
    EXPECT_EQ(adc.fail(), 1);
    EXPECT_STREQ(adc.getErrorMessage(), "i2c.send Error");
    EXPECT_TRUE(korvane_virtual::eventsOf("read").empty());

    // The same fault is injected again, now on reads; the message tells a failed receive from a
    // failed send.
    fault.op = Op::Read;
    korvane_virtual::injectFault(fault);
    EXPECT_EQ(adc.getValue(1, 2), -1);
    EXPECT_STREQ(adc.getErrorMessage(), "i2c.receive Error");

    // The next success clears the flag (the text stays).
    korvane_virtual::setAdcModuleInput(1, 51);
    // 51 * 2500 / 255 is exactly 500 at the default reference 1.
    EXPECT_EQ(adc.getVoltage(1), 500);
    EXPECT_EQ(adc.fail(), 0);
    EXPECT_STREQ(adc.getErrorMessage(), "i2c.receive Error");
}

// The device file and the address are checked when they are set; the refused address, 0x90, is
// written in decimal (144) in the message.
TEST_F(AdcModule, AddressAndDeviceFileFailuresAreReported) {
    korvane_module_adc adc;
    EXPECT_EQ(adc.setDevicefile("/dev/i2c-5"), -1);
    EXPECT_EQ(adc.fail(), 1);
    EXPECT_STREQ(adc.getErrorMessage(), "ERROR opening: /dev/i2c-5\n");
    EXPECT_EQ(adc.setDevicefile("/dev/i2c-1"), 1);
    EXPECT_EQ(adc.fail(), 0);
    EXPECT_EQ(adc.setAddress(0x90), -1);
    EXPECT_STREQ(adc.getErrorMessage(), "ERROR address: 144\n");
    EXPECT_EQ(adc.setAddress(0x49), 1);
    EXPECT_EQ(adc.getValue(1), -1);  // nobody at 0x49
    // Once a chip is placed at 0x49, the same object reads it with no further setup.
    korvane_virtual::placeI2cChip(0x49, "adc8");
    korvane_virtual::setAdcModuleInput(2, 77, 0x49);
    EXPECT_EQ(adc.getValue(2), 77);
}

// The example program runs on a board set through KORVANE_VIRTUAL; as its output shows, input 1 is
// 200, input 2 is 50 and input 8 is 255, so 200 gives 200 * 2500 / 255 = 1960 mV and the pair 1-2
// gives 150 * 2500 / 255 = 1470 mV.
TEST(AdcModuleExample, ReadsTheInputsOnTheVirtualBoard) {
    const auto r = korvane_test::run({KORVANE_BINARY_DIR "/adc_reading_virtual"},
                                     {"KORVANE_VIRTUAL=adc8 1 0x48 1 200; adc8 1 0x48 2 50; adc8 1 0x48 8 255"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "input 1: 200 (1960 mV)\ninput 2: 50 (490 mV)\ninput 3: 0 (0 mV)\ninput 4: 0 (0 mV)\n"
              "input 5: 0 (0 mV)\ninput 6: 0 (0 mV)\ninput 7: 0 (0 mV)\ninput 8: 255 (2500 mV)\n"
              "inputs 1-2: 1470 mV\n");

    // A chip that does not answer makes the very first send fail; the program then exits with 1
    // and names the input and the error on stderr.
    const auto absent = korvane_test::run({KORVANE_BINARY_DIR "/adc_reading_virtual"}, {"KORVANE_VIRTUAL=i2c 1 0x48 nack"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "adc input 1: i2c.send Error\n");
}

}  // namespace
