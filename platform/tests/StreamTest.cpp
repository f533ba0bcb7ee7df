#include "Classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

TEST(MemoryStream, WritesGrowAndSeekPastEndFillsGapWithZeros) {
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    m.SetPosition(6);
    m.WriteBuffer("z", 1);
    ASSERT_EQ(m.Size(), 7);
    EXPECT_EQ(0, std::memcmp(m.Memory(), "abc\0\0\0z", 7));
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    EXPECT_EQ(m.Size(), 2);
}

TEST(MemoryStream, ReadBufferPastEndRaisesStreamReadError) {
    TMemoryStream m;
    m.WriteBuffer("0123456789", 10);
    m.SetPosition(8);
    char buf[4];
    try {
        m.ReadBuffer(buf, 3);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    m.SetPosition(-5);
    EXPECT_EQ(m.Read(buf, 2), 0);
}

TEST(MemoryStream, CopyFromWholeSourceStartsAtItsBeginning) {
    TMemoryStream src, dst;
    src.WriteBuffer("hello", 5);
    EXPECT_EQ(dst.CopyFrom(src, 0), 5);
    EXPECT_EQ(0, std::memcmp(dst.Memory(), "hello", 5));
    src.SetPosition(3);
    EXPECT_THROW(dst.CopyFrom(src, 4), EReadError);
}

TEST(FileStream, RoundTripAndOpenErrors) {
    auto path = std::filesystem::temp_directory_path() / "corvane-stream-test.bin";
    {
        TFileStream f(path.string(), fmCreate);
        f.WriteBuffer("data", 4);
        EXPECT_EQ(f.Size(), 4);
    }
    TMemoryStream m;
    m.LoadFromFile(path.string());
    EXPECT_EQ(m.Size(), 4);
    std::filesystem::remove(path);
    EXPECT_THROW(TFileStream("/nonexistent/dir/x", fmOpenRead), EFOpenError);
}

TEST(Format, PascalDirectives) {
    struct Case {
        const char* fmt;
        std::vector<TFormatArg> args;
        const char* want;
    } cases[] = {
        {"Type \"%s\" not supported", {std::string("TFoo")}, "Type \"TFoo\" not supported"},
        {"%d of %d", {int64_t(3), int64_t(-4)}, "3 of -4"},
        {"%5s|%-5s|", {std::string("ab"), std::string("cd")}, "   ab|cd   |"},
        {"%x", {int64_t(255)}, "FF"},
        {"100%%", {}, "100%"},
        {"%1:s %0:s", {std::string("a"), std::string("b")}, "b a"},
    };
    for (auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.want) << c.fmt;
    EXPECT_THROW(Format("%s", {}), EConvertError);
    EXPECT_THROW(Format("%d", {std::string("x")}), EConvertError);
}
