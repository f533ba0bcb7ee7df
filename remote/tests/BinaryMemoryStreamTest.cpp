/*
 * Checks the binary memory stream's text, hex and readable-text forms, its overwrite and growth
 * rules, Assign and Clone, and the read-only constant stream built from another stream. Each test
 * builds its own stream and checks the bytes, Size and Position after every call. The tests also
 * show which calls rewind the position: SetAsString and SetAsHexString do, while Assign leaves
 * both streams at the end. Bad hex and a wrong class for Assign must throw without changing the
 * target.
 */
#include "uROBinaryMemoryStream.h"
#include "uROExceptions.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// Builds the string with an explicit length, so zero bytes survive and the raw buffer is checked
// independently of AsString.
std::string contents(TCustomMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(BinaryMemoryStream, TextFormsRoundTrip) {
    TROBinaryMemoryStream empty("");
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Position(), 0);
    EXPECT_EQ(empty.AsString(), "");

    TROBinaryMemoryStream s;
    // The length of 3 makes the NUL part of the data, and the "s" literal keeps it in the expected
    // value too.
    s.WriteBuffer("A\0B", 3);
    EXPECT_EQ(s.AsString(), "A\0B"s);
    EXPECT_EQ(s.Position(), 3);

    s.SetAsString("xyz");
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(TROBinaryMemoryStream("hello").AsString(), "hello");
}

TEST(BinaryMemoryStream, WriteStringOverwritesAndGrowsOnlyPastTheEnd) {
    TROBinaryMemoryStream s("abcdef");
    s.SetPosition(2);
    EXPECT_EQ(s.WriteString("XY"), 2);
    EXPECT_EQ(contents(s), "abXYef");
    // Writing "123" at position 5 of "abXYef" overwrites the 'f' and appends "23", so the size
    // goes from 6 to 8.
    s.SetPosition(5);
    EXPECT_EQ(s.WriteString("123"), 3);
    EXPECT_EQ(contents(s), "abXYe123");
    EXPECT_EQ(s.Position(), 8);
}

TEST(BinaryMemoryStream, HexForms) {
    struct Case {
        const char* hex;
        std::string bytes;
        const char* back;
    } cases[] = {
        {"0aFF", "\x0a\xff"s, "0AFF"},
        {"", "", ""},
        {"00417f80", "\0A\x7f\x80"s, "00417F80"},
    };
    for (const auto& c : cases) {
        TROBinaryMemoryStream s;
        s.SetAsHexString(c.hex);
        EXPECT_EQ(contents(s), c.bytes) << c.hex;
        EXPECT_EQ(s.Position(), 0);
        // Hex output is uppercase whatever the input case: "0aFF" decodes to 0x0A 0xFF and comes
        // back as "0AFF".
        EXPECT_EQ(s.AsHexString(), c.back);
    }
}

TEST(BinaryMemoryStream, BadHexTextLeavesTheStreamUnchanged) {
    struct Case {
        const char* hex;
        const char* className;
        const char* message;
    } cases[] = {
        {"abc", "Exception", "String length must be 2n"},
        {"4G", "EROException", "Can't decode hex string: \"4G\""},
        {"00 1", "EROException", "Can't decode hex string: \"00 1\""},
    };
    // An odd length throws a plain Exception, while a non-hex digit or a space throws
    // EROException; either way the stream keeps "keep" and position 2.
    for (const auto& c : cases) {
        TROBinaryMemoryStream s("keep");
        s.SetPosition(2);
        try {
            s.SetAsHexString(c.hex);
            ADD_FAILURE() << c.hex;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.className(), c.className);
            EXPECT_EQ(e.Message, c.message);
        }
        EXPECT_EQ(contents(s), "keep");
        EXPECT_EQ(s.Position(), 2);
    }
}

TEST(BinaryMemoryStream, ReadableTextShowsOnlyPrintableBytes) {
    TROBinaryMemoryStream s("\x41\x09\x0d\x7f\x80\x0a\x00 ~"s);
    // Traced byte by byte: 'A' stays, tab becomes '.', CR and 0x7F stay, 0x80, LF and NUL become
    // '.', and the space and '~' stay.
    EXPECT_EQ(s.AsReadableText(), "A.\r\x7f... ~");
    EXPECT_EQ(MakePrintable("\x1f\x20\xff"), ". .");
}

TEST(BinaryMemoryStream, AssignCopiesAllAndLeavesBothAtTheEnd) {
    TROBinaryMemoryStream src("0123456789");
    src.SetCapacityIncrement(16);
    src.SetPosition(4);
    TROBinaryMemoryStream dst("old contents that are longer");
    // Although src sat at position 4, the copy reads all of it, so both streams end at 10 and dst
    // takes src's capacity increment.
    dst.Assign(src);
    EXPECT_EQ(contents(dst), "0123456789");
    EXPECT_EQ(dst.Position(), 10);
    EXPECT_EQ(src.Position(), 10);
    EXPECT_EQ(dst.CapacityIncrement(), 16);

    auto clone = src.Clone();
    EXPECT_STREQ(clone->className(), "TROBinaryMemoryStream");
    EXPECT_EQ(contents(*clone), "0123456789");
}

TEST(BinaryMemoryStream, AssignFromAnotherClassFailsAndChangesNothing) {
    TROBinaryMemoryStream dst("keep");
    TMemoryStream other;
    try {
        dst.Assign(other);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a \"TMemoryStream\" to a \"TROBinaryMemoryStream\".");
    }
    EXPECT_EQ(contents(dst), "keep");
}

TEST(BinaryMemoryStream, CapacityIncrementIsAddedWhenGrowing) {
    TROBinaryMemoryStream plain, stepped;
    stepped.SetCapacityIncrement(100000);
    plain.WriteString("x");
    stepped.WriteString("x");
    // With an increment of 100000, a one-byte write leaves capacity exactly 100000 above a plain
    // stream's.
    EXPECT_EQ(stepped.Capacity(), plain.Capacity() + 100000);
}

TEST(ConstantMemoryStream, CopiesTheSourceAndRefusesWrites) {
    auto* source = new TROBinaryMemoryStream("abc");
    source->SetPosition(2);
    TROConstantMemoryStream s(source, true); // frees source
    EXPECT_EQ(s.Size(), 3);
    // The source's position of 2 is not carried over, so the new stream starts at 0.
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.AsString(), "abc");
    s.SetPosition(1);
    try {
        s.WriteBuffer("z", 1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Stream is read-only.");
    }
    // Resizing is refused like writing, so the size stays 3.
    EXPECT_THROW(s.SetSize(10), Exception);
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.AsString(), "abc");

    TMemoryStream keep;
    keep.WriteBuffer("12", 2);
    // With false, keep is not freed and stays owned by this scope.
    TROConstantMemoryStream fromPlain(&keep, false);
    EXPECT_EQ(fromPlain.AsHexString(), "3132");
    EXPECT_EQ(fromPlain.Clone()->AsString(), "12");
}

TEST(SharedRoutines, CountersAndCharacterSetsAndLengthPrefix) {
    std::atomic<int32_t> n{5};
    // Increment and decrement return the new value.
    EXPECT_EQ(InterlockedIncrement(n), 6);
    EXPECT_EQ(InterlockedDecrement(n), 5);
    int a = 0, b = 0;
    std::atomic<void*> p{&a};
    // The exchange returns the previous pointer and stores the new one.
    EXPECT_EQ(InterlockedExchange(p, &b), &a);
    EXPECT_EQ(p.load(), &b);

    EXPECT_TRUE(CharInSet('\r', PrintableChars()));
    EXPECT_FALSE(CharInSet('\n', PrintableChars()));
    EXPECT_TRUE(CharInSet(u'\x7f', PrintableChars()));
    EXPECT_TRUE(CharInSet(char16_t(0x4141), PrintableChars())); // cut to 8 bits: 0x41

    TROBinaryMemoryStream s;
    WriteLengthPrefixedText(s, "hi");
    // The length is a 4-byte little-endian prefix, "02000000", followed by the bytes of "hi",
    // "6869".
    EXPECT_EQ(s.AsHexString(), "020000006869");
}

} // namespace
