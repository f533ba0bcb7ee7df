#include "DB.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// ---- texts, UTF-8/UTF-16, dates

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (unsigned char)s.front() <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && (unsigned char)s.back() <= ' ')
        s.remove_suffix(1);
    return s;
}

// days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm)
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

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

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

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

std::string twoDigits(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

[[noreturn]] void convertError(const std::string& text) {
    throw EConvertError(text);
}

bool parseInt64(std::string_view s, int64_t& v) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parseDouble(std::string_view s, double& v) {
    s = trimmed(s);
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
    s = trimmed(s);
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    __int128 v = 0;
    int places = -1, digits = 0;
    bool roundUp = false;
    for (char c : s) {
        if (c == '.') {
            if (places >= 0)
                return false;
            places = 0;
            continue;
        }
        if (c < '0' || c > '9') {
            if (c == 'e' || c == 'E') { // exponent form: go through double
                double d;
                if (!parseDouble(neg ? "-" + std::string(s) : std::string(s), d))
                    return false;
                if (!std::isfinite(d) || std::fabs(d) > 9.2e14)
                    return false;
                units = std::llround(d * 10000);
                return true;
            }
            return false;
        }
        ++digits;
        if (places >= 4) {
            if (places == 4)
                roundUp = c >= '5';
            ++places;
            continue;
        }
        v = v * 10 + (c - '0');
        if (v > (__int128)std::numeric_limits<int64_t>::max() * 10)
            return false;
        if (places >= 0)
            ++places;
    }
    if (digits == 0)
        return false;
    for (int p = std::max(places, 0); p < 4; ++p)
        v *= 10;
    if (roundUp)
        ++v;
    if (neg)
        v = -v;
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min())
        return false;
    units = static_cast<int64_t>(v);
    return true;
}

// ---- FMTBcd: the 34 bytes of a TBcd.
constexpr int kBcdSize = sizeof(TBcd);

bool textToBcd(std::string_view s, std::string& out) {
    TBcd b;
    if (!TryStrToBcd(s, b))
        return false;
    out.assign(reinterpret_cast<const char*>(&b), sizeof b);
    return true;
}

std::string bcdToText(std::string_view bytes) {
    TBcd b;
    if (bytes.size() != sizeof b)
        return "0";
    std::memcpy(&b, bytes.data(), sizeof b);
    if (b.Precision > 64 || b.Places() > b.Precision)
        return "0";
    for (int i = 0; i < b.Precision; ++i) {
        int d = i % 2 == 0 ? b.Fraction[i / 2] >> 4 : b.Fraction[i / 2] & 0x0F;
        if (d > 9)
            return "0";
    }
    return BcdToStr(b);
}

} // namespace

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

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        convertError("Invalid argument to time encode");
    return (((hour * 60 + min) * 60 + sec) * 1000 + msec) / double(MSecsPerDay);
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    int64_t d, ms;
    splitDateTime(dt, d, ms);
    civilFromDays(d + kDelphiEpoch, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    int64_t d, ms;
    splitDateTime(dt, d, ms);
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

std::string DateToStr(TDateTime dt) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}

std::string TimeToStr(TDateTime dt) {
    int h, n, s, ms;
    DecodeTime(dt, h, n, s, ms);
    return twoDigits(h) + ":" + twoDigits(n) + ":" + twoDigits(s);
}

TDateTime StrToDateTime(std::string_view text) {
    std::string_view s = trimmed(text);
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
        result = EncodeDate(y, m, d);
        if (p.empty())
            return result;
        if (p.front() != ' ' && p.front() != 'T')
            return bad();
        p = trimmed(p.substr(1));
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
    return result + EncodeTime(h, n, sec, ms);
}

// ---- records

std::string EncodeRecord(const TRecordCells& cells) {
    size_t n = 0;
    for (auto& c : cells)
        n += 4 + (c ? c->size() : 0);
    std::string r;
    r.reserve(n);
    for (auto& c : cells) {
        uint32_t len = c ? static_cast<uint32_t>(c->size()) : 0;
        char b[4] = {char(len), char(len >> 8), char(len >> 16), char(len >> 24)};
        r.append(b, 4);
        if (c)
            r += *c;
    }
    return r;
}

namespace {
// Length of the cell at pos, or -1 when the record ends there.
int64_t cellLength(std::string_view rec, size_t pos) {
    if (pos + 4 > rec.size())
        return -1;
    uint32_t len;
    std::memcpy(&len, rec.data() + pos, 4);
    if (pos + 4 + len > rec.size())
        return -1;
    return len;
}
} // namespace

TRecordCells DecodeRecord(std::string_view record, int columns) {
    TRecordCells cells(columns);
    size_t pos = 0;
    for (int i = 0; i < columns; ++i) {
        int64_t len = cellLength(record, pos);
        if (len < 0)
            break;
        if (len > 0)
            cells[i] = std::string(record.substr(pos + 4, len));
        pos += 4 + len;
    }
    return cells;
}

std::optional<std::string_view> RecordCell(std::string_view record, int col) {
    size_t pos = 0;
    for (int i = 0;; ++i) {
        int64_t len = cellLength(record, pos);
        if (len < 0)
            return std::nullopt;
        if (i == col) {
            if (len == 0)
                return std::nullopt;
            return record.substr(pos + 4, len);
        }
        pos += 4 + len;
    }
}

int FixedValueSize(TFieldType type, int size, int precision) {
    switch (type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
        return 4;
    case ftLargeint:
        return precision > 0 && precision <= 10 ? 4 : 8;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return 8;
    case ftFMTBcd:
        return kBcdSize;
    case ftBytes:
        return size;
    case ftGuid:
        return size + 1;
    default:
        return -1;
    }
}

// ---- values: decoding stored bytes and encoding typed values

namespace {

enum class VK { Null, Int, Float, Curr, Bool, Text, Wide, Bytes, Date, Decimal };

struct Val {
    VK k = VK::Null;
    int64_t i = 0; // Int, Curr (units), Bool
    double f = 0;  // Float, Date
    std::string s; // Text, Bytes, Decimal (as text)
    std::u16string w;
    TFieldType dateType = ftDateTime;
};

// A value of an integer kind (Int, Curr, Bool) or a floating one (Float, Date).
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

template <typename T> T rd(std::string_view b, size_t off = 0) {
    T v{};
    if (off < b.size())
        std::memcpy(&v, b.data() + off, std::min(sizeof(T), b.size() - off));
    return v;
}

template <typename T> std::string wr(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string_view untilZero(std::string_view b) {
    auto z = b.find('\0');
    return z == std::string_view::npos ? b : b.substr(0, z);
}

std::u16string wideFrom(std::string_view b) {
    std::u16string w(b.size() / 2, u'\0');
    std::memcpy(w.data(), b.data(), w.size() * 2);
    auto z = w.find(u'\0');
    if (z != std::u16string::npos)
        w.resize(z);
    return w;
}

std::string wideBytes(const std::u16string& w) {
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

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
        v.s = std::string(d.substr(0, d.empty() ? 0 : d.size() - 1));
        break;
    default:
        break;
    }
    return v;
}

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
        v.f = rd<double>(b) / MSecsPerDay - DateDelta;
        break;
    case ftTime:
        v.k = VK::Date;
        v.dateType = ftTime;
        v.f = rd<int32_t>(b) / double(MSecsPerDay);
        break;
    case ftVariant:
        v = decodeVariant(b);
        break;
    default:
        v.k = VK::Bytes;
        v.s = std::string(b);
        break;
    }
    return v;
}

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
    if (trimmed(s).empty())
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
        if (!std::isfinite(v.f) || std::fabs(v.f) > 9.2e18)
            convertError("Invalid floating point operation");
        return std::llrint(v.f); // halves to even
    case VK::Curr:
        return (v.i + (v.i >= 0 ? 5000 : -5000)) / 10000;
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
        return v.i * 10000;
    case VK::Float:
    case VK::Date:
        if (!std::isfinite(v.f) || std::fabs(v.f) > 9.2e14)
            convertError("Invalid floating point operation");
        return std::llround(v.f * 10000);
    default:
        return numberFromText(v, parseUnits, "floating point");
    }
}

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
        std::string_view t = trimmed(s);
        if (sameText(t, "true") || sameText(t, "t") || sameText(t, "yes") || sameText(t, "y"))
            return true;
        if (sameText(t, "false") || sameText(t, "f") || sameText(t, "no") || sameText(t, "n"))
            return false;
        int64_t i;
        if (parseInt64(t, i))
            return i != 0;
        convertError("'" + s + "' is not a valid boolean value");
    }
    }
}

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

struct Target {
    TFieldType type;
    int size;
    int precision;
    const std::string& name;
    TFieldType DataType() const { return type; }
    int Size() const { return size; }
    int Precision() const { return precision; }
    const std::string& FieldName() const { return name; }
};

void checkRange(const Target& f, int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi)
        throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + f.FieldName() +
                             "'. The allowed range is " + std::to_string(lo) + " to " + std::to_string(hi));
}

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
        throw EDatabaseError("Variant subtype is not supported: 7");
    default:
        return std::string(untilZero(v.s)) + std::string(1, '\0') + wr<uint16_t>(256);
    }
}

// The stored bytes of v in field f; nullopt for null.

std::optional<std::string> encode(const Target& f, const Val& v, bool emptyStrToNull) {
    if (v.k == VK::Null)
        return std::nullopt;
    const int size = f.Size();
    switch (f.DataType()) {
    case ftString:
    case ftFixedChar: {
        std::string s = std::string(untilZero(toText(v)));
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
        s = std::string(UTF8Prefix(s, size));
        s.resize(size + 1, '\0');
        return s;
    }
    case ftMemo:
    case ftFmtMemo: {
        std::string s = toText(v);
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
        if (f.DataType() != ftWideMemo && size > 0 && w.size() > static_cast<size_t>(size)) {
            size_t cut = size;
            if (cut > 0 && w[cut - 1] >= 0xD800 && w[cut - 1] <= 0xDBFF)
                --cut; // keep pairs whole
            w.resize(cut);
        }
        if (w.empty()) {
            if (f.DataType() == ftWideMemo || emptyStrToNull)
                return std::nullopt;
            return std::string(2, '\0');
        }
        return wideBytes(w);
    }
    case ftSmallint: {
        int64_t i = toInt(v);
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
        if (f.DataType() == ftDate)
            d = std::floor(d);
        return wr<double>(std::round((d + DateDelta) * MSecsPerDay));
    }
    case ftTime: {
        int64_t day, ms;
        splitDateTime(toDate(v), day, ms);
        return wr<int32_t>(int32_t(ms)) + wr<int32_t>(DateDelta);
    }
    case ftBytes: {
        std::string s = v.k == VK::Bytes || v.k == VK::Text ? v.s : toText(v);
        s.resize(size, '\0');
        if (s.empty())
            return std::nullopt;
        return s;
    }
    case ftVarBytes: {
        std::string s = v.k == VK::Bytes || v.k == VK::Text ? v.s : toText(v);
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
        if (s.empty())
            return std::nullopt;
        return s;
    }
    }
}

Target tgt(const TField& f) {
    return {f.DataType(), f.Size(), f.Precision(), f.FieldName()};
}

} // namespace

std::optional<std::string> ConvertValue(TFieldType fromType, std::optional<std::string_view> bytes,
                                        TFieldType toType, int toSize, int toPrecision, bool emptyStrToNull) {
    std::string name;
    return encode(Target{toType, toSize, toPrecision, name}, decode(fromType, bytes), emptyStrToNull);
}

// ---- TFieldDef / TFieldDefs

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required)
    : owner_(owner), name_(std::move(name)), dataType_(type), size_(static_cast<uint16_t>(size)),
      attributes_(required ? uint32_t(faRequired) : 0u) {}

int TFieldDef::FieldNo() const {
    for (int i = 0; i < owner_->Count(); ++i)
        if (&(*owner_)[i] == this)
            return i + 1;
    return 0;
}

void TFieldDef::changed() {
    if (owner_)
        owner_->notify(TCollectionNotification::Changed);
}
void TFieldDef::SetName(std::string name) {
    name_ = std::move(name);
    changed();
}
void TFieldDef::SetDataType(TFieldType t) {
    dataType_ = t;
    changed();
}
void TFieldDef::SetSize(int size) {
    size_ = static_cast<uint16_t>(size);
    changed();
}
void TFieldDef::SetPrecision(int p) {
    precision_ = p;
    changed();
}
void TFieldDef::SetAttributes(uint32_t a) {
    attributes_ = a;
    changed();
}
void TFieldDef::SetRequired(bool r) {
    SetAttributes(r ? attributes_ | faRequired : attributes_ & ~faRequired);
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
    items_.push_back(std::make_unique<TFieldDef>(this, name, type, size, required));
    TFieldDef& d = *items_.back();
    notify(TCollectionNotification::Added);
    return d;
}

int TFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (sameText(items_[i]->Name(), name))
            return static_cast<int>(i);
    return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) {
    int i = IndexOf(name);
    return i < 0 ? nullptr : items_[i].get();
}

void TFieldDefs::Delete(int index) {
    items_.erase(items_.begin() + index);
    notify(TCollectionNotification::Deleted);
}

void TFieldDefs::Clear() {
    if (items_.empty())
        return;
    items_.clear();
    notify(TCollectionNotification::Deleted);
}

void TFieldDefs::Assign(const TFieldDefs& source) {
    BeginUpdate();
    items_.clear();
    for (auto& d : source.items_) {
        auto n = std::make_unique<TFieldDef>(this, d->Name(), d->DataType(), d->Size(), false);
        n->precision_ = d->Precision();
        n->attributes_ = d->Attributes();
        items_.push_back(std::move(n));
    }
    pending_ = true;
    EndUpdate();
}

void TFieldDefs::EndUpdate() {
    if (--updateCount_ == 0 && pending_) {
        pending_ = false;
        if (OnNotify)
            OnNotify(TCollectionNotification::Changed);
    }
}

void TFieldDefs::notify(TCollectionNotification n) {
    if (updateCount_ > 0) {
        pending_ = true;
        return;
    }
    if (OnNotify)
        OnNotify(n);
}

// ---- TField

TField::TField(TDataSet* dataSet, std::string name, TFieldType type, int size, TFieldKind kind)
    : dataSet_(dataSet), name_(std::move(name)), dataType_(type), size_(size), kind_(kind) {}

const char* TField::className() const {
    switch (dataType_) {
    case ftString:
        return "TStringField";
    case ftSmallint:
        return "TSmallintField";
    case ftInteger:
        return "TIntegerField";
    case ftWord:
        return "TWordField";
    case ftBoolean:
        return "TBooleanField";
    case ftFloat:
        return "TFloatField";
    case ftCurrency:
        return "TCurrencyField";
    case ftBCD:
        return "TBCDField";
    case ftDate:
        return "TDateField";
    case ftTime:
        return "TTimeField";
    case ftDateTime:
        return "TDateTimeField";
    case ftBytes:
        return "TBytesField";
    case ftVarBytes:
        return "TVarBytesField";
    case ftAutoInc:
        return "TAutoIncField";
    case ftBlob:
        return "TBlobField";
    case ftMemo:
        return "TMemoField";
    case ftWideString:
        return "TWideStringField";
    case ftLargeint:
        return "TLargeintField";
    case ftVariant:
        return "TVariantField";
    case ftGuid:
        return "TGuidField";
    case ftFMTBcd:
        return "TFMTBCDField";
    case ftWideMemo:
        return "TWideMemoField";
    default:
        return "TField";
    }
}

std::optional<std::string_view> TField::GetData() const {
    return dataSet_ ? dataSet_->readCell(fieldNo_) : std::nullopt;
}

bool TField::IsNull() const {
    return !GetData().has_value();
}

void TField::store(std::optional<std::string> bytes) {
    if (!dataSet_)
        throw EDatabaseError("Field '" + name_ + "' has no dataset");
    dataSet_->writeCell(*this, std::move(bytes));
}

void TField::SetData(std::optional<std::string_view> bytes) {
    store(bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt);
}

void TField::Clear() {
    store(std::nullopt);
}

bool TField::emptyToNull() const {
    return dataSet_ && dataSet_->EmptyStrToNull();
}

std::string TField::AsString() const {
    return toText(decode(dataType_, GetData()));
}

void TField::SetAsString(const std::string& v) {
    Val x;
    x.k = VK::Text;
    x.s = v;
    // An empty text clears fields that are not texts.
    bool textual = dataType_ == ftString || dataType_ == ftWideString || dataType_ == ftFixedChar ||
                   dataType_ == ftGuid || dataType_ == ftFixedWideChar || dataType_ == ftVariant ||
                   dataType_ == ftMemo || dataType_ == ftWideMemo || dataType_ == ftFmtMemo;
    if (v.empty() && !textual) {
        store(std::nullopt);
        return;
    }
    if (dataType_ == ftBytes || dataType_ == ftVarBytes || dataType_ == ftBlob)
        x.k = VK::Bytes;
    store(encode(tgt(*this), x, emptyToNull()));
}

std::u16string TField::AsWideString() const {
    Val v = decode(dataType_, GetData());
    return v.k == VK::Wide ? v.w : UTF8Decode(toText(v));
}

void TField::SetAsWideString(const std::u16string& v) {
    Val x;
    x.k = VK::Wide;
    x.w = v;
    bool wide = dataType_ == ftWideString || dataType_ == ftWideMemo || dataType_ == ftFixedWideChar ||
                dataType_ == ftVariant;
    if (!wide) {
        SetAsString(UTF8Encode(v));
        return;
    }
    store(encode(tgt(*this), x, emptyToNull()));
}

int32_t TField::AsInteger() const {
    int64_t v = toInt(decode(dataType_, GetData()));
    if (v < INT32_MIN || v > INT32_MAX)
        convertError(std::to_string(v) + " is not a valid integer value");
    return static_cast<int32_t>(v);
}

void TField::SetAsInteger(int32_t v) {
    SetAsLargeInt(v);
}

int64_t TField::AsLargeInt() const {
    return toInt(decode(dataType_, GetData()));
}

void TField::SetAsLargeInt(int64_t v) {
    store(encode(tgt(*this), intVal(VK::Int, v), false));
}

double TField::AsFloat() const {
    return toFloat(decode(dataType_, GetData()));
}

void TField::SetAsFloat(double v) {
    store(encode(tgt(*this), floatVal(VK::Float, v), false));
}

int64_t TField::AsCurrency() const {
    return toUnits(decode(dataType_, GetData()));
}

void TField::SetAsCurrency(int64_t units) {
    store(encode(tgt(*this), intVal(VK::Curr, units), false));
}

bool TField::AsBoolean() const {
    return toBool(decode(dataType_, GetData()));
}

void TField::SetAsBoolean(bool v) {
    store(encode(tgt(*this), intVal(VK::Bool, v), false));
}

TDateTime TField::AsDateTime() const {
    return toDate(decode(dataType_, GetData()));
}

void TField::SetAsDateTime(TDateTime v) {
    Val x = floatVal(VK::Date, v);
    x.dateType = dataType_ == ftDate || dataType_ == ftTime ? dataType_ : ftDateTime;
    store(encode(tgt(*this), x, false));
}

std::string TField::AsBytes() const {
    auto d = GetData();
    if (!d)
        return {};
    switch (dataType_) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
        return std::string(*d);
    default:
        return AsString();
    }
}

void TField::SetAsBytes(const std::string& v) {
    Val x;
    x.k = VK::Bytes;
    x.s = v;
    if (v.empty()) {
        store(std::nullopt);
        return;
    }
    store(encode(tgt(*this), x, false));
}

uint16_t TField::VariantType() const {
    auto d = GetData();
    if (dataType_ != ftVariant || !d || d->size() < 2)
        return 0;
    return rd<uint16_t>(*d, d->size() - 2);
}

Variant TField::AsVariant() const {
    Val v = decode(dataType_, GetData());
    if (dataType_ == ftVariant && v.k != VK::Null) {
        switch (VariantType()) {
        case 2:
            return Variant(int16_t(v.i));
        case 3:
            return Variant(int32_t(v.i));
        case 8:
            return Variant::OleStr(v.w);
        case 16:
            return Variant(int8_t(v.i));
        case 17:
            return Variant(uint8_t(v.i));
        case 18:
            return Variant(uint16_t(v.i));
        default:
            break;
        }
    }
    switch (v.k) {
    case VK::Null:
        return Variant::Null();
    case VK::Int:
        switch (dataType_) {
        case ftSmallint:
            return Variant(int16_t(v.i));
        case ftWord:
            return Variant(uint16_t(v.i));
        case ftInteger:
        case ftAutoInc:
            return Variant(int32_t(v.i));
        default:
            return Variant(int64_t(v.i));
        }
    case VK::Float:
        return Variant(v.f);
    case VK::Curr:
        return Variant(Currency{v.i});
    case VK::Bool:
        return Variant(v.i != 0);
    case VK::Text:
        return Variant(v.s);
    case VK::Wide:
        return Variant::OleStr(v.w);
    case VK::Date:
        return Variant::Date(v.f);
    case VK::Decimal:
        return Variant(StrToBcd(v.s));
    case VK::Bytes:
        return Variant::ByteArray(std::vector<uint8_t>(v.s.begin(), v.s.end()));
    }
    return Variant::Null();
}

void TField::SetAsVariant(const Variant& v) {
    const TVarType vt = v.VarType();
    if (v.IsNull() || v.IsEmpty()) {
        Clear();
        return;
    }
    if (dataType_ == ftVariant) {
        std::string d;
        uint16_t type = vt;
        switch (vt) {
        case varSmallint:
            d = wr<int16_t>(int16_t(v.AsInt64()));
            break;
        case varInteger:
            d = wr<int32_t>(v.AsInteger());
            break;
        case varDouble:
            d = wr<double>(v.AsDouble());
            break;
        case varCurrency:
            d = wr<int64_t>(v.AsCurrency().Scaled);
            break;
        case varOleStr:
        case varUString:
            d = wideBytes(v.AsUString()) + std::string(2, '\0');
            type = 8;
            break;
        case varBoolean:
            d = wr<uint16_t>(v.AsBoolean() ? 1 : 0);
            break;
        case varShortInt:
            d = wr<int8_t>(int8_t(v.AsInt64()));
            break;
        case varByte:
            d = wr<uint8_t>(uint8_t(v.AsInt64()));
            break;
        case varWord:
            d = wr<uint16_t>(uint16_t(v.AsInt64()));
            break;
        case varLongWord:
            d = wr<uint32_t>(uint32_t(v.AsInt64()));
            break;
        case varInt64:
            d = wr<int64_t>(v.AsInt64());
            break;
        case varString:
            d = std::string(untilZero(v.AsString())) + std::string(1, '\0');
            break;
        default:
            throw EDatabaseError(Format("Variant subtype is not supported: %d", {int64_t(vt)}));
        }
        store(d + wr<uint16_t>(type));
        return;
    }
    switch (vt) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        SetAsLargeInt(v.AsInt64());
        break;
    case varSingle:
    case varDouble:
        SetAsFloat(v.AsDouble());
        break;
    case varCurrency:
        SetAsCurrency(v.AsCurrency().Scaled);
        break;
    case varBoolean:
        SetAsBoolean(v.AsBoolean());
        break;
    case varDate:
        SetAsDateTime(v.AsDouble());
        break;
    case varOleStr:
    case varUString:
        SetAsWideString(v.AsUString());
        break;
    default:
        if (v.IsByteArray()) {
            auto& b = v.ByteArrayData().Bytes;
            SetAsBytes(std::string(b.begin(), b.end()));
        } else {
            SetAsString(v.AsString());
        }
    }
}

// ---- data links and sources

TDataLink::~TDataLink() {
    SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* ds) {
    if (ds == dataSource_)
        return;
    if (dataSource_) {
        auto& l = dataSource_->links_;
        l.erase(std::remove(l.begin(), l.end(), this), l.end());
    }
    dataSource_ = ds;
    if (ds)
        ds->links_.push_back(this);
    updateState();
}

TDataSet* TDataLink::DataSet() const {
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    return active_;
}

bool TDataLink::Edit() {
    if (active_ && !editing_ && DataSet()->State() == dsBrowse)
        DataSet()->Edit();
    return editing_;
}

void TDataLink::UpdateRecord() {
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::updateState() {
    TDataSet* ds = DataSet();
    bool a = dataSource_ && dataSource_->Enabled() && ds && ds->Active();
    if (a != active_) {
        active_ = a;
        ActiveChanged();
    }
    bool e = a && (ds->State() == dsEdit || ds->State() == dsInsert);
    if (e != editing_) {
        editing_ = e;
        EditingChanged();
    }
}

void TDataLink::dataEvent(TDataEvent ev, TField* field) {
    if (ev == deUpdateState) {
        updateState();
        return;
    }
    if (!active_)
        return;
    switch (ev) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_)
            RecordChanged(field);
        break;
    case deDataSetChange:
        DataSetChanged();
        break;
    case deDataSetScroll:
        DataSetScrolled();
        break;
    case deLayoutChange:
        LayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    default:
        break;
    }
}

void TFieldDataLink::SetFieldName(const std::string& name) {
    fieldName_ = name;
    updateField();
}

void TFieldDataLink::updateField() {
    TField* f = Active() && !fieldName_.empty() ? DataSet()->FindField(fieldName_) : nullptr;
    field_ = f;
    RecordChanged(nullptr);
}

void TFieldDataLink::Reset() {
    RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
    updateField();
    if (OnActiveChange)
        OnActiveChange();
}

void TFieldDataLink::LayoutChanged() {
    updateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
    if (field == nullptr || field == field_) {
        modified_ = false;
        if (OnDataChange)
            OnDataChange();
    }
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange)
        OnEditingChange();
}

void TFieldDataLink::UpdateData() {
    if (modified_) {
        if (field_ && OnUpdateData)
            OnUpdateData();
        modified_ = false;
    }
}

TDataSource::TDataSource(TDataSet* dataSet) {
    SetDataSet(dataSet);
}

TDataSource::~TDataSource() {
    SetDataSet(nullptr);
    for (auto* l : std::vector<TDataLink*>(links_))
        l->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* ds) {
    if (ds == dataSet_)
        return;
    if (dataSet_) {
        auto& s = dataSet_->dataSources_;
        s.erase(std::remove(s.begin(), s.end(), this), s.end());
    }
    dataSet_ = ds;
    if (ds)
        ds->dataSources_.push_back(this);
    for (auto* l : std::vector<TDataLink*>(links_))
        l->updateState();
}

void TDataSource::SetEnabled(bool e) {
    enabled_ = e;
    for (auto* l : std::vector<TDataLink*>(links_))
        l->updateState();
}

TDataSetState TDataSource::State() const {
    return dataSet_ && enabled_ ? dataSet_->State() : dsInactive;
}

void TDataSource::dataEvent(TDataEvent ev, TField* field) {
    if (!enabled_)
        return;
    for (auto* l : std::vector<TDataLink*>(links_))
        l->dataEvent(ev, field);
    if (ev == deUpdateState && OnStateChange)
        OnStateChange();
    if (OnDataEvent)
        OnDataEvent(ev, field);
    if (OnDataChange && (ev == deFieldChange || ev == deRecordChange || ev == deDataSetChange ||
                         ev == deDataSetScroll || ev == deLayoutChange))
        OnDataChange(field);
}

// ---- TDataSet

TDataSet::TDataSet(std::string name) : Name(std::move(name)) {
    fieldDefs_.OnNotify = [this](TCollectionNotification n) { FieldDefsChanged(n); };
}

TDataSet::~TDataSet() {
    for (auto* s : std::vector<TDataSource*>(dataSources_))
        s->SetDataSet(nullptr);
}

void TDataSet::DatabaseError(const std::string& text) const {
    throw EDatabaseError(Name.empty() ? text : Name + ": " + text);
}

void TDataSet::CheckActive() const {
    if (!Active())
        DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::checkCanModify() const {
    if (!CanModify())
        DatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::DataEvent(TDataEvent ev, TField* field) {
    if (disableCount_ > 0) {
        if (ev == deUpdateState)
            stateChangedWhileDisabled_ = true;
        return;
    }
    for (auto* s : std::vector<TDataSource*>(dataSources_))
        s->dataEvent(ev, field);
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0 || --disableCount_ > 0)
        return;
    if (stateChangedWhileDisabled_) {
        stateChangedWhileDisabled_ = false;
        DataEvent(deUpdateState);
    }
    DataEvent(deDataSetChange);
}

void TDataSet::setState(TDataSetState s) {
    if (s == state_)
        return;
    state_ = s;
    modified_ = false;
    DataEvent(deUpdateState);
}

TField* TDataSet::FindField(std::string_view name) const {
    for (auto& f : fields_)
        if (sameText(f->FieldName(), name))
            return f.get();
    return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f)
        DatabaseError("Field '" + std::string(name) + "' not found");
    return f;
}

TField* TDataSet::AddPersistentField(std::unique_ptr<TField> field) {
    if (Active())
        DatabaseError("Cannot perform this operation on an open dataset");
    if (defaultFields_)
        DestroyFields();
    fields_.push_back(std::move(field));
    return fields_.back().get();
}

void TDataSet::DestroyFields() {
    fields_.clear();
    defaultFields_ = false;
}

std::unique_ptr<TField> TDataSet::CreateField(const TFieldDef& def) {
    std::unique_ptr<TField> f;
    if (def.DataType() == ftAutoInc)
        f = std::make_unique<TAutoIncField>(this, def.Name());
    else
        f = std::make_unique<TField>(this, def.Name(), def.DataType(), def.Size());
    f->SetPrecision(def.Precision());
    f->Required = def.Required();
    f->ReadOnly = (def.Attributes() & faReadonly) != 0;
    return f;
}

void TDataSet::BindFields() {
    for (auto& f : fields_) {
        int i = fieldDefs_.IndexOf(f->FieldName());
        f->fieldNo_ = i + 1;
    }
}

void TDataSet::openCursor() {
    bool created = false;
    if (fields_.empty()) {
        for (int i = 0; i < fieldDefs_.Count(); ++i)
            fields_.push_back(CreateField(fieldDefs_[i]));
        defaultFields_ = true;
        created = true;
    }
    try {
        InternalOpen();
    } catch (...) {
        if (created)
            DestroyFields();
        throw;
    }
    BindFields();
}

void TDataSet::closeCursor() {
    InternalClose();
    for (auto& f : fields_)
        f->fieldNo_ = 0;
    if (defaultFields_)
        DestroyFields();
}

void TDataSet::SetActive(bool value) {
    if (value == Active())
        return;
    if (value) {
        if (BeforeOpen)
            BeforeOpen(*this);
        openCursor();
        state_ = dsBrowse;
        modified_ = false;
        cur_ = nextVisible(0, 1);
        bof_ = true;
        eof_ = cur_ < 0;
        DataEvent(deUpdateState);
        if (AfterOpen)
            AfterOpen(*this);
        if (!eof_ && AfterScroll)
            AfterScroll(*this);
    } else {
        if (BeforeClose)
            BeforeClose(*this);
        buffer_.clear();
        state_ = dsInactive;
        closeCursor();
        cur_ = -1;
        eof_ = bof_ = true;
        modified_ = false;
        DataEvent(deUpdateState);
        if (AfterClose)
            AfterClose(*this);
    }
}

bool TDataSet::Accepts(int64_t physical) const {
    if (!filtered_ || !OnFilterRecord)
        return true;
    int64_t saved = probe_;
    probe_ = physical;
    bool accept = true;
    try {
        OnFilterRecord(const_cast<TDataSet&>(*this), accept);
    } catch (...) {
        probe_ = saved;
        throw;
    }
    probe_ = saved;
    return accept;
}

int64_t TDataSet::nextVisible(int64_t from, int step) const {
    int64_t n = StoreCount();
    for (int64_t i = from; i >= 0 && i < n; i += step)
        if (Accepts(i))
            return i;
    return -1;
}

void TDataSet::afterScroll() {
    if (AfterScroll)
        AfterScroll(*this);
    DataEvent(deDataSetScroll);
}

void TDataSet::scrollTo(int64_t i) {
    if (BeforeScroll)
        BeforeScroll(*this);
    cur_ = i;
    bof_ = eof_ = false;
    afterScroll();
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(*this);
    cur_ = nextVisible(0, 1);
    bof_ = true;
    eof_ = cur_ < 0;
    afterScroll();
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(*this);
    cur_ = nextVisible(StoreCount() - 1, -1);
    eof_ = true;
    bof_ = cur_ < 0;
    afterScroll();
}

void TDataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    if (eof_)
        return;
    int64_t n = nextVisible(cur_ + 1, 1);
    if (n < 0) {
        eof_ = true;
        return;
    }
    scrollTo(n);
}

void TDataSet::Prior() {
    CheckActive();
    CheckBrowseMode();
    if (bof_)
        return;
    int64_t n = cur_ < 0 ? -1 : nextVisible(cur_ - 1, -1);
    if (n < 0) {
        bof_ = true;
        return;
    }
    scrollTo(n);
}

int TDataSet::MoveBy(int distance) {
    int moved = 0;
    while (distance > 0 && !eof_) {
        int64_t before = cur_;
        Next();
        if (cur_ == before)
            break;
        ++moved;
        --distance;
    }
    while (distance < 0 && !bof_) {
        int64_t before = cur_;
        Prior();
        if (cur_ == before)
            break;
        --moved;
        ++distance;
    }
    return moved;
}

bool TDataSet::IsEmpty() const {
    return !Active() || nextVisible(0, 1) < 0;
}

int64_t TDataSet::RecordCount() const {
    if (!Active())
        return 0;
    if (!filtered_ || !OnFilterRecord)
        return StoreCount();
    int64_t n = 0;
    for (int64_t i = 0; i < StoreCount(); ++i)
        if (Accepts(i))
            ++n;
    return n;
}

int64_t TDataSet::RecNo() const {
    if (!Active() || cur_ < 0 || state_ == dsInsert)
        return 0;
    if (!filtered_ || !OnFilterRecord)
        return cur_ + 1;
    int64_t n = 0;
    for (int64_t i = 0; i <= cur_; ++i)
        if (Accepts(i))
            ++n;
    return n;
}

void TDataSet::SetRecNo(int64_t recNo) {
    CheckActive();
    CheckBrowseMode();
    int64_t n = 0;
    for (int64_t i = nextVisible(0, 1); i >= 0; i = nextVisible(i + 1, 1))
        if (++n == recNo) {
            scrollTo(i);
            return;
        }
}

void TDataSet::SetCursor(int64_t physical) {
    cur_ = physical;
    bof_ = eof_ = physical < 0;
}

void TDataSet::Resync() {
    if (!Active())
        return;
    cur_ = nextVisible(0, 1);
    bof_ = true;
    eof_ = cur_ < 0;
    DataEvent(deDataSetChange);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (state_ == dsEdit || state_ == dsInsert)
        Post();
}

void TDataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    CheckActive();
    if (cur_ < 0 || IsEmpty()) {
        Insert();
        return;
    }
    checkCanModify();
    if (BeforeEdit)
        BeforeEdit(*this);
    buffer_ = DecodeRecord(StoreRecord(cur_), fieldDefs_.Count());
    setState(dsEdit);
    DataEvent(deRecordChange);
    if (AfterEdit)
        AfterEdit(*this);
}

void TDataSet::beginInsert(bool append) {
    CheckBrowseMode();
    checkCanModify();
    if (BeforeInsert)
        BeforeInsert(*this);
    buffer_.assign(fieldDefs_.Count(), std::nullopt);
    insertAt_ = append || cur_ < 0 ? StoreCount() : cur_;
    setState(dsInsert);
    DoNewRecord();
    if (OnNewRecord)
        OnNewRecord(*this);
    modified_ = false;
    DataEvent(deDataSetChange);
    if (AfterInsert)
        AfterInsert(*this);
}

void TDataSet::Append() {
    beginInsert(true);
}
void TDataSet::Insert() {
    beginInsert(false);
}

void TDataSet::Post() {
    if (state_ != dsEdit && state_ != dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    DataEvent(deUpdateRecord);
    if (BeforePost)
        BeforePost(*this);
    if (!loading_)
        for (auto& f : fields_)
            if (f->Required && f->fieldNo_ > 0 && !buffer_[f->fieldNo_ - 1])
                DatabaseError("Field '" + f->FieldName() + "' must have a value");
    std::string rec = EncodeRecord(buffer_);
    if (state_ == dsInsert) {
        StoreInsert(insertAt_, std::move(rec));
        cur_ = insertAt_;
    } else {
        StoreSet(cur_, std::move(rec));
    }
    buffer_.clear();
    bof_ = eof_ = false;
    setState(dsBrowse);
    DataEvent(deDataSetChange);
    if (AfterPost)
        AfterPost(*this);
}

void TDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(*this);
    buffer_.clear();
    if (cur_ >= StoreCount())
        cur_ = -1;
    if (cur_ < 0) {
        cur_ = nextVisible(0, 1);
        bof_ = eof_ = cur_ < 0;
    }
    setState(dsBrowse);
    DataEvent(deDataSetChange);
    if (AfterCancel)
        AfterCancel(*this);
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (cur_ < 0 || IsEmpty())
        DatabaseError("Cannot perform this operation on an empty dataset");
    checkCanModify();
    DataEvent(deCheckBrowseMode);
    if (BeforeDelete)
        BeforeDelete(*this);
    if (BeforeScroll)
        BeforeScroll(*this);
    buffer_.clear();
    state_ = dsBrowse;
    StoreDelete(cur_);
    int64_t n = nextVisible(cur_, 1);
    if (n < 0)
        n = nextVisible(cur_ - 1, -1);
    cur_ = n;
    bof_ = eof_ = n < 0;
    modified_ = false;
    DataEvent(deUpdateState);
    DataEvent(deDataSetChange);
    if (AfterDelete)
        AfterDelete(*this);
    if (AfterScroll)
        AfterScroll(*this);
}

const std::optional<std::string>* TDataSet::editCell(int col) const {
    if (col < 0 || col >= static_cast<int>(buffer_.size()))
        return nullptr;
    return &buffer_[col];
}

std::optional<std::string_view> TDataSet::readCell(int fieldNo) const {
    int col = fieldNo - 1;
    if (col < 0)
        return std::nullopt;
    if (probe_ >= 0)
        return RecordCell(StoreRecord(probe_), col);
    if (state_ == dsEdit || state_ == dsInsert) {
        auto* c = editCell(col);
        if (!c || !*c)
            return std::nullopt;
        return std::string_view(**c);
    }
    if (state_ == dsBrowse && cur_ >= 0 && cur_ < StoreCount())
        return RecordCell(StoreRecord(cur_), col);
    return std::nullopt;
}

void TDataSet::writeCell(TField& field, std::optional<std::string> bytes) {
    if (state_ != dsEdit && state_ != dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    int col = field.fieldNo_ - 1;
    if (col < 0 || col >= static_cast<int>(buffer_.size()))
        DatabaseError("Field '" + field.FieldName() + "' has no column");
    if (field.ReadOnly && !loading_)
        DatabaseError("Field '" + field.FieldName() + "' cannot be modified");
    buffer_[col] = std::move(bytes);
    modified_ = true;
    field.DataChanged();
    if (field.OnChange)
        field.OnChange(field);
    DataEvent(deFieldChange, &field);
}

std::vector<TField*> TDataSet::keyFields(std::string_view names) const {
    std::vector<TField*> keys;
    while (true) {
        auto p = names.find(';');
        std::string_view n = trimmed(names.substr(0, p));
        if (!n.empty())
            keys.push_back(FieldByName(n));
        if (p == std::string_view::npos)
            break;
        names.remove_prefix(p + 1);
    }
    return keys;
}

bool TDataSet::matches(const std::vector<TField*>& keys, const std::vector<Variant>& values,
                       TLocateOptions options) const {
    for (size_t k = 0; k < keys.size(); ++k) {
        const Variant& want = values[k];
        TField* f = keys[k];
        if (want.IsNull() || want.IsEmpty()) {
            if (!f->IsNull())
                return false;
            continue;
        }
        if (f->IsNull())
            return false;
        if (VarIsStr(want)) {
            std::string text = f->AsString(), key = want.AsString();
            std::string_view have = text;
            if (options & loPartialKey)
                have = have.substr(0, std::min(have.size(), key.size()));
            if (options & loCaseInsensitive ? !sameText(have, key) : have != key)
                return false;
            continue;
        }
        try {
            if (VarCompareValue(f->AsVariant(), want) != vrEqual)
                return false;
        } catch (const Exception&) {
            return false;
        }
    }
    return true;
}

int64_t TDataSet::find(std::string_view keyFieldNames, const std::vector<Variant>& values,
                       TLocateOptions options) {
    CheckBrowseMode();
    auto keys = keyFields(keyFieldNames);
    if (keys.empty() || keys.size() != values.size())
        DatabaseError("Invalid key values");
    for (int64_t i = nextVisible(0, 1); i >= 0; i = nextVisible(i + 1, 1)) {
        probe_ = i;
        bool hit;
        try {
            hit = matches(keys, values, options);
        } catch (...) {
            probe_ = -1;
            throw;
        }
        probe_ = -1;
        if (hit)
            return i;
    }
    return -1;
}

namespace {
std::vector<Variant> keyList(const Variant& v) {
    std::vector<Variant> r;
    if (v.IsArray() && !v.IsByteArray() && v.ArrayDimCount() == 1)
        for (int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
            r.push_back(v.ArrayGet(i));
    else
        r.push_back(v);
    return r;
}
} // namespace

bool TDataSet::Locate(std::string_view keyFieldNames, const Variant& keyValues, TLocateOptions options) {
    return Locate(keyFieldNames, keyList(keyValues), options);
}

bool TDataSet::Locate(std::string_view keyFieldNames, const std::vector<Variant>& keyValues,
                      TLocateOptions options) {
    int64_t i = find(keyFieldNames, keyValues, options);
    if (i < 0)
        return false;
    scrollTo(i);
    return true;
}

Variant TDataSet::Lookup(std::string_view keyFieldNames, const Variant& keyValues,
                         std::string_view resultField) {
    TField* result = FieldByName(resultField);
    int64_t i = find(keyFieldNames, keyList(keyValues), 0);
    if (i < 0)
        return Variant::Null();
    probe_ = i;
    Variant r;
    try {
        r = result->AsVariant();
    } catch (...) {
        probe_ = -1;
        throw;
    }
    probe_ = -1;
    return r;
}

void TDataSet::SetFiltered(bool f) {
    if (f == filtered_)
        return;
    if (Active())
        CheckBrowseMode();
    filtered_ = f;
    if (Active()) {
        cur_ = nextVisible(0, 1);
        bof_ = true;
        eof_ = cur_ < 0;
        DataEvent(deDataSetChange);
    }
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    if (cur_ < 0 || cur_ >= StoreCount() || !Accepts(cur_)) {
        cur_ = nextVisible(0, 1);
        bof_ = true;
        eof_ = cur_ < 0;
    }
    DataEvent(deDataSetChange);
}
