// korvane_mqtt against a local broker (bench/mqtt_rate.sh starts it):
//   mqtt_rate burst PORT COUNT QOS     COUNT messages as fast as they go
//                                      (QoS 1: until every PUBACK); msgs/s
//   mqtt_rate steady PORT SECONDS NAME one reading a second for SECONDS, as
//                                      a board does; its CPU time and peak RSS
#include "korvane.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
    std::fprintf(stderr, "usage: mqtt_rate burst PORT COUNT QOS | steady PORT SECONDS NAME\n");
    return 2;
}

int connectTo(korvane_mqtt& client, int port) {
    client.setServer("127.0.0.1", port);
    if (client.connect(10000) < 0) {
        std::fprintf(stderr, "mqtt_rate: %s\n", client.getErrorCause());
        return 1;
    }
    return 0;
}

int burst(int port, long count, int qos) {
    korvane_mqtt client;
    if (connectTo(client, port)) return 1;
    const std::string payload = "{\"time\": \"2026-12-13 04:30:00\", \"value\": 21.375, \"unit\": \"C\", \"seq\": 1}";
    const auto start = Clock::now();
    long sent = 0, done = 0;
    const long window = 1000;  // as korvane log: a bounded number in flight
    while (done < count) {
        while (sent < count && sent - done < window) {
            if (client.publish("bench/rate", payload, qos, false) < 0) {
                std::fprintf(stderr, "mqtt_rate: %s\n", client.getErrorCause());
                return 1;
            }
            ++sent;
        }
        done += static_cast<long>(client.events(100).acknowledged.size());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.disconnect();
    std::printf("%.0f\n", count / seconds);
    return 0;
}

int steady(int port, long seconds, const std::string& name) {
    korvane_mqtt client;
    client.setWill("bench/" + name + "/status", "offline", 1, true);
    if (connectTo(client, port)) return 1;
    const auto start = Clock::now();
    for (long i = 1; i <= seconds; ++i) {
        const std::string payload = "{\"time\": \"2026-12-13 04:30:00\", \"value\": 21.375, \"unit\": \"C\", \"seq\": " +
                                    std::to_string(i) + "}";
        client.publish("bench/" + name + "/temp", payload, 1, true);
        client.publish("bench/" + name + "/adc:1", payload, 1, true);
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        client.events(0);
    }
    client.disconnect();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.3f %ld\n", cpu, usage.ru_maxrss);  // CPU seconds, peak RSS in KiB
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    if (mode == "burst") return burst(port, std::atol(argv[3]), std::atoi(argv[4]));
    if (mode == "steady") return steady(port, std::atol(argv[3]), argv[4]);
    return usage();
}
