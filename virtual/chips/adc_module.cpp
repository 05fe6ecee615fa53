// The eight-input 8-bit ADC module's converter. A write of one control byte
// starts a conversion; a read returns its result (repeated for longer reads).
//
// Control byte: bit 7 single-ended (1) or differential (0), bits 6-4 the
// channel select, bit 3 the internal reference, bit 2 the converter on.
// Single-ended selects 0-7 are inputs 1, 3, 5, 7, 2, 4, 6, 8; differential
// selects 0-3 are the pairs 1-2, 3-4, 5-6, 7-8 and 4-7 the same pairs
// reversed. A pair reads the first input's level minus the second's,
// 0 when the second is higher. Bits 1-0 must be set as well (the converter
// is driven with 7 or 15 in the low four bits); the model checks that a
// conversion gets exactly one such control byte before it is read.
#include "devices/i2c.h"

#include <cstdio>

namespace korvane_virtual {

namespace {

const int kInputs = 8;

class AdcModuleModel : public I2cChip {
public:
    bool write(const uint8_t* data, size_t length) override {
        if (length == 0) return true;
        if (length > 1)
            violation("ADC write of " + std::to_string(length) +
                          " bytes: one control byte per conversion (the chip takes the last)",
                      data, length);
        const uint8_t control = data[length - 1];
        if ((control & 0x07) != 0x07) {
            char rule[96];
            std::snprintf(rule, sizeof rule, "ADC control byte 0x%02x: the low four bits must be 7 or 15", control);
            violation(rule, &control, 1);
        }
        const int select = (control >> 4) & 7;
        AdcModule& s = state;
        s.control = control;
        s.singleEnded = control & 0x80;
        s.internalReference = control & 0x08;
        if (s.singleEnded) {
            s.positive = (select & 4) ? 2 * (select & 3) + 2 : 2 * select + 1;
            s.negative = 0;
        } else {
            const int low = 2 * (select & 3) + 1;
            s.positive = (select & 4) ? low + 1 : low;
            s.negative = (select & 4) ? low : low + 1;
        }
        ++s.conversions;
        return true;
    }

    bool read(uint8_t* data, size_t length) override {
        const AdcModule& s = state;
        if (s.control < 0) violation("ADC read before any control byte: no conversion to report", data, 0);
        int result = s.levels[s.positive - 1];
        if (!s.singleEnded) {
            result -= s.levels[s.negative - 1];
            if (result < 0) result = 0;
        }
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(result);
        return true;
    }

    // The input levels and what the last control byte selected.
    void saveState(std::vector<std::string>& words) const override {
        for (int level : state.levels) words.push_back(std::to_string(level));
        for (int v : {state.control, int(state.singleEnded), state.positive, state.negative,
                      int(state.internalReference), state.conversions})
            words.push_back(std::to_string(v));
    }
    bool loadState(SavedWords& in) override {
        AdcModule s;
        for (int& level : s.levels)
            if (!in.number(0, 255, level)) return false;
        int single = 0, reference = 0;
        if (!in.number(-1, 0xFF, s.control) || !in.number(0, 1, single) || !in.number(1, kInputs, s.positive) ||
            !in.number(0, kInputs, s.negative) || !in.number(0, 1, reference) || !in.number(0, 0x7FFFFFFF, s.conversions))
            return false;
        s.singleEnded = single;
        s.internalReference = reference;
        state = s;
        return true;
    }

    AdcModule state;
};

AdcModuleModel& chipAt(int address, int bus) {
    return i2cModel<AdcModuleModel>(i2cBusPath(bus), address, "ADC module");
}

}  // namespace

void installAdcModule(Board& board) {
    addI2cModel(board, "adc8", [](int) { return std::make_shared<AdcModuleModel>(); });
    attachI2c(board, i2cBusPath(1), 0x48, std::make_shared<AdcModuleModel>());

    // adc8 <bus> <address> <input 1-8> <level 0-255> <level>@<delay>...: the
    // input's level now, then changes in the board's time.
    board.addDirective("adc8", "adc8 <bus> <address> <input 1-8> <level 0-255> [<level>@<delay>]...",
                       [&board](const std::vector<std::string>& w, std::string& error) {
        int bus = 0, address = 0, input = 0, level = 0;
        ScheduledValues changes;
        auto levelWord = [](const std::string& text, int& out) { return number(text, 0, 255, out); };
        if (w.size() < 5 || !number(w[1], 0, 255, bus) || !number(w[2], 0, 0x7F, address) ||
            !number(w[3], 1, kInputs, input) || !levelWord(w[4], level) || !scheduledValues(w, 5, levelWord, changes)) {
            return false;
        }
        auto* chip = dynamic_cast<AdcModuleModel*>(findI2cChip(i2cBusPath(bus), address).get());
        if (!chip) {
            error = "no ADC module at that address";
            return false;
        }
        chip->state.levels[input - 1] = level;
        scheduleChipValues<AdcModuleModel>(board, w, changes,
                                           [input](AdcModuleModel& later, int value) { later.state.levels[input - 1] = value; });
        return true;
    });
}

AdcModule adcModule(int address, int bus) {
    Lock guard = lockBoard();
    return chipAt(address, bus).state;
}

void setAdcModuleInput(int input, int level, int address, int bus) {
    Lock guard = lockBoard();
    if (input < 1 || input > kInputs) throw std::invalid_argument("ADC module input " + std::to_string(input) + " (1 to 8)");
    if (level < 0 || level > 255) throw std::invalid_argument("ADC module level " + std::to_string(level) + " (0 to 255)");
    chipAt(address, bus).state.levels[input - 1] = level;
}

}  // namespace korvane_virtual
