/*
 * Tests TROStreamSerializer's binary format: each type is written to a memory stream and compared
 * with expected hex, and bytes are read back to check values, exact error texts and lengths
 * checked against the body before anything is allocated. Writer and Reader each pair a
 * TROBinaryMemoryStream with a serializer bound to it, and Hex, ToHex, Contents and Raised turn
 * bytes and exceptions into comparable text. AllTypes fixes one value per supported type and one
 * order of fields, which WriteAll, the round-trip test and the truncation test all share.
 * HugeStream, TCustomStruct and TTestDoubleArray exercise size limits, self-streaming structs and
 * array counts.
 */
#include "Extended.h"
#include "Guid.h"
#include "SerializerTestUtil.h"
#include "uROBinaryHelpers.h"
#include "uROStreamSerializer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// body is declared before ser, so it is constructed first and its address is ready when ser is
// initialised from it.
struct Writer {
    TROBinaryMemoryStream body;
    TROStreamSerializer ser{&body};
    std::string Bytes() { return Contents(body); }
};

// The serializer reads from body, which starts out holding exactly the given bytes.
struct Reader {
    explicit Reader(const std::string& bytes) : body(bytes) {}
    TROBinaryMemoryStream body;
    TROStreamSerializer ser{&body};
};

// A heap stream holding the bytes, in the owning form binary values are written from and read
// into.
std::unique_ptr<TROBinaryMemoryStream> StreamOf(const std::string& bytes) {
    return std::make_unique<TROBinaryMemoryStream>(bytes);
}

} // namespace

// ---- Encodings: what the writer produces is what the reader expects

TEST(StreamSerializer, EncodesEachTypeAsBareLittleEndianBytes) {
    // Fixed-size types are written as raw little-endian bytes (Word 0x1234 gives 34 12; Currency
    // 15000 is 0x3A98, so 98 3A), and strings as a 4-byte count followed by the data. The count is
    // in bytes for UTF8 and Ansi strings (é gives 2: C3 A9) and in UTF-16 units for wide strings
    // (é gives 1, 😀 gives 2 as a surrogate pair). A Boolean takes 4 bytes. A binary value starts
    // with a presence byte, so nil is just 00, and a present value follows it with a 4-byte size.
    struct Case {
        const char* what;
        std::function<void(TROSerializer&)> write;
        const char* hex;
    } cases[] = {
        {"empty UTF8String",
         [](auto& s) {
             std::string v;
             s.Write("", &TypeInfo_UTF8String, &v);
         },
         "00 00 00 00"},
        {"empty AnsiString",
         [](auto& s) {
             std::string v;
             s.Write("", &TypeInfo_AnsiString, &v);
         },
         "00 00 00 00"},
        {"empty WideString",
         [](auto& s) {
             std::u16string v;
             s.Write("", &TypeInfo_WideString, &v);
         },
         "00 00 00 00"},
        {"WideString é",
         [](auto& s) {
             std::u16string v = u"é";
             s.Write("", &TypeInfo_WideString, &v);
         },
         "01 00 00 00 E9 00"},
        {"UnicodeString 😀",
         [](auto& s) {
             std::u16string v = u"😀";
             s.Write("", &TypeInfo_UnicodeString, &v);
         },
         "02 00 00 00 3D D8 00 DE"},
        {"UTF8String é",
         [](auto& s) {
             std::string v = "é";
             s.Write("", &TypeInfo_UTF8String, &v);
         },
         "02 00 00 00 C3 A9"},
        {"AnsiString bytes unchanged",
         [](auto& s) {
             std::string v("\xFF\x00", 2);
             s.Write("", &TypeInfo_AnsiString, &v);
         },
         "02 00 00 00 FF 00"},
        {"nil binary",
         [](auto& s) {
             std::unique_ptr<TROBinaryMemoryStream> v;
             s.Write("", &TypeInfo_TROBinaryMemoryStream, &v);
         },
         "00"},
        {"empty binary",
         [](auto& s) {
             auto v = StreamOf("");
             s.Write("", &TypeInfo_TROBinaryMemoryStream, &v);
         },
         "01 00 00 00 00"},
        {"binary AA BB CC",
         [](auto& s) {
             auto v = StreamOf("\xAA\xBB\xCC");
             s.Write("", &TypeInfo_TROBinaryMemoryStream, &v);
         },
         "01 03 00 00 00 AA BB CC"},
        {"binary by plain pointer",
         [](auto& s) {
             TROBinaryMemoryStream m("\x01");
             TROBinaryMemoryStream* v = &m;
             s.Write("", &TypeInfo_TROBinaryMemoryStreamRef, &v);
         },
         "01 01 00 00 00 01"},
        {"Boolean True",
         [](auto& s) {
             uint8_t v = 1;
             s.Write("", &TypeInfo_Boolean, &v);
         },
         "01 00 00 00"},
        {"Boolean False",
         [](auto& s) {
             uint8_t v = 0;
             s.Write("", &TypeInfo_Boolean, &v);
         },
         "00 00 00 00"},
        {"ShortInt",
         [](auto& s) {
             int8_t v = -2;
             s.Write("", &TypeInfo_ShortInt, &v);
         },
         "FE"},
        {"Word",
         [](auto& s) {
             uint16_t v = 0x1234;
             s.Write("", &TypeInfo_Word, &v);
         },
         "34 12"},
        {"Integer",
         [](auto& s) {
             int32_t v = -1;
             s.Write("", &TypeInfo_Integer, &v);
         },
         "FF FF FF FF"},
        {"Int64",
         [](auto& s) {
             int64_t v = 0x0102030405060708;
             s.Write("", &TypeInfo_Int64, &v);
         },
         "08 07 06 05 04 03 02 01"},
        {"Single 1.5",
         [](auto& s) {
             float v = 1.5f;
             s.Write("", &TypeInfo_Single, &v);
         },
         "00 00 C0 3F"},
        {"Double 1.5",
         [](auto& s) {
             double v = 1.5;
             s.Write("", &TypeInfo_Double, &v);
         },
         "00 00 00 00 00 00 F8 3F"},
        {"Extended 1.0",
         [](auto& s) {
             TExtended80 v = TExtended80::FromDouble(1.0);
             s.Write("", &TypeInfo_Extended, &v);
         },
         "00 00 00 00 00 00 00 80 FF 3F"},
        {"Comp",
         [](auto& s) {
             int64_t v = -2;
             s.Write("", &TypeInfo_Comp, &v);
         },
         "FE FF FF FF FF FF FF FF"},
        {"Currency 1.5",
         [](auto& s) {
             Currency v{15000};
             s.Write("", &TypeInfo_Currency, &v);
         },
         "98 3A 00 00 00 00 00 00"},
        {"TDateTime",
         [](auto& s) {
             double v = 2.0;
             s.Write("", &TypeInfo_TDateTime, &v);
         },
         "00 00 00 00 00 00 00 40"},
        {"Guid",
         [](auto& s) {
             // The first three groups of the GUID are byte-swapped, while the last two keep their
             // written order; an empty string gives 16 zero bytes.
             std::string v = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
             s.Write("", &TypeInfo_Guid, &v);
         },
         "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"},
        {"empty Guid",
         [](auto& s) {
             std::string v;
             s.Write("", &TypeInfo_Guid, &v);
         },
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"Decimal -12.345",
         [](auto& s) {
             // The unscaled value 12345 is 0x3039 and appears as 39 30; the scale 3 and the sign
             // byte 80 come at the end of the 16 bytes.
             Variant v = DecimalToVariant(StringToDecimal("-12.345"));
             s.Write("", &TypeInfo_Decimal, &v);
         },
         "39 30 00 00 00 00 00 00 00 00 00 00 00 00 03 80"},
        {"nil XML node",
         [](auto& s) {
             IXMLNodePtr v;
             s.Write("", &TypeInfo_IXMLNode, &v);
         },
         "00 00 00 00"},
        {"XML node",
         [](auto& s) {
             IXMLNodePtr v = std::make_shared<TROXMLNode>("<a/>");
             s.Write("", &TypeInfo_IXMLNode, &v);
         },
         "04 00 00 00 3C 61 2F 3E"},
    };
    // Each case gets a fresh Writer, so the bytes compared are those of that one value only.
    for (auto& c : cases) {
        Writer w;
        c.write(w.ser);
        EXPECT_EQ(ToHex(w.Bytes()), c.hex) << c.what;
    }
}

// A variant is written as a 4-byte type code followed by its payload. OleStr text still travels as
// UTF-8 with a byte count, so é is 02 00 00 00 C3 A9. The string forms carry codes 0x0100 and
// 0x0102, and the byte array is 0x2011, the byte code 0x11 of the Byte row with the array flag
// 0x2000 added.
TEST(StreamSerializer, EncodesVariantsAsCodeAndPayload) {
    struct Case {
        Variant v;
        const char* hex;
    } cases[] = {
        {Variant(), "00 00 00 00"},
        {Variant::Null(), "01 00 00 00"},
        {Variant(int16_t(-2)), "02 00 00 00 FE FF"},
        {Variant(int32_t(1)), "03 00 00 00 01 00 00 00"},
        {Variant(1.5f), "04 00 00 00 00 00 C0 3F"},
        {Variant(1.5), "05 00 00 00 00 00 00 00 00 00 F8 3F"},
        {Variant(Currency{15000}), "06 00 00 00 98 3A 00 00 00 00 00 00"},
        {Variant::Date(2.0), "07 00 00 00 00 00 00 00 00 00 00 40"},
        {Variant::OleStr(u"é"), "08 00 00 00 02 00 00 00 C3 A9"},
        {Variant::Error(), "0A 00 00 00"},
        {Variant(true), "0B 00 00 00 01 00 00 00"},
        {Variant(StringToDecimal("-12.345")), "0E 00 00 00 39 30 00 00 00 00 00 00 00 00 00 00 00 00 03 80"},
        {Variant(int8_t(-1)), "10 00 00 00 FF"},
        {Variant(uint8_t(7)), "11 00 00 00 07"},
        {Variant(uint16_t(7)), "12 00 00 00 07 00"},
        {Variant(uint32_t(7)), "13 00 00 00 07 00 00 00"},
        {Variant(int64_t(7)), "14 00 00 00 07 00 00 00 00 00 00 00"},
        {Variant("ab"), "00 01 00 00 02 00 00 00 61 62"},
        {Variant(u"é"), "02 01 00 00 02 00 00 00 C3 A9"},
        {Variant::ByteArray({0xAA, 0xBB}), "11 20 00 00 02 00 00 00 AA BB"},
        // Array elements use the element encoding: a Boolean is one byte there.
        {[] {
             // This case is encoded as code 0x200C, low bound 1, count 2, then each element with
             // its own code. Within an array the Boolean payload is the single byte 01, while the
             // SmallInt is 03 00.
             Variant a = VarArrayCreate(1, 2, varVariant);
             a.ArrayPut(1, true);
             a.ArrayPut(2, int16_t(3));
             return a;
         }(),
         "0C 20 00 00 01 00 00 00 02 00 00 00 0B 00 00 00 01 02 00 00 00 03 00"},
    };
    for (auto& c : cases) {
        Writer w;
        w.ser.Write("", &TypeInfo_Variant, &c.v);
        EXPECT_EQ(ToHex(w.Bytes()), c.hex) << VarTypeAsText(c.v.VarType());
    }
    Writer w;
    // Only the length of the BCD encoding is checked: a 4-byte code plus 34 payload bytes.
    Variant bcd(StrToBcd("-1.5"));
    w.ser.Write("", &TypeInfo_Variant, &bcd);
    EXPECT_EQ(w.Bytes().size(), 4u + 34u);
}

TEST(StreamSerializer, RefusesVariantsWithoutAnEncoding) {
    // A 64-bit unsigned value and a two-dimensional array both have to raise an error of some
    // kind.
    for (Variant v : {Variant(uint64_t(1)), Variant::CreateArray({{0, 0}, {0, 0}}, varVariant)}) {
        Writer w;
        std::string err = Raised([&] { w.ser.Write("", &TypeInfo_Variant, &v); });
        EXPECT_NE(err, "") << VarTypeAsText(v.VarType());
    }
    Writer w;
    // The exact text is pinned down for the unsigned 64-bit case: its type code 21 is shown in
    // decimal.
    Variant q(uint64_t(1));
    EXPECT_EQ(Raised([&] { w.ser.Write("", &TypeInfo_Variant, &q); }),
              "EROException: Unsupported variant type \"21\" Not Supported");
}

// ---- Reads: every case is (bytes, expected value or exact error)

TEST(StreamSerializer, StringReadsCheckLengthsBeforeAllocating) {
    // The expected value of an error case starts with '!'. On success err is "", so err + v equals
    // the value read. A length of -1 reads as an empty string. A length of 16 exceeds the 6-byte
    // body and is refused before anything is allocated. A length of 5 fits within the 7-byte body
    // but only 3 bytes follow it, so it fails as a plain read error.
    struct Case {
        const char* what;
        const char* hex;
        int maxLength;
        const char* expected; // the value, or "!class: text"
    } cases[] = {
        {"empty", "00 00 00 00", -1, ""},
        {"length -1", "FF FF FF FF", -1, ""},
        {"text", "02 00 00 00 68 69", -1, "hi"},
        {"longer than the body", "10 00 00 00 68 69", -1,
         "!EROException: Stream read error: Invalid string length \"16\""},
        {"huge", "FF FF FF 7F", -1, "!EROException: Stream read error: Invalid string length \"2147483647\""},
        {"within the body, past its end", "05 00 00 00 68 69 00", -1, "!EReadError: Stream read error"},
        {"over the maximum", "03 00 00 00 61 62 63", 2,
         "!EROException: Stream read error: Invalid string length \"3\""},
        {"at the maximum", "03 00 00 00 61 62 63", 3, "abc"},
        {"length cut short", "02 00 00", -1, "!EReadError: Stream read error"},
    };
    for (auto& c : cases) {
        Reader r(Hex(c.hex));
        std::string v;
        std::string err = Raised([&] { r.ser.ReadUTF8String("", v, -1, c.maxLength); });
        if (c.expected[0] == '!') {
            EXPECT_EQ(err, c.expected + 1) << c.what;
        } else {
            EXPECT_EQ(err + v, c.expected) << c.what;
        }
    }
    // The body is 4 + 257 bytes, so the length passes the body check and only the maximum of 256
    // refuses it. The length prefix is overwritten in place with 01 01 00 00, which is 257.
    Reader r(std::string(4, '\x01') + std::string(257, 'x'));
    r.body.SetPosition(0);
    r.body.WriteBuffer("\x01\x01\x00\x00", 4); // 257
    r.body.SetPosition(0);
    std::string v;
    EXPECT_EQ(Raised([&] { r.ser.ReadUTF8String("", v, -1, 256); }),
              "EROException: Stream read error: Invalid string length \"257\"");
}

// N wide units need 2N bytes, and this product is compared with the body in 64 bits. For example,
// 4 units need 8 bytes, which exceeds the 6-byte body. A negative N such as -5 reads as an empty
// string. For 3 units, 6 bytes are needed and the 9-byte body passes the check, but only 5 bytes
// follow the count, so the read fails.
TEST(StreamSerializer, WideStringReadsCheckTwiceTheLengthIn64Bits) {
    struct Case {
        const char* what;
        const char* hex;
        const char* error; // "" for success
        std::u16string value;
    } cases[] = {
        {"é", "01 00 00 00 E9 00", "", u"é"},
        {"2N over size", "04 00 00 00 41 00", "EROException: Stream read error: Invalid string length \"4\"",
         u""},
        // 2^30 units: 2N is 2^31, which a 32-bit product would wrap.
        {"2N overflows 32 bits", "00 00 00 40 41 00",
         "EROException: Stream read error: Invalid string length \"1073741824\"", u""},
        {"N -5", "FB FF FF FF", "", u""},
        {"past the end", "03 00 00 00 41 00 42 00 00", "EReadError: Stream read error", u""},
    };
    for (auto& c : cases) {
        Reader r(Hex(c.hex));
        std::u16string v;
        EXPECT_EQ(Raised([&] { r.ser.Read("", &TypeInfo_UnicodeString, &v); }), c.error) << c.what;
        // The value is compared only for cases expected to succeed.
        if (!*c.error) {
            EXPECT_EQ(v, c.value) << c.what;
        }
    }
}

// A size of FF FF FF FF is reported as -1 and, like every failing case, leaves the variable empty.
// The same cases run over both a copying source stream and a lending one.
TEST(StreamSerializer, BinaryReads) {
    struct Case {
        const char* what;
        const char* hex;
        const char* error;
        bool assigned;
        const char* contents;
    } cases[] = {
        {"nil", "00", "", false, ""},
        {"empty", "01 00 00 00 00", "", true, ""},
        {"three bytes", "01 03 00 00 00 AA BB CC", "", true, "AA BB CC"},
        {"size FF FF FF FF", "01 FF FF FF FF",
         "EROException: Stream read error: Invalid string length \"-1\"", false, ""},
        {"size over the body", "01 09 00 00 00 AA",
         "EROException: Stream read error: Invalid string length \"9\"", false, ""},
        {"size past the end", "01 04 00 00 00 AA", "EReadError: Stream read error", false, ""},
        {"no presence byte", "", "EReadError: Stream read error", false, ""},
    };
    // The same from a stream that lends its bytes: the value then borrows them in place.
    for (bool lending : {false, true})
        for (auto& c : cases) {
            const std::string bytes = Hex(c.hex);
            TROBinaryMemoryStream copied(bytes);
            TLendingMemoryStream lender(bytes.data(), int64_t(bytes.size()));
            TROStreamSerializer ser(lending ? static_cast<TStream*>(&lender) : &copied);
            // The variable starts out holding "old", so any case expecting no stream proves the
            // read cleared it, even on error.
            auto v = StreamOf("old");
            EXPECT_EQ(Raised([&] { ser.Read("", &TypeInfo_TROBinaryMemoryStream, &v); }), c.error) << c.what;
            ASSERT_EQ(v != nullptr, c.assigned) << c.what;
            if (v) {
                EXPECT_EQ(v->Position(), 0) << c.what;
                EXPECT_EQ(ToHex(Contents(*v)), c.contents) << c.what;
                // A borrowed value points into the source bytes just after the presence byte and
                // the 4-byte size, which is offset 5. An empty value never borrows.
                const bool inPlace = lending && v->Size() > 0;
                EXPECT_EQ(v->Borrowed(), inPlace) << c.what;
                if (inPlace)
                    EXPECT_EQ(v->Memory(), reinterpret_cast<const uint8_t*>(bytes.data()) + 5) << c.what;
                // After a successful read the source stream's position is at its end.
                EXPECT_EQ((lending ? static_cast<TStream&>(lender) : copied).Position(),
                          int64_t(bytes.size()));
            }
        }
}

// kept and changed outlive both the lender and the bytes it lent. Zeroing the bytes afterwards
// shows that neither value still reads from them.
TEST(StreamSerializer, BinaryReadInPlaceOutlivesTheBytesItWasReadFrom) {
    // Values kept past the end of the loan: by the caller, and in a struct-like holder of its own.
    std::unique_ptr<TROBinaryMemoryStream> kept, changed;
    {
        auto bytes = std::make_unique<std::string>(Hex("01 03 00 00 00 AA BB CC 01 02 00 00 00 DD EE"));
        {
            TLendingMemoryStream lender(bytes->data(), int64_t(bytes->size()));
            TROStreamSerializer ser(&lender);
            ser.Read("", &TypeInfo_TROBinaryMemoryStream, &kept);
            ser.Read("", &TypeInfo_TROBinaryMemoryStream, &changed);
            ASSERT_TRUE(kept && kept->Borrowed());
            // Writing at position 2 of the two bytes DD EE appends to them, which gives DD EE FF.
            changed->SetPosition(2);
            changed->WriteBuffer("\xFF", 1); // stops borrowing of its own accord
            EXPECT_FALSE(changed->Borrowed());
        }
        // The lender's destruction ended the loan, and by then kept holds its own copy of AA BB
        // CC.
        EXPECT_FALSE(kept->Borrowed()); // the loan ended with the lender: a copy of its own
        std::fill(bytes->begin(), bytes->end(), '\0');
    }
    EXPECT_EQ(ToHex(Contents(*kept)), "AA BB CC");
    EXPECT_EQ(ToHex(Contents(*changed)), "DD EE FF");
    // A value read after the loan ended is copied at once.
    const std::string more = Hex("01 01 00 00 00 7F");
    auto lender = std::make_unique<TLendingMemoryStream>(more.data(), int64_t(more.size()));
    // Ending the loan before any read means the next binary read has to copy instead of borrowing.
    std::shared_ptr<TMemoryLoan> loan = lender->Loan();
    loan->End();
    std::unique_ptr<TROBinaryMemoryStream> late;
    TROStreamSerializer(lender.get()).Read("", &TypeInfo_TROBinaryMemoryStream, &late);
    EXPECT_FALSE(late->Borrowed());
    EXPECT_EQ(ToHex(Contents(*late)), "7F");
}

// With the Ref type info the serializer allocates the stream and stores a raw pointer to it. The
// caller owns that stream, hence the unique_ptr taken at once.
TEST(StreamSerializer, BinaryReadIntoPlainPointerHandsTheNewStreamToTheCaller) {
    Reader r(Hex("01 01 00 00 00 7F"));
    TROBinaryMemoryStream* p = nullptr;
    r.ser.Read("", &TypeInfo_TROBinaryMemoryStreamRef, &p);
    std::unique_ptr<TROBinaryMemoryStream> owned(p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ToHex(Contents(*p)), "7F");

    // A size of 5 exceeds the 6-byte body. q is set to null, while keep, a stack object, stays
    // owned by the test.
    Reader bad(Hex("01 05 00 00 00 7F"));
    TROBinaryMemoryStream keep;
    TROBinaryMemoryStream* q = &keep;
    EXPECT_NE(Raised([&] { bad.ser.Read("", &TypeInfo_TROBinaryMemoryStreamRef, &q); }), "");
    EXPECT_EQ(q, nullptr); // emptied; the caller's own stream is not freed
}

// ref points at a variable of the type each case reads, and everything else reads into a Variant.
// Short GUID and decimal reads raise "Unexpected end of stream.", other short fixed-size reads
// raise EReadError, and a Boolean needs 4 bytes, not 2. The codes 999 (E7 03) and 9 are refused
// outright; 21 is refused with a full 8-byte payload present. FF FF FF 00 is 16777215.
TEST(StreamSerializer, FixedSizeAndVariantReadErrors) {
    struct Case {
        const char* what;
        const TTypeInfo* type;
        const char* hex;
        const char* error;
    } cases[] = {
        {"short GUID", &TypeInfo_Guid, "00 11 22", "EROException: Unexpected end of stream."},
        {"short decimal", &TypeInfo_Decimal, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "EROException: Unexpected end of stream."},
        {"short Int64", &TypeInfo_Int64, "01 02 03", "EReadError: Stream read error"},
        {"short Double", &TypeInfo_Double, "01", "EReadError: Stream read error"},
        {"short enum", &TypeInfo_Boolean, "01 00", "EReadError: Stream read error"},
        {"unknown variant code", &TypeInfo_Variant, "E7 03 00 00",
         "EROException: Unsupported variant type \"999\" Not Supported"},
        {"IDispatch variant", &TypeInfo_Variant, "09 00 00 00",
         "EROException: Unsupported variant type \"9\" Not Supported"},
        {"QWord variant", &TypeInfo_Variant, "15 00 00 00 01 00 00 00 00 00 00 00",
         "EROException: Unsupported variant type \"21\" Not Supported"},
        {"variant text past the body", &TypeInfo_Variant, "00 01 00 00 FF FF FF 00 61",
         "EROException: Stream read error: Invalid string length \"16777215\""},
        {"variant decimal short", &TypeInfo_Variant, "0E 00 00 00 01 02",
         "EROException: Unexpected end of stream."},
        {"byte array longer than the body", &TypeInfo_Variant, "11 20 00 00 FF FF FF 7F",
         "EROBinaryConversionException: Invalid binary format for a variant"},
        {"variant array bounds past the body", &TypeInfo_Variant, "0C 20 00 00 00 00 00 00 FF FF FF 7F",
         "EROBinaryConversionException: Invalid binary format for a variant"},
    };
    for (auto& c : cases) {
        Reader r(Hex(c.hex));
        std::string s;
        Variant v;
        int64_t i;
        double d;
        uint8_t b;
        void* ref = c.type == &TypeInfo_Guid      ? (void*)&s
                    : c.type == &TypeInfo_Int64   ? (void*)&i
                    : c.type == &TypeInfo_Double  ? (void*)&d
                    : c.type == &TypeInfo_Boolean ? (void*)&b
                                                  : (void*)&v;
        EXPECT_EQ(Raised([&] { r.ser.Read("", c.type, ref); }), c.error) << c.what;
    }
}

TEST(StreamSerializer, EnumerationsKeepTheRawOrdinal) {
    // Each Boolean read consumes 4 bytes but stores only their low byte, so 02 00 00 00 gives 2
    // and 05 01 00 00 gives 5.
    Reader r(Hex("02 00 00 00 05 01 00 00"));
    uint8_t flag = 0;
    r.ser.Read("", &TypeInfo_Boolean, &flag);
    EXPECT_EQ(flag, 2); // stored as it came; callers test != 0
    r.ser.Read("", &TypeInfo_Boolean, &flag);
    EXPECT_EQ(flag, 5); // only the low byte at the one-byte width
}

// A variant Boolean is true exactly when its low byte is non-zero, so 00 01 00 00 gives false even
// though it reads as 256.
TEST(StreamSerializer, VariantBooleanIsTrueWhenTheLowByteIsNotZero) {
    struct Case {
        const char* hex;
        bool value;
    } cases[] = {{"0B 00 00 00 01 00 00 00", true},
                 {"0B 00 00 00 00 01 00 00", false},
                 {"0B 00 00 00 FF FF FF FF", true}};
    for (auto& c : cases) {
        Reader r(Hex(c.hex));
        Variant v;
        r.ser.Read("", &TypeInfo_Variant, &v);
        EXPECT_EQ(v, Variant(c.value)) << c.hex;
    }
}

TEST(StreamSerializer, GuidReadGivesBracedUpperCaseTextAndInvalidTextIsAConversionError) {
    // The GUID's hex bytes are lower case here, yet the text read back is upper case.
    Reader r(Hex("33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff"));
    std::string g;
    r.ser.Read("", &TypeInfo_Guid, &g);
    EXPECT_EQ(g, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    Writer w;
    std::string bad = "not a guid";
    try {
        w.ser.Write("", &TypeInfo_Guid, &bad);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "\"not a guid\" is not a valid GUID value");
    }
    // The conversion fails before any byte is written, so the body stays empty.
    EXPECT_EQ(w.body.Size(), 0);
}

// ---- Round trips

namespace {

// One value of every supported type, written and read back in order.
struct AllTypes {
    // Values lie near the ends of their ranges. Each fixes the order of fields, and since writing
    // and reading both go through it, the stream layout is the same either way.
    int8_t i8 = -5;
    uint8_t u8 = 200;
    int16_t i16 = -30000;
    uint16_t u16 = 60000;
    int32_t i32 = -2000000000;
    uint32_t u32 = 4000000000u;
    int64_t i64 = -9000000000000000000;
    uint8_t boolean = 1;
    float single = 3.25f;
    double dbl = -1e300;
    TExtended80 ext = TExtended80::FromDouble(2.5);
    int64_t comp = 123456789;
    Currency curr{-1234567};
    double date = 45000.75;
    std::string utf8 = "你好, world";
    std::string ansi = "\x01\xFF raw";
    std::u16string wide = u"宽字符 😀";
    // An empty UnicodeString covers the zero count.
    std::u16string ustr = u"";
    std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    Variant decimal = DecimalToVariant(StringToDecimal("-79228162514264337593543950.335"));
    // The array mixes a string, a Boolean, a nested byte array, a nested integer array and a Null,
    // so element-wise encoding is exercised for each.
    Variant variant = [] {
        Variant a = VarArrayCreate(0, 4, varVariant);
        a.ArrayPut(0, u"é");
        a.ArrayPut(1, true);
        a.ArrayPut(2, Variant::ByteArray({1, 2, 3}));
        a.ArrayPut(3, VarArrayCreate(5, 6, varInteger));
        a.ArrayPut(4, Variant::Null());
        return a;
    }();
    Variant bcd = Variant(StrToBcd("-123456789012345678901234567890.5"));
    IXMLNodePtr xml = std::make_shared<TROXMLNode>("<r a=\"1\"/>");
    std::unique_ptr<TROBinaryMemoryStream> binary = StreamOf(std::string("\x00\x01\x02", 3));
    // This field is left null, which covers the single 00 presence byte.
    std::unique_ptr<TROBinaryMemoryStream> noBinary;

    template <class F> void Each(F f) {
        f(&TypeInfo_ShortInt, &i8);
        f(&TypeInfo_Byte, &u8);
        f(&TypeInfo_SmallInt, &i16);
        f(&TypeInfo_Word, &u16);
        f(&TypeInfo_Integer, &i32);
        f(&TypeInfo_Cardinal, &u32);
        f(&TypeInfo_Int64, &i64);
        f(&TypeInfo_Boolean, &boolean);
        f(&TypeInfo_Single, &single);
        f(&TypeInfo_Double, &dbl);
        f(&TypeInfo_Extended, &ext);
        f(&TypeInfo_Comp, &comp);
        f(&TypeInfo_Currency, &curr);
        f(&TypeInfo_TDateTime, &date);
        f(&TypeInfo_UTF8String, &utf8);
        f(&TypeInfo_AnsiString, &ansi);
        f(&TypeInfo_WideString, &wide);
        f(&TypeInfo_UnicodeString, &ustr);
        f(&TypeInfo_Guid, &guid);
        f(&TypeInfo_Decimal, &decimal);
        f(&TypeInfo_Variant, &variant);
        f(&TypeInfo_Variant, &bcd);
        f(&TypeInfo_IXMLNode, &xml);
        f(&TypeInfo_TROBinaryMemoryStream, &binary);
        f(&TypeInfo_TROBinaryMemoryStream, &noBinary);
    }
};

// Every value goes into one stream under the name "x", in Each's order.
std::string WriteAll(AllTypes& v) {
    Writer w;
    v.Each([&](const TTypeInfo* t, const void* ref) { w.ser.Write("x", t, ref); });
    return w.Bytes();
}

} // namespace

TEST(StreamSerializer, EverySupportedTypeRoundTrips) {
    AllTypes in;
    std::string bytes = WriteAll(in);
    AllTypes out;
    // Every field of out starts out different from in, so a read that assigns nothing is caught.
    // noBinary starts out holding a stream, so the nil read has to clear it.
    out.i8 = 0, out.u8 = 0, out.i16 = 0, out.u16 = 0, out.i32 = 0, out.u32 = 0, out.i64 = 0, out.boolean = 0;
    out.single = 0, out.dbl = 0, out.ext = {}, out.comp = 0, out.curr = {}, out.date = 0;
    out.utf8 = out.ansi = out.guid = "?";
    out.wide = out.ustr = u"?";
    out.decimal = out.variant = out.bcd = Variant();
    out.xml.reset();
    out.binary.reset();
    out.noBinary = StreamOf("x");
    Reader r(bytes);
    out.Each([&](const TTypeInfo* t, void* ref) { r.ser.Read("x", t, ref); });
    // The position reaching the end proves the reads consumed exactly the bytes the writes
    // produced.
    EXPECT_EQ(r.body.Position(), r.body.Size());

    EXPECT_EQ(out.i8, in.i8);
    EXPECT_EQ(out.u8, in.u8);
    EXPECT_EQ(out.i16, in.i16);
    EXPECT_EQ(out.u16, in.u16);
    EXPECT_EQ(out.i32, in.i32);
    EXPECT_EQ(out.u32, in.u32);
    EXPECT_EQ(out.i64, in.i64);
    EXPECT_EQ(out.boolean, in.boolean);
    EXPECT_EQ(out.single, in.single);
    EXPECT_EQ(out.dbl, in.dbl);
    EXPECT_EQ(out.ext, in.ext);
    EXPECT_EQ(out.comp, in.comp);
    EXPECT_EQ(out.curr, in.curr);
    EXPECT_EQ(out.date, in.date);
    EXPECT_EQ(out.utf8, in.utf8);
    EXPECT_EQ(out.ansi, in.ansi);
    EXPECT_EQ(out.wide, in.wide);
    EXPECT_EQ(out.ustr, in.ustr);
    EXPECT_EQ(out.guid, in.guid);
    EXPECT_EQ(out.decimal, in.decimal);
    EXPECT_EQ(out.bcd, in.bcd);
    ASSERT_TRUE(out.xml);
    EXPECT_EQ(out.xml->GetXML(), in.xml->GetXML());
    ASSERT_TRUE(out.binary);
    EXPECT_EQ(Contents(*out.binary), Contents(*in.binary));
    EXPECT_EQ(out.noBinary, nullptr);

    // The variant array comes back element by element; elements keep their own types.
    ASSERT_TRUE(out.variant.IsArray());
    EXPECT_EQ(out.variant.ArrayGet(0), Variant(u"é"));
    EXPECT_EQ(out.variant.ArrayGet(1), Variant(true));
    EXPECT_EQ(out.variant.ArrayGet(2), Variant::ByteArray({1, 2, 3}));
    EXPECT_EQ(out.variant.ArrayGet(3), VarArrayCreate(5, 6, varInteger));
    EXPECT_EQ(out.variant.ArrayGet(4), Variant::Null());
}

// Some types change on the way back: a Single returns as a Double, and the LongWord 4000000000
// returns as 4000000000 − 2^32 = -294967296. Error(7) is read back as Error(0x80020004), and a
// decimal comes back in DecimalToVariant's form.
TEST(StreamSerializer, VariantsRoundTripAsTheirReadBackTypes) {
    struct Case {
        Variant in, out;
    } cases[] = {
        {Variant(1.5f), Variant(1.5)},                                  // Single comes back as Double
        {Variant(uint32_t(4000000000u)), Variant(int32_t(-294967296))}, // LongWord as a signed integer
        {Variant::Error(7), Variant::Error(0x80020004u)},
        {Variant(StringToDecimal("1.5")), DecimalToVariant(StringToDecimal("1.5"))},
        {Variant(Currency{-1}), Variant(Currency{-1})},
        {Variant::Date(-1.25), Variant::Date(-1.25)},
        {Variant(std::string("\xFF\x00", 2)), Variant(std::string("\xFF\x00", 2))},
        {Variant::OleStr(u"x"), Variant::OleStr(u"x")},
    };
    for (auto& c : cases) {
        Writer w;
        w.ser.Write("", &TypeInfo_Variant, &c.in);
        Reader r(w.Bytes());
        Variant v;
        r.ser.Read("", &TypeInfo_Variant, &v);
        EXPECT_EQ(v, c.out) << VarTypeAsText(c.in.VarType());
    }
}

TEST(StreamSerializer, TruncatedStreamRaisesAtEveryOffset) {
    AllTypes in;
    std::string bytes = WriteAll(in);
    // Every proper prefix, from 0 bytes up to one byte short of the whole, has to raise an
    // Exception somewhere in the reads.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        AllTypes out;
        Reader r(bytes.substr(0, cut));
        bool raised = false;
        try {
            out.Each([&](const TTypeInfo* t, void* ref) { r.ser.Read("x", t, ref); });
        } catch (const Exception&) {
            raised = true;
        }
        EXPECT_TRUE(raised) << "cut at " << cut;
    }
}

// ---- Size limits

namespace {

// A stream that claims a size without holding the bytes.
class HugeStream : public TStream {
  public:
    // The stream holds no data. Seek from the end reports size_ plus the offset, so its size reads
    // as size_, and since Read always returns 0 any copy from it fails.
    explicit HugeStream(int64_t size) : size_(size) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        pos_ = origin == TSeekOrigin::soBeginning ? offset
               : origin == TSeekOrigin::soCurrent ? pos_ + offset
                                                  : size_ + offset;
        return pos_;
    }

  private:
    int64_t size_, pos_ = 0;
};

} // namespace

TEST(StreamSerializer, BinaryOfTwoGigabytesIsRefusedBeforeWriting) {
    Writer w;
    // 2^31 bytes is refused before anything is written, so the body stays empty.
    HugeStream huge(int64_t(1) << 31);
    EXPECT_EQ(Raised([&] { w.ser.WriteBinary("", &huge, -1); }),
              "EROException: Binary value of 2147483648 bytes is too large to send");
    EXPECT_EQ(w.body.Size(), 0);
    // At 2^31 − 1 the size check passes and the write fails only when copying, because
    // HugeStream's Read returns 0.
    HugeStream fits((int64_t(1) << 31) - 1);
    EXPECT_EQ(Raised([&] { w.ser.WriteBinary("", &fits, -1); }),
              "EReadError: Stream read error"); // it gets to copying
}

TEST(StreamSerializer, WithoutAStreamRaises) {
    // A serializer built without a stream raises on its first write.
    TROStreamSerializer s;
    std::string v;
    EXPECT_EQ(Raised([&] { s.Write("", &TypeInfo_UTF8String, &v); }),
              "EROException: Stream must be assigned");
}

namespace {

// A struct that streams itself: a type name of its own and one extra integer.
class TCustomStruct : public TROComplexType, public IROCustomStreamableStruct {
  public:
    // The published property Prop is written by the serializer from this class info. Write and
    // Read then add Extra, which kCustomProps does not publish.
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    int32_t Prop = 0;
    int32_t Extra = 0;
    bool Null = false;
    std::string TypeName = "Custom";
    void Write(TROSerializer& s, const std::string&) override {
        s.WriteInteger("extra", otSLong, &Extra, -1);
    }
    void Read(TROSerializer& s, const std::string&) override { s.ReadInteger("extra", otSLong, &Extra, -1); }
    std::string GetTypeName() override { return TypeName; }
    void SetTypeName(const std::string& n) override { TypeName = n; }
    // Only the type name "Custom" is accepted, so any other name read from the stream is refused.
    bool AcceptsTypeName(const std::string& n) override { return n == "Custom"; }
    void SetNull(bool v) override { Null = v; }
    bool IsNull() override { return Null; }
};
const TPropInfo kCustomProps[] = {{"Prop", &TypeInfo_Integer, PublishedField<&TCustomStruct::Prop>}};
constinit const TClassInfo TCustomStruct::ClassInfoData =
    MakeClassInfo<TCustomStruct>("TCustomStruct", &TROComplexType::ClassInfoData, kCustomProps);
constinit const TTypeInfo TypeInfo_TCustomStruct = ClassTypeInfo(&TCustomStruct::ClassInfoData);

} // namespace

TEST(StreamSerializer, CustomStreamableStructWritesItsHeaderPropertiesThenItself) {
    auto in = std::make_unique<TCustomStruct>();
    in->Prop = 7;
    in->Extra = 9;
    Writer w;
    w.ser.Write("c", &TypeInfo_TCustomStruct, &in);
    // The bytes are: presence 01, name length 6, "Custom", Prop 7, then Extra 9 written by the
    // struct itself.
    EXPECT_EQ(ToHex(w.Bytes()), "01 06 00 00 00 43 75 73 74 6F 6D 07 00 00 00 09 00 00 00");

    Reader r(w.Bytes());
    auto out = std::make_unique<TCustomStruct>();
    // out starts out null, which shows that a successful read sets it back to not null.
    out->Null = true;
    r.ser.Read("c", &TypeInfo_TCustomStruct, &out);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->Null);
    EXPECT_EQ(out->Prop, 7);
    EXPECT_EQ(out->Extra, 9);

    in->Null = true; // a null custom object is the byte 0, then whatever it writes of itself
    Writer wn;
    wn.ser.Write("c", &TypeInfo_TCustomStruct, &in);
    // No type name or Prop is written, only the 00 byte and then the struct's own Extra 9.
    EXPECT_EQ(ToHex(wn.Bytes()), "00 09 00 00 00");

    // "Other" fails AcceptsTypeName, and the target variable is left empty.
    Reader bad(Hex("01 05 00 00 00") + "Other");
    auto target = std::make_unique<TCustomStruct>();
    EXPECT_EQ(Raised([&] { bad.ser.Read("c", &TypeInfo_TCustomStruct, &target); }),
              "EROException: Unknown class \"Other\" found in stream.");
    EXPECT_EQ(target, nullptr);
}

namespace {

using TDoubleArray = TROArrayOf<double, &TypeInfo_Double>;
// The array's class info is registered under TROArray, and each element is a Double.
class TTestDoubleArray : public TDoubleArray {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
};
constinit const TClassInfo TTestDoubleArray::ClassInfoData =
    MakeClassInfo<TTestDoubleArray>("TTestDoubleArray", &TROArray::ClassInfoData);
constinit const TTypeInfo TypeInfo_TTestDoubleArray = ClassTypeInfo(&TTestDoubleArray::ClassInfoData);

} // namespace

// Each length read is checked at its bound and one past it: a length the whole body could hold
// reads on and fails only on the missing bytes ("Stream read error"), one past the whole body is
// an invalid length before anything is allocated.
TEST(StreamSerializer, LengthsAtTheBodySizeAndOnePast) {
    // With a count of 2 doubles at 8 bytes each, 16 bytes are needed. After the presence byte and
    // the 4-byte count the body holds either 16 bytes or 15. For strings, 4 bytes of body pass for
    // length 4, and 6 bytes pass for 3 wide units.
    struct Case {
        const char* what;
        const char* hex;
        const TTypeInfo* type;
        const char* error;
    } cases[] = {
        {"8-bit string of the body's size", "04 00 00 00", &TypeInfo_UTF8String,
         "EReadError: Stream read error"},
        {"8-bit string one past", "05 00 00 00", &TypeInfo_UTF8String,
         "EROException: Stream read error: Invalid string length \"5\""},
        {"wide string of the body's size", "03 00 00 00 41 00", &TypeInfo_UnicodeString,
         "EReadError: Stream read error"},
        {"wide string one past", "04 00 00 00 41 00", &TypeInfo_UnicodeString,
         "EROException: Stream read error: Invalid string length \"4\""},
        {"binary of the body's size", "01 05 00 00 00", &TypeInfo_TROBinaryMemoryStream,
         "EReadError: Stream read error"},
        {"binary one past", "01 06 00 00 00", &TypeInfo_TROBinaryMemoryStream,
         "EROException: Stream read error: Invalid string length \"6\""},
        // An array's count is checked against what each element takes at least: 8 bytes a double.
        {"two doubles in sixteen bytes", "01 02 00 00 00 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40",
         &TypeInfo_TTestDoubleArray, ""},
        {"two doubles in fifteen bytes", "01 02 00 00 00 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00",
         &TypeInfo_TTestDoubleArray, "EROException: Stream read error: Invalid array length \"2\""},
    };
    for (const Case& c : cases) {
        Reader r(Hex(c.hex));
        std::string s;
        std::u16string w;
        std::unique_ptr<TROBinaryMemoryStream> b;
        std::unique_ptr<TTestDoubleArray> a;
        // ref points at a variable of the type each case reads into.
        void* ref = c.type == &TypeInfo_UTF8String         ? static_cast<void*>(&s)
                    : c.type == &TypeInfo_UnicodeString    ? static_cast<void*>(&w)
                    : c.type == &TypeInfo_TTestDoubleArray ? static_cast<void*>(&a)
                                                           : static_cast<void*>(&b);
        EXPECT_EQ(Raised([&] { r.ser.Read("", c.type, ref); }), c.error) << c.what;
        // a is set only when the array case succeeds, so only that case's items are checked.
        if (a) {
            EXPECT_EQ(a->Items, (std::vector<double>{1.0, 2.0}));
        }
    }
}

// An XML node travels as its text: none is the empty text and reads back as none.
TEST(StreamSerializer, XmlNodeIsItsTextAndTheEmptyTextIsNone) {
    Reader empty(Hex("00 00 00 00"));
    // The variable starts out holding a node, so the empty text has to reset it to null.
    IXMLNodePtr v = std::make_shared<TROXMLNode>("<old/>");
    empty.ser.Read("", &TypeInfo_IXMLNode, &v);
    EXPECT_EQ(v, nullptr);
    Reader text(Hex("04 00 00 00") + "<a/>");
    text.ser.Read("", &TypeInfo_IXMLNode, &v);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetXML(), "<a/>");
}

// A custom struct's type name is read with a maximum of 256 bytes.
TEST(StreamSerializer, CustomStructTypeNameOf257BytesIsRefused) {
    // 01 01 00 00 is a length of 257. The 257 bytes are present, so only the 256-byte maximum
    // refuses them.
    Reader r(Hex("01 01 01 00 00") + std::string(257, 'C'));
    auto target = std::make_unique<TCustomStruct>();
    EXPECT_EQ(Raised([&] { r.ser.Read("c", &TypeInfo_TCustomStruct, &target); }),
              "EROException: Stream read error: Invalid string length \"257\"");
}

// The stream hook after an object's properties: a size below 1 empties the stream, a size past
// the body is an invalid length, one within the body but past its end a read error, any other
// is that many bytes from the body. A failure leaves the stream as it was.
TEST(StreamSerializer, StreamObjectExtraReadsItsSizeAndBytes) {
    // FF FF FF FF (-1) and 0 both give an empty stream. A size of 6 passes against the 6-byte body
    // but has only 2 bytes left, while 7 exceeds the body. Both failures leave "old".
    struct Case {
        const char* hex;
        const char* error;
        std::string contents;
    } cases[] = {
        {"FF FF FF FF", "", ""},
        {"00 00 00 00 AA", "", ""},
        {"02 00 00 00 AA BB", "", Hex("AA BB")},
        {"06 00 00 00 AA BB", "EReadError: Stream read error", "old"},
        {"07 00 00 00 AA BB", "EROException: Stream read error: Invalid string length \"7\"", "old"},
    };
    for (const Case& c : cases) {
        Reader r(Hex(c.hex));
        std::unique_ptr<TROBinaryMemoryStream> target = StreamOf("old");
        EXPECT_EQ(Raised([&] { r.ser.ReadObjectExtra("", &ClassInfo_TROBinaryMemoryStream, &target, -1); }),
                  c.error)
            << c.hex;
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(Contents(*target), c.contents) << c.hex;
        if (!*c.error) {
            EXPECT_EQ(target->Position(), 0) << c.hex;
        }
    }
}

// A nil binary read into a variable that held a stream leaves it empty.
TEST(StreamSerializer, NilBinaryEmptiesTheVariable) {
    // The single 00 presence byte means nil, and the read releases the stream the variable held.
    Reader r(Hex("00"));
    auto v = StreamOf("old");
    r.ser.ReadBinary("", v, -1);
    EXPECT_EQ(v, nullptr);
}

// The byte-array routines: a stream's whole contents from its start, whatever its position.
TEST(StreamSerializer, StreamToByteArrayTakesTheWholeStream) {
    TROBinaryMemoryStream s(Hex("01 02 03"));
    // Position 2 is ignored: all three bytes are taken.
    s.SetPosition(2);
    Variant v;
    StreamToByteArray(v, s);
    EXPECT_EQ(v, Variant::ByteArray({1, 2, 3}));
    TROBinaryMemoryStream out(Hex("AA"));
    // ByteArrayToStream writes at the current position, which is after AA, so the output becomes
    // AA 01 02 03.
    out.SetPosition(1);
    ByteArrayToStream(v, out);
    EXPECT_EQ(ToHex(Contents(out)), "AA 01 02 03");
}
