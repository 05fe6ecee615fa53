// korvane step: the TMC222 stepper controller (korvane_module_step).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// Runs one TMC222 stepper action, named by the first operand, over i2c. It checks the operand
// count for the action, parses and range-checks the numbers, and rejects --hard outside stop
// before it builds a korvane_module_step. That object gets the device and address before any chip
// call. Each action except status makes one call, and a negative result is reported under the
// action's name. status instead reads motion, switch and position, and prints all three only if
// every read succeeds.
int run(Invocation& in) {
    const std::string action = in.action({"param", "position", "drive", "status", "init", "stop", "reset-position"});
    // The action is operand 0, so param takes four codes after it, position and drive take one
    // number, and the rest take none; "param 1 2 3 4" gives 5.
    const size_t count = action == "param" ? 5 : action == "position" || action == "drive" ? 2 : 1;
    in.expectOperands(count, count);
    const std::string device = in.i2cDevice();
    const int address = in.i2cAddress(-1);
    // The codes stay zero unless the action is param, and each is checked against stepperCode
    // under its own name so a range error names the code.
    unsigned int codes[4] = {0, 0, 0, 0};
    const char* const codeNames[4] = {"IRUN", "IHOLD", "VMAX", "VMIN"};
    if (action == "param")
        for (int i = 0; i < 4; ++i)
            codes[i] = static_cast<unsigned int>(in.integer(in.operand(i + 1), codeNames[i], korvane_rule::stepperCode));
    long target = 0;
    if (action == "position") target = in.integer(in.operand(1), "position", korvane_rule::stepperPosition);
    if (action == "drive") target = in.integer(in.operand(1), "steps", korvane_rule::stepperSteps);
    // This check sits before the controller is made, so a misplaced --hard ends with a usage error
    // before any i2c traffic.
    if (action != "stop" && in.has("hard")) throw UsageError("--hard belongs to stop");

    korvane_module_step step;
    step.setDevicefile(device);
    step.setAddress(address);
    // Starting at 1 lets status, which makes no call here, pass the rc check below.
    int rc = 1;
    if (action == "param") rc = step.setMotorParam(codes[0], codes[1], codes[2], codes[3]);
    else if (action == "position") rc = step.setPosition(static_cast<int>(target));
    else if (action == "drive") rc = step.drive(static_cast<int>(target));
    else if (action == "init") rc = step.runInit();
    else if (action == "stop") rc = in.has("hard") ? step.hardStop() : step.softStop();
    else if (action == "reset-position") rc = step.resetPosition();
    if (rc < 0) return failed(in, step, action);
    if (action != "status") return 0;

    // Each read asks the chip anew; -1 is the only failure value of each.
    const int motion = step.getMotionStatus();
    // The reads run in this order, and the first one below 0 ends the command with nothing
    // printed.
    if (motion < 0) return failed(in, step, "read motion status");
    const int closed = step.getSwitch();
    if (closed < 0) return failed(in, step, "read switch");
    const int position = step.getActualPosition();
    if (position < 0) return failed(in, step, "read position");
    in.out.number("motion", motion);
    in.out.number("switch", closed);
    in.out.number("position", position);
    return 0;
}

}  // namespace

// The command's only option of its own, hard, takes no value and is joined to the i2c options
// through i2cOptions.
const Command stepCommand = {
    "step", "parameters, position, driving and status of a TMC222 stepper",
    "Usage: korvane step --address ADDR [OPTION]... param IRUN IHOLD VMAX VMIN\n"
    "       korvane step --address ADDR [OPTION]... position POSITION\n"
    "       korvane step --address ADDR [OPTION]... drive [--] STEPS\n"
    "       korvane step --address ADDR [OPTION]... status\n"
    "       korvane step --address ADDR [OPTION]... init\n"
    "       korvane step --address ADDR [OPTION]... stop [--hard]\n"
    "       korvane step --address ADDR [OPTION]... reset-position\n"
    "Drive a TMC222 stepper controller. param sends the run and hold currents\n"
    "and the maximum and minimum velocities (codes {stepperCode}); position moves to\n"
    "POSITION ({stepperPosition}); drive moves by STEPS from where the chip is (write\n"
    "-- before a negative number); status prints the motion state (0 to 7), the\n"
    "switch (0 or 1) and the actual position, one a line. init starts the\n"
    "reference run. Programming a module's address stays with its own dialogue\n"
    "(examples/stepper_address).\n"
    "  -H, --hard           stop at once instead of decelerating\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the controller's address (required)\n"
    "  -j, --json           print the result as a JSON object: motion, switch, position\n"
    "  -h, --help           show this help\n",
    i2cOptions({{"hard", 'H', false}}),
    run};

}  // namespace korvane_tool
