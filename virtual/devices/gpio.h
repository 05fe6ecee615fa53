// Sysfs GPIO on the virtual board, as the other models see it.
#pragma once

namespace korvane_virtual {

// The level a pin drives (0 or 1) while it is exported as an output; -1 when
// it drives nothing (not exported, an input, or no sysfs GPIO).
int gpioOutput(int pin);

}  // namespace korvane_virtual
