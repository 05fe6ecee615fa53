// spidev on the virtual board, as the models on its chip selects see it.
#pragma once

#include "core/state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvane_virtual {

// Attaches a peripheral to a chip select: it sees every message sent there.
struct SpiTransfer {
    const uint8_t* tx;   // null when the transfer only receives
    uint8_t* rx;         // null when the transfer only sends
    size_t length;
};
class SpiPeripheral {
public:
    virtual ~SpiPeripheral() = default;
    // One message (chip select asserted for all of it). rx holds the node's
    // answer bytes already; a peripheral may overwrite them.
    virtual void message(const std::vector<SpiTransfer>& transfers) = 0;
};
void attachSpi(int cs, std::shared_ptr<SpiPeripheral> peripheral);
// The bytes a message sends, all transmit halves in order.
std::vector<uint8_t> transmitted(const std::vector<SpiTransfer>& transfers);

}  // namespace korvane_virtual
