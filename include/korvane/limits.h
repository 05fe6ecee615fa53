// korvane: the values the board's classes take, one row per rule.
//
// Part of <korvane.h>; include that one. The rows are constexpr data, read by
// the korvane command's option checks and by the Python package (through its
// bindings, as korvane.korvane_limits), so that a range or a meaning is
// written here and nowhere else. A row says which values a program may give;
// what a class does with a value outside it is told with the class.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/limits.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <cstddef>

/// @defgroup limits Limits of the board's values
///
/// One row per rule: its name, the first and the last value taken, how the
/// values are written and what they mean. `korvane_limitOf(korvane_rule::relay)`
/// gives a row; `korvane_limits` is the whole table, in the order of
/// `korvane_rule`.
/// @{

// The rules, one per row of korvane_limits and in its order.
enum class korvane_rule : int {
    i2cAddress,         // a 7-bit I2C slave address
    i2cRegister,        // a register number sent before a transfer
    i2cCount,           // bytes in one I2C transfer
    spiChipSelect,      // an SPI chip select: /dev/spidev0.CS
    spiMode,            // an SPI mode (clock polarity and phase)
    spiSpeed,           // an SPI clock in Hz
    spiBits,            // SPI bits per word
    spiCount,           // bytes read in one SPI transfer
    gpioPin,            // a GPIO pin by the kernel's number
    level,              // a level or a switch: low/off or high/on
    serialBaud,         // a serial port's baud rate
    onchipAdcChannel,   // a channel of the processor's ADC
    pwmDuty,            // the PWM's duty cycle in percent
    pwmClock,           // the PWM's clock
    expanderPin,        // a pin of the PCA9555 port expander
    expanderPort,       // a port of the PCA9555 port expander
    expanderPortValue,  // the eight bits of an expander port
    relay,              // a relay of the relay board
    lcdLine,            // a line of the 4 x 20 LCD
    lcdColumn,          // a column of the 4 x 20 LCD
    dogmLine,           // a line of the 2 x 16 SPI display
    dogmColumn,         // a column of the 2 x 16 SPI display
    adcModuleInput,     // an input of the 8-input ADC module
    adcReference,       // the ADC module's reference in millivolts
    dacChannel,         // a channel of the DAC
    dacValue,           // a DAC output value
    stepperPosition,    // a TMC222 target position
    stepperSteps,       // a TMC222 relative move
    stepperCode,        // a TMC222 current or velocity code
    count               // the number of rules, not a rule
};

// How a rule's values are written in messages.
enum class korvane_notation {
    decimal,      // 8
    hexadecimal,  // 0x7f, two digits at least
};

// One rule: the values from min to max (both taken), or only the listed ones.
struct korvane_limit {
    // The rule this row is for.
    korvane_rule rule;
    // Its name, as korvane_rule spells it: "i2cAddress", "relay", ...
    const char* name;
    // The first value taken.
    long min;
    // The last value taken.
    long max;
    // What a value means, in a few words.
    const char* meaning;
    // How the values are written in messages.
    korvane_notation notation = korvane_notation::decimal;
    // When set: the only values taken (valueCount of them, min to max in
    // ascending order); nullptr: every value from min to max.
    const long* values = nullptr;
    // The number of values; 0 when values is nullptr.
    std::size_t valueCount = 0;
    // Words the command line also takes for min and for max ("off", "on"),
    // or nullptr.
    const char* minWord = nullptr;
    // See minWord.
    const char* maxWord = nullptr;

    // True when the rule takes value.
    constexpr bool takes(long value) const {
        if (value < min || value > max) return false;
        if (!values) return true;
        for (std::size_t i = 0; i < valueCount; ++i)
            if (values[i] == value) return true;
        return false;
    }
};

// The baud rates the serial port sets; another rate keeps the line's speed.
inline constexpr long korvane_baudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 115200};
// The ADC module's references in millivolts.
inline constexpr long korvane_adcReferences[] = {2500, 3300};
// The GPIO pin the board keeps for itself: never made an output, never written.
inline constexpr int korvane_boardPin = 4;

// The table, in the order of korvane_rule.
inline constexpr korvane_limit korvane_limits[] = {
    // General call and start byte below; the top addresses stay open, as a
    // TMC222 may answer up to 0x7f.
    {korvane_rule::i2cAddress, "i2cAddress", 0x03, 0x7f, "a 7-bit I2C slave address",
     korvane_notation::hexadecimal},
    {korvane_rule::i2cRegister, "i2cRegister", 0, 255, "a register number, one byte"},
    {korvane_rule::i2cCount, "i2cCount", 1, 4096, "bytes in one I2C transfer"},
    {korvane_rule::spiChipSelect, "spiChipSelect", 0, 255, "an SPI chip select: /dev/spidev0.CS"},
    {korvane_rule::spiMode, "spiMode", 0, 3, "an SPI mode: clock polarity and phase"},
    {korvane_rule::spiSpeed, "spiSpeed", 1, 100000000, "an SPI clock in Hz"},
    {korvane_rule::spiBits, "spiBits", 1, 32, "bits per SPI word"},
    // spidev's default buffer size.
    {korvane_rule::spiCount, "spiCount", 1, 4096, "bytes read in one SPI transfer"},
    {korvane_rule::gpioPin, "gpioPin", 0, 1023, "a GPIO pin by the kernel's number"},
    {korvane_rule::level, "level", 0, 1, "0: low, off; 1: high, on", korvane_notation::decimal, nullptr, 0, "off",
     "on"},
    {korvane_rule::serialBaud, "serialBaud", 300, 115200, "a serial port's baud rate", korvane_notation::decimal,
     korvane_baudRates, sizeof korvane_baudRates / sizeof korvane_baudRates[0]},
    {korvane_rule::onchipAdcChannel, "onchipAdcChannel", 0, 3, "a channel of the processor's ADC"},
    {korvane_rule::pwmDuty, "pwmDuty", 0, 100, "the PWM's duty cycle in percent, decimals allowed"},
    {korvane_rule::pwmClock, "pwmClock", 1, 4, "the PWM's clock, clk1 to clk4"},
    {korvane_rule::expanderPin, "expanderPin", 0, 15, "a PCA9555 pin: 0 to 7 port 0, 8 to 15 port 1"},
    {korvane_rule::expanderPort, "expanderPort", 0, 1, "a PCA9555 port"},
    {korvane_rule::expanderPortValue, "expanderPortValue", 0, 255, "the eight bits of a PCA9555 port, pin 0 lowest"},
    {korvane_rule::relay, "relay", 1, 8, "a relay of the relay board"},
    {korvane_rule::lcdLine, "lcdLine", 1, 4, "a line of the 4 x 20 LCD"},
    {korvane_rule::lcdColumn, "lcdColumn", 0, 19, "a column of the 4 x 20 LCD"},
    {korvane_rule::dogmLine, "dogmLine", 1, 2, "a line of the 2 x 16 SPI display"},
    {korvane_rule::dogmColumn, "dogmColumn", 0, 15, "a column of the 2 x 16 SPI display"},
    {korvane_rule::adcModuleInput, "adcModuleInput", 1, 8, "an input of the ADC module; pairs 1-2, 3-4, 5-6, 7-8"},
    {korvane_rule::adcReference, "adcReference", 2500, 3300, "the ADC module's reference in millivolts",
     korvane_notation::decimal, korvane_adcReferences, sizeof korvane_adcReferences / sizeof korvane_adcReferences[0]},
    {korvane_rule::dacChannel, "dacChannel", 0, 3, "a channel of the DAC"},
    {korvane_rule::dacValue, "dacValue", 0, 4095, "a 12-bit DAC output value"},
    // The chip reports positions 0 to 65535; its position frame wraps.
    {korvane_rule::stepperPosition, "stepperPosition", 0, 65535, "a TMC222 target position"},
    {korvane_rule::stepperSteps, "stepperSteps", -65535, 65535, "a TMC222 move from where it is, negative: back"},
    {korvane_rule::stepperCode, "stepperCode", 0, 15, "a TMC222 run or hold current or velocity code"},
};

// The row of a rule.
constexpr const korvane_limit& korvane_limitOf(korvane_rule rule) { return korvane_limits[static_cast<int>(rule)]; }

/// @}

// Every row sits at its rule's place, and every rule has one.
static_assert(
    [] {
        for (int i = 0; i < static_cast<int>(korvane_rule::count); ++i)
            if (static_cast<int>(korvane_limits[i].rule) != i) return false;
        return sizeof korvane_limits / sizeof korvane_limits[0] == static_cast<std::size_t>(korvane_rule::count);
    }(),
    "korvane_limits: one row per rule, in the order of korvane_rule");
