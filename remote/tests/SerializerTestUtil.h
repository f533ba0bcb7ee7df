// Hex byte vectors and streams for the serializer tests.
#pragma once

#include "uROBinaryMemoryStream.h"

#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// "01 00 AB" -> the bytes (blanks ignored).
inline std::string Hex(std::string_view hex) {
    std::string out;
    int hi = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(char(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// The bytes as spaced upper-case hex.
inline std::string ToHex(std::string_view bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

inline std::string Contents(TMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// "class: text" of what fn raises, "" when it raises nothing.
inline std::string Raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return std::string(e.className()) + ": " + e.Message;
    }
    return "";
}
