// The LM75 temperature sensor: pointer 0 temperature (two bytes, read-only),
// 1 configuration (one byte), 2 hysteresis and 3 over-temperature limit (two
// bytes each). Two-byte registers go most significant byte first.
#include "devices/i2c.h"

#include <cstdio>

namespace korvane_virtual {

namespace {

class Lm75Model : public RegisterChip {
public:
    void setTemperature(uint16_t value) { regs[0] = value; }

protected:
    // Only the low two bits of the pointer byte count: a larger pointer reads
    // another register than the one meant.
    int select(uint8_t command) override {
        half = 0;
        if (command > 3) {
            char rule[80];
            std::snprintf(rule, sizeof rule, "LM75 pointer byte 0x%02x: the registers are 0 to 3", command);
            violation(rule, &command, 1);
        }
        return command & 3;
    }
    int store(int reg, uint8_t value) override {
        if (reg == 0) {  // the temperature is the sensor's, not the bus's
            violation("LM75 temperature register 0 is read-only", &value, 1);
            return reg;
        }
        if (reg == 1) {
            regs[1] = value;
            return reg;
        }
        regs[reg] = half == 0 ? static_cast<uint16_t>((value << 8) | (regs[reg] & 0xFF))
                              : static_cast<uint16_t>((regs[reg] & 0xFF00) | value);
        half ^= 1;
        return reg;
    }
    int load(int reg, uint8_t& value) override {
        if (reg == 1) {
            value = static_cast<uint8_t>(regs[1]);
            return reg;
        }
        value = static_cast<uint8_t>(half == 0 ? regs[reg] >> 8 : regs[reg] & 0xFF);
        half ^= 1;
        return reg;
    }

private:
    // Power-on: 0 degrees, limits 75 and 80 degrees as the datasheet has them.
    uint16_t regs[4] = {0x0000, 0x00, 0x4B00, 0x5000};
    int half = 0;  // which byte of a two-byte register comes next
};

Lm75Model& sensor(int address, int bus) { return i2cModel<Lm75Model>(i2cBusPath(bus), address, "LM75"); }

uint16_t fromEighths(int eighths) {
    if (eighths < -1024) eighths = -1024;
    if (eighths > 1023) eighths = 1023;
    return static_cast<uint16_t>(static_cast<unsigned>(eighths) << 5);
}

}  // namespace

void installLm75(Board& board) {
    addI2cModel(board, "lm75", [] { return std::make_shared<Lm75Model>(); });
    attachI2c(board, i2cBusPath(1), 0x4F, std::make_shared<Lm75Model>());

    board.addDirective("lm75", "lm75 <bus> <address> <eighths of a degree, -1024 to 1023>", [](const std::vector<std::string>& w, std::string& error) {
        int eighths = 0;
        auto* chip = chipDirective<Lm75Model>(w, -1024, 1023, eighths,
                                              "lm75 <bus> <address> <eighths of a degree, -1024 to 1023>", error);
        if (!chip) return false;
        chip->setTemperature(fromEighths(eighths));
        return true;
    });
}

void setLm75Temperature(int eighths, int address, int bus) {
    Lock guard = lockBoard();
    sensor(address, bus).setTemperature(fromEighths(eighths));
}

void setLm75Register(uint16_t value, int address, int bus) {
    Lock guard = lockBoard();
    sensor(address, bus).setTemperature(value);
}

}  // namespace korvane_virtual
