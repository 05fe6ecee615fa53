// The publisher over libmosquitto. The library's network thread
// (mosquitto_loop_start) runs the link and reconnects with backoff; its
// callbacks only record what happened, under one lock, for events().
#include "mqtt/client.h"

#include "failure.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace korvane_mqtt_detail {

namespace {

const int kKeepAliveSeconds = 30;
const unsigned kFirstPauseSeconds = 1;
const unsigned kLongestPauseSeconds = 30;
// Where a system without a CA file keeps its trusted certificates, as the
// mail client's OpenSSL default paths.
const char kSystemCertificates[] = "/etc/ssl/certs";

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

struct Destroy {
    void operator()(mosquitto* m) const { mosquitto_destroy(m); }
};

class Mosquitto : public Backend {
public:
    explicit Mosquitto(const Settings& settings) : settings(settings) {}

    ~Mosquitto() override { stop(); }

    int start(int timeoutMs, korvane_status& status, bool& refused) override {
        initialiseOnce();
        where = "connect " + settings.host + ":" + std::to_string(settings.port);
        handle.reset(mosquitto_new(settings.clientId.empty() ? nullptr : settings.clientId.c_str(), true, this));
        if (!handle) return status.failSystem("cannot connect", errno, where + ": mosquitto_new");
        mosquitto* m = handle.get();
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Small messages go out at once: with Nagle's algorithm a state sent
        // right after a command's PUBACK waited for the broker's TCP ACK
        // (40 ms and more).
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        int rc = MOSQ_ERR_SUCCESS;
        if (!settings.user.empty())
            rc = mosquitto_username_pw_set(m, settings.user.c_str(), settings.password.c_str());
        if (rc == MOSQ_ERR_SUCCESS && settings.will)
            rc = mosquitto_will_set(m, settings.willTopic.c_str(), static_cast<int>(settings.willPayload.size()),
                                    settings.willPayload.data(), settings.willQos, settings.willRetain);
        if (rc != MOSQ_ERR_SUCCESS) return library(status, refused, where, rc);
        if (settings.tls) {
            // The CA file is read here: a missing one is told before any byte is sent.
            rc = mosquitto_tls_set(m, settings.caFile.empty() ? nullptr : settings.caFile.c_str(),
                                   settings.caFile.empty() ? kSystemCertificates : nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                refused = true;
                return status.refuse("cannot connect",
                                     where + ": CA file '" + settings.caFile + "' cannot be used: " +
                                         mosquitto_strerror(rc));
            }
            mosquitto_tls_opts_set(m, settings.verify ? 1 : 0, nullptr, nullptr);
            mosquitto_tls_insecure_set(m, !settings.verify);
        }
        mosquitto_reconnect_delay_set(m, kFirstPauseSeconds, kLongestPauseSeconds, true);
        mosquitto_connect_callback_set(m, onConnect);
        mosquitto_disconnect_callback_set(m, onDisconnect);
        mosquitto_publish_callback_set(m, onPublish);
        mosquitto_message_callback_set(m, onMessage);
        mosquitto_log_callback_set(m, onLog);

        // The thread first: a connect that fails before it runs is never
        // tried again by it. A broker that is down now is reached later.
        rc = mosquitto_loop_start(m);
        if (rc != MOSQ_ERR_SUCCESS) return library(status, refused, where, rc);
        running = true;
        rc = mosquitto_connect_async(m, settings.host.c_str(), settings.port, kKeepAliveSeconds);
        if (rc == MOSQ_ERR_ERRNO) {
            std::lock_guard<std::mutex> lock(mutex);
            lastNumber = errno;
            lastCause = korvane_failures::systemCause(errno, where);
        } else if (rc == MOSQ_ERR_TLS) {
            // The handshake began on this thread and failed at once.
            std::lock_guard<std::mutex> lock(mutex);
            refused = true;
            return status.refuse("cannot connect", tlsCause());
        } else if (rc != MOSQ_ERR_SUCCESS) {
            return library(status, refused, where, rc);
        }

        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return totalConnects > 0 || denied || attemptFailed; });
        if (totalConnects > 0) return 1;
        const bool stopNow = denied;
        korvane_failure why{lastNumber, lastCause.empty() ? where + ": no broker answered" : lastCause};
        if (!denied && !attemptFailed) why.cause += " (no connection within " + std::to_string(timeoutMs) + " ms)";
        lock.unlock();
        if (stopNow) {
            refused = true;
            stop();
        }
        return status.fail("cannot connect", why);
    }

    int subscribe(const std::string& topic, korvane_status& status) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            topics.push_back(topic);
            if (!connected) return 1;  // on the next connect
        }
        const int rc = mosquitto_subscribe(handle.get(), nullptr, topic.c_str(), 1);
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
            return status.refuse("cannot subscribe", "subscribe " + topic + ": " + mosquitto_strerror(rc));
        return 1;
    }

    int publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                korvane_status& status) override {
        int id = 0;
        const int rc = mosquitto_publish(handle.get(), &id, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), qos, retain);
        // A QoS 1 message is queued while the link is down (the library
        // says so by NO_CONN) and goes out after the reconnect.
        if (rc == MOSQ_ERR_NO_CONN && qos > 0 && id > 0) return id;
        if (rc == MOSQ_ERR_ERRNO) return status.failSystem("cannot publish", errno, "publish " + topic);
        if (rc != MOSQ_ERR_SUCCESS)
            return status.refuse("cannot publish", "publish " + topic + ": " + mosquitto_strerror(rc));
        return id;
    }

    korvane_mqtt::Events events(int timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return pending.connects > 0 || !pending.acknowledged.empty() || !pending.messages.empty();
        });
        korvane_mqtt::Events taken = std::move(pending);
        pending = korvane_mqtt::Events();
        taken.connected = connected;
        return taken;
    }

    void stop() override {
        if (!running) return;
        running = false;
        mosquitto_disconnect(handle.get());
        mosquitto_loop_stop(handle.get(), false);
    }

private:
    int library(korvane_status& status, bool& refused, const std::string& where, int rc) {
        refused = true;
        return status.refuse("cannot connect", where + ": " + mosquitto_strerror(rc));
    }

    // Under the lock: what the library logged of the failed handshake.
    std::string tlsCause() const {
        return where + ": TLS handshake failed: " +
               (lastLog.empty() ? "the broker's certificate did not pass the check, or the port does not speak TLS"
                                : lastLog);
    }

    static Mosquitto& self(void* object) { return *static_cast<Mosquitto*>(object); }

    static void onConnect(mosquitto* m, void* object, int rc) {
        Mosquitto& c = self(object);
        std::lock_guard<std::mutex> lock(c.mutex);
        if (rc == 0) {
            // In the broker's CONNACK handling, before the messages of the
            // lost link go out again: the birth is the first message after it.
            const Settings& s = c.settings;
            if (s.birth)
                mosquitto_publish(m, nullptr, s.birthTopic.c_str(), static_cast<int>(s.birthPayload.size()),
                                  s.birthPayload.data(), s.birthQos, s.birthRetain);
            c.connected = true;
            ++c.totalConnects;
            ++c.pending.connects;
            for (const auto& topic : c.topics) mosquitto_subscribe(m, nullptr, topic.c_str(), 1);
        } else {
            // Bad user or password, not authorised, id rejected: retrying
            // the same login cannot help.
            c.lastNumber = 0;
            c.lastCause = "connect " + c.settings.host + ":" + std::to_string(c.settings.port) +
                          ": the broker refused: " + mosquitto_connack_string(rc);
            c.denied = true;
        }
        c.wake.notify_all();
    }

    static void onDisconnect(mosquitto*, void* object, int rc) {
        const int number = errno;  // the failed socket call's, on this thread
        Mosquitto& c = self(object);
        std::lock_guard<std::mutex> lock(c.mutex);
        c.connected = false;
        c.attemptFailed = c.attemptFailed || c.totalConnects == 0;
        if (rc == MOSQ_ERR_TLS) {
            // Retrying the same certificate check cannot help.
            c.denied = c.totalConnects == 0;
            c.lastNumber = 0;
            c.lastCause = c.tlsCause();
        } else if (rc != 0 && (c.lastCause.empty() || c.totalConnects > 0)) {
            const std::string what = c.where + (c.totalConnects > 0 ? ": link lost" : "");
            c.lastNumber = rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_CONN_LOST ? number : 0;
            c.lastCause = c.lastNumber ? korvane_failures::systemCause(c.lastNumber, what)
                                       : what + ": " + mosquitto_strerror(rc);
        }
        c.wake.notify_all();
    }

    static void onPublish(mosquitto*, void* object, int id) {
        Mosquitto& c = self(object);
        std::lock_guard<std::mutex> lock(c.mutex);
        c.pending.acknowledged.push_back(id);
        c.wake.notify_all();
    }

    static void onMessage(mosquitto*, void* object, const mosquitto_message* message) {
        Mosquitto& c = self(object);
        std::lock_guard<std::mutex> lock(c.mutex);
        c.pending.messages.emplace_back(message->topic,
                                        std::string(static_cast<const char*>(message->payload),
                                                    static_cast<size_t>(message->payloadlen)));
        c.wake.notify_all();
    }

    // The library tells why a connection failed (an unreachable host, a
    // certificate that failed the check) only in its log.
    static void onLog(mosquitto*, void* object, int level, const char* text) {
        if (!(level & MOSQ_LOG_ERR) || !text) return;
        Mosquitto& c = self(object);
        std::lock_guard<std::mutex> lock(c.mutex);
        const std::string line = text;
        if (line.find("SSL") == std::string::npos && line.find("TLS") == std::string::npos) return;
        c.lastLog = line;
        c.lastNumber = 0;
        c.lastCause = c.where + ": TLS handshake failed: " + line;
        c.denied = c.totalConnects == 0;
        c.wake.notify_all();
    }

    const Settings settings;
    std::string where;
    std::unique_ptr<mosquitto, Destroy> handle;
    bool running = false;

    std::mutex mutex;
    std::condition_variable wake;
    korvane_mqtt::Events pending;
    std::vector<std::string> topics;
    bool connected = false;
    bool denied = false;
    bool attemptFailed = false;
    int totalConnects = 0;
    int lastNumber = 0;
    std::string lastCause;
    std::string lastLog;
};

}  // namespace

std::unique_ptr<Backend> makeBackend(const Settings& settings) {
    return std::unique_ptr<Backend>(new Mosquitto(settings));
}

}  // namespace korvane_mqtt_detail
