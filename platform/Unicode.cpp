/*
 * Converts between UTF-8 bytes and UTF-16 code units. next decodes one sequence and puts tighter
 * bounds on the first continuation byte depending on the lead byte; UTF8Decode and IsValidUTF8
 * both drive it across the input. UTF8Encode joins surrogate pairs into code points and writes the
 * bytes through AppendUTF8. UTF8Prefix works on byte patterns alone, without decoding.
 */
#include "Unicode.h"

#include <cstdint>

namespace {

// U+FFFD, written for each malformed sequence on decode and each unpaired surrogate on encode.
constexpr char16_t kReplacement = 0xFFFD;

// Decodes one sequence at text[i]; returns the code point (or -1 when malformed) and advances i
// past the sequence, or past the longest valid start of it when malformed.
int32_t next(std::string_view s, size_t& i) {
    // Reads bytes as unsigned, so comparisons with 0x80 and above work whether char is signed or
    // not.
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i++);
    if (c < 0x80)
        return c;
    int len;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are excluded because they could only start overlong two-byte forms; continuation
    // bytes 80..BF and F5..FF as lead bytes fall through to -1.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 2, cp = c & 0x0F;
        // After E0 the next byte must be at least A0, which rejects overlong three-byte forms such
        // as E0 80 80.
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 3, cp = c & 0x07;
        // F0 needs at least 90 to reject overlong four-byte forms, and F4 allows at most 8F, which
        // keeps the result at or below U+10FFFF.
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 0; k < len; ++k) {
        // When input is truncated at the end, -1 is returned with i left past the bytes already
        // consumed.
        if (i >= s.size())
            return -1;
        uint8_t t = b(i);
        // A bad byte is not consumed, so it starts the next decode: E2 41 gives one U+FFFD
        // followed by 'A'.
        if (t < lo || t > hi)
            return -1;
        // Only the first continuation byte has narrowed bounds; later ones accept the full 80..BF.
        lo = 0x80, hi = 0xBF;
        cp = (cp << 6) | (t & 0x3F);
        ++i;
    }
    return static_cast<int32_t>(cp);
}

} // namespace

std::u16string UTF8Decode(std::string_view utf8) {
    std::u16string out;
    // An n-byte sequence yields at most n units, and a malformed sequence consumes at least one
    // byte, so this reserve is enough.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        int32_t cp = next(utf8, i);
        if (cp < 0) {
            out += kReplacement;
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string UTF8Encode(std::u16string_view s) {
    std::string out;
    // Each unit gives at most three bytes, and a surrogate pair of two units gives four.
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high surrogate followed by a low one is joined and both units are consumed: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUTF8(out, cp);
    }
    return out;
}

// The byte count depends on the code point's range; U+00E9 takes the two-byte branch and gives C3
// A9.
void AppendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUTF8(std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size())
        if (next(utf8, i) < 0)
            return false;
    return true;
}

std::string_view UTF8Prefix(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes)
        return utf8;
    // Example: "é" (C3 A9) with maxBytes 1 finds utf8[1] = A9, steps n back to 0, and returns an
    // empty prefix.
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the sequence that would be cut.
    while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80)
        --n;
    return utf8.substr(0, n);
}
