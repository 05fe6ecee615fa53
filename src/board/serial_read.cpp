// The serial port's receiving side: reads that wait with poll up to a
// deadline, so a quiet line costs no CPU and a time-out is an answer, not a
// failure.
#include "korvane.h"

#include "failure.h"
#include "board/serial_steps.h"
#include "platform/platform.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>

namespace sys = korvane_platform;

namespace {

// The moment timeoutMs from now, on the seam's clock.
unsigned long long deadlineAfter(int timeoutMs) {
    // Callers reject negative time-outs first, so the product is never negative; 250 ms becomes
    // now plus 250000 µs.
    return sys::monotonicMicroseconds() + static_cast<unsigned long long>(timeoutMs) * 1000ull;
}

// 1 when fd has input (or a hang-up to report), 0 once the deadline has
// passed, -1 with errno when poll fails.
int awaitInput(int fd, unsigned long long deadline) {
    for (;;) {
        const unsigned long long now = sys::monotonicMicroseconds();
        // Clamped to 0 once the deadline is past, so the unsigned subtraction cannot wrap to a
        // huge wait.
        const unsigned long long left = deadline > now ? deadline - now : 0;
        // Rounded up: a wait never ends before the deadline.
        const unsigned long long ms = (left + 999) / 1000;
        struct pollfd want = {fd, POLLIN, 0};
        // poll takes an int of milliseconds, so a longer wait is capped; 1500 µs left rounds up to
        // 2 ms.
        const int rc = sys::poll(&want, 1, ms > 0x7fffffffull ? 0x7fffffff : static_cast<int>(ms));
        // An interrupted poll is restarted with the time that is left, not the whole wait.
        if (rc < 0 && errno == EINTR) continue;
        // With no time left the poll is a zero wait, so a time-out of 0 makes exactly one
        // non-blocking check.
        if (rc != 0 || left == 0) return rc < 0 ? -1 : rc;
        // A poll that timed out while the seam's clock is still short of the deadline waits again.
        if (sys::monotonicMicroseconds() >= deadline) return 0;
    }
}

}  // namespace

// Every failure of the receiving side: number is the errno of the failed
// call named by operation, or 0 for a refusal whose cause is operation.
int korvane_serial_steps::inputFailure(const std::string& text, int number, const std::string& operation) {
    // Refusals and system failures alike close the port, and close_fd also drops any bytes
    // buffered in received.
    if (number == 0) return closing(port.status.refuse(text, operation));
    return closing(port.status.failSystem(text, number, operation + " " + port.devicefile));
}

int korvane_serial::read(unsigned char* buffer, int length, int timeoutMs) {
    korvane_serial_steps steps(*this);
    if (!buffer)
        return steps.inputFailure("Read method received a null RxBuf pointer.\n", 0, "read with a null buffer");
    if (length < 1)
        return steps.inputFailure("Read method received an invalid buffer length.\n", 0,
                                  "read length " + numberToString(length) + " is below 1");
    if (timeoutMs < 0)
        return steps.inputFailure("Read method received a negative time-out.\n", 0,
                                  "read time-out " + numberToString(timeoutMs) + " ms is negative");
    if (fd < 0 && steps.open_fd() < 0) return -1;
    status.begin();
    int got = 0;
    // Bytes that readLine left over are handed out first; with received "ab" and length 1, 'a' is
    // returned and "b" stays.
    while (got < length && !received.empty()) {
        buffer[got++] = static_cast<unsigned char>(received[0]);
        received.erase(0, 1);
    }
    // The deadline starts after the buffered bytes are copied, so they cost none of the wait.
    const unsigned long long deadline = deadlineAfter(timeoutMs);
    while (got < length) {
        const int ready = awaitInput(fd, deadline);
        if (ready < 0) {
            const int number = errno;
            return steps.inputFailure("serial read error!\n", number, "poll");
        }
        // A time-out returns the count gathered so far, possibly 0, with the flag clear.
        if (ready == 0) break;
        const ssize_t n = sys::read(fd, buffer + got, static_cast<size_t>(length - got));
        const int number = errno;
        // The port is non-blocking, so a read that finds nothing despite poll just goes back to
        // waiting.
        if (n < 0 && (number == EAGAIN || number == EINTR)) continue;
        if (n < 0) return steps.inputFailure("serial read error!\n", number, "read");
        // Poll reported the line ready but read gave end of file, which the port takes as a
        // hang-up.
        if (n == 0) return steps.inputFailure("serial read error!\n", 0, "read " + devicefile + ": the line hung up");
        got += static_cast<int>(n);
    }
    return got;
}

int korvane_serial::readLine(std::string& line, int timeoutMs, char terminator) {
    korvane_serial_steps steps(*this);
    line.clear();
    if (timeoutMs < 0)
        return steps.inputFailure("Read method received a negative time-out.\n", 0,
                                  "read time-out " + numberToString(timeoutMs) + " ms is negative");
    if (fd < 0 && steps.open_fd() < 0) return -1;
    status.begin();
    const unsigned long long deadline = deadlineAfter(timeoutMs);
    for (;;) {
        // The line keeps its terminator: with received "ok\nmore", line is "ok\n" and "more" stays
        // buffered.
        const size_t end = received.find(terminator);
        if (end != std::string::npos) {
            line = received.substr(0, end + 1);
            received.erase(0, end + 1);
            return 1;
        }
        const int ready = awaitInput(fd, deadline);
        if (ready < 0) {
            const int number = errno;
            return steps.inputFailure("serial read error!\n", number, "poll");
        }
        if (ready == 0) {
            // On time-out the partial text, without a terminator, goes to the caller and 0 is
            // returned.
            line.swap(received);
            received.clear();
            return 0;
        }
        char chunk[256];
        const ssize_t n = sys::read(fd, chunk, sizeof chunk);
        const int number = errno;
        if (n < 0 && (number == EAGAIN || number == EINTR)) continue;
        if (n < 0) return steps.inputFailure("serial read error!\n", number, "read");
        if (n == 0) return steps.inputFailure("serial read error!\n", 0, "read " + devicefile + ": the line hung up");
        // Bytes past the terminator stay in received for the next readLine or read.
        received.append(chunk, static_cast<size_t>(n));
    }
}

int korvane_serial::flushInput() {
    korvane_serial_steps steps(*this);
    if (fd < 0 && steps.open_fd() < 0) return -1;
    status.begin();
    // Both this object's buffered bytes and the kernel's unread input are discarded.
    received.clear();
    if (sys::tcflush(fd, TCIFLUSH) < 0) {
        const int number = errno;
        return steps.inputFailure("serial flush error!\n", number, "tcflush");
    }
    return 1;
}
