/*
 * Tests the binary helpers that read and write the wire forms of strings, decimals and variants,
 * checking exact bytes through Hex and ToHex and errors through Raised, which gives "class: text"
 * or "" when nothing is thrown. Most tests are tables of cases run in one loop, each failure
 * tagged with the case's name. VariantToBinary writes a variant as a four-byte little-endian type
 * code followed by its payload, and BinaryToVariant reads it back. The tests pin both directions,
 * the rounding of currency, and the refusal of lengths and nestings that the remaining bytes
 * cannot hold.
 */
#include "SerializerTestUtil.h"
#include "uROBinaryHelpers.h"
#include "uROStreamSerializer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {} // namespace

TEST(BinaryHelpers, LengthPrefixedStringReads) {
    // Each input is a four-byte little-endian length then its bytes; maxLength -1 sets no maximum.
    // Zero and negative lengths both read as "" with the position after the four length bytes, 257
    // against a maximum of 256 fails once the length is read, and a length past what remains fails
    // at position 4, even at 0x7FFFFFFF.
    struct Case {
        const char* what;
        std::string bytes;
        int maxLength;
        const char* expected; // value, or "!class: text"
        int64_t positionAfter;
    } cases[] = {
        {"name", Hex("03 00 00 00") + "Bin", 256, "Bin", 7},
        {"zero length", Hex("00 00 00 00 41"), 256, "", 4},
        {"negative length", Hex("FE FF FF FF 41"), 256, "", 4},
        {"257 over 256", Hex("01 01 00 00") + std::string(257, 'a'), 256,
         "!EROException: Stream read error: Invalid string length \"257\"", 4},
        {"three bytes for the length", Hex("01 00 00"), 256, "!EROException: Unexpected end of stream.", 3},
        {"runs past the end", Hex("05 00 00 00") + "ab", -1, "!EROException: Unexpected end of stream.", 4},
        {"huge without maximum", Hex("FF FF FF 7F") + "ab", -1, "!EROException: Unexpected end of stream.",
         4},
    };
    for (auto& c : cases) {
        TROBinaryMemoryStream s(c.bytes);
        std::string v;
        std::string err = Raised([&] { v = ReadStringFromStream(s, c.maxLength); });
        // Without an error err is "", so err + v compares the value alone, and an unexpected error
        // shows up in the failure text.
        if (c.expected[0] == '!') {
            EXPECT_EQ(err, c.expected + 1) << c.what;
        } else {
            EXPECT_EQ(err + v, c.expected) << c.what;
        }
        // Position 3 in the three-byte case shows that the cut-short length read used up what was
        // there.
        EXPECT_EQ(s.Position(), c.positionAfter) << c.what;
    }
}

TEST(BinaryHelpers, OptionalTrailingStringOnlyWhenItEndsTheStream) {
    // The string is read only when its length ends exactly at the stream's end, and otherwise the
    // position is left at the start. For "last item", start 1 plus 4 length bytes plus 2 gives 7,
    // the stream's size; "only a length" fails because one byte remains after it.
    struct Case {
        const char* what;
        std::string bytes;
        int64_t start;
        const char* value;
        int64_t positionAfter;
    } cases[] = {
        {"stream ends after the previous item", Hex("AA"), 1, "", 1},
        {"last item is the string", Hex("AA 02 00 00 00") + "ok", 1, "ok", 7},
        {"string overshoots the end", Hex("AA 09 00 00 00") + "ok", 1, "", 1},
        {"string ends before the stream does", Hex("AA 01 00 00 00") + "ok", 1, "", 1},
        {"only a length", Hex("AA 00 00 00 00 01"), 1, "", 1},
        {"three bytes left", Hex("AA 01 00 00"), 1, "", 1},
    };
    for (auto& c : cases) {
        TROBinaryMemoryStream s(c.bytes);
        s.SetPosition(c.start);
        EXPECT_EQ(ReadOptionalUTF8String(s), c.value) << c.what;
        EXPECT_EQ(s.Position(), c.positionAfter) << c.what;
    }
}

TEST(BinaryHelpers, DecimalLayoutAndText) {
    TDecimal d = StringToDecimal("-12.345");
    uint8_t b[16];
    DecimalToBytes(d, b);
    // -12.345 is magnitude 12345, 0x3039, stored little-endian from byte 0, with the scale 3 in
    // byte 14 and the sign bit 0x80 in byte 15.
    EXPECT_EQ(ToHex(std::string((char*)b, 16)), "39 30 00 00 00 00 00 00 00 00 00 00 00 00 03 80");
    EXPECT_EQ(DecimalToString(d, '.'), "-12.345");

    // A comma that is not the separator is skipped, digits after a second separator still count
    // toward the scale ("1.2.3" is 123 at scale 2), empty text is zero, and a trailing minus makes
    // the value negative.
    struct Case {
        const char* text;
        uint64_t magnitude;
        int scale;
        bool negative;
    } cases[] = {
        {"1,234.5", 12345, 1, false}, {"-0.50", 50, 2, true}, {"", 0, 0, false},
        {"1.2.3", 123, 2, false}, // later separators ignored
        {"5-", 5, 0, true},
    };
    for (auto& c : cases) {
        TDecimal v = StringToDecimal(c.text, '.');
        EXPECT_EQ(uint64_t(v.Magnitude()), c.magnitude) << c.text;
        EXPECT_EQ(v.Scale(), c.scale) << c.text;
        EXPECT_EQ(v.IsNegative(), c.negative) << c.text;
    }
    // 79228162514264337593543950335 is 2^96 - 1, the largest magnitude 96 bits hold; one more is
    // out of range.
    EXPECT_EQ(DecimalToString(StringToDecimal("79228162514264337593543950335")),
              "79228162514264337593543950335");
    EXPECT_EQ(
        Raised([] { StringToDecimal("79228162514264337593543950336"); }),
        "EROBinaryConversionException: Decimal value \"79228162514264337593543950336\" is out of range");
    // A fraction of 29 digits goes past the scale the form allows; 28 digits do not.
    EXPECT_EQ(Raised([] { StringToDecimal("0." + std::string(29, '1')); }).substr(0, 29),
              "EROBinaryConversionException:");
    EXPECT_EQ(Raised([] { StringToDecimal("0." + std::string(28, '1')); }), "");
}

TEST(BinaryHelpers, DecimalAndBcdVariants) {
    TDecimal d = StringToDecimal("-1.25");
    // A decimal variant is a byte array of 16 bytes (high bound 15); an array of 15 bytes is not
    // taken as a decimal.
    Variant v = DecimalToVariant(d);
    EXPECT_EQ(v.VarType(), varArray | varByte);
    EXPECT_EQ(VarArrayHighBound(v, 1), 15);
    TDecimal back;
    ASSERT_TRUE(VariantIsDecimal(v, back));
    EXPECT_EQ(back, d);
    EXPECT_FALSE(VariantIsDecimal(Variant::ByteArray(std::vector<uint8_t>(15)), back));
    // Null converts to the zero decimal and to NullBcd; text may use a comma, as "3,5" reads as
    // 3.5.
    EXPECT_EQ(VariantToDecimal(Variant::Null()), TDecimal{});
    EXPECT_EQ(DecimalToString(VariantToDecimal(Variant("3,5"))), "3.5");
    EXPECT_EQ(DecimalToString(VariantToDecimal(Variant(2.25))), "2.25");
    EXPECT_EQ(DecimalToString(VariantToDecimal(Variant(StrToBcd("-7.5")))), "-7.5");
    EXPECT_EQ(BcdToStr(VariantToBcd(v)), "-1.25");
    EXPECT_EQ(VariantToBcd(Variant::Null()), NullBcd);
    EXPECT_EQ(BcdToStr(VariantToBcd(Variant("12.5"))), "12.5");
    // BcdToVariant with true gives the decimal byte-array form, with false an FMTBcd variant.
    EXPECT_EQ(BcdToVariant(StrToBcd("1.25"), true), DecimalToVariant(StringToDecimal("1.25")));
    EXPECT_EQ(BcdToVariant(StrToBcd("1.25"), false).VarType(), varFMTBcd);
    EXPECT_EQ(DecimalVariantToString(v), "-1.25");
    EXPECT_EQ(DecimalVariantToString(Variant(int32_t(4))), "4");
    EXPECT_THROW(VariantToBcd(Variant("abc")), EBcdException);
}

TEST(BinaryHelpers, VariantElementEncoding) {
    // Text types carry a four-byte length then UTF-8 bytes, so "é" is 02 00 00 00 C3 A9. A byte
    // array is code 0x2011, varArray with varByte, then its count; the nested case is code 0x200C
    // with bounds -1..-1, holding an integer array with bounds 0..0 whose element carries its own
    // code 03.
    struct Case {
        Variant v;
        const char* hex;
    } cases[] = {
        {Variant(true), "0B 00 00 00 01"}, // one byte here, four in the stream serializer
        {Variant(false), "0B 00 00 00 00"},
        {Variant::OleStr(u"é"), "08 00 00 00 02 00 00 00 C3 A9"},
        {Variant("x"), "00 01 00 00 01 00 00 00 78"},
        {Variant(1.5f), "04 00 00 00 00 00 C0 3F"},
        {Variant::Error(), "0A 00 00 00"},
        {Variant::ByteArray({7, 8}), "11 20 00 00 02 00 00 00 07 08"},
        {[] {
             Variant a = VarArrayCreate(-1, -1, varVariant);
             a.ArrayPut(-1, VarArrayCreate(0, 0, varInteger));
             return a;
         }(),
         "0C 20 00 00 FF FF FF FF FF FF FF FF 03 20 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"},
    };
    for (auto& c : cases) {
        auto s = VariantToBinary(c.v);
        // VariantToBinary hands back the stream rewound to 0, ready for BinaryToVariant.
        EXPECT_EQ(s->Position(), 0);
        EXPECT_EQ(ToHex(Contents(*s)), c.hex) << VarTypeAsText(c.v.VarType());
        Variant back = BinaryToVariant(*s);
        // A single is written as four bytes but read back as a double, so only its value is
        // compared.
        if (c.v.VarType() == varSingle) {
            EXPECT_EQ(back, Variant(1.5));
        } else {
            EXPECT_EQ(back, c.v) << VarTypeAsText(c.v.VarType());
        }
    }
}

TEST(BinaryHelpers, VariantErrors) {
    // The errors tell a form that cannot be right ("Invalid binary format") from a payload cut
    // short by the stream's end ("Unexpected end of stream."). Code 14 is refused on writing yet
    // read, as the short decimal case shows; E7 03 is code 999, and three bytes cannot hold a code
    // at all.
    struct Case {
        const char* what;
        std::function<void()> fn;
        const char* error;
    } cases[] = {
        {"decimal code is not written here", [] { VariantToBinary(Variant(StringToDecimal("1"))); },
         "EROBinaryConversionException: Unsupported variant type \"14\""},
        {"unknown code read",
         [] {
             TROBinaryMemoryStream s(Hex("E7 03 00 00"));
             BinaryToVariant(s);
         },
         "EROBinaryConversionException: Unsupported variant type \"999\""},
        {"too short",
         [] {
             TROBinaryMemoryStream s(Hex("0B 00 00"));
             BinaryToVariant(s);
         },
         "EROBinaryConversionException: Invalid binary format for a variant"},
        {"not an array", [] { CheckVariantArray(Variant(int32_t(1))); },
         "EROBinaryConversionException: Variant must be Array, but is 3"},
        {"two dimensions",
         [] {
             CheckVariantArray(Variant::CreateArray({{0, 1}, {0, 1}}, varVariant));
         },
         "EROBinaryConversionException: Variant Array DimCount must be 1 but is 2"},
        {"byte count past the end",
         [] {
             TROBinaryMemoryStream s(Hex("05 00 00 00 01"));
             ReadByteArrayVariant(s);
         },
         "EROBinaryConversionException: Invalid binary format for a variant"},
        {"negative byte count",
         [] {
             TROBinaryMemoryStream s(Hex("FF FF FF FF"));
             ReadByteArrayVariant(s);
         },
         "EROBinaryConversionException: Invalid binary format for a variant"},
        {"bounds past the end",
         [] {
             TROBinaryMemoryStream s(Hex("00 00 00 80 FF FF FF 7F"));
             ReadVariantArray(s, varVariant);
         },
         "EROBinaryConversionException: Invalid binary format for a variant"},
        {"high below low",
         [] {
             TROBinaryMemoryStream s(Hex("05 00 00 00 00 00 00 00"));
             ReadVariantArray(s, varVariant);
         },
         "EROBinaryConversionException: Invalid binary format for a variant"},
        {"date beyond the calendar in a text array",
         [] {
             TROBinaryMemoryStream s(Hex("00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 00 00 F0 7F"));
             ReadVariantArray(s, varString);
         },
         "EConvertError: Invalid date and time value"},
        {"short payload",
         [] {
             TROBinaryMemoryStream s(Hex("14 00 00 00 01 02"));
             BinaryToVariant(s);
         },
         "EROException: Unexpected end of stream."},
        {"short decimal",
         [] {
             TROBinaryMemoryStream s(Hex("0E 00 00 00 01 02 03 04"));
             BinaryToVariant(s);
         },
         "EROException: Unexpected end of stream."},
    };
    for (auto& c : cases)
        EXPECT_EQ(Raised(c.fn), c.error) << c.what;

    // Code 9 built by hand as four bytes: the reader names it unsupported.
    TROBinaryMemoryStream dispatch;
    uint8_t code[4] = {9, 0, 0, 0};
    dispatch.WriteBuffer(code, 4);
    dispatch.SetPosition(0);
    EXPECT_EQ(Raised([&] { BinaryToVariant(dispatch); }),
              "EROBinaryConversionException: Unsupported variant type \"9\"");
}

TEST(BinaryHelpers, DeeplyNestedArraysAreRefusedNotRecursedIntoWithoutEnd) {
    std::string one = Hex("0C 20 00 00 00 00 00 00 00 00 00 00"); // array of one element, the next array
    // 100000 nested levels must fail with the format error rather than be recursed into;
    // MaxVariantArrayDepth - 1 arrays around an empty variant still read.
    std::string bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += one;
    bytes += Hex("00 00 00 00");
    TROBinaryMemoryStream s(bytes);
    EXPECT_EQ(Raised([&] { BinaryToVariant(s); }),
              "EROBinaryConversionException: Invalid binary format for a variant");

    std::string ok;
    for (int i = 0; i < MaxVariantArrayDepth - 1; ++i)
        ok += one;
    ok += Hex("00 00 00 00");
    TROBinaryMemoryStream t(ok);
    EXPECT_EQ(Raised([&] { BinaryToVariant(t); }), "");
}

TEST(BinaryHelpers, ByteArrayRoutines) {
    // StreamToByteArrayVariant takes the bytes from the current position to the end, here 02 03
    // after position 1.
    TROBinaryMemoryStream s(Hex("01 02 03"));
    s.SetPosition(1);
    Variant v = StreamToByteArrayVariant(s);
    EXPECT_EQ(v, Variant::ByteArray({2, 3}));
    TROBinaryMemoryStream out;
    // An empty variant writes nothing to the stream.
    ByteArrayVariantToStream(Variant(), out);
    EXPECT_EQ(out.Size(), 0);
    ByteArrayVariantToStream(v, out);
    EXPECT_EQ(ToHex(Contents(out)), "02 03");

    std::string text = "keep";
    // An empty variant leaves the text as it was; a wide string gives its UTF-16 bytes, 41 00 for
    // "A", and a byte array its bytes.
    VariantToByteString(text, Variant());
    EXPECT_EQ(text, "keep");
    VariantToByteString(text, Variant(u"A"));
    EXPECT_EQ(ToHex(text), "41 00");
    VariantToByteString(text, Variant::ByteArray({0x61}));
    EXPECT_EQ(text, "a");
    // VariantToAnsiString makes an integer its decimal text and, like VariantToByteString, leaves
    // the text alone for an empty variant.
    VariantToAnsiString(text, Variant(int32_t(12)));
    EXPECT_EQ(text, "12");
    VariantToAnsiString(text, Variant());
    EXPECT_EQ(text, "12");
}

// A currency array holds amounts: an element that arrives, or is put, as a double, a single or a
// text is rounded to the nearest 1/10000 (0.29 is 54 0B, 2900 units; never the 2899 of a cut
// fraction), whichever reader takes the array.
TEST(BinaryHelpers, CurrencyArrayElementsAreRoundedToTheNearestUnit) {
    // 0.29 is 2900 units, 0x0B54, written 54 0B; -0.28995 is -2899.5 units and is rounded to
    // -2900, F4AC in two's complement; 0.00006f is about 0.6 units and becomes 1.
    Variant put = VarArrayCreate(0, 2, varCurrency);
    put.ArrayPut(0, Variant(0.29));
    put.ArrayPut(1, Variant(std::string("-0.28995")));
    put.ArrayPut(2, Variant(0.00006f));
    const char* written = "06 20 00 00 00 00 00 00 02 00 00 00 "
                          "06 00 00 00 54 0B 00 00 00 00 00 00 "
                          "06 00 00 00 AC F4 FF FF FF FF FF FF "
                          "06 00 00 00 01 00 00 00 00 00 00 00";
    // Each element is written as currency, code 06 with its eight-byte scaled value, under an
    // array header of code 0x2006 and bounds 0..2.
    EXPECT_EQ(ToHex(Contents(*VariantToBinary(put))), written);

    // The same amounts as a double, a text and a single.
    const std::string arrived = Hex("06 20 00 00 00 00 00 00 02 00 00 00 "
                                    "05 00 00 00 8F C2 F5 28 5C 8F D2 3F "
                                    "00 01 00 00 08 00 00 00") +
                                "-0.28995" + Hex("04 00 00 00 54 74 94 3E");
    // The arrived array keeps the currency array header, but its elements come as code 05
    // (double), 0x100 (text of 8 bytes) and 04 (single); both readers must turn each into currency
    // of these units.
    const std::vector<int64_t> units = {2900, -2900, 2900};
    struct Reader {
        const char* name;
        std::function<Variant(TStream&)> read;
    } readers[] = {
        {"whole variant", [](TStream& s) { return BinaryToVariant(s); }},
        {"stream serializer",
         [](TStream& s) {
             TROStreamSerializer ser(&s);
             Variant v;
             ser.Read("", &TypeInfo_Variant, &v);
             return v;
         }},
    };
    // A fresh stream for each reader, since a read consumes it.
    for (const Reader& r : readers) {
        TROBinaryMemoryStream s(arrived);
        Variant v = r.read(s);
        ASSERT_EQ(v.VarType(), varArray | varCurrency) << r.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(v.ArrayGet(i).VarType(), varCurrency) << r.name << " " << i;
            EXPECT_EQ(v.ArrayGet(i).AsCurrency().Scaled, units[size_t(i)]) << r.name << " " << i;
        }
    }
}

// Every code of the element encoding: its bytes, and what a reader makes of them.
TEST(BinaryHelpers, EveryElementCodeItsBytesAndWhatComesBack) {
    // A UString array with an empty last element and a text array whose only bound is 5, to pin
    // empty lengths and a low bound other than 0.
    Variant strings = VarArrayCreate(0, 1, varUString);
    strings.ArrayPut(0, Variant(u"é"));
    strings.ArrayPut(1, Variant(u""));
    Variant texts = VarArrayCreate(5, 5, varString);
    texts.ArrayPut(5, Variant("ab"));
    // Most values come back unchanged, but an error is written with no payload and reads back as
    // 0x80020004 whatever code it had, an unsigned 32-bit value comes back as the int32 of the
    // same bits, and a single comes back as a double.
    struct Case {
        Variant in;
        const char* hex;
        Variant back;
    } cases[] = {
        {Variant(), "00 00 00 00", Variant()},
        {Variant::Null(), "01 00 00 00", Variant::Null()},
        {Variant(int16_t(-2)), "02 00 00 00 FE FF", Variant(int16_t(-2))},
        {Variant(int32_t(-2)), "03 00 00 00 FE FF FF FF", Variant(int32_t(-2))},
        {Variant(-1.5f), "04 00 00 00 00 00 C0 BF", Variant(-1.5)},
        {Variant(-1.5), "05 00 00 00 00 00 00 00 00 00 F8 BF", Variant(-1.5)},
        {Variant(Currency{-2900}), "06 00 00 00 AC F4 FF FF FF FF FF FF", Variant(Currency{-2900})},
        {Variant::Date(2.5), "07 00 00 00 00 00 00 00 00 00 04 40", Variant::Date(2.5)},
        {Variant::OleStr(u"é"), "08 00 00 00 02 00 00 00 C3 A9", Variant::OleStr(u"é")},
        {Variant::Error(7), "0A 00 00 00", Variant::Error(0x80020004u)},
        {Variant(true), "0B 00 00 00 01", Variant(true)},
        {Variant(int8_t(-2)), "10 00 00 00 FE", Variant(int8_t(-2))},
        {Variant(uint8_t(0xFE)), "11 00 00 00 FE", Variant(uint8_t(0xFE))},
        {Variant(uint16_t(0xFFFE)), "12 00 00 00 FE FF", Variant(uint16_t(0xFFFE))},
        {Variant(uint32_t(0xFFFFFFFE)), "13 00 00 00 FE FF FF FF", Variant(int32_t(-2))},
        {Variant(int64_t(-2)), "14 00 00 00 FE FF FF FF FF FF FF FF", Variant(int64_t(-2))},
        {Variant(std::string("\xFF")), "00 01 00 00 01 00 00 00 FF", Variant(std::string("\xFF"))},
        {Variant(u"é"), "02 01 00 00 02 00 00 00 C3 A9", Variant(u"é")},
        {Variant::ByteArray({}), "11 20 00 00 00 00 00 00", Variant::ByteArray({})},
        {strings, "02 21 00 00 00 00 00 00 01 00 00 00 02 01 00 00 02 00 00 00 C3 A9 02 01 00 00 00 00 00 00",
         strings},
        {texts, "00 21 00 00 05 00 00 00 05 00 00 00 00 01 00 00 02 00 00 00 61 62", texts},
    };
    for (auto& c : cases) {
        auto s = VariantToBinary(c.in);
        const std::string name = VarTypeAsText(c.in.VarType());
        EXPECT_EQ(ToHex(Contents(*s)), c.hex) << name;
        Variant back = BinaryToVariant(*s);
        EXPECT_EQ(back.VarType(), c.back.VarType()) << name;
        EXPECT_EQ(back, c.back) << name;
        // The reader must consume exactly the bytes that were written.
        EXPECT_EQ(s->Position(), s->Size()) << name;
    }
}

// The bounds of what a reader takes: every length is checked against what remains, at it and
// one past it, and arrays nest at most MaxVariantArrayDepth deep.
TEST(BinaryHelpers, ArrayLengthsAreCheckedAgainstWhatRemains) {
    const std::string invalid = "EROBinaryConversionException: Invalid binary format for a variant";
    // Builds a variant-array header with low bound 0 and high bound count - 1, copying the int32
    // in host byte order, which gives the little-endian form on a little-endian machine, followed
    // by count copies of element.
    auto arrayOf = [](int count, const std::string& element) {
        std::string b = Hex("0C 20 00 00 00 00 00 00");
        int32_t high = count - 1;
        b.append(reinterpret_cast<const char*>(&high), 4);
        for (int i = 0; i < count; ++i)
            b += element;
        return b;
    };
    const std::string empty = Hex("00 00 00 00");
    // "two elements in seven" keeps the 12 header bytes plus 7 of the 8 the two empty elements
    // need; byte counts are checked the same way, while a text length one past the end fails as an
    // end of stream instead.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error; // "" when it reads
    } cases[] = {
        {"two elements of four bytes in eight", arrayOf(2, empty), ""},
        {"two elements in seven bytes", arrayOf(2, empty).substr(0, 12 + 7), invalid.c_str()},
        {"three bytes in three", Hex("11 20 00 00 03 00 00 00 01 02 03"), ""},
        {"four bytes in three", Hex("11 20 00 00 04 00 00 00 01 02 03"), invalid.c_str()},
        {"a text length one past the end", Hex("00 01 00 00 03 00 00 00 61 62"),
         "EROException: Unexpected end of stream."},
        {"a text length at the end", Hex("00 01 00 00 02 00 00 00 61 62"), ""},
    };
    for (const Case& c : cases) {
        TROBinaryMemoryStream s(c.bytes);
        EXPECT_EQ(Raised([&] { BinaryToVariant(s); }), c.error) << c.what;
    }

    // Nesting: MaxVariantArrayDepth arrays inside each other read, one more does not.
    const std::string one = Hex("0C 20 00 00 00 00 00 00 00 00 00 00");
    // Exactly MaxVariantArrayDepth nested arrays read and one more is refused, which marks the
    // limit that the 100000-level test relies on.
    for (int depth : {MaxVariantArrayDepth, MaxVariantArrayDepth + 1}) {
        std::string bytes;
        for (int i = 0; i < depth; ++i)
            bytes += one;
        TROBinaryMemoryStream s(bytes + empty);
        EXPECT_EQ(Raised([&] { BinaryToVariant(s); }), depth > MaxVariantArrayDepth ? invalid : "") << depth;
    }
}
