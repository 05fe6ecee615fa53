// korvane_module_lm75 against the LM75 model at 0x4F.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"

namespace {

class Lm75 : public korvane_test::VirtualBoard {};

TEST_F(Lm75, ReadingsFromTheRegisterBytes) {
    struct Case {
        uint16_t bytes;
        short value;
        float degrees;
        int whole;
    };
    // The value is the register as a signed 16-bit number shifted right by 5, in eighths of a
    // degree: 0x1980 gives 204, i.e. 25.5, and the low five bits are dropped, so 0x199F gives the
    // same. Whole degrees truncate toward zero: -0.875 gives 0 and -25.125 gives -25.
    const Case cases[] = {
        {0x1980, 204, 25.5f, 25},     {0x199F, 204, 25.5f, 25},     {0x0020, 1, 0.125f, 0},
        {0x7FE0, 1023, 127.875f, 127}, {0xFF80, -4, -0.5f, 0},      {0xFF20, -7, -0.875f, 0},
        {0xE700, -200, -25.0f, -25},  {0xE6E0, -201, -25.125f, -25}, {0x8000, -1024, -128.0f, -128},
        // Negative with the ignored low bits set: they must not round toward zero.
        {0xE6FF, -201, -25.125f, -25}, {0xFFFF, -1, -0.125f, 0},
    };
    // The shift floors: 0xE6FF is -6401 and -6401 >> 5 is -201, where a division by 32 would give
    // -200.
    korvane_module_lm75 sensor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        korvane_virtual::setLm75Register(c.bytes);
        korvane_virtual::clearTrace();
        EXPECT_EQ(sensor.getValue(), c.value);
        EXPECT_EQ(sensor.getTempFloat(), c.degrees);
        EXPECT_EQ(sensor.getTemp(), c.whole);
        EXPECT_FALSE(sensor.fail());
        // Each reading: pointer to register 0, then a separate two-byte read.
        auto events = korvane_virtual::events();
        // Three readings (getValue, getTempFloat, getTemp) make two events each; the first pair is
        // a one-byte pointer write of 0x00, then a read at 0x4F whose reply carries the high byte
        // first.
        ASSERT_EQ(events.size(), 6u);
        EXPECT_EQ(events[0].data, korvane_test::bytes({0x00}));
        EXPECT_EQ(events[1].reply, korvane_test::bytes({c.bytes >> 8, c.bytes & 0xFF}));
        EXPECT_EQ(events[1].address, 0x4F);
    }
}

TEST_F(Lm75, TemperatureSetInEighths) {
    korvane_module_lm75 sensor;
    // setLm75Temperature takes eighths, so -201 reads back unchanged; the configuration line's
    // last field, 204, yields 25.5 degrees.
    korvane_virtual::setLm75Temperature(-201);
    EXPECT_EQ(sensor.getValue(), -201);
    std::string error;
    ASSERT_TRUE(korvane_virtual::configure("lm75 1 0x4f 204", &error)) << error;
    EXPECT_EQ(sensor.getTempFloat(), 25.5f);
}

TEST_F(Lm75, FailedReadingGivesZeroAndTheNextSuccessClearsTheFlag) {
    struct Case {
        const char* name;
        korvane_virtual::Fault fault;
    };
    korvane_virtual::Fault shortRead;
    shortRead.op = korvane_virtual::Op::Read;
    shortRead.shortCount = 1;
    korvane_virtual::Fault refused;
    refused.op = korvane_virtual::Op::Write;
    refused.error = ENXIO;
    const Case cases[] = {{"short read", shortRead}, {"no acknowledge", refused}};
    korvane_virtual::setLm75Temperature(200);
    korvane_module_lm75 sensor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_virtual::injectFault(c.fault);
        // Each injected fault spoils one reading, which returns 0 and raises the flag; the next
        // reading sees 200 eighths, 25 degrees, and lowers the flag while the message stays.
        EXPECT_EQ(sensor.getTemp(), 0);
        EXPECT_TRUE(sensor.fail());
        EXPECT_STREQ(sensor.getErrorMessage(), "Error i2c receive\n");
        EXPECT_EQ(sensor.getTemp(), 25);
        EXPECT_FALSE(sensor.fail());
        EXPECT_STREQ(sensor.getErrorMessage(), "Error i2c receive\n");
    }
    // The float and raw readings fail the same way, giving 0.
    korvane_virtual::injectFault(shortRead);
    EXPECT_EQ(sensor.getTempFloat(), 0.0f);
    korvane_virtual::injectFault(shortRead);
    EXPECT_EQ(sensor.getValue(), 0);
    EXPECT_TRUE(sensor.fail());
}

TEST_F(Lm75, UnpluggedModuleConstructsAndFailsEveryReading) {
    korvane_virtual::placeI2cChip(0x4F, "none");
    korvane_module_lm75 sensor;
    // Construction reports nothing even with no chip there; only the first reading raises the
    // flag.
    EXPECT_FALSE(sensor.fail());
    EXPECT_EQ(sensor.getValue(), 0);
    EXPECT_TRUE(sensor.fail());
    EXPECT_STREQ(sensor.getErrorMessage(), "Error i2c receive\n");
}

TEST_F(Lm75, SetAddressMovesTheReading) {
    korvane_virtual::placeI2cChip(0x48, "lm75");
    korvane_virtual::setLm75Temperature(-8, 0x48);
    korvane_module_lm75 sensor;
    sensor.setAddress(0x48);
    // -8 eighths is -1.0 degree, read from the moved address 0x48.
    EXPECT_EQ(sensor.getTemp(), -1);
}

TEST_F(Lm75, ExampleProgramPrintsTheTemperature) {
    // -201 eighths prints as -25.125 with the raw value; a nack at 0x4f makes the program exit 1
    // with the module's message after its name.
    auto ok = korvane_test::run({KORVANE_BINARY_DIR "/temperature_virtual"}, {"KORVANE_VIRTUAL=lm75 1 0x4f -201"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "Temperature: -25.125 C (raw -201)\n");
    auto unplugged = korvane_test::run({KORVANE_BINARY_DIR "/temperature_virtual"}, {"KORVANE_VIRTUAL=i2c 1 0x4f nack"});
    EXPECT_EQ(unplugged.status, 1);
    EXPECT_EQ(unplugged.err, "temperature: Error i2c receive\n");
}

}  // namespace
