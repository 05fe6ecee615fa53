// korvane adc: the eight-input ADC module (korvane_module_adc).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// Checks every operand and option first, so a usage error throws before any I/O. It then opens the
// device, sets address and reference in that order, and reads one input or a pair.
int run(Invocation& in) {
    // One input, or two that form a pair.
    in.expectOperands(1, 2);
    const std::string device = in.i2cDevice();
    const int address = in.i2cAddress(0x48);
    const int first = static_cast<int>(in.integer(in.operand(0), "input", korvane_rule::adcModuleInput));
    int second = 0;
    // A pair shares (n + 1) / 2: inputs 3 and 4 both give 2, while 4 and 5 give 2 and 3 and are
    // refused.
    if (in.operands.size() == 2) {
        second = static_cast<int>(in.integer(in.operand(1), "input", korvane_rule::adcModuleInput));
        // Only neighbours 1-2, 3-4, 5-6 and 7-8 form a pair, in either order.
        if ((first + 1) / 2 != (second + 1) / 2 || first == second)
            throw UsageError("inputs " + in.operand(0) + " and " + in.operand(1) +
                             " are not a pair (1-2, 3-4, 5-6 or 7-8)");
    }
    // 1 is the module's internal reference, used when --reference is not given.
    int reference = 1;
    if (in.has("reference")) {
        // Compared as written: only the plain numbers are references.
        const korvane_limit& references = korvane_limitOf(korvane_rule::adcReference);
        const std::string r = in.value("reference");
        bool known = false;
        // The option is matched as text against each allowed value, so "2500" is known and
        // "2500.0" is not.
        for (size_t i = 0; i < references.valueCount; ++i) known = known || r == std::to_string(references.values[i]);
        if (!known) throw UsageError("reference '" + r + "' is not " + listed(references, " or "));
        // The module's switch: 1 selects its internal 2500 mV reference.
        reference = r == "2500" ? 1 : 0;
    }
    const bool raw = in.has("raw");

    korvane_module_adc adc;
    // The first step that fails ends the command through failed, which is given what was being
    // done.
    if (adc.setDevicefile(device) < 0) return failed(in, adc, "open " + device);
    if (adc.setAddress(address) < 0) return failed(in, adc, "set address");
    if (adc.setReference(reference) < 0) return failed(in, adc, "set reference");
    int value;
    // second stays 0 when only one input was given; the choice of --raw picks between the
    // converter value and millivolts.
    if (second) value = raw ? adc.getValue(first, second) : adc.getVoltage(first, second);
    else value = raw ? adc.getValue(first) : adc.getVoltage(first);
    // A negative result and a set fail flag both count as a failed read.
    if (value < 0 || adc.fail()) return failed(in, adc, "read input " + in.operand(0));
    in.out.number(raw ? "raw" : "millivolts", value);
    return 0;
}

}  // namespace

// The adc command's table entry: its name, summary, help text, the reference and raw options added
// to the common i2c options, and run.
const Command adcCommand = {
    "adc", "read an input or a pair of the 8-input ADC module",
    "Usage: korvane adc [OPTION]... INPUT [SECOND]\n"
    "Convert input INPUT ({adcModuleInput}) of the ADC module, or the difference of a\n"
    "pair of neighbours (1 2, 3 4, 5 6 or 7 8, either order), and print\n"
    "millivolts, or with --raw the converter's value (0 to 255).\n"
    "  -R, --reference MV   2500 (the internal reference, default) or 3300\n"
    "  -r, --raw            print the raw value\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the module's address (default 0x48)\n"
    "  -j, --json           print the result as a JSON object: millivolts or raw\n"
    "  -h, --help           show this help\n",
    i2cOptions({{"reference", 'R', true}, {"raw", 'r', false}}),
    run};

}  // namespace korvane_tool
