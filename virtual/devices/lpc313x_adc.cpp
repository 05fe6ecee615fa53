// "/dev/lpc313x_adc": the processor's ADC driver. A decimal channel number
// written selects the input; each read converts it and answers one
// hexadecimal word and a newline. The selection is the driver's, shared by
// every descriptor. A test sets each channel's word.
#include "core/state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane_virtual {

namespace {

// The path the node is added at and removed from by place().
const char kPath[] = "/dev/lpc313x_adc";

// One driver for all descriptors: the selected channel and the words live here rather than in an
// OpenFile, so a channel written through one descriptor decides what every other descriptor reads.
struct AdcDriver {
    NodeState state = NodeState::Present;
    // A read before any write looks up channel -1, which the directive and the saved-state loader
    // never store, so it answers "0\n".
    int channel = -1;                   // the last channel written, -1 none
    std::map<int, std::string> words;   // per channel; unset channels read 0
    Board* board = nullptr;
};

AdcDriver* adc = nullptr;  // owned by the board

class AdcNode : public Node {
public:
    bool textual() const override { return true; }

    // strtol takes the leading decimal digits and ignores what follows, so "3\n" selects channel
    // 3. Text with no digits, or a number outside 0..0xffff such as "-1", gives -EINVAL and leaves
    // the earlier selection in place. A taken write always reports its whole length.
    long write(OpenFile&, const uint8_t* data, size_t length) override {
        std::string text(reinterpret_cast<const char*>(data), length);
        char* end = nullptr;
        long channel = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || channel < 0 || channel > 0xffff) return -EINVAL;
        adc->channel = static_cast<int>(channel);
        return static_cast<long>(length);
    }

    // There is no file offset: every read answers the whole word and a newline from its start, so
    // repeated reads return the same text. A short buffer gets a cut word: "1f4\n" read with
    // length 2 gives "1f".
    long read(OpenFile&, uint8_t* buffer, size_t length) override {
        auto it = adc->words.find(adc->channel);
        std::string text = (it == adc->words.end() ? std::string("0") : it->second) + "\n";
        size_t n = text.size() < length ? text.size() : length;
        std::memcpy(buffer, text.data(), n);
        return static_cast<long>(n);
    }
};

// The state is recorded even when the node is removed. Absent and Loadable both remove the node;
// only a Loadable one comes back through the "lpc313x_adc" module.
void place(NodeState state) {
    adc->state = state;
    if (state == NodeState::Present)
        adc->board->addNode(kPath, std::make_shared<AdcNode>());
    else
        adc->board->removeNode(kPath);
}

// Lower-case hex with no prefix, the value taken as unsigned: 500 gives "1f4" and -1 gives
// "ffffffff". The 16-byte buffer holds the eight digits and the terminator.
std::string hexWord(int value) {
    char word[16];
    std::snprintf(word, sizeof word, "%x", static_cast<unsigned>(value));
    return word;
}

}  // namespace

// Must run before any other function here, since all of them dereference adc.
void installLpc313xAdc(Board& board) {
    adc = board.keep(std::make_shared<AdcDriver>()).get();
    adc->board = &board;
    board.claim("/dev/lpc313x_adc");
    place(NodeState::Present);

    // lpc313x_adc <channel> <word>: the inputs set from outside.
    board.addState("lpc313x_adc", [](std::vector<std::vector<std::string>>& records) {
        // Only the channel words are saved, one "<channel> <word>" record each. The selected
        // channel and the node state start over in each process.
        for (const auto& w : adc->words) records.push_back({std::to_string(w.first), w.second});
    }, [](const std::vector<std::string>& w, std::string&) {
        int channel = 0;
        // The word is stored as given, without checking that it is hexadecimal.
        if (w.size() != 2 || !number(w[0], 0, 0x7FFFFFFF, channel)) return false;
        adc->words[channel] = w[1];
        return true;
    });

    board.addModule("lpc313x_adc", [](const std::vector<std::string>&) {
        // Loading the module brings back only a loadable node; a present or absent one is left as
        // it is, and 0 is returned either way.
        if (adc->state == NodeState::Loadable) place(NodeState::Present);
        return 0;
    });

    // lpc313x_adc present|absent|loadable, or lpc313x_adc <channel> <word>
    board.addDirective("lpc313x_adc", "lpc313x_adc present|absent|loadable, or lpc313x_adc <channel> <hex word>", [](const std::vector<std::string>& w, std::string&) {
        static const std::map<std::string, NodeState> states = {
            {"present", NodeState::Present}, {"absent", NodeState::Absent}, {"loadable", NodeState::Loadable}};
        if (w.size() == 2 && states.count(w[1])) {
            place(states.at(w[1]));
            return true;
        }
        // The channel must be plain digits, so no sign is accepted; the word is stored unchecked.
        if (w.size() == 3 && !w[1].empty() && w[1].find_first_not_of("0123456789") == std::string::npos) {
            adc->words[std::atoi(w[1].c_str())] = w[2];
            return true;
        }
        return false;
    });
}

void setOnChipAdc(NodeState state) {
    Lock guard = lockBoard();
    place(state);
}

void setOnChipAdcValue(int channel, int value) {
    Lock guard = lockBoard();
    // The value is stored as hexWord text, so setting 500 makes the channel read "1f4\n".
    adc->words[channel] = hexWord(value);
}

void setOnChipAdcWord(int channel, const std::string& word) {
    Lock guard = lockBoard();
    adc->words[channel] = word;
}

int onChipAdcChannel() {
    Lock guard = lockBoard();
    // Returns -1 until a program writes a channel.
    return adc->channel;
}

}  // namespace korvane_virtual
