// Drive a stepper motor through a TMC222 module: set its currents and
// velocities, move 200 steps from where it stands and read back its state.
#include "korvane.h"

#include <cstdio>

int main() {
    korvane_module_step step;
    step.setAddress(0x61);  // no default: the chip's OTP bits and the module's jumper set it

    step.setIrun(12);  // run current, code 0 to 15
    step.setIhold(2);  // hold current
    step.setVmax(6);   // maximum velocity
    step.setVmin(1);   // minimum velocity
    if (step.setMotorParam() < 0) {
        std::fprintf(stderr, "stepper: %s\n", step.getErrorMessage());
        return 1;
    }

    const int position = step.getActualPosition();
    if (position < 0 || step.drive(200) < 0) {
        std::fprintf(stderr, "stepper: %s\n", step.getErrorMessage());
        return 1;
    }
    std::printf("position %d, moving to %d\n", position, (position + 200) % 65536);
    std::printf("position %d, motion %d, switch %d\n", step.getActualPosition(), step.getMotionStatus(),
                step.getSwitch());
    return 0;
}
