// korvane serve's readers of what reaches it besides its configuration: the
// command payloads (checked against the limits table) and the states it kept.
#include "serve/payloads.h"

#include <gtest/gtest.h>

namespace {

using korvane_serve::Entity;
using korvane_serve::EntityKind;

Entity entity(EntityKind kind, bool readOnly = false) {
    Entity e;
    e.kind = kind;
    e.name = "e";
    e.readOnly = readOnly;
    return e;
}

TEST(ServePayloads, CommandsAreCheckedAgainstTheLimitsTable) {
    const struct {
        EntityKind kind;
        bool readOnly;
        std::string payload;
        std::string why;  // empty: taken
        double number;
        std::string text;
    } cases[] = {
        {EntityKind::relay, false, "ON", "", 1, ""},
        {EntityKind::relay, false, "OFF", "", 0, ""},
        {EntityKind::output, false, "ON", "", 1, ""},
        // Home Assistant sends exactly ON and OFF; anything else is a mistake.
        {EntityKind::relay, false, "on", "not ON or OFF", 0, ""},
        {EntityKind::relay, false, "1", "not ON or OFF", 0, ""},
        {EntityKind::relay, false, "ON\n", "not ON or OFF", 0, ""},
        {EntityKind::relay, true, "ON", "it is read-only", 0, ""},
        {EntityKind::sensor, false, "1", "it takes no commands", 0, ""},
        {EntityKind::input, false, "ON", "it takes no commands", 0, ""},
        {EntityKind::dac, false, "4095", "", 4095, ""},
        {EntityKind::dac, false, "0", "", 0, ""},
        {EntityKind::dac, false, "4096", "out of range: a 12-bit DAC output value, 0 to 4095", 0, ""},
        {EntityKind::dac, false, "-1", "out of range: a 12-bit DAC output value, 0 to 4095", 0, ""},
        {EntityKind::dac, false, "12.5", "not a whole number", 0, ""},
        {EntityKind::dac, false, "0x10", "not a number", 0, ""},
        {EntityKind::dac, false, "", "not a number", 0, ""},
        {EntityKind::dac, false, "1e3", "not a number", 0, ""},
        {EntityKind::pwm, false, "37.5", "", 37.5, ""},
        {EntityKind::pwm, false, "100.01", "out of range: the PWM's duty cycle in percent, decimals allowed, 0 to 100", 0, ""},
        {EntityKind::pwm, false, "nan", "not a number", 0, ""},
        {EntityKind::pwm, false, "1..2", "not a number", 0, ""},
        {EntityKind::lcd, false, "Hello", "", 0, "Hello"},
        {EntityKind::lcd, false, "", "", 0, ""},
        {EntityKind::lcd, false, "12345678901234567890", "", 0, "12345678901234567890"},
        {EntityKind::lcd, false, "123456789012345678901", "longer than the line's 20 characters", 0, ""},
        {EntityKind::dogm, false, "1234567890123456", "", 0, "1234567890123456"},
        {EntityKind::dogm, false, "12345678901234567", "longer than the line's 16 characters", 0, ""},
        // Characters count after the mapping: "°C" is two.
        {EntityKind::dogm, false, "21.5 \u00b0C", "", 0, "21.5 \xdf" "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const korvane_serve::Command command = korvane_serve::parseCommand(entity(c.kind, c.readOnly), c.payload);
        EXPECT_EQ(command.ok, c.why.empty());
        EXPECT_EQ(command.why, c.why);
        if (!command.ok) continue;
        if (c.kind == EntityKind::relay || c.kind == EntityKind::output) {
            EXPECT_EQ(command.level, c.number);
        } else if (c.kind == EntityKind::dac || c.kind == EntityKind::pwm) {
            EXPECT_EQ(command.number, c.number);
        } else {
            EXPECT_EQ(command.text, c.text);
        }
    }
}

TEST(ServePayloads, DisplayTextIsMappedToTheCharacterRom) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Tür 5 \u00b0C", "T?r 5 \xdf" "C"},
        // Signs the ROM has in other places, control characters, broken UTF-8.
        {"a\\b~c", "a?b?c"},
        {"a\tb\x7f", "a?b?"},
        {"\xc3", "?"},
        {"\xe2\x82", "??"},
        {"\xff" "ok", "?ok"},
        {"\xf0\x9f\x98\x80!", "?!"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane_serve::toDisplay(c.in), c.out) << c.in;
    // The state says what is shown, in UTF-8, and maps to the same again.
    EXPECT_EQ(korvane_serve::fromDisplay(korvane_serve::toDisplay("T\u00fcr 5 \u00b0C")), "T?r 5 \u00b0C");
    EXPECT_EQ(korvane_serve::toDisplay(korvane_serve::fromDisplay("5 \xdf" "C")), "5 \xdf" "C");
}

TEST(ServePayloads, KeptStatesReadBackAsWrittenAndHandEditsAsFarAsTheyGo) {
    korvane_serve::KeptState state;
    state.items = {{"relay", "fan", "ON"}, {"lcd", "top", "Hello world"}, {"discovery", "homeassistant/switch/x/config", "1"}};
    const korvane_serve::KeptState back = korvane_serve::readKeptState(korvane_serve::keptStateText(state));
    ASSERT_EQ(back.items.size(), 3u);
    EXPECT_EQ(*back.find("lcd", "top"), "Hello world");
    EXPECT_EQ(back.find("relay", "pump"), nullptr);

    // An empty value is a value (a blank display line); lines without both
    // tabs, or with an empty kind or name, are skipped; an editor's CR goes.
    const korvane_serve::KeptState edited =
        korvane_serve::readKeptState("relay\tfan\tOFF\r\nnonsense\n\tfan\tON\nrelay\t\tON\nlcd\ttop\t\nrelay\tfan\n"
                                     "relay\tpump\tON\r\r\n");
    ASSERT_EQ(edited.items.size(), 3u);
    EXPECT_EQ(*edited.find("relay", "fan"), "OFF");
    EXPECT_EQ(*edited.find("relay", "pump"), "ON");
    EXPECT_EQ(*edited.find("lcd", "top"), "");
}

}  // namespace
