// korvane dogm: the 2 x 16 display module on SPI (korvane_module_dogm).
#include "tool.h"

#include "korvane.h"

#include <vector>

namespace korvane_tool {

namespace {

// Checks all options before the module object is made; write needs its text as a second operand,
// and init and clear take none.
int run(Invocation& in) {
    const std::string action = in.action({"init", "clear", "write"});
    in.expectOperands(action == "write" ? 2 : 1, action == "write" ? 2 : 1);
    // Defaults are chip select 11 and RS pin 14, each checked against its rule's range.
    const int cs = static_cast<int>(in.integerOption("cs", 11, korvane_rule::spiChipSelect));
    const int rsPin = static_cast<int>(in.integerOption("rs-pin", 14, korvane_rule::gpioPin));
    // The board keeps pin 4, so it is refused as RS before any I/O.
    if (rsPin == 4) throw UsageError("pin 4 is kept by the board: it cannot be RS");
    const int line = static_cast<int>(in.integerOption("line", 1, korvane_rule::dogmLine));
    const int column = static_cast<int>(in.integerOption("column", 0, korvane_rule::dogmColumn));
    // Here "init" is the -i option, not the action, so init and clear are refused any of the
    // write-only options.
    if (action != "write" && (in.has("line") || in.has("column") || in.has("init")))
        throw UsageError("--line, --column and --init belong to write");

    korvane_module_dogm dogm;
    // Only values other than the defaults are set, so the default path makes no extra call.
    if (cs != 11 && dogm.setCS(cs) < 0) return failed(in, dogm, "open chip select " + std::to_string(cs));
    if (rsPin != 14 && dogm.setRsPin(rsPin) < 0) return failed(in, dogm, "set RS pin");
    if (action == "init") {
        if (dogm.init() < 0) return failed(in, dogm, "initialise");
    } else if (action == "clear") {
        if (dogm.clear() < 0) return failed(in, dogm, "clear");
    } else {
        // With -i, the display is initialised first and the text is written only when that
        // succeeds.
        if (in.has("init") && dogm.init() < 0) return failed(in, dogm, "initialise");
        // print is given a writable copy of the text, ended by NUL.
        std::vector<char> text(in.operand(1).begin(), in.operand(1).end());
        text.push_back('\0');
        // Places the text at the requested line and column.
        if (dogm.print(text.data(), line, column) < 0) return failed(in, dogm, "write");
    }
    return 0;
}

}  // namespace

// The dogm command's table entry, listing only the write options and the two wiring options.
const Command dogmCommand = {
    "dogm", "initialise, clear and write the 2 x 16 SPI display",
    "Usage: korvane dogm [OPTION]... init\n"
    "       korvane dogm [OPTION]... clear\n"
    "       korvane dogm [OPTION]... write [-i] [-l LINE] [-c COLUMN] TEXT\n"
    "Drive the 2 x 16 display module on SPI, its RS line on a GPIO pin. init\n"
    "once after power-on; write puts TEXT at LINE (1 or 2, default 1), COLUMN\n"
    "({dogmColumn}, default 0).\n"
    "  -i, --init           initialise before writing\n"
    "  -l, --line LINE      the line for write\n"
    "  -c, --column COLUMN  the column for write\n"
    "  -C, --cs CS          the SPI chip select (default 11)\n"
    "  -R, --rs-pin PIN     the GPIO pin of RS (default 14)\n"
    "  -j, --json           accepted; these actions print nothing\n"
    "  -h, --help           show this help\n",
    {{"init", 'i', false}, {"line", 'l', true}, {"column", 'c', true}, {"cs", 'C', true}, {"rs-pin", 'R', true}},
    run};

}  // namespace korvane_tool
