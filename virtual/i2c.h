// I2C on the virtual board: i2c-dev nodes "/dev/i2c-<n>" with chips at
// addresses. The bus is shared state: every descriptor bound to an address
// talks to the same chip object, so two handles on one chip agree.
#pragma once

#include "board.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvane_virtual {

// A chip on a bus. Each call is one whole transaction (start to stop), as
// i2c-dev makes each read() and write().
class I2cChip {
public:
    virtual ~I2cChip() = default;
    // false: the chip did not acknowledge (the transaction fails).
    virtual bool write(const uint8_t* data, size_t length) = 0;
    virtual bool read(uint8_t* data, size_t length) = 0;
};

// Puts a chip at an address of a bus ("/dev/i2c-1"), creating the bus node if
// needed; a null chip leaves the address empty. Returns the chip.
std::shared_ptr<I2cChip> attachI2c(Board& board, const std::string& bus, int address,
                                   std::shared_ptr<I2cChip> chip);

}  // namespace korvane_virtual
