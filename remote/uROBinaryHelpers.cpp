/*
 * Encodes values for the binary wire in little-endian order, the native order the static_assert
 * requires. Strings go as a 4-byte length and then the bytes; variants as a 4-byte type code and
 * then a payload fixed by that code; byte arrays as a count and then raw bytes. Readers check
 * lengths against the bytes left before allocating and raise on short data, and nested variant
 * arrays are read recursively under a depth limit. Decimals travel as their 16 in-memory bytes
 * inside a byte-array variant, and conversions between decimals, BCD and other variants go through
 * decimal text.
 */
#include "uROBinaryHelpers.h"

#include "Unicode.h"
#include "uROClasses.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

namespace {

constexpr const char* kUnexpectedEnd = "Unexpected end of stream.";
constexpr const char* kInvalidVariant = "Invalid binary format for a variant";
constexpr TVarType kByteArrayCode = varArray | varByte;

// Clamped to 0 when the position lies past the end.
int64_t Remaining(TStream& s) {
    int64_t r = s.Size() - s.Position();
    return r < 0 ? 0 : r;
}

// A payload read that runs short is a malformed stream, never undefined bytes.
void ReadExact(TStream& s, void* buf, int64_t n) {
    // Read may return fewer bytes than asked; a short read raises instead of leaving part of the
    // buffer unfilled.
    if (n > 0 && s.Read(buf, n) != n)
        RaiseError(std::string(kUnexpectedEnd));
}

template <class T> T ReadValue(TStream& s) {
    T v{};
    ReadExact(s, &v, sizeof v);
    return v;
}

template <class T> void WriteValue(TStream& s, T v) {
    s.WriteBuffer(&v, sizeof v);
}

[[noreturn]] void Unsupported(TVarType code) {
    throw EROBinaryConversionException(Format("Unsupported variant type \"%d\"", {int64_t(code)}));
}

[[noreturn]] void InvalidVariant() {
    throw EROBinaryConversionException(kInvalidVariant);
}

Variant ReadVariantAt(TStream& s, int depth);

Variant ReadVariantArrayAt(TStream& s, TVarType elementType, int depth) {
    // depth counts nested arrays: ReadVariantAt adds one each time an element is itself an array,
    // so nesting beyond MaxVariantArrayDepth raises instead of recursing further.
    if (depth > MaxVariantArrayDepth)
        InvalidVariant();
    int32_t low = ReadValue<int32_t>(s);
    int32_t high = ReadValue<int32_t>(s);
    // Example: low 1 and high 3 give count 3, which needs at least 12 bytes, since each element
    // starts with a 4-byte type code. high equal to low minus 1 gives an empty array, and a
    // smaller high gives a negative count, which is rejected. The 64-bit arithmetic keeps high
    // minus low from overflowing.
    int64_t count = int64_t(high) - low + 1;
    if (count < 0 || count * 4 > Remaining(s))
        InvalidVariant();
    Variant result = Variant::CreateArray(low, high, elementType & varTypeMask);
    // A byte array has no items vector, so its elements are put one by one at their indexes
    // through ArrayPut.
    if (result.IsByteArray()) { // a byte array sent in the general array form
        for (int64_t i = 0; i < count; ++i)
            result.ArrayPut(int32_t(low + i), ReadVariantAt(s, depth));
        return result;
    }
    auto& items = result.ArrayData().Items;
    for (int64_t i = 0; i < count; ++i) {
        Variant item = ReadVariantAt(s, depth);
        // In a typed array each element is converted to the element type; in a variant array each
        // element is kept as read.
        items[size_t(i)] = elementType == varVariant ? std::move(item) : VarAsType(item, elementType);
    }
    return result;
}

Variant ReadVariantAt(TStream& s, int depth) {
    int32_t code = ReadValue<int32_t>(s);
    // The byte-array code also has the varArray bit set, so it is tested before the general array
    // branch; its payload is a count and raw bytes, not elements with their own codes.
    if (code == kByteArrayCode)
        return ReadByteArrayVariant(s);
    if (code & varArray)
        return ReadVariantArrayAt(s, TVarType(code & varTypeMask), depth + 1);
    switch (code) {
    case varEmpty:
        return Variant();
    case varNull:
        return Variant::Null();
    case varSmallint:
        return Variant(ReadValue<int16_t>(s));
    case varInteger:
        return Variant(ReadValue<int32_t>(s));
    case varSingle:
        // A 4-byte float, widened to double.
        return Variant(double(ReadValue<float>(s)));
    case varDouble:
        return Variant(ReadValue<double>(s));
    case varCurrency:
        return Variant(Currency{ReadValue<int64_t>(s)});
    case varDate:
        return Variant::Date(ReadValue<double>(s));
    case varOleStr:
        // OleStr and UString arrive as UTF-8 and are decoded into UTF-16; varString keeps the raw
        // bytes.
        return Variant::OleStr(UTF8Decode(ReadUTF8StringFromStream(s)));
    case varUString:
        return Variant(UTF8Decode(ReadUTF8StringFromStream(s)));
    case varError:
        // No payload follows this code; every error variant is read back as VAR_PARAMNOTFOUND.
        return Variant::Error(VAR_PARAMNOTFOUND);
    case varBoolean:
        return Variant(ReadValue<uint8_t>(s) != 0);
    case varDecimal: {
        uint8_t b[16];
        ReadExact(s, b, 16);
        // The 16 raw bytes become a 16-byte byte-array variant, not a varDecimal.
        return DecimalToVariant(DecimalFromBytes(b));
    }
    case varShortInt:
        return Variant(ReadValue<int8_t>(s));
    case varByte:
        return Variant(ReadValue<uint8_t>(s));
    case varWord:
        return Variant(ReadValue<uint16_t>(s));
    case varLongWord:
        return Variant(ReadValue<int32_t>(s)); // read back as a signed integer
    case varInt64:
        return Variant(ReadValue<int64_t>(s));
    case varString:
        return Variant(ReadUTF8StringFromStream(s));
    default:
        Unsupported(TVarType(code));
    }
}

} // namespace

// ---- Strings

void WriteLengthPrefixed(TStream& aStream, std::string_view aBytes) {
    WriteLengthPrefixedText(aStream, aBytes);
}

void WriteUTF8StringToStream(TStream& aStream, std::string_view aString) {
    WriteLengthPrefixed(aStream, aString);
}

// A negative aMaxLength means no limit, and a length of zero or less gives an empty string. A
// length beyond the bytes left raises before any allocation, so a corrupt length cannot ask for a
// huge buffer. Example: with aMaxLength 256, a length of 300 raises the invalid-length error even
// when 300 bytes remain.
std::string ReadUTF8StringFromStream(TStream& aStream, int aMaxLength) {
    int32_t n = 0;
    if (aStream.Read(&n, 4) != 4)
        RaiseError(std::string(kUnexpectedEnd));
    if (aMaxLength >= 0 && n > aMaxLength)
        RaiseError("Stream read error: Invalid string length \"%d\"", {int64_t(n)});
    if (n <= 0)
        return {};
    if (n > Remaining(aStream))
        RaiseError(std::string(kUnexpectedEnd));
    std::string s(size_t(n), '\0');
    ReadExact(aStream, s.data(), n);
    return s;
}

std::string ReadStringFromStream(TStream& aStream, int aMaxLength) {
    return ReadUTF8StringFromStream(aStream, aMaxLength);
}

// A string is read only when it exactly fills the rest of the stream. At position 100 of a
// 110-byte stream, length 6 is read because 100+4+6 = 110, while length 5 restores position 100
// and gives an empty string. With 4 bytes or fewer left, nothing is read.
std::string ReadOptionalUTF8String(TStream& aStream) {
    int64_t p = aStream.Position(), size = aStream.Size();
    if (p + 4 >= size)
        return {};
    int32_t n = 0;
    if (aStream.Read(&n, 4) == 4 && n > 0 && p + 4 + int64_t(n) == size) {
        std::string s(size_t(n), '\0');
        ReadExact(aStream, s.data(), n);
        return s;
    }
    aStream.SetPosition(p);
    return {};
}

// ---- Variants

void WriteVariantToStream(const Variant& v, TStream& s) {
    TVarType code = v.VarType();
    if (code == kByteArrayCode)
        return WriteByteArrayVariant(v, s);
    if (code & varArray)
        return WriteVariantArray(v, s);
    if (code == varDispatch)
        throw EROBinaryConversionException(
            Format("Marshaling of IDispatch (%d) type variants is not supported.", {int64_t(code)}));
    switch (code) {
    // Empty, null and error carry their code alone, which is all ReadVariantAt expects for them.
    case varEmpty:
    case varNull:
    case varError:
        WriteValue<int32_t>(s, code);
        return;
    case varSmallint:
        // Each integer type is narrowed from AsInt64 by a plain cast to its wire width.
        WriteValue<int32_t>(s, code), WriteValue(s, int16_t(v.AsInt64()));
        return;
    case varInteger:
        WriteValue<int32_t>(s, code), WriteValue(s, int32_t(v.AsInt64()));
        return;
    case varSingle:
        WriteValue<int32_t>(s, code), WriteValue(s, float(v.AsDouble()));
        return;
    case varDouble:
    case varDate:
        WriteValue<int32_t>(s, code), WriteValue(s, v.AsDouble());
        return;
    case varCurrency:
        WriteValue<int32_t>(s, code), WriteValue(s, v.AsCurrency().Scaled);
        return;
    // All three string types keep their own code but are written as UTF-8.
    case varOleStr:
    case varUString:
    case varString:
        WriteValue<int32_t>(s, code), WriteUTF8StringToStream(s, v.AsString());
        return;
    case varBoolean:
        WriteValue<int32_t>(s, code), WriteValue(s, uint8_t(v.AsBoolean() ? 1 : 0));
        return;
    case varShortInt:
        WriteValue<int32_t>(s, code), WriteValue(s, int8_t(v.AsInt64()));
        return;
    case varByte:
        WriteValue<int32_t>(s, code), WriteValue(s, uint8_t(v.AsInt64()));
        return;
    case varWord:
        WriteValue<int32_t>(s, code), WriteValue(s, uint16_t(v.AsInt64()));
        return;
    case varLongWord:
        WriteValue<int32_t>(s, code), WriteValue(s, uint32_t(v.AsInt64()));
        return;
    case varInt64:
        WriteValue<int32_t>(s, code), WriteValue(s, v.AsInt64());
        return;
    default:
        Unsupported(code);
    }
}

Variant ReadVariantFromStream(TStream& aStream) {
    return ReadVariantAt(aStream, 0);
}

std::unique_ptr<TROBinaryMemoryStream> VariantToBinary(const Variant& aValue) {
    auto s = std::make_unique<TROBinaryMemoryStream>();
    WriteVariantToStream(aValue, *s);
    // Rewound so the caller reads from the type code.
    s->SetPosition(0);
    return s;
}

Variant BinaryToVariant(TStream& aStream) {
    // At least the 4-byte type code is required, and reading always starts at position 0, whatever
    // the current position.
    if (aStream.Size() < 4)
        InvalidVariant();
    aStream.SetPosition(0);
    return ReadVariantFromStream(aStream);
}

// Only one-dimensional arrays pass.
void CheckVariantArray(const Variant& aValue) {
    if (!aValue.IsArray())
        throw EROBinaryConversionException(
            Format("Variant must be Array, but is %d", {int64_t(aValue.VarType())}));
    if (aValue.ArrayDimCount() != 1)
        throw EROBinaryConversionException(
            Format("Variant Array DimCount must be 1 but is %d", {int64_t(aValue.ArrayDimCount())}));
}

void WriteByteArrayVariant(const Variant& aValue, TStream& aStream) {
    CheckVariantArray(aValue);
    // The layout ReadByteArrayVariant reads back: the code, a 4-byte count, then the bytes.
    WriteValue<int32_t>(aStream, kByteArrayCode);
    const auto& bytes = aValue.ByteArrayData().Bytes;
    WriteValue<int32_t>(aStream, int32_t(bytes.size()));
    aStream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void WriteVariantArray(const Variant& aValue, TStream& aStream) {
    CheckVariantArray(aValue);
    if (aValue.IsByteArray())
        return WriteByteArrayVariant(aValue, aStream);
    // A general array is written as its code, both bounds, then each item with its own type code,
    // as ReadVariantArrayAt expects.
    WriteValue<int32_t>(aStream, aValue.VarType());
    int32_t low = aValue.ArrayLowBound(1), high = aValue.ArrayHighBound(1);
    WriteValue(aStream, low);
    WriteValue(aStream, high);
    for (const Variant& item : aValue.ArrayData().Items)
        WriteVariantToStream(item, aStream);
}

Variant ReadByteArrayVariant(TStream& aStream) {
    int32_t count = ReadValue<int32_t>(aStream);
    // The count is checked against the bytes left before allocating.
    if (count < 0 || count > Remaining(aStream))
        InvalidVariant();
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    ReadExact(aStream, bytes.data(), count);
    return Variant::ByteArray(std::move(bytes));
}

Variant ReadVariantArray(TStream& aStream, TVarType anElementType) {
    return ReadVariantArrayAt(aStream, TVarType(anElementType & varTypeMask), 1);
}

Variant StreamToByteArrayVariant(TStream& aStream) {
    // Takes every byte from the current position to the end.
    std::vector<uint8_t> bytes(static_cast<size_t>(Remaining(aStream)));
    aStream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    return Variant::ByteArray(std::move(bytes));
}

void ByteArrayVariantToStream(const Variant& aValue, TStream& aStream) {
    // An empty variant writes nothing; any other value that is not a byte array raises.
    if (aValue.IsEmpty())
        return;
    CheckVariantArray(aValue);
    if (!aValue.IsByteArray())
        throw EROBinaryConversionException(kInvalidVariant);
    const auto& bytes = aValue.ByteArrayData().Bytes;
    aStream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void VariantToByteString(std::string& aString, const Variant& aValue) {
    if (aValue.VarType() == varOleStr || aValue.VarType() == varUString) {
        // The UTF-16 code units are copied as raw native bytes, two per unit, so "ab" gives 4
        // bytes.
        const std::u16string& w = aValue.UStringValue();
        aString.resize(w.size() * 2);
        std::memcpy(aString.data(), w.data(), aString.size());
    } else {
        VariantToAnsiString(aString, aValue);
    }
}

void VariantToAnsiString(std::string& aString, const Variant& aValue) {
    // An empty variant leaves aString unchanged rather than clearing it.
    if (aValue.IsEmpty())
        return;
    if (aValue.IsByteArray()) {
        const auto& b = aValue.ByteArrayData().Bytes;
        aString.assign(b.begin(), b.end());
    } else {
        aString = VarToStr(aValue);
    }
}

// ---- Decimals

void DecimalToBytes(const TDecimal& d, uint8_t out[16]) {
    // The decimal's in-memory layout is its wire layout.
    std::memcpy(out, &d, 16);
}

TDecimal DecimalFromBytes(const uint8_t in[16]) {
    TDecimal d;
    std::memcpy(&d, in, 16);
    return d;
}

std::string DecimalToString(const TDecimal& aDecimal, char aSeparator) {
    return DecimalToStr(aDecimal, aSeparator);
}

TDecimal StringToDecimal(std::string_view aString, char aSeparator) {
    // Digits accumulate into a 128-bit magnitude that must stay below 2^96. A '-' anywhere sets
    // the sign, the first separator fixes the scale, and any other character, a second separator
    // included, is skipped. Example: "-12.345" gives magnitude 12345 with two digits before the
    // separator, so the scale is 5 - 2 = 3.
    unsigned __int128 m = 0;
    constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
    int digits = 0, beforeSeparator = -1;
    bool negative = false;
    for (char c : aString) {
        if (c >= '0' && c <= '9') {
            m = m * 10 + unsigned(c - '0');
            if (m >= limit)
                throw EROBinaryConversionException(
                    Format("Decimal value \"%s\" is out of range", {std::string(aString)}));
            ++digits;
        } else if (c == '-') {
            negative = true;
        } else if (c == aSeparator && beforeSeparator < 0) {
            beforeSeparator = digits;
        }
    }
    TDecimal d;
    d.SetMagnitude(m);
    int scale = beforeSeparator < 0 ? 0 : digits - beforeSeparator;
    // More than MaxScale digits after the separator raises.
    if (scale > TDecimal::MaxScale)
        throw EROBinaryConversionException(
            Format("Decimal value \"%s\" has more than 28 digits after the point", {std::string(aString)}));
    d.SetScale(scale);
    d.SetNegative(negative);
    return d;
}

Variant DecimalToVariant(const TDecimal& aDecimal) {
    std::vector<uint8_t> b(16);
    DecimalToBytes(aDecimal, b.data());
    return Variant::ByteArray(std::move(b));
}

bool VariantIsDecimal(const Variant& aValue, TDecimal& aDecimal) {
    if (!aValue.IsByteArray() || aValue.ByteArrayData().Bytes.size() != 16)
        return false;
    aDecimal = DecimalFromBytes(aValue.ByteArrayData().Bytes.data());
    return true;
}

namespace {
// Commas become dots so that text written with a comma separator parses with '.': "1,5" becomes
// "1.5".
std::string NumberText(const Variant& v) {
    std::string t = VarToStr(v);
    for (char& c : t)
        if (c == ',')
            c = '.';
    return t;
}
} // namespace

TDecimal VariantToDecimal(const Variant& aValue) {
    TDecimal d;
    // Null gives a default TDecimal; the checks then go in order: a 16-byte byte array, a native
    // decimal, BCD by its text, and anything else by its text.
    if (aValue.IsNull())
        return d;
    // Any 16-byte byte array is taken as a decimal, since that is the form DecimalToVariant
    // produces.
    if (VariantIsDecimal(aValue, d))
        return d;
    if (aValue.VarType() == varDecimal)
        return aValue.DecimalValue();
    if (aValue.VarType() == varFMTBcd)
        return StringToDecimal(BcdToStr(aValue.BcdValue()), '.');
    return StringToDecimal(NumberText(aValue), '.');
}

TBcd DecimalToBcd(const TDecimal& aDecimal) {
    return StrToBcd(DecimalToString(aDecimal, '.'));
}

TDecimal BcdToDecimal(const TBcd& aBcd) {
    return StringToDecimal(BcdToStr(aBcd), '.');
}

TBcd VariantToBcd(const Variant& aValue) {
    TDecimal d;
    // Null and empty both give NullBcd.
    if (aValue.IsNull() || aValue.IsEmpty())
        return NullBcd;
    if (VariantIsDecimal(aValue, d))
        return DecimalToBcd(d);
    if (aValue.VarType() == varDecimal)
        return DecimalToBcd(aValue.DecimalValue());
    if (aValue.VarType() == varFMTBcd)
        return aValue.BcdValue();
    return StrToBcd(NumberText(aValue));
}

Variant BcdToVariant(const TBcd& aBcd, bool asDecimal) {
    // asDecimal gives the 16-byte byte-array form; otherwise the result is a BCD variant.
    return asDecimal ? DecimalToVariant(BcdToDecimal(aBcd)) : Variant(aBcd);
}

std::string DecimalVariantToString(const Variant& aValue) {
    TDecimal d;
    // Values that are not decimals fall back to VarToStr.
    if (VariantIsDecimal(aValue, d))
        return DecimalToString(d, '.');
    return VarToStr(aValue);
}
