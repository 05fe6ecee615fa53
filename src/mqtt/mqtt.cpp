// korvane_mqtt: the settings and the failure status; the network is the
// backend's (client.h).
#include "korvane.h"

#include "mqtt/client.h"

// The client starts with default settings and no backend; the setters below only fill in the
// settings until connect() creates the backend.
korvane_mqtt::korvane_mqtt() : client(new korvane_mqtt_detail::Client) {}

// Stops the backend's network thread before the client goes away.
korvane_mqtt::~korvane_mqtt() { disconnect(); }

bool korvane_mqtt::fail() { return status.failed(); }
const char* korvane_mqtt::getErrorMessage() { return status.text(); }
int korvane_mqtt::getErrorNumber() { return status.number(); }
const char* korvane_mqtt::getErrorCause() { return status.cause(); }
// The flag counts only while the last call failed, so a later successful call hides a refusal left
// over from an earlier one.
bool korvane_mqtt::refused() { return status.failed() && client->refused; }

void korvane_mqtt::setServer(const std::string& host, int port) {
    client->settings.host = host;
    client->settings.port = port;
}

void korvane_mqtt::setLogin(const std::string& user, const std::string& password) {
    client->settings.user = user;
    client->settings.password = password;
}

void korvane_mqtt::setTls(const std::string& caFile) {
    client->settings.tls = true;
    client->settings.caFile = caFile;
}

void korvane_mqtt::disableCertificateCheck() { client->settings.verify = false; }

void korvane_mqtt::setClientId(const std::string& id) { client->settings.clientId = id; }

void korvane_mqtt::setWill(const std::string& topic, const std::string& payload, int qos, bool retain) {
    client->settings.will = true;
    client->settings.willTopic = topic;
    client->settings.willPayload = payload;
    client->settings.willQos = qos;
    client->settings.willRetain = retain;
}

void korvane_mqtt::setBirth(const std::string& topic, const std::string& payload, int qos, bool retain) {
    client->settings.birth = true;
    client->settings.birthTopic = topic;
    client->settings.birthPayload = payload;
    client->settings.birthQos = qos;
    client->settings.birthRetain = retain;
}

// Each call clears the status and the refused flag first; a port outside 1 to 65535, for example
// 0, is refused before any backend exists.
int korvane_mqtt::connect(int timeoutMs) {
    status.begin();
    client->refused = false;
    // A backend kept from an earlier timed-out connect counts as connected here, so call
    // disconnect() before connecting again.
    if (client->backend) return status.refuse("cannot connect", "already connected");
    const std::string where = "connect " + client->settings.host + ":" + std::to_string(client->settings.port);
    if (client->settings.port < 1 || client->settings.port > 65535)
        return status.refuse("cannot connect", where + ": no such port");
    client->backend = korvane_mqtt_detail::makeBackend(client->settings);
    if (!client->backend) {
        client->refused = true;
        return status.refuse("cannot connect", "MQTT is not built into this program");
    }
    // start() sets refused when retrying cannot help, such as a bad CA file or a login the broker
    // denied.
    const int result = client->backend->start(timeoutMs, status, client->refused);
    // A refused failure drops the backend so that connect() can be called again; a plain failure,
    // such as no answer within timeoutMs, keeps it, and its thread goes on trying to reach the
    // broker.
    if (result < 0 && client->refused) client->backend.reset();
    return result;
}

int korvane_mqtt::subscribe(const std::string& topic) {
    status.begin();
    if (!client->backend) return status.refuse("cannot subscribe", "subscribe " + topic + ": not connected");
    return client->backend->subscribe(topic, status);
}

int korvane_mqtt::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    status.begin();
    // QoS 2 is refused before the backend is asked.
    if (qos != 0 && qos != 1) return status.refuse("cannot publish", "publish " + topic + ": QoS must be 0 or 1");
    if (!client->backend) return status.refuse("cannot publish", "publish " + topic + ": not connected");
    return client->backend->publish(topic, payload, qos, retain, status);
}

korvane_mqtt::Events korvane_mqtt::events(int timeoutMs) {
    // Without a backend this returns an empty Events at once, without waiting timeoutMs.
    if (!client->backend) return Events();
    return client->backend->events(timeoutMs);
}

// Repeated calls do nothing once the backend is gone.
void korvane_mqtt::disconnect() {
    if (!client->backend) return;
    client->backend->stop();
    client->backend.reset();
}
