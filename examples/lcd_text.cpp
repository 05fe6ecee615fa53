// Writes text to the 4 x 20 LCD module behind the PCA9555 at 0x20 on
// /dev/i2c-1: lcd_text [line 1 text [line 2 text ...]] (up to four lines).
#include "korvane.h"

#include <cstdio>

int main(int argc, char** argv) {
    korvane_module_lcd lcd;
    lcd.init();
    if (argc < 2) {
        lcd.setcursor(1, 0);
        lcd.string("korvane");
        lcd.setcursor(2, 0);
        lcd.string("Hello, LCD!");
    }
    for (int line = 1; line < argc && line <= 4; ++line) {
        lcd.setcursor(static_cast<unsigned char>(line), 0);
        lcd.string(argv[line]);  // longer than 20 characters runs into other lines' memory
    }
    // The flag stays set after any failure, so one check at the end covers all.
    if (lcd.fail()) {
        std::fprintf(stderr, "lcd_text: %s\n", lcd.getErrorMessage());
        return 1;
    }
    return 0;
}
