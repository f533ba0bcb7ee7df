/*
 * Tests the compression wrappers: round trips in both formats, the fixed gzip header, the zlib
 * header byte, the inclusive output cap on inflation, refusal of corrupt, truncated or mismatched
 * input, and inflation into a stream whose growth callback hears of each growth before it is made.
 */
#include "ZLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

TEST(ZLib, RoundTripsBothFormats) {
    std::string data;
    // A repeating seven-letter pattern of 100000 bytes compresses well, so each packed form must
    // come out smaller than the input.
    for (int i = 0; i < 100000; ++i)
        data += char('a' + i % 7);
    for (auto f : {TZFormat::zlib, TZFormat::gzip}) {
        std::string packed = ZCompressBytes(data, f);
        EXPECT_LT(packed.size(), data.size());
        EXPECT_EQ(ZDecompressBytes(packed, f, data.size()), data);
    }
    // Empty input still yields a complete gzip stream, which inflates back to nothing under a cap
    // of 0.
    EXPECT_EQ(ZDecompressBytes(ZCompressBytes("", TZFormat::gzip), TZFormat::gzip, 0), "");
}

TEST(ZLib, GzipHeaderHasTimeZeroAndNoName) {
    std::string packed = ZCompressBytes("abc", TZFormat::gzip);
    // 1f 8b, deflate, no flags, mtime 0, then xfl and os.
    ASSERT_GE(packed.size(), 10u);
    EXPECT_EQ(packed.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(uint8_t(packed[0 + 1]), 0x8b);
}

TEST(ZLib, ZlibFormatStartsWith78) {
    EXPECT_EQ(uint8_t(ZCompressBytes("abc", TZFormat::zlib)[0]), 0x78);
}

TEST(ZLib, InflationStopsAtTheCap) {
    // One mebibyte of one repeated byte: a cap one byte short must raise, while a cap equal to the
    // size succeeds, so the cap is inclusive.
    std::string packed = ZCompressBytes(std::string(1 << 20, 'x'), TZFormat::gzip);
    EXPECT_THROW(ZDecompressBytes(packed, TZFormat::gzip, (1 << 20) - 1), EZDecompressionError);
    EXPECT_EQ(ZDecompressBytes(packed, TZFormat::gzip, 1 << 20).size(), size_t(1) << 20);
}

TEST(ZLib, CorruptOrTruncatedInputRaises) {
    std::string packed = ZCompressBytes("hello hello hello", TZFormat::gzip);
    // Dropping the last three bytes cuts into the gzip trailer, so the stream ends early and must
    // raise.
    EXPECT_THROW(ZDecompressBytes(packed.substr(0, packed.size() - 3), TZFormat::gzip, 1000),
                 EZDecompressionError);
    EXPECT_THROW(ZDecompressBytes("not gzip at all", TZFormat::gzip, 1000), EZDecompressionError);
    // A valid gzip stream read as zlib must fail too, since the two formats start with different
    // headers.
    EXPECT_THROW(ZDecompressBytes(packed, TZFormat::zlib, 1000), EZDecompressionError);
    try {
        // Ten bytes that form no gzip header; the raised error must report its own class name.
        ZDecompressBytes("xxxxxxxxxx", TZFormat::gzip, 10);
    } catch (const EZDecompressionError& e) {
        EXPECT_STREQ(e.className(), "EZDecompressionError");
    }
}

TEST(ZLib, InflatesIntoAStreamThatGrowsOnlyWithTheOutputAndNeverPastTheCap) {
    const std::string data(1 << 20, 'x');
    const std::string packed = ZCompressBytes(data, TZFormat::gzip);
    TMemoryStream out;
    uint64_t reserved = 0;
    // The callback sums every growth the stream announces, which must add up to the output size
    // exactly.
    ZDecompressToStream(packed, TZFormat::gzip, data.size(), out, [&](uint64_t more) { reserved += more; });
    EXPECT_EQ(out.Size(), int64_t(data.size()));
    EXPECT_EQ(out.Position(), out.Size());
    EXPECT_EQ(reserved, data.size()); // every growth told first, none past the output
    EXPECT_EQ(std::memcmp(out.Memory(), data.data(), data.size()), 0);

    TMemoryStream tooSmall;
    EXPECT_THROW(ZDecompressToStream(packed, TZFormat::gzip, data.size() - 1, tooSmall),
                 EZDecompressionError);
    TMemoryStream refused;
    // An exception from the growth callback propagates unchanged, and the stream has taken no
    // memory, so growth is announced before it is made.
    EXPECT_THROW(ZDecompressToStream(packed, TZFormat::gzip, data.size(), refused,
                                     [](uint64_t) { throw std::runtime_error("no more"); }),
                 std::runtime_error);
    EXPECT_EQ(refused.Capacity(), 0);
}
