// The MQTT command payloads korvane serve takes: any payload, for every kind
// of entity, through parseCommand() as the service calls it. It is taken or
// refused with a reason; what is taken is what the entity can be given: a
// switch only "ON" or "OFF"; a DAC a whole number, a PWM a duty cycle, each
// within the limits table's range and the payload's own value; a display
// line no longer than the line, in the display's character set (printable
// ASCII but '\' and '~', and the degree sign 0xDF), plain ASCII left as it
// is. Entities that take no commands, or read-only ones, refuse everything.
#include "serve/service.h"

#include "korvane.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using korvane_serve::Entity;
using korvane_serve::EntityKind;

Entity entity(EntityKind kind, bool readOnly = false) {
    Entity e;
    e.kind = kind;
    e.name = "e";
    e.number = 1;
    e.readOnly = readOnly;
    return e;
}

bool inDisplaySet(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7f && c != '\\' && c != '~') || u == 0xdf;
}

void check(const Entity& e, const std::string& payload) {
    const korvane_serve::Command c = korvane_serve::parseCommand(e, payload);
    if (!c.ok) {
        if (c.why.empty()) std::abort();
        return;
    }
    if (e.readOnly) std::abort();
    switch (e.kind) {
    case EntityKind::relay:
    case EntityKind::output:
        if (payload != (c.level ? "ON" : "OFF") || (c.level != 0 && c.level != 1)) std::abort();
        break;
    case EntityKind::dac:
    case EntityKind::pwm: {
        const korvane_limit& l =
            korvane_limitOf(e.kind == EntityKind::dac ? korvane_rule::dacValue : korvane_rule::pwmDuty);
        char* end = nullptr;
        const double written = std::strtod(payload.c_str(), &end);
        if (*end != '\0' || written != c.number || c.number < l.min || c.number > l.max) std::abort();
        if (e.kind == EntityKind::dac && c.number != std::floor(c.number)) std::abort();
        break;
    }
    case EntityKind::lcd:
    case EntityKind::dogm: {
        const korvane_limit& column =
            korvane_limitOf(e.kind == EntityKind::lcd ? korvane_rule::lcdColumn : korvane_rule::dogmColumn);
        if (c.text.size() > static_cast<size_t>(column.max + 1) || c.text.size() > payload.size()) std::abort();
        bool plain = true;
        for (char ch : payload) plain = plain && inDisplaySet(ch) && static_cast<unsigned char>(ch) < 0x80;
        if (plain && c.text != payload) std::abort();
        for (char ch : c.text)
            if (!inDisplaySet(ch)) std::abort();
        break;
    }
    default: std::abort();  // a sensor or an input takes no command
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string payload(reinterpret_cast<const char*>(data), size);
    for (EntityKind kind : {EntityKind::sensor, EntityKind::relay, EntityKind::input, EntityKind::output,
                            EntityKind::dac, EntityKind::pwm, EntityKind::lcd, EntityKind::dogm}) {
        check(entity(kind), payload);
        check(entity(kind, true), payload);
    }
    return 0;
}
