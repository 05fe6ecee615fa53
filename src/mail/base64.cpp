// Base64 (standard alphabet, '=' padding) for the mail client.
#include "korvane.h"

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

std::string base64_encode(unsigned char const* bytes, unsigned int len) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((len + 2) / 3 * 4, '=');
    char* o = &out[0];
    unsigned int i = 0;
    for (; i + 3 <= len; i += 3) {
        const unsigned int v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    if (i < len) {  // one or two bytes left: padded with zero bits
        const unsigned int v = (unsigned(bytes[i]) << 16) | (i + 1 < len ? unsigned(bytes[i + 1]) << 8 : 0u);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        if (i + 1 < len) *o++ = alphabet[(v >> 6) & 63];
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
