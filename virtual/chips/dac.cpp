// The four-channel 12-bit DAC with an EEPROM copy of every channel.
//
// Writes: a fast write (first byte's top bits 00: two bytes per channel,
// power-down bits and the value, channel 0 first), 0x40/0x50 + 2 x channel
// (the output register only, three bytes per channel) and 0x58 + 2 x channel
// (output register and EEPROM). The upper data byte of the three-byte forms
// carries reference (bit 7), power-down (bits 6-5) and gain (bit 4) above
// the value's bits 11-8. A read streams six bytes per channel: status, the
// output register's two bytes, status, the EEPROM's two bytes.
#include "devices/i2c.h"

#include <cstdio>

namespace korvane_virtual {

namespace {

const int kChannels = 4;
const unsigned long long kEepromMicroseconds = 50000;  // busy while programming

class DacModel : public I2cChip {
public:
    DacModel(Board& board, int address) : board(board), address(address) { powerUp(); }

    void powerUp() {
        for (int c = 0; c < kChannels; ++c) state.output[c] = state.eeprom[c];
    }

    bool write(const uint8_t* data, size_t length) override {
        if (length == 0) return true;
        if (board.now() < readyAt)
            return reject(data, length, "DAC frame during the EEPROM write (50 ms busy)");
        const uint8_t first = data[0];
        if ((first & 0xC0) == 0x00) return fastWrite(data, length);
        const bool output = (first & 0xF8) == 0x50, eeprom = (first & 0xF8) == 0x58;
        if (!output && !eeprom) {
            char rule[112];
            std::snprintf(rule, sizeof rule,
                          "DAC command 0x%02x: only fast writes (top bits 00), 0x50-0x56 and 0x58-0x5e are taken",
                          first);
            return reject(data, length, rule);
        }
        if (first & 1) return reject(data, length, "DAC channel write: bit 0 of the command (UDAC) must be 0");
        if (length != 3) return reject(data, length, "DAC channel write is not three bytes");
        const int c = (first >> 1) & 3;
        state.output[c] = decoded(data[1], data[2]);
        if (eeprom) {
            state.eeprom[c] = state.output[c];
            readyAt = board.now() + kEepromMicroseconds;
        }
        return true;
    }

    bool read(uint8_t* data, size_t length) override {
        uint8_t reply[6 * kChannels];
        const bool ready = board.now() >= readyAt;
        for (int c = 0; c < kChannels; ++c) {
            // Ready flag, power-on flag, channel, the address's low three bits.
            const uint8_t status = static_cast<uint8_t>((ready ? 0x80 : 0) | 0x40 | (c << 4) | (address & 7));
            reply[6 * c] = reply[6 * c + 3] = status;
            encode(state.output[c], reply + 6 * c + 1);
            encode(state.eeprom[c], reply + 6 * c + 4);
        }
        for (size_t i = 0; i < length; ++i) data[i] = reply[i % sizeof reply];
        return true;
    }

    // Outputs and EEPROM, channel by channel: value, vref, gain, power-down.
    void saveState(std::vector<std::string>& words) const override {
        for (const DacChannel* side : {state.output, state.eeprom})
            for (int c = 0; c < kChannels; ++c)
                for (int v : {side[c].value, int(side[c].vref), int(side[c].gain), side[c].powerDown})
                    words.push_back(std::to_string(v));
    }
    bool loadState(SavedWords& in) override {
        Dac saved;
        for (DacChannel* side : {saved.output, saved.eeprom})
            for (int c = 0; c < kChannels; ++c) {
                int vref = 0, gain = 0;
                if (!in.number(0, 4095, side[c].value) || !in.number(0, 1, vref) || !in.number(0, 1, gain) ||
                    !in.number(0, 3, side[c].powerDown))
                    return false;
                side[c].vref = vref;
                side[c].gain = gain;
            }
        saved.errors = state.errors;
        state = saved;
        return true;
    }

    Dac state;

private:
    bool fastWrite(const uint8_t* data, size_t length) {
        if (length != 2 * kChannels) return reject(data, length, "DAC fast write is not eight bytes (two per channel)");
        for (size_t c = 0; c < kChannels; ++c)
            if (data[2 * c] & 0xC0) return reject(data, length, "DAC fast write with a command bit in a value");
        for (size_t c = 0; c < kChannels; ++c) {
            const uint8_t high = data[2 * c];
            DacChannel& out = state.output[c];
            out.powerDown = (high >> 4) & 3;
            out.value = ((high & 0x0F) << 8) | data[2 * c + 1];
        }
        return true;
    }

    static DacChannel decoded(uint8_t upper, uint8_t lower) {
        DacChannel ch;
        ch.vref = upper & 0x80;
        ch.powerDown = (upper >> 5) & 3;
        ch.gain = upper & 0x10;
        ch.value = ((upper & 0x0F) << 8) | lower;
        return ch;
    }

    static void encode(const DacChannel& ch, uint8_t* out) {
        out[0] = static_cast<uint8_t>((ch.vref ? 0x80 : 0) | ((ch.powerDown & 3) << 5) | (ch.gain ? 0x10 : 0) |
                                      ((ch.value >> 8) & 0x0F));
        out[1] = static_cast<uint8_t>(ch.value & 0xFF);
    }

    // The chip acknowledges what it cannot use and ignores it; the model
    // writes that down for the test.
    bool reject(const uint8_t* data, size_t length, const std::string& why) {
        keepRecent(state.errors, why + ": " + hexBytes(data, length));
        violation(why, data, length);
        return true;
    }

    Board& board;
    int address;
    unsigned long long readyAt = 0;
};

DacModel& chipAt(int address, int bus) { return i2cModel<DacModel>(i2cBusPath(bus), address, "DAC"); }

void checkChannel(int channel) {
    if (channel < 0 || channel >= kChannels)
        throw std::invalid_argument("DAC channel " + std::to_string(channel) + " (0 to 3)");
}

}  // namespace

void installDac(Board& board) {
    // The factory cannot know the address; the read-back's address bits are
    // those of the standard 0x60.
    addI2cModel(board, "dac", [&board](int) { return std::make_shared<DacModel>(board, 0x60); });
    attachI2c(board, i2cBusPath(1), 0x60, std::make_shared<DacModel>(board, 0x60));

    // dac <bus> <address> <channel> <value>: what the chip's output holds.
    board.addDirective("dac", "dac <bus> <address> <channel 0-3> <value 0-4095>", [](const std::vector<std::string>& w, std::string& error) {
        int bus = 0, address = 0, channel = 0, value = 0;
        if (w.size() != 5 || !number(w[1], 0, 255, bus) || !number(w[2], 0, 0x7F, address) ||
            !number(w[3], 0, 3, channel) || !number(w[4], 0, 4095, value)) {
            return false;
        }
        auto* chip = dynamic_cast<DacModel*>(findI2cChip(i2cBusPath(bus), address).get());
        if (!chip) {
            error = "no DAC at that address";
            return false;
        }
        chip->state.output[channel].value = value;
        return true;
    });
}

Dac dac(int address, int bus) {
    Lock guard = lockBoard();
    return chipAt(address, bus).state;
}

void setDacChannel(int channel, const DacChannel& setting, int address, int bus) {
    Lock guard = lockBoard();
    checkChannel(channel);
    chipAt(address, bus).state.output[channel] = setting;
}

void setDacEeprom(int channel, const DacChannel& setting, int address, int bus) {
    Lock guard = lockBoard();
    checkChannel(channel);
    chipAt(address, bus).state.eeprom[channel] = setting;
}

void powerCycleDac(int address, int bus) {
    Lock guard = lockBoard();
    chipAt(address, bus).powerUp();
}

}  // namespace korvane_virtual
