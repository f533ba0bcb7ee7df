// What a hostile peer sends: texts of about 1 MiB in the shapes that are costly to show, and small
// PNG files whose pixels are large.
#pragma once

#include "ChatHandOver.h"
#include "Unicode.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

struct HostileText {
    const char* name;
    std::string text;
};

inline std::string Repeated(const std::string& unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// One unbroken word, 131,072 lines, directions mixed at every letter, distinct CJK characters, and
// one letter under 524,287 combining marks.
inline const std::vector<HostileText>& HostileTexts() {
    static const std::vector<HostileText> texts = [] {
        std::string cjk;
        for (char32_t c = 0; cjk.size() + 3 <= kMaxTextBytes; ++c)
            AppendUTF8(cjk, 0x4E00 + c % 0x5000);
        return std::vector<HostileText>{
            {"one word", std::string(kMaxTextBytes, 'a')},
            {"131072 lines", Repeated("a\n", 131072)},
            {"directions mixed", Repeated("a\xD7\x90", kMaxTextBytes / 3)},
            {"CJK", cjk},
            {"524287 marks on one letter", "a" + Repeated("\xCC\x81", 524287)},
        };
    }();
    return texts;
}

// width x height of black RGB, deflated row by row: a full decode takes width x height x 4 bytes
// while the file takes a few hundred kilobytes.
inline QByteArray LargeBlackPng(uint32_t width, uint32_t height) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    auto put32 = [](QByteArray& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += char((v >> (24 - 8 * i)) & 0xFF);
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        put32(out, uint32_t(data.size()));
        const QByteArray typed = QByteArray(type, 4) + data;
        out += typed;
        put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
    };
    QByteArray header;
    put32(header, width);
    put32(header, height);
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    chunk("IHDR", header);

    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<unsigned char> row(1 + size_t(width) * 3, 0), buf(1 << 16);
    QByteArray idat;
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = row.data();
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<const char*>(buf.data()), qsizetype(buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}
