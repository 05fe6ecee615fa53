// korvane serve's configuration file through readConfig(), as serve reads it:
// any text is taken or refused, every error with its place
// ("fuzz.toml:LINE:COLUMN: what is wrong", LINE and COLUMN from 1), without
// an exception, a crash or a stack that grows with the nesting. What is
// taken holds together: names are unique names, every rule switches a relay
// or an output, and every condition reads an entity that has a reading. (The
// length bound is a case of the KorvaneServe tests: the fuzzer's inputs are
// shorter.)
#include "serve/config.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using korvane_serve::EntityKind;

const std::string kFile = "fuzz.toml";

// "fuzz.toml:LINE:COLUMN: what", LINE and COLUMN from 1, what not empty.
bool placed(const std::string& error) {
    if (error.compare(0, kFile.size() + 1, kFile + ":") != 0) return false;
    const char* at = error.c_str() + kFile.size() + 1;
    for (int number = 0; number < 2; ++number) {
        char* end = nullptr;
        if (std::strtol(at, &end, 10) < 1 || end == at || *end != ':') return false;
        at = end + 1;
    }
    return at[0] == ' ' && at[1] != '\0';
}

bool validName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

void checkTaken(const korvane_serve::Config& config) {
    std::map<std::string, EntityKind> kinds;
    for (const auto& e : config.entities)
        if (!validName(e.name) || !kinds.emplace(e.name, e.kind).second) std::abort();
    auto readable = [&](const korvane_serve::Condition& c) {
        auto found = kinds.find(c.entity);
        return found != kinds.end() && found->second != EntityKind::dac && found->second != EntityKind::pwm &&
               found->second != EntityKind::lcd && found->second != EntityKind::dogm;
    };
    for (const auto& r : config.rules) {
        auto target = kinds.find(r.target);
        if (target == kinds.end() || (target->second != EntityKind::relay && target->second != EntityKind::output))
            std::abort();
        if (!readable(r.when) || (r.hasUntil && !readable(r.until))) std::abort();
    }
    for (const auto& a : config.alerts)
        if (!readable(a.when) || a.queue.empty()) std::abort();
    if (config.mqtt.present && (config.mqtt.host.empty() || config.mqtt.port < 1 || config.mqtt.port > 65535))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const korvane_serve::ConfigReading reading = korvane_serve::readConfig(text, kFile);
    for (const std::string& error : reading.errors)
        if (!placed(error)) std::abort();
    if (reading.ok()) checkTaken(reading.config);
    return 0;
}
