// i2c-dev buses "/dev/i2c-<n>": I2C_SLAVE binds a descriptor to an address,
// and every read() and write() is one transaction to the chip there.
#include "devices/i2c.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace korvane_virtual {

namespace {

// These are the i2c-dev request numbers for I2C_SLAVE and I2C_SLAVE_FORCE. Both bind the address
// in the same way here.
const unsigned long kI2cSlave = 0x0703;
const unsigned long kI2cSlaveForce = 0x0706;
// The call returns the cut length, so a 10000-byte read reports 8192.
const size_t kMaxTransfer = 8192;  // i2c-dev cuts longer reads and writes to this

struct Bus {
    std::map<int, std::shared_ptr<I2cChip>> chips;
    std::map<int, std::string> models;  // the model a directive placed, by address
    // placeI2cModel reads this set: a chip listed here was brought back by a saved state, and a
    // directive naming the same model keeps it.
    std::set<int> restored;             // placed by a saved state, not yet named again
    // Silencing an address keeps the chip there, so acknowledging again brings back the same chip
    // with its registers.
    std::set<int> silent;  // addresses whose chip does not acknowledge
};

struct I2cState {
    Board* board = nullptr;
    std::map<std::string, Bus> buses;
    std::map<std::string, I2cModelFactory> models;
};

I2cState* state = nullptr;  // owned by the board

class I2cDevNode : public Node {
public:
    explicit I2cDevNode(Bus* bus) : bus(bus) {}

    long ioctl(OpenFile& f, const IoctlCall& call, Event& e) override {
        if (call.request != kI2cSlave && call.request != kI2cSlaveForce) return -ENOTTY;
        e.request = call.request == kI2cSlave ? "I2C_SLAVE" : "I2C_SLAVE_FORCE";
        // The address is taken from the pointer value when arg is set, otherwise from call.value.
        unsigned long address = call.arg ? reinterpret_cast<uintptr_t>(call.arg) : call.value;
        char shown[24];
        std::snprintf(shown, sizeof shown, "0x%lx", address);
        e.text = shown;
        // Seven-bit addresses only; a refused address leaves the old binding.
        if (address > 0x7F) return -EINVAL;
        f.address = static_cast<int>(address);
        return 0;
    }

    long read(OpenFile& f, uint8_t* buffer, size_t length) override {
        if (length > kMaxTransfer) length = kMaxTransfer;
        I2cChip* chip = answering(f);
        // A chip that refuses the transfer, or no chip at all, gives ENXIO, as an unacknowledged
        // address does on a real bus.
        if (!chip || !chip->read(buffer, length)) return -ENXIO;
        return static_cast<long>(length);
    }

    long write(OpenFile& f, const uint8_t* buffer, size_t length) override {
        if (length > kMaxTransfer) length = kMaxTransfer;
        I2cChip* chip = answering(f);
        if (!chip || !chip->write(buffer, length)) return -ENXIO;
        return static_cast<long>(length);
    }

private:
    // The chip that acknowledges its address, or null: no address bound, no
    // chip there, or a chip switched to silence.
    I2cChip* answering(const OpenFile& f) const {
        // A negative address means nothing is bound yet. Silence is checked before the chip map,
        // so a silenced chip never answers.
        if (f.address < 0 || bus->silent.count(f.address)) return nullptr;
        auto it = bus->chips.find(f.address);
        return it == bus->chips.end() ? nullptr : it->second.get();
    }

    Bus* bus;  // lives in the board's I2C state until the next reset
};

// The first use of a path creates its Bus and its node. std::map never moves its elements, so the
// Bus pointer an I2cDevNode holds stays valid as other buses are added.
Bus& busAt(const std::string& path) {
    auto found = state->buses.find(path);
    if (found != state->buses.end()) return found->second;
    Bus& bus = state->buses[path];
    state->board->addNode(path, std::make_shared<I2cDevNode>(&bus));
    return bus;
}

void setPresent(const std::string& path, bool present) {
    if (present) {
        Bus& bus = busAt(path);
        // The node is added only if it is gone. When busAt has just created the bus, it has
        // already added the node.
        if (!state->board->node(path)) state->board->addNode(path, std::make_shared<I2cDevNode>(&bus));
    } else {
        // This creates the bus if it is new, so that the node removal below applies to a known
        // bus.
        busAt(path);  // the bus keeps its chips for when it comes back
        state->board->removeNode(path);
    }
}

bool place(const std::string& path, int address, const std::string& model) {
    // "none" empties the address: attachI2c with a null chip erases it.
    if (model == "none") {
        attachI2c(*state->board, path, address, nullptr);
        return true;
    }
    return placeI2cModel(*state->board, path, address, model) != nullptr;
}

void acknowledge(const std::string& path, int address, bool on) {
    Bus& bus = busAt(path);
    if (on) bus.silent.erase(address);
    else bus.silent.insert(address);
}

}  // namespace

std::string i2cBusPath(int bus) { return "/dev/i2c-" + std::to_string(bus); }

void installI2c(Board& board) {
    state = board.keep(std::make_shared<I2cState>()).get();
    state->board = &board;
    board.claim("/dev/i2c-");
    busAt(i2cBusPath(1));

    // i2c <bus> <address> <model placed, or - for the board's own> <the chip's words>
    board.addState("i2c", [](std::vector<std::vector<std::string>>& records) {
        // There is one record per chip: the bus path, the address in decimal, the placed model or
        // "-", then the chip's own words.
        for (const auto& bus : state->buses)
            for (const auto& chip : bus.second.chips) {
                std::vector<std::string> words{bus.first, std::to_string(chip.first)};
                auto model = bus.second.models.find(chip.first);
                words.push_back(model == bus.second.models.end() ? "-" : model->second);
                chip.second->saveState(words);
                records.push_back(words);
            }
    }, [](const std::vector<std::string>& w, std::string& error) {
        int bus = 0, address = 0;
        // The path must round-trip through i2cBusPath. "/dev/i2c-01" parses as bus 1, but it is
        // refused because the canonical name is "/dev/i2c-1".
        if (w.size() < 3 || w[0].compare(0, 9, "/dev/i2c-") != 0 || !number(w[0].substr(9), 0, 255, bus) ||
            w[0] != i2cBusPath(bus) || !number(w[1], 0, 0x7F, address))
            return false;
        // "-" marks a chip the board placed itself, which must already be at that address. A named
        // model is placed fresh and marked restored.
        if (w[2] != "-") {
            if (!place(w[0], address, w[2])) {
                error = "unknown chip model " + w[2];
                return false;
            }
            busAt(w[0]).restored.insert(address);
        }
        std::shared_ptr<I2cChip> chip = findI2cChip(w[0], address);
        if (!chip) {
            error = "no chip at " + w[1] + " on " + w[0];
            return false;
        }
        SavedWords in(w, 3);
        // The load fails if the chip leaves any words unread.
        return chip->loadState(in) && in.done();
    });

    board.addDirective("i2c-bus", "i2c-bus <bus> present|absent", [](const std::vector<std::string>& w, std::string&) {
        int bus = 0;
        if (w.size() != 3 || !number(w[1], 0, 255, bus) || (w[2] != "present" && w[2] != "absent")) return false;
        setPresent(i2cBusPath(bus), w[2] == "present");
        return true;
    });
    board.addDirective("i2c", "i2c <bus> <address> <model>|none|nack|ack", [](const std::vector<std::string>& w, std::string& error) {
        int bus = 0, address = 0;
        if (w.size() != 4 || !number(w[1], 0, 255, bus) || !number(w[2], 0, 0x7F, address)) return false;
        const std::string path = i2cBusPath(bus);
        // ack and nack only change whether the address answers. The chip there is not touched.
        if (w[3] == "nack" || w[3] == "ack") {
            acknowledge(path, address, w[3] == "ack");
            return true;
        }
        if (place(path, address, w[3])) return true;
        error = "unknown chip model " + w[3];
        return false;
    });
}

std::shared_ptr<I2cChip> attachI2c(Board&, const std::string& bus, int address, std::shared_ptr<I2cChip> chip,
                                   const std::string& model) {
    // A null chip removes the address. The model record is always reset, so a chip attached
    // without a model is saved as "-".
    Bus& b = busAt(bus);
    if (chip) b.chips[address] = chip;
    else b.chips.erase(address);
    b.models.erase(address);
    if (chip && !model.empty()) b.models[address] = model;
    // Attaching anything clears the restored mark, so a later directive builds a new chip.
    b.restored.erase(address);
    return chip;
}

std::shared_ptr<I2cChip> placeI2cModel(Board& board, const std::string& path, int address, const std::string& model) {
    auto it = state->models.find(model);
    if (it == state->models.end()) return nullptr;
    Bus& bus = busAt(path);
    // The directive that placed a chip a saved state brought back keeps it:
    // the run goes on from where the last one left it.
    if (bus.restored.erase(address) && bus.models[address] == model) return findI2cChip(path, address);
    return attachI2c(board, path, address, it->second(address), model);
}

std::shared_ptr<I2cChip> i2cChip(const std::string& bus, int address) {
    Board::get();
    return findI2cChip(bus, address);
}

std::shared_ptr<I2cChip> findI2cChip(const std::string& bus, int address) {
    auto found = state->buses.find(bus);
    if (found == state->buses.end()) return nullptr;
    auto chip = found->second.chips.find(address);
    return chip == found->second.chips.end() ? nullptr : chip->second;
}

void addI2cModel(Board&, const std::string& name, I2cModelFactory factory) {
    // A second registration under the same name replaces the first.
    state->models[name] = std::move(factory);
}

void setI2cBus(int bus, bool present) {
    Lock guard = lockBoard();
    setPresent(i2cBusPath(bus), present);
}

bool placeI2cChip(int address, const std::string& model, int bus) {
    Lock guard = lockBoard();
    return place(i2cBusPath(bus), address, model);
}

void setI2cAcknowledge(int address, bool on, int bus) {
    Lock guard = lockBoard();
    acknowledge(i2cBusPath(bus), address, on);
}

int RegisterChip::select(uint8_t command) {
    // Selecting a register resets the byte phase, so a 16-bit access starts with the high byte.
    half = 0;
    if (command >= count) {
        char rule[80];
        std::snprintf(rule, sizeof rule, "%s %s 0x%02x: the registers are 0 to %zu", chip, pointerByte, command,
                      count - 1);
        violation(rule, &command, 1);
    }
    // The command is reported when out of range, then masked. With count 8, command 0x0A selects
    // register 2.
    return command & static_cast<int>(count - 1);
}

int RegisterChip::store(int reg, uint8_t value) {
    const Register& r = table[reg];
    uint16_t& v = values[static_cast<size_t>(reg)];
    // A read-only register keeps its value, yet changed() still runs and the pointer still
    // advances.
    if (!r.writable) {
        violation(std::string(chip) + " " + r.name + " register " + std::to_string(reg) + " is read-only", &value, 1);
    } else if (r.width == 1) {
        v = value;
    } else {
        // The first byte is the high one. Writing 0x12 then 0x34 stores 0x1234.
        v = half == 0 ? static_cast<uint16_t>((value << 8) | (v & 0xFF)) : static_cast<uint16_t>((v & 0xFF00) | value);
        half ^= 1;
    }
    changed();
    return next(reg);
}

// loadState reads the words back in this order: pointer, byte phase, then each register.
void RegisterChip::saveState(std::vector<std::string>& words) const {
    words.push_back(std::to_string(pointer));
    words.push_back(std::to_string(half));
    for (uint16_t v : values) words.push_back(std::to_string(v));
}

bool RegisterChip::loadState(SavedWords& in) {
    int p = 0, h = 0;
    // Every word is checked before anything is assigned, so a failed load leaves the chip as it
    // was.
    if (!in.number(0, static_cast<long>(count) - 1, p) || !in.number(0, 1, h)) return false;
    std::vector<uint16_t> saved;
    for (size_t i = 0; i < count; ++i) {
        int v = 0;
        if (!in.number(0, table[i].width == 1 ? 0xFF : 0xFFFF, v)) return false;
        saved.push_back(static_cast<uint16_t>(v));
    }
    pointer = p;
    half = h;
    values = saved;
    return true;
}

int RegisterChip::load(int reg, uint8_t& value) {
    const uint16_t v = answer(reg);
    if (table[reg].width == 1) {
        value = static_cast<uint8_t>(v);
    } else {
        // A 16-bit register gives its high byte first, then the low one. Each byte read toggles
        // the phase.
        value = static_cast<uint8_t>(half == 0 ? v >> 8 : v & 0xFF);
        half ^= 1;
    }
    return next(reg);
}

}  // namespace korvane_virtual
