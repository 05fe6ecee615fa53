// base64: encoding checked against a plain bit-by-bit reference, decoding of
// any text checked against the stated rules, and the round trip.
#include "korvane.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six bits at a time from a bit string, the slow and obvious way.
std::string referenceEncode(const uint8_t* data, size_t size) {
    std::string out;
    unsigned long bits = 0;
    int held = 0;
    for (size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | data[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kAlphabet[(bits >> held) & 63];
        }
        bits &= (1ul << held) - 1;
    }
    if (held > 0) out += kAlphabet[(bits << (6 - held)) & 63];
    while (out.size() % 4 != 0) out += '=';
    return out;
}

int valueOf(unsigned char c) {
    for (int v = 0; v < 64; ++v)
        if (kAlphabet[v] == c) return v;
    return -1;
}

// Alphabet characters up to the first other one ('=' included); whole bytes
// only, left-over bits dropped.
std::string referenceDecode(const std::string& text) {
    std::string out;
    unsigned long bits = 0;
    int held = 0;
    for (unsigned char c : text) {
        const int v = valueOf(c);
        if (v < 0) break;
        bits = (bits << 6) | static_cast<unsigned long>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
            bits &= (1ul << held) - 1;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string encoded = base64_encode(data, static_cast<unsigned int>(size));
    if (encoded != referenceEncode(data, size)) std::abort();
    if (base64_decode(encoded) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();

    // The same bytes taken as text to decode.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (base64_decode(text) != referenceDecode(text)) std::abort();
    return 0;
}
