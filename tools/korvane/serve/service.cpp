// korvane serve: the running service (see service.h).
#include "serve/service.h"

#include "serve/notify.h"
#include "serve/payloads.h"

#include "log_mqtt.h"
#include "mqtt_link.h"
#include "csv_log.h"
#include "tool.h"
#include "wait.h"

#include "common/durable.h"

#include "korvane.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sstream>
#include <thread>

namespace korvane_serve {

using korvane_tool::jsonString;

namespace {

// The prefix that tell puts before every message on standard error.
const char kProgram[] = "korvane serve";
// How long the first connection may take before the broker counts as down.
const long long kFirstConnectMs = 10000;

// Uses the steady clock so timers ignore wall-clock changes. Inbox::wait turns these milliseconds
// back into a steady_clock time point, so both must keep using the same clock.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void tell(const std::string& text) {
    // Each message carries the program prefix and is flushed at once, so it reaches the log when
    // it is told.
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
    std::fflush(stderr);
}

// ISO 8601 with the offset from UTC: 2026-12-13T16:05:00+01:00.
std::string isoTime(std::time_t t) {
    std::tm local{};
    // Local time, with tm_gmtoff giving the offset in seconds east of UTC.
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // The offset is split into hours and minutes from its absolute value. For example, -12600 s is
    // 210 min, which prints as "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

// A password file's first line; one that cannot be read is told, and the
// login goes without a password (the server then refuses it, and says so).
std::string readPassword(const std::string& file) {
    std::string line;
    if (!korvane_tool::passwordFromFile(file, line)) tell("cannot read a password from '" + file + "'");
    return line;
}

// Home Assistant's kind of entity. One without commands (read_only) is
// shown, not switched: a switch, number or text needs a command topic.
const char* componentOf(const Entity& e) {
    switch (e.kind) {
    case EntityKind::sensor: return "sensor";
    case EntityKind::relay:
    case EntityKind::output: return e.readOnly ? "binary_sensor" : "switch";
    case EntityKind::input: return "binary_sensor";
    case EntityKind::dac:
    case EntityKind::pwm: return e.readOnly ? "sensor" : "number";
    case EntityKind::lcd:
    case EntityKind::dogm: return e.readOnly ? "sensor" : "text";
    }
    // Reached only for a value outside the enumerated kinds.
    return "sensor";
}

const char* kindWord(EntityKind kind) {
    // The order must follow EntityKind's values, since the kind is used as the index. These words
    // also serve as the kind column of the kept state.
    static const char* const names[] = {"sensor", "relay", "input", "output", "dac", "pwm", "lcd", "dogm"};
    return names[static_cast<int>(kind)];
}

}  // namespace

// ---------------------------------------------------------------- the inbox

namespace {

// One note type serves every source, and each kind fills only its own fields. mqtt uses events.
// edge uses entity and level. inputFailed uses entity and text. signal uses number. mailDone uses
// level (all sent) and text (the cause).
struct Note {
    enum Kind { mqtt, edge, inputFailed, signal, mailDone } kind = mqtt;
    korvane_mqtt::Events events;
    size_t entity = 0;
    int level = 0;
    int number = 0;  // signal
    std::string text;
};

// What the waiting threads hand to the service's thread, in order.
class Inbox {
public:
    // Appends under the lock and wakes the single consumer, the service's thread. Notes keep their
    // posting order.
    void post(Note note) {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(std::move(note));
        wake.notify_one();
    }
    // Waits until something came or the time (steady clock, ms) came.
    std::deque<Note> wait(long long untilMs) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate returns early when notes exist, even if they were posted before the wait.
        // On timeout the result may be empty.
        wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(untilMs)),
                        [this] { return !notes.empty(); });
        std::deque<Note> taken;
        // Takes every waiting note at once. The lock is held only for the swap.
        taken.swap(notes);
        return taken;
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Note> notes;
};

// SIGTERM, SIGINT and SIGHUP, taken by a thread of their own with sigwait
// (blocked in every other thread), handed over as notes.
class Signals {
public:
    // Must be constructed before any other thread starts. Threads inherit the creator's signal
    // mask, so only sigwait in this thread receives these three signals.
    explicit Signals(Inbox& inbox) : inbox(inbox) {
        sigemptyset(&set);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
        thread = std::thread([this] {
            for (;;) {
                int number = 0;
                // A failed sigwait is simply retried.
                if (sigwait(&set, &number) != 0) continue;
                // Checked after each wake, so the destructor's own SIGHUP ends the thread without
                // posting a note.
                if (quitting) return;
                Note n;
                n.kind = Note::signal;
                n.number = number;
                this->inbox.post(n);
            }
        });
    }
    ~Signals() {
        quitting = true;
        // SIGHUP is in the waited set, so sigwait takes it and the loop sees quitting.
        pthread_kill(thread.native_handle(), SIGHUP);
        thread.join();
        // Restores the mask saved at construction, in the thread that runs the destructor.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

private:
    Inbox& inbox;
    sigset_t set, previous;
    std::atomic<bool> quitting{false};
    std::thread thread;
};

}  // namespace

// ---------------------------------------------------------------- the parts

namespace {

// One entity of the configuration with its device and its state.
struct Thing {
    const Entity* e = nullptr;
    bool known = false;  // value/text hold what the device has
    double value = 0;
    std::string text;
    // Both change detection in store and the state topic's payload compare and use this text.
    std::string shown;  // the value as its state topic says it
    long long dueMs = 0; // sensors: the next reading
    bool failing = false;  // the last access failed and was told
    // Only the device pointer matching the entity's kind and type is set. The others stay empty,
    // and the access functions pick by which one is non-null.
    std::unique_ptr<korvane_module_lm75> lm75;
    std::unique_ptr<korvane_module_adc> adc;
    std::unique_ptr<korvane_adc> onChip;
    std::unique_ptr<korvane_module_relay> relay;
    std::unique_ptr<korvane_gpio_line> line;
    std::unique_ptr<korvane_gpio> sysfs;  // an input named by its number, where sysfs GPIO is
    // The pin number, used only together with sysfs.
    int pin = -1;
    std::unique_ptr<korvane_module_dac> dac;
    std::unique_ptr<korvane_pwm> pwm;
    std::unique_ptr<korvane_module_lcd> lcd;
    std::unique_ptr<korvane_module_dogm> dogm;
    // Runs only for inputs that opened. It is joined by stopWaiters.
    std::thread waiter;  // inputs
};

struct RuleState {
    const Rule* rule = nullptr;
    // Whether the rule's condition started it and it has switched its target to the rule's level.
    bool active = false;
    long long changedMs = -1;  // when it last switched its target
};

struct AlertState {
    const Alert* alert = nullptr;
    // holdingSinceMs is -1 while the condition does not hold.
    long long holdingSinceMs = -1;
    // sentMs is -1 until the first send.
    long long sentMs = -1;
    // sentThisTime limits alerts without a repeat interval to one mail per holding period.
    bool sentThisTime = false;
};

// Queued alerts are sent by a thread of its own: a mail server may take its
// time-outs, the service may not.
class MailWorker {
public:
    MailWorker(const MailSettings& mail, std::vector<std::string> folders, Inbox& inbox)
        : folders(std::move(folders)), inbox(inbox), password(mail.passwordFile.empty() ? "" : readPassword(mail.passwordFile)) {
        // Without a server no thread runs, and poke only sets a flag. The queues wait for an
        // outside flush.
        if (mail.server.empty()) return;
        thread = std::thread([this] { loop(); });
    }
    ~MailWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the lock, so the loop either sees it before waiting or is woken by the
            // notify.
            stopping = true;
            wake.notify_all();
        }
        // The loop releases the lock while flushing, so this join may wait for a flush that is
        // under way.
        if (thread.joinable()) thread.join();
    }
    void poke() {
        std::lock_guard<std::mutex> lock(mutex);
        poked = true;
        wake.notify_all();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            lock.unlock();
            bool allSent = true;
            std::string why;
            for (const std::string& folder : folders) {
                korvane_outbox outbox(folder);
                // Only a return of 1 counts as sent. The cause kept is that of the last folder
                // that failed.
                if (outbox.flush(password.c_str()) != 1) {
                    allSent = false;
                    if (outbox.fail()) why = outbox.getErrorCause();
                }
            }
            // Posted after every round, even when nothing changed. onMailDone tells only
            // transitions.
            Note n;
            n.kind = Note::mailDone;
            n.level = allSent;
            n.text = why;
            inbox.post(n);
            lock.lock();
            // The outbox keeps each message's next attempt; a minute between
            // looks is its shortest pause.
            wake.wait_for(lock, std::chrono::seconds(60), [this] { return stopping || poked; });
            // Clears the poke, so a poke that came during the flush causes exactly one further
            // round.
            poked = false;
        }
    }

    const std::vector<std::string> folders;
    Inbox& inbox;
    const std::string password;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool poked = false;
    std::thread thread;
};

// What made run() return.
enum class Stop { stop, reload };

class Parts {
public:
    // The order matters. Kept states load before the devices that restore from them. The log opens
    // before MQTT, whose row publisher reads it. Waiters start once devices exist. A first
    // evaluate runs last.
    Parts(const Config& config, const std::string& configFile, bool keepOutputs, Inbox& inbox)
        : config(config), configFile(configFile), inbox(inbox) {
        board = config.boardName.empty() ? korvane_tool::hostName() : config.boardName;
        // Defaults derive from the board name, which itself defaults to the host name: "pi.state"
        // and "pi.csv" for a board called pi.
        statePath = config.stateFile.empty() ? board + ".state" : config.stateFile;
        logPath = config.logFile.empty() ? board + ".csv" : config.logFile;
        {
            // A missing state file reads as empty, which means no kept states.
            std::ifstream in(statePath, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            kept = readKeptState(text.str());
        }
        korvane_tool::followRealTime();
        for (const Entity& e : config.entities) {
            things.emplace_back(new Thing);
            // Things and the rule and alert states point into config. The config must therefore
            // outlive these Parts, which runService ensures.
            things.back()->e = &e;
        }
        for (const Rule& r : config.rules) rules.push_back({&r, false, -1});
        for (const Alert& a : config.alerts) alerts.push_back({&a, -1, -1, false});
        openDevices(keepOutputs);
        openLog();
        startMqtt();
        std::vector<std::string> folders;
        // Each distinct outbox folder appears once, in first-seen order.
        for (const Alert& a : config.alerts)
            if (std::find(folders.begin(), folders.end(), a.queue) == folders.end()) folders.push_back(a.queue);
        if (!folders.empty()) mail.reset(new MailWorker(config.mail, folders, inbox));
        if (!folders.empty() && config.mail.server.empty())
            tell("no [mail] server: alerts are queued in their outbox folders and sent by `korvane mail --flush`");
        for (size_t i = 0; i < things.size(); ++i)
            if (things[i]->e->kind == EntityKind::input) startWaiter(i);
        // Rules and alerts act on the initial input and output levels without waiting for a first
        // event.
        evaluate();
    }

    ~Parts() {
        // The order matters. Waiters go first because they use devices and the inbox. The reader
        // goes before the client, because it calls client.events.
        stopWaiters();
        mqttReader.reset();
        mail.reset();
        if (client) client->disconnect();
    }

    Stop run() {
        // 0 means no watchdog is asked for, and then no pings are sent.
        const long long watchdogMs = korvane_notify::watchdogMilliseconds();
        long long nextWatchdog = 0;
        korvane_notify::ready();
        auto count = [](size_t n, const char* one, const char* more) { return std::to_string(n) + " " + (n == 1 ? one : more); };
        tell("running " + configFile + ": " + count(things.size(), "entity", "entities") + ", " +
             count(rules.size(), "rule", "rules") + ", " + count(alerts.size(), "alert", "alerts"));
        // A broker not there at the start is an outage too: told once, when
        // the first tries have had their time.
        const long long unreachedAt = nowMs() + kFirstConnectMs;
        for (;;) {
            const long long now = nowMs();
            if (watchdogMs > 0 && now >= nextWatchdog) {
                korvane_notify::watchdog();
                // Pings at half the period. A 30000 ms watchdog is pinged every 15000 ms.
                nextWatchdog = now + watchdogMs / 2;
            }
            // Said at most once, only for a client that has never connected, and only after
            // kFirstConnectMs.
            if (client && !everConnected && !toldUnreached && now >= unreachedAt) {
                toldUnreached = true;
                tell("the broker " + where + " is not reached after " + std::to_string(kFirstConnectMs / 1000) +
                     " s; readings wait in " + logPath + ", rules go on");
            }
            readDueSensors(now);
            runDueChecks(now);
            // Rows go out only on a link that said "online" first; while
            // it is down they wait in the file.
            if (publisher && linkUp) publisher->fill();
            // Sleeps until the earliest of several times: a due sensor, a rule or alert check, the
            // watchdog, or the unreached notice. It never sleeps longer than an hour.
            long long until = now + 3600 * 1000;
            for (auto& t : things)
                if (t->e->kind == EntityKind::sensor) until = std::min(until, t->dueMs);
            if (!checks.empty()) until = std::min(until, *checks.begin());
            if (watchdogMs > 0) until = std::min(until, nextWatchdog);
            if (client && !everConnected && !toldUnreached) until = std::min(until, unreachedAt);
            // Any note, such as an edge, a command or a signal, ends the wait early.
            std::deque<Note> notes = inbox.wait(until);
            korvane_tool::followRealTime();
            for (Note& n : notes) {
                switch (n.kind) {
                // SIGHUP returns a reload, and SIGTERM or SIGINT a stop. Either returns at once,
                // so notes later in the same batch are not handled.
                case Note::signal:
                    if (n.number == SIGHUP) return Stop::reload;
                    korvane_notify::stopping();
                    return Stop::stop;
                case Note::mqtt: onMqtt(n.events); break;
                case Note::edge: onEdge(n.entity, n.level); break;
                case Note::inputFailed:
                    tell("input " + things[n.entity]->e->name + ": " + n.text);
                    break;
                case Note::mailDone: onMailDone(n.level != 0, n.text); break;
                }
            }
        }
    }

    // The offline message goes out QoS 1, retained. Since the reader is gone, events are read here
    // directly. The wait is up to 20 × 100 ms for its acknowledgement, while the link is up and
    // the publish got an id.
    void goodbye() {
        stopWaiters();
        if (!client) return;
        mqttReader.reset();
        const int id = client->publish(statusTopic(), "offline", 1, true);
        for (int i = 0; id > 0 && linkUp && i < 20; ++i) {
            bool done = false;
            for (int a : client->events(100).acknowledged) done = done || a == id;
            if (done) break;
        }
        client->disconnect();
    }

private:
    // ------------------------------------------------ devices

    void failedOnce(Thing& t, const std::string& what, const char* cause) {
        // A failure is told once, until recovered clears it. A null cause prints as empty.
        if (t.failing) return;
        t.failing = true;
        tell(std::string(kindWord(t.e->kind)) + " " + t.e->name + ": cannot " + what + ": " + (cause ? cause : ""));
    }

    void recovered(Thing& t) {
        if (!t.failing) return;
        t.failing = false;
        tell(std::string(kindWord(t.e->kind)) + " " + t.e->name + " works again");
    }

    void openDevices(bool keepOutputs) {
        std::set<std::string> displaysStarted;
        for (auto& owned : things) {
            Thing& t = *owned;
            const Entity& e = *t.e;
            // The kept value is looked up by kind word and name. Entities without one get null.
            const std::string* last = kept.find(kindWord(e.kind), e.name);
            switch (e.kind) {
            case EntityKind::sensor:
                if (e.type == "lm75") {
                    t.lm75.reset(new korvane_module_lm75);
                    t.lm75->setDevicefile(e.device);
                    t.lm75->setAddress(static_cast<int>(e.address));
                } else if (e.type == "adc") {
                    t.adc.reset(new korvane_module_adc);
                    t.adc->setDevicefile(e.device);
                    t.adc->setAddress(static_cast<int>(e.address));
                    t.adc->setReference(static_cast<int>(e.reference));
                } else {
                    t.onChip.reset(new korvane_adc);
                }
                t.dueMs = nowMs();
                break;
            case EntityKind::relay:
            case EntityKind::output: {
                int level = e.restore == "on";
                // restore "on" gives 1 and any other value 0. With restore "last", or on a reload
                // (keepOutputs), a kept value wins. A reload with restore "off" and kept "ON"
                // leaves the output on.
                if ((e.restore == "last" || keepOutputs) && last) level = *last == "ON";
                if (e.kind == EntityKind::relay) {
                    t.relay.reset(new korvane_module_relay);
                    t.relay->setDevicefile(e.device);
                    t.relay->setAddress(static_cast<int>(e.address));
                    // setLevel switches the pin and then stores, keeps and publishes the level.
                    setLevel(t, level, "restore");
                } else if (e.pin.find_first_not_of("0123456789") == std::string::npos) {
                    // By its number: sysfs, or the character device where
                    // the board has no sysfs GPIO (korvane_gpio takes both).
                    t.sysfs.reset(new korvane_gpio);
                    t.pin = std::atoi(e.pin.c_str());
                    if (t.sysfs->pinMode(t.pin, "out") < 0)
                        failedOnce(t, "drive pin " + e.pin, t.sysfs->getErrorCause());
                    else
                        setLevel(t, level, "restore");
                } else {
                    t.line.reset(new korvane_gpio_line);
                    // The level is set with the request itself, so only the state is stored.
                    if (t.line->requestOutput(e.pin, level) < 0)
                        failedOnce(t, "drive pin " + e.pin, t.line->getErrorCause());
                    else
                        store(t, level, level ? "ON" : "OFF");
                }
                break;
            }
            case EntityKind::input: {
                const korvane_edge edge = e.edge == "rising" ? korvane_edge::rising
                                          : e.edge == "falling" ? korvane_edge::falling
                                                                : korvane_edge::both;
                int level = -1;
                // A numbered pin tries sysfs first. When watchSysfs leaves sysfs empty, the
                // character device is asked with the same pin text.
                if (e.pin.find_first_not_of("0123456789") == std::string::npos) level = watchSysfs(t, std::atoi(e.pin.c_str()));
                if (!t.sysfs) {
                    t.line.reset(new korvane_gpio_line);
                    // The debounce is given in microseconds, milliseconds times 1000. On failure
                    // the line is dropped, so startWaiter starts no thread for it.
                    if (t.line->requestInput(e.pin, edge, static_cast<unsigned>(e.debounceMs * 1000)) < 0) {
                        failedOnce(t, "watch pin " + e.pin, t.line->getErrorCause());
                        t.line.reset();
                        break;
                    }
                    level = t.line->getValue();
                }
                // A level of -1 leaves the state unknown, and nothing is published.
                if (level >= 0) store(t, level, level ? "ON" : "OFF");
                break;
            }
            case EntityKind::dac:
                t.dac.reset(new korvane_module_dac);
                t.dac->setAddress(static_cast<int>(e.address));
                if (last) {
                    // The kept text is parsed with atof and written to the chip. The DAC truncates
                    // it to an int.
                    applyNumber(t, std::atof(last->c_str()), "restore");
                } else {
                    // Nothing kept: what the chip has is the state.
                    const int value = t.dac->read(static_cast<int>(e.number));
                    // A read failure leaves the state unknown.
                    if (!t.dac->fail() && value >= 0) store(t, value, std::to_string(value));
                }
                break;
            case EntityKind::pwm:
                t.pwm.reset(new korvane_pwm);
                if (e.clock) t.pwm->setClock(static_cast<int>(e.clock));
                // Without a kept value nothing is written. The state stays unknown and unpublished
                // until a command comes.
                if (last) applyNumber(t, std::atof(last->c_str()), "restore");
                break;
            case EntityKind::lcd:
            case EntityKind::dogm: {
                // The module key is built from kind, device, address and chip select. Only the
                // first line on each physical display initialises it.
                const std::string module = kindWord(e.kind) + std::string(":") + e.device + ":" +
                                           std::to_string(e.address) + ":" + std::to_string(e.chipSelect);
                const bool first = displaysStarted.insert(module).second;
                if (e.kind == EntityKind::lcd) {
                    t.lcd.reset(new korvane_module_lcd);
                    t.lcd->setDevicefile(e.device);
                    t.lcd->setAddress(static_cast<int>(e.address));
                    if (first && t.lcd->init() < 0) failedOnce(t, "initialise the LCD", t.lcd->getErrorCause());
                } else {
                    t.dogm.reset(new korvane_module_dogm);
                    // Chip select 11 and pin "14" are left to the class. Only other values are
                    // set.
                    if (e.chipSelect != 11) t.dogm->setCS(static_cast<int>(e.chipSelect));
                    if (e.pin != "14") t.dogm->setRsPin(std::atoi(e.pin.c_str()));
                    if (first && t.dogm->init() < 0) failedOnce(t, "initialise the display", t.dogm->getErrorCause());
                }
                // What was kept is the text as it was shown, in UTF-8.
                applyText(t, toDisplay(last ? *last : std::string()), "restore");
                break;
            }
            }
        }
    }

    // A pin by its number through sysfs, where the board has sysfs GPIO: an
    // input from now on (an exported one keeps its direction). Its level, or
    // -1 with t.sysfs left empty: the character device is asked instead.
    int watchSysfs(Thing& t, int pin) {
        // A pin not yet exported reads with ENOENT. It is exported as an input and read again,
        // unless the chip holds it.
        std::unique_ptr<korvane_gpio> gpio(new korvane_gpio);
        int level = gpio->digitalRead(pin);
        if (level < 0 && gpio->getErrorNumber() == ENOENT && gpio->pinMode(pin, "in") >= 0 && !gpio->heldByChip(pin))
            level = gpio->digitalRead(pin);
        // A pin that fails or is held by the chip gives -1 with t.sysfs left empty, so the caller
        // uses the character device.
        if (level < 0 || gpio->heldByChip(pin)) return -1;
        t.sysfs = std::move(gpio);
        t.pin = pin;
        return level;
    }

    // The next edge of an input, through sysfs or the character device; the
    // kernel debounces a line, a sysfs pin is debounced here: the edge
    // counts once the pin kept still for the debounce time.
    static int waitForEdge(Thing& t, int timeoutMs, korvane_edge_event& event) {
        // On a character-device line, the kernel applies the debounce set at request.
        if (!t.sysfs) return t.line->waitForEdge(timeoutMs, &event);
        const korvane_edge edge = t.e->edge == "rising" ? korvane_edge::rising
                                  : t.e->edge == "falling" ? korvane_edge::falling
                                                           : korvane_edge::both;
        int rc = t.sysfs->waitForEdge(t.pin, edge, timeoutMs, &event);
        korvane_edge_event bounce;
        // After an edge, the loop keeps waiting for further edges within the debounce time, until
        // one wait times out or fails. With 20 ms and edges at 0, 5 and 12 ms, it returns at about
        // 32 ms.
        while (rc == 1 && t.e->debounceMs > 0 &&
               t.sysfs->waitForEdge(t.pin, korvane_edge::both, static_cast<int>(t.e->debounceMs), &bounce) == 1) {
        }
        return rc;
    }

    // Reads the current level from whichever access opened, sysfs or the line.
    static int levelOf(Thing& t) { return t.sysfs ? t.sysfs->digitalRead(t.pin) : t.line->getValue(); }

    static const char* causeOf(Thing& t) { return t.sysfs ? t.sysfs->getErrorCause() : t.line->getErrorCause(); }

    // A relay or output to level; the state kept and published.
    bool setLevel(Thing& t, int level, const std::string& why) {
        // The device is chosen by which pointer is set: relay module, character-device line, then
        // sysfs.
        int rc = 1;
        const char* cause = "";
        if (t.relay) {
            rc = t.relay->switchPin(static_cast<int>(t.e->number), level);
            cause = t.relay->getErrorCause();
        } else if (t.line) {
            rc = t.line->setValue(level);
            cause = t.line->getErrorCause();
        } else if (t.sysfs) {
            rc = t.sysfs->digitalWrite(t.pin, level);
            cause = t.sysfs->getErrorCause();
        } else {
            return false;  // never opened: told already
        }
        // On failure the state is left as it was. The caller may republish it.
        if (rc < 0) {
            failedOnce(t, "switch " + std::string(level ? "on" : "off") + " (" + why + ")", cause);
            return false;
        }
        recovered(t);
        store(t, level, level ? "ON" : "OFF");
        return true;
    }

    bool applyNumber(Thing& t, double value, const std::string& why) {
        char shown[32];
        if (t.dac) {
            // The value is truncated to an int for the chip, and the state shows that int.
            t.dac->write(static_cast<int>(t.e->number), static_cast<int>(value));
            if (t.dac->fail()) {
                failedOnce(t, "write " + std::to_string(static_cast<int>(value)) + " (" + why + ")", t.dac->getErrorCause());
                return false;
            }
            std::snprintf(shown, sizeof shown, "%d", static_cast<int>(value));
        } else {
            // The class echoes the word it writes on standard output, which
            // is the service's own and stays empty.
            std::ostringstream echoed;
            std::streambuf* previous = std::cout.rdbuf(echoed.rdbuf());
            t.pwm->setValue(static_cast<float>(value));
            std::cout.rdbuf(previous);
            if (t.pwm->fail()) {
                failedOnce(t, "set the duty cycle (" + why + ")", t.pwm->getErrorCause());
                return false;
            }
            // %g gives "40" for 40.0 and "12.5" for 12.5.
            std::snprintf(shown, sizeof shown, "%g", value);
        }
        recovered(t);
        store(t, value, shown);
        return true;
    }

    bool applyText(Thing& t, const std::string& text, const std::string& why) {
        std::string padded = text;
        // Padded with spaces to the full width, so a shorter text overwrites what a longer one
        // left. "Hi" on 16 columns becomes "Hi" and 14 spaces.
        padded.resize(columnsOf(*t.e), ' ');
        int rc;
        const char* cause;
        if (t.lcd) {
            // The entity's number is the row, and writing starts at column 0. A failed setcursor
            // skips the write.
            rc = t.lcd->setcursor(static_cast<unsigned char>(t.e->number), 0) < 0 ? -1 : t.lcd->string(padded.c_str());
            cause = t.lcd->getErrorCause();
        } else {
            rc = t.dogm->print(&padded[0], static_cast<int>(t.e->number), 0);
            cause = t.dogm->getErrorCause();
        }
        if (rc < 0) {
            failedOnce(t, "write (" + why + ")", cause);
            return false;
        }
        recovered(t);
        t.text = text;
        // t.text keeps the display bytes. The state is the UTF-8 form, so a blank line stores ""
        // and publishes nothing.
        store(t, 0, fromDisplay(text));
        return true;
    }

    // The new state: kept (outputs), published, and the rules told.
    void store(Thing& t, double value, const std::string& shown) {
        // Change is judged by the shown text, not the number. The first store always counts as a
        // change.
        const bool changed = !t.known || t.shown != shown;
        t.known = true;
        t.value = value;
        t.shown = shown;
        if (!changed) return;
        // Only outputs, DACs, PWMs and displays are kept across restarts. Sensors and inputs are
        // read afresh.
        if (t.e->kind != EntityKind::sensor && t.e->kind != EntityKind::input) keep(kindWord(t.e->kind), t.e->name, shown);
        publishState(t);
    }

    void keep(const std::string& kind, const std::string& name, const std::string& value) {
        bool found = false;
        // Every matching item is updated. A match that already holds the value returns without a
        // write.
        for (KeptState::Item& item : kept.items)
            if (item.kind == kind && item.name == name) {
                if (item.value == value) return;
                item.value = value;
                found = true;
            }
        if (!found) kept.items.push_back({kind, name, value});
        // Each change rewrites the whole state file.
        saveKept();
    }

    void saveKept() {
        const korvane_common::FileFailure failure =
            korvane_common::replaceFile<korvane_common::SystemFiles>(statePath, statePath + ".new", keptStateText(kept));
        // Failure and recovery are told only on a transition, so a state file that keeps failing
        // is told once.
        if (failure && !stateFailing)
            tell("cannot keep the states in " + statePath + " (" + failure.cause() +
                 "); after a restart the outputs come back as `restore` says");
        else if (!failure && stateFailing)
            tell("the states are kept in " + statePath + " again");
        stateFailing = static_cast<bool>(failure);
    }

    // ------------------------------------------------ sensors, rules, alerts

    void readDueSensors(long long now) {
        // One row per call: the time, then one field per sensor in configuration order, matching
        // openLog's header. A sensor not due, or failing, leaves its field empty.
        std::vector<std::string> row{isoTime(korvane_tool::now())};
        bool any = false;
        for (auto& owned : things) {
            Thing& t = *owned;
            std::string field;
            if (t.e->kind == EntityKind::sensor && t.dueMs <= now) {
                // The next time is one period after the last due time, but never in the past. Due
                // 1000, every 60000, now 1005 gives 61000. If now is already 130000, it becomes
                // 130001, and missed readings are not caught up.
                t.dueMs = std::max(t.dueMs + t.e->everyMs, now + 1);
                field = read(t);
                any = true;
            }
            if (t.e->kind == EntityKind::sensor) row.push_back(field);
        }
        // No row is logged unless at least one sensor was read.
        if (!any) return;
        if (log) {
            log->add(row);
            // Tells the publisher new rows can be sent.
            if (publisher) publisher->fileGrew();
        }
        // Rules and alerts see the new readings at once.
        evaluate();
    }

    std::string read(Thing& t) {
        char text[32];
        const Entity& e = *t.e;
        if (t.lm75) {
            const float degrees = t.lm75->getTempFloat();
            if (t.lm75->fail()) {
                t.known = false;
                failedOnce(t, "read", t.lm75->getErrorCause());
                return "";
            }
            std::snprintf(text, sizeof text, "%.3f", static_cast<double>(degrees));
        } else {
            const int mv = t.adc ? t.adc->getVoltage(static_cast<int>(e.number)) : t.onChip->getVoltage(static_cast<int>(e.number));
            // The on-chip ADC counts as failed when fail() is set or its error cause is non-empty.
            const bool bad = t.adc ? (mv < 0 || t.adc->fail()) : (t.onChip->fail() || *t.onChip->getErrorCause());
            if (bad) {
                // The value becomes unknown, so no condition on this sensor holds while it fails.
                t.known = false;
                failedOnce(t, "read", t.adc ? t.adc->getErrorCause() : t.onChip->getErrorCause());
                return "";
            }
            std::snprintf(text, sizeof text, "%d", mv);
        }
        recovered(t);
        t.known = true;
        // The value is parsed back from the formatted text, so rules compare the same rounded
        // value the log shows.
        t.value = std::atof(text);
        t.shown = text;
        return text;
    }

    const Thing* thing(const std::string& name) const {
        for (const auto& t : things)
            if (t->e->name == name) return t.get();
        return nullptr;
    }
    Thing* thing(const std::string& name) {
        // The non-const overload reuses the const search.
        return const_cast<Thing*>(static_cast<const Parts*>(this)->thing(name));
    }

    // True when the entity's value is known and meets the condition.
    bool holds(const Condition& c) const {
        const Thing* t = thing(c.entity);
        if (!t || !t->known) return false;
        const double v = t->value;
        if (c.op == ">") return v > c.value;
        if (c.op == "<") return v < c.value;
        if (c.op == ">=") return v >= c.value;
        if (c.op == "<=") return v <= c.value;
        if (c.op == "==") return v == c.value;
        // Any operator other than the five above is taken as inequality.
        return v != c.value;
    }

    // Every rule and alert against the values as they are now.
    void evaluate() {
        const long long now = nowMs();
        for (RuleState& r : rules) evaluateRule(r, now);
        for (AlertState& a : alerts) evaluateAlert(a, now);
    }

    void evaluateRule(RuleState& r, long long now) {
        const Rule& rule = *r.rule;
        // A rule starts when inactive and its condition holds. It ends when active and either its
        // until holds, if it has one, or its when no longer holds.
        const bool start = !r.active && holds(rule.when);
        const bool end = r.active && (rule.hasUntil ? holds(rule.until) : !holds(rule.when));
        if (!start && !end) return;
        // A target switched a moment ago stays as it is for its minimum.
        const long long least = r.changedMs < 0 ? 0 : r.changedMs + (start ? rule.minOffMs : rule.minOnMs);
        if (now < least) {
            // A check is scheduled at the minimum's end, so the rule is looked at again then even
            // if no reading comes.
            checks.insert(least);
            return;
        }
        Thing* target = thing(rule.target);
        // With no such entity, the rule's state stays unchanged.
        if (!target) return;
        r.active = start;
        r.changedMs = now;
        // rule.on is the level while active; the opposite applies when it ends.
        const int level = start ? rule.on : !rule.on;
        // Told once switched: what the line says has happened.
        setLevel(*target, level, "rule " + rule.name);
        tell("rule " + rule.name + (start ? " starts" : " ends") + ": " + rule.target + (level ? " on" : " off"));
    }

    void evaluateAlert(AlertState& a, long long now) {
        const Alert& alert = *a.alert;
        // Any moment the condition fails restarts both the hold time and the once-per-holding
        // send.
        if (!holds(alert.when)) {
            a.holdingSinceMs = -1;
            a.sentThisTime = false;
            return;
        }
        if (a.holdingSinceMs < 0) a.holdingSinceMs = now;
        const long long heldEnough = a.holdingSinceMs + alert.forMs;
        if (now < heldEnough) {
            // The condition must hold for forMs. Holding from 5000 with forMs 60000, it is checked
            // again at 65000.
            checks.insert(heldEnough);
            return;
        }
        // An everyMs of 0 sends once per holding period. Otherwise mail repeats every everyMs
        // while the condition holds. Sent at 65000 every 3600000, the next goes at 3665000.
        if (alert.everyMs == 0 ? a.sentThisTime : (a.sentMs >= 0 && now < a.sentMs + alert.everyMs)) {
            if (alert.everyMs > 0) checks.insert(a.sentMs + alert.everyMs);
            return;
        }
        a.sentMs = now;
        a.sentThisTime = true;
        queueAlert(alert);
    }

    void runDueChecks(long long now) {
        if (checks.empty() || *checks.begin() > now) return;
        // Drops every due time up to now. One evaluate serves them all and may schedule new ones.
        checks.erase(checks.begin(), checks.upper_bound(now));
        evaluate();
    }

    void queueAlert(const Alert& alert) {
        const Thing* t = thing(alert.when.entity);
        // The entity's shown text goes into the mail, or empty if no such entity exists.
        const std::string value = t ? t->shown : "";
        const std::string when = alert.when.entity + " " + alert.when.op + " " + korvane_tool::jsonValue(value);
        tell("alert " + alert.name + ": " + alert.when.entity + " is " + value + "; queued in " + alert.queue);
        const MailSettings& m = config.mail;
        korvane_smtp message;
        // The sender defaults to "korvane@" plus the board name, and the sender name to the board
        // name.
        message.SetSenderMail(m.from.empty() ? ("korvane@" + board).c_str() : m.from.c_str());
        message.SetSenderName(m.senderName.empty() ? board.c_str() : m.senderName.c_str());
        for (const std::string& to : m.to) message.AddRecipient(to.c_str());
        for (const std::string& cc : m.cc) message.AddCCRecipient(cc.c_str());
        for (const std::string& bcc : m.bcc) message.AddBCCRecipient(bcc.c_str());
        message.SetSubject((alert.subject.empty() ? board + ": " + alert.name : alert.subject).c_str());
        message.AddMsgLine(("The alert \"" + alert.name + "\" of the board " + board + ":").c_str());
        message.AddMsgLine((alert.when.entity + " is " + value + " at " + isoTime(korvane_tool::now()) + ".").c_str());
        // Server settings go into the message only when [mail] names a server. Without one, the
        // message is queued for an outside flush.
        if (!m.server.empty()) {
            message.SetSMTPServer(m.server.c_str(), static_cast<unsigned short>(m.port));
            message.SetSecurityType(m.security == "tls" ? korvane_smtp::UseTls : m.security == "starttls" ? korvane_smtp::UseStartTls : korvane_smtp::NoSecurity);
            if (!m.caFile.empty()) message.SetCAFile(m.caFile.c_str());
            if (m.noVerify) message.DisableCertificateCheck();
            if (m.noLogin || m.login.empty()) message.DisableAuthentication();
            else message.SetLogin(m.login.c_str());
        }
        korvane_outbox outbox(alert.queue);
        // A queueing failure is told for each alert. The alert still counts as sent for its repeat
        // timing.
        if (outbox.enqueue(message) < 0) {
            tell("alert " + alert.name + ": cannot queue the mail in " + alert.queue + ": " + outbox.getErrorCause());
            return;
        }
        (void)when;
        // Wakes the mail worker to flush now rather than at its next minute.
        if (mail) mail->poke();
    }

    void onMailDone(bool allSent, const std::string& why) {
        // Only changes are told. mailSending starts true, so a first successful round says
        // nothing.
        if (allSent == mailSending) return;
        mailSending = allSent;
        tell(allSent ? "the queued alerts are sent" : "queued alerts wait for the mail server: " + why);
    }

    // ------------------------------------------------ inputs

    void startWaiter(size_t index) {
        Thing& t = *things[index];
        // An input whose pin did not open gets no thread.
        if (!t.line && !t.sysfs) return;
        t.waiter = std::thread([this, index] {
            Thing& me = *things[index];
            bool told = false;
            // Each wait is bounded by edgeWaitMilliseconds, so the flag is seen soon after
            // stopWaiters sets it.
            while (!waitersStop) {
                korvane_edge_event event;
                const int rc = waitForEdge(me, korvane_tool::edgeWaitMilliseconds(), event);
                if (rc == 1) {
                    // The level now: a bounce within the debounce time may
                    // leave the event's own level stale.
                    const int level = levelOf(me);
                    Note n;
                    n.kind = Note::edge;
                    n.entity = index;
                    // Falls back to the event's own level only when reading the pin fails.
                    n.level = level >= 0 ? level : event.level;
                    inbox.post(n);
                    // A success re-arms the failure message, so the next failure is told again.
                    told = false;
                } else if (rc < 0 && !told) {
                    Note n;
                    n.kind = Note::inputFailed;
                    n.entity = index;
                    n.text = causeOf(me);
                    inbox.post(n);
                    told = true;
                    // Not a loop of failures: one try a second.
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                } else {
                    // Reached on a timeout, which returns 0.
                    korvane_tool::betweenEdgeWaits();
                }
            }
        });
    }

    void stopWaiters() {
        // Both goodbye and the destructor call this. The second call finds no thread to join.
        waitersStop = true;
        for (auto& t : things)
            if (t->waiter.joinable()) t->waiter.join();
    }

    void onEdge(size_t index, int level) {
        Thing& t = *things[index];
        // The edge is stored and then evaluated, so rules see the new level in the same step.
        store(t, level, level ? "ON" : "OFF");
        evaluate();
    }

    // ------------------------------------------------ the CSV file and MQTT

    void openLog() {
        bool sensors = false;
        for (const auto& t : things) sensors = sensors || t->e->kind == EntityKind::sensor;
        // With no sensors there is no log and no row publisher.
        if (!sensors) return;
        // The header is "time" plus each sensor's name, in the same order readDueSensors fills
        // rows.
        std::vector<std::string> header{"time"};
        for (const auto& t : things)
            if (t->e->kind == EntityKind::sensor) header.push_back(t->e->name);
        log.reset(new korvane_tool::CsvLog(kProgram, logPath, header));
        if (!log->open()) tell("cannot open " + logPath + " (" + log->cause() + "); readings are kept in memory until it opens");
    }

    std::string statusTopic() const { return config.mqtt.topic + "/" + board + "/status"; }
    // State topics follow the form PREFIX/BOARD/NAME; commands are taken on that topic plus
    // "/set".
    std::string stateTopic(const Entity& e) const { return config.mqtt.topic + "/" + board + "/" + e.name; }

    void startMqtt() {
        if (!config.mqtt.present) return;
        const MqttSettings& m = config.mqtt;
        client.reset(new korvane_mqtt);
        korvane_tool::MqttServer server;
        server.host = m.host;
        server.port = m.port;
        // A login is used only when a user is configured.
        server.login = !m.user.empty();
        server.user = m.user;
        server.password = m.passwordFile.empty() ? "" : readPassword(m.passwordFile);
        server.tls = m.tls;
        server.caFile = m.caFile;
        server.verify = !m.noVerify;
        server.clientId = m.clientId;
        where = korvane_tool::applyMqtt(server, *client);
        // The broker publishes the retained "offline" if the link dies. "online" is sent as the
        // first message of each connection.
        client->setWill(statusTopic(), "offline", 1, true);
        client->setBirth(statusTopic(), "online", 1, true);
        // Sensor rows are published from the CSV file. Without a log there is no publisher.
        if (log) {
            korvane_tool::RowTopics topics;
            topics.program = kProgram;
            topics.prefix = m.topic;
            topics.board = board;
            topics.discovery = m.homeAssistant;
            topics.skipEmpty = true;
            topics.describe = [this](const std::string& name) {
                // Defaults to millivolts and voltage. Only LM75 sensors are shown as degrees
                // Celsius.
                korvane_tool::RowTopics::Source s{"mV", "voltage", 0};
                const Thing* t = thing(name);
                if (t && t->lm75) s = {"\u00b0C", "temperature", 0};
                // Three readings missed: Home Assistant shows it unavailable.
                if (t) s.expireAfter = static_cast<long>((3 * t->e->everyMs + 999) / 1000);
                return s;
            };
            publisher.reset(new korvane_tool::RowPublisher(*client, logPath, topics));
            publisher->begin();
        }
        connect();
    }

    // A new connection, with nothing queued: the birth ("online") is the
    // first message on it. Subscriptions are made again on every connect.
    void connect() {
        // A broker that is not there yet is no reason to wait: rules and
        // readings go on, and the link comes when the broker does.
        if (client->connect(0) < 0 && client->refused()) {
            // Only an outright refusal drops MQTT for this run. Any other failure keeps the client
            // trying.
            tell("the broker " + where + " refused: " + client->getErrorCause() + "; running without MQTT");
            publisher.reset();
            client.reset();
            return;
        }
        // Subscriptions cover only entities with a command topic. onCommand ignores any other
        // topic.
        for (const auto& t : things)
            if (takesCommands(*t->e)) client->subscribe(stateTopic(*t->e) + "/set");
        if (config.mqtt.homeAssistant) client->subscribe(korvane_tool::kHomeAssistantStatus);
        mqttReader.reset(new MqttReader(*client, inbox));
    }

    // The link is lost. The client would send its unacknowledged messages
    // again before anything else on the next link, ahead of "online"; it is
    // made anew instead, and the rows after the last acknowledged one are
    // read from the file again once the new link is up.
    void relink() {
        // The reader is stopped before the disconnect, so no thread polls a client being torn
        // down.
        mqttReader.reset();
        client->disconnect();
        if (publisher) publisher->rewind();
        connect();
    }

    // The client's events, handed to the service's thread.
    class MqttReader {
    public:
        // Polls every 500 ms. A note is posted only on news: a change in the connected flag, a new
        // connection, acknowledgements or messages.
        MqttReader(korvane_mqtt& client, Inbox& inbox) : client(client), inbox(inbox) {
            thread = std::thread([this] {
                bool connected = false;
                while (!stopping) {
                    Note n;
                    n.events = this->client.events(500);
                    const bool changed = n.events.connected != connected;
                    connected = n.events.connected;
                    if (changed || n.events.connects || !n.events.acknowledged.empty() || !n.events.messages.empty())
                        this->inbox.post(std::move(n));
                }
            });
        }
        ~MqttReader() {
            stopping = true;
            // The join can wait up to one 500 ms poll.
            thread.join();
        }

    private:
        korvane_mqtt& client;
        Inbox& inbox;
        std::atomic<bool> stopping{false};
        std::thread thread;
    };

    void onMqtt(const korvane_mqtt::Events& events) {
        // A new connection marks the link up and republishes discovery and every state.
        if (events.connects > 0) {
            tell(std::string(everConnected ? "the broker " + where + " is back" : "connected to " + where));
            everConnected = true;
            linkUp = true;
            announce();
        } else if (!events.connected && linkUp) {
            linkUp = false;
            tell("lost the broker " + where + "; readings wait in " + logPath + ", rules go on");
            relink();
            return;
        }
        // The publisher matches acknowledgements to rows, so unacknowledged rows are sent again
        // after a relink.
        if (publisher) publisher->handle(events);
        for (const auto& m : events.messages) {
            if (m.first == korvane_tool::kHomeAssistantStatus) {
                // Home Assistant announcing "online" gets the discovery again.
                if (m.second == "online" && config.mqtt.homeAssistant) announceToHomeAssistant();
                continue;
            }
            onCommand(m.first, m.second);
        }
    }

    // After every connect: discovery, then every state (the broker may have
    // lost what it retained).
    void announce() {
        if (config.mqtt.homeAssistant) {
            // Stale discovery is cleared before the current one is sent.
            clearRemoved();
            announceToHomeAssistant();
        }
        for (auto& t : things)
            if (t->e->kind != EntityKind::sensor) publishState(*t);
    }

    void publishState(const Thing& t) {
        // Sensor states go out as rows from the publisher, never here. Unknown states are not
        // sent.
        if (!client || t.e->kind == EntityKind::sensor || !t.known) return;
        // An empty retained message would remove the state (a blank display
        // line): there is none to send.
        if (t.shown.empty()) return;
        client->publish(stateTopic(*t.e), t.shown, 1, true);
    }

    std::string discoveryTopic(const Entity& e) const {
        // The topic depends on componentOf, so a change of read_only gives a new topic.
        // clearRemoved then clears the old one.
        return std::string("homeassistant/") + componentOf(e) + "/korvane_" + korvane_tool::homeAssistantId(board) +
               "_" + korvane_tool::homeAssistantId(e.name) + "/config";
    }

    void announceToHomeAssistant() {
        if (publisher) publisher->announceToHomeAssistant();
        for (const auto& owned : things) {
            const Entity& e = *owned->e;
            // Every entity's topic is recorded, sensors included, so that clearRemoved can tell
            // current topics from removed ones.
            keep("discovery", discoveryTopic(e), "1");
            if (e.kind == EntityKind::sensor) continue;
            const std::string id = korvane_tool::homeAssistantId(board) + "_" + korvane_tool::homeAssistantId(e.name);
            std::string c = "{\"name\": " + jsonString(e.name) + ", \"unique_id\": " + jsonString("korvane_" + id) +
                            ", \"state_topic\": " + jsonString(stateTopic(e));
            if (takesCommands(e)) c += ", \"command_topic\": " + jsonString(stateTopic(e) + "/set");
            if (e.kind == EntityKind::relay || e.kind == EntityKind::output || e.kind == EntityKind::input)
                c += ", \"payload_on\": \"ON\", \"payload_off\": \"OFF\"";
            if ((e.kind == EntityKind::dac || e.kind == EntityKind::pwm) && takesCommands(e)) {
                const korvane_limit& l = korvane_limitOf(e.kind == EntityKind::dac ? korvane_rule::dacValue : korvane_rule::pwmDuty);
                c += ", \"min\": " + std::to_string(l.min) + ", \"max\": " + std::to_string(l.max) +
                     ", \"step\": " + (e.kind == EntityKind::dac ? "1" : "0.1") + ", \"mode\": \"box\"";
            }
            if ((e.kind == EntityKind::lcd || e.kind == EntityKind::dogm) && takesCommands(e))
                c += ", \"max\": " + std::to_string(columnsOf(e));
            if (e.kind == EntityKind::pwm) c += ", \"unit_of_measurement\": \"%\"";
            c += ", \"availability_topic\": " + jsonString(statusTopic()) + ", \"device\": {\"identifiers\": [" +
                 jsonString("korvane_" + korvane_tool::homeAssistantId(board)) + "], \"name\": " + jsonString(board) + "}}";
            // The config JSON is retained, QoS 1.
            client->publish(discoveryTopic(e), c, 1, true);
        }
    }

    // The discovery of entities announced before and gone from the
    // configuration: an empty retained message removes them.
    void clearRemoved() {
        std::vector<KeptState::Item> stay;
        bool removed = false;
        for (const KeptState::Item& item : kept.items) {
            // Items that are not discovery records, and discovery topics of current entities,
            // stay.
            bool current = item.kind != "discovery";
            for (const auto& t : things) current = current || item.name == discoveryTopic(*t->e);
            if (current) {
                stay.push_back(item);
                continue;
            }
            client->publish(item.name, "", 1, true);
            removed = true;
        }
        // The state file is written only when something was cleared.
        if (!removed) return;
        kept.items = stay;
        saveKept();
    }

    void onCommand(const std::string& topic, const std::string& payload) {
        const std::string prefix = config.mqtt.topic + "/" + board + "/";
        const std::string suffix = "/set";
        Thing* t = nullptr;
        // Only PREFIX/BOARD/NAME/set names an entity. For prefix "home" and board "b1",
        // "home/b1/pump/set" gives "pump".
        if (topic.size() > prefix.size() + suffix.size() && topic.compare(0, prefix.size(), prefix) == 0 &&
            topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) == 0)
            t = thing(topic.substr(prefix.size(), topic.size() - prefix.size() - suffix.size()));
        if (!t) return;  // not one of ours: only declared entities are subscribed
        // Oversized payloads are dropped before parsing. The current state is republished so a
        // dashboard falls back to it.
        if (payload.size() > kLargestCommand) {
            tell("command for " + t->e->name + " dropped: " + std::to_string(payload.size()) + " bytes, more than " +
                 std::to_string(kLargestCommand));
            publishState(*t);
            return;
        }
        const Command c = parseCommand(*t->e, payload);
        if (!c.ok) {
            tell("command for " + t->e->name + " refused: " + jsonString(payload) + " is " + c.why);
            // A refused command also republishes the actual state.
            publishState(*t);
            return;
        }
        bool done;
        switch (t->e->kind) {
        case EntityKind::relay:
        case EntityKind::output: done = setLevel(*t, static_cast<int>(c.level), "command"); break;
        case EntityKind::dac:
        case EntityKind::pwm: done = applyNumber(*t, c.number, "command"); break;
        default: done = applyText(*t, c.text, "command"); break;
        }
        // When the device write failed, the old state is republished.
        if (!done) publishState(*t);
        // A command may change a value a rule or alert looks at.
        evaluate();
    }

    const Config& config;
    const std::string configFile;
    std::string board;
    std::string statePath;
    std::string logPath;
    KeptState kept;
    bool stateFailing = false;
    Inbox& inbox;
    std::vector<std::unique_ptr<Thing>> things;
    std::vector<RuleState> rules;
    std::vector<AlertState> alerts;
    std::set<long long> checks;  // when rules or alerts look again
    // Atomic because the waiter threads read it while the service's thread sets it.
    std::atomic<bool> waitersStop{false};
    std::unique_ptr<korvane_tool::CsvLog> log;
    std::unique_ptr<korvane_mqtt> client;
    std::unique_ptr<korvane_tool::RowPublisher> publisher;
    std::unique_ptr<MqttReader> mqttReader;
    std::unique_ptr<MailWorker> mail;
    // The broker's description from applyMqtt, used in messages.
    std::string where;
    // linkUp is true only between a connect event and the loss of that link.
    bool linkUp = false;
    bool everConnected = false;
    bool toldUnreached = false;
    bool mailSending = true;
};

}  // namespace

int runService(const std::string& configFile, const Config& first, const std::function<ConfigReading()>& reread) {
    Inbox inbox;
    // Made before any other thread, so every thread inherits the blocked signals.
    Signals signals(inbox);
    // A copy owned here. Parts hold pointers into it.
    std::unique_ptr<Config> config(new Config(first));
    // keepOutputs false at the first start, so outputs follow each entity's restore setting.
    std::unique_ptr<Parts> parts(new Parts(*config, configFile, false, inbox));
    for (;;) {
        if (parts->run() == Stop::stop) {
            parts->goodbye();
            tell("stopped");
            return 0;
        }
        korvane_notify::reloading();
        ConfigReading reading = reread();
        if (!reading.ok()) {
            for (const std::string& error : reading.errors) std::fprintf(stderr, "%s\n", error.c_str());
            tell(configFile + " not reloaded: " + std::to_string(reading.errors.size()) +
                 (reading.errors.size() == 1 ? " error" : " errors") + "; the running configuration stays");
            // The same parts run again. run() tells systemd it is ready once more.
            continue;
        }
        tell("reloading " + configFile);
        // The old parts let go of every device before the new take them.
        parts.reset();
        // Replaced only after the old parts are gone, since they point into the old configuration.
        config.reset(new Config(std::move(reading.config)));
        // On a reload, outputs keep their kept levels whatever restore says.
        parts.reset(new Parts(*config, configFile, true, inbox));
    }
}

}  // namespace korvane_serve
