// korvane_module_dac against the virtual DAC at 0x60: frames, pauses,
// read-back decoding, seeding from the chip, refused channels and failures.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"

#include <climits>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using korvane_test::bytes;
using korvane_test::writes;
using korvane_virtual::DacChannel;
using korvane_virtual::Fault;
using korvane_virtual::Op;

// Builds a DacChannel from its four fields; with the defaults it has no reference, no gain and
// power-down 0, which is the state channel(0) expects of an untouched EEPROM slot.
DacChannel channel(int value, bool vref = false, bool gain = false, int powerDown = 0) {
    DacChannel c;
    c.value = value;
    c.vref = vref;
    c.gain = gain;
    c.powerDown = powerDown;
    return c;
}

// Compares all four fields, so a whole channel can be checked in one EXPECT_TRUE.
bool same(const DacChannel& a, const DacChannel& b) {
    return a.value == b.value && a.vref == b.vref && a.gain == b.gain && a.powerDown == b.powerDown;
}

class Dac : public korvane_test::VirtualBoard {};

// One scripted case: act drives a freshly built module, frames lists every write it must put on
// /dev/i2c-1 in order, and pauses is how many usleep calls those writes cost.
struct FrameCase {
    const char* name;
    std::function<void(korvane_module_dac&)> act;
    std::vector<Bytes> frames;
    int pauses;  // 50 000 us each
};

// A single-channel frame starts 0x50, 0x52, 0x54 or 0x56 for channels 0 to 3 (0x58 upward for the
// EEPROM), then the flags over the top four value bits, then the low eight bits. So write(2,
// 0x123) gives 54 01 23, and vRef then adds 0x80 and gain 0x10 to the middle byte. Each such frame
// costs one pause, but the fast-write case has three frames and only two pauses, so writeAll goes
// out without one.
TEST_F(Dac, FramesGoOutByteForByte) {
    const FrameCase cases[] = {
        {"write, then the reference and gain flags resend the value",
         [](korvane_module_dac& d) { d.write(2, 0x123); d.vRef(2, 1); d.gain(2, 1); },
         {bytes({0x54, 0x01, 0x23}), bytes({0x54, 0x81, 0x23}), bytes({0x54, 0x91, 0x23})}, 3},
        {"EEPROM write with gain on", [](korvane_module_dac& d) { d.gainEeprom(0, 1); d.writeEeprom(0, 4095); },
         {bytes({0x58, 0x10, 0x00}), bytes({0x58, 0x1F, 0xFF})}, 2},
        {"reference flag into the EEPROM, then off again",
         [](korvane_module_dac& d) { d.write(3, 7); d.vRefEeprom(3, 1); d.vRef(3, 0); },
         {bytes({0x56, 0x00, 0x07}), bytes({0x5E, 0x80, 0x07}), bytes({0x56, 0x00, 0x07})}, 3},
        {"fast write carries no flags",
         [](korvane_module_dac& d) { d.gain(0, 1); d.vRef(1, 1); d.writeAll(0x000, 0x123, 0x800, 0xFFF); },
         {bytes({0x50, 0x10, 0x00}), bytes({0x52, 0x80, 0x00}), bytes({0x00, 0x00, 0x01, 0x23, 0x08, 0x00, 0x0F, 0xFF})},
         2},
        {"values are not masked", [](korvane_module_dac& d) { d.write(1, 0x1234); d.write(1, -1); },
         {bytes({0x52, 0x12, 0x34}), bytes({0x52, 0xFF, 0xFF})}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_virtual::reset();
        korvane_module_dac dac;
        // Cleared after construction, which reads the chip itself, so only the transfers made by
        // act are compared.
        korvane_virtual::clearTrace();
        const auto before = korvane_virtual::elapsedMicroseconds();
        c.act(dac);
        EXPECT_EQ(writes("/dev/i2c-1"), c.frames);
        EXPECT_EQ(korvane_virtual::eventsOf("usleep").size(), static_cast<size_t>(c.pauses));
        // Only the pauses move the virtual clock here: three pauses must add exactly 150000 us.
        EXPECT_EQ(korvane_virtual::elapsedMicroseconds() - before, 50000ull * c.pauses);
    }
}

TEST_F(Dac, TheChipTakesWhatTheFramesSay) {
    korvane_module_dac dac;
    dac.writeAll(1, 2, 3, 4);
    dac.gain(1, 1);
    dac.vRefEeprom(2, 1);
    EXPECT_EQ(dac.fail(), 0);
    // gain(1, 1) resends channel 1's value 2 with gain set. vRefEeprom(2, 1) sets the reference on
    // both copies of channel 2. Channel 1's EEPROM slot is untouched, because gain is a plain
    // write.
    const auto chip = korvane_virtual::dac();
    EXPECT_TRUE(same(chip.output[0], channel(1)));
    EXPECT_TRUE(same(chip.output[1], channel(2, false, true)));
    EXPECT_TRUE(same(chip.output[2], channel(3, true)));
    EXPECT_TRUE(same(chip.eeprom[2], channel(3, true)));
    EXPECT_TRUE(same(chip.eeprom[1], channel(0)));
    EXPECT_TRUE(chip.errors.empty());

    // The EEPROM copy survives a power cycle; the plain write does not.
    dac.write(2, 999);
    // The module built next seeds itself from the chip after the cycle, so read(2) gives the
    // EEPROM's 3, not 999.
    korvane_virtual::powerCycleDac();
    korvane_module_dac again;
    EXPECT_EQ(again.read(1), 0);
    EXPECT_EQ(again.read(2), 3);
}

TEST_F(Dac, ReadDecodesTwelveBitsOfTheChannelsGroup) {
    korvane_virtual::setDacChannel(0, channel(0xABC, false, true));
    korvane_virtual::setDacChannel(3, channel(0x810, true, false, 2));
    korvane_module_dac dac;
    korvane_virtual::clearTrace();
    EXPECT_EQ(dac.read(3), 0x810);
    auto reads = korvane_virtual::eventsOf("read", "/dev/i2c-1");
    ASSERT_EQ(reads.size(), 1u);
    // The single 24-byte reply holds channel 3's 0xC8 and 0x10 at bytes 19 and 20. read must drop
    // the flag bits over the 8 and join it with 0x10 to give 0x810.
    ASSERT_EQ(reads[0].reply.size(), 24u);
    EXPECT_EQ(reads[0].reply[19], 0xC8);  // reference and power-down bits above the value
    EXPECT_EQ(reads[0].reply[20], 0x10);
    // Channel 0's gain flag stays out of the value as well.
    EXPECT_EQ(dac.read(0), 0xABC);
    EXPECT_EQ(dac.fail(), 0);
}

TEST_F(Dac, ConstructionSeedsTheValuesFromTheChip) {
    korvane_virtual::setDacChannel(1, channel(0x3FF));
    korvane_module_dac dac;
    EXPECT_EQ(korvane_virtual::eventsOf("read", "/dev/i2c-1").size(), 4u);
    EXPECT_EQ(dac.fail(), 0);
    korvane_virtual::clearTrace();
    dac.gain(1, 1);
    // The frame carries the seeded 0x3FF, with gain's 0x10 over the top bits 0x3 (0x13), rather
    // than a value of 0.
    EXPECT_EQ(writes("/dev/i2c-1"), std::vector<Bytes>{bytes({0x52, 0x13, 0xFF})});
}

TEST_F(Dac, AnAbsentModuleShowsAtTheFirstOperation) {
    korvane_virtual::placeI2cChip(0x60, "none");
    korvane_module_dac dac;
    EXPECT_EQ(dac.fail(), 0);  // constructors never report
    // The first transfer finds no chip, so read gives 0 and sets the flag.
    EXPECT_EQ(dac.read(0), 0);
    EXPECT_EQ(dac.fail(), 1);
    EXPECT_STREQ(dac.getErrorMessage(), "i2c.receive Error");

    // Plugged in later: the unknown value is read first, not resent as 0.
    korvane_virtual::placeI2cChip(0x60, "dac");
    korvane_virtual::setDacChannel(1, channel(0x3FF));
    korvane_virtual::clearTrace();
    dac.gain(1, 1);
    // A single frame carrying 0x3FF shows that the failed construction left the value unknown
    // rather than 0. The success also clears the flag.
    EXPECT_EQ(writes("/dev/i2c-1"), std::vector<Bytes>{bytes({0x52, 0x13, 0xFF})});
    EXPECT_EQ(dac.fail(), 0);
}

// One failed read while the module is built: that channel's value is
// unknown. A flag operation reads it before resending it, and when it still
// cannot be read, sends nothing and says so; the other channels are known.
TEST_F(Dac, AChannelWhoseSeedingFailedIsNeverResentBlindly) {
    const std::function<void(korvane_module_dac&)> flagOperations[] = {
        [](korvane_module_dac& d) { d.gain(1, 1); },
        [](korvane_module_dac& d) { d.vRef(1, 1); },
        [](korvane_module_dac& d) { d.gainEeprom(1, 1); },
        [](korvane_module_dac& d) { d.vRefEeprom(1, 1); },
    };
    // For channel 1 at 0x3FF: 0x52 addresses the output and 0x5A the EEPROM, with 0x10 (gain) or
    // 0x80 (reference) over the top bits 0x3.
    const Bytes expected[] = {bytes({0x52, 0x13, 0xFF}), bytes({0x52, 0x83, 0xFF}), bytes({0x5A, 0x13, 0xFF}),
                              bytes({0x5A, 0x83, 0xFF})};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        korvane_virtual::reset();
        korvane_virtual::setDacChannel(1, channel(0x3FF));
        korvane_virtual::setDacChannel(2, channel(0x222));
        // skip = 1 lets the first construction read through and fails the second, which the
        // message below ties to channel 1.
        Fault secondRead;
        secondRead.op = Op::Read;
        secondRead.path = "/dev/i2c-1";
        secondRead.skip = 1;
        korvane_virtual::injectFault(secondRead);
        korvane_module_dac dac;
        EXPECT_EQ(dac.fail(), 0);

        // Still unreadable: nothing sent, the flag set with a text.
        korvane_virtual::clearTrace();
        korvane_virtual::injectFault({Op::Read, "/dev/i2c-1", EIO});
        flagOperations[i](dac);
        EXPECT_TRUE(writes("/dev/i2c-1").empty());
        EXPECT_EQ(dac.fail(), 1);
        EXPECT_STREQ(dac.getErrorMessage(), "DAC channel 1 value unknown (i2c.receive Error), nothing sent");
        // No frame went out, so the chip keeps its own value.
        EXPECT_EQ(korvane_virtual::dac().output[1].value, 0x3FF);

        // Readable again: read, then resent with the flag.
        korvane_virtual::clearTrace();
        flagOperations[i](dac);
        EXPECT_EQ(dac.fail(), 0);
        // One read of the still-unknown channel, then one frame carrying the flag.
        EXPECT_EQ(korvane_virtual::eventsOf("read", "/dev/i2c-1").size(), 1u);
        EXPECT_EQ(writes("/dev/i2c-1"), std::vector<Bytes>{expected[i]});

        // Known from now on, and channel 2 was known all along: no more reads.
        korvane_virtual::clearTrace();
        dac.gain(1, 0);
        dac.gain(2, 1);
        EXPECT_TRUE(korvane_virtual::eventsOf("read", "/dev/i2c-1").empty());
        // Channel 2 goes out with its seeded 0x222 and gain set, without any read.
        EXPECT_EQ(writes("/dev/i2c-1").back(), bytes({0x54, 0x12, 0x22}));
    }
}

TEST_F(Dac, FailedTransfersSetTheFlagWithATextAndTheNextSuccessClearsIt) {
    korvane_module_dac dac;
    Fault fault;
    fault.path = "/dev/i2c-1";

    fault.op = Op::Read;
    korvane_virtual::injectFault(fault);
    EXPECT_EQ(dac.read(0), 0);
    EXPECT_EQ(dac.fail(), 1);
    EXPECT_STREQ(dac.getErrorMessage(), "i2c.receive Error");

    // A short reply is a failure, not a reading of its partial bytes.
    korvane_virtual::setDacChannel(0, channel(0x456));
    // The reply comes back three bytes long instead of whole.
    fault.shortCount = 3;
    korvane_virtual::injectFault(fault);
    EXPECT_EQ(dac.read(0), 0);
    EXPECT_EQ(dac.fail(), 1);
    // The fault covered one transfer only: the next read gets the whole reply and clears the flag.
    EXPECT_EQ(dac.read(0), 0x456);
    EXPECT_EQ(dac.fail(), 0);

    fault.op = Op::Write;
    fault.shortCount = -1;
    // This array named writes hides the helper writes() for the rest of the test. A gain change
    // resends the value, so it fails just like a write.
    const std::function<void()> writes[] = {[&] { dac.write(0, 1); }, [&] { dac.writeEeprom(0, 1); },
                                            [&] { dac.writeAll(1, 2, 3, 4); }, [&] { dac.gain(0, 1); }};
    for (const auto& w : writes) {
        // One fault per round: the first call fails with the send text, and the repeat succeeds
        // and clears the flag.
        korvane_virtual::injectFault(fault);
        w();
        EXPECT_EQ(dac.fail(), 1);
        EXPECT_STREQ(dac.getErrorMessage(), "i2c.send Error");
        w();
        EXPECT_EQ(dac.fail(), 0);
    }
}

TEST_F(Dac, ChannelsOutsideZeroToThreeAreRefusedWithoutATransfer) {
    korvane_module_dac dac;
    korvane_virtual::clearTrace();
    // The void setters are wrapped to return 0, so read's result can be checked in the same loop.
    const std::function<int(korvane_module_dac&, int)> operations[] = {
        [](korvane_module_dac& d, int c) { d.write(c, 1); return 0; },
        [](korvane_module_dac& d, int c) { d.writeEeprom(c, 1); return 0; },
        [](korvane_module_dac& d, int c) { return d.read(c); },
        [](korvane_module_dac& d, int c) { d.gain(c, 1); return 0; },
        [](korvane_module_dac& d, int c) { d.vRef(c, 1); return 0; },
        [](korvane_module_dac& d, int c) { d.gainEeprom(c, 1); return 0; },
        [](korvane_module_dac& d, int c) { d.vRefEeprom(c, 1); return 0; },
    };
    // The message quotes the channel exactly as given, so INT_MIN and INT_MAX must appear
    // unchanged.
    for (int c : {-1, 4, 7, INT_MIN, INT_MAX}) {
        for (const auto& op : operations) {
            SCOPED_TRACE(c);
            const int result = op(dac, c);
            EXPECT_TRUE(result == 0 || result == -1);
            EXPECT_EQ(dac.fail(), 1);
            EXPECT_EQ(std::string(dac.getErrorMessage()),
                      "DAC channel " + std::to_string(c) + " does not exist (channels are 0 to 3)");
        }
    }
    EXPECT_EQ(dac.read(5), -1);
    // Nothing reached the board since the trace was cleared: no frame and no pause for any
    // refusal.
    EXPECT_TRUE(korvane_virtual::events().empty());  // no frame, no pause
    // The valid channels kept their flags: channel 0 still has none.
    dac.write(0, 0x100);
    // The middle byte is 0x01 with no 0x10: gain(c, 1) on refused channels never reached channel
    // 0.
    EXPECT_EQ(writes("/dev/i2c-1"), std::vector<Bytes>{bytes({0x50, 0x01, 0x00})});
    EXPECT_EQ(dac.fail(), 0);
}

TEST(DacExample, SetsTheOutputsOnTheVirtualBoard) {
    const auto r = korvane_test::run({KORVANE_BINARY_DIR "/dac_output_virtual"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "channel 0: 0\nchannel 1: 1024\nchannel 2: 2048\nchannel 3: 3000\n");

    // With nothing at 0x60 on bus 1, the example exits 1, and its first failure is a send.
    const auto absent = korvane_test::run({KORVANE_BINARY_DIR "/dac_output_virtual"}, {"KORVANE_VIRTUAL=i2c 1 0x60 none"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "dac: i2c.send Error\n");
}

}  // namespace
