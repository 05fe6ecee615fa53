// Base64 (standard alphabet, '=' padding) for the mail client.
#include "korvane.h"

#include <cstring>

std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// The set of characters decoding takes; '=' is not among them.
bool is_base64(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// 6-bit value of an alphabet character (is_base64 has accepted it).
unsigned int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

}  // namespace

namespace {

// Every 12-bit value as its two alphabet characters, built at compile time:
// encoding then takes two table reads per 3 input bytes.
struct PairTable {
    char pairs[4096][2];
};

constexpr PairTable makePairs() {
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    PairTable t{};
    for (int v = 0; v < 4096; ++v) {
        t.pairs[v][0] = alphabet[v >> 6];
        t.pairs[v][1] = alphabet[v & 63];
    }
    return t;
}

constexpr PairTable kPairs = makePairs();

}  // namespace

std::string base64_encode(unsigned char const* bytes, unsigned int len) {
    std::string out((len + 2) / 3 * 4, '=');
    char* o = &out[0];
    const unsigned char* in = bytes;
    const unsigned char* const whole = bytes + len / 3 * 3;
    for (; in != whole; in += 3, o += 4) {
        const unsigned int v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2];
        std::memcpy(o, kPairs.pairs[v >> 12], 2);
        std::memcpy(o + 2, kPairs.pairs[v & 0xFFF], 2);
    }
    const unsigned int rest = len % 3;
    if (rest != 0) {  // one or two bytes left: padded with zero bits
        const unsigned int v = (unsigned(in[0]) << 16) | (rest == 2 ? unsigned(in[1]) << 8 : 0u);
        std::memcpy(o, kPairs.pairs[v >> 12], 2);
        if (rest == 2) o[2] = kPairs.pairs[v & 0xFFF][0];
    }
    return out;
}

std::string base64_decode(std::string const& encoded) {
    std::string out;
    out.reserve(encoded.size() / 4 * 3 + 2);
    unsigned int group = 0;  // bits of the characters taken so far, 6 each
    int count = 0;
    for (unsigned char c : encoded) {
        if (c == '=' || !is_base64(c)) break;  // the end of the input, silently
        group = (group << 6) | valueOf(c);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>((group >> 2) & 0xFF);
    }
    return out;
}
