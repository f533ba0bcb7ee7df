/*
 * Loads a table from an XML rowset: a schema of s:AttributeType elements, each with an s:datatype
 * child, followed by z:row elements whose attributes hold the values. loadXml reads the document
 * in one forward pass with XmlTextReader. It first turns each attribute type into a field
 * definition, then opens the table and appends one record per row. The helpers in the unnamed
 * namespace parse attribute texts (integers, floats, booleans, date-times, hex bytes) and map a
 * dt:type and rs:dbtype pair to a field type. Malformed text ends the load with an exception.
 */
#include "MemoryTableDetail.h"

#include "ScopeExit.h"
#include "XmlTextReader.h"

#include <charconv>
#include <cmath>
#include <map>

using namespace table_detail;

// ---- XML rowset

namespace {

[[noreturn]] void invalidXml() {
    throw Exception("Invalid XML document");
}

// Only ASCII letters change, so UTF-8 bytes above 0x7F pass through untouched; element names are
// matched through this, which makes "s:schema" and "S:Schema" equal.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The name argument must already be upper case, since only the node's name is converted.
bool isStart(const XmlTextReader& r, const char* name) {
    return r.NodeType() == TXmlNodeType::Element && upper(r.Name()) == name;
}

bool isEnd(const XmlTextReader& r, const char* name) {
    return r.NodeType() == TXmlNodeType::EndElement && upper(r.Name()) == name;
}

// A whole number text (a leading "+" allowed); EConvertError "'s' is not a valid <what> value".
template <typename T> T xmlNumber(const std::string& s, const char* what) {
    T v{};
    // std::from_chars takes no leading "+", so it is skipped here: "+12" gives 12.
    const char* b = s.data();
    if (!s.empty() && s[0] == '+')
        ++b;
    auto r = std::from_chars(b, s.data() + s.size(), v);
    // The whole text must be consumed, so "12x" and "" fail, as does a lone "+".
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw EConvertError("'" + s + "' is not a valid " + what + " value");
    return v;
}

int32_t xmlInt(const std::string& s) {
    return xmlNumber<int32_t>(s, "integer");
}
double xmlFloat(const std::string& s) {
    return xmlNumber<double>(s, "floating point");
}

// true/false in any letter case, or an integer (non-zero is true).
bool xmlBool(const std::string& s) {
    std::string l = lower(s);
    if (l == "true")
        return true;
    if (l == "false")
        return false;
    // Texts that cannot start a number, such as "yes", are refused before parsing; "-0" gives
    // false and "2" gives true.
    if (s.empty() || (s[0] != '+' && s[0] != '-' && (s[0] < '0' || s[0] > '9')))
        throw EConvertError("'" + s + "' is not a valid boolean value");
    return xmlNumber<int64_t>(s, "boolean") != 0;
}

// Both texts must already be lower case. The rules are tried in order and the first exact match on
// both wins; isLong picks the second type. For example ("string", "") gives ftWideString, or
// ftWideMemo when long. A pair not listed gives ftUnknown.
TFieldType xmlFieldType(const std::string& dt, const std::string& db, bool isLong) {
    struct Rule {
        const char* dt;
        const char* db;
        TFieldType type, longType;
    };
    static const Rule rules[] = {
        {"i8", "", ftLargeint, ftLargeint},
        {"bin.hex", "", ftBytes, ftBlob},
        {"boolean", "", ftBoolean, ftBoolean},
        {"string", "variant", ftVariant, ftVariant},
        {"string", "", ftWideString, ftWideMemo},
        {"string", "str", ftString, ftMemo},
        {"string", "string", ftString, ftMemo},
        {"i8", "currency", ftCurrency, ftCurrency},
        {"number", "currency", ftCurrency, ftCurrency},
        {"datetime", "variantdate", ftDateTime, ftDateTime},
        {"date", "", ftDate, ftDate},
        {"time", "", ftTime, ftTime},
        {"datetime", "timestamp", ftDateTime, ftDateTime},
        {"number", "decimal", ftCurrency, ftCurrency},
        {"float", "", ftFloat, ftFloat},
        {"extended", "", ftFloat, ftFloat},
        {"uuid", "", ftGuid, ftGuid},
        {"number", "numeric", ftFMTBcd, ftFMTBcd},
        {"r4", "", ftFloat, ftFloat},
        {"i2", "", ftSmallint, ftSmallint},
        {"ui2", "", ftWord, ftWord},
        {"i1", "", ftSmallint, ftSmallint},
        {"ui1", "", ftSmallint, ftSmallint},
        {"int", "", ftInteger, ftInteger},
        {"ui4", "", ftLargeint, ftLargeint},
        {"ui8", "", ftLargeint, ftLargeint},
    };
    for (const Rule& r : rules)
        if (dt == r.dt && db == r.db)
            return isLong ? r.longType : r.type;
    return ftUnknown;
}

// Lists the types whose dt:maxLength is kept as the definition's size; loadXml sets every other
// type's size to 0.
bool keepsSize(TFieldType t) {
    switch (t) {
    case ftString:
    case ftBCD:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftFixedChar:
    case ftWideString:
    case ftVariant:
    case ftGuid:
    case ftFMTBcd:
    case ftWideMemo:
        return true;
    default:
        return false;
    }
}

// "YYYY-MM-DD[THH:MM:SS...]", a leading "-" skipped.
TDateTime isoDateTime(const std::string& text) {
    // The date must start with four year digits, and the month and day sit at offsets 5 and 8; the
    // separators between them are not checked. Text after the seconds is ignored.
    std::string_view s = text;
    auto t = s.find('T');
    // Without a "T" the value is taken as midnight of that date.
    std::string_view date = s.substr(0, t), time = t == std::string_view::npos ? "00:00:00" : s.substr(t + 1);
    if (!date.empty() && date[0] == '-')
        date.remove_prefix(1);
    auto digits = [](std::string_view v, size_t at, size_t n) {
        // A field running past the end of the text, or holding a non-digit, makes the whole
        // document invalid.
        if (at + n > v.size())
            invalidXml();
        int r = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (v[i] < '0' || v[i] > '9')
                invalidXml();
            r = r * 10 + (v[i] - '0');
        }
        return r;
    };
    int y = digits(date, 0, 4), m = digits(date, 5, 2), d = digits(date, 8, 2);
    if (time.size() < 8)
        invalidXml();
    int h = digits(time, 0, 2), n = digits(time, 3, 2), sec = digits(time, 6, 2);
    return EncodeDate(y, m, d) + EncodeTime(h, n, sec, 0);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Groups split at CR, LF and tab; each group decodes pairs up to its first non-hex character and
// advances the output by half its length (a gap stays zero).
std::string xmlHex(const std::string& text) {
    // Example: "0A1B\r\nFF" gives the groups "0A1B", "" and "FF", hence the three bytes 0A 1B FF.
    // An odd last character of a group is dropped, and a non-hex pair stops that group, leaving
    // its remaining bytes zero.
    std::string out;
    size_t i = 0;
    // The "<=" lets a trailing empty group run once, and makes empty text a single pass that
    // yields no bytes.
    while (i <= text.size()) {
        size_t e = text.find_first_of("\r\n\t", i);
        if (e == std::string::npos)
            e = text.size();
        size_t start = out.size(), n = (e - i) / 2;
        // The group's bytes are zeroed first, so a break below leaves zeros rather than shortening
        // the output.
        out.resize(start + n, '\0');
        for (size_t k = 0; k < n; ++k) {
            int hi = hexDigit(text[i + 2 * k]), lo = hexDigit(text[i + 2 * k + 1]);
            if (hi < 0 || lo < 0)
                break;
            out[start + k] = static_cast<char>(hi << 4 | lo);
        }
        i = e + 1;
    }
    return out;
}

} // namespace

void TMemoryTable::loadXml(TStream& stream, bool loadFields, bool decodeEntities) {
    XmlTextReader r(stream, decodeEntities);
    TFieldDefs scratch;
    // With loadFields false, the schema is still parsed and checked, but into a throwaway list, so
    // the table's own definitions stay as they are.
    TFieldDefs& target = loadFields ? FieldDefs() : scratch;
    // Recorded for each attribute type that has rs:name, so a row attribute written under the XML
    // name can still be found under the column name.
    std::vector<std::pair<std::string, std::string>> aliases; // field name, XML attribute name
    NameSet names;
    readingFieldDefs_ = true;
    while (r.Read()) {
        // Reading stops at the end of the schema; a document without one is read to its end here
        // and yields no rows.
        if (isEnd(r, "S:SCHEMA"))
            break;
        if (!isStart(r, "S:ATTRIBUTETYPE"))
            continue;
        std::string xmlName, realName;
        for (int i = 0; i < r.AttributeCount(); ++i) {
            std::string a = lower(r.AttributeName(i));
            if (a == "name")
                xmlName = r.AttributeValue(i);
            else if (a == "rs:name")
                realName = r.AttributeValue(i);
        }
        // rs:name wins over name as the column's name.
        std::string column = xmlName;
        if (!realName.empty()) {
            column = realName;
            aliases.emplace_back(realName, xmlName);
        }
        // what a table stream cannot hold, the table does not take: its names and its count are 16-bit
        if (column.size() > kMaxStreamCount || target.Count() >= static_cast<int>(kMaxStreamCount))
            invalidXml();
        bool found = false;
        // Finds this attribute type's s:datatype, without reading past the attribute type's own
        // end.
        while (r.Read()) {
            if (isStart(r, "S:DATATYPE")) {
                found = true;
                break;
            }
            if (isEnd(r, "S:ATTRIBUTETYPE"))
                break;
        }
        if (!found)
            invalidXml();
        int64_t size = 0;
        int precision = 0, scale = 0;
        std::string type, dbType;
        bool isLong = false, required = false, fixed = false, maxGiven = false;
        for (int i = 0; i < r.AttributeCount(); ++i) {
            std::string a = lower(r.AttributeName(i));
            const std::string& v = r.AttributeValue(i);
            if (a == "rs:fixedlength")
                fixed = xmlBool(v);
            else if (a == "rs:maybenull")
                required = !xmlBool(v);
            else if (a == "dt:maxlength") {
                // The length is rounded, then must lie in 0 to 2^31-1. Non-finite values such as
                // "inf", which from_chars accepts, are refused here.
                double d = std::nearbyint(xmlFloat(v));
                if (!std::isfinite(d) || d < 0 || d > 2147483647.0)
                    invalidXml();
                size = static_cast<int64_t>(d) & 0x7FFFFFFF;
                maxGiven = true;
            } else if (a == "rs:precision")
                precision = xmlInt(v);
            else if (a == "rs:scale")
                scale = xmlInt(v);
            else if (a == "dt:type")
                type = lower(v);
            else if (a == "rs:dbtype")
                dbType = lower(v);
            else if (a == "rs:long")
                isLong = xmlBool(v);
        }
        if (type.empty() && dbType.empty())
            invalidXml();
        // Example: dt:type="string" with neither rs:dbtype nor dt:maxLength becomes ftVariant;
        // with a maxLength and no dbtype it becomes ftWideString.
        if (dbType.empty() && !maxGiven)
            dbType = "variant";
        TFieldType ft = xmlFieldType(type, dbType, isLong);
        if (ft == ftUnknown)
            throw EDatabaseError(Name.empty() ? "Data type is not supported"
                                              : Name + " : Data type is not supported");
        if (!keepsSize(ft) || isLong)
            size = 0;
        // A byte column that is not marked fixed length is read as variable length.
        if (ft == ftBytes && !fixed)
            ft = ftVarBytes;
        // Only the low 16 bits of the size reach the definition; a maxLength of 70000 gives 4464.
        TFieldDef& d = addReadDef(target, names, column, ft, static_cast<int>(size & 0xFFFF), required);
        if (precisionApplies(ft))
            d.SetPrecision(precision);
        // For decimal types the scale is stored as the definition's size.
        if (ft == ftBCD || ft == ftFMTBcd) {
            d.SetPrecision(precision);
            d.SetSize(scale);
        }
        if (fixed)
            d.SetAttributes(d.Attributes() | faFixed);
    }
    readingFieldDefs_ = false;

    DisableControls();
    // Runs on every exit from here. After a failure, an open table drops the pending appended
    // record and is resynced; controls are re-enabled in every case.
    ScopeExit enable{[this] {
        if (Active()) {
            Cancel();
            Resync();
        }
        EnableControls();
    }};
    TDataSet::SetActive(true);
    // Keyed by the exact attribute text, so each distinct spelling is resolved only once.
    std::map<std::string, TField*> cache;
    while (r.Read()) {
        if (!isStart(r, "Z:ROW"))
            continue;
        Append();
        for (int i = 0; i < r.AttributeCount(); ++i) {
            const std::string& an = r.AttributeName(i);
            TField* f;
            if (auto it = cache.find(an); it != cache.end()) {
                f = it->second;
            } else {
                f = FindField(an);
                // An attribute that names no field directly is looked up as an XML name recorded
                // from rs:name.
                for (size_t k = 0; !f && k < aliases.size(); ++k)
                    if (aliases[k].second == an)
                        f = FindField(aliases[k].first);
                // A row attribute that matches no column makes the document invalid.
                if (!f)
                    invalidXml();
                cache.emplace(an, f);
            }
            const std::string& v = r.AttributeValue(i);
            switch (f->DataType()) {
            case ftSmallint:
            case ftInteger:
            case ftAutoInc:
            case ftWord:
            case ftLargeint:
            case ftTime:
                // Integer and time texts go straight to the field's own string conversion.
                f->SetAsString(v);
                break;
            case ftFloat:
                f->SetAsFloat(xmlFloat(v));
                break;
            case ftCurrency:
            case ftBCD:
            case ftFMTBcd: // exact decimal text, "." whatever the locale
                if (v.empty())
                    throw EConvertError("'' is not a valid floating point value");
                f->SetAsString(v);
                break;
            case ftDate:
            case ftDateTime:
                f->SetAsDateTime(isoDateTime(v));
                break;
            case ftBoolean:
                f->SetAsBoolean(xmlBool(v));
                break;
            case ftBytes:
            case ftVarBytes:
            case ftBlob:
                // Hex text becomes raw bytes; see xmlHex for how line breaks and bad pairs are
                // handled.
                f->SetAsBytes(xmlHex(v));
                break;
            case ftWideString:
            case ftWideMemo:
                // Row attribute text is UTF-8, decoded before it is stored in wide fields.
                f->SetAsWideString(UTF8Decode(v));
                break;
            default:
                f->SetAsString(v);
                break;
            }
        }
        Post();
    }
}
