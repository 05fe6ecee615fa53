// The broker options that korvane publish and korvane log --mqtt share.
#pragma once

#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

// --mqtt, --user, --password-file, --tls, --ca-file, --no-verify,
// --client-id, then more of the subcommand's own.
std::vector<OptionDef> mqttOptions(std::vector<OptionDef> more = {});

// The help lines of those options, for the subcommands' help texts.
#define KORVANE_MQTT_OPTION_HELP                                                        \
    "  -m, --mqtt HOST[:PORT]     the broker (port 1883, 8883 with --tls)\n"          \
    "  -u, --user NAME            log in as NAME; the password comes from the\n"      \
    "                             environment variable KORVANE_MQTT_PASSWORD or the\n" \
    "                             first line of --password-file\n"                    \
    "  -P, --password-file FILE   read the password from FILE\n"                      \
    "  -T, --tls                  TLS from the first byte; certificates are checked\n" \
    "  -C, --ca-file FILE         trust the certificates in FILE instead of the\n"    \
    "                             system's\n"                                         \
    "      --no-verify            do not check the broker's certificate\n"            \
    "  -I, --client-id ID         the client id (default: chosen by the library)\n"

// A broker and how to reach it, checked.
struct MqttServer {
    std::string host;
    long port = 1883;
    bool login = false;
    std::string user;
    std::string password;
    bool tls = false;
    std::string caFile;  // empty: the system's certificates
    bool verify = true;
    std::string clientId;  // empty: chosen by the library
};

// Sets them on client. Returns "HOST:PORT" for messages.
std::string applyMqtt(const MqttServer& server, korvane_mqtt& client);

// Checks the options and sets them on client; throws UsageError. Returns
// "HOST:PORT" for messages.
std::string configureMqtt(const Invocation& in, korvane_mqtt& client);

}  // namespace korvane_tool
