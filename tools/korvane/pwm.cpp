// korvane pwm: the processor's PWM output (korvane_pwm).
#include "tool.h"

#include "korvane.h"

#include <iostream>
#include <sstream>

namespace korvane_tool {

namespace {

// Both options are converted before the device is opened, so a bad value fails without touching
// the PWM.
int run(Invocation& in) {
    in.expectOperands(0, 0);
    if (!in.has("duty") && !in.has("clock")) throw UsageError("give --duty, --clock or both");
    // The fallback 0 means the clock is left as it is.
    const long clock = in.integerOption("clock", 0, korvane_rule::pwmClock);
    double duty = 0;
    if (in.has("duty")) duty = in.decimalNumber(in.value("duty"), "--duty", korvane_rule::pwmDuty);

    korvane_pwm pwm;
    // Clock first, then duty cycle, the order the help text gives.
    if (clock) {
        pwm.setClock(static_cast<int>(clock));
        if (pwm.fail()) return in.failure("set clock", "", pwm.getErrorCause());
    }
    if (in.has("duty")) {
        // The class echoes the word it writes on standard output; it is taken
        // from there and printed as this command's result.
        std::ostringstream echoed;
        // cout's buffer is swapped for the string's only while setValue runs and restored right
        // after, so later output reaches the terminal again.
        std::streambuf* previous = std::cout.rdbuf(echoed.rdbuf());
        pwm.setValue(static_cast<float>(duty));
        std::cout.rdbuf(previous);
        if (pwm.fail()) return in.failure("set duty cycle", "", pwm.getErrorCause());
        std::string word = echoed.str();
        while (!word.empty() && word.back() == '\n') word.pop_back();
        in.out.text("duty", word);
    }
    return 0;
}

}  // namespace

const Command pwmCommand = {
    "pwm", "set the duty cycle and clock of the processor's PWM",
    "Usage: korvane pwm [--clock N] [--duty PERCENT]\n"
    "Set the PWM output (/dev/lpc313x_pwm): the clock first, then the duty\n"
    "cycle in percent ({pwmDuty}, decimals allowed). With --duty the word the\n"
    "driver was given (000 to fff, in 4095ths) is printed.\n"
    "  -c, --clock N        clock {pwmClock}\n"
    "  -d, --duty PERCENT   duty cycle in percent\n"
    "  -j, --json           print the result as a JSON object: duty\n"
    "  -h, --help           show this help\n",
    {{"clock", 'c', true}, {"duty", 'd', true}},
    run};

}  // namespace korvane_tool
