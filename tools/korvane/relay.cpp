// korvane relay: the 8-relay board (korvane_module_relay).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// The expander's configuration register of port 0, the relays' port: a set
// bit is a pin still an input, which drives no relay whatever its latch holds.
constexpr unsigned char kConfigPort0 = 0x06;

// switch needs RELAY and a state; read takes an optional RELAY and otherwise covers relays 1 to 8.
int run(Invocation& in) {
    const std::string action = in.action({"switch", "read"});
    in.expectOperands(action == "switch" ? 3 : 1, action == "switch" ? 3 : 2);
    const std::string device = in.i2cDevice();
    // 0x20 is the fallback, so --address is optional here.
    const int address = in.i2cAddress(0x20);
    int first = 1, last = 8, value = 0;
    if (in.operands.size() > 1)
        first = last = static_cast<int>(in.integer(in.operand(1), "relay", korvane_rule::relay));
    if (action == "switch") value = in.onOff(in.operand(2), "state");
    const bool raw = in.has("raw");
    if (action == "switch" && raw) throw UsageError("--raw applies to read only");

    korvane_module_relay relay;
    relay.setDevicefile(device);
    relay.setAddress(address);
    if (action == "switch") {
        // A negative return and fail() both count as failure.
        if (relay.switchPin(first, value) < 0 || relay.fail()) return failed(in, relay, "switch relay " + in.operand(1));
        return 0;
    }
    // The configuration register is read only without --raw, through a second handle on the same
    // device and address.
    unsigned char config = 0;
    if (!raw) {
        korvane_i2c expander(device, address);
        if (expander.fail()) return failed(in, expander, "read relay configuration");
        // A receive of zero or fewer bytes leaves config unread, so it counts as a failure.
        if (expander.receive(kConfigPort0, &config, 1) <= 0 || expander.fail())
            return failed(in, expander, "read relay configuration");
    }
    for (int r = first; r <= last; ++r) {
        int state = relay.readState(r);
        if (state < 0 || relay.fail()) return failed(in, relay, "read relay " + std::to_string(r));
        const std::string key = "relay" + std::to_string(r);
        if (raw) {
            in.out.number(key, state);
        } else {
            // Bit r-1 of the port 0 configuration belongs to relay r: a config of 0x04 marks relay
            // 3 as an input, printed as off whatever its latch holds.
            const bool input = (config >> (r - 1)) & 1;
            const korvane_limit& level = korvane_limitOf(korvane_rule::level);
            // The level row's words are the same ones switch accepts as a state.
            in.out.text(key, state && !input ? level.maxWord : level.minWord);
        }
    }
    return 0;
}

}  // namespace

const Command relayCommand = {
    "relay", "switch and read relays {relay}",
    "Usage: korvane relay [OPTION]... switch RELAY on|off\n"
    "       korvane relay [OPTION]... read [RELAY]\n"
    "Switch relay RELAY ({relay}) of the relay board on (1) or off (0), or print\n"
    "whether it is on or off; read without RELAY prints all eight, one a line.\n"
    "A relay whose pin is still an input is off, whatever its output latch holds.\n"
    "  -r, --raw            read: print the output latch, 1 or 0, instead\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the board's address (default 0x20)\n"
    "  -j, --json           print the result as a JSON object: relay1 to relay8\n"
    "  -h, --help           show this help\n",
    i2cOptions({{"raw", 'r', false}}),
    run};

}  // namespace korvane_tool
