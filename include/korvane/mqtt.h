// korvane: MQTT: korvane_mqtt.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/mqtt.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- MQTT

// The publisher's connection to the broker; internal to the library.
namespace korvane_mqtt_detail {
struct Client;
}

// A client of an MQTT broker (MQTT 3.1.1) that publishes readings: plain TCP
// or TLS with the server's certificate checked, a user name and password, a
// client id and a last will. The network runs on a thread of its own, which
// reconnects after a lost link with a growing pause (1 s doubling up to 30 s);
// QoS 1 messages not yet acknowledged are sent again after a reconnect.
// The calling thread learns what happened through events(): connects,
// acknowledged message ids (PUBACK) and messages of subscribed topics.
// In a build without MQTT (KORVANE_MQTT=OFF, or a static program without a
// static libmosquitto) connect() fails with the text "MQTT is not built into
// this program". Operations return 1 on success (publish: the message id)
// and -1 on failure; see @ref failures.
class KORVANE_API korvane_mqtt {
public:
    // What the network thread saw since the last call of events().
    struct Events {
        // Connections made (CONNACK accepted); a reconnect counts again.
        int connects = 0;
        // Message ids the broker acknowledged (QoS 1, PUBACK) or that went
        // out (QoS 0), in order.
        std::vector<int> acknowledged;
        // Messages of subscribed topics: topic and payload.
        std::vector<std::pair<std::string, std::string>> messages;
        // True while the link is up.
        bool connected = false;
    };

    korvane_mqtt();
    ~korvane_mqtt();
    korvane_mqtt(const korvane_mqtt&) = delete;
    korvane_mqtt& operator=(const korvane_mqtt&) = delete;

    /// See @ref failures.
    bool fail();
    /// See @ref failures.
    const char* getErrorMessage();
    /// See @ref failures.
    int getErrorNumber();
    /// See @ref failures.
    const char* getErrorCause();
    // True when the last failure will not go away by trying again: the broker
    // refused the user or password, or the server's certificate failed the
    // check. A broker that cannot be reached is not refused.
    bool refused();

    // The broker: host name or address, and port (1883 plain, 8883 TLS).
    void setServer(const std::string& host, int port);
    // User name and password; an empty user sends neither.
    void setLogin(const std::string& user, const std::string& password);
    // TLS from the first byte. The server's certificate is checked against
    // caFile (one PEM file), or the system's trusted certificates when it is
    // empty, and must name the host.
    void setTls(const std::string& caFile = "");
    // Accepts any certificate and name: encrypted, not authenticated. Only
    // for test set-ups.
    void disableCertificateCheck();
    // The client id; empty (the default) lets the library choose one.
    void setClientId(const std::string& id);
    // The message the broker publishes when the link is lost without a
    // goodbye. Set before connect().
    void setWill(const std::string& topic, const std::string& payload, int qos, bool retain);
    // The message published first on every connection, before any message
    // queued or sent again after a lost link: the will's counterpart (a
    // retained "online" beside an "offline" will). Set before connect().
    void setBirth(const std::string& topic, const std::string& payload, int qos, bool retain);

    // Starts the network thread and waits up to timeoutMs for the first
    // connection. -1 when the first attempt failed or nothing came in time:
    // after a refused login or certificate refused() is true and the thread
    // is stopped; otherwise (a broker not reached) the thread goes on trying.
    int connect(int timeoutMs);
    // Subscribes (QoS 1) now and again after every reconnect.
    int subscribe(const std::string& topic);
    // Queues a message; QoS 0 or 1. Returns the message id (> 0). QoS 1
    // messages are kept until acknowledged, across reconnects; QoS 0 ones
    // fail while the link is down.
    int publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Waits up to timeoutMs for something to happen, then returns what did
    // since the last call.
    Events events(int timeoutMs);
    // Sends what is queued, says goodbye (no last will) and stops the thread.
    void disconnect();

private:
    korvane_status status;
    std::unique_ptr<korvane_mqtt_detail::Client> client;
};
