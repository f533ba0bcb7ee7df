/*
 * Tests TROStreamSerializer's binary encoding of published properties, struct and array objects,
 * enum ordinals and unsupported type kinds. Test classes describe themselves through static
 * ClassInfoData, built by MakeClassInfo from property tables. The Registered fixture registers
 * those classes so a read can turn a class name found in the stream into a new object. Written
 * writes one value and returns its bytes, which the tests compare as hex, truncate or read back. A
 * struct value is a presence byte, the length-prefixed class name, the properties in byte order of
 * their names, then any extender data.
 */
#include "SerializerTestUtil.h"
#include "uROBinaryHelpers.h"
#include "uROStreamSerializer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Properties named b, B and a, an event, and one of each streamed kind.
class TOrderStruct : public TROComplexType {
  public:
    // ClassInfoData gives the serializer this class's name, parent and property table; ClassInfo
    // returns it for the object's dynamic type.
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    // The three defaults differ, so the written bytes show which property came first.
    int32_t b = 0x62;
    int32_t B = 0x42;
    int32_t a = 0x61;
    std::function<void()> OnChange; // an event: never streamed
};

const TTypeInfo TypeInfo_TNotifyEvent{tkMethod, "TNotifyEvent"};
// The table is declared in the order b, OnChange, B, a, unlike the written order, which shows the
// serializer sorts properties rather than following the table. OnChange has kind tkMethod and is
// skipped.
const TPropInfo kOrderProps[] = {
    {"b", &TypeInfo_Integer, PublishedField<&TOrderStruct::b>},
    {"OnChange", &TypeInfo_TNotifyEvent, PublishedField<&TOrderStruct::OnChange>},
    {"B", &TypeInfo_Integer, PublishedField<&TOrderStruct::B>},
    {"a", &TypeInfo_Integer, PublishedField<&TOrderStruct::a>},
};
// The parent link puts TOrderStruct under TROComplexType, making it a struct to the serializer and
// letting a read check that a class named in the stream descends from it.
constinit const TClassInfo TOrderStruct::ClassInfoData =
    MakeClassInfo<TOrderStruct>("TOrderStruct", &TROComplexType::ClassInfoData, kOrderProps);
constinit const TTypeInfo TypeInfo_TOrderStruct = ClassTypeInfo(&TOrderStruct::ClassInfoData);

// Adds property c, so a read through TOrderStruct's type info can prove the derived class was
// built.
class TDerivedOrderStruct : public TOrderStruct {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    std::string c = "c";
};
const TPropInfo kDerivedOrderProps[] = {{"c", &TypeInfo_UTF8String, PublishedField<&TDerivedOrderStruct::c>}};
constinit const TClassInfo TDerivedOrderStruct::ClassInfoData = MakeClassInfo<TDerivedOrderStruct>(
    "TDerivedOrderStruct", &TOrderStruct::ClassInfoData, kDerivedOrderProps);

// Registered but not derived from TOrderStruct, to make the descent check fail.
class TOtherStruct : public TROComplexType {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
};
constinit const TClassInfo TOtherStruct::ClassInfoData =
    MakeClassInfo<TOtherStruct>("TOtherStruct", &TROComplexType::ClassInfoData);

using TIntArray = TROArrayOf<int32_t, &TypeInfo_Integer>;
// Its parent is TROArray, so it streams as an array: a count, then each of Items as
// TypeInfo_Integer.
class TTestIntArray : public TIntArray {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
};
constinit const TClassInfo TTestIntArray::ClassInfoData =
    MakeClassInfo<TTestIntArray>("TTestIntArray", &TROArray::ClassInfoData);
constinit const TTypeInfo TypeInfo_TTestIntArray = ClassTypeInfo(&TTestIntArray::ClassInfoData);

const char* const kColorNames[] = {"clRed", "clGreen", "clBlue"};
// The enum is stored as otUByte, so its ordinal occupies one byte, as EnumOrdinalsAtTheirWidth
// relies on.
const TEnumTypeData kColorData{0, 2, kColorNames};
constinit const TTypeInfo TypeInfo_TColor = EnumTypeInfo("TColor", kColorData, otUByte);

// A struct with a property of each kind the property streaming handles.
class TAllProps : public TROComplexType, public IROObjectStreamExtender {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    int16_t small = -3;
    uint8_t color = 2;
    double when = 1.5;
    float single = 0.5f;
    Currency money{12345};
    std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    std::string text = "文字";
    std::u16string wide = u"w";
    Variant any = Variant(int32_t(7));
    Variant dec = DecimalToVariant(StringToDecimal("1.25"));
    int64_t big = -1;
    std::unique_ptr<TOrderStruct> child;
    std::unique_ptr<TTestIntArray> list;
    // extended is not in the property table; it reaches the stream only through the extender's
    // Write and Read under the name "x".
    int extended = 0;
    void Write(TROSerializer& s) override { s.WriteInteger("x", otSLong, &extended, -1); }
    void Read(TROSerializer& s) override { s.ReadInteger("x", otSLong, &extended, -1); }
};
constinit const TTypeInfo TypeInfo_OrderStructVar = ClassTypeInfo(&TOrderStruct::ClassInfoData);
// One property of each kind; child and list are objects held in unique_ptr, each written with its
// own presence byte and recreated on read.
const TPropInfo kAllProps[] = {
    {"small", &TypeInfo_SmallInt, PublishedField<&TAllProps::small>},
    {"color", &TypeInfo_TColor, PublishedField<&TAllProps::color>},
    {"when", &TypeInfo_TDateTime, PublishedField<&TAllProps::when>},
    {"single", &TypeInfo_Single, PublishedField<&TAllProps::single>},
    {"money", &TypeInfo_Currency, PublishedField<&TAllProps::money>},
    {"guid", &TypeInfo_Guid, PublishedField<&TAllProps::guid>},
    {"text", &TypeInfo_AnsiString, PublishedField<&TAllProps::text>},
    {"wide", &TypeInfo_UnicodeString, PublishedField<&TAllProps::wide>},
    {"any", &TypeInfo_Variant, PublishedField<&TAllProps::any>},
    {"dec", &TypeInfo_Decimal, PublishedField<&TAllProps::dec>},
    {"big", &TypeInfo_Int64, PublishedField<&TAllProps::big>},
    {"child", &TypeInfo_OrderStructVar, PublishedField<&TAllProps::child>},
    {"list", &TypeInfo_TTestIntArray, PublishedField<&TAllProps::list>},
};
constinit const TClassInfo TAllProps::ClassInfoData =
    MakeClassInfo<TAllProps>("TAllProps", &TROComplexType::ClassInfoData, kAllProps);
constinit const TTypeInfo TypeInfo_TAllProps = ClassTypeInfo(&TAllProps::ClassInfoData);

// A class with type information that is neither struct, array, stream nor exception.
class TPlain : public TObject {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
};
// With no parent class info, the serializer sees neither struct, array, stream nor exception and
// rejects it as tkClass.
constinit const TClassInfo TPlain::ClassInfoData = MakeClassInfo<TPlain>("TPlain", nullptr);
constinit const TTypeInfo TypeInfo_TPlain = ClassTypeInfo(&TPlain::ClassInfoData);

class Registered : public ::testing::Test {
  protected:
    // Registration lets reads create classes named in the stream; TearDown undoes it so each test
    // starts with the same registry.
    void SetUp() override {
        for (auto* c :
             {&TOrderStruct::ClassInfoData, &TDerivedOrderStruct::ClassInfoData, &TOtherStruct::ClassInfoData,
              &TAllProps::ClassInfoData, &TTestIntArray::ClassInfoData})
            RegisterROClass(c);
    }
    void TearDown() override {
        for (auto* c :
             {&TOrderStruct::ClassInfoData, &TDerivedOrderStruct::ClassInfoData, &TOtherStruct::ClassInfoData,
              &TAllProps::ClassInfoData, &TTestIntArray::ClassInfoData})
            UnregisterROClass(c);
    }
    // A fresh stream means the result holds exactly one value's bytes, starting at position 0.
    std::string Written(const TTypeInfo* t, const void* ref) {
        TROBinaryMemoryStream body;
        TROStreamSerializer s(&body);
        s.Write("v", t, ref);
        return Contents(body);
    }
};

// Type infos with only a kind and a name, enough for dispatch to reject them by kind.
const TTypeInfo TypeInfo_TSetTest{tkSet, "TSetTest"};
const TTypeInfo TypeInfo_IUnknownTest{tkInterface, "IUnknown"};

} // namespace

// Writing raises EROUnknownType for every kind here. Reading raises plain EROException for sets,
// QWord and Char, but EROUnknownType for interfaces and classes; each message names the kind.
TEST(Serializer, UnsupportedKindsNameTheKindAndWriterAndReaderDiffer) {
    struct Case {
        const TTypeInfo* type;
        const char* write;
        const char* read;
    } cases[] = {
        {&TypeInfo_TSetTest, "EROUnknownType: Type \"tkSet\" not supported",
         "EROException: Type \"tkSet\" not supported"},
        {&TypeInfo_QWord, "EROUnknownType: Type \"tkQWord\" not supported",
         "EROException: Type \"tkQWord\" not supported"},
        {&TypeInfo_Char, "EROUnknownType: Type \"tkChar\" not supported",
         "EROException: Type \"tkChar\" not supported"},
        {&TypeInfo_IUnknownTest, "EROUnknownType: Type \"tkInterface\" not supported",
         "EROUnknownType: Type \"tkInterface\" not supported"},
        {&TypeInfo_TPlain, "EROUnknownType: Type \"tkClass\" not supported",
         "EROUnknownType: Type \"tkClass\" not supported"},
    };
    for (auto& c : cases) {
        // Sixteen zero bytes give the reads data to consume, so the failure comes from the kind
        // and not from running out of stream.
        TROBinaryMemoryStream body(std::string(16, '\0'));
        TROStreamSerializer s(&body);
        uint64_t storage[4] = {};
        std::unique_ptr<TPlain> plain = std::make_unique<TPlain>();
        // A class kind is accessed through a unique_ptr, so TPlain needs one; the other kinds get
        // zeroed storage large enough for any scalar.
        void* ref = c.type == &TypeInfo_TPlain ? (void*)&plain : (void*)storage;
        EXPECT_EQ(Raised([&] { s.Write("v", c.type, ref); }), c.write) << c.type->Name;
        EXPECT_EQ(Raised([&] { s.Read("v", c.type, ref); }), c.read) << c.type->Name;
    }
}

// "B" sorts before "a" and "b" because upper-case letters have lower byte codes, so ordering is by
// raw bytes, not case-insensitive; OnChange is set yet absent.
TEST_F(Registered, StructPropertiesStreamInByteOrderOfNamesWithoutEvents) {
    auto s = std::make_unique<TOrderStruct>();
    s->OnChange = [] {};
    EXPECT_EQ(ToHex(Written(&TypeInfo_TOrderStruct, &s)),
              "01 0C 00 00 00 54 4F 72 64 65 72 53 74 72 75 63 74 " // presence, "TOrderStruct"
              "42 00 00 00 61 00 00 00 62 00 00 00");               // B, a, b
    // A null object writes only the presence byte 00.
    std::unique_ptr<TOrderStruct> none;
    EXPECT_EQ(ToHex(Written(&TypeInfo_TOrderStruct, &none)), "00");
}

// The value is written through TOrderStruct's type info, yet the stream holds the dynamic class
// name. The read therefore creates TDerivedOrderStruct and fills c too.
TEST_F(Registered, StructReadMakesTheClassNamedInTheStream) {
    auto in = std::make_unique<TDerivedOrderStruct>();
    in->a = 1, in->b = 2, in->B = 3, in->c = "xyz";
    std::string bytes = Written(&TypeInfo_TOrderStruct, &in);
    TROBinaryMemoryStream body(bytes);
    TROStreamSerializer s(&body);
    std::unique_ptr<TOrderStruct> out;
    s.Read("v", &TypeInfo_TOrderStruct, &out);
    auto* d = dynamic_cast<TDerivedOrderStruct*>(out.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->a, 1);
    EXPECT_EQ(d->b, 2);
    EXPECT_EQ(d->B, 3);
    EXPECT_EQ(d->c, "xyz");

    // A 00 presence byte replaces an existing object with null.
    TROBinaryMemoryStream nil(Hex("00"));
    TROStreamSerializer sn(&nil);
    out = std::make_unique<TOrderStruct>();
    sn.Read("v", &TypeInfo_TOrderStruct, &out);
    EXPECT_EQ(out, nullptr);
}

// Each bad class header must raise an error and leave the target null, even though it held an
// object beforehand.
TEST_F(Registered, StructClassErrors) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"unregistered", Hex("01 03 00 00 00") + "TXY",
         "EROException: Unknown class \"TXY\" found in stream."},
        {"not a descendant", Hex("01 0C 00 00 00") + "TOtherStruct",
         "EROException: Unexpected class found in stream; class \"TOtherStruct\" does not descend from "
         "\"TOrderStruct\"."},
        {"name over 256", Hex("01 01 01 00 00") + std::string(257, 'x'),
         "EROException: Stream read error: Invalid string length \"257\""},
        {"name case folded", Hex("01 0C 00 00 00") + "tORDERsTRUCT" + std::string(11, '\0'),
         "EReadError: Stream read error"},
    };
    // "01 01 00 00" after the presence byte is 257 little-endian, over the limit. The case-folded
    // name resolves to TOrderStruct, since otherwise Unknown class would be raised. Its three
    // 4-byte properties then need 12 bytes, but only 11 follow, giving EReadError.
    for (auto& c : cases) {
        TROBinaryMemoryStream body(c.bytes);
        TROStreamSerializer s(&body);
        auto out = std::make_unique<TOrderStruct>();
        EXPECT_EQ(Raised([&] { s.Read("v", &TypeInfo_TOrderStruct, &out); }), c.error) << c.what;
        EXPECT_EQ(out, nullptr) << c.what; // the failed read left the variable empty
    }
}

// Every prefix shorter than the full encoding, the empty one included, must throw and leave out
// null, so an object built partway, with its child and list, is never handed back.
TEST_F(Registered, FailedReadHalfWayFreesThePartialObject) {
    auto in = std::make_unique<TAllProps>();
    in->child = std::make_unique<TOrderStruct>();
    in->list = std::make_unique<TTestIntArray>();
    in->list->Items = {1, 2, 3};
    std::string bytes = Written(&TypeInfo_TAllProps, &in);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        TROBinaryMemoryStream body(bytes.substr(0, cut));
        TROStreamSerializer s(&body);
        std::unique_ptr<TAllProps> out;
        EXPECT_NE(Raised([&] { s.Read("v", &TypeInfo_TAllProps, &out); }), "") << cut;
        EXPECT_EQ(out, nullptr) << cut;
    }
}

// The last four bytes are the extender's int32 in little-endian order, showing the extender writes
// after every property, including child and list.
TEST_F(Registered, EveryPropertyKindRoundTripsWithTheExtenderLast) {
    auto in = std::make_unique<TAllProps>();
    in->child = std::make_unique<TOrderStruct>();
    in->child->a = 99;
    in->list = std::make_unique<TTestIntArray>();
    in->list->Items = {5, -6};
    in->extended = 0x0BADF00D;
    std::string bytes = Written(&TypeInfo_TAllProps, &in);
    EXPECT_EQ(ToHex(bytes.substr(bytes.size() - 4)), "0D F0 AD 0B");

    TROBinaryMemoryStream body(bytes);
    TROStreamSerializer s(&body);
    std::unique_ptr<TAllProps> out;
    s.Read("v", &TypeInfo_TAllProps, &out);
    ASSERT_NE(out, nullptr);
    // The read must consume exactly the bytes that were written.
    EXPECT_EQ(body.Position(), body.Size());
    EXPECT_EQ(out->small, in->small);
    EXPECT_EQ(out->color, in->color);
    EXPECT_EQ(out->when, in->when);
    EXPECT_EQ(out->single, in->single);
    EXPECT_EQ(out->money, in->money);
    EXPECT_EQ(out->guid, in->guid);
    EXPECT_EQ(out->text, in->text);
    EXPECT_EQ(out->wide, in->wide);
    EXPECT_EQ(out->any, in->any);
    EXPECT_EQ(out->dec, in->dec);
    EXPECT_EQ(out->big, in->big);
    ASSERT_NE(out->child, nullptr);
    EXPECT_EQ(out->child->a, 99);
    ASSERT_NE(out->list, nullptr);
    EXPECT_EQ(out->list->Items, (std::vector<int32_t>{5, -6}));
    EXPECT_EQ(out->extended, 0x0BADF00D);
}

// The encoding is presence 01, count 2 as a little-endian int32, then 1 and -1; TTestIntArray
// publishes no properties, so nothing sits between the count and the elements.
TEST_F(Registered, ArraysAreCountThenPropertiesThenElements) {
    auto in = std::make_unique<TTestIntArray>();
    in->Items = {1, -1};
    EXPECT_EQ(ToHex(Written(&TypeInfo_TTestIntArray, &in)), "01 02 00 00 00 01 00 00 00 FF FF FF FF");
    std::unique_ptr<TTestIntArray> none;
    EXPECT_EQ(ToHex(Written(&TypeInfo_TTestIntArray, &none)), "00");

    struct Case {
        const char* hex;
        const char* error;
    } cases[] = {
        {"01 02 00 00 00 01 00 00 00 FF FF FF FF", ""},
        {"01 FF FF FF 7F 00 00 00 00",
         "EROException: Stream read error: Invalid array length \"2147483647\""},
        {"01 FF FF FF FF", "EROException: Stream read error: Invalid array length \"-1\""},
        {"01 02 00 00 00 01 00 00 00 FF FF FF",
         "EROException: Stream read error: Invalid array length \"2\""},
        {"01 01 00 00 00 01 00 00", "EROException: Stream read error: Invalid array length \"1\""},
    };
    // A count is rejected when it is negative or its elements cannot fit in the bytes left:
    // 0x7FFFFFFF with four bytes left, 2 with seven, 1 with three. The message quotes the count
    // that was read.
    for (auto& c : cases) {
        TROBinaryMemoryStream body(Hex(c.hex));
        TROStreamSerializer s(&body);
        std::unique_ptr<TTestIntArray> out;
        EXPECT_EQ(Raised([&] { s.Read("v", &TypeInfo_TTestIntArray, &out); }), c.error) << c.hex;
        if (!*c.error) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->Items, in->Items);
        }
    }
}

// WriteObjectToStream puts the class name ahead of the properties. The position must be reset to 0
// before ReadObjectFromStream, which creates the registered class of that name.
TEST_F(Registered, ObjectsWithTheirClassNameRoundTrip) {
    TDerivedOrderStruct in;
    in.c = "q";
    TROBinaryMemoryStream body;
    WriteObjectToStream(&in, body);
    body.SetPosition(0);
    auto out = ReadObjectFromStream(body);
    ASSERT_NE(dynamic_cast<TDerivedOrderStruct*>(out.get()), nullptr);
    EXPECT_EQ(static_cast<TDerivedOrderStruct*>(out.get())->c, "q");

    // A stream holding only the length-prefixed name of an unregistered class fails with Unknown
    // class.
    TROBinaryMemoryStream unknown;
    WriteLengthPrefixed(unknown, "TNope");
    unknown.SetPosition(0);
    EXPECT_EQ(Raised([&] { ReadObjectFromStream(unknown); }), "EROException: Unknown class \"TNope\"");
}

// After RegisterClassInfo, WriteObjectProperties finds the class info from the dynamic typeid. It
// writes the properties alone: no presence byte or class name, only the twelve bytes of B, a and
// b.
TEST_F(Registered, PropertiesReachedByDynamicTypeForTheExceptionRoot) {
    RegisterClassInfo(&TOrderStruct::ClassInfoData);
    TOrderStruct in;
    TROBinaryMemoryStream body;
    TROStreamSerializer s(&body);
    s.WriteObjectProperties(dynamic_cast<void*>(&in), typeid(in));
    EXPECT_EQ(ToHex(Contents(body)), "42 00 00 00 61 00 00 00 62 00 00 00");
    // Exceptions of the family have no published properties: nothing is written.
    EROException e("x");
    // WriteProperties and WriteException both add no bytes here, so the size stays at the twelve
    // written above.
    e.WriteProperties(s);
    s.WriteException("e", &e, -1);
    EXPECT_EQ(body.Size(), 12);
}

// SetEnumOrdinal writes only as many low bytes as the enum's ordinal type. With one-byte TColor,
// storing 0x12345678 over 0xFFFFFFFF leaves 0xFFFFFF78; the word type reads back 0x5678, and the
// long type stores all four bytes.
TEST(Serializer, EnumOrdinalsAtTheirWidth) {
    const TTypeInfo word{tkEnumeration, "W", otUWord};
    const TTypeInfo longType{tkEnumeration, "L", otULong};
    uint32_t storage = 0xFFFFFFFF;
    TROSerializer::SetEnumOrdinal(0x12345678, TypeInfo_TColor, &storage);
    EXPECT_EQ(storage, 0xFFFFFF78);
    EXPECT_EQ(TROSerializer::GetEnumOrdinal(TypeInfo_TColor, &storage), 0x78u);
    TROSerializer::SetEnumOrdinal(0x12345678, word, &storage);
    EXPECT_EQ(TROSerializer::GetEnumOrdinal(word, &storage), 0x5678u);
    TROSerializer::SetEnumOrdinal(0x12345678, longType, &storage);
    EXPECT_EQ(storage, 0x12345678u);
}

namespace {
// Records which typed operation the dispatch chose.
class SpySerializer : public TROStreamSerializer {
  public:
    using TROStreamSerializer::TROStreamSerializer;
    // Logs each overridden write in call order; the base class then does the real write.
    std::string calls;
    void WriteBinary(const std::string& n, TStream* r, int i) override {
        calls += "WriteBinary;";
        TROStreamSerializer::WriteBinary(n, r, i);
    }
    void WriteUTF8String(const std::string& n, const std::string& r, int i) override {
        calls += "WriteUTF8String;";
        TROStreamSerializer::WriteUTF8String(n, r, i);
    }
    void WriteAnsiString(const std::string& n, const std::string& r, int i) override {
        calls += "WriteAnsiString;";
        TROStreamSerializer::WriteAnsiString(n, r, i);
    }
};
} // namespace

// Dispatch goes by which TTypeInfo object is passed: the binary stream type goes to WriteBinary,
// ShortString shares WriteAnsiString with AnsiString, and UTF8String has its own call.
TEST(Serializer, DispatchPicksTheTypedOperationByTypeIdentity) {
    TROBinaryMemoryStream body;
    SpySerializer s(&body);
    auto bin = std::make_unique<TROBinaryMemoryStream>("ab");
    std::string t = "x";
    s.Write("pic", &TypeInfo_TROBinaryMemoryStream, &bin);
    s.Write("u", &TypeInfo_UTF8String, &t);
    s.Write("a", &TypeInfo_AnsiString, &t);
    s.Write("s", &TypeInfo_ShortString, &t);
    EXPECT_EQ(s.calls, "WriteBinary;WriteUTF8String;WriteAnsiString;WriteAnsiString;");
}
