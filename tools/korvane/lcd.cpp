// korvane lcd: the 4 x 20 LCD behind a PCA9555 (korvane_module_lcd).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// Only write takes a second operand, the text. init and clear take the action alone.
int run(Invocation& in) {
    const std::string action = in.action({"init", "clear", "write"});
    in.expectOperands(action == "write" ? 2 : 1, action == "write" ? 2 : 1);
    const std::string device = in.i2cDevice();
    const int address = in.i2cAddress(0x20);
    // Line and column are parsed for every action, so a value out of range is refused even when it
    // does not apply. The defaults are 1 and 0.
    const int line = static_cast<int>(in.integerOption("line", 1, korvane_rule::lcdLine));
    const int column = static_cast<int>(in.integerOption("column", 0, korvane_rule::lcdColumn));
    // A parsed value cannot tell a default from a given one, so has() checks what was actually
    // typed. The options are refused outside write rather than silently ignored.
    if (action != "write" && (in.has("line") || in.has("column") || in.has("init")))
        throw UsageError("--line, --column and --init belong to write");

    korvane_module_lcd lcd;
    lcd.setDevicefile(device);
    lcd.setAddress(address);
    if (action == "init") {
        if (lcd.init() < 0) return failed(in, lcd, "initialise");
    } else if (action == "clear") {
        if (lcd.clear() < 0) return failed(in, lcd, "clear");
    } else {
        // With --init, the display is initialised before the cursor is placed. Each step stops at
        // the first failure and names that step.
        if (in.has("init") && lcd.init() < 0) return failed(in, lcd, "initialise");
        // The casts to unsigned char come after the lcdLine and lcdColumn rules have bounded the
        // values.
        if (lcd.setcursor(static_cast<unsigned char>(line), static_cast<unsigned char>(column)) < 0)
            return failed(in, lcd, "set cursor");
        if (lcd.string(in.operand(1).c_str()) < 0) return failed(in, lcd, "write");
    }
    return 0;
}

}  // namespace

// The shared I2C options are extended with the init flag, plus line and column, which take values.
const Command lcdCommand = {
    "lcd", "initialise, clear and write the 4 x 20 LCD",
    "Usage: korvane lcd [OPTION]... init\n"
    "       korvane lcd [OPTION]... clear\n"
    "       korvane lcd [OPTION]... write [-i] [-l LINE] [-c COLUMN] TEXT\n"
    "Drive the 4 x 20 character LCD behind its PCA9555. init once after power-on;\n"
    "write puts TEXT at LINE ({lcdLine}, default 1), COLUMN ({lcdColumn}, default 0).\n"
    "  -i, --init           initialise before writing\n"
    "  -l, --line LINE      the line for write\n"
    "  -c, --column COLUMN  the column for write\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the expander's address (default 0x20)\n"
    "  -j, --json           accepted; these actions print nothing\n"
    "  -h, --help           show this help\n",
    i2cOptions({{"init", 'i', false}, {"line", 'l', true}, {"column", 'c', true}}),
    run};

}  // namespace korvane_tool
