/*
 * Tests the stream classes and Format from Classes.h. TMemoryStream is driven through growth,
 * gaps, reads past the end, copying and capacity changes across the size where large blocks begin.
 * It is also given borrowed memory that must be copied before any change. TSegmentStream joins
 * pieces of its own with memory shared from another TMemoryStream and is read across their joins.
 * TFileStream is written, reloaded and opened at a missing path, and Format is checked against
 * Pascal-style directives and its errors.
 */
#include "Classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

TEST(MemoryStream, WritesGrowAndSeekPastEndFillsGapWithZeros) {
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    // Position 6 lies past the 3 bytes written; the write there fills bytes 3 to 5 with zeros,
    // giving size 7.
    m.SetPosition(6);
    m.WriteBuffer("z", 1);
    ASSERT_EQ(m.Size(), 7);
    EXPECT_EQ(0, std::memcmp(m.Memory(), "abc\0\0\0z", 7));
    // Cutting the size to 2 also pulls the position back from 7 to 2.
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
        // Only 2 of the 3 bytes asked for remain after position 8, so ReadBuffer throws instead of
        // returning a short read.
        m.ReadBuffer(buf, 3);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    // A negative position is accepted; Read from there returns 0.
    m.SetPosition(-5);
    EXPECT_EQ(m.Read(buf, 2), 0);
}

TEST(MemoryStream, CopyFromWholeSourceStartsAtItsBeginning) {
    TMemoryStream src, dst;
    src.WriteBuffer("hello", 5);
    // A count of 0 copies the whole source from its beginning, whatever its position.
    EXPECT_EQ(dst.CopyFrom(src, 0), 5);
    EXPECT_EQ(0, std::memcmp(dst.Memory(), "hello", 5));
    src.SetPosition(3);
    // With a count, copying starts at the source's position: 4 asked at 3 of 5 leaves only 2, so
    // it throws.
    EXPECT_THROW(dst.CopyFrom(src, 4), EReadError);
}

namespace {

// Byte i is (7i + i/4096) mod 251, so each 4096-byte block is shifted from the one before. Byte
// 4096 is 59, not the 58 a plain 7i cycle would give, so a block copied to the wrong place shows
// up.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + i / 4096) % 251);
    return s;
}

} // namespace

TEST(MemoryStream, ContentsSurviveCapacitiesBetweenHeapAndLargeBlocks) {
    // Large blocks start at 4 MiB: cross the line both ways and grow and shrink on each side.
    const std::string bytes = pattern(size_t(9) << 20);
    TMemoryStream m;
    int64_t kept = 0;
    for (int64_t capacity : {int64_t(1000), int64_t(5) << 20, int64_t(9) << 20, int64_t(6) << 20,
                             int64_t(3000), int64_t(12) << 20, int64_t(0), int64_t(2) << 20}) {
        // The size is cut first so SetCapacity never goes below it here; a capacity under the size
        // is tested separately below.
        const int64_t size = std::min(kept, capacity);
        m.SetSize(size);
        m.SetCapacity(capacity);
        ASSERT_EQ(m.Capacity(), capacity);
        if (size > 0)
            EXPECT_EQ(0, std::memcmp(m.Memory(), bytes.data(), size_t(size))) << capacity;
        // Refill to the new capacity: every byte of the block is writable.
        m.SetPosition(size);
        // Writes up to the new capacity but no further than the 9 MiB pattern, so at 12 MiB three
        // MiB stay unused; kept then becomes the next round's size.
        m.WriteBuffer(bytes.data() + size, std::min<int64_t>(capacity, int64_t(bytes.size())) - size);
        kept = m.Size();
        if (kept > 0)
            EXPECT_EQ(0, std::memcmp(m.Memory(), bytes.data(), size_t(kept))) << capacity;
    }
}

TEST(MemoryStream, CopyFromAMemoryStreamTakesItsBytesFromWhereItStands) {
    const std::string bytes = pattern(300000);
    TMemoryStream src, dst;
    src.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    src.SetPosition(1000);
    // Copying with a count starts at the source's position 1000 and moves it on by the count.
    EXPECT_EQ(dst.CopyFrom(src, 250000), 250000);
    EXPECT_EQ(src.Position(), 251000);
    EXPECT_EQ(0, std::memcmp(dst.Memory(), bytes.data() + 1000, 250000));
    // Only 49,000 bytes remain after 251,000 of 300,000, so asking for 50,001 throws.
    EXPECT_THROW(dst.CopyFrom(src, 50001), EReadError);
}

TEST(MemoryStream, BorrowedBytesAreReadInPlaceAndCopiedBeforeAnyChange) {
    const std::string original = "borrowed bytes";
    const auto* at = reinterpret_cast<const uint8_t*>(original.data());
    struct Case {
        const char* name;
        std::function<void(TMemoryStream&)> change;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"write inside",
         [](TMemoryStream& m) {
             m.SetPosition(0);
             m.WriteBuffer("B", 1);
         },
         "Borrowed bytes"},
        {"append",
         [](TMemoryStream& m) {
             m.SetPosition(m.Size());
             m.WriteBuffer("!", 1);
         },
         "borrowed bytes!"},
        {"shrink", [](TMemoryStream& m) { m.SetSize(8); }, "borrowed"},
        {"same size", [](TMemoryStream& m) { m.SetSize(m.Size()); }, "borrowed bytes"},
        {"capacity", [](TMemoryStream& m) { m.SetCapacity(100); }, "borrowed bytes"},
        {"clear", [](TMemoryStream& m) { m.Clear(); }, ""},
        {"load",
         [](TMemoryStream& m) {
             TStringStream other("other");
             m.LoadFromStream(other);
         },
         "other"},
    };
    for (const Case& c : cases) {
        TMemoryStream m;
        m.WriteBuffer("own memory first", 16); // freed by the borrowing
        // Borrowing points Memory at the lender's bytes and resets the position to 0; reads come
        // straight from those bytes.
        m.BorrowMemory(at, int64_t(original.size()));
        EXPECT_TRUE(m.Borrowed());
        EXPECT_EQ(m.Memory(), at);
        EXPECT_EQ(m.Position(), 0);
        std::string read(original.size(), '?');
        m.ReadBuffer(read.data(), int64_t(read.size()));
        EXPECT_EQ(read, original);
        // Every kind of change, even one that keeps the same size or only sets capacity, must
        // first copy the bytes into own memory; the lender's string stays unchanged.
        c.change(m);
        EXPECT_FALSE(m.Borrowed()) << c.name;
        EXPECT_NE(m.Memory(), at) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())), c.after)
            << c.name;
        EXPECT_EQ(original, "borrowed bytes") << c.name;
    }
    TMemoryStream untouched; // never changed: nothing of the lender is freed
    untouched.BorrowMemory(at, int64_t(original.size()));
}

TEST(MemoryStream, CapacityBelowTheSizeCutsSizeAndPosition) {
    const std::string bytes = pattern(100);
    for (bool borrowed : {false, true}) {
        TMemoryStream m;
        if (borrowed)
            m.BorrowMemory(reinterpret_cast<const uint8_t*>(bytes.data()), 100);
        else
            m.WriteBuffer(bytes.data(), 100);
        m.SetPosition(60);
        // Capacity 10 under size 100 cuts the size to 10 and pulls position 60 back to it, for
        // owned and borrowed memory alike.
        m.SetCapacity(10);
        EXPECT_EQ(m.Size(), 10) << borrowed;
        EXPECT_EQ(m.Position(), 10) << borrowed;
        m.SetPosition(0);
        std::string read(100, '?');
        // ReadBuffer of 100 throws, while Read returns the 10 bytes left.
        EXPECT_THROW(m.ReadBuffer(read.data(), 100), EReadError) << borrowed;
        m.SetPosition(0);
        EXPECT_EQ(m.Read(read.data(), 100), 10) << borrowed;
        EXPECT_EQ(read.substr(0, 10), bytes.substr(0, 10)) << borrowed;
    }
}

namespace {

// "head" of its own, then "BODY" borrowed.
struct HeadAndBody {
    HeadAndBody() {
        borrowed->WriteBuffer("BODY", 4);
        s.WriteBuffer("head", 4);
        // AppendShared adds the other stream's memory as a piece instead of copying it, so the
        // tests can compare pointers.
        s.AppendShared(borrowed);
    }
    std::shared_ptr<TMemoryStream> borrowed = std::make_shared<TMemoryStream>();
    TSegmentStream s;
};

} // namespace

TEST(SegmentStream, ReadsOwnAndBorrowedPiecesInOrderWithoutCopyingTheBorrowed) {
    HeadAndBody f;
    auto& [borrowed, s] = f;
    s.WriteBuffer("tail", 4);
    EXPECT_EQ(s.Size(), 12);
    EXPECT_EQ(s.Position(), 12);
    // There are three pieces: own "head", shared "BODY" and own "tail"; the middle one points at
    // the shared stream's memory.
    auto pieces = s.Pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1].first, borrowed->Memory());
    char all[13] = {};
    s.SetPosition(0);
    s.ReadBuffer(all, 12);
    EXPECT_STREQ(all, "headBODYtail");
    char mid[5] = {};
    s.SetPosition(6);
    s.ReadBuffer(mid, 4);
    // Position 6 lies inside BODY, so this read spans the join into tail; afterwards only 2 bytes
    // remain.
    EXPECT_STREQ(mid, "DYta");
    EXPECT_EQ(s.Read(mid, 4), 2);
    EXPECT_THROW(s.ReadBuffer(mid, 1), EReadError);
}

TEST(SegmentStream, ChangesInsideGatherIntoOwnMemoryAndLeaveTheBorrowedAlone) {
    HeadAndBody f;
    auto& [borrowed, s] = f;
    s.SetPosition(4);
    // A write at 4 falls inside the shared piece, so everything collapses into one own piece and
    // "XY" replaces "BO" there, while the shared stream keeps "BODY".
    s.WriteBuffer("XY", 2);
    ASSERT_EQ(s.Pieces().size(), 1u);
    auto text = [&] {
        std::string out(size_t(s.Size()), '?');
        s.SetPosition(0);
        s.ReadBuffer(out.data(), s.Size());
        return out;
    };
    EXPECT_EQ(text(), "headXYDY");
    EXPECT_EQ(0, std::memcmp(borrowed->Memory(), "BODY", 4));
    s.SetSize(6);
    EXPECT_EQ(text(), "headXY");
    s.SetPosition(8); // past the end: the gap reads as zeros
    s.AppendShared(borrowed);
    EXPECT_EQ(text(), std::string("headXY\0\0BODY", 12));
}

TEST(FileStream, RoundTripAndOpenErrors) {
    auto path = std::filesystem::temp_directory_path() / "corvane-stream-test.bin";
    {
        // The inner scope destroys the stream, so the file is closed before it is loaded and
        // removed.
        TFileStream f(path.string(), fmCreate);
        f.WriteBuffer("data", 4);
        EXPECT_EQ(f.Size(), 4);
    }
    TMemoryStream m;
    m.LoadFromFile(path.string());
    EXPECT_EQ(m.Size(), 4);
    std::filesystem::remove(path);
    // Opening under a missing directory throws EFOpenError.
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
    // %x prints uppercase hex and %-5s pads on the right. %% is a literal percent, and "%1:s"
    // picks an argument by index, so "%1:s %0:s" swaps them.
    for (auto& c : cases)
        EXPECT_EQ(Format(c.fmt, c.args), c.want) << c.fmt;
    // A directive with no argument left, or an argument of the wrong type, throws EConvertError.
    EXPECT_THROW(Format("%s", {}), EConvertError);
    EXPECT_THROW(Format("%d", {std::string("x")}), EConvertError);
}
