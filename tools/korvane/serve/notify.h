// systemd's notify protocol, spoken directly: a datagram of "KEY=VALUE"
// lines to the socket named by NOTIFY_SOCKET. It is a few lines of code, so
// the board needs no libsystemd (and a static program no static one, which
// Debian does not ship). Without NOTIFY_SOCKET every call does nothing.
#pragma once

namespace korvane_notify {

// Started and serving: "READY=1" (after a reload too).
void ready();
// Reading the configuration again: "RELOADING=1".
void reloading();
// Stopping cleanly: "STOPPING=1".
void stopping();
// Alive: "WATCHDOG=1".
void watchdog();
// The watchdog's period asked for by the unit (WATCHDOG_USEC, for this
// process: WATCHDOG_PID), in milliseconds; 0 without one.
long long watchdogMilliseconds();

}  // namespace korvane_notify
