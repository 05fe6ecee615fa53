// The virtual board's directive parser, then every hardware class once on the
// board it set up: any text must either configure the board or be refused
// with a reason, and no board it can describe may crash a class, leak a
// descriptor or hang.
#include "korvane.h"
#include "support/process.h"
#include "korvane_virtual.h"


#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Each class gets its own scope, so its destructor runs before the final descriptor count. Return
// values are ignored, because the board text may leave any device missing.
void everyClassOnce() {
    unsigned char frame[] = {0xF8, 0x80, 0x00};
    {
        korvane_spi spi;
        spi.setSpeed(100000);
        spi.send(frame, sizeof frame);
        unsigned char id[3];
        // The same frame is reused here: its first byte goes out as the command, then three bytes
        // are read back into id.
        spi.message(frame, 1, id, sizeof id);
    }
    {
        korvane_gpio gpio;
        gpio.pinMode(15, "out");
        gpio.digitalWrite(15, 1);
        gpio.digitalRead(16);
        gpio.unexport(15);
    }
    {
        korvane_i2c i2c(0x20);
        unsigned char b[2] = {0x06, 0x00};
        i2c.send(b, 2);
        i2c.receive(0x00, b, 2);
    }
    {
        korvane_serial port("/dev/eser0", 115200);
        unsigned char msg[] = {'h', 'i'};
        port.send(msg, sizeof msg);
        korvane_virtual::serialSent();
    }
    {
        korvane_adc adc;
        adc.getValue(0);
        adc.getVoltage(1);
        korvane_pwm pwm;
        pwm.setClock(1);
        pwm.setValue(50);
    }
    {
        korvane_module_dogm dogm;
        char text[] = "Hi";
        dogm.init();
        dogm.print(text, 2, 3);
        dogm.shift(-1);
        dogm.controlDisplay(1, 1, 0);
    }
    {
        korvane_module_lm75 lm75;
        lm75.getTempFloat();
    }
    {
        korvane_module_adc adc;
        adc.getValue(3);
        adc.getVoltage(1, 2);
    }
    {
        korvane_module_pca9555 io;
        io.pinMode(9, "out");
        io.digitalWrite(9, 1);
        io.readPort(0);
        io.digitalRead(3);
    }
    {
        korvane_module_relay relays;
        relays.switchPin(3, 1);
        relays.readState(3);
    }
    {
        korvane_module_step step;
        step.setAddress(0x61);
        step.setMotorParam(12, 2, 6, 1);
        step.drive(200);
        step.getActualPosition();
        step.getSwitch();
    }
    {
        korvane_module_lcd lcd;
        lcd.init();
        lcd.setcursor(2, 0);
        lcd.string("Hello");
    }
    {
        korvane_module_dac dac;
        dac.writeAll(0, 1024, 2048, 4095);
        dac.gain(1, 1);
        dac.read(3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initializer calls showAtExit(false) once per process, not once per input. The
    // comma operator yields true so the call can sit in a const bool.
    static const bool quiet = (korvane_virtual::showAtExit(false), true);
    (void)quiet;
    korvane_virtual::reset();
    // The count is taken after reset, and the final check also runs after reset, so only
    // descriptors left open by this input's classes can make the two differ.
    const int before = korvane_test::openDescriptorCount();

    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A refused text must carry a reason. The classes still run afterwards, on whatever board the
    // partial configuration left.
    if (!korvane_virtual::configure(text, &error) && error.empty()) std::abort();
    everyClassOnce();
    // Showing and tracing run even after a refusal, so they have to cope with any board state.
    korvane_virtual::showDisplays();
    korvane_virtual::trace();

    korvane_virtual::reset();
    if (korvane_test::openDescriptorCount() != before) std::abort();
    return 0;
}
