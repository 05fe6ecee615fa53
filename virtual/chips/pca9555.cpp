// The PCA9555 16-bit port expander, and the 8-relay board built on one.
//
// Eight registers: input 0/1, output 2/3, polarity 4/5, configuration 6/7.
// The command byte selects a register; further bytes of the transaction go to
// the other register of the same pair, back and forth, as on the chip.
#include "chips/pca9555.h"

namespace korvane_virtual {

namespace {

// The chip decodes the low three bits of the command byte only: a larger one
// lands on another register than the one meant. Writes to the input
// registers are taken and dropped. Power-on: outputs latched high, no
// inversion, every pin an input.
const Register kPca9555Registers[] = {
    {"input", 1, false, 0x00},         {"input", 1, false, 0x00},
    {"output", 1, true, 0xFF},         {"output", 1, true, 0xFF},
    {"polarity", 1, true, 0x00},       {"polarity", 1, true, 0x00},
    {"configuration", 1, true, 0xFF},  {"configuration", 1, true, 0xFF},
};

}  // namespace

Pca9555Model::Pca9555Model() : RegisterChip("PCA9555", "command byte", kPca9555Registers, PointerStep::Pairs) {}

uint16_t Pca9555Model::answer(int r) const { return r < 2 ? inputPort(r) : registerByte(r); }

uint8_t Pca9555Model::pins(int port) const {
    uint8_t outside = static_cast<uint8_t>(levels >> (8 * port));
    uint8_t config = registerByte(6 + port);
    return static_cast<uint8_t>((outside & config) | (registerByte(2 + port) & ~config));
}

// The polarity register inverts what the input register reports.
uint8_t Pca9555Model::inputPort(int port) const { return static_cast<uint8_t>(pins(port) ^ registerByte(4 + port)); }

Pca9555 Pca9555Model::state() const {
    Pca9555 s;
    for (int port = 0; port < 2; ++port) {
        s.input[port] = inputPort(port);
        s.output[port] = registerByte(2 + port);
        s.polarity[port] = registerByte(4 + port);
        s.config[port] = registerByte(6 + port);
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
            on.push_back(!(registerByte(6) & (1 << bit)) && (registerByte(2) & (1 << bit)));
        return on;
    }
};

Pca9555Model& expander(int address, int bus) {
    return i2cModel<Pca9555Model>(i2cBusPath(bus), address, "PCA9555");
}

}  // namespace

void installPca9555(Board& board) {
    addI2cModel(board, "pca9555", [](int) { return std::make_shared<Pca9555Model>(); });
    addI2cModel(board, "relay", [](int) { return std::make_shared<RelayBoard>(); });
    attachI2c(board, i2cBusPath(1), 0x20, std::make_shared<Pca9555Model>());

    board.addDirective("pca9555-inputs", "pca9555-inputs <bus> <address> <levels>", [](const std::vector<std::string>& w, std::string& error) {
        int levels = 0;
        auto* chip = chipDirective<Pca9555Model>(w, 0, 0xFFFF, levels, error);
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
