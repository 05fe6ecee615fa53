// Sysfs GPIO under "/sys/class/gpio", behaving like the kernel's interface.
//
// Writing a number to "export" creates the pin's folder "gpio<n>" with
// "direction" (in) and "value" (0); "unexport" removes it. The kernel's
// refusals (a pin exported twice, an unknown direction word, a write to an
// input's value) fail the write with its errno and are listed for tests; the
// library fails a direction or value write on them, not an export.
#include "core/state.h"
#include "devices/gpio.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvane_virtual {

namespace {

const int kPins = 128;  // GPIO numbers the board's controller offers: 0 to 127
// Plain characters: nothing here may be destroyed at exit.
const char kRoot[] = "/sys/class/gpio";
const char kPinPrefix[] = "/sys/class/gpio/gpio";

struct Pin {
    bool output = false;
    int value = 0;  // the level driven while an output
    std::string edge = "none";  // the edges that wake a poll on "value"
    unsigned long events = 0;   // edges seen so far, as the kernel's notify count
    unsigned long long readyAt = 0;  // until then udev has not given the files to the group
};

struct GpioState {
    bool supported = true;
    std::map<int, Pin> exported;
    std::map<int, int> inputs;  // levels outside circuits drive on the pins
    std::vector<std::string> refused;
    unsigned long long udevDelay = 0;  // how long after an export the files refuse
};

GpioState* gpio = nullptr;  // owned by the board

// What an outside circuit drives on the pin: the level an input reads.
int outsideLevel(int pin) {
    auto it = gpio->inputs.find(pin);
    return it == gpio->inputs.end() ? 0 : it->second;
}

// An outside circuit drives the pin: an input whose edge setting matches
// the change wakes who polls its "value".
void drive(int pin, int level) {
    const int old = outsideLevel(pin);
    gpio->inputs[pin] = level;
    auto it = gpio->exported.find(pin);
    if (old == level || it == gpio->exported.end() || it->second.output) return;
    const std::string& edge = it->second.edge;
    if (edge == "both" || edge == (level ? "rising" : "falling")) ++it->second.events;
}

// sysfs compares words ignoring one trailing newline (echo adds one).
std::string withoutNewline(const uint8_t* data, size_t length) {
    std::string text(reinterpret_cast<const char*>(data), length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A number as the kernel's kstrtol takes it: base prefixes allowed, one
// trailing newline, nothing else.
bool number(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0]));
}

long refuse(const std::string& path, const std::string& text, int error) {
    const char* name = strerrorname_np(error);
    keepRecent(gpio->refused, path + " <- " + quoted(text) + ": " + (name ? name : std::to_string(error)));
    return -error;
}

// Serves a short text from the start of a read, then end of file. Each open
// gets a node of its own (the tree's resolver makes one per lookup).
long serve(const std::string& text, size_t& position, uint8_t* buffer, size_t length) {
    if (position >= text.size()) return 0;
    size_t n = text.size() - position < length ? text.size() - position : length;
    std::memcpy(buffer, text.data() + position, n);
    position += n;
    return static_cast<long>(n);
}

// "export" and "unexport".
class ControlNode : public Node {
public:
    explicit ControlNode(bool exporting) : exporting(exporting) {}

    bool textual() const override { return true; }
    int open(OpenFile&) override { return gpio->supported ? 0 : -ENOENT; }
    long read(OpenFile&, uint8_t*, size_t) override { return -EIO; }  // write-only attributes

    long write(OpenFile& f, const uint8_t* data, size_t length) override {
        if (length == 0) return 0;  // sysfs passes no empty write to the driver
        const std::string text(reinterpret_cast<const char*>(data), length);
        long pin = -1;
        if (!number(withoutNewline(data, length), pin) || pin < 0 || pin >= kPins)
            return refuse(f.path, text, EINVAL);
        const int n = static_cast<int>(pin);
        if (exporting) {
            if (gpio->exported.count(n)) return refuse(f.path, text, EBUSY);
            Pin fresh;
            fresh.readyAt = Board::get().now() + gpio->udevDelay;
            gpio->exported[n] = fresh;
        } else {
            if (!gpio->exported.count(n)) return refuse(f.path, text, EINVAL);
            gpio->exported.erase(n);
        }
        return static_cast<long>(length);
    }

private:
    bool exporting;
};

// "gpio<n>/direction", "gpio<n>/value" and "gpio<n>/edge" of an exported pin.
class PinNode : public Node {
public:
    PinNode(int pin, bool direction, bool edge = false) : pin(pin), direction(direction), edge(edge) {}

    bool textual() const override { return true; }

    int open(OpenFile&) override {
        Pin* p = current();
        if (!p) return -ENOENT;
        if (!edge && Board::get().now() < p->readyAt) return -EACCES;
        seen = p->events;
        return 0;
    }

    long read(OpenFile&, uint8_t* buffer, size_t length) override {
        Pin* p = current();
        if (!p) return -ENODEV;  // unexported while open
        std::string text;
        if (edge) text = p->edge + "\n";
        else if (direction) text = p->output ? "out\n" : "in\n";
        else text = std::to_string(p->output ? p->value : outsideLevel(pin)) + "\n";
        seen = p->events;  // a read takes the notification, as sysfs does
        return serve(text, position, buffer, length);
    }

    // sysfs: an edge since the last read wakes POLLPRI|POLLERR; a pin gone
    // wakes too, and the read then fails.
    short poll(OpenFile&, short events) override {
        const short always = static_cast<short>(events & (POLLIN | POLLOUT));
        Pin* p = current();
        if (!p || (!direction && !edge && p->events != seen))
            return static_cast<short>(always | POLLPRI | POLLERR);
        return always;
    }

    long seek(OpenFile&, long offset) override {
        if (offset != 0) return -EINVAL;
        position = 0;
        return 0;
    }

    long write(OpenFile& f, const uint8_t* data, size_t length) override {
        Pin* p = current();
        if (!p) return -ENODEV;
        if (length == 0) return 0;  // sysfs passes no empty write to the driver
        const std::string text(reinterpret_cast<const char*>(data), length);
        const std::string word = withoutNewline(data, length);
        if (edge) {
            if (word != "none" && word != "rising" && word != "falling" && word != "both")
                return refuse(f.path, text, EINVAL);
            if (p->output && word != "none") {
                violation("edge " + word + " on gpio" + std::to_string(pin) +
                              ", an output: the kernel takes no interrupt from it",
                          data, length);
                return refuse(f.path, text, EIO);
            }
            p->edge = word;
        } else if (direction) {
            // A line that raises interrupts cannot drive.
            if (word != "in" && p->edge != "none") return refuse(f.path, text, EIO);
            if (word == "in") *p = Pin{false, 0, p->edge, p->events, p->readyAt};
            else if (word == "out" || word == "low") *p = Pin{true, 0, "none", 0, p->readyAt};
            else if (word == "high") *p = Pin{true, 1, "none", 0, p->readyAt};
            else return refuse(f.path, text, EINVAL);
        } else {
            long level = 0;
            if (!p->output) return refuse(f.path, text, EPERM);
            if (!number(word, level)) return refuse(f.path, text, EINVAL);
            p->value = level != 0;
        }
        return static_cast<long>(length);
    }

private:
    Pin* current() const {
        if (!gpio->supported) return nullptr;
        auto it = gpio->exported.find(pin);
        return it == gpio->exported.end() ? nullptr : &it->second;
    }

    int pin;
    bool direction;
    bool edge;
    size_t position = 0;
    unsigned long seen = 0;  // the pin's event count at this file's last read
};

// "/sys/class/gpio/gpio<n>/direction" or ".../value" to its node.
std::shared_ptr<Node> resolve(const std::string& path) {
    const std::string rest = path.substr(sizeof kPinPrefix - 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return nullptr;
    const std::string digits = rest.substr(0, slash), file = rest.substr(slash + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    if (digits.size() > 1 && digits[0] == '0') return nullptr;  // the kernel names gpio14, never gpio014
    if (file != "direction" && file != "value" && file != "edge") return nullptr;
    long pin = std::atol(digits.c_str());
    if (pin >= kPins) return nullptr;
    return std::make_shared<PinNode>(static_cast<int>(pin), file == "direction", file == "edge");
}

bool level(const std::string& text, int& out) {
    if (text != "0" && text != "1") return false;
    out = text == "1";
    return true;
}

}  // namespace

void installGpio(Board& board) {
    gpio = board.keep(std::make_shared<GpioState>()).get();
    board.claim(kRoot);
    board.addNode(std::string(kRoot) + "/export", std::make_shared<ControlNode>(true));
    board.addNode(std::string(kRoot) + "/unexport", std::make_shared<ControlNode>(false));
    board.addTree(kPinPrefix, resolve);

    // gpio pin <n> in|out <level driven>, gpio input <n> <level outside>
    board.addState("gpio", [](std::vector<std::vector<std::string>>& records) {
        for (const auto& p : gpio->exported)
            records.push_back({"pin", std::to_string(p.first), p.second.output ? "out" : "in", std::to_string(p.second.value)});
        for (const auto& i : gpio->inputs) records.push_back({"input", std::to_string(i.first), std::to_string(i.second)});
    }, [](const std::vector<std::string>& w, std::string&) {
        int pin = 0, value = 0;
        if (w.size() == 4 && w[0] == "pin" && number(w[1], 0, kPins - 1, pin) && (w[2] == "in" || w[2] == "out") &&
            number(w[3], 0, 1, value)) {
            gpio->exported[pin] = Pin{w[2] == "out", value};
            return true;
        }
        if (w.size() == 3 && w[0] == "input" && number(w[1], 0, 0x7FFFFFFF, pin) && number(w[2], 0, 1, value)) {
            gpio->inputs[pin] = value;
            return true;
        }
        return false;
    });

    // gpio sysfs present|absent     gpio input <pin> 0|1
    board.addDirective("gpio", "gpio sysfs present|absent, or gpio input <pin> 0|1", [](const std::vector<std::string>& w, std::string&) {
        int value = 0;
        if (w.size() == 3 && w[1] == "sysfs" && (w[2] == "present" || w[2] == "absent")) {
            gpio->supported = w[2] == "present";
            return true;
        }
        if (w.size() == 4 && w[1] == "input" && level(w[3], value) &&
            w[2].find_first_not_of("0123456789") == std::string::npos) {
            drive(std::atoi(w[2].c_str()), value);
            return true;
        }
        return false;
    });

    // gpio-udev-delay <delay>: a non-root program's view, where udev gives
    // an exported pin's files to the gpio group only after the delay.
    board.addDirective("gpio-udev-delay", "gpio-udev-delay <delay> (e.g. 300ms)",
                       [](const std::vector<std::string>& w, std::string& error) {
                           unsigned long long delay = 0;
                           if (w.size() != 2 || !parseDelay(w[1], delay)) {
                               error = "gpio-udev-delay <delay> (e.g. 300ms)";
                               return false;
                           }
                           gpio->udevDelay = delay;
                           return true;
                       });

    // gpio-input <pin> <level> <level>@<delay>...: the level now, then changes
    // in the board's time.
    const char usage[] = "gpio-input <pin> <0|1> [<0|1>@<delay>]... (delay e.g. 250ms)";
    board.addDirective("gpio-input", usage, [&board, usage](const std::vector<std::string>& w, std::string& error) {
        int first = 0;
        if (w.size() < 3 || w[1].empty() || w[1].size() > 4 ||
            w[1].find_first_not_of("0123456789") != std::string::npos || !level(w[2], first)) {
            error = usage;
            return false;
        }
        const int pin = std::atoi(w[1].c_str());
        ScheduledValues changes;
        // A lambda, not the function itself: a function pointer's type info
        // would be exported from the shared library.
        if (!scheduledValues(w, 3, [](const std::string& text, int& out) { return level(text, out); }, changes)) {
            error = usage;
            return false;
        }
        drive(pin, first);
        for (const auto& c : changes) {
            const int value = c.second;
            board.after(c.first, [pin, value] { drive(pin, value); });
        }
        return true;
    });
}

int gpioOutput(int pin) {
    if (!gpio->supported) return -1;
    auto it = gpio->exported.find(pin);
    if (it == gpio->exported.end() || !it->second.output) return -1;
    return it->second.value;
}

bool gpioExported(int pin) {
    Lock guard = lockBoard();
    return gpio->supported && gpio->exported.count(pin) > 0;
}

std::string gpioDirection(int pin) {
    Lock guard = lockBoard();
    if (!gpioExported(pin)) return std::string();
    return gpio->exported[pin].output ? "out" : "in";
}

int gpioValue(int pin) {
    Lock guard = lockBoard();
    if (!gpioExported(pin)) return -1;
    const Pin& p = gpio->exported[pin];
    return p.output ? p.value : outsideLevel(pin);
}

void setGpioInput(int pin, int level) {
    Lock guard = lockBoard();
    drive(pin, level ? 1 : 0);
}

void scheduleGpioInput(int pin, int level, unsigned long long delayMicroseconds) {
    Lock guard = lockBoard();
    const int value = level ? 1 : 0;
    Board::get().after(delayMicroseconds, [pin, value] { drive(pin, value); });
}

void setGpioUdevDelay(unsigned long long delayMicroseconds) {
    Lock guard = lockBoard();
    gpio->udevDelay = delayMicroseconds;
}

void setGpioSupport(bool present) {
    Lock guard = lockBoard();
    gpio->supported = present;
}

std::vector<std::string> gpioRefused() {
    Lock guard = lockBoard();
    return gpio->refused;
}

}  // namespace korvane_virtual
