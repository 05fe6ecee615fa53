// Eight-input 8-bit ADC module: one control byte out, one result byte in.
#include "korvane.h"

namespace {

const int kAddress = 0x48;
constexpr int kInputs = korvane_limitOf(korvane_rule::adcModuleInput).max;

// Control-byte base codes; the reference selection adds 7 (3300 mV) or 15
// (2500 mV, internal reference on).
const unsigned char kSingleBase[kInputs] = {0x80, 0xC0, 0x90, 0xD0, 0xA0, 0xE0, 0xB0, 0xF0};
// Index: pair number (first input - 1) / 2; the order within the pair selects
// the second row.
const unsigned char kPairBase[2][kInputs / 2] = {{0x00, 0x10, 0x20, 0x30}, {0x40, 0x50, 0x60, 0x70}};

const int kReferenceMillivolts[2] = {3300, 2500};

const char* const kSendError = "i2c.send Error";
const char* const kReceiveError = "i2c.receive Error";

}  // namespace

// The module's own steps, kept out of the public header.
class korvane_module_adc_steps {
public:
    explicit korvane_module_adc_steps(korvane_module_adc& adc) : adc(adc) {}

    // A refused argument: the text says it all, and there is no errno.
    int refused(const std::string& text) { return adc.status.refuse(text, text); }

    // A failed transfer: the device recorded why.
    int deviceFailure(const std::string& text) {
        return adc.status.failFrom(text, adc.i2c.getErrorNumber(), adc.i2c.getErrorCause());
    }

    // One conversion: the control byte as a write of its own, the result as a
    // separate one-byte read. A failed write is not followed by the read.
    int convert(int control) {
        adc.i2c.send(static_cast<unsigned char>(control + (adc.reference ? 15 : 7)));
        if (adc.i2c.fail()) return deviceFailure(kSendError);
        unsigned char result = 0;
        adc.i2c.receive(&result, 1);
        if (adc.i2c.fail()) return deviceFailure(kReceiveError);
        return result;
    }

private:
    korvane_module_adc& adc;
};

korvane_module_adc::korvane_module_adc()
    : reference(1), referenceMillivolts(kReferenceMillivolts[1]) {
    i2c.setAddress(kAddress);
}

const char* korvane_module_adc::getErrorMessage() { return status.text(); }

int korvane_module_adc::fail() { return status.failed() ? 1 : 0; }

int korvane_module_adc::getErrorNumber() { return status.number(); }

const char* korvane_module_adc::getErrorCause() { return status.cause(); }

int korvane_module_adc::setAddress(int address) {
    status.begin();
    i2c.setAddress(address);
    if (i2c.fail()) return korvane_module_adc_steps(*this).deviceFailure(i2c.getErrorMessage());
    return 1;
}

int korvane_module_adc::setDevicefile(std::string filename) {
    status.begin();
    i2c.setDevicefile(filename);
    if (i2c.fail()) return korvane_module_adc_steps(*this).deviceFailure(i2c.getErrorMessage());
    return 1;
}

int korvane_module_adc::setReference(int reference) {
    status.begin();
    if (reference != 0 && reference != 1)
        return korvane_module_adc_steps(*this).refused("ADC reference " + numberToString(reference) +
                                                       " does not exist (0: 3300 mV, 1: 2500 mV)");
    this->reference = reference;
    referenceMillivolts = kReferenceMillivolts[reference];
    return 1;
}

int korvane_module_adc::getValue(int input) {
    korvane_module_adc_steps steps(*this);
    status.begin();
    if (input < 1 || input > kInputs)
        return steps.refused("ADC input " + numberToString(input) + " does not exist (inputs are 1 to 8)");
    return steps.convert(kSingleBase[input - 1]);
}

int korvane_module_adc::getValue(int first, int second) {
    korvane_module_adc_steps steps(*this);
    status.begin();
    const int low = first < second ? first : second;
    const int high = first < second ? second : first;
    // Compared without subtracting: any int the caller passes is safe.
    const bool neighbours = low >= 1 && low < kInputs && low % 2 == 1 && high == low + 1;
    if (!neighbours)
        return steps.refused("ADC inputs " + numberToString(first) + " and " + numberToString(second) +
                             " are no pair (pairs are 1-2, 3-4, 5-6, 7-8)");
    return steps.convert(kPairBase[first > second ? 1 : 0][(low - 1) / 2]);
}

int korvane_module_adc::getVoltage(int input) {
    const int value = getValue(input);
    if (status.failed()) return -1;
    return value * referenceMillivolts / 255;
}

int korvane_module_adc::getVoltage(int first, int second) {
    const int value = getValue(first, second);
    if (status.failed()) return -1;
    return value * referenceMillivolts / 255;
}
