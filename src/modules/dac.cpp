// Four-channel 12-bit DAC: fast write of all outputs, single-channel writes
// with gain and reference bits, and the 24-byte read-back.
#include "korvane.h"

#include "platform/platform.h"

namespace sys = korvane_platform;

namespace {

const int kAddress = 0x60;
constexpr int kChannels = korvane_limitOf(korvane_rule::dacChannel).max + 1;
const int kReplyLength = 24;           // six bytes per channel
const unsigned char kWrite = 0x50;     // + 2 x channel
const unsigned char kWriteEeprom = 0x58;
const unsigned char kVrefBit = 0x80;
const unsigned char kGainBit = 0x10;
const unsigned int kSettleMicroseconds = 50000;

const char* const kSendError = "i2c.send Error";
const char* const kReceiveError = "i2c.receive Error";

unsigned char highByte(int value) { return static_cast<unsigned char>((static_cast<unsigned int>(value) >> 8) & 0xFF); }
unsigned char lowByte(int value) { return static_cast<unsigned char>(value & 0xFF); }

}  // namespace

// The converter's own steps, kept out of the public header.
class korvane_module_dac_steps {
public:
    explicit korvane_module_dac_steps(korvane_module_dac& dac) : dac(dac) {}

    // A failed transfer: the device recorded why.
    void deviceFailure(const char* text) {
        dac.status.failFrom(text, dac.i2c.getErrorNumber(), dac.i2c.getErrorCause());
    }

    // Channel numbers index the arrays and build the command byte: anything but
    // 0 to 3 is refused before either happens. Every operation starts here.
    bool validChannel(int channel) {
        dac.status.begin();
        if (channel >= 0 && channel < kChannels) return true;
        const std::string text = "DAC channel " + numberToString(channel) + " does not exist (channels are 0 to 3)";
        dac.status.refuse(text, text);
        return false;
    }

    void writeChannel(int channel, int value, unsigned char firstCommand) {
        dac.channelValue[channel] = value;
        dac.channelKnown[channel] = true;
        unsigned char upper = highByte(value);
        if (dac.channelVref[channel]) upper |= kVrefBit;
        if (dac.channelGain[channel]) upper |= kGainBit;
        unsigned char frame[3] = {static_cast<unsigned char>(firstCommand + 2 * channel), upper, lowByte(value)};
        if (dac.i2c.send(frame, sizeof frame) < 0) deviceFailure(kSendError);
        // The chip needs the time to settle (and to program its EEPROM), whether
        // or not the frame arrived.
        sys::usleep(kSettleMicroseconds);
    }

    // A flag travels in the channel's next frame: change it and resend the value.
    // A value the module does not know is read first, never guessed.
    void changeFlag(int* flags, int channel, int flag, unsigned char firstCommand) {
        if (!validChannel(channel)) return;
        if (!dac.channelKnown[channel]) {
            const int value = dac.read(channel);
            if (dac.status.failed()) {
                // The read's cause stands; the text says what did not happen.
                const korvane_failure cause = dac.status.failure();
                dac.status.fail("DAC channel " + numberToString(channel) + " value unknown (" + kReceiveError +
                                    "), nothing sent",
                                cause);
                return;
            }
            dac.channelValue[channel] = value;
            dac.channelKnown[channel] = true;
        }
        flags[channel] = flag;
        writeChannel(channel, dac.channelValue[channel], firstCommand);
    }

private:
    korvane_module_dac& dac;
};

korvane_module_dac::korvane_module_dac()
    : channelValue{0, 0, 0, 0},
      channelGain{0, 0, 0, 0},
      channelVref{0, 0, 0, 0},
      channelKnown{false, false, false, false} {
    i2c.setAddress(kAddress);
    // Seeded from the chip, so a later gain or vRef resends what it holds. A
    // failed read leaves the channel unknown: its 0 is not what the chip has.
    for (int c = 0; c < kChannels; ++c) {
        channelValue[c] = read(c);
        channelKnown[c] = !status.failed();
    }
    // Constructors never report: an absent module shows at the first
    // operation, as with every other class (the text of the failed seeding
    // stays readable; its cause goes with the flag).
    status.begin();
}

const char* korvane_module_dac::getErrorMessage() { return status.text(); }

int korvane_module_dac::fail() { return status.failed() ? 1 : 0; }

int korvane_module_dac::getErrorNumber() { return status.number(); }

const char* korvane_module_dac::getErrorCause() { return status.cause(); }

void korvane_module_dac::setAddress(int address) { i2c.setAddress(address); }

void korvane_module_dac::writeAll(int value0, int value1, int value2, int value3) {
    status.begin();
    const int values[kChannels] = {value0, value1, value2, value3};
    unsigned char frame[2 * kChannels];
    for (int c = 0; c < kChannels; ++c) {
        channelValue[c] = values[c];
        channelKnown[c] = true;
        frame[2 * c] = highByte(values[c]);
        frame[2 * c + 1] = lowByte(values[c]);
    }
    if (i2c.send(frame, sizeof frame) < 0) korvane_module_dac_steps(*this).deviceFailure(kSendError);
}

void korvane_module_dac::write(int channel, int value) {
    korvane_module_dac_steps steps(*this);
    if (steps.validChannel(channel)) steps.writeChannel(channel, value, kWrite);
}

void korvane_module_dac::writeEeprom(int channel, int value) {
    korvane_module_dac_steps steps(*this);
    if (steps.validChannel(channel)) steps.writeChannel(channel, value, kWriteEeprom);
}

int korvane_module_dac::read(int channel) {
    korvane_module_dac_steps steps(*this);
    if (!steps.validChannel(channel)) return -1;
    unsigned char reply[kReplyLength] = {};
    // A failed (or short) transfer is no reading: 0 with fail() set, never
    // bytes decoded from a partial reply.
    if (i2c.receive(reply, kReplyLength) < 0) {
        steps.deviceFailure(kReceiveError);
        return 0;
    }
    // The upper nibble of the first byte holds the channel's flags, not data.
    return (reply[6 * channel + 1] & 0x0F) * 256 + reply[6 * channel + 2];
}

void korvane_module_dac::gain(int channel, int flag) {
    korvane_module_dac_steps(*this).changeFlag(channelGain, channel, flag, kWrite);
}

void korvane_module_dac::vRef(int channel, int flag) {
    korvane_module_dac_steps(*this).changeFlag(channelVref, channel, flag, kWrite);
}

void korvane_module_dac::gainEeprom(int channel, int flag) {
    korvane_module_dac_steps(*this).changeFlag(channelGain, channel, flag, kWriteEeprom);
}

void korvane_module_dac::vRefEeprom(int channel, int flag) {
    korvane_module_dac_steps(*this).changeFlag(channelVref, channel, flag, kWriteEeprom);
}
