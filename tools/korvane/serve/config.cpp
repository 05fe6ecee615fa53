// Reading serve's configuration: toml++ parses, this file checks every table
// against what serve takes and builds the model. Ranges are the limits
// table's rows; nothing here writes a range of the board a second time.
#include "serve/config.h"

#include "korvane.h"

// toml++ 3.3 asserts before some of its own checks: a table header that
// starts with neither a key character nor a quote ("[:x]") stops a build
// without NDEBUG, where the check right after the assertion reports it as an
// error. Its assertions off, every build reports such a file as a release
// build does. (Nothing else here includes the parser.)
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace korvane_serve {

// A whole number directly followed by a unit, with nothing else: "250ms" is 250, "2s" 2000, "3h"
// 10800000; "1.5s", "s" and "2 s" fail. The remainder must equal a unit exactly, so "5m" is not
// mistaken for "5ms".
bool parseDuration(const std::string& text, long long& milliseconds) {
    static const struct {
        const char* unit;
        long long factor;
    } units[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // Up to nine digits: an hour's worth of them still fits in 64 bits.
    if (digits == 0 || digits > 9) return false;
    // Only digits remain to convert, at most nine, so atoll cannot overflow.
    const long long count = std::atoll(text.substr(0, digits).c_str());
    for (const auto& u : units)
        if (text.compare(digits, std::string::npos, u.unit) == 0) {
            milliseconds = count * u.factor;
            return true;
        }
    return false;
}

namespace {

// Indexed by the enum's value, so the array's order must match EntityKind's; read() walks the same
// eight kinds by index.
const char* kindName(EntityKind kind) {
    static const char* const names[] = {"sensor", "relay", "input", "output", "dac", "pwm", "lcd", "dogm"};
    return names[static_cast<int>(kind)];
}

// Words for type messages such as "'every' must be a string, not an integer".
const char* typeName(toml::node_type type) {
    switch (type) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a decimal number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    default: return "nothing";
    }
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The start of the node's source region gives the line and column that errors are reported and
// sorted by.
Position positionOf(const toml::source_region& region) {
    return {static_cast<long>(region.begin.line), static_cast<long>(region.begin.column)};
}

// A value of a rule as its messages write it: 0x4f or 8.
std::string written(long long value, korvane_notation notation) {
    char text[32];
    // The magnitude in unsigned arithmetic: the smallest 64-bit value has no positive twin.
    const unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
    if (notation == korvane_notation::hexadecimal)
        std::snprintf(text, sizeof text, "%s0x%02llx", value < 0 ? "-" : "", magnitude);
    else
        std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

// "a, b or c"
std::string alternatives(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// Needs at least one character, and only letters, digits, '_' and '-'; board and entity names are
// checked with it.
bool isName(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// Errors keep their position so readConfig can sort them by place in the file before formatting.
struct Error {
    Position at;
    std::string what;
};

using Errors = std::vector<Error>;

// The keys of one table: each read at most once, typed, ranged; what is left
// unread at the end is an unknown key.
class Fields {
public:
    // errors is shared with the Reader and every other Fields; title heads messages such as
    // "[mqtt] has no 'server'".
    Fields(Errors& errors, const toml::table& table, std::string title)
        : errors(errors), table(table), title(std::move(title)) {}

    Position at() const { return positionOf(table.source()); }
    const std::string& heading() const { return title; }

    void error(const toml::node& node, const std::string& what) { errors.push_back({positionOf(node.source()), what}); }
    void error(const std::string& what) { errors.push_back({at(), what}); }

    // Every key asked for is marked used even when absent, so finish reports only keys never asked
    // for; a missing required key is reported at the table's own position.
    const toml::node* get(const char* key, bool required = false) {
        used.insert(key);
        const toml::node* node = table.get(key);
        if (!node && required) error(title + " has no " + quoted(key));
        return node;
    }

    bool has(const char* key) const { return table.contains(key); }

    // When the key is absent or of the wrong type, out keeps its value, so the caller's default
    // stands.
    bool text(const char* key, std::string& out, bool required = false) {
        const toml::node* node = get(key, required);
        if (!node || !typed(*node, key, toml::node_type::string)) return false;
        out = node->as_string()->get();
        if (out.empty()) {
            error(*node, quoted(key) + " is empty");
            return false;
        }
        return true;
    }

    bool flag(const char* key, bool& out) {
        const toml::node* node = get(key);
        if (!node || !typed(*node, key, toml::node_type::boolean)) return false;
        out = node->as_boolean()->get();
        return true;
    }

    // The 64-bit value is range-checked before it is narrowed to long, e.g. a port of 70000 is out
    // of range (1 to 65535).
    bool integer(const char* key, long& out, long long min, long long max, bool required = false,
                 korvane_notation notation = korvane_notation::decimal) {
        const toml::node* node = get(key, required);
        if (!node || !typed(*node, key, toml::node_type::integer)) return false;
        const long long value = node->as_integer()->get();
        if (value < min || value > max) {
            error(*node, quoted(key) + " " + written(value, notation) + " is out of range (" + written(min, notation) +
                             " to " + written(max, notation) + ")");
            return false;
        }
        out = static_cast<long>(value);
        return true;
    }

    // A value of the board: its range is the rule's row.
    bool integer(const char* key, long& out, korvane_rule rule, bool required = false) {
        const korvane_limit& row = korvane_limitOf(rule);
        long value = 0;
        if (!integer(key, value, row.min, row.max, required, row.notation)) return false;
        if (!row.takes(value)) {
            std::vector<std::string> values;
            for (size_t i = 0; i < row.valueCount; ++i) values.push_back(written(row.values[i], row.notation));
            error(*get(key), quoted(key) + " " + written(value, row.notation) + " is not " + alternatives(values));
            return false;
        }
        out = value;
        return true;
    }

    // Compared exactly, so case matters; the error names every choice.
    bool choice(const char* key, std::string& out, const std::vector<std::string>& choices, bool required = false) {
        std::string value;
        if (!text(key, value, required)) return false;
        if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
            error(*get(key), quoted(key) + " " + quoted(value) + " is not " + alternatives(choices));
            return false;
        }
        out = value;
        return true;
    }

    // positive refuses "0s": debounce may be 0, a sensor's or alert's every may not.
    bool duration(const char* key, long long& out, bool positive) {
        std::string value;
        if (!text(key, value)) return false;
        long long ms = 0;
        if (!parseDuration(value, ms)) {
            error(*get(key), quoted(key) + " " + quoted(value) +
                                 " is not a duration: a whole number and ms, s, m or h, as \"2s\"");
            return false;
        }
        if (positive && ms == 0) {
            error(*get(key), quoted(key) + " must be longer than 0");
            return false;
        }
        out = ms;
        return true;
    }

    // One text or an array of texts.
    bool texts(const char* key, std::vector<std::string>& out, bool required = false) {
        const toml::node* node = get(key, required);
        if (!node) return false;
        if (node->is_string()) {
            std::string one;
            if (!text(key, one)) return false;
            out.push_back(one);
            return true;
        }
        const toml::array* list = node->as_array();
        bool good = list && !list->empty();
        if (list)
            for (const toml::node& item : *list) good = good && item.is_string() && !item.as_string()->get().empty();
        if (!good) {
            error(*node, quoted(key) + " must be a text or an array of texts");
            return false;
        }
        for (const toml::node& item : *list) out.push_back(item.as_string()->get());
        return true;
    }

    // A GPIO pin: the kernel's number, "chip:offset" or a line name.
    bool pin(const char* key, std::string& out, bool required = false) {
        const toml::node* node = get(key, required);
        if (!node) return false;
        if (node->is_integer()) {
            long number = 0;
            if (!integer(key, number, korvane_rule::gpioPin)) return false;
            out = std::to_string(number);
            return true;
        }
        if (!node->is_string()) {
            error(*node, quoted(key) + " must be a pin number, chip:offset or a line name, not " +
                             typeName(node->type()));
            return false;
        }
        return text(key, out);
    }

    // A key this kind of table does not take.
    void notFor(const char* key, const std::string& what) {
        if (const toml::node* node = get(key)) error(*node, quoted(key) + " does not apply to " + what);
    }

    // Every key left unread is unknown.
    void finish() {
        for (auto&& [key, node] : table) {
            (void)node;
            if (!used.count(std::string(key.str())))
                errors.push_back({positionOf(key.source()), "unknown key " + quoted(std::string(key.str())) + " in " + title});
        }
    }

private:
    bool typed(const toml::node& node, const char* key, toml::node_type want) {
        if (node.type() == want) return true;
        error(node, quoted(key) + " must be " + typeName(want) + ", not " + typeName(node.type()));
        return false;
    }

    Errors& errors;
    const toml::table& table;
    std::string title;
    std::set<std::string> used;
};

// Checks the root's table kinds, then fills a Config; names and resources live for the whole read,
// so clashes between tables and kinds are found.
class Reader {
public:
    Reader(const toml::table& root, Errors& errors) : root(root), errors(errors) {}

    // A first pass over the root only checks each top-level key's shape; the sections are read
    // afterwards.
    Config read() {
        Config config;
        static const std::vector<std::string> single = {"board", "mqtt", "log", "mail"};
        static const std::vector<std::string> arrays = {"sensor", "relay", "input", "output", "dac",
                                                        "pwm",    "lcd",   "dogm",  "rule",   "alert"};
        for (auto&& [key, node] : root) {
            const std::string name(key.str());
            const bool isSingle = std::find(single.begin(), single.end(), name) != single.end();
            const bool isArray = std::find(arrays.begin(), arrays.end(), name) != arrays.end();
            const Position at = positionOf(key.source());
            if (!isSingle && !isArray)
                errors.push_back({at, "unknown table " + quoted(name)});
            else if (isSingle && !node.is_table())
                errors.push_back({at, quoted(name) + " must be a table: [" + name + "]"});
            else if (isArray && !node.is_array_of_tables())
                errors.push_back({at, quoted(name) + " must be an array of tables: [[" + name + "]]"});
        }
        // as_table gives null for a missing or wrongly shaped section, which was reported above,
        // so it is skipped here.
        if (const toml::table* t = root["board"].as_table()) board(*t, config);
        if (const toml::table* t = root["mqtt"].as_table()) mqtt(*t, config.mqtt);
        if (const toml::table* t = root["log"].as_table()) {
            Fields f(errors, *t, "[log]");
            f.text("file", config.logFile, true);
            f.finish();
        }
        if (const toml::table* t = root["mail"].as_table()) mail(*t, config.mail);
        // Entities first, wherever they stand: rules and alerts name them.
        // An entity whose own keys are wrong claims no pin or relay: its
        // numbers are not the ones meant.
        std::vector<bool> complete;
        // k runs over the eight EntityKinds in enum order, so entities are grouped by kind rather
        // than kept in file order.
        for (size_t k = 0; k < 8; ++k) {
            const EntityKind kind = static_cast<EntityKind>(k);
            eachTable(kindName(kind), [&](Fields& f) {
                const size_t before = errors.size();
                config.entities.push_back(entity(f, kind));
                // complete runs parallel to entities: true only when reading that entity added no
                // error.
                complete.push_back(errors.size() == before);
            });
        }
        // declare stores pointers into config.entities, so it runs only after that vector has
        // stopped growing.
        for (size_t i = 0; i < config.entities.size(); ++i) declare(config.entities[i], complete[i]);
        // Rules and alerts come last because their conditions and targets look entity names up.
        eachTable("rule", [&](Fields& f) { config.rules.push_back(rule(f)); });
        eachTable("alert", [&](Fields& f) { config.alerts.push_back(alert(f)); });
        return config;
    }

private:
    template <class Each>
    void eachTable(const std::string& name, Each each) {
        // A wrongly shaped array was reported in the first pass and is skipped.
        const toml::array* list = root[name].as_array();
        if (!list || !list->is_array_of_tables()) return;
        for (const toml::node& item : *list) {
            Fields f(errors, *item.as_table(), "[[" + name + "]]");
            each(f);
            f.finish();
        }
    }

    void board(const toml::table& t, Config& config) {
        Fields f(errors, t, "[board]");
        // The name rule is checked only when a non-empty string was read.
        if (f.text("name", config.boardName) && !isName(config.boardName))
            f.error(*f.get("name"), "'name' " + quoted(config.boardName) + kNameRule);
        f.text("state", config.stateFile);
        f.finish();
    }

    // present is set even when keys are wrong, marking that the section was there.
    void mqtt(const toml::table& t, MqttSettings& m) {
        Fields f(errors, t, "[mqtt]");
        m.present = true;
        std::string server;
        f.text("server", server, true);
        f.text("topic", m.topic, true);
        f.flag("home_assistant", m.homeAssistant);
        f.text("user", m.user);
        f.text("password_file", m.passwordFile);
        f.flag("tls", m.tls);
        f.text("ca_file", m.caFile);
        f.flag("no_verify", m.noVerify);
        f.text("client_id", m.clientId);
        m.host = server;
        // The default port follows tls, which was read above; a port in server replaces it, e.g.
        // "broker:8884" gives host broker and port 8884, while "broker" with tls gives 8883.
        m.port = m.tls ? 8883 : 1883;
        const size_t colon = server.rfind(':');
        if (colon != std::string::npos) {
            m.host = server.substr(0, colon);
            const std::string port = server.substr(colon + 1);
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(port.c_str(), &end, 10);
            // The port must start with a digit, so " 5" and "+5" fail; *end catches "12x" and
            // errno an overflow.
            if (port.empty() || !std::isdigit(static_cast<unsigned char>(port[0])) || *end || errno || value < 1 ||
                value > 65535)
                f.error(*f.get("server"), "'server' " + quoted(server) + ": the port is not 1 to 65535");
            else
                m.port = value;
        }
        // E.g. ":1883" has a port but no host.
        if (!server.empty() && m.host.empty()) f.error(*f.get("server"), "'server' " + quoted(server) + " has no host");
        if (!m.tls && (f.has("ca_file") || f.has("no_verify"))) f.error("ca_file and no_verify need tls = true");
        if (m.user.empty() && f.has("password_file")) f.error(*f.get("password_file"), "'password_file' needs 'user'");
        f.finish();
    }

    void mail(const toml::table& t, MailSettings& m) {
        Fields f(errors, t, "[mail]");
        m.present = true;
        f.text("server", m.server, true);
        f.integer("port", m.port, 1, 65535);
        f.choice("security", m.security, {"none", "starttls", "tls"});
        f.text("ca_file", m.caFile);
        f.flag("no_verify", m.noVerify);
        f.flag("no_login", m.noLogin);
        // no_login is read first, because it decides whether login is required.
        f.text("login", m.login, !m.noLogin);
        f.text("password_file", m.passwordFile);
        f.text("from", m.from, true);
        f.text("name", m.senderName);
        f.texts("to", m.to, true);
        f.texts("cc", m.cc);
        f.texts("bcc", m.bcc);
        // Both given is an error even when login's own read succeeded.
        if (m.noLogin && f.has("login")) f.error(*f.get("login"), "'login' and no_login = true exclude each other");
        if (m.security == "none" && (f.has("ca_file") || f.has("no_verify")))
            f.error("ca_file and no_verify need security = \"starttls\" or \"tls\"");
        f.finish();
    }

    static constexpr const char* kNameRule = " may hold only letters, digits, '_' and '-'";

    // Reads the keys common to every entity and then the kind's own; keys another kind takes are
    // left unread, so finish reports them as unknown.
    Entity entity(Fields& f, EntityKind kind) {
        Entity e;
        e.kind = kind;
        e.at = f.at();
        if (f.text("name", e.name, true) && !isName(e.name))
            f.error(*f.get("name"), "'name' " + quoted(e.name) + kNameRule);
        // read_only is not asked for on sensors and inputs, so there it counts as an unknown key.
        if (kind != EntityKind::sensor && kind != EntityKind::input) f.flag("read_only", e.readOnly);
        const bool onI2c = kind == EntityKind::relay || kind == EntityKind::dac || kind == EntityKind::lcd;
        // 0x20 for relays and LCDs, 0x60 for DACs; used only by the kinds on I2C.
        long defaultAddress = kind == EntityKind::relay || kind == EntityKind::lcd ? 0x20 : 0x60;
        switch (kind) {
        case EntityKind::sensor: sensor(f, e); break;
        case EntityKind::relay:
            f.integer("relay", e.number, korvane_rule::relay, true);
            f.choice("restore", e.restore, {"off", "on", "last"});
            break;
        case EntityKind::input:
            f.pin("pin", e.pin, true);
            f.choice("edge", e.edge, {"rising", "falling", "both"});
            f.duration("debounce", e.debounceMs, false);
            break;
        case EntityKind::output:
            f.pin("pin", e.pin, true);
            f.choice("restore", e.restore, {"off", "on", "last"});
            break;
        case EntityKind::dac: f.integer("channel", e.number, korvane_rule::dacChannel, true); break;
        case EntityKind::pwm: f.integer("clock", e.clock, korvane_rule::pwmClock); break;
        case EntityKind::lcd: f.integer("line", e.number, korvane_rule::lcdLine, true); break;
        case EntityKind::dogm:
            f.integer("line", e.number, korvane_rule::dogmLine, true);
            f.integer("cs", e.chipSelect, korvane_rule::spiChipSelect);
            // The RS pin is "14" unless rs_pin is given.
            e.pin = "14";
            f.pin("rs_pin", e.pin);
            break;
        }
        // The defaults are set first, so given address and device keys overwrite them.
        if (onI2c) {
            e.address = defaultAddress;
            e.device = "/dev/i2c-1";
            f.integer("address", e.address, korvane_rule::i2cAddress);
            f.text("device", e.device);
        }
        return e;
    }

    void sensor(Fields& f, Entity& e) {
        f.duration("every", e.everyMs, true);
        if (!f.choice("type", e.type, {"lm75", "adc", "onchip-adc"}, true)) {
            // Nothing more can be said of the keys of an unknown type.
            for (const char* key : {"address", "device", "input", "channel", "reference"}) f.get(key);
            return;
        }
        const std::string what = "a sensor of type " + e.type;
        if (e.type == "onchip-adc") {
            f.integer("channel", e.number, korvane_rule::onchipAdcChannel, true);
            for (const char* key : {"address", "device", "input", "reference"}) f.notFor(key, what);
            return;
        }
        // Default addresses: 0x4F for lm75, 0x48 for adc.
        e.address = e.type == "lm75" ? 0x4F : 0x48;
        e.device = "/dev/i2c-1";
        f.integer("address", e.address, korvane_rule::i2cAddress);
        f.text("device", e.device);
        f.notFor("channel", what);
        if (e.type == "adc") {
            f.integer("input", e.number, korvane_rule::adcModuleInput, true);
            f.integer("reference", e.reference, korvane_rule::adcReference);
        } else {
            for (const char* key : {"input", "reference"}) f.notFor(key, what);
        }
    }

    // Names are one namespace (they are the topics); pins, relays, channels
    // and display lines are each driven by one entity.
    void declare(const Entity& e, bool complete) {
        if (!e.name.empty()) {
            auto taken = names.emplace(e.name, &e);
            if (!taken.second)
                errors.push_back({e.at, "name " + quoted(e.name) + " is taken already" + by(*taken.first->second)});
        }
        if (!complete) return;
        std::string resource, shown;
        // The device and address make a module's resources distinct, e.g. relay 3 of
        // "/dev/i2c-1@0x20" and of "/dev/i2c-1@0x21" do not clash.
        std::string module = " of " + e.device + "@" + written(e.address, korvane_notation::hexadecimal);
        switch (e.kind) {
        case EntityKind::relay: shown = "relay " + std::to_string(e.number); resource = shown + module; break;
        case EntityKind::input:
        case EntityKind::output: shown = resource = "pin " + e.pin; break;
        case EntityKind::dac: shown = "DAC channel " + std::to_string(e.number); resource = shown + module; break;
        case EntityKind::pwm: shown = resource = "the PWM"; break;
        case EntityKind::lcd: shown = "LCD line " + std::to_string(e.number); resource = shown + module; break;
        case EntityKind::dogm:
            shown = "dogm line " + std::to_string(e.number);
            resource = shown + " of chip select " + std::to_string(e.chipSelect);
            // The RS pin is claimed as a plain pin, so an input or output on the same pin clashes
            // with it.
            claim("pin " + e.pin, "pin " + e.pin + " (RS)", e);
            break;
        case EntityKind::sensor: break;
        }
        if (!resource.empty()) claim(resource, shown, e);
    }

    // The first claimant keeps the resource; each later one is reported, naming the first through
    // by().
    void claim(const std::string& resource, const std::string& shown, const Entity& e) {
        auto taken = resources.emplace(resource, &e);
        if (!taken.second) errors.push_back({e.at, shown + " is taken already" + by(*taken.first->second)});
    }

    static std::string by(const Entity& first) {
        return " by " + std::string(kindName(first.kind)) + " " + quoted(first.name) + " (line " +
               std::to_string(first.at.line) + ")";
    }

    // "NAME OP VALUE"; false with the error told.
    bool condition(Fields& f, const char* key, Condition& c, bool required) {
        std::string text;
        if (!f.text(key, text, required)) return false;
        const toml::node& node = *f.get(key);
        const std::string bad = quoted(key) + " " + quoted(text);
        size_t at = 0;
        auto blanks = [&] {
            while (at < text.size() && text[at] == ' ') ++at;
        };
        blanks();
        const size_t nameStart = at;
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_' || text[at] == '-'))
            ++at;
        c.entity = text.substr(nameStart, at - nameStart);
        blanks();
        c.op.clear();
        for (const char* op : {">=", "<=", "==", "!=", ">", "<"})
            if (text.compare(at, std::char_traits<char>::length(op), op) == 0) {
                c.op = op;
                break;
            }
        at += c.op.size();
        blanks();
        std::string value = text.substr(at);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (c.entity.empty() || c.op.empty() || value.empty()) {
            f.error(node, bad + " is not NAME OP VALUE, OP one of > < >= <= == !=");
            return false;
        }
        // Entities were all declared before any rule, so a condition may name one defined anywhere
        // in the file.
        auto found = names.find(c.entity);
        if (found == names.end()) {
            f.error(node, bad + " names no entity " + quoted(c.entity));
            return false;
        }
        const Entity& e = *found->second;
        if (e.kind == EntityKind::sensor) {
            char* end = nullptr;
            c.value = std::strtod(value.c_str(), &end);
            // A sensor takes any operator against a finite number with nothing trailing.
            if (*end || !std::isfinite(c.value) || value[0] == ' ') {
                f.error(node, bad + ": " + quoted(value) + " is not a number");
                return false;
            }
            return true;
        }
        // Relays, inputs and outputs take only == or != against the level words or numbers; the
        // value stored is the row's max or min.
        if (e.kind == EntityKind::input || e.kind == EntityKind::relay || e.kind == EntityKind::output) {
            const korvane_limit& level = korvane_limitOf(korvane_rule::level);
            const bool high = value == level.maxWord || value == std::to_string(level.max);
            const bool low = value == level.minWord || value == std::to_string(level.min);
            if ((c.op != "==" && c.op != "!=") || (!high && !low)) {
                f.error(node, bad + ": " + kindName(e.kind) + " " + quoted(e.name) + " is compared with == or != to " +
                                  level.maxWord + " or " + level.minWord);
                return false;
            }
            c.value = static_cast<double>(high ? level.max : level.min);
            return true;
        }
        f.error(node, bad + ": " + kindName(e.kind) + " " + quoted(e.name) +
                          " has no reading; a condition reads a sensor, an input, a relay or an output");
        return false;
    }

    // One map per kind: a rule and an alert may share a name, two rules may not.
    void uniqueName(Fields& f, std::map<std::string, Position>& seen, const std::string& name) {
        if (name.empty()) return;
        auto taken = seen.emplace(name, f.at());
        if (!taken.second)
            f.error(*f.get("name"), f.heading() + " name " + quoted(name) + " is taken already (line " +
                                        std::to_string(taken.first->second.line) + ")");
    }

    // What a rule and an alert both start with: a name of their own kind and `when`.
    template <class RuleOrAlert>
    RuleOrAlert named(Fields& f, std::map<std::string, Position>& seen) {
        RuleOrAlert r;
        r.at = f.at();
        f.text("name", r.name, true);
        uniqueName(f, seen, r.name);
        condition(f, "when", r.when, true);
        return r;
    }

    Rule rule(Fields& f) {
        Rule r = named<Rule>(f, ruleNames);
        // hasUntil is false when until is absent or invalid.
        r.hasUntil = condition(f, "until", r.until, false);
        std::string then;
        if (f.text("then", then, true)) {
            const toml::node& node = *f.get("then");
            std::istringstream words(then);
            std::string state, extra;
            // Exactly two words: a third clears state so the check below refuses the text, e.g.
            // "pump on now".
            words >> r.target >> state >> extra;
            if (!extra.empty()) state.clear();
            const korvane_limit& level = korvane_limitOf(korvane_rule::level);
            auto found = names.find(r.target);
            if (state != level.maxWord && state != level.minWord)
                f.error(node, "'then' " + quoted(then) + " is not NAME " + level.maxWord + "|" + level.minWord);
            else if (found == names.end())
                f.error(node, "'then' " + quoted(then) + " names no entity " + quoted(r.target));
            else if (found->second->kind != EntityKind::relay && found->second->kind != EntityKind::output)
                f.error(node, "'then' " + quoted(then) + ": " + kindName(found->second->kind) + " " + quoted(r.target) +
                                  " is not switched; a rule switches a relay or an output");
            r.on = state == level.maxWord;
        }
        f.duration("min_on", r.minOnMs, false);
        f.duration("min_off", r.minOffMs, false);
        return r;
    }

    Alert alert(Fields& f) {
        Alert a = named<Alert>(f, alertNames);
        f.duration("for", a.forMs, false);
        f.duration("every", a.everyMs, true);
        f.text("queue", a.queue, true);
        f.text("subject", a.subject);
        return a;
    }

    const toml::table& root;
    Errors& errors;
    // names maps entity names to entities, resources maps resource strings to their first
    // claimant; both point into config.entities.
    std::map<std::string, const Entity*> names;
    std::map<std::string, const Entity*> resources;
    std::map<std::string, Position> ruleNames, alertNames;
};

}  // namespace

// Refuses an over-long text before parsing; a parse error ends with that single error; all errors
// are sorted by line, then column, and formatted as "file:line:column: message".
ConfigReading readConfig(const std::string& text, const std::string& fileName) {
    ConfigReading reading;
    Errors errors;
    if (text.size() > kLongestConfig) {
        reading.errors.push_back(fileName + ":1:1: the configuration is longer than " +
                                 std::to_string(kLongestConfig) + " bytes");
        return reading;
    }
    try {
        // toml::parse throws parse_error on malformed text, caught below.
        const toml::table root = toml::parse(text, fileName);
        reading.config = Reader(root, errors).read();
    } catch (const toml::parse_error& e) {
        errors.push_back({positionOf(e.source()), std::string(e.description())});
    }
    // stable_sort keeps errors at the same position in the order they were found.
    std::stable_sort(errors.begin(), errors.end(), [](const Error& a, const Error& b) {
        return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
    });
    for (const Error& e : errors)
        reading.errors.push_back(fileName + ":" + std::to_string(e.at.line) + ":" + std::to_string(e.at.column) + ": " +
                                 e.what);
    return reading;
}

}  // namespace korvane_serve
