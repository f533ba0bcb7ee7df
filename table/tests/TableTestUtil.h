// Helpers of the table tests: hex byte vectors and the messenger's friend table.
#pragma once

#include "MemoryTable.h"

#include <gtest/gtest.h>

#include <string>

// "04 00 05 00" -> bytes; blanks and commas are ignored, 'text' gives the text's bytes.
inline std::string Hex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i < h.size();) {
        char c = h[i];
        if (c == ' ' || c == ',' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '\'') {
            size_t e = h.find('\'', i + 1);
            out += h.substr(i + 1, e - i - 1);
            i = e + 1;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

inline std::string ToHex(std::string_view b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty())
            s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Little-endian bytes of a u16 and an i32.
inline std::string U16(unsigned v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
inline std::string I32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return U16(u & 0xFFFF) + U16(u >> 16);
}
// A name as a table stream holds it, a definition (with precision, as from version 3 on) and a field
// entry of the field list.
inline std::string NameBytes(const std::string& n) {
    return U16(static_cast<unsigned>(n.size())) + n;
}
inline std::string Def(const std::string& name, unsigned type, unsigned size = 0, int32_t precision = 0) {
    return NameBytes(name) + U16(type) + U16(size) + I32(precision);
}
inline std::string Entry(const std::string& name, unsigned kind, unsigned type, unsigned size = 0) {
    return NameBytes(name) + U16(kind) + U16(type) + U16(size);
}

inline void DefineFriendTable(TMemoryTable& t) {
    t.FieldDefs().Add("IPstr", ftString, 40);
    t.FieldDefs().Add("cname", ftString, 40);
    t.FieldDefs().Add("count", ftInteger);
    t.FieldDefs().Add("status", ftInteger);
    t.FieldDefs().Add("mid", ftString, 40);
}

inline std::string SaveBytes(TMemoryTable& t, bool storeFields = true, bool storeAllData = true) {
    TMemoryStream m;
    t.SaveToStream(m, storeFields, storeAllData);
    return std::string(reinterpret_cast<const char*>(m.Memory()), m.Size());
}

inline void LoadBytes(TMemoryTable& t, const std::string& bytes, bool loadFields = true) {
    TConstMemoryStream m(bytes.data(), static_cast<int64_t>(bytes.size()));
    t.LoadFromStream(m, loadFields);
}

// What the table saves loads again into a table that saves the same bytes.
inline void ExpectSavesAndLoadsAgain(TMemoryTable& t) {
    const std::string saved = SaveBytes(t);
    TMemoryTable u("again");
    try {
        LoadBytes(u, saved);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "saved bytes do not load again: " << e.what() << "\n" << ToHex(saved);
        return;
    }
    EXPECT_EQ(ToHex(SaveBytes(u)), ToHex(saved));
}

// The 80-byte head of friendlist.txt: version, the five definitions, no field list.
inline const std::string kFriendHead = Hex("04 00 05 00"
                                           "05 00 'IPstr' 01 00 28 00 00 00 00 00"
                                           "05 00 'cname' 01 00 28 00 00 00 00 00"
                                           "05 00 'count' 03 00 00 00 00 00 00 00"
                                           "06 00 'status' 03 00 00 00 00 00 00 00"
                                           "03 00 'mid' 01 00 28 00 00 00 00 00"
                                           "00 00");
