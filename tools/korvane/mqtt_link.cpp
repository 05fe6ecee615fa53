// The broker options shared by korvane publish and korvane log --mqtt, read
// as the mail command reads its server options.
#include "mqtt_link.h"

#include <cstdlib>

namespace korvane_tool {

namespace {

// Environment variable read by password() for the broker login.
const char kPasswordVariable[] = "KORVANE_MQTT_PASSWORD";

}  // namespace

std::vector<OptionDef> mqttOptions(std::vector<OptionDef> more) {
    // The broker options go in front of the command's own, so callers list only their extra
    // options.
    more.insert(more.begin(), {{"mqtt", 'm', true},
                               {"user", 'u', true},
                               {"password-file", 'P', true},
                               {"tls", 'T', false},
                               {"ca-file", 'C', true},
                               {"no-verify", 0, false},
                               {"client-id", 'I', true}});
    return more;
}

// Returns "host:port" for messages, e.g. "broker:1883".
std::string applyMqtt(const MqttServer& server, korvane_mqtt& client) {
    client.setServer(server.host, static_cast<int>(server.port));
    // Credentials are set only when --user was given.
    if (server.login) client.setLogin(server.user, server.password);
    if (server.tls) {
        client.setTls(server.caFile);
        // The certificate check can only be turned off on a TLS link.
        if (!server.verify) client.disableCertificateCheck();
    }
    if (!server.clientId.empty()) client.setClientId(server.clientId);
    return server.host + ":" + std::to_string(server.port);
}

std::string configureMqtt(const Invocation& in, korvane_mqtt& client) {
    const std::string address = in.value("mqtt");
    if (address.empty()) throw UsageError("--mqtt HOST[:PORT] is required");
    MqttServer server;
    server.tls = in.has("tls");
    if ((in.has("ca-file") || in.has("no-verify")) && !server.tls) throw UsageError("--ca-file and --no-verify need --tls");
    server.host = address;
    // The default port follows --tls: 8883 with it, 1883 without.
    server.port = server.tls ? 8883 : 1883;
    // The last colon splits host from port: "broker.lan:1884" gives host "broker.lan" and port
    // 1884, checked against 1..65535.
    const size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        server.host = address.substr(0, colon);
        server.port = in.integer(address.substr(colon + 1), "broker port", 1, 65535);
    }
    // An address such as ":1883" leaves the host empty and is refused.
    if (server.host.empty()) throw UsageError("--mqtt needs a host");
    if (in.has("user")) {
        server.login = true;
        server.user = in.value("user");
        server.password = password(in, kPasswordVariable);
    } else if (in.has("password-file")) {
        throw UsageError("--password-file needs --user");
    }
    if (server.tls && in.has("ca-file") && in.value("ca-file").empty()) throw UsageError("--ca-file needs a file");
    server.caFile = in.value("ca-file");
    server.verify = !in.has("no-verify");
    if (in.has("client-id")) {
        server.clientId = in.value("client-id");
        // An empty id given on purpose still goes to the library.
        if (server.clientId.empty()) client.setClientId("");
    }
    return applyMqtt(server, client);
}

}  // namespace korvane_tool
