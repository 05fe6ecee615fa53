// What korvane serve takes from outside besides its configuration: the
// payload of a command (any bytes a broker hands over) for each kind of
// entity, and the file of states it kept across a restart (whole, torn by a
// hand edit, or any bytes).
//
// Input: the first byte picks the entity kind and whether it is read-only;
// the rest is both the command payload and the kept states' text.
//
// A command taken is what the payload says: a switch only "ON" or "OFF", a
// number the payload's own value within the limits table, a display line
// that fits, in the display's set (plain ASCII as it is); a refused one says
// why; the kept states read back as they are written.
#include "serve/payloads.h"

#include "korvane.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void command(const korvane_serve::Entity& e, const std::string& payload) {
    const korvane_serve::Command c = korvane_serve::parseCommand(e, payload);
    if (c.ok != c.why.empty()) std::abort();
    if (!c.ok) return;
    if (!korvane_serve::takesCommands(e)) std::abort();
    switch (e.kind) {
    case korvane_serve::EntityKind::relay:
    case korvane_serve::EntityKind::output:
        if (payload != (c.level == 1 ? "ON" : "OFF") || (c.level != 0 && c.level != 1)) std::abort();
        break;
    case korvane_serve::EntityKind::dac:
        if (std::strtod(payload.c_str(), nullptr) != c.number) std::abort();
        if (!korvane_limitOf(korvane_rule::dacValue).takes(static_cast<long>(c.number)) ||
            c.number != static_cast<long>(c.number))
            std::abort();
        break;
    case korvane_serve::EntityKind::pwm:
        if (std::strtod(payload.c_str(), nullptr) != c.number) std::abort();
        if (!(c.number >= 0 && c.number <= korvane_limitOf(korvane_rule::pwmDuty).max)) std::abort();
        break;
    default:
        if (c.text.size() > korvane_serve::columnsOf(e)) std::abort();
        // The ROM's printable signs and the degree sign only; a payload of
        // those (but the degree sign, two bytes in UTF-8) is shown as it is.
        bool plain = true;
        for (char ch : c.text) {
            const unsigned char u = static_cast<unsigned char>(ch);
            if (u != 0xdf && (u < 0x20 || u >= 0x7e || u == '\\')) std::abort();
            plain = plain && u != 0xdf && u != '?';
        }
        if (plain && c.text != payload) std::abort();
    }
}

void keptStates(const std::string& text) {
    const korvane_serve::KeptState state = korvane_serve::readKeptState(text);
    const korvane_serve::KeptState again = korvane_serve::readKeptState(korvane_serve::keptStateText(state));
    if (again.items.size() != state.items.size()) std::abort();
    for (size_t i = 0; i < state.items.size(); ++i) {
        const auto& a = state.items[i];
        const auto& b = again.items[i];
        if (a.kind != b.kind || a.name != b.name || a.value != b.value) std::abort();
        if (a.kind.empty() || a.name.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    korvane_serve::Entity e;
    e.kind = static_cast<korvane_serve::EntityKind>(data[0] % 8);
    e.readOnly = (data[0] & 0x80) != 0;
    e.name = "e";
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    command(e, rest);
    keptStates(rest);
    return 0;
}
