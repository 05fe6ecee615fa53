// spidev nodes "/dev/spidev0.<cs>", keeping their settings like the kernel.
#include "devices/spidev.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <linux/spi/spidev.h>
#include <stdexcept>

namespace korvane_virtual {

namespace {

// Caps the bytes of one read, one write or the total of one message; a larger request gets
// -EMSGSIZE before any byte moves.
const size_t kBufsiz = 4096;  // spidev's default bufsiz: the largest message

// State of one chip select, shared by every descriptor on it: settings written through one
// descriptor are read back through another, and all of them consume the same answer queue.
struct ChipSelect {
    NodeState state = NodeState::Present;
    SpiSettings settings;
    std::deque<uint8_t> answers;
    std::vector<std::vector<uint8_t>> sent;
    std::shared_ptr<SpiPeripheral> peripheral;
};

// The chips map is reached with operator[] in most places, so touching an unknown chip select
// creates a default entry for it, but no node.
struct SpiBus {
    std::map<int, ChipSelect> chips;
    Board* board = nullptr;
};

SpiBus* bus = nullptr;  // owned by the board; plain pointer so nothing runs at exit

std::string pathOf(int cs) { return "/dev/spidev0." + std::to_string(cs); }

class SpidevNode : public Node {
public:
    explicit SpidevNode(int cs) : cs(cs) {}

    // The chip is looked up again on each call through cs. A null argument gives -EFAULT for every
    // request, before the request is even matched.
    long ioctl(OpenFile&, const IoctlCall& call, Event& e) override {
        ChipSelect& chip = bus->chips[cs];
        SpiSettings& s = chip.settings;
        uint8_t* byte = static_cast<uint8_t*>(call.arg);
        uint32_t* word = static_cast<uint32_t*>(call.arg);
        if (!call.arg) return -EFAULT;
        switch (call.request) {
            // SPI_IOC_WR_MODE and SPI_IOC_WR_LSB_FIRST each update both fields, so a mode with
            // SPI_LSB_FIRST set makes SPI_IOC_RD_LSB_FIRST answer 1, and the reverse also holds.
            case SPI_IOC_WR_MODE: e.request = "SPI_IOC_WR_MODE"; s.mode = *byte; s.lsbFirst = (*byte & SPI_LSB_FIRST) ? 1 : 0; return show(e, *byte);
            case SPI_IOC_RD_MODE: e.request = "SPI_IOC_RD_MODE"; *byte = s.mode; return show(e, *byte);
            case SPI_IOC_WR_LSB_FIRST:
                e.request = "SPI_IOC_WR_LSB_FIRST";
                s.lsbFirst = *byte ? 1 : 0;
                s.mode = static_cast<uint8_t>(s.lsbFirst ? (s.mode | SPI_LSB_FIRST) : (s.mode & ~SPI_LSB_FIRST));
                return show(e, *byte);
            case SPI_IOC_RD_LSB_FIRST: e.request = "SPI_IOC_RD_LSB_FIRST"; *byte = s.lsbFirst; return show(e, *byte);
            case SPI_IOC_WR_BITS_PER_WORD:
                e.request = "SPI_IOC_WR_BITS_PER_WORD";
                // The event records the requested value even when the request is refused.
                show(e, *byte);
                // The controller moves 4 to 16 bit words; 0 means 8.
                if (*byte != 0 && (*byte < 4 || *byte > 16)) return -EINVAL;
                // Writing 0 stores 8, so a later SPI_IOC_RD_BITS_PER_WORD answers 8.
                s.bitsPerWord = *byte ? *byte : 8;
                return 0;
            case SPI_IOC_RD_BITS_PER_WORD: e.request = "SPI_IOC_RD_BITS_PER_WORD"; *byte = s.bitsPerWord; return show(e, *byte);
            case SPI_IOC_WR_MAX_SPEED_HZ: e.request = "SPI_IOC_WR_MAX_SPEED_HZ"; s.maxSpeedHz = *word; return show(e, *word);
            case SPI_IOC_RD_MAX_SPEED_HZ: e.request = "SPI_IOC_RD_MAX_SPEED_HZ"; *word = s.maxSpeedHz; return show(e, *word);
        }
        // SPI_IOC_MESSAGE(n) encodes n times sizeof(spi_ioc_transfer) in its size bits, so it
        // cannot be a fixed case. It is matched by type, number 0 and write direction, and the
        // division recovers n, for example 3 from SPI_IOC_MESSAGE(3).
        if (_IOC_TYPE(call.request) == SPI_IOC_MAGIC && _IOC_NR(call.request) == 0 &&
            _IOC_DIR(call.request) == _IOC_WRITE) {
            size_t size = _IOC_SIZE(call.request);
            if (size % sizeof(spi_ioc_transfer)) return -EINVAL;
            return message(static_cast<spi_ioc_transfer*>(call.arg), size / sizeof(spi_ioc_transfer), e);
        }
        // Any other request gets -ENOTTY.
        return -ENOTTY;
    }

    // A plain read is one receive-only transfer. It takes bytes from the answer queue, but reaches
    // neither the sent history nor the peripheral.
    long read(OpenFile&, uint8_t* buffer, size_t length) override {
        if (length > kBufsiz) return -EMSGSIZE;
        std::vector<SpiTransfer> one{{nullptr, buffer, length}};
        answer(one);
        return static_cast<long>(length);
    }

    // A plain write is one transmit-only transfer. It is recorded and passed to the peripheral,
    // and takes nothing from the answer queue.
    long write(OpenFile&, const uint8_t* buffer, size_t length) override {
        if (length > kBufsiz) return -EMSGSIZE;
        std::vector<SpiTransfer> one{{buffer, nullptr, length}};
        deliver(one);
        return static_cast<long>(length);
    }

private:
    // Returns 0 so that each request handled through it succeeds. For a read request the value
    // shown is the one just filled in.
    static long show(Event& e, uint32_t value) {
        e.text = "[" + std::to_string(value) + "]";
        return 0;
    }

    // Every record goes through check before its length counts toward the limit. The answer bytes
    // are filled in before the peripheral sees the message, so the peripheral may overwrite them,
    // and the event text is built last so that it shows the final receive bytes. Two transfers of
    // 3 and 4 bytes return 7.
    long message(spi_ioc_transfer* records, size_t count, Event& e) {
        e.request = "SPI_IOC_MESSAGE(" + std::to_string(count) + ")";
        std::vector<SpiTransfer> transfers;
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) {
            const spi_ioc_transfer& r = records[i];
            check(r, i);
            total += r.len;
            // The 64-bit buffer fields hold addresses in this process and are turned back into
            // pointers.
            transfers.push_back({reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.tx_buf)),
                                 reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.rx_buf)), r.len});
        }
        if (total > kBufsiz) return -EMSGSIZE;
        answer(transfers);
        deliver(transfers);
        std::string text = "[";
        for (size_t i = 0; i < transfers.size(); ++i) {
            const SpiTransfer& t = transfers[i];
            text += i ? ", {" : "{";
            if (t.tx) {
                text += "tx=" + hexBytes(t.tx, t.length) + ", ";
                e.data.insert(e.data.end(), t.tx, t.tx + t.length);
            }
            if (t.rx) {
                text += "rx=" + hexBytes(t.rx, t.length) + ", ";
                e.reply.insert(e.reply.end(), t.rx, t.rx + t.length);
            }
            text += "len=" + std::to_string(t.length) + "}";
        }
        e.text = text + "]";
        return static_cast<long>(total);
    }

    // Every field past the buffers and the length must be 0: the device's own
    // settings then apply, and nothing else happens between transfers.
    static void check(const spi_ioc_transfer& r, size_t index) {
        // Each nonzero field raises its own violation, carrying the raw record bytes; for example,
        // speed_hz 500000 gives "SPI transfer record 0: speed_hz is 500000, must be 0".
        const std::pair<const char*, unsigned long> fields[] = {
            {"speed_hz", r.speed_hz},       {"delay_usecs", r.delay_usecs}, {"bits_per_word", r.bits_per_word},
            {"cs_change", r.cs_change},     {"tx_nbits", r.tx_nbits},       {"rx_nbits", r.rx_nbits},
            {"word_delay_usecs", r.word_delay_usecs}, {"pad", r.pad}};
        for (const auto& field : fields) {
            if (!field.second) continue;
            const uint8_t* record = reinterpret_cast<const uint8_t*>(&r);
            violation("SPI transfer record " + std::to_string(index) + ": " + field.first + " is " +
                          std::to_string(field.second) + ", must be 0",
                      record, sizeof r);
        }
    }

    // The receive halves get the queued answer bytes, then 0x00.
    void answer(std::vector<SpiTransfer>& transfers) {
        // All receive halves of a message draw from one queue, in order. With {1,2,3} queued, two
        // 2-byte receive halves get {1,2} and {3,0}. Transmit-only halves draw nothing.
        ChipSelect& chip = bus->chips[cs];
        for (auto& t : transfers) {
            if (!t.rx) continue;
            for (size_t i = 0; i < t.length; ++i) {
                t.rx[i] = chip.answers.empty() ? 0 : chip.answers.front();
                if (!chip.answers.empty()) chip.answers.pop_front();
            }
        }
    }

    void deliver(const std::vector<SpiTransfer>& transfers) {
        ChipSelect& chip = bus->chips[cs];
        // The history gets the transmit bytes joined together, which is an empty vector for a
        // message that only receives.
        keepRecent(chip.sent, transmitted(transfers));
        if (chip.peripheral) chip.peripheral->message(transfers);
    }

    // The node keeps only the number, so its settings and queue live in the bus and outlast the
    // node itself.
    int cs;
};

// Present builds a fresh node; Absent and Loadable both remove it, and only a Loadable one can
// return through the module.
void place(int cs, NodeState state) {
    ChipSelect& chip = bus->chips[cs];
    chip.state = state;
    if (state == NodeState::Present)
        bus->board->addNode(pathOf(cs), std::make_shared<SpidevNode>(cs));
    else
        bus->board->removeNode(pathOf(cs));
}

}  // namespace

void installSpidev(Board& board) {
    bus = board.keep(std::make_shared<SpiBus>()).get();
    bus->board = &board;
    board.claim("/dev/spidev");
    // The board's one SPI slave out of the box: the display on chip select 11.
    place(11, NodeState::Present);

    // "modprobe spidev cs_pin=N" brings a loadable chip select's node.
    board.addModule("spidev", [](const std::vector<std::string>& w) {
        for (const auto& arg : w) {
            // Only arguments beginning "cs_pin=" count. "cs_pin=5" brings /dev/spidev0.5 only when
            // chip select 5 already exists and is loadable; an unknown chip select, or one present
            // or absent, is ignored.
            if (arg.compare(0, 7, "cs_pin=") != 0) continue;
            int cs = std::atoi(arg.c_str() + 7);
            auto it = bus->chips.find(cs);
            if (it != bus->chips.end() && it->second.state == NodeState::Loadable) place(cs, NodeState::Present);
        }
        return 0;
    });

    // spidev <cs> present|absent|loadable
    board.addDirective("spidev", "spidev <cs> present|absent|loadable", [](const std::vector<std::string>& w, std::string&) {
        static const std::map<std::string, NodeState> states = {
            {"present", NodeState::Present}, {"absent", NodeState::Absent}, {"loadable", NodeState::Loadable}};
        int cs = 0;
        // The chip select must be a number from 0 to 255; the state word must be one of the three
        // in the table.
        if (w.size() != 3 || !states.count(w[2]) || !number(w[1], 0, 255, cs)) return false;
        place(cs, states.at(w[2]));
        return true;
    });
}

// Transmit halves are joined in order, and receive-only halves are skipped: {a,b}, a receive-only
// half and {c} give {a,b,c}.
std::vector<uint8_t> transmitted(const std::vector<SpiTransfer>& transfers) {
    std::vector<uint8_t> bytes;
    for (const auto& t : transfers)
        if (t.tx) bytes.insert(bytes.end(), t.tx, t.tx + t.length);
    return bytes;
}

void attachSpi(int cs, std::shared_ptr<SpiPeripheral> peripheral) {
    // Replaces any earlier peripheral on that chip select and creates its entry if needed, without
    // adding a node.
    bus->chips[cs].peripheral = std::move(peripheral);
}

void setSpidev(int cs, NodeState state) {
    Lock guard = lockBoard();
    place(cs, state);
}

SpiSettings spidevSettings(int cs) {
    Lock guard = lockBoard();
    auto it = bus->chips.find(cs);
    // Only a chip select that was never touched throws; one created by a queued answer or an ioctl
    // returns its settings.
    if (it == bus->chips.end()) throw std::out_of_range("no spidev chip select " + std::to_string(cs));
    return it->second.settings;
}

void setSpidevSettings(int cs, const SpiSettings& settings) {
    Lock guard = lockBoard();
    bus->chips[cs].settings = settings;
}

void queueSpiAnswer(int cs, const std::vector<unsigned char>& bytes) {
    Lock guard = lockBoard();
    auto& answers = bus->chips[cs].answers;
    // Appended bytes are answered first in, first out, by plain reads and by messages alike.
    answers.insert(answers.end(), bytes.begin(), bytes.end());
}

std::vector<std::vector<unsigned char>> spiMessages(int cs) {
    Lock guard = lockBoard();
    auto it = bus->chips.find(cs);
    // Returns a copy of the history, or an empty one for an unknown chip select, without creating
    // an entry.
    return it == bus->chips.end() ? std::vector<std::vector<unsigned char>>{} : it->second.sent;
}

}  // namespace korvane_virtual
