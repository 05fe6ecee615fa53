// Which paths the board serves, which it refuses and which reach the real OS.
//
// A program linked with the virtual board must never touch the PC's own
// hardware: a path under /dev or /sys that no model claims fails with ENOENT
// (the trace says why), except for the harmless nodes every program may use
// and the paths a user lets through on purpose.
#include "core/state.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace korvane_virtual {

namespace {

const char* const kHarmless[] = {"/dev/null",   "/dev/zero",   "/dev/urandom", "/dev/tty", "/dev/stdin",
                                  "/dev/stdout", "/dev/stderr", "/dev/ptmx"};
const char* const kHarmlessTrees[] = {"/dev/fd/", "/dev/pts/", "/dev/shm/"};

bool under(const std::string& path, const std::string& tree) {
    return path.compare(0, tree.size(), tree) == 0;
}

// The path, absolute, with "//", "." and ".." folded by name, so
// "/dev/./ttyS0" or "/tmp/../dev/ttyS0" is judged as "/dev/ttyS0".
std::string normal(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        full = (::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string()) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        const std::string part = full.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (!path.empty() && path.back() == '/') out += "/";
    return out.empty() ? "/" : out;
}

}  // namespace

bool Board::claimed(const std::string& path) const {
    for (const auto& c : claims)
        if (under(path, c)) return true;
    return false;
}

std::shared_ptr<Node> Board::lookup(const std::string& path) const {
    if (auto n = node(path)) return n;
    for (const auto& t : trees)
        if (under(path, t.first))
            if (auto n = t.second(path)) return n;
    return nullptr;
}

bool Board::realPathAllowed(const std::string& path) const {
    const std::string p = normal(path);
    if (p != "/dev" && p != "/sys" && !under(p, "/dev/") && !under(p, "/sys/")) return true;
    for (const char* h : kHarmless)
        if (p == h) return true;
    for (const char* t : kHarmlessTrees)
        if (under(p, t)) return true;
    for (const auto& a : allowed) {
        const std::string base = normal(a);
        if (p == base || under(p, base.back() == '/' ? base : base + "/")) return true;
    }
    return false;
}

// The node behind a path about to be opened, or the errno of the open: an
// injected fault, ENOENT for a missing path the board claims, or ENOENT for a
// real device the board refuses to pass on (why says so). A null node with no
// error means the real OS serves the path.
int Board::locate(const std::string& path, std::shared_ptr<Node>& n, std::string& why) {
    if (int error = fault(Op::Open, path, 0, nullptr)) return error;
    n = lookup(path);
    if (n) return 0;
    if (claimed(path)) return ENOENT;
    if (realPathAllowed(path)) return 0;
    why = "not a device of the virtual board; the real one is not used (allow-real " + path + " lets it through)";
    return ENOENT;
}

}  // namespace korvane_virtual
