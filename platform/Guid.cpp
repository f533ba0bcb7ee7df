/*
 * Makes version 4 GUIDs from a per-thread generator, and converts GUIDs to and from the braced
 * upper-case text and the 16-byte little-endian layout, which GUIDToBytes and GUIDFromBytes write
 * and read in mirror order.
 */
#include "Guid.h"

#include "HexText.h"
#include "SysUtils.h"

#include <cstring>
#include <random>

TGUID CreateGUID() {
    // Each thread seeds its own generator once, from eight random_device words, so threads share
    // no state and need no lock.
    thread_local std::mt19937_64 gen([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    uint8_t b[16];
    uint64_t a = gen(), c = gen();
    std::memcpy(b, &a, 8);
    std::memcpy(b + 8, &c, 8);
    TGUID g = GUIDFromBytes(b);
    // Sets the version nibble to 4 and the variant's top two bits to 10, as RFC 4122 requires; the
    // other 122 bits stay random.
    g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
    return g;
}

std::string GUIDToString(const TGUID& g) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = "{";
    auto put = [&](uint64_t v, int digits) {
        for (int k = digits - 1; k >= 0; --k)
            s += hex[(v >> (4 * k)) & 0xF];
    };
    put(g.D1, 8);
    s += '-';
    put(g.D2, 4);
    s += '-';
    put(g.D3, 4);
    s += '-';
    put(g.D4[0], 2);
    put(g.D4[1], 2);
    s += '-';
    for (int k = 2; k < 8; ++k)
        put(g.D4[k], 2);
    s += '}';
    return s;
}

bool TryStringToGUID(std::string_view t, TGUID& out) {
    // 38 characters are the two braces, 32 digits and four hyphens at 9, 14, 19 and 24.
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
        return false;
    size_t i = 1;
    bool ok = true;
    auto take = [&](int digits) {
        uint64_t v = 0;
        for (int k = 0; k < digits; ++k, ++i) {
            // Steps over the hyphen after a group; the hyphens' positions were checked above.
            if (i == 9 || i == 14 || i == 19 || i == 24)
                ++i;
            int d = HexDigitValue(t[i]);
            // A bad digit marks failure, but parsing goes on; d & 0xF keeps v defined, and out is
            // left untouched.
            if (d < 0)
                ok = false;
            v = (v << 4) | static_cast<uint64_t>(d & 0xF);
        }
        return v;
    };
    TGUID g;
    g.D1 = static_cast<uint32_t>(take(8));
    g.D2 = static_cast<uint16_t>(take(4));
    g.D3 = static_cast<uint16_t>(take(4));
    for (auto& b : g.D4)
        b = static_cast<uint8_t>(take(2));
    if (!ok)
        return false;
    out = g;
    return true;
}

TGUID StringToGUID(std::string_view text) {
    TGUID g;
    if (!TryStringToGUID(text, g))
        throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
    return g;
}

bool IsEqualGUID(const TGUID& a, const TGUID& b) {
    return a == b;
}

void GUIDToBytes(const TGUID& g, uint8_t out[16]) {
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<uint8_t>(g.D1 >> (8 * k));
    out[4] = static_cast<uint8_t>(g.D2), out[5] = static_cast<uint8_t>(g.D2 >> 8);
    out[6] = static_cast<uint8_t>(g.D3), out[7] = static_cast<uint8_t>(g.D3 >> 8);
    std::memcpy(out + 8, g.D4, 8);
}

TGUID GUIDFromBytes(const uint8_t in[16]) {
    TGUID g;
    // Read little-endian whatever the host's byte order: bytes 00 01 02 03 give D1 = 0x03020100.
    for (int k = 0; k < 4; ++k)
        g.D1 |= static_cast<uint32_t>(in[k]) << (8 * k);
    g.D2 = static_cast<uint16_t>(in[4] | (in[5] << 8));
    g.D3 = static_cast<uint16_t>(in[6] | (in[7] << 8));
    std::memcpy(g.D4, in + 8, 8);
    return g;
}
