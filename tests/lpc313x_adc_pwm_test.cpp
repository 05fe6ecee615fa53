// The processor's ADC and PWM through their drivers' text devices, on the
// virtual board's models of "/dev/lpc313x_adc" and "/dev/lpc313x_pwm".
#include <gtest/gtest.h>

#include "korvane.h"
#include "support/virtual_board.h"

#include <limits>

namespace {

namespace kv = korvane_virtual;

class OnChipAdc : public korvane_test::VirtualBoard {};
class Pwm : public korvane_test::VirtualBoard {};

TEST_F(OnChipAdc, TheWordReadBackIsTheValueAndGivesTheVoltage) {
    // Words are read as hex with or without "0x" ("200" is 512), and an empty word as 0.
    // Millivolts are value × 825 / 256 truncated: 1023 gives 843975 / 256 = 3296, 512 gives 1650,
    // 1 gives 3.
    const struct {
        const char* word;
        int value;
        int millivolts;
    } table[] = {{"3ff", 1023, 3296}, {"0x200", 512, 1650}, {"200", 512, 1650},
                 {"0", 0, 0},         {"1", 1, 3},          {"", 0, 0}};
    korvane_adc adc;
    for (const auto& row : table) {
        kv::setOnChipAdcWord(1, row.word);
        kv::clearTrace();
        EXPECT_EQ(adc.getValue(1), row.value) << row.word;
        EXPECT_FALSE(adc.fail()) << row.word;
        // The channel goes out as decimal text, then one word comes back.
        std::vector<kv::Event> written = kv::eventsOf("write_text", "/dev/lpc313x_adc");
        ASSERT_EQ(written.size(), 1u) << row.word;
        EXPECT_EQ(written[0].text, "1");
        EXPECT_EQ(kv::eventsOf("read_word", "/dev/lpc313x_adc").size(), 1u) << row.word;
        EXPECT_EQ(adc.getVoltage(1), row.millivolts) << row.word;
    }
    EXPECT_STREQ(adc.getErrorMessage(), "");
}

TEST_F(OnChipAdc, EachChannelIsReadOnItsOwn) {
    kv::setOnChipAdcValue(0, 0x10);
    kv::setOnChipAdcValue(3, 1023);
    korvane_adc adc;
    EXPECT_EQ(adc.getValue(3), 1023);
    // The model keeps the last channel written to the device, here 3.
    EXPECT_EQ(kv::onChipAdcChannel(), 3);
    EXPECT_EQ(adc.getValue(0), 16);
    EXPECT_EQ(adc.getValue(12), 0);
    // Channel 12 still goes out as decimal text, and the unset channel reads 0.
    EXPECT_EQ(kv::eventsOf("write_text", "/dev/lpc313x_adc").back().text, "12");
}

// The constructor loads a missing driver once and never reports; a reading
// without the device fails with -1 (and -3 as a voltage) until it appears.
TEST_F(OnChipAdc, AMissingDeviceWithAndWithoutADriverToLoad) {
    // Present needs no modprobe and no wait, and the device is closed again; Loadable and Absent
    // both run modprobe and wait 1 s of virtual time with no close recorded, and only Absent
    // leaves readings failing.
    const struct {
        kv::NodeState state;
        bool loads;
        int value;
    } table[] = {{kv::NodeState::Present, false, 700},
                 {kv::NodeState::Loadable, true, 700},
                 {kv::NodeState::Absent, true, -1}};
    for (const auto& row : table) {
        const std::string context = "state " + std::to_string(static_cast<int>(row.state));
        kv::reset();
        kv::setOnChipAdc(row.state);
        kv::setOnChipAdcValue(2, 700);
        korvane_adc adc;
        EXPECT_FALSE(adc.fail()) << context;
        std::vector<kv::Event> commands = kv::eventsOf("system");
        EXPECT_EQ(commands.size(), row.loads ? 1u : 0u) << context;
        if (!commands.empty()) {
            EXPECT_EQ(commands[0].text, "modprobe lpc313x_adc");
        }
        EXPECT_EQ(kv::elapsedMicroseconds(), row.loads ? 1000000u : 0u) << context;
        EXPECT_EQ(kv::eventsOf("open", "/dev/lpc313x_adc").size(), 1u) << context << ": opened once";
        EXPECT_EQ(kv::eventsOf("close", "/dev/lpc313x_adc").size(), row.loads ? 0u : 1u) << context;

        EXPECT_EQ(adc.getValue(2), row.value) << context;
        EXPECT_EQ(adc.fail(), row.value < 0) << context;
        // 700 × 825 / 256 = 577500 / 256 = 2255 millivolts; a failed reading gives -3 as a
        // voltage.
        EXPECT_EQ(adc.getVoltage(2), row.value < 0 ? -3 : 700 * 825 / 256) << context;
        EXPECT_EQ(adc.fail(), row.value < 0) << context;
    }
    // A later success clears the flag.
    korvane_adc adc;
    // The board still holds the Absent state of the last row, so this reading fails until the
    // device is made present.
    EXPECT_EQ(adc.getValue(2), -1);
    kv::setOnChipAdc(kv::NodeState::Present);
    EXPECT_EQ(adc.getValue(2), 700);
    EXPECT_FALSE(adc.fail());
}

// A wild word must not overflow the voltage arithmetic.
TEST_F(OnChipAdc, AHugeWordDoesNotOverflowTheVoltage) {
    kv::setOnChipAdcWord(0, "7fffffff");
    korvane_adc adc;
    EXPECT_EQ(adc.getValue(0), 0x7fffffff);
    // 0x7fffffff × 825 / 256 is about 6.9e9, beyond int, and the voltage is expected to stop at
    // the int maximum.
    EXPECT_EQ(adc.getVoltage(0), std::numeric_limits<int>::max());
}

TEST_F(Pwm, DutyCyclesBecomeThreeHexDigitsOrTheHint) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The duty is percent × 4095 / 100 truncated, in three hex digits: 50 gives 2047.5, so 7ff; 1
    // gives 40.95, so 028; 12.5 gives 511.875, so 1ff. Values just past 0 or 100 are clamped;
    // slightly further ones, the infinities and NaN are refused.
    const struct {
        float percent;
        const char* word;  // null: refused
    } table[] = {{50, "7ff"},     {100, "fff"},    {0, "000"},       {1, "028"},      {25, "3ff"},
                 {100.02f, "fff"}, {-0.01f, "000"}, {100.03f, nullptr}, {-0.03f, nullptr}, {1e30f, nullptr},
                 {-inf, nullptr},  {nan, nullptr},  {12.5f, "1ff"}};
    korvane_pwm pwm;
    for (const auto& row : table) {
        const std::string context = "percent " + std::to_string(row.percent);
        const std::string before = kv::pwmDuty();
        kv::clearTrace();
        testing::internal::CaptureStdout();
        pwm.setValue(row.percent);
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<kv::Event> written = kv::eventsOf("write_text", "/dev/lpc313x_pwm");
        if (row.word) {
            EXPECT_EQ(out, std::string(row.word) + "\n") << context;
            ASSERT_EQ(written.size(), 1u) << context;
            EXPECT_EQ(written[0].text, row.word) << context;
            EXPECT_EQ(kv::pwmDuty(), row.word) << context;
        } else {
            // A refusal prints the hint with no newline, writes nothing and leaves the model's
            // duty as it was.
            EXPECT_EQ(out, "Enter a value between 0 and 100") << context;
            EXPECT_TRUE(written.empty()) << context;
            EXPECT_EQ(kv::pwmDuty(), before) << context;
        }
    }
}

TEST_F(Pwm, ClockNumbersSelectTheirWordAndOthersClockOne) {
    const std::pair<int, const char*> table[] = {{1, "clk1"}, {2, "clk2"}, {3, "clk3"}, {4, "clk4"},
                                                 {0, "clk1"}, {5, "clk1"}, {-2, "clk1"}};
    korvane_pwm pwm;
    for (const auto& row : table) {
        kv::clearTrace();
        pwm.setClock(row.first);
        // Numbers 1 to 4 select their own word; any other falls back to clk1, and every call makes
        // exactly one write.
        EXPECT_EQ(kv::pwmClock(), row.second) << row.first;
        ASSERT_EQ(kv::eventsOf("write_text", "/dev/lpc313x_pwm").size(), 1u) << row.first;
    }
    EXPECT_EQ(kv::pwmDuty(), "") << "a clock word is no duty cycle";
}

// Nothing is reported when the device cannot be opened: the echo still comes.
TEST_F(Pwm, AMissingDeviceMakesTheWriteDoNothing) {
    kv::Fault f;
    f.op = kv::Op::Open;
    f.path = "/dev/lpc313x_pwm";
    f.error = ENOENT;
    // A times of -1 keeps the open failing for the whole test.
    f.times = -1;
    kv::injectFault(f);
    korvane_pwm pwm;
    testing::internal::CaptureStdout();
    pwm.setValue(50);
    pwm.setClock(2);
    // setValue still echoes the duty word, and each call still records one write attempt, yet the
    // model keeps both settings empty.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "7ff\n");
    EXPECT_EQ(kv::pwmDuty(), "");
    EXPECT_EQ(kv::pwmClock(), "");
    EXPECT_EQ(kv::eventsOf("write_text", "/dev/lpc313x_pwm").size(), 2u);
}

}  // namespace
