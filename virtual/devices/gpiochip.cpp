// GPIO character devices "/dev/gpiochip<N>": chips with named lines, line
// requests through the uAPI v2 ioctls, and edge events stamped with the
// board's clock. A request is a descriptor of its own, as the kernel's
// anonymous file is; closing it releases the lines (outputs included).
#include "core/state.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <linux/gpio.h>
#include <unistd.h>

namespace korvane_virtual {

namespace {

// Chips live in one shared state, held by pointer, that the board keeps alive. Each chip is
// reachable twice: a ChipNode at /dev/gpiochip<index> and sysfs attribute nodes under the chip's
// global base. A GET_LINE ioctl on a ChipNode builds a LineRequest, which marks each of its lines
// as held and gets a descriptor of its own through Board::openExtra. driveLine changes the level a
// circuit puts on a line and, when an input request holds that line, queues an edge event for
// read() and poll(). A request's release hands its lines back.
class LineRequest;

struct ChipLine {
    std::string name;
    int outside = 0;               // the level a circuit drives on an input
    LineRequest* holder = nullptr; // the request that has the line
};

struct Chip {
    std::string label;
    std::vector<ChipLine> lines;
    int base = 0;  // its first global number, as sysfs lists it
};

struct ChipState {
    std::vector<Chip> chips;
    Board* board = nullptr;
};

ChipState* state = nullptr;  // owned by the board

std::string chipPath(size_t chip) { return "/dev/gpiochip" + std::to_string(chip); }

class LineRequest : public Node {
public:
    LineRequest(size_t chip, std::vector<unsigned> offsets, unsigned long long flags, std::vector<int> values)
        : chip(chip), offsets(std::move(offsets)), flags(flags), values(std::move(values)) {
        // Taking the lines here, and not in ChipNode::request, means a request that fails
        // validation never marks any line as held.
        for (unsigned o : this->offsets) state->chips[chip].lines[o].holder = this;
    }

    void release(OpenFile&) override {
        // Outputs go back to the kernel with the request: nothing drives them.
        for (unsigned o : offsets)
            if (state->chips[chip].lines[o].holder == this) state->chips[chip].lines[o].holder = nullptr;
    }

    long ioctl(OpenFile&, const IoctlCall& call, Event& e) override {
        if (call.request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
            e.request = "GPIO_V2_LINE_GET_VALUES_IOCTL";
            auto* v = static_cast<gpio_v2_line_values*>(call.arg);
            if (!v) return -EFAULT;
            v->bits = 0;
            for (size_t i = 0; i < offsets.size(); ++i)
                if ((v->mask >> i) & 1u && level(i)) v->bits |= 1ull << i;
            e.text = "{bits=" + std::to_string(v->bits) + "}";
            return 0;
        }
        if (call.request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
            e.request = "GPIO_V2_LINE_SET_VALUES_IOCTL";
            auto* v = static_cast<gpio_v2_line_values*>(call.arg);
            if (!v) return -EFAULT;
            e.text = "{bits=" + std::to_string(v->bits) + ", mask=" + std::to_string(v->mask) + "}";
            // The event text is filled before this check, so a refused write still records what
            // was asked.
            if (!(flags & GPIO_V2_LINE_FLAG_OUTPUT)) return -EPERM;
            for (size_t i = 0; i < offsets.size(); ++i)
                if ((v->mask >> i) & 1u) values[i] = (v->bits >> i) & 1u ? 1 : 0;
            return 0;
        }
        return -ENOTTY;
    }

    long read(OpenFile&, uint8_t* buffer, size_t length) override {
        // At least one whole event must fit. The loop then copies as many whole events as fit: a
        // buffer 2.5 events long gets 2, and the rest stay queued.
        if (length < sizeof(gpio_v2_line_event)) return -EINVAL;
        if (queue.empty()) return -EAGAIN;
        size_t n = 0;
        while (!queue.empty() && length - n >= sizeof(gpio_v2_line_event)) {
            std::memcpy(buffer + n, &queue.front(), sizeof(gpio_v2_line_event));
            queue.pop_front();
            n += sizeof(gpio_v2_line_event);
        }
        return static_cast<long>(n);
    }

    // POLLIN is reported only when the caller asked for it and an event is waiting. Nothing else
    // is ever signalled.
    short poll(OpenFile&, short events) override { return queue.empty() ? 0 : static_cast<short>(events & POLLIN); }

    // An input of this request changed to level.
    void changed(unsigned offset, int level) {
        // Only the edges the request asked for are queued. A request with just the rising flag
        // ignores every change to 0.
        const unsigned long long wanted = level ? GPIO_V2_LINE_FLAG_EDGE_RISING : GPIO_V2_LINE_FLAG_EDGE_FALLING;
        if (!(flags & wanted)) return;
        gpio_v2_line_event ev{};
        // The board's clock is multiplied by 1000 to give the event's nanosecond stamp.
        ev.timestamp_ns = state->board->now() * 1000ull;
        ev.id = level ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
        ev.offset = offset;
        // seqno and line_seqno both come from the one request-wide counter, so they only differ
        // for requests with more than one line.
        ev.seqno = ++seqno;
        ev.line_seqno = seqno;
        // The kernel's buffer holds 16 events a line by default; older ones go.
        if (queue.size() >= 16 * offsets.size()) queue.pop_front();
        queue.push_back(ev);
    }

    // Returns -1 for an input request, and for an offset this request does not hold. Otherwise it
    // returns the level last set.
    int outputLevel(unsigned offset) const {
        if (!(flags & GPIO_V2_LINE_FLAG_OUTPUT)) return -1;
        for (size_t i = 0; i < offsets.size(); ++i)
            if (offsets[i] == offset) return values[i];
        return -1;
    }

private:
    int level(size_t i) const {
        // An output reads back the value it drives. An input reads the level a circuit last put on
        // the line through driveLine.
        if (flags & GPIO_V2_LINE_FLAG_OUTPUT) return values[i];
        return state->chips[chip].lines[offsets[i]].outside;
    }

    size_t chip;
    std::vector<unsigned> offsets;
    unsigned long long flags;
    std::vector<int> values;
    std::deque<gpio_v2_line_event> queue;
    unsigned seqno = 0;
};

// The array is zeroed and at most size - 1 characters are copied, so the result always ends in a
// NUL. Longer names are cut.
void copyName(char (&to)[GPIO_MAX_NAME_SIZE], const std::string& from) {
    std::memset(to, 0, sizeof to);
    std::strncpy(to, from.c_str(), sizeof to - 1);
}

class ChipNode : public Node {
public:
    explicit ChipNode(size_t chip) : chip(chip) {}

    long ioctl(OpenFile&, const IoctlCall& call, Event& e) override {
        Chip& c = state->chips[chip];
        if (call.request == GPIO_GET_CHIPINFO_IOCTL) {
            e.request = "GPIO_GET_CHIPINFO_IOCTL";
            auto* info = static_cast<gpiochip_info*>(call.arg);
            if (!info) return -EFAULT;
            copyName(info->name, "gpiochip" + std::to_string(chip));
            copyName(info->label, c.label);
            info->lines = static_cast<__u32>(c.lines.size());
            return 0;
        }
        if (call.request == GPIO_V2_GET_LINEINFO_IOCTL) {
            e.request = "GPIO_V2_GET_LINEINFO_IOCTL";
            auto* info = static_cast<gpio_v2_line_info*>(call.arg);
            if (!info) return -EFAULT;
            const unsigned offset = info->offset;
            e.text = "{offset=" + std::to_string(offset) + "}";
            if (offset >= c.lines.size()) return -EINVAL;
            std::memset(info, 0, sizeof *info);
            info->offset = offset;
            copyName(info->name, c.lines[offset].name);
            // Only two states are reported: used when a request holds the line, otherwise an
            // unheld input. Direction and edge flags of a held line are not shown.
            info->flags = c.lines[offset].holder ? GPIO_V2_LINE_FLAG_USED : GPIO_V2_LINE_FLAG_INPUT;
            return 0;
        }
        if (call.request == GPIO_V2_GET_LINE_IOCTL) {
            e.request = "GPIO_V2_GET_LINE_IOCTL";
            auto* req = static_cast<gpio_v2_line_request*>(call.arg);
            if (!req) return -EFAULT;
            return request(*req, e);
        }
        return -ENOTTY;
    }

private:
    long request(gpio_v2_line_request& req, Event& e) {
        Chip& c = state->chips[chip];
        const unsigned long long flags = req.config.flags;
        std::string shown = "{offsets=[";
        // The loop is bounded by GPIO_V2_LINES_MAX because it runs before num_lines is checked.
        // The log text is built first so that a refused request still shows what was asked.
        for (unsigned i = 0; i < req.num_lines && i < GPIO_V2_LINES_MAX; ++i)
            shown += (i ? " " : "") + std::to_string(req.offsets[i]);
        shown += "], flags=0x" + [&] {
            char hex[20];
            std::snprintf(hex, sizeof hex, "%llx", flags);
            return std::string(hex);
        }() + "}";
        e.text = shown;
        if (req.num_lines < 1 || req.num_lines > GPIO_V2_LINES_MAX) return -EINVAL;
        const bool output = flags & GPIO_V2_LINE_FLAG_OUTPUT;
        const bool edges = flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
        // Exactly one direction must be set. Neither flag, or both, is refused.
        if (output == bool(flags & GPIO_V2_LINE_FLAG_INPUT)) return -EINVAL;
        if (output && edges) {
            violation("edge detection asked for an output of gpiochip" + std::to_string(chip) +
                          ": the kernel takes no interrupt from it",
                      nullptr, 0);
            return -EINVAL;
        }
        std::vector<unsigned> offsets;
        std::vector<int> values;
        for (unsigned i = 0; i < req.num_lines; ++i) {
            const unsigned o = req.offsets[i];
            // An out-of-range offset returns before any line is taken, since holders are set only
            // when the LineRequest is built.
            if (o >= c.lines.size()) return -EINVAL;
            if (c.lines[o].holder) {
                violation("line " + std::to_string(o) + " of gpiochip" + std::to_string(chip) +
                              " requested while an earlier request holds it",
                          nullptr, 0);
                return -EBUSY;
            }
            offsets.push_back(o);
            int value = 0;
            // Lines start at 0. Each OUTPUT_VALUES attribute whose mask covers position i sets
            // that line's value, and a later attribute overrides an earlier one.
            for (unsigned a = 0; a < req.config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
                const auto& attr = req.config.attrs[a];
                if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && ((attr.mask >> i) & 1u))
                    value = (attr.attr.values >> i) & 1u ? 1 : 0;
            }
            values.push_back(value);
        }
        auto node = std::make_shared<LineRequest>(chip, offsets, flags, values);
        req.fd = state->board->openExtra("anon_inode:gpio-line", node);
        // A failure to get a descriptor is reported as EMFILE.
        return req.fd < 0 ? -EMFILE : 0;
    }

    size_t chip;
};

// A sysfs attribute of a chip ("base", "ngpio", "label"): a fixed text.
class ChipAttribute : public Node {
public:
    // The newline is appended so that a read gives "544\n", as sysfs does.
    explicit ChipAttribute(std::string text) : text(std::move(text) + "\n") {}
    bool textual() const override { return true; }
    long read(OpenFile&, uint8_t* buffer, size_t length) override {
        if (position >= text.size()) return 0;
        const size_t n = std::min(length, text.size() - position);
        std::memcpy(buffer, text.data() + position, n);
        position += n;
        return static_cast<long>(n);
    }
    // Every attribute is read-only, so all writes fail with EIO.
    long write(OpenFile&, const uint8_t*, size_t) override { return -EIO; }

private:
    std::string text;
    size_t position = 0;
};

// Global numbers start at 512, as on recent kernels, chip after chip.
const int kFirstBase = 512;

void placeChip(const std::string& label, const std::vector<std::string>& names) {
    Chip c;
    c.label = label;
    // Bases follow each other. The first chip starts at 512, so if it has 32 lines the second
    // starts at 544.
    c.base = state->chips.empty() ? kFirstBase
                                  : state->chips.back().base + static_cast<int>(state->chips.back().lines.size());
    // A name of "-" gives the line an empty name.
    for (const auto& n : names) c.lines.push_back(ChipLine{n == "-" ? std::string() : n, 0, nullptr});
    state->chips.push_back(c);
    const size_t index = state->chips.size() - 1;
    // The device node is numbered by chip index (gpiochip0, gpiochip1 and so on). The sysfs folder
    // below is numbered by base (gpiochip512).
    state->board->addNode(chipPath(index), std::make_shared<ChipNode>(index));
    const std::string folder = "/sys/class/gpio/gpiochip" + std::to_string(c.base) + "/";
    const std::string ngpio = std::to_string(c.lines.size()), base = std::to_string(c.base);
    // A node per open, so each reader starts at the beginning.
    state->board->addTree(folder, [folder, label, ngpio, base](const std::string& path) -> std::shared_ptr<Node> {
        // The folder prefix is stripped to get the attribute name. Any other name yields no node.
        const std::string file = path.substr(folder.size());
        if (file == "base") return std::make_shared<ChipAttribute>(base);
        if (file == "ngpio") return std::make_shared<ChipAttribute>(ngpio);
        if (file == "label") return std::make_shared<ChipAttribute>(label);
        return nullptr;
    });
}

// Unknown chips or offsets are ignored. Re-driving the level a line already has does nothing and
// queues no event.
void driveLine(size_t chip, unsigned offset, int level) {
    if (chip >= state->chips.size() || offset >= state->chips[chip].lines.size()) return;
    ChipLine& line = state->chips[chip].lines[offset];
    if (line.outside == level) return;
    line.outside = level;
    // The level is always stored, so a request made later reads it. An event is queued only when
    // the holder holds the line as an input, which is when outputLevel returns -1.
    if (line.holder && line.holder->outputLevel(offset) < 0) line.holder->changed(offset, level);
}

}  // namespace

int Board::openExtra(const std::string& path, std::shared_ptr<Node> node) {
    OpenFile f;
    f.path = path;
    f.flags = O_RDWR;
    f.node = std::move(node);
    // Opening /dev/null reserves a real descriptor number, so the request's fd cannot clash with
    // another open file. The files map, keyed by that number, routes later calls to the node.
    f.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return -1;
    files[f.fd] = f;
    return f.fd;
}

void installGpioChips(Board& board) {
    state = board.keep(std::make_shared<ChipState>()).get();
    state->board = &board;
    // Claiming the prefix covers every gpiochip node this file adds.
    board.claim("/dev/gpiochip");
    // gpiochip <label> <line name|->...: one more chip, numbered in order.
    const char usage[] = "gpiochip <label> <line name or ->...";
    board.addDirective("gpiochip", usage, [usage](const std::vector<std::string>& w, std::string& error) {
        // The directive needs a label and at least one line name.
        if (w.size() < 3) {
            error = usage;
            return false;
        }
        placeChip(w[1], std::vector<std::string>(w.begin() + 2, w.end()));
        return true;
    });
    // gpiochip-input <chip> <offset> <0|1> [<0|1>@<delay>]...
    const char input[] = "gpiochip-input <chip> <offset> <0|1> [<0|1>@<delay>]...";
    board.addDirective("gpiochip-input", input, [&board, input](const std::vector<std::string>& w, std::string& error) {
        // Fewer than six digits keeps stoul within range, so it cannot throw on the chip or offset
        // numbers.
        auto digits = [](const std::string& s) { return !s.empty() && s.size() < 6 && s.find_first_not_of("0123456789") == std::string::npos; };
        if (w.size() < 4 || !digits(w[1]) || !digits(w[2]) || (w[3] != "0" && w[3] != "1")) {
            error = input;
            return false;
        }
        const size_t chip = std::stoul(w[1]);
        const unsigned offset = static_cast<unsigned>(std::stoul(w[2]));
        std::vector<std::pair<unsigned long long, int>> changes;
        // Every change word is parsed before any level is driven. A malformed word fails the whole
        // directive and leaves the line untouched.
        for (size_t i = 4; i < w.size(); ++i) {
            const size_t at = w[i].find('@');
            unsigned long long delay = 0;
            // A change must look like "1@<delay>", with the level alone before the '@'. The rest
            // must pass parseDelay.
            if (at != 1 || (w[i][0] != '0' && w[i][0] != '1') || !parseDelay(w[i].substr(2), delay)) {
                error = input;
                return false;
            }
            changes.emplace_back(delay, w[i][0] - '0');
        }
        driveLine(chip, offset, w[3] == "1");
        for (const auto& c : changes) {
            const int level = c.second;
            // Each change's delay goes to board.after on its own. Delays are not added to the ones
            // before.
            board.after(c.first, [chip, offset, level] { driveLine(chip, offset, level); });
        }
        return true;
    });
}

void addGpioChip(const std::string& label, const std::vector<std::string>& lineNames) {
    Lock guard = lockBoard();
    placeChip(label, lineNames);
}

void setGpioChipInput(int chip, int offset, int level, unsigned long long delayMicroseconds) {
    Lock guard = lockBoard();
    // Negative numbers are ignored. Any nonzero level counts as 1.
    if (chip < 0 || offset < 0) return;
    const int value = level ? 1 : 0;
    // A zero delay drives the line at once rather than through the board's scheduler.
    if (delayMicroseconds == 0) {
        driveLine(static_cast<size_t>(chip), static_cast<unsigned>(offset), value);
        return;
    }
    state->board->after(delayMicroseconds, [chip, offset, value] {
        driveLine(static_cast<size_t>(chip), static_cast<unsigned>(offset), value);
    });
}

// Returns -1 for an unknown chip or line, an unheld line, or a line held as an input. Otherwise it
// returns the level the request drives.
int gpioChipOutput(int chip, int offset) {
    Lock guard = lockBoard();
    if (chip < 0 || offset < 0 || static_cast<size_t>(chip) >= state->chips.size() ||
        static_cast<size_t>(offset) >= state->chips[static_cast<size_t>(chip)].lines.size())
        return -1;
    const ChipLine& line = state->chips[static_cast<size_t>(chip)].lines[static_cast<size_t>(offset)];
    return line.holder ? line.holder->outputLevel(static_cast<unsigned>(offset)) : -1;
}

}  // namespace korvane_virtual
