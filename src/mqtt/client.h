// The publisher's face towards the MQTT library: libmosquitto
// (client_mosquitto.cpp) or the stand-in of a build without it
// (client_none.cpp). Only client_mosquitto.cpp sees mosquitto.h.
#pragma once

#include "korvane.h"

#include <memory>
#include <string>

namespace korvane_mqtt_detail {

struct Settings {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string user;
    std::string password;
    bool tls = false;
    std::string caFile;
    bool verify = true;
    std::string clientId;
    bool will = false;
    std::string willTopic;
    std::string willPayload;
    int willQos = 0;
    bool willRetain = false;
    bool birth = false;
    std::string birthTopic;
    std::string birthPayload;
    int birthQos = 0;
    bool birthRetain = false;
};

class Backend {
public:
    virtual ~Backend() = default;
    // As korvane_mqtt::connect; refused is set when retrying cannot help.
    virtual int start(int timeoutMs, korvane_status& status, bool& refused) = 0;
    virtual int subscribe(const std::string& topic, korvane_status& status) = 0;
    virtual int publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                        korvane_status& status) = 0;
    virtual korvane_mqtt::Events events(int timeoutMs) = 0;
    virtual void stop() = 0;
};

// A backend for the settings, or null in a build without MQTT.
std::unique_ptr<Backend> makeBackend(const Settings& settings);

// What korvane_mqtt holds: the settings until connect(), then the backend.
struct Client {
    Settings settings;
    bool refused = false;
    std::unique_ptr<Backend> backend;
};

}  // namespace korvane_mqtt_detail
