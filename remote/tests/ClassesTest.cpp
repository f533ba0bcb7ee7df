/*
 * Checks the helpers from uROClasses.h: raising formatted errors, copying between streams, UTF-8
 * and UTF-16 conversion, text matching, GUID text and byte forms, character filters, hex decoding,
 * string lists, enum mappings and names, and comparing variants. Most tests run a table of cases
 * in a loop and compare each one with what the helper returns or raises. The local helper raised
 * runs a callable and reports the class name and message of any Exception it throws, so each case
 * can expect either a result or an exact error text. Two small TStream subclasses drive CopyStream
 * down its non-memory path and through a source that delivers nothing.
 */
#include "uROClasses.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

using namespace std::string_literals;

namespace {

// The class name and text of what fn raises ("" "" when nothing).
template <class F> std::pair<std::string, std::string> raised(F fn) {
    // Only Exception and its descendants are caught here, so any other exception type escapes and
    // fails the test. A call that raises nothing reports a pair of empty strings.
    try {
        fn();
    } catch (const Exception& e) {
        return {e.className(), e.Message};
    }
    return {"", ""};
}

using Raised = std::pair<std::string, std::string>;

TEST(RaiseError, TextAloneIsLiteralAndFormsFormat) {
    // With no argument list the text is used literally, so "%" sequences stay as written. With a
    // list, even an empty one, the text is treated as a format.
    EXPECT_EQ(raised([] { RaiseError("100% done %s"); }), Raised("EROException", "100% done %s"));
    EXPECT_EQ(raised([] { RaiseError("Unknown message class \"%s\"", {"X"s}); }),
              Raised("EROException", "Unknown message class \"X\""));
    EXPECT_EQ(raised([] {
                  RaiseError("Unsupported message type %d.", {int64_t(7)},
                             ExceptionClass<EROServerException>());
              }),
              Raised("EROServerException", "Unsupported message type 7."));
    EXPECT_EQ(raised([] { RaiseError<EROUnknownType>("Type \"%s\" not supported", {"tkSet"s}); }),
              Raised("EROUnknownType", "Type \"tkSet\" not supported"));
    // If a format asks for more arguments than the list gives, the call raises EConvertError
    // rather than an EROException.
    EXPECT_THROW(RaiseError("%s", {}), EConvertError);
}

TEST(RaiseError, CheckRaisesOnlyWhenTheConditionHolds) {
    // Check raises when its condition is true, which is the opposite of an assertion.
    EXPECT_EQ(raised([] { Check(false, "no"); }), Raised("", ""));
    // With a false condition the format is never applied, so "%d" with no arguments raises
    // nothing.
    EXPECT_EQ(raised([] { Check(false, "%d", {}); }), Raised("", ""));
    EXPECT_EQ(raised([] { Check(true, "Port number is invalid in URI"); }),
              Raised("EROException", "Port number is invalid in URI"));
    EXPECT_EQ(raised([] { Check(true, "Channel %s", {"busy"s}); }), Raised("EROException", "Channel busy"));
    EXPECT_EQ(raised([] { Check(true, "%s", {"gone"s}, ExceptionClass<EROSessionExpired>()); }),
              Raised("EROSessionExpired", "gone"));
}

TEST(RaiseError, NotSupported) {
    // The suffix " Not Supported" follows the text after a space. An empty text gives the suffix
    // alone, with no leading space.
    EXPECT_EQ(raised([] { RaiseNotSupported("Unsupported variant type \"14\""); }),
              Raised("EROException", "Unsupported variant type \"14\" Not Supported"));
    EXPECT_EQ(raised([] { RaiseNotSupported(""); }), Raised("EROException", "Not Supported"));
}

TEST(RaiseError, InvalidStreamShowsAtMost500PrintableBytes) {
    // Builds an HTML-like page so the stream holds line breaks that must be masked.
    std::string page = "<html>\n";
    while (page.size() < 1000)
        page += "<p>line</p>\n";
    // The loop can overshoot by up to eleven bytes, so the page is cut to exactly 1000 bytes.
    page.resize(1000);
    TROBinaryMemoryStream s(page);
    // The position is set to 700 to show that the dump starts from the beginning of the stream,
    // not from the current position.
    s.SetPosition(700);
    auto [cls, text] = raised([&] {
        RaiseInvalidStreamError("Invalid binary header. Either incompatible or not binary message (%s)",
                                {"x"s}, s);
    });
    EXPECT_EQ(cls, "EROInvalidStream");
    // The message text is followed by two CRs and then the shown bytes.
    std::string head = "Invalid binary header. Either incompatible or not binary message (x)\r\r";
    ASSERT_EQ(text.size(), head.size() + 500);
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Only the first 500 of the 1000 bytes appear, and each line feed is shown as '.'.
    std::string shown = page.substr(0, 500);
    for (char& c : shown)
        if (c == '\n')
            c = '.';
    EXPECT_EQ(text.substr(head.size()), shown);

    // A stream shorter than 500 bytes is shown whole. The control byte 0x01 becomes '.' just as
    // line feeds do.
    TROBinaryMemoryStream small("\x01ok");
    EXPECT_EQ(raised([&] { RaiseInvalidStreamError("bad", {}, small); }).second, "bad\r\r.ok");
}

// A stream that is not a memory stream, to take CopyStream's general path.
class PlainStream : public TStream {
  public:
    // Wraps a TStringStream instead of deriving from a memory stream, so CopyStream cannot reach
    // the memory directly.
    explicit PlainStream(std::string data = {}) : mem_(data) {}
    int64_t Read(void* b, int64_t n) override { return mem_.Read(b, n); }
    int64_t Write(const void* b, int64_t n) override { return mem_.Write(b, n); }
    int64_t Seek(int64_t o, TSeekOrigin origin) override { return mem_.Seek(o, origin); }
    std::string Data() { return mem_.DataString(); }

  private:
    TStringStream mem_;
};

// Copies the stream's whole block, Size() bytes from Memory(), whatever the current position is.
std::string data(TCustomMemoryStream& s) {
    return std::string(reinterpret_cast<char*>(s.Memory()), size_t(s.Size()));
}

// Trace of the cases: at 4, count 6 copies "456789" and returns 6. With count 8 only six bytes
// remain, so those six are copied and then "Stream read error" is raised. Count 0 rewinds the
// source and copies all 10 bytes. Reading at or past the end raises and leaves the position where
// it was. A negative count copies nothing and returns 0.
TEST(CopyStream, FromMemoryCopiesWhatIsThereThenFailsWhenShort) {
    struct Case {
        int64_t sourcePos, count;
        const char* copied;
        int64_t sourceEnd, result; // result -1: "Stream read error"
    } cases[] = {
        {4, 6, "456789", 10, 6}, {4, 8, "456789", 10, -1}, {7, 0, "0123456789", 10, 10},
        {10, 1, "", 10, -1},     {12, 3, "", 12, -1},      {0, -1, "", 0, 0},
    };
    for (const auto& c : cases) {
        TROBinaryMemoryStream src("0123456789"), dst;
        src.SetPosition(c.sourcePos);
        // The return value is checked inside the callable, so it is compared only when CopyStream
        // does not raise.
        auto [cls, text] = raised([&] { EXPECT_EQ(CopyStream(&src, &dst, c.count), c.result); });
        EXPECT_EQ(text, c.result < 0 ? "Stream read error" : "") << c.count;
        EXPECT_EQ(data(dst), c.copied) << c.sourcePos << " " << c.count;
        EXPECT_EQ(src.Position(), c.sourceEnd);
    }
}

// Trace of the cases: a destination at 1 holding "xyz" receives "3" in place, giving "x3z" with
// its tail kept. Asking for 5 bytes at source position 8 gets only "89", so the block becomes
// "x89" and the read error is raised. A destination emptied and placed at 5 is padded with five
// zero bytes ahead of the copied data.
TEST(CopyStream, IntoMemoryReadsStraightIntoItsBlock) {
    struct Case {
        int64_t sourcePos, destPos, count;
        std::string result;
        bool fails;
    } cases[] = {
        {2, 0, 3, "234", false},
        {0, 5, 0,
         "\0\0\0\0\0"
         "0123456789"s,
         false},
        {8, 1, 5, "x89"s, true},
        {3, 1, 1, "x3z"s, false},
    };
    for (const auto& c : cases) {
        PlainStream src("0123456789");
        src.SetPosition(c.sourcePos);
        TMemoryStream dst;
        // Destinations with a position after the start get "xyz" first, so writes overwrite
        // existing bytes.
        if (c.destPos > 0)
            dst.WriteBuffer("xyz", 3);
        // Emptying the stream puts position 5 past the end. This exercises the zero fill.
        if (c.destPos == 5)
            dst.SetSize(0);
        dst.SetPosition(c.destPos);
        auto [cls, text] = raised([&] { CopyStream(&src, &dst, c.count); });
        EXPECT_EQ(text, c.fails ? "Stream read error" : "");
        EXPECT_EQ(data(dst), c.result) << c.sourcePos;
    }
}

TEST(CopyStream, BetweenPlainStreamsAndSpecialCases) {
    PlainStream src("abcdef"), dst;
    src.SetPosition(4);
    // Count 0 copies the whole source from its start even though it sits at 4, and returns the
    // full size 6.
    EXPECT_EQ(CopyStream(&src, &dst, 0), 6);
    EXPECT_EQ(dst.Data(), "abcdef");
    src.SetPosition(1);
    // The destination stays at its end after the first copy, so "bc" is appended.
    EXPECT_EQ(CopyStream(&src, &dst, 2), 2);
    EXPECT_EQ(dst.Data(), "abcdefbc");
    // The source sits at 3 after the last copy, so only three of the ten requested bytes exist.
    EXPECT_THROW(CopyStream(&src, &dst, 10), EReadError);

    // The same stream as source and destination, and below two null pointers, return the count
    // without raising. This case is met before the check for unassigned streams.
    EXPECT_EQ(CopyStream(&src, &src, 5), 5);
    EXPECT_EQ(CopyStream(nullptr, nullptr, 3), 3);
    // Only one null pointer reaches the assignment checks. Each side has its own message.
    EXPECT_EQ(raised([&] { CopyStream(nullptr, &dst, 1); }).second, "Source must be assigned");
    EXPECT_EQ(raised([&] { CopyStream(&src, nullptr, 1); }).second, "Dest must be assigned");

    TROBinaryMemoryStream bytes("ro");
    TROConstantMemoryStream constant(&bytes, false);
    PlainStream one("Z");
    EXPECT_EQ(raised([&] { CopyStream(&one, &constant, 1); }).second, "Stream is read-only.");
    EXPECT_EQ(constant.AsString(), "ro");
}

// Each malformed UTF-8 sequence becomes U+FFFD, and WideToAnsi writes U+FFFD back as EF BF BD. An
// overlong pair gives two replacements, an encoded surrogate three, a sequence above U+10FFFF
// four, and a sequence cut short at the end gives a single one. AnsiToWide decodes in the same way
// as DecodeUTF8.
TEST(TextConversions, Utf8ToUtf16AndBackNeverRaise) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        std::string back;
    } cases[] = {
        {"", u"", ""},
        {"abc", u"abc", "abc"},
        {"\xe4\xbd\xa0\xe5\xa5\xbd", u"你好", "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"\xf0\x9f\x98\x80", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a\xffz", u"a\uFFFDz", "a\xef\xbf\xbdz"},
        {"\xc0\x80", u"\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd"},                       // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // surrogate
        {"\xe4\xbd", u"\uFFFD", "\xef\xbf\xbd"},                                         // cut short
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // > U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeUTF8(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(AnsiToWide(c.utf8), c.utf16);
        EXPECT_EQ(WideToAnsi(c.utf16), c.back);
    }
    // An unpaired UTF-16 surrogate is encoded as U+FFFD, and the text after it is kept.
    EXPECT_EQ(WideToAnsi(u"\xD800x"), "\xef\xbf\xbdx"); // lone surrogate
}

TEST(TextConversions, EqualityAndSuffixFoldOnlyAsciiLetters) {
    // Only ASCII letters fold, so the two-byte accented e and E compare unequal. Texts of
    // different length are never equal.
    EXPECT_TRUE(TextEquals("TROBinMessage", "trobinmessage"));
    EXPECT_FALSE(TextEquals("\xc3\xa9", "\xc3\x89"));
    EXPECT_FALSE(TextEquals("ab", "abc"));
    struct Case {
        const char* suffix;
        const char* text;
        bool ignoreCase, result;
    } cases[] = {
        {"bin", "/BIN", false, false}, {"bin", "/BIN", true, true}, {"bin", "/bin", false, true},
        {"", "", false, true},         {"", "x", false, true},      {"/bin", "bin", true, false},
        {"in", "/bin/", true, false},  {"bin", "BIN", true, true},  {"bin", "BIN", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndsWithText(c.suffix, c.text, c.ignoreCase), c.result) << c.suffix << " " << c.text;
        // The UTF-16 form follows the same rules on the decoded texts.
        EXPECT_EQ(WideEndsWithText(DecodeUTF8(c.suffix), DecodeUTF8(c.text), c.ignoreCase), c.result);
    }
}

TEST(Guids, NewGuidsAreRandomInTheBracedUpperCaseForm) {
    // The fixed '4' and the [89AB] group require version-4 random GUIDs with the standard variant
    // bits, in upper case and between braces.
    std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string t = NewGuidAsText();
        EXPECT_TRUE(std::regex_match(t, form)) << t;
        seen.insert(t);
    }
    // A hundred distinct texts show that each call draws a fresh value.
    EXPECT_EQ(seen.size(), 100u);
    std::string hex = NewGuidAsHex();
    // The hex form has no braces or dashes, only 32 upper-case digits.
    EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9A-F]{32}"))) << hex;
    EXPECT_NE(NewGuid(), GUID_NULL);
}

TEST(Guids, TextFormRoundTripsAndBadTextIsRefused) {
    // Lower-case hex digits are accepted when parsing, while GuidToText writes them in upper case.
    TGUID g = StringToGUID("{00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_EQ(g.D1, 0x00112233u);
    EXPECT_EQ(g.D2, 0x4455);
    EXPECT_EQ(g.D3, 0x6677);
    EXPECT_EQ(g.D4[0], 0x88);
    EXPECT_EQ(g.D4[7], 0xff);
    EXPECT_EQ(GuidToText(g), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    uint8_t bytes[16];
    GUIDToBytes(g, bytes);
    // GUIDToBytes stores D1, D2 and D3 little-endian and D4 in order, so 00112233 comes out as
    // 33221100 and 4455 as 5544.
    EXPECT_EQ(BinaryToHex(std::string(reinterpret_cast<char*>(bytes), 16)),
              "33221100554477668899AABBCCDDEEFF");
    EXPECT_EQ(GUIDFromBytes(bytes), g);
    // Refused texts: an empty text, a text without braces, a text with a non-hex digit, a text
    // with a misplaced dash, and a text with trailing characters.
    for (const char* bad :
         {"", "00112233-4455-6677-8899-aabbccddeeff", "{00112233-4455-6677-8899-aabbccddeefg}",
          "{001122334-455-6677-8899-aabbccddeeff}", "{00112233-4455-6677-8899-aabbccddeeff}x"}) {
        TGUID out;
        EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
        EXPECT_EQ(raised([&] { StringToGUID(bad); }),
                  Raised("EConvertError", "'"s + bad + "' is not a valid GUID value"));
    }
}

TEST(CharacterFilters, ReplaceRemoveKeepTrim) {
    std::string t = "{A-B}";
    // ReplaceChars changes the text in place. Each brace and dash of the GUID set becomes '_'.
    ReplaceChars(t, GuidPunctuation(), '_');
    EXPECT_EQ(t, "_A_B_");
    EXPECT_EQ(RemoveChars("a\r\nb c", BlankChars()), "abc");
    EXPECT_EQ(KeepChars("a1-b2", TSysCharSet::Range('0', '9')), "12");
    EXPECT_EQ(TrimBlanks(" \r\n a b \n"), "a b");
    // Only spaces, CRs and LFs are trimmed. A leading tab stops the trim, so this text comes back
    // unchanged.
    EXPECT_EQ(TrimBlanks("\t a"), "\t a");
    // Each byte that is not a letter, digit or underscore becomes '_'. The two bytes of the
    // accented e therefore give two underscores after the kept one.
    EXPECT_EQ(MakeIdentifier("my-name 2_\xc3\xa9"), "my_name_2___");
    // CR and LF are each replaced by their own space, so a CRLF gives two spaces.
    EXPECT_EQ(LineBreaksToBlanks("a\r\nb"), "a  b");
    EXPECT_EQ(Spaces(3), "   ");
    // A negative count gives an empty text.
    EXPECT_EQ(Spaces(-1), "");
}

// DecodeHex checks the length before the digits, so "4a 4b", with five characters, fails on length
// even though it holds a space. "%s" shows that the bad input is inserted literally, not used as a
// format.
TEST(HexText, DecodesPairsOrRaisesTheSpecifiedTexts) {
    struct Case {
        const char* hex;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"4a4B", "\x4a\x4b", nullptr},
        {"", "", nullptr},
        {"00ff", "\x00\xff"s, nullptr},
        {"4G", "", "Can't decode hex string: \"4G\""},
        {"abc", "", "String length must be 2n"},
        {"4a 4b", "", "String length must be 2n"},
        {"%s", "", "Can't decode hex string: \"%s\""},
    };
    for (const auto& c : cases) {
        auto [cls, text] = raised([&] { EXPECT_EQ(DecodeHex(c.hex), c.bytes) << c.hex; });
        EXPECT_EQ(text, c.error ? c.error : "") << c.hex;
        if (c.error) {
            EXPECT_EQ(cls, "EROException");
        }
    }
    // HexTextToBinary and DecodeHexText remove blanks before decoding, so " 4a 4b\r\n00 " becomes
    // "4a4b00".
    EXPECT_EQ(HexTextToBinary(" 4a 4b\r\n00 "), "JK\0"s);
    EXPECT_EQ(DecodeHexText("4 a"), "J");
    // After the blanks are removed, "4a4" has an odd length.
    EXPECT_EQ(raised([] { HexTextToBinary("4a 4"); }).second, "String length must be 2n");
    EXPECT_EQ(raised([] { HexTextToBinary("4x"); }).second, "Can't decode hex string: \"4x\"");
    EXPECT_EQ(BinaryToHex("\x01\xab"), "01AB");
    // HexDump breaks lines after every two bytes. A byte count that fills the last line exactly
    // leaves a trailing CRLF, while a shorter last line gets none.
    EXPECT_EQ(HexDump("\x01\x02\x03\x04\x05", 2), "0102\r\n0304\r\n05");
    EXPECT_EQ(HexDump("\x01\x02", 2), "0102\r\n");
}

TEST(OtherTexts, DataTypeCodesAndLiterals) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"Integer", 0}, {"datetime", 1}, {"XSDATETIME", 14}, {"Utf8String", 13},
                 {"Guid", 11},   {"", 15},        {"Integers", 15}};
    // Names are matched ignoring case. An empty or unknown name gives code 15.
    for (const auto& c : cases)
        EXPECT_EQ(DataTypeCode(c.name), c.code) << c.name;
    // The literal is cut into chunks of the given length joined by " + \r\n". Each single quote is
    // doubled.
    EXPECT_EQ(QuoteAsLiteral("abcde", 2), "'ab' + \r\n'cd' + \r\n'e'");
    EXPECT_EQ(QuoteAsLiteral("it's", 10), "'it''s'");
    char buf[6];
    // As with snprintf, the return value is the full length of "12-abcd", seven, while only five
    // characters and the terminator fit in the buffer.
    EXPECT_EQ(FormatToBuffer(buf, sizeof buf, "%d-%s", {int64_t(12), "abcd"s}), 7u);
    EXPECT_STREQ(buf, "12-ab");
    EXPECT_EQ(TicksSince(TickNow()) >= 0, true);
}

TEST(StringLists, SplitQuotedAndNameValueText) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
        std::vector<std::string> entries;
    } cases[] = {
        {"a=1;b=2", {"a=1", "b=2"}, {"a=1", "b=2"}},
        {";;a=1;;", {"a=1"}, {"a=1"}},
        {"user=\"x;y\";pass=\"p\"\"q\"", {"user=\"x;y\"", "pass=\"p\"\"q\""}, {"user=x;y", "pass=p\"q"}},
        {"\"na=me\"=v", {"\"na=me\"=v"}, {"na=me=v"}},
        {"flag", {"flag"}, {"flag"}},
        {"k=\"open;rest", {"k=\"open;rest"}, {"k=open;rest"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitQuoted(c.text, ";", '"')->Items(), c.pieces) << c.text;
        EXPECT_EQ(ParseNameValueText(c.text, '=', '"')->Strings().Items(), c.entries) << c.text;
    }
    // A separator of two characters splits only where both appear, so the single '-' stays.
    EXPECT_EQ(SplitQuoted("a--b-c", "--", '"')->Items(), (std::vector<std::string>{"a", "b-c"}));
    // Values finds the name ignoring case.
    EXPECT_EQ(ParseNameValueText("user=bob;pw=1", '=', '"')->Values("USER"), "bob");
}

TEST(StringLists, JoinSplitAndReferenceCountedLists) {
    TStringList l;
    AddArrayToList({"a", "b c", "d,e", "f\"g h"}, l, true);
    // JoinQuoted quotes items that contain a blank, a separator or a quote, and doubles any quote
    // inside them.
    EXPECT_EQ(JoinQuoted(l, ","), "a,\"b c\",\"d,e\",\"f\"\"g h\"");
    EXPECT_EQ(JoinTexts({"a", "b", ""}, ';'), "a;b;");
    // Empty pieces are kept, including the trailing one, but an empty text gives no pieces at all.
    EXPECT_EQ(SplitToArray("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(SplitToArray("", ',').empty());
    EXPECT_EQ(ListToArray(l).size(), 4u);
    EXPECT_EQ(ConcatArrays({"1"}, {"2", "3"}), (std::vector<std::string>{"1", "2", "3"}));
    AddArrayToList({"z"}, l, false);
    EXPECT_EQ(l.Count(), 5);

    IROStringsPtr s = NewROStrings();
    EXPECT_EQ(s->Count(), 0);
    s->Add("x=1");
    EXPECT_EQ(s->Values("X"), "1");
    EXPECT_EQ(TouchInterface(s), 1);
    EXPECT_EQ(NewROStringsOf({"p", "q"})->Count(), 2);
    EXPECT_EQ(NewROStringsFromText("one\r\ntwo\nthree")->Strings().Items(),
              (std::vector<std::string>{"one", "two", "three"}));
    TStringList outer;
    // The list built this way writes into the existing list, so the added line shows up in outer.
    NewROStringsFrom(&outer, false)->Add("kept");
    EXPECT_EQ(outer.Count(), 1);

    IROStreamPtr st = NewROStream();
    st->Stream().WriteBuffer("ab", 2);
    EXPECT_EQ(st->Stream().Size(), 2);
}

TEST(EnumMappings, RegisteredOnceAndFoundBothWays) {
    // Arguments are type name, mapped name and unmapped name. Lookups match each of them ignoring
    // case.
    RegisterEnumMapping("TMyEnum", "meOne", "one");
    // A registration that equals an earlier one ignoring case is not added again.
    RegisterEnumMapping("tmyenum", "MEONE", "ONE"); // same three texts: ignored
    RegisterEnumMapping("TMyEnum", "meTwo", "two");
    EXPECT_EQ(MappedEnumName("TMYENUM", "Two"), "meTwo");
    EXPECT_EQ(UnmappedEnumName("TMyEnum", "meone"), "one");
    // A name with no mapping gives an empty text.
    EXPECT_EQ(MappedEnumName("TMyEnum", "three"), "");
    UnregisterEnumMappings("tmyenum"); // exact name only
    EXPECT_EQ(MappedEnumName("TMyEnum", "one"), "meOne");
    UnregisterEnumMappings("TMyEnum");
    EXPECT_EQ(MappedEnumName("TMyEnum", "one"), "");
}

} // namespace

namespace {

// The type has three names, so ordinals 0 to 2 have names and anything above has none.
const char* const kDataTypeNames[] = {"dtInteger", "dtDateTime", "dtString"};
const TEnumTypeData kDataTypeData{0, 2, kDataTypeNames};
const TTypeInfo kDataType = EnumTypeInfo("TRODataType", kDataTypeData);

TEST(EnumNames, PrefixIsDroppedOnlyWhenTheNameBeginsWithIt) {
    struct Case {
        const TTypeInfo* type;
        int ordinal;
        const char* prefix;
        const char* text;
    } cases[] = {
        {&kDataType, 0, "dt", "Integer"},    {&kDataType, 0, "xx", "dtInteger"},
        {&kDataType, 2, "", "dtString"},     {&kDataType, 9, "dt", ""},
        {&TypeInfo_Boolean, 0, "", "False"}, {&TypeInfo_Boolean, 5, "", "True"},
        {&TypeInfo_Boolean, 1, "Tr", "ue"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnumToText(*c.type, c.ordinal, c.prefix), c.text) << c.ordinal << c.prefix;
}

TEST(EnumNames, TextToEnumOfBooleanIsOneForAllButFalse) {
    struct Case {
        const char* name;
        int ordinal;
    } cases[] = {{"False", 0}, {"false", 0}, {"FALSE", 0}, {"True", 1}, {"", 1}, {"no", 1}, {"0", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TextToEnum(TypeInfo_Boolean, c.name), c.ordinal) << c.name;
    // The prefix is put in front of the text before matching, so "F" + "alse" finds False.
    EXPECT_EQ(TextToEnum(TypeInfo_Boolean, "alse", "F"), 0);
}

TEST(EnumNames, TextToEnumFindsPrefixedNamesOrRaises) {
    // The prefix is added to the text, and names are compared ignoring case. A full name such as
    // "dtstring" also matches with no prefix.
    EXPECT_EQ(TextToEnum(kDataType, "DateTime", "dt"), 1);
    EXPECT_EQ(TextToEnum(kDataType, "dtstring"), 2);
    // An unknown name gives -1 unless the fourth argument asks for an error, as in the next call.
    EXPECT_EQ(TextToEnum(kDataType, "Double", "dt"), -1);
    EXPECT_EQ(raised([] { TextToEnum(kDataType, "Double", "dt", true); }),
              Raised("EROException", "Requested value 'Double' of \"TRODataType\" type is invalid."));
}

TEST(Variants, TextComparisonAndConversions) {
    EXPECT_EQ(VariantToText(Variant::Null()), "");
    EXPECT_EQ(VariantToText(Variant()), "");
    EXPECT_EQ(VariantToText(Variant(int32_t(42))), "42");
    EXPECT_EQ(VariantToText(Variant(u"你好")), "你好");

    struct Case {
        Variant a, b;
        int result;
    } cases[] = {
        {Variant(int32_t(1)), Variant(int32_t(1)), 0},
        {Variant(int32_t(1)), Variant(2.5), 1},
        {Variant(int64_t(9)), Variant(int32_t(3)), 2},
        {Variant("abc"), Variant("ABC"), 2},
        {Variant("ABC"), Variant("abc"), 1},
        {Variant(u"b"), Variant(u"b"), 0},
        {Variant(), Variant(int32_t(1)), 3},
        {Variant::Null(), Variant::Null(), 3},
        {Variant(int32_t(1)), Variant("not a number"), 3},
        {Variant::ByteArray({1}), Variant::ByteArray({1}), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVariants(c.a, c.b), c.result) << VarToStr(c.a) << " " << VarToStr(c.b);
        // SameVariants is true only when the compare result is 0, so two Nulls are not the same.
        EXPECT_EQ(SameVariants(c.a, c.b), c.result == 0);
    }

    // An empty or Null variant gives GUID_NULL rather than an error.
    EXPECT_EQ(VariantToGuid(Variant()), GUID_NULL);
    EXPECT_EQ(VariantToGuid(Variant::Null()), GUID_NULL);
    EXPECT_EQ(GuidToText(VariantToGuid(Variant("{00112233-4455-6677-8899-AABBCCDDEEFF}"))),
              "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_THROW(VariantToGuid(Variant("nonsense")), EConvertError);
}

TEST(Variants, StreamBytesRoundTripThroughAByteArray) {
    TROBinaryMemoryStream s("\x01\x02\x03"s);
    s.SetPosition(2);
    // The whole stream is taken from its start, even though the position is 2.
    Variant v = StreamToVariant(s);
    ASSERT_TRUE(v.IsByteArray());
    EXPECT_EQ(v.ByteArrayData().Bytes, (std::vector<uint8_t>{1, 2, 3}));
    TROBinaryMemoryStream back;
    VariantToStream(v, back);
    EXPECT_EQ(back.AsString(), "\x01\x02\x03"s);
    // Only a byte array can be written to a stream. An integer raises EVariantInvalidOpError.
    EXPECT_THROW(VariantToStream(Variant(int32_t(1)), back), EVariantInvalidOpError);
}

} // namespace

namespace {

// A source that claims more bytes than it delivers.
class FailingStream : public TStream {
  public:
    // Read always returns 0 while Size claims 100 bytes, so every copy falls short.
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    int64_t Size() override { return 100; }
};

TEST(CopyStream, FailedReadIntoMemoryLeavesNoUnreadBytes) {
    FailingStream src;
    TMemoryStream dst;
    dst.WriteBuffer("ab", 2);
    EXPECT_THROW(CopyStream(&src, &dst, 50), EReadError);
    // The block grown for the 50 bytes is cut back after the failed read, so only the two earlier
    // bytes remain.
    EXPECT_EQ(dst.Size(), 2);
}

} // namespace

// A GUID text is the braced 38-character form with its four dashes in place; any of them
// missing makes it no GUID.
TEST(Guids, EveryBraceAndDashOfTheTextForm) {
    const std::string good = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    TGUID out;
    ASSERT_TRUE(TryStringToGUID(good, out));
    // These are the indexes of the opening brace, the four dashes and the closing brace. A '0'
    // keeps the length at 38 but breaks the form.
    for (size_t at : {size_t(0), size_t(9), size_t(14), size_t(19), size_t(24), size_t(37)}) {
        std::string bad = good;
        bad[at] = '0';
        EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
    }
}

// The ticks since a tick count the milliseconds from then to now.
TEST(Ticks, TicksSinceCountsFromThenToNow) {
    // Set 5000 ms in the past. The upper bound allows a slow run without letting a wrong unit
    // pass.
    const int32_t then = TickNow() - 5000;
    const int32_t since = TicksSince(then);
    EXPECT_GE(since, 5000);
    EXPECT_LT(since, 5000 + 60000);
}
