// korvane log: readings appended to a CSV file with a time stamp
// (korvane_csv over korvane_module_lm75, korvane_module_adc, korvane_adc).
#include "tool.h"
#include "log_mqtt.h"

#include "korvane.h"
#include "platform/platform.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane_tool {

namespace {

const size_t kLargestRow = 16;

struct Source {
    enum Kind { Temperature, Module, OnChip } kind;
    int input;
    std::string name;
};

Source parseSource(const Invocation& in, const std::string& text) {
    if (text == "temp") return {Source::Temperature, 0, text};
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    if (colon != std::string::npos && kind == "adc")
        return {Source::Module, static_cast<int>(in.integer(text.substr(colon + 1), "adc input", 1, 8)), text};
    if (colon != std::string::npos && kind == "onchip-adc")
        return {Source::OnChip, static_cast<int>(in.integer(text.substr(colon + 1), "onchip-adc channel", 0, 3)), text};
    throw UsageError("source '" + text + "' is not temp, adc:N or onchip-adc:N");
}

// The devices a row reads, each made once and only when a source needs it
// (the on-chip ADC loads its driver when made).
class Sampler {
public:
    Sampler(const Invocation& in, const std::vector<Source>& sources) : in(in) {
        for (const Source& s : sources) {
            if (s.kind == Source::Temperature && !lm75) lm75.reset(new korvane_module_lm75);
            if (s.kind == Source::Module && !adc) adc.reset(new korvane_module_adc);
            if (s.kind == Source::OnChip && !onChip) onChip.reset(new korvane_adc);
        }
    }

    // The reading as the CSV field, or empty after a failure (told on stderr).
    std::string read(const Source& s) {
        char text[32];
        if (s.kind == Source::Temperature) {
            float degrees = lm75->getTempFloat();
            if (lm75->fail()) return failedReading(failed(in, *lm75, "read " + s.name));
            std::snprintf(text, sizeof text, "%.3f", static_cast<double>(degrees));
            return text;
        }
        int value = s.kind == Source::Module ? adc->getVoltage(s.input) : onChip->getVoltage(s.input);
        if (s.kind == Source::Module && (value < 0 || adc->fail()))
            return failedReading(failed(in, *adc, "read " + s.name));
        if (s.kind == Source::OnChip && (onChip->fail() || *onChip->getErrorCause()))
            return failedReading(failed(in, *onChip, "read " + s.name));
        return std::to_string(value);
    }

    bool anyFailed = false;

private:
    std::string failedReading(int) {
        anyFailed = true;
        return "";
    }

    const Invocation& in;
    std::unique_ptr<korvane_module_lm75> lm75;
    std::unique_ptr<korvane_module_adc> adc;
    std::unique_ptr<korvane_adc> onChip;
};

std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void addRow(korvane_csv& csv, const std::vector<std::string>& fields) {
    // The writer takes its fields as a variable argument list; the widest
    // row has the time stamp and every source given.
    std::vector<const char*> f;
    for (const auto& field : fields) f.push_back(field.c_str());
    f.resize(kLargestRow, nullptr);
    csv.addRow(static_cast<int>(fields.size()), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
               f[11], f[12], f[13], f[14], f[15]);
}

int run(Invocation& in) {
    if (in.operands.empty()) throw UsageError("missing source");
    if (in.operands.size() > kLargestRow - 1) throw UsageError("at most 15 sources");
    const std::string file = in.value("file");
    if (file.empty()) throw UsageError("--file is required");
    const long interval = in.integerOption("interval", 60, 1, 86400);
    const long count = in.integerOption("count", 1, 0, 1000000000);
    std::vector<Source> sources;
    for (const auto& text : in.operands) sources.push_back(parseSource(in, text));

    std::unique_ptr<LogPublisher> mqtt;
    if (in.has("mqtt")) mqtt.reset(new LogPublisher(in, file));

    struct stat before {};
    const bool fresh = ::stat(file.c_str(), &before) != 0 || before.st_size == 0;
    korvane_csv csv;
    if (csv.append(file) < 0) return in.failure("open " + file, "cannot be opened for appending");
    if (fresh) {
        std::vector<std::string> header{"time"};
        for (const Source& s : sources) header.push_back(s.name);
        addRow(csv, header);
    }

    if (mqtt && mqtt->start() != 0) return 1;

    Sampler sampler(in, sources);
    const bool progress = ::isatty(2);
    long rows = 0;
    for (; count == 0 || rows < count; ++rows) {
        if (rows > 0) korvane_platform::sleep(static_cast<unsigned int>(interval));
        std::vector<std::string> row{timeStamp()};
        for (const Source& s : sources) row.push_back(sampler.read(s));
        addRow(csv, row);
        if (mqtt) mqtt->fileGrew();
        if (progress) std::fprintf(stderr, "\rrow %ld%s", rows + 1, count ? (" of " + std::to_string(count)).c_str() : "");
    }
    if (progress) std::fputc('\n', stderr);
    if (mqtt && mqtt->finish() != 0) return 1;
    if (sampler.anyFailed) return 1;
    in.out.number("rows", rows);
    return 0;
}

}  // namespace

const Command logCommand = {
    "log", "append readings with a time stamp to a CSV file",
    "Usage: korvane log --file FILE [OPTION]... SOURCE...\n"
    "Read each SOURCE and append a row to FILE: the local time\n"
    "(YYYY-MM-DD HH:MM:SS), then one field a source. A new or empty file gets a\n"
    "header row first. SOURCE is temp (LM75, degrees), adc:N (module input 1 to\n"
    "8, millivolts) or onchip-adc:N (channel 0 to 3, millivolts). A reading that\n"
    "fails leaves its field empty, is told on standard error and makes the exit\n"
    "status 1. Prints the number of rows written; on a terminal, progress goes\n"
    "to standard error.\n"
    KORVANE_LOG_MQTT_TEXT
    "  -f, --file FILE        the CSV file (fields in double quotes, ; between)\n"
    "  -i, --interval SECONDS seconds between rows (default 60)\n"
    "  -n, --count N          rows to write (default 1; 0: until stopped)\n"
    KORVANE_MQTT_OPTION_HELP
    KORVANE_LOG_MQTT_OPTION_HELP
    "  -j, --json             print the result as a JSON object: rows\n"
    "  -h, --help             show this help\n",
    logMqttOptions({{"file", 'f', true}, {"interval", 'i', true}, {"count", 'n', true}, {"topic", 't', true},
                    {"board", 'B', true}, {"ha-discovery", 0, false}, {"mqtt-wait", 'W', true}}),
    run};

}  // namespace korvane_tool
