/*
 * Converts between the stored bytes of database cells and typed values, and supplies the calendar
 * arithmetic this needs. decode turns a cell's bytes for a TFieldType into a Val tagged by VK. The
 * to* functions turn a Val into the C++ type a caller asks for. encode writes a Val as the bytes
 * of a target field, checking ranges and trimming texts to the field size, and ConvertValue chains
 * decode and encode to move a cell from one field type to another. Dates are day serials counted
 * from the day in kDelphiEpoch's comment, with the time of day as the fraction; splitDateTime, the
 * encode/decode functions and StrToDateTime all rest on the day-number helpers at the top. Bad
 * input raises EConvertError through convertError, and out-of-range integers raise EDatabaseError.
 */
#include "DBConversions.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// ---- texts, UTF-8/UTF-16, dates

namespace db_detail {

// It is declared noreturn, so callers such as the bad lambda in StrToDateTime need no value after
// calling it.
[[noreturn]] void convertError(const std::string& text) {
    throw EConvertError(text);
}

} // namespace db_detail

using namespace db_detail;

namespace {

// days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm)
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of the year; January and
    // February belong to the previous year. era is the 400-year cycle of 146097 days that holds y,
    // rounded toward minus infinity for negative years.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // doy is the day within the March-based year, with March as month 0: (153*mp+2)/5 gives the
    // days before each month, 0 for March and 306 for January (mp 10).
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: it shifts z to the March-based count, finds the 400-year era and the
// year of era (the divisions remove the leap days), then the month and day. m <= 2 moves January
// and February into the next civil year.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr int64_t kDelphiEpoch = -25569; // 1899-12-30 in days since 1970-01-01

// Gregorian rule: 2000 is leap, 1900 is not.
bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12 because d is indexed with m - 1; TryEncodeDate checks the month before it calls
// this.
int daysInMonth(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : d[m - 1];
}

// milliseconds of the day and the day number of a TDateTime
// 0001-01-01 .. 9999-12-31
constexpr double kMinDateTime = -693593.0, kMaxDateTime = 2958466.0;

void splitDateTime(TDateTime dt, int64_t& day, int64_t& ms) {
    if (!(dt >= kMinDateTime && dt < kMaxDateTime))
        throw EConvertError("Invalid date and time value");
    double f = std::floor(dt);
    day = static_cast<int64_t>(f);
    ms = std::llround((dt - f) * MSecsPerDay);
    if (ms >= MSecsPerDay) {
        ++day;
        ms -= MSecsPerDay;
    }
}

// %02d pads 0..9 to two digits, so 7 becomes "07".
std::string twoDigits(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// Surrounding spaces and one leading '+' are accepted; from_chars refuses the '+' itself. The
// whole rest must be consumed, so "12x" fails, and out-of-range numbers fail through r.ec.
bool parseInt64(std::string_view s, int64_t& v) {
    s = TrimView(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Follows the same rules as parseInt64, for a double.
bool parseDouble(std::string_view s, double& v) {
    s = TrimView(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string formatFloat(double v) {
    return FloatToStr(v, 15);
}

std::string formatUnits(int64_t units) {
    return CurrToStr(Currency{units});
}

// Decimal text -> units of 1/10000 (rounded half away from zero); false when not a number.
bool parseUnits(std::string_view s, int64_t& units) {
    Currency c;
    if (!TryStrToCurr(s, c))
        return false;
    units = c.Scaled;
    return true;
}

// ---- FMTBcd: the 34 bytes of a TBcd.

bool textToBcd(std::string_view s, std::string& out) {
    // The result holds the TBcd object's raw bytes, sizeof(TBcd) long, and bcdToText reads them
    // back the same way.
    TBcd b;
    if (!TryStrToBcd(s, b))
        return false;
    out.assign(reinterpret_cast<const char*>(&b), sizeof b);
    return true;
}

// The stored bytes are checked before formatting. A wrong length, a precision over 64, more places
// than precision, or any nibble above 9 gives "0" instead of an error.
std::string bcdToText(std::string_view bytes) {
    TBcd b;
    if (bytes.size() != sizeof b)
        return "0";
    std::memcpy(&b, bytes.data(), sizeof b);
    if (b.Precision > 64 || b.Places() > b.Precision)
        return "0";
    for (int i = 0; i < b.Precision; ++i) {
        // Digits are packed two per byte, high nibble first: digit 0 is Fraction[0] >> 4, digit 1
        // is Fraction[0] & 0x0F, digit 2 is Fraction[1] >> 4.
        int d = i % 2 == 0 ? b.Fraction[i / 2] >> 4 : b.Fraction[i / 2] & 0x0F;
        if (d > 9)
            return "0";
    }
    return BcdToStr(b);
}

} // namespace

// The names array follows the TFieldType order, so a new enumerator needs its name at the matching
// position. Values past ftLastFieldType give "Unknown".
const char* FieldTypeName(TFieldType t) {
    static const char* names[] = {
        "Unknown",     "String",    "Smallint",  "Integer",       "Word",     "Boolean",      "Float",
        "Currency",    "BCD",       "Date",      "Time",          "DateTime", "Bytes",        "VarBytes",
        "AutoInc",     "Blob",      "Memo",      "Graphic",       "FmtMemo",  "ParadoxOle",   "DBaseOle",
        "TypedBinary", "Cursor",    "FixedChar", "WideString",    "Largeint", "ADT",          "Array",
        "Reference",   "DataSet",   "OraBlob",   "OraClob",       "Variant",  "Interface",    "IDispatch",
        "Guid",        "TimeStamp", "FMTBcd",    "FixedWideChar", "WideMemo", "OraTimeStamp", "OraInterval",
        "LongWord",    "Shortint",  "Byte",      "Extended",      "Single"};
    return t <= ftLastFieldType ? names[t] : "Unknown";
}

// daysInMonth runs only after the month has passed 1..12, and it rejects day 29 of February in
// 1900. Subtracting the negative kDelphiEpoch adds 25569 to the Unix day number, so Unix day 0
// encodes as 25569.0.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;
    result = static_cast<double>(daysFromCivil(year, month, day) - kDelphiEpoch);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        convertError("Invalid argument to date encode");
    return r;
}

// The time is a fraction of a day: 12:34:56.789 is 45296789 ms divided by MSecsPerDay. The largest
// valid input stays below one whole day.
TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        convertError("Invalid argument to time encode");
    return (((hour * 60 + min) * 60 + sec) * 1000 + msec) / double(MSecsPerDay);
}

// Adding kDelphiEpoch turns the serial back into a Unix day number, so serial 25569 becomes 0.
// Values outside the calendar raise in splitDateTime.
void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    int64_t d, ms;
    splitDateTime(dt, d, ms);
    civilFromDays(d + kDelphiEpoch, year, month, day);
}

// Example: ms 45296789 gives 12 h, 754 min % 60 = 34, 45296 s % 60 = 56, and 789 ms. The day part
// is ignored.
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    int64_t d, ms;
    splitDateTime(dt, d, ms);
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

// The form is a zero-padded year-month-day with four year digits.
std::string DateToStr(TDateTime dt) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}

// Milliseconds are dropped, so 12:34:56.789 formats as 12:34:56.
std::string TimeToStr(TDateTime dt) {
    int h, n, s, ms;
    DecodeTime(dt, h, n, s, ms);
    return twoDigits(h) + ":" + twoDigits(n) + ":" + twoDigits(s);
}

// Parses an optional date as y-m-d (1-4, 1-2 and 1-2 digits), then a space or 'T', then h:mm with
// optional :ss and .fraction. The whole trimmed text must be used. Date-only text returns midnight
// of that day, and time-only text returns a value below 1.
TDateTime StrToDateTime(std::string_view text) {
    std::string_view s = TrimView(text);
    // bad never returns because convertError throws; its declared return type lets the call sites
    // write return bad().
    auto bad = [&]() -> TDateTime {
        convertError("'" + std::string(text) + "' is not a valid date and time");
    };
    auto num = [&](std::string_view& p, int minDigits, int maxDigits, int& v) {
        int n = 0;
        v = 0;
        while (n < maxDigits && !p.empty() && p.front() >= '0' && p.front() <= '9') {
            v = v * 10 + (p.front() - '0');
            p.remove_prefix(1);
            ++n;
        }
        return n >= minDigits;
    };
    TDateTime result = 0;
    std::string_view p = s;
    // Text counts as holding a date when it has at least 8 characters and a '-' after the first
    // character that comes before any ':'. Shorter text such as "1-2-3" is parsed as a time and
    // fails.
    bool hasDate = s.size() >= 8 && s.find('-', 1) != std::string_view::npos &&
                   (s.find(':') == std::string_view::npos || s.find('-', 1) < s.find(':'));
    if (hasDate) {
        int y, m, d;
        if (!num(p, 1, 4, y) || p.empty() || p.front() != '-')
            return bad();
        p.remove_prefix(1);
        if (!num(p, 1, 2, m) || p.empty() || p.front() != '-')
            return bad();
        p.remove_prefix(1);
        if (!num(p, 1, 2, d))
            return bad();
        // EncodeDate raises its own message for impossible dates such as month 13, not the message
        // from bad().
        result = EncodeDate(y, m, d);
        if (p.empty())
            return result;
        if (p.front() != ' ' && p.front() != 'T')
            return bad();
        // Spaces after the separator are allowed before the time.
        p = TrimView(p.substr(1));
    }
    int h, n, sec = 0, ms = 0;
    if (!num(p, 1, 2, h) || p.empty() || p.front() != ':')
        return bad();
    p.remove_prefix(1);
    if (!num(p, 1, 2, n))
        return bad();
    if (!p.empty() && p.front() == ':') {
        p.remove_prefix(1);
        if (!num(p, 1, 2, sec))
            return bad();
        if (!p.empty() && p.front() == '.') {
            p.remove_prefix(1);
            // Only the first three fraction digits count, and later ones are cut off, not rounded:
            // ".5" gives 500 ms, ".05" gives 50, and ".0509" gives 50.
            int digits = 0, frac = 0;
            while (!p.empty() && p.front() >= '0' && p.front() <= '9') {
                if (digits < 3)
                    frac = frac * 10 + (p.front() - '0');
                ++digits;
                p.remove_prefix(1);
            }
            if (digits == 0)
                return bad();
            for (int i = digits; i < 3; ++i)
                frac *= 10;
            ms = frac;
        }
    }
    if (!p.empty())
        return bad();
    // EncodeTime enforces the ranges, so 24:00 or 12:60 raise even though they parse.
    return result + EncodeTime(h, n, sec, ms);
}

// ---- values: decoding stored bytes and encoding typed values

namespace db_detail {

Val intVal(VK k, int64_t i) {
    Val x;
    x.k = k;
    x.i = i;
    return x;
}
Val floatVal(VK k, double f) {
    Val x;
    x.k = k;
    x.f = f;
    return x;
}

// Texts end at the first zero byte, because the encoders below terminate or pad texts with zero
// bytes.
std::string_view untilZero(std::string_view b) {
    auto z = b.find('\0');
    return z == std::string_view::npos ? b : b.substr(0, z);
}

// Reads UTF-16 code units in host byte order. An odd trailing byte is dropped, and the text ends
// at the first zero unit.
std::u16string wideFrom(std::string_view b) {
    std::u16string w(b.size() / 2, u'\0');
    std::memcpy(w.data(), b.data(), w.size() * 2);
    auto z = w.find(u'\0');
    if (z != std::u16string::npos)
        w.resize(z);
    return w;
}

// Returns the raw code units without a terminator; callers that need one append it.
std::string wideBytes(const std::u16string& w) {
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// A variant cell is its payload followed by a 2-byte type tag. Cells shorter than the tag, and
// unknown tags, give a Null value. rd zero-fills payloads that are too short.
Val decodeVariant(std::string_view b) {
    Val v;
    if (b.size() < 2)
        return v;
    uint16_t vt = rd<uint16_t>(b, b.size() - 2);
    std::string_view d = b.substr(0, b.size() - 2);
    switch (vt) {
    case 2:
        v.k = VK::Int;
        v.i = rd<int16_t>(d);
        break;
    case 3:
        v.k = VK::Int;
        v.i = rd<int32_t>(d);
        break;
    case 5:
        v.k = VK::Float;
        v.f = rd<double>(d);
        break;
    case 6:
        v.k = VK::Curr;
        v.i = rd<int64_t>(d);
        break;
    case 8:
        v.k = VK::Wide;
        // The wide payload ends in a 2-byte zero terminator written by encodeVariant and
        // SetAsVariant, so it is removed before reading.
        v.w = wideFrom(d.substr(0, d.size() >= 2 ? d.size() - 2 : 0));
        break;
    case 11:
        v.k = VK::Bool;
        v.i = rd<uint16_t>(d) != 0;
        break;
    case 16:
        v.k = VK::Int;
        v.i = rd<int8_t>(d);
        break;
    case 17:
        v.k = VK::Int;
        v.i = rd<uint8_t>(d);
        break;
    case 18:
        v.k = VK::Int;
        v.i = rd<uint16_t>(d);
        break;
    case 19:
        v.k = VK::Int;
        v.i = rd<uint32_t>(d);
        break;
    case 20:
        v.k = VK::Int;
        v.i = rd<int64_t>(d);
        break;
    case 256:
        v.k = VK::Text;
        // Text payloads end in one zero byte, which is removed here.
        v.s = std::string(d.substr(0, d.empty() ? 0 : d.size() - 1));
        break;
    default:
        break;
    }
    return v;
}

// nullopt is a null cell and gives VK::Null. Present but empty bytes decode as zero or empty text
// through rd's zero fill.
Val decode(TFieldType t, std::optional<std::string_view> data) {
    Val v;
    if (!data)
        return v;
    std::string_view b = *data;
    switch (t) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftFmtMemo:
    case ftGuid:
        v.k = VK::Text;
        v.s = std::string(untilZero(b));
        break;
    case ftWideString:
    case ftWideMemo:
    case ftFixedWideChar:
        v.k = VK::Wide;
        v.w = wideFrom(b);
        break;
    case ftSmallint:
        v.k = VK::Int;
        v.i = rd<int16_t>(b);
        break;
    case ftWord:
        v.k = VK::Int;
        v.i = rd<uint16_t>(b);
        break;
    case ftInteger:
    case ftAutoInc:
        v.k = VK::Int;
        v.i = rd<int32_t>(b);
        break;
    case ftLargeint:
        v.k = VK::Int;
        // A 4-byte largeint cell is read as a signed 32-bit value; encode uses the same size test.
        v.i = b.size() == 4 ? rd<int32_t>(b) : rd<int64_t>(b);
        break;
    case ftBoolean:
        v.k = VK::Bool;
        v.i = rd<uint16_t>(b) != 0;
        break;
    case ftFloat:
        v.k = VK::Float;
        v.f = rd<double>(b);
        break;
    case ftCurrency:
    case ftBCD:
        v.k = VK::Curr;
        // Currency and BCD cells hold an int64 count of 1/10000 units, so 12345 means 1.2345.
        v.i = rd<int64_t>(b);
        break;
    case ftFMTBcd:
        v.k = VK::Decimal;
        v.s = bcdToText(b);
        break;
    case ftDate:
    case ftDateTime:
        v.k = VK::Date;
        v.dateType = t;
        // The cell holds a millisecond count as a double, offset by DateDelta; encode applies the
        // inverse, (d + DateDelta) * MSecsPerDay. dateType keeps ftDate or ftDateTime so that
        // toText picks the matching format.
        v.f = rd<double>(b) / MSecsPerDay - DateDelta;
        break;
    case ftTime:
        v.k = VK::Date;
        v.dateType = ftTime;
        // Time cells hold the milliseconds of the day as int32, so 43200000 becomes 0.5.
        v.f = rd<int32_t>(b) / double(MSecsPerDay);
        break;
    case ftVariant:
        v = decodeVariant(b);
        break;
    default:
        // Any other type keeps its raw bytes.
        v.k = VK::Bytes;
        v.s = std::string(b);
        break;
    }
    return v;
}

// Every text-based conversion uses this text form. Null gives an empty string, and Text, Bytes and
// Decimal return s unchanged.
std::string toText(const Val& v) {
    switch (v.k) {
    case VK::Null:
        return {};
    case VK::Int:
        return std::to_string(v.i);
    case VK::Float:
        return formatFloat(v.f);
    case VK::Curr:
        return formatUnits(v.i);
    case VK::Bool:
        return v.i ? "True" : "False";
    case VK::Wide:
        return UTF8Encode(v.w);
    case VK::Date: {
        int64_t day, ms;
        splitDateTime(v.f, day, ms); // refuses values outside the calendar
        return v.dateType == ftDate   ? DateToStr(v.f)
               : v.dateType == ftTime ? TimeToStr(v.f)
                                      : DateTimeToStr(v.f);
    }
    default:
        return v.s;
    }
}

// A number from a value's text: blank text is 0; text that parse refuses raises
// "'text' is not a valid <what> value".
template <typename T> T numberFromText(const Val& v, bool (*parse)(std::string_view, T&), const char* what) {
    std::string s = toText(v);
    T r;
    if (TrimView(s).empty())
        return 0;
    if (!parse(s, r))
        convertError("'" + s + "' is not a valid " + what + " value");
    return r;
}

int64_t toInt(const Val& v) {
    switch (v.k) {
    case VK::Null:
        return 0;
    case VK::Int:
    case VK::Bool:
        return v.i;
    case VK::Float:
    case VK::Date:
        // The 9.2e18 bound stays just under INT64_MAX, so llrint cannot overflow; NaN and
        // infinities raise. With ties going to even, 2.5 gives 2 and 3.5 gives 4.
        if (!std::isfinite(v.f) || std::fabs(v.f) > 9.2e18)
            convertError("Invalid floating point operation");
        return std::llrint(v.f); // halves to even
    case VK::Curr:
        return Currency{v.i}.Rounded();
    default:
        return numberFromText(v, parseInt64, "integer");
    }
}

double toFloat(const Val& v) {
    switch (v.k) {
    case VK::Null:
        return 0;
    case VK::Int:
    case VK::Bool:
        return static_cast<double>(v.i);
    case VK::Float:
    case VK::Date:
        return v.f;
    case VK::Curr:
        // Converts units to a value: 12345 becomes 1.2345.
        return v.i / 10000.0;
    default:
        return numberFromText(v, parseDouble, "floating point");
    }
}

int64_t toUnits(const Val& v) {
    switch (v.k) {
    case VK::Null:
        return 0;
    case VK::Curr:
        return v.i;
    case VK::Int:
    case VK::Bool:
        // INT64_MAX / 10000 is about 9.22e14; anything larger would overflow when multiplied by
        // 10000.
        if (v.i > INT64_MAX / 10000 || v.i < INT64_MIN / 10000)
            convertError("Invalid floating point operation");
        return v.i * 10000;
    case VK::Float:
    case VK::Date:
        // The 9.2e14 bound keeps the scaled result inside int64.
        if (!std::isfinite(v.f) || std::fabs(v.f) > 9.2e14)
            convertError("Invalid floating point operation");
        return Currency::FromDouble(v.f).Scaled;
    default:
        return numberFromText(v, parseUnits, "floating point");
    }
}

// Texts match true/t/yes/y or false/f/no/n through SameText, then any integer, where nonzero means
// true. Blank or other text raises, unlike numberFromText, where blank is 0.
bool toBool(const Val& v) {
    switch (v.k) {
    case VK::Null:
        return false;
    case VK::Int:
    case VK::Bool:
    case VK::Curr:
        return v.i != 0;
    case VK::Float:
    case VK::Date:
        return v.f != 0;
    default: {
        std::string s = toText(v);
        std::string_view t = TrimView(s);
        if (SameText(t, "true") || SameText(t, "t") || SameText(t, "yes") || SameText(t, "y"))
            return true;
        if (SameText(t, "false") || SameText(t, "f") || SameText(t, "no") || SameText(t, "n"))
            return false;
        int64_t i;
        if (parseInt64(t, i))
            return i != 0;
        convertError("'" + s + "' is not a valid boolean value");
    }
    }
}

// Numbers are taken as day serials: Int 2 is two days after the epoch, and Curr units are divided
// by 10000 first. Texts go through StrToDateTime.
TDateTime toDate(const Val& v) {
    switch (v.k) {
    case VK::Null:
        return 0;
    case VK::Float:
    case VK::Date:
        return v.f;
    case VK::Int:
        return static_cast<double>(v.i);
    case VK::Curr:
        return v.i / 10000.0;
    default:
        return StrToDateTime(toText(v));
    }
}

// Both bounds are inclusive. The message names the field, which is empty for conversions made
// through ConvertValue.
void checkRange(const Target& f, int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi)
        throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + f.FieldName() +
                             "'. The allowed range is " + std::to_string(lo) + " to " + std::to_string(hi));
}

// Writes the payload and then the 2-byte tag that decodeVariant reads. Integers take the 32-bit
// tag when they fit and the 64-bit tag otherwise. Wide text gets a 2-byte zero terminator. Text,
// Bytes and Decimal take the default case as text cut at its first zero byte, plus one zero byte.
std::string encodeVariant(const Val& v) {
    switch (v.k) {
    case VK::Int:
        if (v.i >= INT32_MIN && v.i <= INT32_MAX)
            return wr<int32_t>(int32_t(v.i)) + wr<uint16_t>(3);
        return wr<int64_t>(v.i) + wr<uint16_t>(20);
    case VK::Float:
        return wr<double>(v.f) + wr<uint16_t>(5);
    case VK::Curr:
        return wr<int64_t>(v.i) + wr<uint16_t>(6);
    case VK::Bool:
        return wr<uint16_t>(v.i ? 1 : 0) + wr<uint16_t>(11);
    case VK::Wide:
        return wideBytes(v.w) + std::string(2, '\0') + wr<uint16_t>(8);
    case VK::Date:
        // Date values are refused instead of being written.
        throw EDatabaseError("Variant subtype is not supported: 7");
    default:
        return std::string(untilZero(v.s)) + std::string(1, '\0') + wr<uint16_t>(256);
    }
}

// v is first converted to the field's kind (toInt, toFloat, toText and so on) and then to bytes,
// and conversion errors raise. emptyStrToNull matters only for string, fixed-char, GUID and wide
// fields, where it decides whether empty text becomes null.
std::optional<std::string> encode(const Target& f, const Val& v, bool emptyStrToNull) {
    if (v.k == VK::Null)
        return std::nullopt;
    const int size = f.Size();
    switch (f.DataType()) {
    case ftString:
    case ftFixedChar: {
        std::string s = std::string(untilZero(toText(v)));
        // size > 0 limits the text, and a size of 0 keeps it whole. Empty text is stored as a
        // single zero byte so the cell stays non-null.
        if (size > 0)
            s = std::string(UTF8Prefix(s, size));
        if (s.empty())
            return emptyStrToNull ? std::nullopt : std::optional<std::string>(std::string(1, '\0'));
        return s;
    }
    case ftGuid: {
        std::string s = std::string(untilZero(toText(v)));
        if (s.empty() && emptyStrToNull)
            return std::nullopt;
        // Non-null GUID cells are size + 1 bytes: the text cut to size and then zero padded.
        s = std::string(UTF8Prefix(s, size));
        s.resize(size + 1, '\0');
        return s;
    }
    case ftMemo:
    case ftFmtMemo: {
        std::string s = toText(v);
        // Empty memo text is stored as null whatever emptyStrToNull says.
        if (s.empty())
            return std::nullopt;
        return s;
    }
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: {
        std::u16string w = v.k == VK::Wide ? v.w : UTF8Decode(toText(v));
        auto z = w.find(u'\0');
        if (z != std::u16string::npos)
            w.resize(z);
        // size counts UTF-16 units. If the cut would leave a high surrogate as the last unit, it
        // moves back one unit, so size 3 with a pair at units 3-4 keeps 2 units. Wide memos are
        // never cut.
        if (f.DataType() != ftWideMemo && size > 0 && w.size() > static_cast<size_t>(size)) {
            size_t cut = size;
            if (cut > 0 && w[cut - 1] >= 0xD800 && w[cut - 1] <= 0xDBFF)
                --cut; // keep pairs whole
            w.resize(cut);
        }
        // Empty wide text is two zero bytes, one zero unit, unless it has to be null.
        if (w.empty()) {
            if (f.DataType() == ftWideMemo || emptyStrToNull)
                return std::nullopt;
            return std::string(2, '\0');
        }
        return wideBytes(w);
    }
    case ftSmallint: {
        int64_t i = toInt(v);
        // The range check runs on the 64-bit value before it is narrowed, so 70000 written to a
        // smallint raises instead of wrapping.
        checkRange(f, i, INT16_MIN, INT16_MAX);
        return wr<int16_t>(int16_t(i));
    }
    case ftWord: {
        int64_t i = toInt(v);
        checkRange(f, i, 0, UINT16_MAX);
        return wr<uint16_t>(uint16_t(i));
    }
    case ftInteger:
    case ftAutoInc: {
        int64_t i = toInt(v);
        checkRange(f, i, INT32_MIN, INT32_MAX);
        return wr<int32_t>(int32_t(i));
    }
    case ftLargeint: {
        int64_t i = toInt(v);
        // Largeint fields whose fixed size is 4 bytes store 32 bits and take the 32-bit range
        // check.
        if (FixedValueSize(ftLargeint, size, f.Precision()) == 4) {
            checkRange(f, i, INT32_MIN, INT32_MAX);
            return wr<int32_t>(int32_t(i));
        }
        return wr<int64_t>(i);
    }
    case ftBoolean:
        return wr<uint16_t>(toBool(v) ? 1 : 0);
    case ftFloat:
        return wr<double>(toFloat(v));
    case ftCurrency:
    case ftBCD:
        return wr<int64_t>(toUnits(v));
    case ftFMTBcd: {
        std::string out, text = v.k == VK::Float ? formatFloat(v.f) : toText(v);
        if (!textToBcd(text, out))
            convertError("'" + text + "' is not a valid BCD value");
        return out;
    }
    case ftDate:
    case ftDateTime: {
        double d = toDate(v);
        // Date fields drop the time part by flooring, so -0.5 becomes -1.
        if (f.DataType() == ftDate)
            d = std::floor(d);
        // Inverse of the decode formula, rounded to whole milliseconds.
        return wr<double>(std::round((d + DateDelta) * MSecsPerDay));
    }
    case ftTime: {
        int64_t day, ms;
        // Only the milliseconds of the day are kept, and values outside the calendar raise in
        // splitDateTime. The 8 bytes written are the millisecond count followed by DateDelta as
        // int32; decode reads only the first 4.
        splitDateTime(toDate(v), day, ms);
        return wr<int32_t>(int32_t(ms)) + wr<int32_t>(DateDelta);
    }
    case ftBytes: {
        std::string s = v.k == VK::Bytes || v.k == VK::Text ? v.s : toText(v);
        // Fixed-length bytes: shorter input is zero padded and longer input is cut, so the result
        // is empty, and so null, only when size is 0.
        s.resize(size, '\0');
        if (s.empty())
            return std::nullopt;
        return s;
    }
    case ftVarBytes: {
        std::string s = v.k == VK::Bytes || v.k == VK::Text ? v.s : toText(v);
        // Variable-length bytes are cut to size but never padded; empty input becomes null.
        if (s.size() > static_cast<size_t>(size))
            s.resize(size);
        if (s.empty())
            return std::nullopt;
        return s;
    }
    case ftVariant:
        return encodeVariant(v);
    default: {
        std::string s = v.k == VK::Bytes || v.k == VK::Text ? v.s : toText(v);
        // Blobs and the other remaining types keep raw bytes, and empty becomes null.
        if (s.empty())
            return std::nullopt;
        return s;
    }
    }
}

Target tgt(const TField& f) {
    return {f.DataType(), f.Size(), f.Precision(), f.FieldName()};
}

} // namespace db_detail

// decode and encode both run within the return statement, so the local name outlives the Target
// that refers to it. A null source stays null.
std::optional<std::string> ConvertValue(TFieldType fromType, std::optional<std::string_view> bytes,
                                        TFieldType toType, int toSize, int toPrecision, bool emptyStrToNull) {
    std::string name;
    return encode(Target{toType, toSize, toPrecision, name}, decode(fromType, bytes), emptyStrToNull);
}
