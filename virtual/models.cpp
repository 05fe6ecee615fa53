// The standard board, as it comes out of the box: every device and chip model
// in the order reset() powers them on. A new model joins with one line here,
// naming its install function (install<Name>(Board&), defined in its file
// under devices/ or chips/). The core never names a model: this list sits
// above it.
#include "core/state.h"

namespace korvane_virtual {

// I2C: the bus registry first, then the chip models that sit on it. The
// stepper controller is placed on demand; the DAC sits at 0x60 and the ADC
// module at 0x48.
#define KORVANE_VIRTUAL_MODELS(model) \
    model(Spidev)                     \
    model(FramedDisplay)              \
    model(Serial)                     \
    model(Lpc313xAdc)                 \
    model(Lpc313xPwm)                 \
    model(I2c)                        \
    model(Pca9555)                    \
    model(Lm75)                       \
    model(Lcd)                        \
    model(Tmc222)                     \
    model(Dac)                        \
    model(AdcModule)                  \
    model(Gpio)                       \
    model(GpioChips)                  \
    model(DogmDisplay)

#define KORVANE_VIRTUAL_DECLARE(name) void install##name(Board& board);
KORVANE_VIRTUAL_MODELS(KORVANE_VIRTUAL_DECLARE)
#undef KORVANE_VIRTUAL_DECLARE

void installModels(Board& board) {
#define KORVANE_VIRTUAL_INSTALL(name) install##name(board);
    KORVANE_VIRTUAL_MODELS(KORVANE_VIRTUAL_INSTALL)
#undef KORVANE_VIRTUAL_INSTALL
}

}  // namespace korvane_virtual
