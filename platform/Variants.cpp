/*
 * Implements Variant: named constructors that set a type tag on a value held in a std::variant,
 * arrays with their own low bounds, conversions between types, comparison and text formatting.
 * Each As* conversion switches on the tag and often goes through another: AsDouble through
 * AsExtended, AsBoolean through AsInt64, and string types through AsString and the Parse helpers.
 * VarAsType picks a target tag and builds a new Variant from the matching As* result. Failures
 * raise variant exceptions: CastError for an impossible conversion, BadIndex for a bad dimension
 * or index, and InvalidOp for array operations on non-arrays.
 */
#include "Variants.h"

#include "Unicode.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Arrays are equal only when they have the same element type, the same bounds in each dimension
// and equal items in order.
bool TVarArrayData::operator==(const TVarArrayData& o) const {
    return ElementType == o.ElementType && Bounds == o.Bounds && Items == o.Items;
}

namespace {

// The message names both types through VarTypeAsText, e.g. "(Boolean) into type (Date)".
[[noreturn]] void CastError(TVarType from, TVarType to) {
    throw EVariantTypeCastError(Format("Could not convert variant of type (%s) into type (%s)",
                                       {VarTypeAsText(from), VarTypeAsText(to)}));
}
[[noreturn]] void BadIndex() {
    throw EVariantBadIndexError("Variant or safe array index out of bounds");
}
[[noreturn]] void InvalidOp() {
    throw EVariantInvalidOpError("Invalid variant operation");
}

// An offset into count elements; one outside them raises.
size_t CheckedIndex(int64_t i, size_t count) {
    // A signed 64-bit index lets a negative offset (index minus low bound) be rejected instead of
    // wrapping to a huge size_t.
    if (i < 0 || i >= int64_t(count))
        BadIndex();
    return size_t(i);
}

// varBoolean counts as an integer type here: it is read from the int64_t alternative, the same as
// the other listed types.
bool IsIntegerType(TVarType t) {
    switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
        return true;
    default:
        return false;
    }
}

// Only space, tab, CR and LF are stripped from both ends; other whitespace stays and makes parsing
// fail.
std::string Trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

bool ParseInt(const std::string& text, int64_t& out) {
    std::string t = Trimmed(text);
    if (t.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    // A leading $ marks hexadecimal, so "$FF" parses as 255; a lone "$" goes to base-10 parsing
    // and fails.
    long long v = (t.size() > 1 && t[0] == '$') ? std::strtoll(t.c_str() + 1, &end, 16)
                                                : std::strtoll(t.c_str(), &end, 10);
    // Out-of-range values (ERANGE) and trailing characters are rejected: "12abc" leaves end at
    // 'a', and text with no digits leaves end at its first character.
    if (errno || *end)
        return false;
    out = v;
    return true;
}

bool ParseFloat(const std::string& text, long double& out) {
    std::string t = Trimmed(text);
    if (t.empty())
        return false;
    for (char c : t) // decimal digits, sign, point and exponent only (no hex, inf or nan)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
            return false;
    errno = 0;
    char* end = nullptr;
    long double v = std::strtold(t.c_str(), &end);
    // Overflow is rejected, and so is underflow where strtold reports ERANGE; text such as "1.2.3"
    // stops early and leaves *end nonzero.
    if (errno == ERANGE || *end)
        return false;
    out = v;
    return true;
}

bool ParseBool(const std::string& text, bool& out) {
    std::string t = Trimmed(text);
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
        return s;
    };
    std::string u = upper(t);
    // Words are compared in ASCII upper case, so "true", "True" and " TRUE " all succeed.
    if (u == "TRUE")
        return out = true, true;
    if (u == "FALSE")
        return out = false, true;
    long double f;
    // Otherwise any numeric text counts, with nonzero meaning true: "0.0" is false and "-1" is
    // true.
    if (ParseFloat(t, f))
        return out = f != 0, true;
    return false;
}

} // namespace

// ---- construction

Variant Variant::Null() {
    // Starts from a default Variant and changes only the tag.
    Variant v;
    v.vt_ = varNull;
    return v;
}

Variant Variant::Date(double dateTime) {
    // Stored as the double it wraps; only the tag marks it as a date, which turns AsString output
    // into date text.
    Variant v(dateTime);
    v.vt_ = varDate;
    return v;
}

Variant Variant::OleStr(std::u16string text) {
    // Holds the same u16string as a UnicodeString; only the tag differs.
    Variant v(std::move(text));
    v.vt_ = varOleStr;
    return v;
}

Variant Variant::Error(uint32_t code) {
    Variant v;
    v.vt_ = varError;
    // The code is kept in the int64_t alternative, widened from 32 bits without sign extension.
    v.v_ = int64_t(code);
    return v;
}

Variant Variant::CreateArray(int32_t low, int32_t high, TVarType elementType) {
    return CreateArray({{low, high}}, elementType);
}

Variant Variant::CreateArray(const std::vector<std::pair<int32_t, int32_t>>& bounds, TVarType elementType) {
    // Flag bits such as varArray are stripped from the element type first.
    elementType &= varTypeMask;
    if (bounds.empty())
        throw EVariantError("Invalid argument");
    // A one-dimensional byte array uses the compact TVarByteArray form: bounds (1, 4) give four
    // zero bytes with low bound 1, and a high bound below the low one gives an empty array.
    if (elementType == varByte && bounds.size() == 1) {
        int64_t n = int64_t(bounds[0].second) - bounds[0].first + 1;
        return ByteArray(std::vector<uint8_t>(size_t(n > 0 ? n : 0)), bounds[0].first);
    }
    Variant v;
    v.vt_ = TVarType(varArray | elementType);
    TVarArrayData data;
    data.ElementType = elementType;
    int64_t total = 1;
    for (auto [lo, hi] : bounds) {
        // Computed in 64 bits; an inverted range such as (5, 3) gives -1, which is clamped to an
        // empty dimension, and any empty dimension makes total zero.
        int64_t n = int64_t(hi) - lo + 1;
        if (n < 0)
            n = 0;
        data.Bounds.push_back({lo, int32_t(n)});
        // Items are kept flat: bounds (0,1) by (0,2) give 2 * 3 = 6 items in one vector.
        total *= n;
    }
    // Elements of a typed array start as that type's zero.
    Variant zero;
    // Converting an empty Variant gives the element type's zero, such as Integer 0; a type that
    // cannot be converted leaves its items Empty.
    if (elementType != varVariant && elementType != varEmpty) {
        try {
            zero = VarAsType(Variant(), elementType);
        } catch (const EVariantError&) {
        }
    }
    data.Items.assign(size_t(total), zero);
    v.v_ = std::move(data);
    return v;
}

Variant Variant::ByteArray(std::vector<uint8_t> bytes, int32_t low) {
    return Variant(TVarByteArray{low, std::move(bytes)});
}

// ---- arrays

int Variant::ArrayDimCount() const {
    // The holds_alternative check confirms the flat byte form is actually stored before reporting
    // one dimension.
    if (IsByteArray() && std::holds_alternative<TVarByteArray>(v_))
        return 1;
    if (!IsArray())
        InvalidOp();
    return int(ArrayData().Bounds.size());
}

int32_t Variant::ArrayLowBound(int dim) const {
    // dim counts from 1, so valid values are 1 through the dimension count.
    if (dim < 1 || dim > ArrayDimCount())
        BadIndex();
    if (std::holds_alternative<TVarByteArray>(v_))
        return ByteArrayData().LowBound;
    return ArrayData().Bounds[dim - 1].LowBound;
}

int32_t Variant::ArrayHighBound(int dim) const {
    if (dim < 1 || dim > ArrayDimCount())
        BadIndex();
    if (std::holds_alternative<TVarByteArray>(v_))
        return int32_t(int64_t(ByteArrayData().LowBound) + int64_t(ByteArrayData().Bytes.size()) - 1);
    auto& b = ArrayData().Bounds[dim - 1];
    return int32_t(int64_t(b.LowBound) + b.ElementCount - 1);
}

Variant Variant::ArrayGet(int32_t index) const {
    if (ArrayDimCount() != 1)
        BadIndex();
    // The index is relative to the low bound: for bounds 1..4, ArrayGet(1) reads element 0 and
    // ArrayGet(5) raises BadIndex.
    int64_t i = int64_t(index) - ArrayLowBound(1);
    if (auto* b = std::get_if<TVarByteArray>(&v_))
        return Variant(b->Bytes[CheckedIndex(i, b->Bytes.size())]);
    auto& d = ArrayData();
    return d.Items[CheckedIndex(i, d.Items.size())];
}

void Variant::ArrayPut(int32_t index, const Variant& value) {
    if (ArrayDimCount() != 1)
        BadIndex();
    int64_t i = int64_t(index) - ArrayLowBound(1);
    if (auto* b = std::get_if<TVarByteArray>(&v_)) {
        // The value goes through AsInt64 and is cut to 8 bits, so 256 stores 0 and -1 stores 255.
        b->Bytes[CheckedIndex(i, b->Bytes.size())] = uint8_t(value.AsInt64());
        return;
    }
    auto& d = ArrayData();
    // A typed array converts each stored value to its element type, so "7" put into an Integer
    // array is stored as Integer 7; a Variant array keeps the value as given.
    d.Items[CheckedIndex(i, d.Items.size())] =
        d.ElementType == varVariant ? value : VarAsType(value, d.ElementType);
}

// ---- conversions

int64_t Variant::AsInt64() const {
    if (vt_ == varBoolean)
        return std::get<int64_t>(v_) ? -1 : 0; // True is -1 as an integer
    if (IsIntegerType(vt_))
        return std::get<int64_t>(v_);
    switch (vt_) {
    case varEmpty:
        return 0;
    case varQWord:
        // The bits are reinterpreted, so a QWord above INT64_MAX comes back negative.
        return int64_t(std::get<uint64_t>(v_));
    case varCurrency:
        return Currency{std::get<int64_t>(v_)}.Rounded();
    case varSingle:
    case varDouble:
    case varDate: {
        double d = std::get<double>(v_);
        // 9.2233720368547758e18 is 2^63. Values at or beyond it, NaN and infinities do not fit
        // int64_t and raise. nearbyint follows the current rounding mode, which by default rounds
        // halves to even, so 2.5 gives 2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2233720368547758e18)
            CastError(vt_, varInt64);
        return int64_t(std::nearbyint(d));
    }
    case varDecimal:
    case varFMTBcd: {
        long double d = AsExtended();
        if (std::fabs(d) >= 9.2233720368547758e18L)
            CastError(vt_, varInt64);
        // llroundl rounds halves away from zero, so 2.5 gives 3 here, unlike the floating branch
        // above.
        return int64_t(std::llroundl(d));
    }
    case varString:
    case varOleStr:
    case varUString: {
        // Text tries integer syntax first, then a decimal number rounded to nearest, then the
        // True/False words: "3.6" gives 4 and "true" gives -1.
        std::string s = AsString();
        int64_t i;
        if (ParseInt(s, i))
            return i;
        long double f;
        if (ParseFloat(s, f) && std::fabs(f) < 9.2233720368547758e18L)
            return int64_t(std::llroundl(f));
        bool b;
        if (ParseBool(s, b))
            return b ? -1 : 0;
        CastError(vt_, varInt64);
    }
    default:
        CastError(vt_, varInt64);
    }
}

uint64_t Variant::AsUInt64() const {
    if (vt_ == varQWord)
        return std::get<uint64_t>(v_);
    // Other types go through AsInt64 and reinterpret its bits, so -1 becomes 2^64 - 1.
    return uint64_t(AsInt64());
}

long double Variant::AsExtended() const {
    switch (vt_) {
    case varSingle:
    case varDouble:
    case varDate:
        return std::get<double>(v_);
    case varCurrency:
        // Currency holds ten-thousandths in an int64_t, so a stored 12345 reads as 1.2345.
        return static_cast<long double>(std::get<int64_t>(v_)) / 10000.0L;
    case varQWord:
        return static_cast<long double>(std::get<uint64_t>(v_));
    case varDecimal:
        return DecimalToExtended(std::get<TDecimal>(v_));
    case varFMTBcd:
        return BcdToExtended(std::get<TBcd>(v_));
    case varString:
    case varOleStr:
    case varUString: {
        // Numeric text is tried before the boolean words; "False" gives 0 and "True" gives -1,
        // matching AsInt64.
        long double f;
        if (ParseFloat(AsString(), f))
            return f;
        bool b;
        if (ParseBool(AsString(), b))
            return b ? -1 : 0;
        CastError(vt_, varDouble);
    }
    default:
        // Integer, Boolean and Empty values go through AsInt64, so Boolean True becomes -1.0;
        // types that AsInt64 rejects raise there.
        return static_cast<long double>(AsInt64());
    }
}

double Variant::AsDouble() const {
    return static_cast<double>(AsExtended());
}

bool Variant::AsBoolean() const {
    // Text must be a boolean word or a number; floating and decimal types compare their exact
    // value with zero, so 0.5 is true, while the rest go through AsInt64.
    switch (vt_) {
    case varString:
    case varOleStr:
    case varUString: {
        bool b;
        if (ParseBool(AsString(), b))
            return b;
        CastError(vt_, varBoolean);
    }
    case varSingle:
    case varDouble:
    case varDate:
    case varDecimal:
    case varFMTBcd:
        return AsExtended() != 0;
    default:
        return AsInt64() != 0;
    }
}

Currency Variant::AsCurrency() const {
    if (vt_ == varCurrency)
        return Currency{std::get<int64_t>(v_)};
    // Decimal digits are rounded as they read, not through a binary fraction.
    Currency c;
    // For text, Decimal and FMTBcd, the decimal text is parsed first. When that fails, the value
    // goes through AsExtended, is scaled by 10000 and rounded: Double 1.23456 becomes 12346
    // ten-thousandths.
    if ((vt_ == varString || vt_ == varOleStr || vt_ == varUString || vt_ == varDecimal ||
         vt_ == varFMTBcd) &&
        TryStrToCurr(AsString(), c))
        return c;
    long double v = AsExtended() * 10000.0L;
    // The scaled value must fit int64_t; NaN, infinities and magnitudes of 2^63 ten-thousandths or
    // more raise.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2233720368547758e18L)
        CastError(vt_, varCurrency);
    return Currency{int64_t(std::llroundl(v))};
}

std::string Variant::AsString() const {
    if (vt_ == varBoolean)
        return std::get<int64_t>(v_) ? "True" : "False";
    if (IsIntegerType(vt_))
        return std::to_string(std::get<int64_t>(v_));
    switch (vt_) {
    case varEmpty:
    case varNull:
        return {};
    case varString:
        return std::get<std::string>(v_);
    case varOleStr:
    case varUString:
        // UTF-16 text is converted to UTF-8, with unpaired surrogates becoming U+FFFD.
        return UTF8Encode(std::get<std::u16string>(v_));
    case varQWord:
        return std::to_string(std::get<uint64_t>(v_));
    case varSingle:
        // Single values print with 7 significant digits, so a float widened to double does not
        // show extra digits; Double uses FloatToStr's default precision.
        return FloatToStr(std::get<double>(v_), 7);
    case varDouble:
        return FloatToStr(std::get<double>(v_));
    case varDate:
        return DateTimeToStr(std::get<double>(v_));
    case varCurrency:
        return CurrToStr(Currency{std::get<int64_t>(v_)});
    case varDecimal:
        return DecimalToStr(std::get<TDecimal>(v_));
    case varFMTBcd:
        return BcdToStr(std::get<TBcd>(v_));
    default:
        // Arrays, Error and any other tag without a case raise.
        CastError(vt_, varString);
    }
}

std::u16string Variant::AsUString() const {
    // UTF-16 strings are returned as stored; every other type goes through AsString and is then
    // decoded.
    if (vt_ == varOleStr || vt_ == varUString)
        return std::get<std::u16string>(v_);
    return UTF8Decode(AsString());
}

// Booleans count as numeric through IsIntegerType; Date does not.
bool VarIsNumeric(const Variant& v) {
    TVarType t = v.VarType();
    return IsIntegerType(t) || t == varQWord || t == varSingle || t == varDouble || t == varCurrency ||
           t == varDecimal || t == varFMTBcd;
}

bool VarIsStr(const Variant& v) {
    TVarType t = v.VarType();
    return t == varString || t == varOleStr || t == varUString;
}

std::string VarTypeAsText(TVarType vt) {
    std::string base;
    // Only the low type bits choose the base name; unlisted values fall back to a formatted
    // number.
    switch (vt & varTypeMask) {
    case varEmpty:
        base = "Empty";
        break;
    case varNull:
        base = "Null";
        break;
    case varSmallint:
        base = "SmallInt";
        break;
    case varInteger:
        base = "Integer";
        break;
    case varSingle:
        base = "Single";
        break;
    case varDouble:
        base = "Double";
        break;
    case varCurrency:
        base = "Currency";
        break;
    case varDate:
        base = "Date";
        break;
    case varOleStr:
        base = "OleStr";
        break;
    case varDispatch:
        base = "Dispatch";
        break;
    case varError:
        base = "Error";
        break;
    case varBoolean:
        base = "Boolean";
        break;
    case varVariant:
        base = "Variant";
        break;
    case varUnknown:
        base = "Unknown";
        break;
    case varDecimal:
        base = "Decimal";
        break;
    case varShortInt:
        base = "ShortInt";
        break;
    case varByte:
        base = "Byte";
        break;
    case varWord:
        base = "Word";
        break;
    case varLongWord:
        base = "LongWord";
        break;
    case varInt64:
        base = "Int64";
        break;
    case varQWord:
        base = "QWord";
        break;
    case varString:
        base = "String";
        break;
    case varAny:
        base = "Any";
        break;
    case varUString:
        base = "UnicodeString";
        break;
    case varFMTBcd:
        base = "FMTBcd";
        break;
    default:
        base = Format("$%.4x", {int64_t(vt & varTypeMask)});
    }
    // Flags add prefixes in this order, so varArray|varByRef|varInteger reads "Ref to Array
    // Integer".
    if (vt & varArray)
        base = "Array " + base;
    if (vt & varByRef)
        base = "Ref to " + base;
    return base;
}

std::string VarToStr(const Variant& v) {
    return v.AsString();
}

Variant VarAsType(const Variant& v, TVarType vt) {
    // The same tag or a varVariant target returns the value unchanged; an array cannot be
    // converted to any other type.
    if (v.VarType() == vt || vt == varVariant)
        return v;
    if (v.IsArray())
        CastError(v.VarType(), vt);
    switch (vt) {
    case varEmpty:
        return Variant();
    case varNull:
        return Variant::Null();
    case varSmallint:
        // Narrow integer targets cut the AsInt64 result to their width, so 300 as varByte becomes
        // 44.
        return Variant(int16_t(v.AsInt64()));
    case varInteger:
        return Variant(int32_t(v.AsInt64()));
    case varShortInt:
        return Variant(int8_t(v.AsInt64()));
    case varByte:
        return Variant(uint8_t(v.AsInt64()));
    case varWord:
        return Variant(uint16_t(v.AsInt64()));
    case varLongWord:
        return Variant(uint32_t(v.AsInt64()));
    case varInt64:
        return Variant(v.AsInt64());
    case varQWord:
        return Variant(v.AsUInt64());
    case varSingle:
        return Variant(float(v.AsDouble()));
    case varDouble:
        return Variant(v.AsDouble());
    case varDate:
        return Variant::Date(v.AsDouble());
    case varCurrency:
        return Variant(v.AsCurrency());
    case varBoolean:
        return Variant(v.AsBoolean());
    case varString:
        return Variant(v.AsString());
    case varOleStr:
        return Variant::OleStr(v.AsUString());
    case varUString:
        return Variant(v.AsUString());
    case varFMTBcd: {
        TBcd b;
        // Null and Empty become NullBcd; other values go through their text form, and text that
        // TryStrToBcd rejects raises.
        if (v.IsNull() || v.IsEmpty())
            return Variant(NullBcd);
        if (!TryStrToBcd(v.AsString(), b))
            CastError(v.VarType(), vt);
        return Variant(b);
    }
    default:
        // Targets without a case, such as varDecimal or varError, raise.
        CastError(v.VarType(), vt);
    }
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
    if (a.IsArray() || b.IsArray())
        InvalidOp();
    // Empty ranks below every value that is not Null and equals only Empty; Empty against Null
    // gives NotEqual.
    if (a.IsEmpty() || b.IsEmpty()) {
        if (a.IsEmpty() && b.IsEmpty())
            return vrEqual;
        if (a.IsNull() || b.IsNull())
            return vrNotEqual;
        return a.IsEmpty() ? vrLessThan : vrGreaterThan;
    }
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull() ? vrEqual : vrNotEqual;
    auto rel = [](auto x, auto y) { return x < y ? vrLessThan : y < x ? vrGreaterThan : vrEqual; };
    // Two 8-bit strings compare byte by byte; if either string is UTF-16, both are converted to
    // UTF-16 and compared by code unit.
    if (a.VarType() == varString && b.VarType() == varString)
        return rel(a.StringValue(), b.StringValue());
    if (VarIsStr(a) && VarIsStr(b))
        return rel(a.AsUString(), b.AsUString());
    // Integer types, Boolean included with True as -1, compare as int64 and QWord pairs as uint64;
    // other mixes fall through to long double, so the string "10" against Integer 9 gives
    // GreaterThan.
    if (IsIntegerType(a.VarType()) && IsIntegerType(b.VarType()))
        return rel(a.AsInt64(), b.AsInt64());
    if (a.VarType() == varQWord && b.VarType() == varQWord)
        return rel(a.AsUInt64(), b.AsUInt64());
    long double x = a.AsExtended(), y = b.AsExtended();
    // A NaN on either side gives NotEqual rather than letting rel report Equal.
    if (std::isnan(x) || std::isnan(y))
        return vrNotEqual;
    return rel(x, y);
}

// ---- text

std::string FloatToStr(long double value, int precision) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    char buf[64];
    // %LG keeps up to precision significant digits, drops trailing zeros and switches to exponent
    // form for very large or small values, e.g. 1e20 prints "1E+20".
    std::snprintf(buf, sizeof buf, "%.*LG", precision, value);
    std::string s = buf;
    // "1E+20" -> "1E20", "1E-05" -> "1E-5"
    size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e), ex = s.substr(e + 1);
        bool neg = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '+' || ex[0] == '-'))
            ex.erase(0, 1);
        // Leading zeros of the exponent are dropped, but at least one digit is kept, so "E+00"
        // becomes "E0".
        while (ex.size() > 1 && ex[0] == '0')
            ex.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + ex;
    }
    return s;
}

std::string DateTimeToStr(double dateTime) {
    // Days since 1899-12-30; the fraction's magnitude is the time of day, also for negative days.
    double days = std::trunc(dateTime);
    // 0001-01-01 .. 9999-12-31; anything else (NaN and infinities too) has no text
    if (!(days >= -693593.0 && days <= 2958465.0))
        throw EConvertError("Invalid date and time value");
    // Example: -1.25 gives day -1 and a fraction of 0.25, which is 21600000 ms or 06:00:00.
    double frac = std::fabs(dateTime - days);
    int64_t ms = std::llround(frac * 86400000.0);
    // Rounding can reach a full day, e.g. a fraction of 0.9999999999 gives 86400000; it is clamped
    // to the last millisecond so the date does not move on.
    if (ms >= 86400000)
        ms = 86399999;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    int64_t z = int64_t(days) - 25569 + 719468;
    // Floor division into 400-year eras of 146097 days, so negative z lands in the right era too.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // Months are counted from March, so January and February belong to the following year.
    if (m <= 2)
        ++y;
    char buf[96];
    int64_t secs = ms / 1000;
    // A time under one second prints as the date alone, so 0.0 gives "1899-12-30".
    if (secs == 0)
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", (long long)y, (long long)m, (long long)d);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)y,
                      (long long)m, (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60),
                      (long long)(secs % 60));
    return buf;
}
