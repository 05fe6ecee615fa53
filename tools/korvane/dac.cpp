// korvane dac: the four-channel DAC (korvane_module_dac).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// Operand 0 is the action itself. write-all takes four values after it, read takes only a channel,
// and the other actions take a channel and then a value or a 0/1 flag.
int run(Invocation& in) {
    const std::string action = in.action({"write", "write-all", "eeprom", "gain", "vref", "read"});
    const size_t count = action == "write-all" ? 5 : action == "read" ? 2 : 3;
    in.expectOperands(count, count);
    const int address = in.i2cAddress(0x60);
    // values[0] carries the single value of write and eeprom; flag carries the 0/1 of gain and
    // vref.
    int channel = 0, values[4] = {0, 0, 0, 0}, flag = 0;
    if (action == "write-all") {
        for (int i = 0; i < 4; ++i)
            values[i] = static_cast<int>(in.integer(in.operand(i + 1), "value", korvane_rule::dacValue));
    } else {
        channel = static_cast<int>(in.integer(in.operand(1), "channel", korvane_rule::dacChannel));
        if (action == "write" || action == "eeprom")
            values[0] = static_cast<int>(in.integer(in.operand(2), "value", korvane_rule::dacValue));
        if (action == "gain" || action == "vref") flag = in.onOff(in.operand(2), "flag");
    }
    const bool eeprom = in.has("eeprom");
    // --eeprom only chooses where gain and vref keep their flag; eeprom has an action of its own.
    if (eeprom && action != "gain" && action != "vref") throw UsageError("--eeprom belongs to gain and vref");

    // The constructor reads every channel from the chip at its standard address.
    korvane_module_dac dac;
    // The address is only set when it differs from the 0x60 the constructor already used.
    if (address != 0x60) dac.setAddress(address);
    // Names a failed single-channel action in its error message; write-all has a message of its
    // own.
    const std::string name = action + " channel " + std::to_string(channel);
    if (action == "write-all") {
        dac.writeAll(values[0], values[1], values[2], values[3]);
        // write-all checks its fail flag right away; the other writes are checked together at the
        // end.
        if (dac.fail()) return failed(in, dac, "write all channels");
    } else if (action == "write") {
        dac.write(channel, values[0]);
    } else if (action == "eeprom") {
        dac.writeEeprom(channel, values[0]);
    } else if (action == "gain") {
        // The EEPROM variants keep the flag in the chip as well.
        eeprom ? dac.gainEeprom(channel, flag) : dac.gain(channel, flag);
    } else if (action == "vref") {
        eeprom ? dac.vRefEeprom(channel, flag) : dac.vRef(channel, flag);
    } else {
        // Only read returns a value; a negative one, or a set fail flag, ends in failed.
        int value = dac.read(channel);
        if (value < 0 || dac.fail()) return failed(in, dac, name);
        in.out.number("value", value);
    }
    // write, eeprom, gain and vref report a failure only through the fail flag, which is checked
    // here.
    if (dac.fail()) return failed(in, dac, name);
    return 0;
}

}  // namespace

// The dac command's table entry; address is given here as its own option with a value instead of
// through the i2c options.
const Command dacCommand = {
    "dac", "write, store and read the four DAC channels",
    "Usage: korvane dac [OPTION]... write CHANNEL VALUE\n"
    "       korvane dac [OPTION]... write-all VALUE0 VALUE1 VALUE2 VALUE3\n"
    "       korvane dac [OPTION]... eeprom CHANNEL VALUE\n"
    "       korvane dac [OPTION]... gain CHANNEL 0|1 [--eeprom]\n"
    "       korvane dac [OPTION]... vref CHANNEL 0|1 [--eeprom]\n"
    "       korvane dac [OPTION]... read CHANNEL\n"
    "Set the outputs of the 12-bit DAC: CHANNEL {dacChannel}, VALUE {dacValue}. eeprom\n"
    "writes the value and keeps it in the chip's EEPROM; gain and vref switch a\n"
    "channel's gain or reference flag (with --eeprom, kept too); read prints the\n"
    "value the chip reports.\n"
    "  -e, --eeprom         keep the flag in the EEPROM\n"
    "  -a, --address ADDR   the DAC's address (default 0x60)\n"
    "  -j, --json           print the result as a JSON object: value\n"
    "  -h, --help           show this help\n",
    {{"eeprom", 'e', false}, {"address", 'a', true}},
    run};

}  // namespace korvane_tool
