// I2C on the virtual board: i2c-dev nodes "/dev/i2c-<n>" with chips at
// addresses. The bus is shared state: every descriptor bound to an address
// talks to the same chip object, so two handles on one chip agree.
#pragma once

#include "core/state.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane_virtual {

// A chip on a bus. Each call is one whole transaction (start to stop), as
// i2c-dev makes each read() and write().
class I2cChip {
public:
    virtual ~I2cChip() = default;
    // false: the chip did not acknowledge (the transaction fails).
    virtual bool write(const uint8_t* data, size_t length) = 0;
    virtual bool read(uint8_t* data, size_t length) = 0;
    // What the chip keeps between processes (KORVANE_VIRTUAL_STATE), as
    // words; a chip that appends none starts at power-on every time.
    virtual void saveState(std::vector<std::string>&) const {}
    virtual bool loadState(SavedWords&) { return true; }
};

// Puts a chip at an address of a bus ("/dev/i2c-1"), creating the bus node if
// needed; a null chip leaves the address empty. Returns the chip. model names
// the addI2cModel factory that makes it again from a saved state; a chip
// without one must be on the board at power-on.
std::shared_ptr<I2cChip> attachI2c(Board& board, const std::string& bus, int address,
                                   std::shared_ptr<I2cChip> chip, const std::string& model = std::string());

// Places a chip of a model added with addI2cModel, or keeps the one of that
// model a saved state put there; null for a model of no such name.
std::shared_ptr<I2cChip> placeI2cModel(Board& board, const std::string& bus, int address, const std::string& model);

// The chip at an address of a bus, or null. findI2cChip is for handlers that
// run while the board is being built (it does not reach for Board::get()).
std::shared_ptr<I2cChip> i2cChip(const std::string& bus, int address);
std::shared_ptr<I2cChip> findI2cChip(const std::string& bus, int address);

// The chip at an address as the model a control function expects; throws
// std::invalid_argument when the address holds no such model.
template <class Model>
Model& i2cModel(const std::string& bus, int address, const char* what) {
    Model* model = dynamic_cast<Model*>(i2cChip(bus, address).get());
    if (!model)
        throw std::invalid_argument(std::string("no ") + what + " at address " + std::to_string(address) +
                                    " of " + bus);
    return *model;
}

// "/dev/i2c-<n>".
std::string i2cBusPath(int bus);

// A directive that sets one value of a chip: "<name> <bus> <address> <value>".
// Returns the chip it names and the value, or null: with error set when the
// address holds no such chip, empty when the words do not fit (the board
// answers with the directive's usage). With later, the value may change in
// the board's time too: "<value>@<delay>" words after it, in the same range.
template <class Model>
Model* chipDirective(const std::vector<std::string>& w, long low, long high, int& value, std::string& error,
                     ScheduledValues* later = nullptr) {
    int bus = 0, address = 0;
    auto inRange = [low, high](const std::string& text, int& out) { return number(text, low, high, out); };
    if ((later ? w.size() < 4 : w.size() != 4) || !number(w[1], 0, 255, bus) || !number(w[2], 0, 0x7F, address) ||
        !number(w[3], low, high, value) || (later && !scheduledValues(w, 4, inRange, *later)))
        return nullptr;
    Model* chip = dynamic_cast<Model*>(findI2cChip(i2cBusPath(bus), address).get());
    if (!chip) error = "that address holds no such chip";
    return chip;
}

// Carries out a directive's scheduled changes (its words 1 and 2 are the bus
// and the address, already checked): at each moment, set() gets the chip at
// that address then, if it is still a Model (a chip placed there meanwhile
// is left alone).
template <class Model>
void scheduleChipValues(Board& board, const std::vector<std::string>& w, const ScheduledValues& changes,
                        std::function<void(Model&, int)> set) {
    int bus = 0, address = 0;
    number(w[1], 0, 255, bus);
    number(w[2], 0, 0x7F, address);
    const std::string path = i2cBusPath(bus);
    for (const auto& change : changes) {
        const int value = change.second;
        board.after(change.first, [path, address, value, set] {
            if (auto* chip = dynamic_cast<Model*>(findI2cChip(path, address).get())) set(*chip, value);
        });
    }
}

// Chip models that placeI2cChip and the "i2c" directive can put on a bus, by name.
// The factory gets the address the chip is placed at.
using I2cModelFactory = std::function<std::shared_ptr<I2cChip>(int address)>;
void addI2cModel(Board& board, const std::string& name, I2cModelFactory factory);

// One register of a chip, as its datasheet lists it.
struct Register {
    const char* name;   // as a rule about it names it: "temperature"
    int width;          // bytes, most significant first: 1 or 2
    bool writable;      // false: the bus may only read it
    uint16_t reset;     // the power-on value
};

// Where the pointer goes after each byte of a transaction.
enum class PointerStep {
    Stays,   // on the register (a two-byte register takes its bytes in turn)
    Pairs,   // to the other register of its pair (0-1, 2-3, ...)
};

// A chip that is a register file behind a register pointer, as most I2C chips
// are: the first byte of a write transaction sets the pointer, the bytes after
// it are written from there, and a read transaction reads from the pointer.
// The pointer persists between transactions, so a one-byte write followed by a
// separate read reads the register just named.
//
// The registers are a table (see Register): the chip decodes as many low
// bits of the pointer byte as the table needs (its size is a power of two),
// so a larger pointer byte is a violation that lands on another register;
// a write to a read-only register is a violation and is dropped. A model
// that is data only needs its table; one with more behaviour overrides the
// hooks below.
class RegisterChip : public I2cChip {
public:
    // chip and pointerByte name them in violations: "LM75 pointer byte 0x07".
    template <size_t N>
    RegisterChip(const char* chip, const char* pointerByte, const Register (&table)[N], PointerStep step)
        : chip(chip), pointerByte(pointerByte), table(table), count(N), step(step) {
        static_assert(N > 0 && (N & (N - 1)) == 0, "the pointer decodes low bits: a power of two registers");
        for (const Register& r : table) values.push_back(r.reset);
    }

    bool write(const uint8_t* data, size_t length) override {
        if (length == 0) return true;  // a bare address write still acknowledges
        pointer = select(data[0]);
        for (size_t i = 1; i < length; ++i) pointer = store(pointer, data[i]);
        return true;
    }
    bool read(uint8_t* data, size_t length) override {
        for (size_t i = 0; i < length; ++i) pointer = load(pointer, data[i]);
        return true;
    }
    int registerPointer() const { return pointer; }
    // The pointer, the byte of a two-byte register due next, every register.
    void saveState(std::vector<std::string>& words) const override;
    bool loadState(SavedWords& in) override;

protected:
    // The pointer a command byte selects.
    virtual int select(uint8_t command);
    // Writes one byte at the pointer; returns the pointer for the next byte.
    virtual int store(int reg, uint8_t value);
    // Reads one byte at the pointer; returns the pointer for the next byte.
    virtual int load(int reg, uint8_t& value);
    // What a read of a register answers: its value, unless the chip makes it
    // from something else (an input port reads its pins).
    virtual uint16_t answer(int reg) const { return values[static_cast<size_t>(reg)]; }
    // Called after every byte written to the chip: the wiring behind it reacts.
    virtual void changed() {}

    int next(int reg) const { return step == PointerStep::Pairs ? reg ^ 1 : reg; }

    const char* chip;
    const char* pointerByte;
    const Register* table;
    size_t count;
    PointerStep step;
    std::vector<uint16_t> values;   // by register, from the table's power-on values
    int pointer = 0;
    int half = 0;  // which byte of a two-byte register comes next
};

}  // namespace korvane_virtual
