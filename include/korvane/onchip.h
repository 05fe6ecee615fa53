// korvane: the board's on-chip ADC and PWM: korvane_adc, korvane_pwm.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/onchip.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>

// ---------------------------------------------------------------- on-chip ADC and PWM

// The processor's ADC through its driver's "/dev/lpc313x_adc": the channel
// number is written, the result read back as one hexadecimal word. The
// constructor loads the driver ("modprobe lpc313x_adc") when the node is
// missing.
class KORVANE_API korvane_adc {
public:
    korvane_adc();

    // True when the last getValue or getVoltage failed. See @ref failures.
    bool fail();
    const char* getErrorMessage();  // always empty: callers print their own

    // The raw result, or -1 (and fail()) when the device cannot be written.
    int getValue(int channel);
    // getValue(channel) * 3300 / 1024, truncated; -3 after a failed read.
    int getVoltage(int channel);

    // See @ref failures, e.g. "open /dev/lpc313x_adc: No such file or
    // directory". When the reading side failed (getValue then gives 0), its
    // errno and cause are given while fail() stays clear.
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    korvane_status status{korvane_clearing::each_operation};
};

// The processor's PWM output through "/dev/lpc313x_pwm". No results: fail()
// and the cause tell a call that failed.
class KORVANE_API korvane_pwm {
public:
    korvane_pwm();

    // Duty cycle in percent of 0xfff counts, echoed on standard output as the
    // three-digit word written; out of range prints a hint and writes nothing.
    void setValue(float percent);
    // Clock 2, 3 or 4; anything else selects clock 1.
    void setClock(int clock);

    // True when the last call failed: the device could not be written or the
    // duty cycle was out of range (nothing is printed beyond the hint). The
    // class has no text. See @ref failures.
    bool fail();
    // See @ref failures, e.g. "open /dev/lpc313x_pwm: No such file or
    // directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    friend class korvane_pwm_steps;

    korvane_status status{korvane_clearing::each_operation};
};
