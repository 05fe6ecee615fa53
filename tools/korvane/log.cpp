// korvane log: readings appended to a CSV file with a time stamp
// (korvane_csv over korvane_module_lm75, korvane_module_adc, korvane_adc).
#include "wait.h"
#include "tool.h"
#include "log_mqtt.h"
#include "csv_log.h"

#include "korvane.h"

#include "common/durable.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane_tool {

namespace {


// Describes one CSV column. input is the module input or on-chip channel (0 for temp), and name is
// the source as typed, which also becomes its header field.
struct Source {
    enum Kind { Temperature, Module, OnChip } kind;
    int input;
    std::string name;
};

// Only "temp", "adc:N" and "onchip-adc:N" are accepted. For example, "adc:3" gives Module, input
// 3, name "adc:3". Without a colon, kind is the whole text, so a bare "adc" is refused.
Source parseSource(const Invocation& in, const std::string& text) {
    if (text == "temp") return {Source::Temperature, 0, text};
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    if (colon != std::string::npos && kind == "adc")
        return {Source::Module,
                static_cast<int>(in.integer(text.substr(colon + 1), "adc input", korvane_rule::adcModuleInput)), text};
    if (colon != std::string::npos && kind == "onchip-adc")
        return {Source::OnChip,
                static_cast<int>(in.integer(text.substr(colon + 1), "onchip-adc channel", korvane_rule::onchipAdcChannel)),
                text};
    throw UsageError("source '" + text + "' is not temp, adc:N or onchip-adc:N");
}

// The devices a row reads, each made once and only when a source needs it
// (the on-chip ADC loads its driver when made).
class Sampler {
public:
    // Each device kind is made at most once, however many sources use it. adc:1 and adc:2 share
    // one module object.
    Sampler(const Invocation& in, const std::vector<Source>& sources) : in(in) {
        for (const Source& s : sources) {
            if (s.kind == Source::Temperature && !lm75) lm75.reset(new korvane_module_lm75);
            if (s.kind == Source::Module && !adc) adc.reset(new korvane_module_adc);
            if (s.kind == Source::OnChip && !onChip) onChip.reset(new korvane_adc);
        }
    }

    // The reading as the CSV field, or empty after a failure (told on stderr).
    std::string read(const Source& s) {
        // Temperature is formatted with three decimals, so 21.5 degrees gives "21.500". The
        // 32-byte buffer holds any such reading.
        char text[32];
        if (s.kind == Source::Temperature) {
            float degrees = lm75->getTempFloat();
            if (lm75->fail()) return failedReading(failed(in, *lm75, "read " + s.name));
            std::snprintf(text, sizeof text, "%.3f", static_cast<double>(degrees));
            return text;
        }
        // The pointer for this kind is never null here. The constructor made one device per kind
        // found in the same source list.
        int value = s.kind == Source::Module ? adc->getVoltage(s.input) : onChip->getVoltage(s.input);
        // Each kind reports failure differently. The module reports it by a negative value or its
        // fail flag. The on-chip ADC reports it by its fail flag or a non-empty error cause.
        if (s.kind == Source::Module && (value < 0 || adc->fail()))
            return failedReading(failed(in, *adc, "read " + s.name));
        if (s.kind == Source::OnChip && (onChip->fail() || *onChip->getErrorCause()))
            return failedReading(failed(in, *onChip, "read " + s.name));
        return std::to_string(value);
    }

    // Set by any failed reading and never cleared. run turns it into exit status 1, while the row
    // is still written with an empty field.
    bool anyFailed = false;

private:
    // Drops failed()'s return value. It only records the failure and yields an empty CSV field.
    std::string failedReading(int) {
        anyFailed = true;
        return "";
    }

    const Invocation& in;
    std::unique_ptr<korvane_module_lm75> lm75;
    std::unique_ptr<korvane_module_adc> adc;
    std::unique_ptr<korvane_adc> onChip;
};

// Local time in YYYY-MM-DD HH:MM:SS form. That is 19 characters plus the NUL, well within 32
// bytes.
std::string timeStamp(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The local day of a time, to tell when a day ends.
long dayOf(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // The year is scaled by 1000 and the day of the year added. tm_yday stays below 1000, so two
    // different local days never give the same number.
    return (local.tm_year + 1900L) * 1000 + local.tm_yday;
}

// Only the handlers set these flags. volatile sig_atomic_t makes the write safe in a handler and
// visible to the loop.
volatile std::sig_atomic_t stopAsked = 0;
volatile std::sig_atomic_t reopenAsked = 0;

extern "C" void onStop(int) { stopAsked = 1; }
extern "C" void onReopen(int) { reopenAsked = 1; }

// SIGINT and SIGTERM end the run after the current row, SIGHUP reopens the
// file; the previous handlers come back when the run ends.
class SignalHandlers {
public:
    SignalHandlers() {
        // The flags are cleared before the handlers go in, so a flag left from an earlier run in
        // the same process does not stop or reopen this one.
        stopAsked = 0;
        reopenAsked = 0;
        install(SIGINT, onStop, 0);
        install(SIGTERM, onStop, 1);
        install(SIGHUP, onReopen, 2);
    }
    ~SignalHandlers() {
        const int numbers[] = {SIGINT, SIGTERM, SIGHUP};
        // The order SIGINT, SIGTERM, SIGHUP must match the slots 0, 1 and 2 that the constructor
        // passes to install.
        for (int i = 0; i < 3; ++i) sigaction(numbers[i], &previous[i], nullptr);
    }
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

private:
    void install(int number, void (*handler)(int), int slot) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a signal ends the sleep between rows at once.
        sigaction(number, &action, &previous[slot]);
    }
    // Holds the handlers that were in place before, one slot per signal, restored by the
    // destructor.
    struct sigaction previous[3];
};

off_t sizeOf(const std::string& file) {
    struct stat s {};
    // A file that cannot be stat'ed counts as size 0, so a missing file never triggers a size
    // rotation.
    return ::stat(file.c_str(), &s) == 0 ? s.st_size : 0;
}

int run(Invocation& in) {
    if (in.operands.empty()) throw UsageError("missing source");
    // One field of each row is the time stamp, so the sources may fill at most kLargestCsvRow - 1
    // fields.
    if (in.operands.size() > kLargestCsvRow - 1) throw UsageError("at most 15 sources");
    const std::string file = in.value("file");
    if (file.empty()) throw UsageError("--file is required");
    const long interval = in.integerOption("interval", 60, 1, 86400);
    const bool forever = in.has("forever");
    // --forever together with --count 0 is accepted, because both mean "until stopped". Only a
    // non-zero count conflicts.
    if (forever && in.has("count") && in.integerOption("count", 0, 0, 1000000000) != 0)
        throw UsageError("--forever and --count N exclude each other");
    // A count of 0 means unlimited in the loop condition below. --forever sets that value.
    const long count = forever ? 0 : in.integerOption("count", 1, 0, 1000000000);
    if (count == 0 && !forever && timeIsVirtual())
        throw UsageError("-n 0 on the virtual board runs without pause until the disk is full; give --forever to mean it");
    // Rotation by size is off by default (0), and each use below tests the value for non-zero.
    const long rotateSize = in.integerOption("rotate-size", 0, 1, 2147483647L);
    const bool rotateDaily = in.has("rotate-daily");
    const long keep = in.integerOption("keep", 5, 0, 1000);
    // --keep only matters when something rotates, so it is refused on its own.
    if (in.has("keep") && !rotateSize && !rotateDaily) throw UsageError("--keep needs --rotate-size or --rotate-daily");
    // The broker's acknowledgements are counted in FILE's rows: a file moved
    // aside mid-run would take the unacknowledged ones with it.
    if (in.has("mqtt") && (rotateSize || rotateDaily)) throw UsageError("--mqtt cannot be combined with --rotate-size or --rotate-daily");
    std::vector<Source> sources;
    // Every source is parsed before the publisher, the file or any device is made, so a bad source
    // changes nothing.
    for (const auto& text : in.operands) sources.push_back(parseSource(in, text));

    std::unique_ptr<LogPublisher> mqtt;
    // The publisher is made before the file opens but started only after the open succeeds.
    if (in.has("mqtt")) mqtt.reset(new LogPublisher(in, file));

    std::vector<std::string> header{"time"};
    for (const Source& s : sources) header.push_back(s.name);
    // The header is "time" followed by each source name, in operand order.
    CsvLog log("korvane log", file, header);
    if (!log.open()) return in.failure("open " + file, "cannot be opened for appending", log.cause());
    // start() has already reported its own failure, so the run only returns 1 here.
    if (mqtt && mqtt->start() != 0) return 1;

    SignalHandlers signals;
    Sampler sampler(in, sources);
    // Progress is shown only when stderr is a terminal, so redirected output carries no carriage
    // returns.
    const bool progress = ::isatty(2);
    long rows = 0;
    // The day is taken at start, so with --rotate-daily the first row written after local midnight
    // rotates the file.
    long day = dayOf(now());
    for (; (count == 0 || rows < count) && !stopAsked; ++rows) {
        // A SIGHUP cuts the sleep short: the rest is slept, so rows keep their pace.
        for (unsigned int left = rows > 0 ? static_cast<unsigned int>(interval) : 0; left > 0 && !stopAsked;)
            left = waitSeconds(left);
        if (stopAsked) break;
        // The reopen happens before the rotation check and the row, so the row goes into the file
        // now at FILE.
        if (reopenAsked) {
            reopenAsked = 0;
            log.open();
        }
        const std::time_t stamp = now();
        const bool newDay = rotateDaily && dayOf(stamp) != day;
        // day is updated on every row, so only the first row of each new day causes a rotation.
        day = dayOf(stamp);
        // Rotation happens before the row is read and added, so the row that crosses the limit
        // starts the new file.
        if (newDay || (rotateSize && sizeOf(file) >= rotateSize)) log.rotate(keep);
        std::vector<std::string> row{timeStamp(stamp)};
        for (const Source& s : sources) row.push_back(sampler.read(s));
        log.add(row);
        // The publisher sends what is in the file: rows kept back by a full
        // disk go out once they reach it.
        if (mqtt) mqtt->fileGrew();
        // The \r rewrites the same terminal line, for example "row 3 of 10". With no count, it
        // shows just "row 3".
        if (progress) std::fprintf(stderr, "\rrow %ld%s", rows + 1, count ? (" of " + std::to_string(count)).c_str() : "");
    }
    if (progress) std::fputc('\n', stderr);
    // The log is finished before the last fileGrew, so the publisher sees every row that reached
    // the file.
    log.finish();
    if (mqtt) mqtt->fileGrew();
    // Without --mqtt, publishing counts as successful.
    const bool published = !mqtt || mqtt->finish() == 0;
    in.out.number("rows", log.written);
    in.out.number("kept", log.keptRows);
    in.out.number("lost", log.lost);
    // Status 0 needs no failed reading, no lost row and a complete publish.
    if (!sampler.anyFailed && !log.lost && published) return 0;
    // The closing line is printed whatever the status.
    in.out.print(in.json);
    return 1;
}

}  // namespace

// The help text is built from the shared MQTT text and option macros. The option list adds the
// log's own options to logMqttOptions.
const Command logCommand = {
    "log", "append readings with a time stamp to a CSV file",
    "Usage: korvane log --file FILE [OPTION]... SOURCE...\n"
    "Read each SOURCE and append a row to FILE: the local time\n"
    "(YYYY-MM-DD HH:MM:SS), then one field a source. A new or empty file gets a\n"
    "header row first. SOURCE is temp (LM75, degrees), adc:N (module input 1 to\n"
    "8, millivolts) or onchip-adc:N (channel {onchipAdcChannel}, millivolts). A reading that\n"
    "fails leaves its field empty, is told on standard error and makes the exit\n"
    "status 1. Each row is on the storage before the next reading. A row the\n"
    "file refuses (a full disk) is kept in memory, up to 10000 rows (beyond,\n"
    "the oldest are dropped), and written before any new row once the file\n"
    "takes rows again; the refusal and the recovery are told once each on\n"
    "standard error. SIGINT or SIGTERM ends the run after the current row;\n"
    "SIGHUP reopens FILE (after it was moved aside). At the end, prints the\n"
    "rows written, the rows that had to be kept and the rows lost, one number a\n"
    "line; a lost row makes the exit status 1. On a terminal, progress goes to\n"
    "standard error.\n"
    KORVANE_LOG_MQTT_TEXT
    "  -f, --file FILE        the CSV file (fields in double quotes, ; between)\n"
    "  -i, --interval SECONDS seconds between rows (default 60)\n"
    "  -n, --count N          rows to write (default 1; 0: until stopped; on the\n"
    "                         virtual board only with --forever)\n"
    "      --forever          write rows until stopped (as -n 0)\n"
    "      --rotate-size BYTES\n"
    "                         before a row, move FILE aside once it holds\n"
    "                         BYTES or more: to FILE.1, FILE.1 to FILE.2, ...\n"
    "      --rotate-daily     move FILE aside before the first row of a new day\n"
    "      --keep N           files kept aside (default 5; 0: none)\n"
    KORVANE_MQTT_OPTION_HELP
    KORVANE_LOG_MQTT_OPTION_HELP
    "  -j, --json             print the result as a JSON object: rows, kept, lost\n"
    "  -h, --help             show this help\n",
    logMqttOptions({{"file", 'f', true},
                    {"interval", 'i', true},
                    {"count", 'n', true},
                    {"forever", 0, false},
                    {"rotate-size", 0, true},
                    {"rotate-daily", 0, false},
                    {"keep", 0, true},
                    {"topic", 't', true},
                    {"board", 'B', true},
                    {"ha-discovery", 0, false},
                    {"mqtt-wait", 'W', true}}),
    run};

}  // namespace korvane_tool
