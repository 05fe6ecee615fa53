// korvane publish: one message to an MQTT broker (korvane_mqtt).
#include "mqtt_link.h"

namespace korvane_tool {

namespace {

// Topic and options are checked before the client is created, so a usage error never reaches the
// network.
int run(Invocation& in) {
    in.expectOperands(2, 2);
    const std::string& topic = in.operand(0);
    const std::string& value = in.operand(1);
    // + and # are MQTT subscription wildcards, which a published topic may not contain.
    if (topic.empty() || topic.find_first_of("+#") != std::string::npos)
        throw UsageError("topic '" + topic + "' is empty or has a wildcard (+ or #)");
    // Only 0 and 1 are accepted; the default is 1.
    const int qos = static_cast<int>(in.integerOption("qos", 1, 0, 1));
    const long timeout = in.integerOption("timeout", 10, 1, 3600);
    korvane_mqtt client;
    configureMqtt(in, client);
    // connect takes milliseconds; the same timeout bounds the connection and the wait below.
    if (client.connect(static_cast<int>(timeout * 1000)) < 0) return failed(in, client, "connect");
    const int id = client.publish(topic, value, qos, in.has("retain"));
    if (id < 0) return failed(in, client, "publish");
    // QoS 1 is done when the broker acknowledged; QoS 0 when it went out.
    bool done = false;
    // Polls in 100 ms slices, timeout * 10 rounds (10 s is 100 rounds), stopping once events
    // report this message's id as acknowledged.
    for (int waited = 0; !done && waited < timeout * 10; ++waited) {
        for (int acknowledged : client.events(100).acknowledged) done = done || acknowledged == id;
    }
    // Disconnects on both outcomes before anything is reported.
    client.disconnect();
    if (!done)
        return in.failure("publish", "not acknowledged",
                          "publish " + topic + ": no acknowledgement within " + std::to_string(timeout) + " s");
    // Results are added only after the acknowledgement; bytes is the length of value in bytes, not
    // characters.
    in.out.text("topic", topic);
    in.out.number("qos", qos);
    in.out.number("bytes", static_cast<long>(value.size()));
    return 0;
}

}  // namespace

const Command publishCommand = {
    "publish", "publish one message to an MQTT broker",
    "Usage: korvane publish --mqtt HOST[:PORT] [OPTION]... TOPIC VALUE\n"
    "Publish VALUE as the message of TOPIC (no wildcards) and wait until the\n"
    "broker has it: for QoS 1 its acknowledgement, for QoS 0 until it was sent.\n"
    "Prints the topic, the QoS and the size of the message in bytes.\n"
    KORVANE_MQTT_OPTION_HELP
    "  -q, --qos N                0 or 1 (default 1)\n"
    "  -r, --retain               the broker keeps the message for new subscribers\n"
    "  -w, --timeout SECONDS      give up after SECONDS (default 10)\n"
    "  -j, --json                 print the result as a JSON object: topic, qos,\n"
    "                             bytes\n"
    "  -h, --help                 show this help\n",
    mqttOptions({{"qos", 'q', true}, {"retain", 'r', false}, {"timeout", 'w', true}}),
    run};

}  // namespace korvane_tool
