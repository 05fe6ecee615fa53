// korvane serve: the board as a long-running service, from a TOML
// configuration. This build checks a configuration (--check); running it is
// not built yet, and is refused rather than pretended.
#include "tool.h"

#include "serve/config.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace korvane_tool {

namespace {

int run(Invocation& in) {
    in.expectOperands(1, 1);
    if (!in.has("check")) throw UsageError("--check is the only mode this build has: korvane serve --check CONFIG");
    const std::string path = in.operand(0);
    std::ifstream file(path, std::ios::binary);
    struct stat info {};
    // A folder opens, and then reads as nothing.
    if (!file || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        throw UsageError("cannot read '" + path + "'");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw UsageError("cannot read '" + path + "'");
    const korvane_serve::ConfigReading reading = korvane_serve::readConfig(text, path);
    for (const std::string& error : reading.errors) std::fprintf(stderr, "%s\n", error.c_str());
    return reading.ok() ? 0 : 2;
}

}  // namespace

const Command serveCommand = {
    "serve", "check the configuration of the board as a service",
    "Usage: korvane serve --check CONFIG\n"
    "Read the TOML configuration CONFIG of the board as a service: its sensors,\n"
    "relays, inputs, outputs, DAC, PWM and displays, the rules that switch them\n"
    "and the alerts that mail. With --check, print every error as\n"
    "FILE:LINE:COLUMN: what is wrong, on standard error, and exit with status 2;\n"
    "a valid configuration prints nothing and exits with 0. Ranges are the\n"
    "board's own (the same as the other commands take). Running the service is\n"
    "not in this build: --check is its only mode.\n"
    "  -c, --check          check CONFIG and exit\n"
    "  -h, --help           show this help\n",
    {{"check", 'c', false}},
    run};

}  // namespace korvane_tool
