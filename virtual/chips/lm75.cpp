// The LM75 temperature sensor: pointer 0 temperature (two bytes, read-only),
// 1 configuration (one byte), 2 hysteresis and 3 over-temperature limit (two
// bytes each). Two-byte registers go most significant byte first.
#include "devices/i2c.h"

namespace korvane_virtual {

namespace {

// Only the low two bits of the pointer byte count: a larger pointer reads
// another register than the one meant. Power-on: 0 degrees, limits 75 and 80
// degrees as the datasheet has them.
const Register kLm75Registers[] = {
    {"temperature", 2, false, 0x0000},  // the sensor's, not the bus's
    {"configuration", 1, true, 0x00},
    {"hysteresis", 2, true, 0x4B00},
    {"over-temperature limit", 2, true, 0x5000},
};

class Lm75Model : public RegisterChip {
public:
    Lm75Model() : RegisterChip("LM75", "pointer byte", kLm75Registers, PointerStep::Stays) {}
    void setTemperature(uint16_t value) { values[0] = value; }
};

Lm75Model& sensor(int address, int bus) { return i2cModel<Lm75Model>(i2cBusPath(bus), address, "LM75"); }

uint16_t fromEighths(int eighths) {
    if (eighths < -1024) eighths = -1024;
    if (eighths > 1023) eighths = 1023;
    return static_cast<uint16_t>(static_cast<unsigned>(eighths) << 5);
}

}  // namespace

void installLm75(Board& board) {
    addI2cModel(board, "lm75", [](int) { return std::make_shared<Lm75Model>(); });
    attachI2c(board, i2cBusPath(1), 0x4F, std::make_shared<Lm75Model>());

    // lm75 <bus> <address> <eighths> <eighths>@<delay>...: the temperature
    // now, then changes in the board's time.
    board.addDirective("lm75", "lm75 <bus> <address> <eighths of a degree, -1024 to 1023> [<eighths>@<delay>]...",
                       [&board](const std::vector<std::string>& w, std::string& error) {
        int eighths = 0;
        ScheduledValues changes;
        auto* chip = chipDirective<Lm75Model>(w, -1024, 1023, eighths, error, &changes);
        if (!chip) return false;
        chip->setTemperature(fromEighths(eighths));
        scheduleChipValues<Lm75Model>(board, w, changes,
                                      [](Lm75Model& later, int value) { later.setTemperature(fromEighths(value)); });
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
