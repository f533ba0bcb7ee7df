/*
 * Gathers the helpers the remote call layer shares: raising errors, copying between streams with
 * direct paths for memory streams, character-set filters and text helpers, hexadecimal conversion,
 * enumeration names, variant comparison and conversion, reference-counted wrappers for string
 * lists and streams, and quote-aware splitting and joining. Most routines keep no state. The one
 * shared state is the process-wide table that maps enumeration value names to other names; it
 * lives in a function-local static and is guarded by its mutex in each of the four functions that
 * touch it.
 */
#include "uROClasses.h"

#include "HexText.h"
#include "Unicode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

// ---- Raising errors

void RaiseError(const std::string& text) {
    throw EROException(text);
}

void RaiseError(std::string_view fmt, const std::vector<TFormatArg>& args) {
    throw EROException(Format(fmt, args));
}

// A null exception class falls back to EROException, so the message is always raised.
void RaiseError(std::string_view fmt, const std::vector<TFormatArg>& args, TROExceptionClass cls) {
    RaiseExceptionOfClass(cls ? cls : ExceptionClass<EROException>(), Format(fmt, args));
}

// Raises when the condition holds, not when it fails: Check(count < 0, "...") raises for a
// negative count.
void Check(bool condition, const std::string& text) {
    if (condition)
        RaiseError(text);
}

void Check(bool condition, std::string_view fmt, const std::vector<TFormatArg>& args) {
    if (condition)
        RaiseError(fmt, args);
}

void Check(bool condition, std::string_view fmt, const std::vector<TFormatArg>& args, TROExceptionClass cls) {
    if (condition)
        RaiseError(fmt, args, cls);
}

void RaiseNotSupported(const std::string& text) {
    // An empty text gives "Not Supported"; "Read" gives "Read Not Supported".
    RaiseError(text.empty() ? std::string("Not Supported") : text + " Not Supported");
}

void RaiseInvalidStreamError(std::string_view fmt, const std::vector<TFormatArg>& args, TStream& stream) {
    std::string text = Format(fmt, args);
    // The stream is rewound and at most 500 bytes are read. Read may return fewer, so the buffer
    // is cut to what was got. The message is the formatted text, two carriage returns, then those
    // bytes with non-printable ones shown as ".".
    stream.SetPosition(0);
    int64_t n = std::min<int64_t>(stream.Size(), 500);
    std::string bytes(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
    int64_t got = bytes.empty() ? 0 : stream.Read(bytes.data(), n);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    throw EROInvalidStream(text + "\r\r" + MakePrintable(bytes));
}

// ---- CopyStream

int64_t CopyStream(TStream* source, TStream* dest, int64_t count) {
    // The same stream on both sides returns count without copying or moving anything; this check
    // comes before the null checks.
    if (source == dest)
        return count;
    if (!source)
        RaiseError(std::string("Source must be assigned"));
    if (!dest)
        RaiseError(std::string("Dest must be assigned"));
    // A negative count copies nothing and returns 0.
    if (count < 0)
        return 0;

    // Memory source: the bytes are written straight from its buffer. A count of 0 means the whole
    // stream from position 0. The source position advances past the bytes written even when there
    // are too few, and then EReadError is raised. Example: size 10, position 8, count 5 writes 2
    // bytes, leaves position 10 and raises.
    if (auto* mem = dynamic_cast<TCustomMemoryStream*>(source)) {
        if (count == 0) {
            mem->SetPosition(0);
            count = mem->Size();
        }
        int64_t pos = mem->Position();
        int64_t available = pos < 0 ? 0 : std::max<int64_t>(mem->Size() - pos, 0);
        int64_t take = std::min(count, available);
        if (take > 0)
            dest->WriteBuffer(mem->Memory() + pos, take);
        mem->SetPosition(pos + take);
        if (take < count)
            throw EReadError();
        return count;
    }

    // Growable memory destination: the source is read straight into the destination's buffer. The
    // constant stream is excluded because its SetSize throws.
    auto* growable = dynamic_cast<TMemoryStream*>(dest);
    if (growable && !dynamic_cast<TROConstantMemoryStream*>(dest)) {
        if (count == 0) {
            source->SetPosition(0);
            count = source->Size();
        }
        int64_t available = std::max<int64_t>(source->Size() - source->Position(), 0);
        int64_t take = std::min(count, available);
        int64_t pos = std::max<int64_t>(growable->Position(), 0);
        int64_t oldSize = growable->Size();
        if (take > 0) {
            if (oldSize < pos + take)
                growable->SetSize(pos + take);
            // When the position lies beyond the old end, the gap is zeroed. Example: old size 4,
            // position 6, take 3 gives size 9, zeroes bytes 4 and 5, and fills 6 to 8.
            if (pos > oldSize)
                std::memset(growable->Memory() + oldSize, 0, static_cast<size_t>(pos - oldSize));
            try {
                source->ReadBuffer(growable->Memory() + pos, take);
            } catch (...) {
                // Never leave bytes in the stream that were not read.
                if (growable->Size() > oldSize)
                    growable->SetSize(oldSize);
                throw;
            }
            // The position moves past the new bytes only after a successful read. A short source
            // still raises EReadError, after the available bytes are in place.
            growable->SetPosition(pos + take);
        }
        if (take < count)
            throw EReadError();
        return count;
    }

    // Any other pair of streams falls back to the destination's own CopyFrom.
    return dest->CopyFrom(*source, count);
}

// ---- Text conversions

std::u16string DecodeUTF8(std::string_view utf8) {
    // 8-bit texts are UTF-8 in this program, so the "Ansi" conversions are the UTF-8 ones.
    return UTF8Decode(utf8);
}
std::u16string AnsiToWide(std::string_view ansi) {
    return UTF8Decode(ansi);
}
std::string WideToAnsi(std::u16string_view wide) {
    return UTF8Encode(wide);
}

bool TextEquals(std::string_view a, std::string_view b) {
    return SameText(a, b);
}

bool EndsWithText(std::string_view suffix, std::string_view text, bool ignoreCase) {
    // A suffix longer than the text never matches; an empty suffix always does.
    if (suffix.size() > text.size())
        return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    return ignoreCase ? TextEquals(suffix, tail) : suffix == tail;
}

bool WideEndsWithText(std::u16string_view suffix, std::u16string_view text, bool ignoreCase) {
    if (suffix.size() > text.size())
        return false;
    std::u16string_view tail = text.substr(text.size() - suffix.size());
    // Only ASCII a to z are folded when ignoring case, so "É" and "é" still differ.
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
    return std::equal(suffix.begin(), suffix.end(), tail.begin(),
                      [&](char16_t x, char16_t y) { return ignoreCase ? up(x) == up(y) : x == y; });
}

// ---- GUIDs

TGUID NewGuid() {
    return CreateGUID();
}
std::string NewGuidAsText() {
    return GUIDToString(NewGuid());
}
std::string NewGuidAsHex() {
    // Every '{', '}' and '-' is removed from the GUID text.
    return RemoveChars(NewGuidAsText(), GuidPunctuation());
}
std::string GuidToText(const TGUID& guid) {
    return GUIDToString(guid);
}

// ---- Character filters

const TSysCharSet& GuidPunctuation() {
    static const TSysCharSet set{'{', '}', '-'};
    return set;
}

const TSysCharSet& BlankChars() {
    static const TSysCharSet set{'\r', '\n', ' '};
    return set;
}

const TSysCharSet& LineBreakChars() {
    static const TSysCharSet set{'\r', '\n'};
    return set;
}

const TSysCharSet& IdentifierChars() {
    static const TSysCharSet set = TSysCharSet::Range('0', '9') + TSysCharSet::Range('A', 'Z') +
                                   TSysCharSet::Range('a', 'z') + TSysCharSet{'_'};
    return set;
}

void ReplaceChars(std::string& text, const TSysCharSet& chars, char with) {
    for (char& c : text)
        if (CharInSet(c, chars))
            c = with;
}

std::string RemoveChars(std::string_view text, const TSysCharSet& chars) {
    std::string out;
    for (char c : text)
        if (!CharInSet(c, chars))
            out += c;
    return out;
}

std::string KeepChars(std::string_view text, const TSysCharSet& chars) {
    std::string out;
    for (char c : text)
        if (CharInSet(c, chars))
            out += c;
    return out;
}

std::string TrimBlanks(std::string_view text) {
    size_t b = 0, e = text.size();
    // Only carriage return, line feed and space are trimmed; tabs and other whitespace stay.
    while (b < e && CharInSet(text[b], BlankChars()))
        ++b;
    while (e > b && CharInSet(text[e - 1], BlankChars()))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string Spaces(int count) {
    // A negative count gives an empty string.
    return std::string(static_cast<size_t>(std::max(count, 0)), ' ');
}

std::string MakeIdentifier(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (!CharInSet(c, IdentifierChars()))
            c = '_';
    return out;
}

std::string LineBreaksToBlanks(std::string_view text) {
    std::string out(text);
    ReplaceChars(out, LineBreakChars(), ' ');
    return out;
}

// ---- Hexadecimal text

std::string DecodeHex(std::string_view hex) {
    // The length is checked before decoding, and the message matches
    // TROBinaryMemoryStream::SetAsHexString.
    if (hex.size() % 2 != 0)
        RaiseError(std::string("String length must be 2n"));
    std::string out;
    if (!HexToBin(hex, out))
        RaiseError("Can't decode hex string: \"%s\"", {std::string(hex)});
    return out;
}

std::string DecodeHexText(std::string_view hex) {
    // Blanks are removed first, so "0A 0B\r\n" decodes to two bytes; a tab is not removed and
    // makes decoding fail.
    return DecodeHex(RemoveChars(hex, BlankChars()));
}

std::string HexTextToBinary(std::string_view hex) {
    return DecodeHexText(hex);
}

std::string BinaryToHex(std::string_view bytes) {
    return BinToHex(bytes);
}

std::string HexDump(std::string_view bytes, int bytesPerLine) {
    // A width of zero or less gives all the bytes on one line.
    if (bytesPerLine <= 0)
        return BinToHex(bytes);
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(bytesPerLine)) {
        std::string_view line = bytes.substr(i, static_cast<size_t>(bytesPerLine));
        out += BinToHex(line);
        // A line break follows only full lines: 5 bytes at 2 per line give "AABB\r\nCCDD\r\nEE",
        // while 4 bytes end with a break.
        if (line.size() == static_cast<size_t>(bytesPerLine))
            out += "\r\n";
    }
    return out;
}

// ---- Other texts

int DataTypeCode(std::string_view name) {
    static const char* const names[] = {"Integer",    "DateTime", "Double",  "Currency",   "WideString",
                                        "AnsiString", "Int64",    "Boolean", "Variant",    "Binary",
                                        "Xml",        "Guid",     "Decimal", "Utf8String", "XsDateTime"};
    // The code is the name's position in the list, matched without regard to case: "Integer" gives
    // 0 and "xsdatetime" gives 14. Any unknown name gives 15, one past the last.
    for (int i = 0; i < 15; ++i)
        if (TextEquals(names[i], name))
            return i;
    return 15;
}

std::string QuoteAsLiteral(std::string_view text, int width) {
    auto quoted = [](std::string_view piece) {
        std::string s = "'";
        for (char c : piece)
            s += c == '\'' ? std::string("''") : std::string(1, c);
        return s + "'";
    };
    // The text is cut into pieces of width bytes before quotes are doubled, so a quoted piece can
    // be longer than width. Example: "abcde" at width 2 gives 'ab' + \r\n'cd' + \r\n'e'.
    if (width <= 0 || text.size() <= static_cast<size_t>(width))
        return quoted(text);
    std::string out;
    for (size_t i = 0; i < text.size(); i += static_cast<size_t>(width)) {
        if (i > 0)
            out += " + \r\n";
        out += quoted(text.substr(i, static_cast<size_t>(width)));
    }
    return out;
}

size_t FormatToBuffer(char* buf, size_t size, std::string_view fmt, const std::vector<TFormatArg>& args) {
    std::string s = Format(fmt, args);
    // Always returns the full formatted length. The buffer gets at most size - 1 bytes plus a
    // terminating zero, and a null buffer or zero size only measures.
    if (buf && size > 0) {
        size_t n = std::min(s.size(), size - 1);
        std::memcpy(buf, s.data(), n);
        buf[n] = '\0';
    }
    return s.size();
}

int32_t TickNow() {
    return ROGetTickCount();
}

int32_t TicksSince(int32_t tick) {
    // The subtraction is unsigned, so a wrap is handled: a tick of 0x7FFFFFF0 against a current
    // tick of 0x80000010 gives 32.
    return static_cast<int32_t>(static_cast<uint32_t>(TickNow()) - static_cast<uint32_t>(tick));
}

// ---- Enumeration names

namespace {

bool isBooleanType(const TTypeInfo& type) {
    return type.Kind == tkBool || &type == &TypeInfo_Boolean;
}

} // namespace

std::string EnumToText(const TTypeInfo& type, int ordinal, std::string_view prefix) {
    std::string name =
        isBooleanType(type) ? std::string(ordinal != 0 ? "True" : "False") : GetEnumName(type, ordinal);
    if (!prefix.empty() && name.starts_with(prefix))
        name.erase(0, prefix.size());
    return name;
}

int TextToEnum(const TTypeInfo& type, std::string_view name, std::string_view prefix, bool raiseError) {
    // The prefix is glued on before the lookup.
    std::string full = std::string(prefix) + std::string(name);
    if (isBooleanType(type))
        return TextEquals(full, "False") ? 0 : 1;
    int value = GetEnumValue(type, full);
    // Without raiseError, an unknown name returns -1.
    if (value == -1 && raiseError)
        RaiseError("Requested value '%s' of \"%s\" type is invalid.",
                   {std::string(name), std::string(type.TypeName())});
    return value;
}

// ---- Variants

std::string VariantToText(const Variant& v) {
    return v.IsNull() || v.IsEmpty() ? std::string() : VarToStr(v);
}

int CompareVariants(const Variant& a, const Variant& b) {
    // Empty or Null on either side is never comparable, so SameVariants is false even for two
    // Nulls.
    if (a.IsEmpty() || a.IsNull() || b.IsEmpty() || b.IsNull())
        return cvNotComparable;
    auto order = [](auto x, auto y) { return x == y ? cvEqual : x < y ? cvLess : cvGreater; };
    auto wide = [](TVarType t) { return t == varOleStr || t == varUString; };
    // Two 8-bit strings compare byte-wise and case-sensitively, and two wide strings compare by
    // UTF-16 code units. Every other pair goes through VarCompareValue, and any std::exception it
    // raises counts as not comparable.
    if (a.VarType() == varString && b.VarType() == varString)
        return order(a.StringValue(), b.StringValue());
    if (wide(a.VarType()) && wide(b.VarType()))
        return order(a.AsUString(), b.AsUString());
    try {
        switch (VarCompareValue(a, b)) {
        case vrEqual:
            return cvEqual;
        case vrLessThan:
            return cvLess;
        case vrGreaterThan:
            return cvGreater;
        default:
            return cvNotComparable;
        }
    } catch (const std::exception&) {
        return cvNotComparable;
    }
}

bool SameVariants(const Variant& a, const Variant& b) {
    return CompareVariants(a, b) == cvEqual;
}

TGUID VariantToGuid(const Variant& v) {
    if (v.IsEmpty() || v.IsNull())
        return GUID_NULL;
    // Empty and Null give GUID_NULL; everything else goes through its text.
    return StringToGUID(VarToStr(v));
}

Variant StreamToVariant(TStream& stream) {
    // The whole stream is read from position 0, whatever the current position, and the stream is
    // left at its end.
    stream.SetPosition(0);
    int64_t n = stream.Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(n, 0)));
    if (!bytes.empty())
        stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return Variant::ByteArray(std::move(bytes));
}

void VariantToStream(const Variant& v, TStream& stream) {
    if (!v.IsByteArray())
        throw EVariantInvalidOpError("Invalid variant operation");
    const auto& bytes = v.ByteArrayData().Bytes;
    // The bytes are written from position 0 without changing the size, so a longer stream keeps
    // its bytes past the array's length.
    stream.SetPosition(0);
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- String lists

namespace {

class TROStrings : public IROStrings {
  public:
    // owns decides whether the destructor deletes the list. Copying is deleted so that no two
    // wrappers delete the same list.
    TROStrings(TStringList* list, bool owns) : list_(list), owns_(owns) {}
    ~TROStrings() override {
        if (owns_)
            delete list_;
    }
    TROStrings(const TROStrings&) = delete;
    TROStrings& operator=(const TROStrings&) = delete;
    TStringList& Strings() override { return *list_; }

  private:
    TStringList* list_;
    bool owns_;
};

class TROStream : public IROStream {
  public:
    // The same ownership rule as TROStrings, for a stream.
    TROStream(TStream* stream, bool owns) : stream_(stream), owns_(owns) {}
    ~TROStream() override {
        if (owns_)
            delete stream_;
    }
    TROStream(const TROStream&) = delete;
    TROStream& operator=(const TROStream&) = delete;
    TStream& Stream() override { return *stream_; }

  private:
    TStream* stream_;
    bool owns_;
};

// The position after the quoted run that starts at s[i] (a doubled quote stays inside it).
size_t skipQuoted(std::string_view s, size_t i, char quote) {
    // Example: in "'a''b'x" from index 0, the doubled quote at 2 and 3 is skipped and the result
    // is 6, the index of x. An unterminated run ends at the text's end.
    for (++i; i < s.size(); ++i) {
        if (s[i] != quote)
            continue;
        if (i + 1 < s.size() && s[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return s.size();
}

// The text without its surrounding quotes, doubled quotes made single; unquoted text stays.
std::string unquote(std::string_view s, char quote) {
    if (s.empty() || s[0] != quote)
        return std::string(s);
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                out += quote;
                ++i;
                continue;
            }
            // Text after the closing quote is kept as-is: "'a''b'c" gives "a'bc". An unterminated
            // run gives everything after the opening quote.
            out += s.substr(i + 1);
            break;
        }
        out += s[i];
    }
    return out;
}

} // namespace

IROStringsPtr NewROStrings() {
    return std::make_shared<TROStrings>(new TStringList, true);
}

IROStringsPtr NewROStringsFrom(TStringList* list, bool owns) {
    return std::make_shared<TROStrings>(list, owns);
}

IROStringsPtr NewROStringsOf(const std::vector<std::string>& items) {
    auto r = NewROStrings();
    AddArrayToList(items, r->Strings(), false);
    return r;
}

IROStringsPtr NewROStringsFromText(std::string_view text) {
    auto r = NewROStrings();
    r->Strings().SetText(text);
    return r;
}

// A delimiter inside a quoted run does not split. The quotes stay in the pieces and empty pieces
// are dropped. Example: "a;'b;c';;d" on ";" gives a, 'b;c', d. An empty delimiter gives the whole
// text as one piece.
std::unique_ptr<TStringList> SplitQuoted(std::string_view text, std::string_view delimiter, char quote) {
    auto list = std::make_unique<TStringList>();
    size_t start = 0, i = 0;
    auto piece = [&](size_t end) {
        if (end > start)
            list->Add(std::string(text.substr(start, end - start)));
    };
    while (i < text.size()) {
        if (text[i] == quote) {
            i = skipQuoted(text, i, quote);
        } else if (!delimiter.empty() && text.substr(i, delimiter.size()) == delimiter) {
            piece(i);
            i += delimiter.size();
            start = i;
        } else {
            ++i;
        }
    }
    piece(text.size());
    return list;
}

std::string JoinQuoted(const TStringList& list, std::string_view separator) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& item = list[i];
        if (i > 0)
            out += separator;
        // Only items holding a space or the separator are quoted, with each '"' doubled. Other
        // items go out raw, so an empty item adds nothing and an item holding a quote but no space
        // is left unquoted.
        bool quote = item.find(' ') != std::string::npos ||
                     (!separator.empty() && item.find(separator) != std::string::npos);
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item)
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    return out;
}

IROStringsPtr ParseNameValueText(std::string_view text, char nameValueSeparator, char quote) {
    auto result = NewROStrings();
    // The text is split on ';' outside quotes, and each piece is split at its first separator
    // outside quotes. Both halves are unquoted and always joined with '='. Example:
    // "Name='x;y';Flag" with '=' gives "Name=x;y" and "Flag".
    auto pieces = SplitQuoted(text, ";", quote);
    for (const std::string& p : pieces->Items()) {
        size_t i = 0;
        while (i < p.size() && p[i] != nameValueSeparator)
            i = p[i] == quote ? skipQuoted(p, i, quote) : i + 1;
        if (i >= p.size()) {
            result->Add(unquote(p, quote));
            continue;
        }
        std::string_view sv(p);
        result->Add(unquote(sv.substr(0, i), quote) + "=" + unquote(sv.substr(i + 1), quote));
    }
    return result;
}

std::string JoinTexts(const std::vector<std::string>& texts, char separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += texts[i];
    }
    return out;
}

std::vector<std::string> SplitToArray(std::string_view text, char delimiter) {
    std::vector<std::string> out;
    // An empty text gives no items. Otherwise n delimiters give n + 1 items, empty ones included:
    // "a,,b" gives a, "", b.
    if (text.empty())
        return out;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(delimiter, start);
        out.emplace_back(
            text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos)
            break;
        start = p + 1;
    }
    return out;
}

std::vector<std::string> ListToArray(const TStringList& list) {
    return list.Items();
}

void AddArrayToList(const std::vector<std::string>& texts, TStringList& list, bool clear) {
    if (clear)
        list.Clear();
    for (const auto& t : texts)
        list.Add(t);
}

std::vector<std::string> ConcatArrays(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// ---- Reference-counted streams

IROStreamPtr NewROStream() {
    return std::make_shared<TROStream>(new TROBinaryMemoryStream, true);
}

IROStreamPtr NewROStream(TStream* stream, bool owns) {
    return std::make_shared<TROStream>(stream, owns);
}

// ---- Enumeration mappings

namespace {

// The table lives in a function-local static, so it is built on first use. Each function below
// holds the mutex for its whole search or change.
struct EnumMappings {
    std::mutex lock;
    std::vector<std::unique_ptr<TROEnumMapping>> list;
};

EnumMappings& enumMappings() {
    static EnumMappings m;
    return m;
}

} // namespace

void RegisterEnumMapping(std::string_view typeName, std::string_view valueName, std::string_view mappedName) {
    auto& m = enumMappings();
    std::lock_guard g(m.lock);
    // Only an exact repeat of all three names (ignoring case) is skipped. The same type and value
    // with a different mapped name is added as well, and the lookups return the first match in
    // registration order.
    for (const auto& e : m.list)
        if (TextEquals(e->EnumTypeName, typeName) && TextEquals(e->EnumValueName, valueName) &&
            TextEquals(e->MappedName, mappedName))
            return;
    m.list.push_back(std::make_unique<TROEnumMapping>(std::string(typeName), std::string(valueName),
                                                      std::string(mappedName)));
}

void UnregisterEnumMappings(std::string_view typeName) {
    auto& m = enumMappings();
    std::lock_guard g(m.lock);
    // The type name must match exactly here, with case, while registration and the lookups ignore
    // case.
    std::erase_if(m.list, [&](const auto& e) { return e->EnumTypeName == typeName; });
}

std::string MappedEnumName(std::string_view typeName, std::string_view mappedName) {
    auto& m = enumMappings();
    std::lock_guard g(m.lock);
    // Mapped name to value name; an empty string when nothing matches. UnmappedEnumName does the
    // reverse.
    for (const auto& e : m.list)
        if (TextEquals(e->EnumTypeName, typeName) && TextEquals(e->MappedName, mappedName))
            return e->EnumValueName;
    return {};
}

std::string UnmappedEnumName(std::string_view typeName, std::string_view valueName) {
    auto& m = enumMappings();
    std::lock_guard g(m.lock);
    for (const auto& e : m.list)
        if (TextEquals(e->EnumTypeName, typeName) && TextEquals(e->EnumValueName, valueName))
            return e->MappedName;
    return {};
}
