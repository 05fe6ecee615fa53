// The PCA9555 model, shared by the expander, the relay board and the LCD.
#pragma once

#include "devices/i2c.h"

namespace korvane_virtual {

class Pca9555Model : public RegisterChip {
public:
    Pca9555Model();
    Pca9555 state() const;
    void setLevels(uint16_t outside) { levels = outside; }
    // Sets a register from outside the bus (a test's preset).
    void preset(int reg, uint8_t value) { values[reg & 7] = value; }
    uint8_t inputPort(int port) const;
    // The level at each pin of a port: the latch where the pin is an output,
    // the outside level where it is an input.
    uint8_t pins(int port) const;
    // The registers, then the levels outside circuits drive.
    void saveState(std::vector<std::string>& words) const override {
        RegisterChip::saveState(words);
        words.push_back(std::to_string(levels));
    }
    bool loadState(SavedWords& in) override {
        int outside = 0;
        if (!RegisterChip::loadState(in) || !in.number(0, 0xFFFF, outside)) return false;
        levels = static_cast<uint16_t>(outside);
        return true;
    }

protected:
    // The input registers read the pins.
    uint16_t answer(int reg) const override;
    uint8_t registerByte(int r) const { return static_cast<uint8_t>(values[static_cast<size_t>(r)]); }

    uint16_t levels = 0xFFFF;  // pulled up
};

}  // namespace korvane_virtual
