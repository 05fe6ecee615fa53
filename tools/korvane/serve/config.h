// korvane serve: its configuration, read from TOML into plain structs.
//
// readConfig() is the one entry point: text and the file name it came from
// in, the model or every error out, each error as "FILE:LINE:COLUMN: what is
// wrong". It reads no file and touches no device, so a fuzz target can call
// it as it is. Ranges come from the limits table (korvane/limits.h); what a
// value means is left to the library's classes.
#pragma once

#include <string>
#include <vector>

namespace korvane_serve {

// Where something was written in the configuration file, from 1.
struct Position {
    long line = 0;
    long column = 0;
};

// The connection to the broker, as `korvane log --mqtt` takes it.
struct MqttSettings {
    bool present = false;
    std::string host;
    long port = 0;               // 1883, or 8883 with tls, when not written
    std::string topic;           // states at TOPIC/BOARD/NAME
    bool homeAssistant = false;
    std::string user;
    std::string passwordFile;
    bool tls = false;
    std::string caFile;
    bool noVerify = false;
    std::string clientId;
};

// The server settings of `korvane mail`, for the alerts.
struct MailSettings {
    bool present = false;
    std::string server;
    long port = 25;
    std::string security = "none";  // none | starttls | tls
    std::string caFile;
    bool noVerify = false;
    std::string login;
    std::string passwordFile;
    bool noLogin = false;
    std::string from;
    std::string senderName;
    std::vector<std::string> to, cc, bcc;
};

enum class EntityKind { sensor, relay, input, output, dac, pwm, lcd, dogm };

// One thing of the board that serve reads or drives. Only the fields of its
// kind are used; the others keep their defaults.
struct Entity {
    EntityKind kind = EntityKind::sensor;
    std::string name;
    Position at;                  // the table's header
    std::string type;             // sensor: lm75 | adc | onchip-adc
    std::string device;           // an I2C module's i2c-dev node
    long address = 0;             // an I2C module's address
    long number = 0;              // relay 1-8, ADC input, on-chip channel, DAC channel, display line
    long reference = 2500;        // adc: the module's reference in millivolts
    std::string pin;              // input, output, dogm's RS: a number, chip:offset or a line name
    long chipSelect = 11;         // dogm
    long clock = 0;               // pwm: 1-4, 0 when not written
    long long everyMs = 60000;    // sensor: the reading interval
    long long debounceMs = 0;     // input
    std::string edge = "both";    // input: rising | falling | both
    std::string restore = "off";  // relay, output: off | on | last
    bool readOnly = false;        // no command topic
};

// "air > 30", "door == on": an entity's value against a number (on and off
// are 1 and 0).
struct Condition {
    std::string entity;
    std::string op;  // > < >= <= == !=
    double value = 0;
};

struct Rule {
    std::string name;
    Position at;
    Condition when;
    bool hasUntil = false;  // without until: the rule ends when `when` stops holding
    Condition until;
    std::string target;     // then = "TARGET on|off": a relay or an output
    bool on = true;
    long long minOnMs = 0;
    long long minOffMs = 0;
};

struct Alert {
    std::string name;
    Position at;
    Condition when;
    long long forMs = 0;    // how long `when` holds before the mail
    long long everyMs = 0;  // at most one mail this often; 0: once per time `when` holds
    std::string queue;      // the outbox folder
    std::string subject;
};

struct Config {
    std::string boardName;  // empty: the host name
    std::string stateFile;  // the outputs kept across restarts; empty: BOARD.state
    MqttSettings mqtt;
    std::string logFile;
    MailSettings mail;
    std::vector<Entity> entities;
    std::vector<Rule> rules;
    std::vector<Alert> alerts;
};

struct ConfigReading {
    Config config;
    std::vector<std::string> errors;  // "FILE:LINE:COLUMN: what is wrong", in file order
    bool ok() const { return errors.empty(); }
};

// The longest configuration taken, in bytes. The parser builds a table of
// tables to any depth and walks it recursively: a few kilobytes of
// "[a.a.a...]" give thousands of levels, so the length is bounded well below
// what a thread's stack takes (a board has a few tens of entities, a kilobyte
// or two).
constexpr size_t kLongestConfig = 16 * 1024;

ConfigReading readConfig(const std::string& text, const std::string& fileName);

// A duration as the configuration writes it: a whole number and ms, s, m or
// h ("20ms", "2s", "5m", "1h"). False when text is not one.
bool parseDuration(const std::string& text, long long& milliseconds);

}  // namespace korvane_serve
