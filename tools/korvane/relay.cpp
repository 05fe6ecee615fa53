// korvane relay: the 8-relay board (korvane_module_relay).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

int run(Invocation& in) {
    const std::string action = in.action({"switch", "read"});
    in.expectOperands(action == "switch" ? 3 : 1, action == "switch" ? 3 : 2);
    const std::string device = in.i2cDevice();
    const int address = in.i2cAddress(0x20);
    int first = 1, last = 8, value = 0;
    if (in.operands.size() > 1) first = last = static_cast<int>(in.integer(in.operand(1), "relay", 1, 8));
    if (action == "switch") value = in.onOff(in.operand(2), "state");

    korvane_module_relay relay;
    relay.setDevicefile(device);
    relay.setAddress(address);
    if (action == "switch") {
        if (relay.switchPin(first, value) < 0 || relay.fail()) return failed(in, relay, "switch relay " + in.operand(1));
        return 0;
    }
    for (int r = first; r <= last; ++r) {
        int state = relay.readState(r);
        if (state < 0 || relay.fail()) return failed(in, relay, "read relay " + std::to_string(r));
        in.out.number("relay" + std::to_string(r), state);
    }
    return 0;
}

}  // namespace

const Command relayCommand = {
    "relay", "switch and read relays 1 to 8",
    "Usage: korvane relay [OPTION]... switch RELAY on|off\n"
    "       korvane relay [OPTION]... read [RELAY]\n"
    "Switch relay RELAY (1 to 8) of the relay board on (1) or off (0), or print\n"
    "its state, 1 or 0; read without RELAY prints all eight, one a line.\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the board's address (default 0x20)\n"
    "  -j, --json           print the result as a JSON object: relay1 to relay8\n"
    "  -h, --help           show this help\n",
    i2cOptions(),
    run};

}  // namespace korvane_tool
