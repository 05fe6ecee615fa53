// The protocol checker's bookkeeping. The models know their chips' rules and
// report a transfer that breaks one; the board ties the report to the device
// of the seam call in progress, marks it in the trace, keeps it for
// violations(), fails the call in strict mode and sums everything up at exit.
#include "core/state.h"


namespace korvane_virtual {

void Board::begin(const std::string& path, int address) {
    flushViolations();  // any found outside a call (a control function's doing)
    currentPath = path;
    currentAddress = address;
}

void Board::violation(const std::string& rule, const uint8_t* data, size_t length) {
    Violation v;
    v.path = currentPath;
    v.address = currentAddress;
    v.rule = rule;
    v.bytes.assign(data, data + length);
    v.line = "!! violation " + device(v.path, v.address) + ": " + rule + " " + hexBytes(data, length);
    ++violationCount;
    keepRecent(violations, v);
    pending.push_back(std::move(v));
}

void violation(const std::string& rule, const uint8_t* data, size_t length) {
    Board::get().violation(rule, data, length);
}

void violation(const std::string& rule, const std::vector<uint8_t>& bytes) {
    Board::get().violation(rule, bytes.data(), bytes.size());
}

bool Board::strictFails() const { return strict && !pending.empty(); }

// The marked lines follow the line of the call that carried the transfer.
void Board::flushViolations() {
    for (auto& v : pending) {
        Event e;
        e.call = "violation";
        e.path = v.path;
        e.address = v.address;
        e.data = v.bytes;
        e.text = v.rule;
        e.line = v.line;
        store(std::move(e));
    }
    pending.clear();
}

std::string Board::violationSummary() const {
    if (!violationCount) return std::string();
    std::string out = "korvane virtual board: " + std::to_string(violationCount) + " protocol violation" +
                      (violationCount == 1 ? "" : "s") + " (a real chip would refuse or misread these):\n";
    for (const auto& v : violations) out += "  " + v.line + "\n";
    if (violationCount > violations.size())
        out += "  (" + std::to_string(violationCount - violations.size()) + " earlier ones not kept)\n";
    return out;
}

}  // namespace korvane_virtual
