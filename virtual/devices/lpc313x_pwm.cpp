// "/dev/lpc313x_pwm": the processor's PWM driver. It takes a duty cycle as
// three hexadecimal digits (counts of 0xfff) or a clock word "clk1".."clk4",
// keeps the last of each, and refuses any other text.
#include "core/state.h"

#include <cerrno>
#include <cctype>

namespace korvane_virtual {

namespace {

struct PwmDriver {
    std::string duty;    // the last duty word taken, empty until one is
    std::string clock;   // the last clock word taken, empty until one is
};

PwmDriver* pwm = nullptr;  // owned by the board

bool dutyWord(const std::string& text) {
    if (text.size() != 3) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

bool clockWord(const std::string& text) {
    return text.size() == 4 && text.compare(0, 3, "clk") == 0 && text[3] >= '1' && text[3] <= '4';
}

class PwmNode : public Node {
public:
    bool textual() const override { return true; }

    long write(OpenFile&, const uint8_t* data, size_t length) override {
        std::string text(reinterpret_cast<const char*>(data), length);
        if (dutyWord(text)) pwm->duty = text;
        else if (clockWord(text)) pwm->clock = text;
        else return -EINVAL;
        return static_cast<long>(length);
    }
};

}  // namespace

void installLpc313xPwm(Board& board) {
    pwm = board.keep(std::make_shared<PwmDriver>()).get();
    board.claim("/dev/lpc313x_pwm");
    board.addNode("/dev/lpc313x_pwm", std::make_shared<PwmNode>());

    // lpc313x_pwm duty|clock <the last word taken>
    board.addState("lpc313x_pwm", [](std::vector<std::vector<std::string>>& records) {
        if (!pwm->duty.empty()) records.push_back({"duty", pwm->duty});
        if (!pwm->clock.empty()) records.push_back({"clock", pwm->clock});
    }, [](const std::vector<std::string>& w, std::string&) {
        if (w.size() != 2 || (w[0] == "duty" ? !dutyWord(w[1]) : w[0] != "clock" || !clockWord(w[1]))) return false;
        (w[0] == "duty" ? pwm->duty : pwm->clock) = w[1];
        return true;
    });
}

std::string pwmDuty() {
    Lock guard = lockBoard();
    return pwm->duty;
}

std::string pwmClock() {
    Lock guard = lockBoard();
    return pwm->clock;
}

}  // namespace korvane_virtual
