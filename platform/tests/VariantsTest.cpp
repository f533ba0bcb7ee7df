/*
 * Checks the variant, decimal, BCD, 80-bit extended, type-info, currency and UTF-8 layers through
 * tables of inputs and expected results. One loop runs each table and labels failures with the
 * row. The currency tests send each amount through every conversion into a currency and back out,
 * so the rounding rule is checked on each path.
 */
#include "Variants.h"
#include "Decimal.h"
#include "Extended.h"
#include "TypInfo.h"
#include "Unicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

// A character past the basic plane is a surrogate pair in UTF-16 and must come back as the same
// pair after a trip through four UTF-8 bytes.
TEST(Unicode, RoundTripsBmpAndSupplementaryCharacters) {
    std::u16string w = u"é你好\U0001F600";
    EXPECT_EQ(UTF8Encode(w), "\xC3\xA9\xE4\xBD\xA0\xE5\xA5\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ(UTF8Decode(UTF8Encode(w)), w);
}

// A lead byte that can never start a sequence yields one replacement per byte, a sequence cut
// short at the end of input yields just one, and a byte after a broken lead, as in the last case,
// still decodes normally.
TEST(Unicode, InvalidInputDecodesToReplacementCharacter) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\x80", u"\uFFFD"},                     // stray continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong lead
        {"\xE4\xBD", u"\uFFFD"},                 // truncated at the end
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"a\xE4z", u"a\uFFFDz"},
    };
    for (auto& c : cases)
        EXPECT_EQ(UTF8Decode(c.in), c.out) << c.in;
    // A lone surrogate encodes as the three-byte form of the replacement character, not as an
    // encoded surrogate.
    EXPECT_EQ(UTF8Encode(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// The type code follows the C++ type the constructor receives, so int16_t and int32_t, float and
// double, or narrow and char16_t text land on different codes; array codes combine varArray with
// the element type.
TEST(Variant, TypeCodesFollowTheStoredValue) {
    struct Case {
        Variant v;
        TVarType vt;
    } cases[] = {
        {Variant(), varEmpty},
        {Variant::Null(), varNull},
        {Variant(int16_t(1)), varSmallint},
        {Variant(int32_t(1)), varInteger},
        {Variant(1.5f), varSingle},
        {Variant(1.5), varDouble},
        {Variant(Currency{15000}), varCurrency},
        {Variant::Date(2.0), varDate},
        {Variant::OleStr(u"x"), varOleStr},
        {Variant::Error(), varError},
        {Variant(true), varBoolean},
        {Variant(TDecimal{}), varDecimal},
        {Variant(int8_t(1)), varShortInt},
        {Variant(uint8_t(1)), varByte},
        {Variant(uint16_t(1)), varWord},
        {Variant(uint32_t(1)), varLongWord},
        {Variant(int64_t(1)), varInt64},
        {Variant(uint64_t(1)), varQWord},
        {Variant("x"), varString},
        {Variant(u"x"), varUString},
        {Variant(NullBcd), varFMTBcd},
        {Variant::ByteArray({1, 2}), TVarType(varArray | varByte)},
        {VarArrayCreate(0, 1, varInteger), TVarType(varArray | varInteger)},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.v.VarType(), c.vt) << VarTypeAsText(c.vt);
    EXPECT_EQ(Variant::Error().ErrorCode(), 0x80020004u);
}

TEST(Variant, TextOfEachKind) {
    // Magnitude 12345, three places and the sign set make -12.345.
    TDecimal d;
    d.SetMagnitude(12345);
    d.SetScale(3);
    d.SetNegative(true);
    struct Case {
        Variant v;
        std::string text;
    } cases[] = {
        {Variant(), ""},
        {Variant::Null(), ""},
        {Variant(int32_t(-42)), "-42"},
        {Variant(uint64_t(18446744073709551615ull)), "18446744073709551615"},
        {Variant(1.5), "1.5"},
        {Variant(0.1f), "0.1"},
        {Variant(1e20), "1E20"},
        {Variant(1.5e-7), "1.5E-7"},
        {Variant(Currency{-125000}), "-12.5"},
        {Variant(Currency{1}), "0.0001"},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(u"你好"), "你好"},
        {Variant(d), "-12.345"},
        {Variant(StrToBcd("-0012.3400")), "-12.34"},
        {Variant::Date(45000.5), "2023-03-15 12:00:00"},
        {Variant::Date(2.0), "1900-01-01"},
    };
    // Empty and Null both give empty text, a single prints its own shortest form (0.1, not the
    // widened double), exponents use a capital E, currency divides by 10000 and drops trailing
    // zeros (-125000 gives -12.5), BCD loses leading and trailing zeros, and a whole-day date
    // prints no time.
    for (auto& c : cases)
        EXPECT_EQ(VarToStr(c.v), c.text) << VarTypeAsText(c.v.VarType());
}

// Day -693593 is the first day of year 1 and day 2958465 the last of 9999; anything outside, NaN
// and both infinities throw EConvertError from DateTimeToStr and from a date variant alike.
TEST(Variant, DateTextOnlyForTheYearsOneTo9999) {
    EXPECT_EQ(DateTimeToStr(-693593.0), "0001-01-01");
    EXPECT_EQ(DateTimeToStr(-693593.5), "0001-01-01 12:00:00"); // negative days: the fraction is the time
    EXPECT_EQ(DateTimeToStr(2958465.75), "9999-12-31 18:00:00");
    for (double wild :
         {-693594.0, 2958466.0, 1e300, -1e300, 9.3e18, std::nan(""), double(INFINITY), -double(INFINITY)}) {
        EXPECT_THROW(DateTimeToStr(wild), EConvertError) << wild;
        EXPECT_THROW(Variant::Date(wild).AsString(), EConvertError) << wild;
    }
}

// Text is trimmed before parsing, a true boolean becomes -1 as an integer, and 2.5 becomes 25000
// currency units.
TEST(Variant, ConversionsAndTheirFailures) {
    EXPECT_EQ(Variant("  12 ").AsInt64(), 12);
    EXPECT_EQ(Variant(u"2.5").AsDouble(), 2.5);
    EXPECT_EQ(Variant("true").AsBoolean(), true);
    EXPECT_EQ(Variant(true).AsInt64(), -1);
    EXPECT_EQ(VarAsType(Variant("7"), varInteger), Variant(int32_t(7)));
    EXPECT_EQ(VarAsType(Variant(int32_t(7)), varOleStr), Variant::OleStr(u"7"));
    EXPECT_EQ(Variant(2.5).AsCurrency().Scaled, 25000);
    // The failure message names both the variant's type and the requested type.
    try {
        (void)Variant("abc").AsInt64();
        FAIL();
    } catch (const EVariantTypeCastError& e) {
        EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Int64)");
    }
    EXPECT_THROW((void)Variant::ByteArray({1}).AsString(), EVariantTypeCastError);
    EXPECT_THROW((void)Variant::Error().AsDouble(), EVariantTypeCastError);
}

// Bounds are inclusive, so -1..1 holds three elements; a put or a dimension number outside them
// throws EVariantBadIndexError, and dimensions count from 1.
TEST(Variant, ArraysHaveBoundsAndCheckedIndexes) {
    Variant a = VarArrayCreate(-1, 1, varVariant);
    EXPECT_EQ(VarArrayDimCount(a), 1);
    EXPECT_EQ(VarArrayLowBound(a, 1), -1);
    EXPECT_EQ(VarArrayHighBound(a, 1), 1);
    a.ArrayPut(1, Variant("x"));
    EXPECT_EQ(a.ArrayGet(1), Variant("x"));
    EXPECT_THROW(a.ArrayPut(2, Variant()), EVariantBadIndexError);
    EXPECT_THROW(VarArrayHighBound(a, 2), EVariantBadIndexError);

    Variant ints = VarArrayCreate(0, 0, varInteger);
    ints.ArrayPut(0, Variant("5")); // stored converted to the element type
    EXPECT_EQ(ints.ArrayGet(0), Variant(int32_t(5)));

    // A varByte array is held as a byte array, so its data reads back as a plain byte vector in
    // which elements never written are zero.
    Variant bytes = VarArrayCreate(0, 2, varByte);
    ASSERT_TRUE(bytes.IsByteArray());
    bytes.ArrayPut(2, Variant(int32_t(0xAB)));
    EXPECT_EQ(bytes.ByteArrayData().Bytes, (std::vector<uint8_t>{0, 0, 0xAB}));
    EXPECT_EQ(VarArrayHighBound(Variant::ByteArray({}), 1), -1);

    Variant two = Variant::CreateArray({{0, 1}, {0, 2}}, varVariant);
    EXPECT_EQ(VarArrayDimCount(two), 2);
    EXPECT_EQ(VarArrayHighBound(two, 2), 2);
    EXPECT_THROW((void)Variant(int32_t(1)).ArrayDimCount(), EVariantInvalidOpError);
}

// Numbers compare by value across integer, float, currency and boolean kinds, with true equal to
// -1; strings compare case-sensitively, B below a; a numeric string against a number compares as
// numbers, so 10 beats 9; Empty is below 0, and Null against a non-null value gives vrNotEqual,
// not an order.
TEST(Variant, CompareValue) {
    struct Case {
        Variant a, b;
        TVariantRelationship r;
    } cases[] = {
        {Variant(int32_t(1)), Variant(2.5), vrLessThan},
        {Variant(int64_t(3)), Variant(uint8_t(3)), vrEqual},
        {Variant("b"), Variant("a"), vrGreaterThan},
        {Variant("B"), Variant("a"), vrLessThan}, // case counts
        {Variant(u"x"), Variant::OleStr(u"x"), vrEqual},
        {Variant("10"), Variant(int32_t(9)), vrGreaterThan},
        {Variant(), Variant(), vrEqual},
        {Variant(), Variant(int32_t(0)), vrLessThan},
        {Variant::Null(), Variant(int32_t(0)), vrNotEqual},
        {Variant::Null(), Variant::Null(), vrEqual},
        {Variant(true), Variant(int32_t(-1)), vrEqual},
        {Variant(Currency{10000}), Variant(1.0), vrEqual},
    };
    for (auto& c : cases)
        EXPECT_EQ(VarCompareValue(c.a, c.b), c.r) << VarToStr(c.a) << " vs " << VarToStr(c.b);
    // A string side that cannot be read as a number throws a cast error; an array side throws an
    // invalid-operation error instead.
    EXPECT_THROW(VarCompareValue(Variant("abc"), Variant(int32_t(1))), EVariantTypeCastError);
    EXPECT_THROW(VarCompareValue(Variant::ByteArray({}), Variant(int32_t(1))), EVariantInvalidOpError);
}

// A decimal prints exactly scale fractional digits, keeping trailing zeros, adds a leading zero
// below one, and prints a signed zero as 0.
TEST(Decimal, TextKeepsTrailingZerosAndLeadingZero) {
    struct Case {
        uint64_t mag;
        int scale;
        bool neg;
        std::string text;
    } cases[] = {
        {100, 2, false, "1.00"},     {5, 2, false, "0.05"}, {0, 0, true, "0"},
        {12345, 3, true, "-12.345"}, {7, 0, false, "7"},    {0, 2, false, "0.00"},
    };
    for (auto& c : cases) {
        TDecimal d;
        d.SetMagnitude(c.mag);
        d.SetScale(c.scale);
        d.SetNegative(c.neg);
        EXPECT_EQ(DecimalToStr(d), c.text);
    }
    TDecimal max;
    max.SetMagnitude((static_cast<unsigned __int128>(1) << 96) - 1);
    EXPECT_EQ(DecimalToStr(max), "79228162514264337593543950335");
}

// Spaces are dropped, and the five digits 1, 2, 3, 4, 0 give precision 5 with three places, packed
// two per byte from the first. Printing drops the trailing zero, a negative zero prints as 0, and
// 64 digits is the most accepted: 65 throws. Each rejected text is quoted back in the message.
TEST(Bcd, TextRoundTripAndErrors) {
    TBcd b = StrToBcd(" -12.340 ");
    EXPECT_EQ(b.Precision, 5);
    EXPECT_EQ(b.Places(), 3);
    EXPECT_TRUE(b.IsNegative());
    EXPECT_EQ(b.Fraction[0], 0x12);
    EXPECT_EQ(b.Fraction[1], 0x34);
    EXPECT_EQ(b.Fraction[2], 0x00);
    EXPECT_EQ(BcdToStr(b), "-12.34");
    EXPECT_EQ(BcdToStr(NullBcd), "0");
    EXPECT_EQ(BcdToStr(StrToBcd("-0")), "0");
    EXPECT_EQ(BcdToStr(StrToBcd(std::string(64, '9'))), std::string(64, '9'));
    for (const char* bad : {"", "1.2.3", "abc", "1e5", "-"}) {
        try {
            StrToBcd(bad);
            FAIL() << bad;
        } catch (const EBcdException& e) {
            EXPECT_EQ(e.Message, "'" + std::string(bad) + "' is not a valid BCD value");
        }
    }
    EXPECT_THROW(StrToBcd(std::string(65, '1')), EBcdException);
}

// Each listed double must map to exactly the ten bytes given and come back unchanged; the second
// loop covers pi, a subnormal, a value near the double maximum and one with a binary fraction,
// none of which may lose a bit.
TEST(Extended80, LayoutOfKnownValues) {
    struct Case {
        double v;
        uint8_t bytes[10];
    } cases[] = {
        {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {-2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1.5, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}},
    };
    for (auto& c : cases) {
        TExtended80 e = TExtended80::FromDouble(c.v);
        EXPECT_EQ(0, std::memcmp(e.Bytes, c.bytes, 10)) << c.v;
        EXPECT_EQ(e.ToDouble(), c.v);
    }
    for (double v : {3.141592653589793, -1e-310, 1e308, 123456789.125})
        EXPECT_EQ(TExtended80::FromDouble(v).ToDouble(), v) << v;
    EXPECT_TRUE(std::isinf(TExtended80::FromDouble(INFINITY).ToDouble()));
    EXPECT_TRUE(std::isnan(TExtended80::FromDouble(NAN).ToDouble()));
}

namespace {
const char* const kColorNames[] = {"clRed", "clGreen", "clBlue"};
// The enum spans ordinals 0 to 2 over these three names.
const TEnumTypeData kColorData{0, 2, kColorNames};
const TTypeInfo TypeInfo_TColorTest = EnumTypeInfo("TColorTest", kColorData);

// Each class's info points to its parent's, so TDerived reaches Z through TBase as well as its own
// A.
struct TBase : TObject {
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    int32_t Z = 0;
};
struct TDerived : TBase {
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    std::string A;
};
const TPropInfo kBaseProps[] = {{"Z", &TypeInfo_Integer, PublishedField<&TBase::Z>}};
const TPropInfo kDerivedProps[] = {{"A", &TypeInfo_UTF8String, PublishedField<&TDerived::A>}};
} // namespace
const TClassInfo TBase::ClassInfoData = MakeClassInfo<TBase>("TBase", nullptr, kBaseProps);
const TClassInfo TDerived::ClassInfoData =
    MakeClassInfo<TDerived>("TDerived", &TBase::ClassInfoData, kDerivedProps);

// An ordinal past the range names nothing, names match case-insensitively, an unknown name gives
// -1, and an unknown type kind prints as tkUnknown.
TEST(TypInfo, EnumNamesAndValues) {
    EXPECT_EQ(GetEnumName(TypeInfo_TColorTest, 1), "clGreen");
    EXPECT_EQ(GetEnumName(TypeInfo_TColorTest, 3), "");
    EXPECT_EQ(GetEnumValue(TypeInfo_TColorTest, "CLBLUE"), 2);
    EXPECT_EQ(GetEnumValue(TypeInfo_TColorTest, "clPink"), -1);
    EXPECT_EQ(GetEnumName(TypeInfo_Boolean, 1), "True");
    EXPECT_STREQ(TypeKindName(tkSet), "tkSet");
    EXPECT_STREQ(TypeKindName(tkQWord), "tkQWord");
    EXPECT_STREQ(TypeKindName(TTypeKind(99)), "tkUnknown");
}

// AllProps lists the base class's properties before the derived class's own, and GetPropInfo finds
// A when asked for a.
TEST(TypInfo, ClassesReachTheirPropertiesAndMakeObjects) {
    EXPECT_TRUE(TDerived::ClassInfoData.InheritsFrom(&TBase::ClassInfoData));
    EXPECT_FALSE(TBase::ClassInfoData.InheritsFrom(&TDerived::ClassInfoData));
    auto props = TDerived::ClassInfoData.AllProps();
    ASSERT_EQ(props.size(), 2u);
    EXPECT_STREQ(props[0]->Name, "Z");
    const TPropInfo* a = GetPropInfo(&TDerived::ClassInfoData, "a");
    ASSERT_NE(a, nullptr);

    std::unique_ptr<TDerived> var;
    // Create makes the object, Store places it in the unique_ptr and Load hands it back, and each
    // property's Field turns that object into the address of its member.
    TDerived::ClassInfoData.Store(&var, TDerived::ClassInfoData.Create());
    ASSERT_NE(var, nullptr);
    *static_cast<std::string*>(a->Field(TDerived::ClassInfoData.Load(&var))) = "set";
    *static_cast<int32_t*>(props[0]->Field(TDerived::ClassInfoData.Load(&var))) = 9;
    EXPECT_EQ(var->A, "set");
    EXPECT_EQ(var->Z, 9);
    EXPECT_STREQ(var->ClassName(), "TDerived");
    TTypeInfo t = ClassTypeInfo(&TDerived::ClassInfoData);
    EXPECT_STREQ(t.TypeName(), "TDerived");

    // Lookup by typeid finds only registered classes; int was never registered and gives nullptr.
    RegisterClassInfo(&TDerived::ClassInfoData);
    EXPECT_EQ(FindClassInfo(typeid(TDerived)), &TDerived::ClassInfoData);
    EXPECT_EQ(FindClassInfo(typeid(int)), nullptr);
}

namespace {

// Amounts next to a step of 1/10000, so that cutting the fraction off instead of rounding gives
// another number of units. A text rounds as it reads, digit by digit; a double or a single
// rounds its own binary value, which for 0.28995 lies just below the half as a double and just
// above it as a single.
struct Amount {
    double value;
    const char* text;
    // Expected units when the amount arrives as a double, as a float and as its text.
    int64_t fromValue, fromSingle, fromText;
};
// As text 0.28995 is exactly half a unit and rounds away from zero, to 2900 and -2900, while
// 0.00004 and -0.00004 both give 0.
const Amount kAmounts[] = {
    {0.29, "0.29", 2900, 2900, 2900},
    {-0.29, "-0.29", -2900, -2900, -2900},
    {2.675, "2.675", 26750, 26750, 26750},
    {12.3456, "12.3456", 123456, 123456, 123456},
    {0.00006, "0.00006", 1, 1, 1},
    {-0.00006, "-0.00006", -1, -1, -1},
    {0.00004, "0.00004", 0, 0, 0},
    {-0.00004, "-0.00004", 0, 0, 0},
    {0.28995, "0.28995", 2899, 2900, 2900},
    {-0.28995, "-0.28995", -2899, -2900, -2900},
    {0.289949, "0.289949", 2899, 2899, 2899},
    // More digits than an extended float holds: only the digits themselves round it right.
    {0.28995, "0.28994999999999999999999", 2899, 2900, 2899},
};

// "-12.345" as the 16-byte decimal: magnitude 12345, scale 3, sign set.
TDecimal DecimalOf(std::string_view text) {
    // Reads an optional minus, digits and at most one point; scale stays -1 until the point is
    // seen, then counts the digits after it, so text without a point gets scale 0. For 0.29 the
    // leading zero adds nothing: magnitude 29, scale 2.
    TDecimal d;
    unsigned __int128 m = 0;
    int scale = -1;
    for (char c : text) {
        if (c == '-')
            d.SetNegative(true);
        else if (c == '.')
            scale = 0;
        else {
            m = m * 10 + unsigned(c - '0');
            // The comparison yields 1 or 0, so only digits after the point raise the scale.
            scale += scale >= 0;
        }
    }
    d.SetMagnitude(m);
    d.SetScale(scale < 0 ? 0 : scale);
    return d;
}

} // namespace

// Every way a number becomes a currency amount rounds to the nearest 1/10000: 0.29 is 2900
// units, never the 2899 of a cut fraction.
TEST(Currency, EveryConversionToACurrencyRoundsToTheNearestUnit) {
    enum From { value, single, text };
    struct Path {
        const char* name;
        From from;
        std::function<int64_t(const Amount&)> units;
    } paths[] = {
        {"double", value, [](const Amount& a) { return Variant(a.value).AsCurrency().Scaled; }},
        {"single", single, [](const Amount& a) { return Variant(float(a.value)).AsCurrency().Scaled; }},
        {"date", value, [](const Amount& a) { return Variant::Date(a.value).AsCurrency().Scaled; }},
        {"VarAsType", value,
         [](const Amount& a) { return VarAsType(Variant(a.value), varCurrency).AsCurrency().Scaled; }},
        {"currency array element", value,
         [](const Amount& a) {
             // The element type is currency, so the double put into it is converted on the way in
             // and must read back as a currency.
             Variant array = VarArrayCreate(0, 0, varCurrency);
             array.ArrayPut(0, Variant(a.value));
             Variant item = array.ArrayGet(0);
             EXPECT_EQ(item.VarType(), varCurrency);
             return item.AsCurrency().Scaled;
         }},
        {"Currency::FromDouble", value, [](const Amount& a) { return Currency::FromDouble(a.value).Scaled; }},
        {"8-bit text", text,
         [](const Amount& a) { return Variant(std::string(a.text)).AsCurrency().Scaled; }},
        {"wide text", text,
         [](const Amount& a) { return Variant::OleStr(UTF8Decode(a.text)).AsCurrency().Scaled; }},
        {"decimal", text, [](const Amount& a) { return Variant(DecimalOf(a.text)).AsCurrency().Scaled; }},
        {"BCD", text, [](const Amount& a) { return Variant(StrToBcd(a.text)).AsCurrency().Scaled; }},
    };
    for (const Path& p : paths)
        for (const Amount& a : kAmounts)
            EXPECT_EQ(p.units(a), p.from == text     ? a.fromText
                                  : p.from == single ? a.fromSingle
                                                     : a.fromValue)
                << p.name << " of " << a.text;
}

// Back out of a currency amount: a double divides exactly, an integer rounds half away from
// zero, a text keeps every digit.
TEST(Currency, AnAmountConvertsBackWithoutLosingAUnit) {
    // AsDouble gives the nearest double to units / 10000, AsInt64 rounds half away from zero
    // (25000 is 3, -25000 is -3, 24999 is 2), and AsString prints up to four places without
    // trailing zeros.
    struct Case {
        int64_t units;
        double value;
        int64_t integer;
        const char* text;
    } cases[] = {
        {2900, 0.29, 0, "0.29"},
        {-2900, -0.29, 0, "-0.29"},
        {29000, 2.9, 3, "2.9"},
        {-29000, -2.9, -3, "-2.9"},
        {25000, 2.5, 3, "2.5"},
        {-25000, -2.5, -3, "-2.5"},
        {24999, 2.4999, 2, "2.4999"},
        {1, 0.0001, 0, "0.0001"},
        // The largest amount: 922337203685477.5807, past what a double holds exactly.
        {INT64_MAX, 922337203685477.5807, 922337203685478, "922337203685477.5807"},
        {INT64_MIN + 1, -922337203685477.5807, -922337203685478, "-922337203685477.5807"},
        {INT64_MAX - 5000, 922337203685477.0807, 922337203685477, "922337203685477.0807"},
        {INT64_MAX - 807, 922337203685477.5, 922337203685478, "922337203685477.5"},
        {INT64_MAX - 808, 922337203685477.4999, 922337203685477, "922337203685477.4999"},
    };
    // INT64_MAX - 807 units is exactly 922337203685477.5 and rounds up, while one unit less ends
    // in .4999 and rounds down; near 9.2e14 a double steps by 0.125, so rounding through a double
    // would give the wrong integer.
    for (const Case& c : cases) {
        Variant v(Currency{c.units});
        EXPECT_EQ(v.AsDouble(), c.value) << c.text;
        EXPECT_EQ(v.AsInt64(), c.integer) << c.text;
        EXPECT_EQ(v.AsString(), c.text);
    }
}

// Overlong forms, surrogates and code points past U+10FFFF are no characters: each decodes to
// replacement characters, never to the character they spell.
TEST(Unicode, OverlongSurrogateAndOutOfRangeFormsAreRefused) {
    // Each byte of a refused sequence becomes its own replacement character, while the smallest
    // valid three- and four-byte forms, U+10FFFF and U+D7FF just below the surrogates decode to
    // themselves.
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},           // overlong NUL in three bytes
        {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},           // overlong U+07FF
        {"\xE0\xA0\x80", u"\u0800"},                       // the first three-byte character
        {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong U+FFFF
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xC1\xBF", u"\uFFFD\uFFFD"},                     // overlong two-byte form
        {"\xED\x9F\xBF", u"\uD7FF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UTF8Decode(c.in), c.out) << c.in.size();
}

// A BCD number of zero is "0" whatever its sign bit says.
TEST(Bcd, ZeroHasNoSign) {
    TBcd zero;
    zero.Precision = 2;
    zero.SignSpecialPlaces = 0x81; // negative, one place
    EXPECT_EQ(BcdToStr(zero), "0");
    EXPECT_EQ(Variant(zero).AsString(), "0");
    // Precision 2 with one place reads the first byte as the digits 0 and 5, so 0x05 turns the
    // negative zero into -0.5; only an all-zero value loses its sign.
    TBcd minusHalf = zero;
    minusHalf.Fraction[0] = 0x05;
    EXPECT_EQ(BcdToStr(minusHalf), "-0.5");
}
