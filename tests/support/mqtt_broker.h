// A real MQTT broker (Debian's mosquitto) for the publisher's tests, started
// on free loopback ports with a generated configuration, and the processes
// around it: subscribers (mosquitto_sub) and publishers running in the
// background (support/child.h). Everything started here is killed and reaped
// on every path.
#pragma once

#include "support/child.h"
#include "support/port.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korvane_test {

// mosquitto on three loopback ports: plain and anonymous, plain with a user
// "board" whose password is "secret", and TLS (anonymous) with a server
// certificate for 127.0.0.1 and localhost by a CA made for the test
// (tests/make_certs.sh, into certs()). What save() saved survives kill().
class Broker {
public:
    Broker() : dir(temporaryPath("mqtt-" + std::to_string(++serial()))) {
        ::mkdir(dir.c_str(), 0700);
        run({"bash", std::string(KORVANE_SOURCE_DIR) + "/tests/make_certs.sh", certs()});
        run({"mosquitto_passwd", "-c", "-b", dir + "/passwords", "board", "secret"});
        std::ofstream config(dir + "/mosquitto.conf");
        config << "user root\n"  // a root broker keeps its files (the tests run as root in CI)
               << "per_listener_settings true\n"
               << "persistence true\npersistence_location " << dir << "/\n"
               << "autosave_interval 3600\n"
               // A subscriber behind a fleet must not lose what is queued for it.
               << "max_queued_messages 0\nmax_inflight_messages 0\n"
               << "listener " << plain << " 127.0.0.1\nallow_anonymous true\n"
               << "listener " << login << " 127.0.0.1\nallow_anonymous false\npassword_file " << dir
               << "/passwords\n"
               << "listener " << tls << " 127.0.0.1\nallow_anonymous true\ncafile " << certs()
               << "/ca.pem\ncertfile " << certs() << "/server.pem\nkeyfile " << certs() << "/server.key\n";
        config.close();
        start();
    }

    // Starts it (again) and waits until the plain port answers.
    void start() {
        // Debian puts it in /usr/sbin, which is on root's PATH only.
        const std::string program = ::access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
        process.reset(new Child({program, "-c", dir + "/mosquitto.conf"}, dir + "/broker.log"));
        const bool up = eventually([this] {
            return run({"mosquitto_pub", "-p", std::to_string(plain), "-t", "probe/up", "-n"}).status == 0;
        });
        if (!up) ADD_FAILURE() << "mosquitto did not come up:\n" << readFile(dir + "/broker.log");
    }
    // SIGKILL: no goodbye to anyone. What it acknowledged but had not yet
    // passed on to its subscribers is lost (unless save() caught it).
    void kill() { process->stop(SIGKILL); }
    // SIGTERM: it saves its sessions, with the messages queued for them, and
    // goes; the links drop as with kill(), but nothing it acknowledged is lost.
    void stop() { process->stop(SIGTERM); }
    // Saves its sessions and retained messages now (SIGUSR1), so that they
    // outlive a kill(). (Saving on every change would save a fleet's every
    // retained reading.)
    void save() {
        const std::string db = dir + "/mosquitto.db";
        ::unlink(db.c_str());
        process->signal(SIGUSR1);
        if (!eventually([&] { return !readFile(db).empty(); })) ADD_FAILURE() << "mosquitto saved nothing";
    }

    std::string certs() const { return dir + "/certs"; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    // Kept for the broker's whole life, so that no other test's server takes
    // a port while the broker is down between stop() and start().
    ReservedPort ports[3];

public:
    const int plain = ports[0].number;
    const int login = ports[1].number;
    const int tls = ports[2].number;

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::string dir;
    std::unique_ptr<Child> process;
};

// mosquitto_sub on a topic filter, "TOPIC PAYLOAD" a line into a file; with
// a client id its session (QoS 1) outlives a broker restart. Ready once its
// subscription holds (a probe it was sent came back); what the broker
// retains for the filter has come by then too.
class Subscriber {
public:
    Subscriber(const Broker& broker, const std::string& filter, const std::string& id = "")
        : number(++serial()), path(temporaryPath("sub-" + std::to_string(number) + ".txt")), port(broker.plain) {
        std::vector<std::string> argv{"mosquitto_sub", "-p", std::to_string(port), "-q", "1", "-v",
                                      "-t", filter, "-t", "probe/#"};
        if (!id.empty()) argv.insert(argv.end(), {"-c", "-i", id});
        process.reset(new Child(argv, path));
        sync();
    }

    // Sends a probe and waits until it came back: what was published before
    // has reached this subscriber too (one broker, one session, in order).
    // Every subscriber sees every probe: each names its own.
    void sync() {
        const std::string probe = "probe/" + std::to_string(number) + "-" + std::to_string(++probes);
        const bool back = eventually([&] {
            run({"mosquitto_pub", "-p", std::to_string(port), "-q", "1", "-t", probe, "-n"});
            for (const auto& line : linesOf(path))
                if (line.rfind(probe + " ", 0) == 0 || line == probe) return true;
            return false;
        });
        if (!back) ADD_FAILURE() << "the subscriber missed " << probe;
    }

    // The messages seen, probes left out.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : linesOf(path))
            if (line.rfind("probe/", 0) != 0) out.push_back(line);
        return out;
    }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    int number;
    std::string path;
    int port;
    int probes = 0;
    std::unique_ptr<Child> process;
};

}  // namespace korvane_test
