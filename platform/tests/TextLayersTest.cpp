/*
 * Tests four text helpers with fixed inputs: UTF-8 prefix cutting and validity, hex conversion,
 * and a name=value string list, including the inputs each one refuses.
 */
#include "HexText.h"
#include "StringList.h"
#include "SysUtils.h"
#include "Unicode.h"

#include <gtest/gtest.h>

// Each case gives a byte budget and the expected prefix, which ends at the last whole UTF-8
// sequence that fits, so a character that overruns the budget is dropped entirely.
TEST(Unicode, PrefixNeverCutsASequence) {
    struct Case {
        const char* text;
        size_t max;
        const char* prefix;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\xe4\xbd\xa0", 3, "a"}, // would cut the 3-byte character
        {"a\xe4\xbd\xa0", 4, "a\xe4\xbd\xa0"},
        {"\xf0\x9f\x98\x80z", 2, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTF8Prefix(c.text, c.max), c.prefix) << c.text << " " << c.max;
}

TEST(Unicode, ValidityCheck) {
    EXPECT_TRUE(IsValidUTF8("\xe4\xbd\xa0\xe5\xa5\xbd ok"));
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe4\xbd", "\x80", "\xf4\x90\x80\x80", "\xfe"})
        EXPECT_FALSE(IsValidUTF8(bad)) << bad;
}

TEST(HexText, OddLengthOrBadDigitLeavesTheOutputAlone) {
    std::string out = "keep";
    // A failed parse leaves out untouched, hex digits of either case are accepted, and BinToHex
    // writes uppercase.
    EXPECT_FALSE(HexToBin("abc", out));
    EXPECT_FALSE(HexToBin("0g", out));
    EXPECT_EQ(out, "keep");
    EXPECT_TRUE(HexToBin("4a4B", out));
    EXPECT_EQ(out, "JK");
    EXPECT_EQ(BinToHex("\x0a\xff"), "0AFF");
}

TEST(StringList, NameValueEntriesAndLines) {
    TStringList l;
    l.Add("Host=a");
    l.Add("flag");
    l.Add("host=b");
    EXPECT_EQ(l.Values("HOST"), "a");
    EXPECT_EQ(l.IndexOfName("flag"), -1);
    EXPECT_EQ(l.IndexOf("FLAG"), 1);
    l.SetValues("Port", "8002");
    EXPECT_EQ(l[3], "Port=8002");
    // An empty value removes the first matching entry, Host=a, so the later host=b is found next
    // and the count falls from 4 to 3.
    l.SetValues("host", "");
    EXPECT_EQ(l.Values("host"), "b");
    EXPECT_EQ(l.Count(), 3);
    l.CaseSensitive = true;
    EXPECT_EQ(l.IndexOf("FLAG"), -1);
    EXPECT_THROW(l[3], Exception);
    EXPECT_THROW(l.Delete(-1), Exception);

    // CRLF, a lone CR and a lone LF each end a line; Text joins the lines with LF and ends with
    // one.
    l.SetText("a\r\nb\rc\n\nd");
    EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "b", "c", "", "d"}));
    EXPECT_EQ(l.Text(), "a\nb\nc\n\nd\n");
}
