// korvane onchip-adc: the processor's ADC (korvane_adc).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

int run(Invocation& in) {
    in.expectOperands(1, 1);
    const int channel = static_cast<int>(in.integer(in.operand(0), "channel", korvane_rule::onchipAdcChannel));
    const bool raw = in.has("raw");

    korvane_adc adc;
    const int value = raw ? adc.getValue(channel) : adc.getVoltage(channel);
    // A reading side that failed leaves fail() clear but gives its cause: the
    // 0 it returned is no reading.
    if (adc.fail() || *adc.getErrorCause()) return failed(in, adc, "read channel " + in.operand(0));
    in.out.number(raw ? "raw" : "millivolts", value);
    return 0;
}

}  // namespace

const Command onchipAdcCommand = {
    "onchip-adc", "read a channel of the processor's ADC",
    "Usage: korvane onchip-adc [OPTION]... CHANNEL\n"
    "Convert CHANNEL ({onchipAdcChannel}) of the processor's ADC (/dev/lpc313x_adc; the\n"
    "driver is loaded when the node is missing) and print millivolts (3300 mV\n"
    "full scale), or with --raw the converter's value (0 to 1023).\n"
    "  -r, --raw            print the raw value\n"
    "  -j, --json           print the result as a JSON object: millivolts or raw\n"
    "  -h, --help           show this help\n",
    {{"raw", 'r', false}},
    run};

}  // namespace korvane_tool
