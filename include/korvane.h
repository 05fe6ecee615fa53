// korvane: hardware access for the LPC313x ARM board.
//
// The one public header a program includes. It holds the version and
// includes the families, each a header of its own under korvane/ that
// refuses to be included alone:
//   korvane/limits.h       the values the board takes, one row per rule
//   korvane/failures.h     how the classes report failures
//   korvane/conversions.h  numbers to and from text
//   korvane/spi.h, serial.h, onchip.h, i2c.h, gpio.h   the board's interfaces
//   korvane/modules.h      the modules on the board's buses
//   korvane/csv.h, mail.h, mqtt.h   the CSV writer, mail and the outbox, MQTT
// Interface classes own their descriptors and cannot be copied; module classes
// own their interface objects by value. Failures are reported by results and an
// error flag (the mail client throws instead).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <termios.h>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- version

// The version of this header: MAJOR.MINOR.PATCH. The build takes the
// library's version from these lines, so they are the one place to change it.
#define KORVANE_VERSION_MAJOR 0
// The minor version: new operations, compatible with programs of the same major.
#define KORVANE_VERSION_MINOR 3
// The patch version: fixes only.
#define KORVANE_VERSION_PATCH 0
// The same version as text, "MAJOR.MINOR.PATCH".
#define KORVANE_VERSION_STRING "0.3.0"

// Marks what the shared libraries export; everything else in them is hidden,
// so programs can only bind to the classes and functions of the two headers.
#define KORVANE_API __attribute__((visibility("default")))

// The version of the library the program runs with, "MAJOR.MINOR.PATCH".
// Compare it with KORVANE_VERSION_STRING to see a header/library mismatch.
KORVANE_API const char* korvane_version();

// ---------------------------------------------------------------- limits

// The family headers under korvane/ are parts of this one: each refuses to
// be included on its own.
#define KORVANE_UMBRELLA 1
#include "korvane/limits.h"

// ---------------------------------------------------------------- families

// In the order they build on each other.
#include "korvane/failures.h"
#include "korvane/conversions.h"
#include "korvane/spi.h"
#include "korvane/serial.h"
#include "korvane/onchip.h"
#include "korvane/csv.h"
#include "korvane/i2c.h"
#include "korvane/gpio.h"
#include "korvane/modules.h"
#include "korvane/mail.h"
#include "korvane/mqtt.h"
