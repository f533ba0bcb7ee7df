// Plain routines the remote call layer shares: raising errors, the stream copy of message bodies,
// text conversions, enumeration names, GUIDs, character filters, hexadecimal text, string lists.
#pragma once

#include "Classes.h"
#include "Guid.h"
#include "StringList.h"
#include "SysUtils.h"
#include "TypInfo.h"
#include "Variants.h"
#include "uROBinaryMemoryStream.h"
#include "uROExceptions.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- Raising errors

// EROException with the text taken literally (no formatting, so a "%" in it stays).
[[noreturn]] void RaiseError(const std::string& text);
// EROException with the formatted text.
[[noreturn]] void RaiseError(std::string_view fmt, const std::vector<TFormatArg>& args);
// An exception of the given class with the formatted text.
[[noreturn]] void RaiseError(std::string_view fmt, const std::vector<TFormatArg>& args,
                             TROExceptionClass cls);
template <class E> [[noreturn]] void RaiseError(std::string_view fmt, const std::vector<TFormatArg>& args) {
    throw E(Format(fmt, args));
}

// RaiseError when the condition holds.
void Check(bool condition, const std::string& text);
void Check(bool condition, std::string_view fmt, const std::vector<TFormatArg>& args);
void Check(bool condition, std::string_view fmt, const std::vector<TFormatArg>& args, TROExceptionClass cls);

// EROException text + " Not Supported", or "Not Supported" for an empty text.
[[noreturn]] void RaiseNotSupported(const std::string& text);

// EROInvalidStream: the formatted text, two carriage returns, then the first (at most) 500 bytes
// of the stream made printable. The stream is read from position 0.
[[noreturn]] void RaiseInvalidStreamError(std::string_view fmt, const std::vector<TFormatArg>& args,
                                          TStream& stream);

// Copies count bytes from source at its position to dest at its position; 0 copies the whole
// source from its start. A short memory source copies what it has, then raises EReadError.
// The same object for both returns count and copies nothing. Null streams raise EROException
// "Source must be assigned" / "Dest must be assigned".
int64_t CopyStream(TStream* source, TStream* dest, int64_t count);

// ---- Text conversions (8-bit texts are UTF-8 in this program)

std::u16string DecodeUTF8(std::string_view utf8);
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);

// Equality ignoring the case of a-z only.
bool TextEquals(std::string_view a, std::string_view b);
// Whether text ends with suffix (an empty suffix always does); ignoreCase folds a-z only.
bool EndsWithText(std::string_view suffix, std::string_view text, bool ignoreCase);
bool WideEndsWithText(std::u16string_view suffix, std::u16string_view text, bool ignoreCase);

// ---- GUIDs

TGUID NewGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string NewGuidAsText();
// 32 hexadecimal digits.
std::string NewGuidAsHex();
std::string GuidToText(const TGUID& guid);

// ---- Character filters

// {"{", "}", "-"}
const TSysCharSet& GuidPunctuation();
// {CR, LF, " "}
const TSysCharSet& BlankChars();
// {CR, LF}
const TSysCharSet& LineBreakChars();
// 0-9, A-Z, a-z, "_"
const TSysCharSet& IdentifierChars();

void ReplaceChars(std::string& text, const TSysCharSet& chars, char with);
std::string RemoveChars(std::string_view text, const TSysCharSet& chars);
std::string KeepChars(std::string_view text, const TSysCharSet& chars);
// Blank characters removed from both ends.
std::string TrimBlanks(std::string_view text);
std::string Spaces(int count);
// Every character outside IdentifierChars() becomes "_".
std::string MakeIdentifier(std::string_view text);
// CR and LF become blanks.
std::string LineBreaksToBlanks(std::string_view text);

// ---- Hexadecimal text

// Pairs of hex digits (either case), first digit high. Odd length: EROException "String length
// must be 2n"; another character: EROException "Can't decode hex string: \"%s\"".
std::string DecodeHex(std::string_view hex);
// DecodeHex after removing blank characters.
std::string DecodeHexText(std::string_view hex);
// The same checks and result as DecodeHexText.
std::string HexTextToBinary(std::string_view hex);
// Two upper-case hex digits per byte.
std::string BinaryToHex(std::string_view bytes);
// Two hex digits per byte, CR LF after every bytesPerLine bytes.
std::string HexDump(std::string_view bytes, int bytesPerLine);

// ---- Other texts

// The position of name in "Integer", "DateTime", "Double", "Currency", "WideString",
// "AnsiString", "Int64", "Boolean", "Variant", "Binary", "Xml", "Guid", "Decimal", "Utf8String",
// "XsDateTime" (0-14, case ignored); 15 for any other name.
int DataTypeCode(std::string_view name);
// Pieces of width characters, each in "'" quotes, joined by " +" CR LF.
std::string QuoteAsLiteral(std::string_view text, int width);
// Formats into buf (at most size - 1 characters and a terminating zero); returns the length of
// the whole formatted text.
size_t FormatToBuffer(char* buf, size_t size, std::string_view fmt, const std::vector<TFormatArg>& args);

// The millisecond tick of the binary memory stream unit, and the ticks since a given tick.
int32_t TickNow();
int32_t TicksSince(int32_t tick);

// ---- String lists

// The layer's reference-counted string list: freed (with the list when it owns it) when the last
// reference goes.
class IROStrings {
  public:
    virtual ~IROStrings() = default;
    virtual TStringList& Strings() = 0;
    int Count() { return Strings().Count(); }
    const std::string& operator[](int index) { return Strings()[index]; }
    int Add(std::string s) { return Strings().Add(std::move(s)); }
    std::string Values(std::string_view name) { return Strings().Values(name); }
};
using IROStringsPtr = std::shared_ptr<IROStrings>;

IROStringsPtr NewROStrings();
IROStringsPtr NewROStringsFrom(TStringList* list, bool owns);
IROStringsPtr NewROStringsOf(const std::vector<std::string>& items);
IROStringsPtr NewROStringsFromText(std::string_view text);

// Cut at each delimiter outside quotes; empty pieces dropped.
std::unique_ptr<TStringList> SplitQuoted(std::string_view text, std::string_view delimiter, char quote);
// Items joined by separator; an item holding the separator or a blank is quoted with '"'.
std::string JoinQuoted(const TStringList& list, std::string_view separator);
// Pieces cut at ";" (outside quotes) become name=value entries, the value unquoted.
IROStringsPtr ParseNameValueText(std::string_view text, char nameValueSeparator, char quote);

std::string JoinTexts(const std::vector<std::string>& texts, char separator);
std::vector<std::string> SplitToArray(std::string_view text, char delimiter);
std::vector<std::string> ListToArray(const TStringList& list);
void AddArrayToList(const std::vector<std::string>& texts, TStringList& list, bool clear);
std::vector<std::string> ConcatArrays(const std::vector<std::string>& a, const std::vector<std::string>& b);

// ---- Reference-counted streams

class IROStream {
  public:
    virtual ~IROStream() = default;
    virtual TStream& Stream() = 0;
};
using IROStreamPtr = std::shared_ptr<IROStream>;

// Over a new TROBinaryMemoryStream, or over the given stream (owned when owns is set).
IROStreamPtr NewROStream();
IROStreamPtr NewROStream(TStream* stream, bool owns);

// The number of owners of an interface reference.
template <class T> long TouchInterface(const std::shared_ptr<T>& ref) {
    return ref.use_count();
}

// ---- Enumeration mappings

class TROEnumMapping {
  public:
    TROEnumMapping(std::string typeName, std::string valueName, std::string mappedName)
        : EnumTypeName(std::move(typeName)), EnumValueName(std::move(valueName)),
          MappedName(std::move(mappedName)) {}
    std::string EnumTypeName;
    std::string EnumValueName;
    std::string MappedName;
};

// Adds a mapping unless one with the same three texts (case ignored) exists.
void RegisterEnumMapping(std::string_view typeName, std::string_view valueName, std::string_view mappedName);
// Removes every mapping of the type (exact name).
void UnregisterEnumMappings(std::string_view typeName);
// mapped name -> value name, and value name -> mapped name; "" when none.
std::string MappedEnumName(std::string_view typeName, std::string_view mappedName);
std::string UnmappedEnumName(std::string_view typeName, std::string_view valueName);

// ---- Enumeration names

// The value's name ("True"/"False" for the Boolean type), without prefix when it begins with it.
std::string EnumToText(const TTypeInfo& type, int ordinal, std::string_view prefix = {});
// The ordinal of prefix + name (Boolean: 0 for "False" in any case, else 1); -1 when the type has
// no such name, or with raiseError EROException "Requested value '%s' of \"%s\" type is invalid.".
int TextToEnum(const TTypeInfo& type, std::string_view name, std::string_view prefix = {},
               bool raiseError = false);

// ---- Variants

// The variant's text; Null and Empty give "".
std::string VariantToText(const Variant& v);
enum : int { cvEqual = 0, cvLess = 1, cvGreater = 2, cvNotComparable = 3 };
// 0 equal, 1 less, 2 greater, 3 not comparable (an Empty or Null operand, or a failed comparison).
// Two 8-bit texts, or two UTF-16 texts, compare by their code units, case counting.
int CompareVariants(const Variant& a, const Variant& b);
bool SameVariants(const Variant& a, const Variant& b);
// Empty or Null gives GUID_NULL, anything else is read from its braced text form.
TGUID VariantToGuid(const Variant& v);
// The bytes of the stream from its start as a byte-array variant; and the bytes of a byte-array
// variant written to the stream from its start (anything else raises EVariantInvalidOpError).
Variant StreamToVariant(TStream& stream);
void VariantToStream(const Variant& v, TStream& stream);
