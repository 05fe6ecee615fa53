// The PCA9555 16-bit port expander, and the 8-relay board built on one.
//
// Eight registers: input 0/1, output 2/3, polarity 4/5, configuration 6/7.
// The command byte selects a register; further bytes of the transaction go to
// the other register of the same pair, back and forth, as on the chip.
#include "chips/pca9555.h"

#include <cstdio>

namespace korvane_virtual {

// The chip decodes the low three bits only: a larger command byte lands on
// another register than the one meant.
int Pca9555Model::select(uint8_t command) {
    if (command > 7) {
        char rule[80];
        std::snprintf(rule, sizeof rule, "PCA9555 command byte 0x%02x: the registers are 0 to 7", command);
        violation(rule, &command, 1);
    }
    return command & 7;
}

int Pca9555Model::store(int reg, uint8_t value) {
    // The input registers are read-only: writes to them are taken and dropped.
    if (reg >= 2) regs[reg] = value;
    else violation("PCA9555 input register " + std::to_string(reg) + " is read-only", &value, 1);
    changed();
    return reg ^ 1;
}

int Pca9555Model::load(int reg, uint8_t& value) {
    value = reg < 2 ? inputPort(reg) : regs[reg];
    return reg ^ 1;
}

uint8_t Pca9555Model::pins(int port) const {
    uint8_t outside = static_cast<uint8_t>(levels >> (8 * port));
    uint8_t config = regs[6 + port];
    return static_cast<uint8_t>((outside & config) | (regs[2 + port] & ~config));
}

// The polarity register inverts what the input register reports.
uint8_t Pca9555Model::inputPort(int port) const { return static_cast<uint8_t>(pins(port) ^ regs[4 + port]); }

Pca9555 Pca9555Model::state() const {
    Pca9555 s;
    for (int port = 0; port < 2; ++port) {
        s.input[port] = inputPort(port);
        s.output[port] = regs[2 + port];
        s.polarity[port] = regs[4 + port];
        s.config[port] = regs[6 + port];
    }
    s.pointer = pointer;
    return s;
}

namespace {

class RelayBoard : public Pca9555Model {
public:
    std::vector<bool> relays() const {
        std::vector<bool> on;
        for (int bit = 0; bit < 8; ++bit)
            on.push_back(!(regs[6] & (1 << bit)) && (regs[2] & (1 << bit)));
        return on;
    }
};

Pca9555Model& expander(int address, int bus) {
    return i2cModel<Pca9555Model>(i2cBusPath(bus), address, "PCA9555");
}

}  // namespace

void installPca9555(Board& board) {
    addI2cModel(board, "pca9555", [] { return std::make_shared<Pca9555Model>(); });
    addI2cModel(board, "relay", [] { return std::make_shared<RelayBoard>(); });
    attachI2c(board, i2cBusPath(1), 0x20, std::make_shared<Pca9555Model>());

    board.addDirective("pca9555-inputs", "pca9555-inputs <bus> <address> <levels>", [](const std::vector<std::string>& w, std::string& error) {
        int levels = 0;
        auto* chip = chipDirective<Pca9555Model>(w, 0, 0xFFFF, levels, "pca9555-inputs <bus> <address> <levels>", error);
        if (!chip) return false;
        chip->setLevels(static_cast<uint16_t>(levels));
        return true;
    });
}

Pca9555 pca9555(int address, int bus) {
    Lock guard = lockBoard();
    return expander(address, bus).state();
}

void setPca9555Inputs(int address, unsigned levels, int bus) {
    Lock guard = lockBoard();
    expander(address, bus).setLevels(static_cast<uint16_t>(levels));
}

void setPca9555Register(int address, int reg, uint8_t value, int bus) {
    Lock guard = lockBoard();
    expander(address, bus).preset(reg, value);
}

std::vector<bool> relays(int address, int bus) {
    Lock guard = lockBoard();
    return i2cModel<RelayBoard>(i2cBusPath(bus), address, "relay board").relays();
}

}  // namespace korvane_virtual
