// Helpers of the table tests: hex byte vectors and the messenger's friend table.
#pragma once

#include "MemoryTable.h"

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

// The 80-byte head of friendlist.txt: version, the five definitions, no field list.
inline const std::string kFriendHead = Hex("04 00 05 00"
                                           "05 00 'IPstr' 01 00 28 00 00 00 00 00"
                                           "05 00 'cname' 01 00 28 00 00 00 00 00"
                                           "05 00 'count' 03 00 00 00 00 00 00 00"
                                           "06 00 'status' 03 00 00 00 00 00 00 00"
                                           "03 00 'mid' 01 00 28 00 00 00 00 00"
                                           "00 00");
