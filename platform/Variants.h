// Variants: a value of one of the variant types, tagged with its type code, with one-dimensional
// variant arrays, byte arrays, conversions, text and comparison.
#pragma once

#include "Decimal.h"
#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using TVarType = uint16_t;

enum : TVarType {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varUnknown = 0x000D,
    varDecimal = 0x000E,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varQWord = 0x0015,
    varString = 0x0100,
    varAny = 0x0101,
    varUString = 0x0102,
    // Our BCD variant type; a code that no other variant type uses.
    varFMTBcd = 0x0110,
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
    varByRef = 0x4000,
};

// The error code of an Error variant that stands for an omitted parameter.
inline constexpr uint32_t VAR_PARAMNOTFOUND = 0x80020004u;

class EVariantError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EVariantError"; }
};
// "Could not convert variant of type (%s) into type (%s)"
class EVariantTypeCastError : public EVariantError {
  public:
    using EVariantError::EVariantError;
    const char* className() const override { return "EVariantTypeCastError"; }
};
// "Variant or safe array index out of bounds"
class EVariantBadIndexError : public EVariantError {
  public:
    using EVariantError::EVariantError;
    const char* className() const override { return "EVariantBadIndexError"; }
};
// "Invalid variant operation"
class EVariantInvalidOpError : public EVariantError {
  public:
    using EVariantError::EVariantError;
    const char* className() const override { return "EVariantInvalidOpError"; }
};

class Variant;

struct TVarArrayBound {
    int32_t LowBound = 0;
    int32_t ElementCount = 0;
    bool operator==(const TVarArrayBound&) const = default;
};

// A variant array: element type, bounds per dimension and the elements (first dimension fastest).
struct TVarArrayData {
    TVarType ElementType = varVariant;
    std::vector<TVarArrayBound> Bounds;
    std::vector<Variant> Items;
    bool operator==(const TVarArrayData&) const;
};

// A one-dimensional array of bytes (type varArray | varByte).
struct TVarByteArray {
    int32_t LowBound = 0;
    std::vector<uint8_t> Bytes;
    bool operator==(const TVarByteArray&) const = default;
};

class Variant {
  public:
    Variant() = default;
    Variant(bool v) : vt_(varBoolean), v_(int64_t(v)) {}
    Variant(int8_t v) : vt_(varShortInt), v_(int64_t(v)) {}
    Variant(uint8_t v) : vt_(varByte), v_(int64_t(v)) {}
    Variant(int16_t v) : vt_(varSmallint), v_(int64_t(v)) {}
    Variant(uint16_t v) : vt_(varWord), v_(int64_t(v)) {}
    Variant(int32_t v) : vt_(varInteger), v_(int64_t(v)) {}
    Variant(uint32_t v) : vt_(varLongWord), v_(int64_t(v)) {}
    Variant(int64_t v) : vt_(varInt64), v_(v) {}
    Variant(uint64_t v) : vt_(varQWord), v_(v) {}
    Variant(float v) : vt_(varSingle), v_(double(v)) {}
    Variant(double v) : vt_(varDouble), v_(v) {}
    Variant(Currency v) : vt_(varCurrency), v_(v.Scaled) {}
    Variant(const TDecimal& v) : vt_(varDecimal), v_(v) {}
    Variant(const TBcd& v) : vt_(varFMTBcd), v_(v) {}
    // 8-bit text (varString); UTF-16 text (varUString).
    Variant(std::string v) : vt_(varString), v_(std::move(v)) {}
    Variant(const char* v) : Variant(std::string(v)) {}
    Variant(std::u16string v) : vt_(varUString), v_(std::move(v)) {}
    Variant(const char16_t* v) : Variant(std::u16string(v)) {}
    Variant(TVarByteArray v) : vt_(varArray | varByte), v_(std::move(v)) {}

    static Variant Null();
    static Variant Date(double dateTime);
    static Variant OleStr(std::u16string text);
    static Variant Error(uint32_t code = VAR_PARAMNOTFOUND);
    // A one-dimensional array with bounds low..high of elementType; elements are Empty
    // (byte arrays zero). high < low gives an empty array.
    static Variant CreateArray(int32_t low, int32_t high, TVarType elementType);
    // An array of any number of dimensions, given as (low, high) pairs.
    static Variant CreateArray(const std::vector<std::pair<int32_t, int32_t>>& bounds, TVarType elementType);
    static Variant ByteArray(std::vector<uint8_t> bytes, int32_t low = 0);

    TVarType VarType() const { return vt_; }
    bool IsEmpty() const { return vt_ == varEmpty; }
    bool IsNull() const { return vt_ == varNull; }
    bool IsArray() const { return (vt_ & varArray) != 0; }
    bool IsByteArray() const { return vt_ == (varArray | varByte); }

    // Conversions (EVariantTypeCastError when the value does not convert).
    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    int32_t AsInteger() const { return static_cast<int32_t>(AsInt64()); }
    double AsDouble() const;
    long double AsExtended() const;
    bool AsBoolean() const;
    Currency AsCurrency() const;
    // VarToStr-style text as UTF-8; Null and Empty give "".
    std::string AsString() const;
    std::u16string AsUString() const;

    // Raw access by storage; valid for the types named.
    uint32_t ErrorCode() const { return static_cast<uint32_t>(std::get<int64_t>(v_)); }
    const TDecimal& DecimalValue() const { return std::get<TDecimal>(v_); }
    const TBcd& BcdValue() const { return std::get<TBcd>(v_); }
    const std::string& StringValue() const { return std::get<std::string>(v_); }
    const std::u16string& UStringValue() const { return std::get<std::u16string>(v_); }

    // Arrays (EVariantInvalidOpError for a non-array, EVariantBadIndexError for a bad index).
    int ArrayDimCount() const;
    int32_t ArrayLowBound(int dim = 1) const;
    int32_t ArrayHighBound(int dim = 1) const;
    // Elements of one-dimensional arrays; a byte array's element is a varByte variant.
    Variant ArrayGet(int32_t index) const;
    void ArrayPut(int32_t index, const Variant& value);
    // Storage of the two array forms.
    const TVarByteArray& ByteArrayData() const { return std::get<TVarByteArray>(v_); }
    TVarByteArray& ByteArrayData() { return std::get<TVarByteArray>(v_); }
    const TVarArrayData& ArrayData() const { return std::get<TVarArrayData>(v_); }
    TVarArrayData& ArrayData() { return std::get<TVarArrayData>(v_); }

    // Same type code and same value.
    bool operator==(const Variant& other) const { return vt_ == other.vt_ && v_ == other.v_; }

  private:
    TVarType vt_ = varEmpty;
    // Integers, Boolean, Error and Currency (scaled) as int64; QWord as uint64; Single, Double
    // and Date as double.
    std::variant<std::monostate, int64_t, uint64_t, double, std::string, std::u16string, TDecimal, TBcd,
                 TVarArrayData, TVarByteArray>
        v_;
};

// The Pascal-style entry points.
inline TVarType VarType(const Variant& v) {
    return v.VarType();
}
inline bool VarIsEmpty(const Variant& v) {
    return v.IsEmpty();
}
inline bool VarIsNull(const Variant& v) {
    return v.IsNull();
}
inline bool VarIsArray(const Variant& v) {
    return v.IsArray();
}
inline Variant VarArrayCreate(int32_t low, int32_t high, TVarType elementType) {
    return Variant::CreateArray(low, high, elementType);
}
inline int VarArrayDimCount(const Variant& v) {
    return v.IsArray() ? v.ArrayDimCount() : 0;
}
inline int32_t VarArrayLowBound(const Variant& v, int dim) {
    return v.ArrayLowBound(dim);
}
inline int32_t VarArrayHighBound(const Variant& v, int dim) {
    return v.ArrayHighBound(dim);
}
bool VarIsNumeric(const Variant& v); // integers, floats, Currency, Boolean, Decimal, BCD
bool VarIsStr(const Variant& v);     // varString, varOleStr, varUString

// The type's name: "Integer", "String", "UnicodeString", "Array Variant" ...
std::string VarTypeAsText(TVarType vt);

// Text of the value (UTF-8); Null gives "". Floats in shortest general form ("1.5", "1E20"),
// Booleans "True"/"False", dates "yyyy-mm-dd hh:nn:ss" (the time left out at midnight).
std::string VarToStr(const Variant& v);
// The value converted to the type (EVariantTypeCastError when it does not convert).
Variant VarAsType(const Variant& v, TVarType vt);

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Numbers (Boolean, dates, Currency, Decimal, BCD included) by value; texts of the same width by
// their code units, case counting; a text and a number through the text's number (a text that is
// not a number raises EVariantTypeCastError); Empty equals Empty and is less than anything else;
// Null vs anything but Null is vrNotEqual. Arrays raise EVariantInvalidOpError.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

// Number formatting shared with the variant texts.
// Shortest general form with precision significant digits (15 for Double, 7 for Single).
std::string FloatToStr(long double value, int precision = 15);
// The date-time as "yyyy-mm-dd hh:nn:ss"; a whole day leaves the time out. A date outside the years
// 1..9999 raises EConvertError "Invalid date and time value".
std::string DateTimeToStr(double dateTime);
