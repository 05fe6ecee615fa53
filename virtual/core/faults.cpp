// Injected faults: which calls they match, how they count down, and the
// "fault" directive that writes one down.
#include "core/state.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korvane_virtual {

namespace {

// The largest errno the kernel may return: results above -4096 are errors.
const long kMaxErrno = 4095;

}  // namespace

void Board::inject(const Fault& f) {
    // Zero is refused because fault() returns 0 to mean no match, and the upper bound keeps the
    // result inside the kernel's error range.
    if (f.error < 1 || f.error > kMaxErrno)
        throw std::invalid_argument("fault errno " + std::to_string(f.error) + " (1 to 4095)");
    if (f.skip < 0) throw std::invalid_argument("fault skip " + std::to_string(f.skip) + " (0 or more)");
    // A times of 0 would never count down in fault() and so would fire forever, like -1.
    if (f.times == 0 || f.times < -1)
        throw std::invalid_argument("fault times " + std::to_string(f.times) + " (1 or more, or -1 for always)");
    // A shortCount of -1 means the call fails with the errno; 0 or more lets the transfer through
    // but cut to that many bytes.
    if (f.shortCount < -1)
        throw std::invalid_argument("fault short " + std::to_string(f.shortCount) + " (0 or more, or -1 for none)");
    // Faults are appended and fault() scans them in order, so the earliest matching fault wins.
    faults.push_back(f);
}

int Board::fault(Op op, const std::string& path, unsigned long request, long* shortCount, bool countsAny) {
    return fault(op, &path, 1, request, shortCount, countsAny);
}

int Board::fault(Op op, const std::string* paths, size_t count, unsigned long request, long* shortCount,
                 bool countsAny) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        Fault& f = *it;
        // Any faults match only calls made with countsAny set; writeText and readWord pass false.
        if (f.op == Op::Any ? !countsAny : f.op != op) continue;
        bool named = false;
        // This is a prefix match: a fault path of "/dev/i2c" names "/dev/i2c-1", and an empty path
        // names every path.
        for (size_t i = 0; i < count && !named; ++i) named = paths[i].compare(0, f.path.size(), f.path) == 0;
        if (!named) continue;
        // A request of 0 matches any ioctl request.
        if (op == Op::Ioctl && f.request && f.request != request) continue;
        // A skipped call still goes on to later faults in the list. With skip=2, the third
        // matching call is the first to fail.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        // The errno is copied first because erase invalidates f.
        const int error = f.error;
        if (shortCount) *shortCount = f.shortCount;
        // With times=3, the fault fires on three calls and is then removed; -1 is never
        // decremented.
        if (f.times > 0 && --f.times == 0) faults.erase(it);
        return error;
    }
    return 0;
}

namespace {

Op parseOp(const std::string& name) {
    if (name == "open") return Op::Open;
    if (name == "close") return Op::Close;
    if (name == "ioctl") return Op::Ioctl;
    if (name == "read") return Op::Read;
    if (name == "write") return Op::Write;
    if (name == "system") return Op::System;
    if (name == "any") return Op::Any;
    throw std::invalid_argument(name + ": not a call kind (open, close, ioctl, read, write, system, any)");
}

// A whole decimal number within [low, high], or an exception naming the word.
long parseNumber(const std::string& key, const std::string& value, long low, long high, const char* range) {
    char* end = nullptr;
    errno = 0;
    // errno is cleared so that ERANGE afterwards comes from this strtol, and an empty value never
    // reaches strtol.
    const long n = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end || errno == ERANGE || n < low || n > high)
        throw std::invalid_argument(key + "=" + value + ": " + range);
    return n;
}

int parseErrno(const std::string& value) {
    // Names are compared exactly against strerrorname_np for errnos 1 to 133.
    for (int e = 1; e < 134; ++e) {
        const char* n = strerrorname_np(e);
        if (n && value == n) return e;
    }
    // Only plain digits count as a number, so a sign or a leading blank falls through to the throw
    // below.
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<int>(parseNumber("errno", value, 1, kMaxErrno, "an errno name (EIO) or number 1 to 4095"));
    throw std::invalid_argument("errno=" + value + ": an errno name (EIO) or number 1 to 4095");
}

const char kFaultUsage[] =
    "fault <open|close|ioctl|read|write|system|any> <path|*> [errno=NAME|1-4095] [skip=N] [times=N|-1] [short=N]";

}  // namespace

// fault <op> <path> [errno=NAME] [skip=N] [times=N] [short=N]
bool parseFaultDirective(Board& board, const std::vector<std::string>& w, std::string& error) {
    // Returning false with error empty makes configure report the usage string.
    if (w.size() < 3) return false;
    try {
        Fault f;
        f.op = parseOp(w[1]);
        // A "*" becomes an empty path, which prefix-matches every path.
        f.path = w[2] == "*" ? "" : w[2];
        for (size_t i = 3; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            const std::string key = w[i].substr(0, eq), value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            if (eq == std::string::npos) throw std::invalid_argument(w[i] + ": expected key=value");
            if (key == "errno") f.error = parseErrno(value);
            else if (key == "skip") f.skip = static_cast<int>(parseNumber(key, value, 0, INT_MAX, "0 or more"));
            else if (key == "times") f.times = static_cast<int>(parseNumber(key, value, -1, INT_MAX, "1 or more, or -1 for always"));
            else if (key == "short") f.shortCount = parseNumber(key, value, 0, LONG_MAX, "0 or more");
            else throw std::invalid_argument(w[i] + ": unknown key (errno, skip, times, short)");
            // parseNumber's range starts at -1 for "times", so 0 passes it and must be refused
            // here.
            if (key == "times" && f.times == 0) throw std::invalid_argument("times=0: 1 or more, or -1 for always");
        }
        // inject can also throw, and the catch below handles that the same way.
        board.inject(f);
        return true;
    } catch (const std::invalid_argument& bad) {
        // The message is the bad word followed by the full form; configure prefixes it with the
        // directive's text.
        error = std::string(bad.what()) + "; form: " + kFaultUsage;
        return false;
    }
}

void installFaultDirective(Board& board) {
    board.addDirective("fault", kFaultUsage, [&board](const std::vector<std::string>& w, std::string& error) {
        return parseFaultDirective(board, w, error);
    });
}

}  // namespace korvane_virtual
