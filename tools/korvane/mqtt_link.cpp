// The broker options shared by korvane publish and korvane log --mqtt, read
// as the mail command reads its server options.
#include "mqtt_link.h"

#include <cstdlib>

namespace korvane_tool {

namespace {

const char kPasswordVariable[] = "KORVANE_MQTT_PASSWORD";

}  // namespace

std::vector<OptionDef> mqttOptions(std::vector<OptionDef> more) {
    more.insert(more.begin(), {{"mqtt", 'm', true},
                               {"user", 'u', true},
                               {"password-file", 'P', true},
                               {"tls", 'T', false},
                               {"ca-file", 'C', true},
                               {"no-verify", 0, false},
                               {"client-id", 'I', true}});
    return more;
}

std::string configureMqtt(const Invocation& in, korvane_mqtt& client) {
    const std::string server = in.value("mqtt");
    if (server.empty()) throw UsageError("--mqtt HOST[:PORT] is required");
    const bool tls = in.has("tls");
    if ((in.has("ca-file") || in.has("no-verify")) && !tls) throw UsageError("--ca-file and --no-verify need --tls");
    std::string host = server;
    long port = tls ? 8883 : 1883;
    const size_t colon = server.rfind(':');
    if (colon != std::string::npos) {
        host = server.substr(0, colon);
        port = in.integer(server.substr(colon + 1), "broker port", 1, 65535);
    }
    if (host.empty()) throw UsageError("--mqtt needs a host");
    client.setServer(host, static_cast<int>(port));
    if (in.has("user")) client.setLogin(in.value("user"), password(in, kPasswordVariable));
    else if (in.has("password-file")) throw UsageError("--password-file needs --user");
    if (tls) {
        if (in.has("ca-file") && in.value("ca-file").empty()) throw UsageError("--ca-file needs a file");
        client.setTls(in.value("ca-file"));
        if (in.has("no-verify")) client.disableCertificateCheck();
    }
    if (in.has("client-id")) client.setClientId(in.value("client-id"));
    return host + ":" + std::to_string(port);
}

}  // namespace korvane_tool
