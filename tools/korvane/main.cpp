// korvane: one command for every module of the board, for shell scripts and
// cron. Each subcommand is a thin layer over one class family of the library.
#include "tool.h"

#include <cstdio>
#include <cstring>

namespace korvane_tool {

// The list is built once, on first call. Its order is the order of the overview's command list.
const std::vector<const Command*>& commands() {
    static const std::vector<const Command*> all = {
        &gpioCommand, &spiCommand,   &i2cCommand,       &tempCommand, &adcCommand,    &ioCommand,
        &relayCommand, &lcdCommand,  &dogmCommand,      &stepCommand, &dacCommand,    &onchipAdcCommand,
        &pwmCommand,  &serialCommand, &mailCommand,     &logCommand,
        &publishCommand, &serveCommand};
    return all;
}

namespace {

// Exact, case-sensitive match on the command name; nullptr when no command has it.
const Command* find(const std::string& name) {
    for (const Command* c : commands())
        if (name == c->name) return c;
    return nullptr;
}

void overview() {
    std::printf(
        "Usage: korvane COMMAND [OPTION]... [OPERAND]...\n"
        "Drive the board's interfaces and modules from the shell.\n"
        "\n"
        "Commands:\n");
    // Names are padded to 11 columns so the summaries line up.
    for (const Command* c : commands()) std::printf("  %-11s %s\n", c->name, withLimits(c->summary).c_str());
    std::printf(
        "\n"
        "Every command takes -h, --help (its own options) and -j, --json (results\n"
        "as one JSON object instead of one value a line).\n"
        "  korvane help [COMMAND]   this text, or the help of COMMAND\n"
        "  korvane --version        the version\n"
        "\n"
        "Exit status: 0 done, 1 a device failed, 2 the command line was wrong.\n");
}

// argv starts at the command's name, which the Invocation parser receives as its first argument.
int runCommand(const Command& command, int argc, char** argv) {
    try {
        Invocation invocation(command, argc, argv);
        if (invocation.help) {
            std::fputs(withLimits(command.help).c_str(), stdout);
            return 0;
        }
        int status = command.run(invocation);
        // A time-out (3) still shows what arrived before it.
        if (status == 0 || (status == 3 && !invocation.out.empty())) invocation.out.print(invocation.json);
        return status;
    } catch (const UsageError& e) {
        // A UsageError thrown while parsing or inside run becomes a usage failure, with the
        // command's name in the message.
        return usageFailure(command.name, e.what());
    }
}

}  // namespace

}  // namespace korvane_tool

int main(int argc, char** argv) {
    using namespace korvane_tool;
    // With no arguments, first is empty and is reported as a missing command below.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--version" || first == "-V") {
        std::printf("korvane %s\n", KORVANE_VERSION);
        return 0;
    }
    // "help", "--help" and "-h" all show the overview, or the named command's help when one
    // follows.
    if (first == "help" || first == "--help" || first == "-h") {
        if (argc > 2) {
            const Command* c = find(argv[2]);
            if (!c) return usageFailure("", std::string("unknown command '") + argv[2] + "'");
            std::fputs(withLimits(c->help).c_str(), stdout);
            return 0;
        }
        overview();
        return 0;
    }
    if (first.empty()) return usageFailure("", "missing command");
    const Command* command = find(first);
    if (!command) return usageFailure("", "unknown command '" + first + "'");
    // Shifting by one makes the command name argv[0] for the command's own parsing.
    return runCommand(*command, argc - 1, argv + 1);
}
