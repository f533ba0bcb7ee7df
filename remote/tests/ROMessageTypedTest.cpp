// The typed value operations of a message go straight to its serializer.
#include "FakeMessage.h"
#include "uROBinMessage.h"
#include "uROBinaryHelpers.h"
#include "uROSerializer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A complex type with one published integer field, X, made known to the serializer through
// kTypedPointProps.
class TTypedPoint : public TROComplexType {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    int32_t X = 0;
};
// PublishedField ties the property "X", typed as Integer, to the member TTypedPoint::X.
const TPropInfo kTypedPointProps[] = {{"X", &TypeInfo_Integer, PublishedField<&TTypedPoint::X>}};
// The class info is built at compile time, so it exists before any test runs. Its parent is
// TROComplexType's class info.
constinit const TClassInfo TTypedPoint::ClassInfoData =
    MakeClassInfo<TTypedPoint>("TTypedPoint", &TROComplexType::ClassInfoData, kTypedPointProps);
constinit const TTypeInfo TypeInfo_TTypedPoint = ClassTypeInfo(&TTypedPoint::ClassInfoData);

// An array of int32 whose element type is given as TypeInfo_Integer. Its class info names TROArray
// as the parent.
class TTypedInts : public TROArrayOf<int32_t, &TypeInfo_Integer> {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
};
constinit const TClassInfo TTypedInts::ClassInfoData =
    MakeClassInfo<TTypedInts>("TTypedInts", &TROArray::ClassInfoData);
constinit const TTypeInfo TypeInfo_TTypedInts = ClassTypeInfo(&TTypedInts::ClassInfoData);

// The names of the TShade enumeration, used by its type info below.
const char* const kShadeNames[] = {"shLight", "shMid", "shDark"};
const TEnumTypeData kShadeData{0, 2, kShadeNames};
// The ordinal type is otUByte, and the test holds a TShade value in a uint8_t.
constinit const TTypeInfo TypeInfo_TShade = EnumTypeInfo("TShade", kShadeData, otUByte);

// Copies every byte the message writes, header included, so two messages can be compared byte for
// byte.
std::string bytesOf(TROMessage& m) {
    TMemoryStream out;
    m.WriteToStream(out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
}

// Client IDs are random by default, so a fixed ClientID and no compression make two separately
// built requests differ only in their parameter bytes.
std::unique_ptr<TROBinMessage> request() {
    auto m = std::make_unique<TROBinMessage>();
    m->UseCompression = false;
    m->ClientID = StringToGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    m->InitializeRequestMessage(nullptr, "ROtvchat", "ROchat", "op");
    return m;
}

// Each kind: the typed write, the generic write of the same value, and the typed read that checks it.
struct TypedCase {
    const char* kind;
    // Three steps per case: the typed write, the generic Write of the same value and type info,
    // and the typed read with its checks.
    std::function<void(IROMessage&)> typedWrite, genericWrite, typedReadChecks;
};

// For each kind of value, the typed write must give exactly the bytes of the generic Write. The
// typed read on a message parsed from those bytes must then return the value.
TEST(MessageTypedValues, WriteTheBytesOfTheGenericPathAndReadBack) {
    // Registered for the test's duration and unregistered at its end.
    RegisterROClass(&TTypedPoint::ClassInfoData);
    int32_t i = -2;
    int64_t i64 = 0x0102030405060708;
    uint8_t shade = 2;
    // The length-2 string constructor keeps the zero byte after 0xFF; constructing from a C string
    // would stop before it.
    std::string utf8 = "文字", ansi("\xFF\x00", 2), guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    std::u16string wide = u"é";
    double when = 2.5, real = 1.5;
    Variant any(int32_t(7));
    Variant dec = DecimalToVariant(StringToDecimal("-12.345"));
    IXMLNodePtr xml = std::make_shared<TROXMLNode>("<a/>");
    auto point = std::make_unique<TTypedPoint>();
    point->X = 5;
    auto ints = std::make_unique<TTypedInts>();
    ints->Items = {1, -1};
    // A two-byte payload for the binary case, read back and compared at the end.
    auto bin = std::make_unique<TROBinaryMemoryStream>(std::string("\xAA\xBB", 2));

    // Every typed call passes -1 as its last argument, the same in writes and reads.
    const TypedCase cases[] = {
        {"integer", [&](auto& m) { m.WriteInteger("v", otSLong, &i, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_Integer, &i, {}); },
         [&](auto& m) {
             int32_t o = 0;
             m.ReadInteger("v", otSLong, &o, -1);
             EXPECT_EQ(o, i);
         }},
        {"Int64", [&](auto& m) { m.WriteInt64("v", i64, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_Int64, &i64, {}); },
         [&](auto& m) {
             int64_t o = 0;
             m.ReadInt64("v", o, -1);
             EXPECT_EQ(o, i64);
         }},
        {"enumerated", [&](auto& m) { m.WriteEnumerated("v", &TypeInfo_TShade, &shade, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_TShade, &shade, {}); },
         [&](auto& m) {
             uint8_t o = 0;
             m.ReadEnumerated("v", &TypeInfo_TShade, &o, -1);
             EXPECT_EQ(o, shade);
         }},
        {"UTF8String", [&](auto& m) { m.WriteUTF8String("v", utf8, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_UTF8String, &utf8, {}); },
         [&](auto& m) {
             std::string o;
             m.ReadUTF8String("v", o, -1);
             EXPECT_EQ(o, utf8);
         }},
        {"AnsiString", [&](auto& m) { m.WriteAnsiString("v", ansi, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_AnsiString, &ansi, {}); },
         [&](auto& m) {
             std::string o;
             m.ReadAnsiString("v", o, -1);
             EXPECT_EQ(o, ansi);
         }},
        {"WideString", [&](auto& m) { m.WriteWideString("v", wide, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_WideString, &wide, {}); },
         [&](auto& m) {
             std::u16string o;
             m.ReadWideString("v", o, -1);
             EXPECT_EQ(o, wide);
         }},
        {"date-time", [&](auto& m) { m.WriteDateTime("v", when, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_TDateTime, &when, {}); },
         [&](auto& m) {
             double o = 0;
             m.ReadDateTime("v", o, -1);
             EXPECT_EQ(o, when);
         }},
        {"float", [&](auto& m) { m.WriteFloat("v", ftDouble, &real, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_Double, &real, {}); },
         [&](auto& m) {
             double o = 0;
             m.ReadFloat("v", ftDouble, &o, -1);
             EXPECT_EQ(o, real);
         }},
        {"variant", [&](auto& m) { m.WriteVariant("v", any, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_Variant, &any, {}); },
         [&](auto& m) {
             Variant o;
             m.ReadVariant("v", o, -1);
             EXPECT_EQ(o, any);
         }},
        {"XML", [&](auto& m) { m.WriteXml("v", xml, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_IXMLNode, &xml, {}); },
         [&](auto& m) {
             IXMLNodePtr o;
             m.ReadXml("v", o, -1);
             // An ASSERT inside a lambda returns from that lambda only, so a null node skips the
             // GetXML check but the loop goes on.
             ASSERT_TRUE(o);
             EXPECT_EQ(o->GetXML(), "<a/>");
         }},
        {"GUID", [&](auto& m) { m.WriteGuid("v", guid, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_Guid, &guid, {}); },
         [&](auto& m) {
             std::string o;
             m.ReadGuid("v", o, -1);
             EXPECT_EQ(o, guid);
         }},
        {"decimal", [&](auto& m) { m.WriteDecimal("v", dec, -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_Decimal, &dec, {}); },
         [&](auto& m) {
             Variant o;
             m.ReadDecimal("v", o, -1);
             EXPECT_EQ(o, dec);
         }},
        {"struct", [&](auto& m) { m.WriteStruct("v", point.get(), -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_TTypedPoint, &point, {}); },
         [&](auto& m) {
             std::unique_ptr<TTypedPoint> o;
             // ReadStruct reports success and creates the object into the unique_ptr.
             EXPECT_TRUE(m.ReadStruct("v", &TTypedPoint::ClassInfoData, &o, -1));
             ASSERT_TRUE(o);
             EXPECT_EQ(o->X, 5);
         }},
        {"array", [&](auto& m) { m.WriteArray("v", ints.get(), -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_TTypedInts, &ints, {}); },
         [&](auto& m) {
             std::unique_ptr<TTypedInts> o;
             // ReadArray works the same way for the array class, and its Items must match the ones
             // written.
             EXPECT_TRUE(m.ReadArray("v", &TTypedInts::ClassInfoData, &o, -1));
             ASSERT_TRUE(o);
             EXPECT_EQ(o->Items, ints->Items);
         }},
        {"binary", [&](auto& m) { m.WriteBinary("v", bin.get(), -1); },
         [&](auto& m) { m.Write("v", &TypeInfo_TROBinaryMemoryStream, &bin, {}); },
         [&](auto& m) {
             std::unique_ptr<TROBinaryMemoryStream> o;
             m.ReadBinary("v", o, -1);
             ASSERT_TRUE(o);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(o->Memory()), size_t(o->Size())),
                       "\xAA\xBB");
         }},
    };
    // SCOPED_TRACE adds the kind to every failure raised in this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Both messages start from identical requests, so any difference in bytes comes from the
        // typed write alone.
        auto typed = request(), generic = request();
        c.typedWrite(*typed);
        c.genericWrite(*generic);
        std::string bytes = bytesOf(*typed);
        EXPECT_EQ(bytes, bytesOf(*generic));
        TROBinMessage reader;
        // Reading from a new stream over the bytes keeps the read apart from the writers' streams.
        TStringStream in(bytes);
        reader.ReadFromStream(in);
        c.typedReadChecks(reader);
    }
    UnregisterROClass(&TTypedPoint::ClassInfoData);
}

// A message class without the typed operations throws EAbstractError from both the typed write and
// the typed read.
TEST(MessageTypedValues, MessagesWithoutThemRaiseAbstractError) {
    FakeMessage m;
    int32_t v = 1;
    EXPECT_THROW(m.WriteInteger("v", otSLong, &v, -1), EAbstractError);
    EXPECT_THROW(m.ReadInteger("v", otSLong, &v, -1), EAbstractError);
}

} // namespace
