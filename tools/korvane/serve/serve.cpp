// korvane serve: the board as a long-running service, from a TOML
// configuration (serve/config.h), run by serve/service.h.
#include "tool.h"

#include "serve/config.h"
#include "serve/service.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace korvane_tool {

namespace {

// The configuration file, read whole; a usage error when it cannot be.
std::string readText(const std::string& path) {
    // Opened in binary mode so the text reaches the parser byte for byte.
    std::ifstream file(path, std::ios::binary);
    // Zero-initialised, so the stat check reads nothing stale if stat fails.
    struct stat info {};
    // A folder opens, and then reads as nothing.
    if (!file || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        throw UsageError("cannot read '" + path + "'");
    // Reads the whole stream through istreambuf iterators, up to end of file.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Only bad() means a read error. Reaching the end sets eof and fail, which are expected here.
    if (file.bad()) throw UsageError("cannot read '" + path + "'");
    return text;
}

// Takes exactly one operand, the configuration path.
int run(Invocation& in) {
    in.expectOperands(1, 1);
    const std::string path = in.operand(0);
    // A UsageError from readText propagates out of run at the first reading. On reload it is
    // caught in the lambda below.
    const korvane_serve::ConfigReading reading = korvane_serve::readConfig(readText(path), path);
    // Every collected message is printed before deciding, so --check shows them too.
    for (const std::string& error : reading.errors) std::fprintf(stderr, "%s\n", error.c_str());
    // Exits with status 2 on errors. With --check, a valid file exits with 0 and the service never
    // starts.
    if (!reading.ok() || in.has("check")) return reading.ok() ? 0 : 2;
    // The reread function captures the path by value. It runs on each SIGHUP, outside this call's
    // frame.
    return korvane_serve::runService(path, reading.config, [path] {
        try {
            return korvane_serve::readConfig(readText(path), path);
        } catch (const UsageError& e) {
            korvane_serve::ConfigReading unread;
            unread.errors.push_back(path + ": " + e.what());
            return unread;
        }
    });
}

}  // namespace

// The command table entry: name, one-line summary, help text, the --check/-c option, and run as
// the handler.
const Command serveCommand = {
    "serve", "run the board as a service from a configuration",
    "Usage: korvane serve [--check] CONFIG\n"
    "Run the board as a service from the TOML configuration CONFIG: its sensors\n"
    "are read on their timers into the CSV file of [log] (durable, the source of\n"
    "truth), its inputs are waited for, its rules switch relays and outputs, its\n"
    "alerts go through an outbox. With [mqtt] every state is published, retained,\n"
    "at PREFIX/BOARD/NAME, commands are taken at PREFIX/BOARD/NAME/set, and\n"
    "PREFIX/BOARD/status says online (first, on every connect) and offline (the\n"
    "last will, and at a clean stop); readings not acknowledged by the broker are\n"
    "sent again from the file after an outage or a restart. Rules and inputs act\n"
    "whatever the broker does. Relays and outputs come back after a restart as\n"
    "their `restore` says, from the states kept in [board] state (default\n"
    "BOARD.state). Runs until SIGTERM or SIGINT (exit status 0); SIGHUP reads\n"
    "CONFIG again and takes it only when it has no error. Under systemd it\n"
    "speaks the notify protocol (Type=notify, the watchdog). Outages,\n"
    "recoveries and refused commands are told once each on standard error.\n"
    "Errors in CONFIG are printed as FILE:LINE:COLUMN: what is wrong, and end\n"
    "the program with status 2; with --check, CONFIG is only checked (status 0\n"
    "when valid, nothing printed). Ranges are the board's own (the same as the\n"
    "other commands take).\n"
    "  -c, --check          check CONFIG and exit\n"
    "  -h, --help           show this help\n",
    {{"check", 'c', false}},
    run};

}  // namespace korvane_tool
