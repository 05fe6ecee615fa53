// The PCA9555 model, shared by the expander, the relay board and the LCD.
#pragma once

#include "devices/i2c.h"

namespace korvane_virtual {

class Pca9555Model : public RegisterChip {
public:
    Pca9555 state() const;
    void setLevels(uint16_t outside) { levels = outside; }
    // Sets a register from outside the bus (a test's preset).
    void preset(int reg, uint8_t value) { regs[reg & 7] = value; }
    uint8_t inputPort(int port) const;
    // The level at each pin of a port: the latch where the pin is an output,
    // the outside level where it is an input.
    uint8_t pins(int port) const;

protected:
    int select(uint8_t command) override;
    int store(int reg, uint8_t value) override;
    int load(int reg, uint8_t& value) override;
    // Called after every register write: the wiring behind the pins reacts.
    virtual void changed() {}

    // Power-on: outputs latched high, no inversion, every pin an input.
    uint8_t regs[8] = {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
    uint16_t levels = 0xFFFF;  // pulled up
};

}  // namespace korvane_virtual
