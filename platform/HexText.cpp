/*
 * Converts between hexadecimal text and raw bytes: HexToBin parses digit pairs through
 * HexDigitValue, and BinToHex writes each byte as two upper-case digits.
 */
#include "HexText.h"

#include <cstdint>

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool HexToBin(std::string_view hex, std::string& out) {
    if (hex.size() % 2 != 0)
        return false;
    // Bytes are decoded into a local string, so out is touched only once every pair has parsed.
    std::string bytes(hex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        int hi = HexDigitValue(hex[2 * i]), lo = HexDigitValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<char>(hi << 4 | lo);
    }
    out = std::move(bytes);
    return true;
}

std::string BinToHex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // The byte is taken as unsigned, so b >> 4 stays in 0–15 even above 127; for example 0xE9
        // gives "E9".
        auto b = static_cast<uint8_t>(c);
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}
