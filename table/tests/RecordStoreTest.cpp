/*
 * Checks that the record store keeps every record's bytes through mixed sets, erases and inserts
 * while its garbage stays bounded, and that views of stored records outlive later growth. It also
 * builds table streams by hand and checks that they load, normalise and save back as expected.
 * headOf writes a head of column definitions, and value writes a length-prefixed value. Each test
 * compares a table's saved bytes or field values with expected ones.
 */
#include "TableTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string record(int i) {
    // Lengths vary with i: record(7) is "r7" and seven 'x's, nine bytes; the padding wraps at 50,
    // so record(50) is just "r50".
    return "r" + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x');
}

std::string le32(int32_t v) {
    // Copies the int's four bytes as they lie in memory, so these expected streams match the
    // stream's little-endian fields only on a little-endian host.
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// The head of a table stream of the given definitions (name, type, size) and no field list.
std::string headOf(std::initializer_list<std::tuple<std::string, TFieldType, int>> defs) {
    // The stream version comes first; the u16 after it is the definition count.
    std::string h = Hex("04 00");
    uint16_t n = static_cast<uint16_t>(defs.size());
    h.append(reinterpret_cast<const char*>(&n), 2);
    for (auto& [name, type, size] : defs) {
        // Each definition is a u16 name length, the name, a u16 type, a u16 size and a zero i32
        // precision.
        uint16_t len = static_cast<uint16_t>(name.size()), t = type, s = static_cast<uint16_t>(size);
        h.append(reinterpret_cast<const char*>(&len), 2);
        h += name;
        h.append(reinterpret_cast<const char*>(&t), 2);
        h.append(reinterpret_cast<const char*>(&s), 2);
        h += le32(0);
    }
    return h + Hex("00 00");
}

std::string value(std::string_view bytes) {
    // A value is an i32 length and its bytes; a null is written as le32(0) alone.
    return le32(static_cast<int32_t>(bytes.size())) + std::string(bytes);
}

} // namespace

TEST(RecordStore, EditsKeepEveryRecordAndGarbageStaysBounded) {
    TRecordStore s;
    std::vector<std::string> want;
    for (int i = 0; i < 200; ++i) {
        s.push_back(record(i));
        want.push_back(record(i));
    }
    for (int round = 0; round < 3000; ++round) {
        // 7919 steps through the indices out of order: round 1 erases 7919 % 200 = 119, and round
        // 2 inserts at 15838 % 199 = 117.
        size_t i = static_cast<size_t>(round * 7919) % want.size();
        // One set, one erase and one insert every three rounds keep the size at 199 or 200, so the
        // modulo above never divides by zero.
        switch (round % 3) {
        case 0:
            want[i] = record(round);
            s.set(i, want[i]);
            break;
        case 1:
            s.erase(i);
            want.erase(want.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        default:
            s.insert(i, record(round));
            want.insert(want.begin() + static_cast<std::ptrdiff_t>(i), record(round));
        }
        // Checked after every edit: garbage may exceed neither the live bytes nor 64 KiB,
        // whichever is larger.
        ASSERT_LE(s.GarbageBytes(), std::max<size_t>(s.LiveBytes(), 65536)) << round;
    }
    ASSERT_EQ(s.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(s[i], want[i]) << i;
    size_t live = 0;
    for (auto& w : want)
        live += w.size();
    // Live bytes count record bytes only, so they must equal the sum exactly.
    EXPECT_EQ(s.LiveBytes(), live);
}

TEST(RecordStore, ViewsOutliveLaterRecordsAndSettingFromItsOwnBytes) {
    TRecordStore s;
    s.push_back("first");
    // The view points into the store's own bytes, which the later pushes must not move.
    std::string_view first = s[0];
    for (int i = 0; i < 100000; ++i)
        s.push_back(record(i)); // many new blocks
    EXPECT_EQ(first, "first");
    // s[2] holds record(1), since slot 0 is "first" and slot 1 was record(0).
    s.set(1, s[2]); // the new copy is made before the old bytes are let go
    EXPECT_EQ(s[1], record(1));
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.LiveBytes() + s.GarbageBytes(), 0u);
}

TEST(RecordStore, ManyEditsOfATableKeepTheirValues) {
    TMemoryTable t;
    DefineFriendTable(t);
    t.Open();
    for (int i = 0; i < 50; ++i) {
        t.Append();
        t.FieldByName("count")->SetAsInteger(i);
        t.Post();
    }
    for (int round = 0; round < 2000; ++round) {
        // Record numbers are 1-based; each of the 50 records is edited 2000 / 50 = 40 times.
        t.SetRecNo(round % 50 + 1);
        t.Edit();
        t.FieldByName("cname")->SetAsString(std::string(40, char('a' + round % 26)));
        t.FieldByName("count")->SetAsInteger(t.FieldByName("count")->AsInteger() + 1);
        t.Post();
    }
    // The 2000 posts rewrite records with new 40-byte names, yet garbage must stay within 64 KiB.
    EXPECT_LE(t.Data().Records.GarbageBytes(), 65536u);
    int sum = 0;
    for (t.First(); !t.Eof(); t.Next())
        sum += t.FieldByName("count")->AsInteger();
    // The appends give 0 + 1 + ... + 49 = 1225, and each of the 2000 edits adds one.
    EXPECT_EQ(sum, 49 * 50 / 2 + 2000);
    t.SetRecNo(50);
    // Record 50 was last edited in round 1999, whose letter is 'a' + 1999 % 26 = 'x'.
    EXPECT_EQ(t.FieldByName("cname")->AsString(), std::string(40, char('a' + 1999 % 26)));
}

// A value in a stream that is not its column's stored form is stored as an assignment would; the
// record after it loads as it is.
TEST(TableStream, ValuesNotInStoredFormAreNormalisedOnLoad) {
    struct Case {
        const char* name;
        TFieldType type;
        int size;
        std::string given, stored; // value bytes (L and bytes) in the stream, and as saved again
        bool emptyToNull = false;
    } cases[] = {
        {"TextCutAtItsSize", ftString, 4, value("abcdef"), value("abcd")},
        {"TextCutOnACharacter", ftString, 4, value("阿明"), value("\xE9\x98\xBF")},
        {"TextCutAtAZero", ftString, 10, value(std::string("ab\0cd", 5)), value("ab")},
        {"TextCutAtAZeroAfterSevenBytes", ftString, 20, value(std::string("abcdefg\0xyz", 11)),
         value("abcdefg")},
        {"WideTextCutAtItsSize", ftWideString, 2, value(std::string("a\0b\0c\0", 6)),
         value(std::string("a\0b\0", 4))},
        {"WideTextCutAtAZeroUnit", ftWideString, 5, value(std::string("a\0\0\0b\0", 6)),
         value(std::string("a\0", 2))},
        {"TextAllZeros", ftString, 10, value(std::string(3, '\0')), value(std::string(1, '\0'))},
        {"EmptyTextWithEmptyToNull", ftString, 10, value(std::string(1, '\0')), le32(0), true},
        {"NegativeLength", ftString, 10, le32(-5), le32(0)},
        {"TimeOnAnotherDay", ftTime, 0, value(Hex("80 EE 36 00 01 00 00 00")),
         value(Hex("80 EE 36 00 5A 95 0A 00"))},
        {"GuidWithBytesAfterItsZero", ftGuid, 38,
         value("{00000000-0000-0000" + std::string(1, '\0') + std::string(19, 'z')),
         value("{00000000-0000-0000" + std::string(20, '\0'))},
        {"GuidWithoutZero", ftGuid, 38, value(std::string(39, 'g')),
         value(std::string(38, 'g') + std::string(1, '\0'))},
        {"MemoCutAtAZero", ftMemo, 0, value(std::string("memo\0x", 6)), value("memo")},
        {"MemoOfZerosIsNull", ftMemo, 0, value(std::string(2, '\0')), le32(0)},
        {"VarBytesCutAtTheirSize", ftVarBytes, 2, value("abc"), value("ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each stream has two columns: the case's v and an integer n.
        std::string head = headOf({{"v", c.type, c.size}, {"n", ftInteger, 0}});
        // A second value already in stored form, so only the first record is normalised and the
        // second must come back byte for byte.
        std::string after = c.type == ftGuid
                                ? value("{00000000-0000-0000-0000-00000000000B}" + std::string(1, '\0'))
                            : c.type == ftTime       ? value(Hex("00 00 00 00 5A 95 0A 00"))
                            : c.type == ftWideString ? value(std::string("z\0", 2))
                                                     : value("z");
        // Two records: (given, 1) and (after, 2).
        std::string bytes = head + le32(2) + c.given + value(le32(1)) + after + value(le32(2));
        TMemoryTable t;
        // Only this case turns an empty string into null when it is stored.
        if (c.emptyToNull) {
            TMemoryTableOptions o = t.Options();
            o.Include(voSetEmptyStrToNull);
            t.SetOptions(o);
        }
        LoadBytes(t, bytes);
        // Compared as hex so that a failure shows the differing bytes.
        EXPECT_EQ(ToHex(SaveBytes(t)),
                  ToHex(head + le32(2) + c.stored + value(le32(1)) + after + value(le32(2))));
    }
}

// Records land across the pieces the stream is read in; some need normalising, some are null.
TEST(TableStream, ManyRecordsOfMixedLengthsLoadWhole) {
    // s holds at most 8 bytes, so texts of 9 to 12 bytes are cut in the stored form.
    const std::string head = headOf({{"s", ftString, 8}, {"n", ftInteger, 0}, {"b", ftBlob, 0}});
    std::string given = head + le32(60000), stored = given;
    for (int i = 0; i < 60000; ++i) {
        // Text length and blob size cycle on different periods, giving records of many lengths; a
        // zero length is written as null.
        int len = i % 13;
        std::string text(static_cast<size_t>(len), char('a' + i % 26));
        std::string blob(static_cast<size_t>(i % 97), char(i));
        std::string s = len == 0 ? le32(0) : value(text);
        given += s + value(le32(i)) + (blob.empty() ? le32(0) : value(blob));
        stored += (len == 0 ? le32(0) : value(text.substr(0, 8))) + value(le32(i)) +
                  (blob.empty() ? le32(0) : value(blob));
    }
    ASSERT_GT(given.size(), size_t(4) << 20);
    TMemoryTable t;
    LoadBytes(t, given);
    // Compared directly rather than as hex, since the stream is several megabytes.
    EXPECT_EQ(SaveBytes(t), stored);
}

// A stream larger than one block of the store: a record reaching past the first block moves whole.
TEST(TableStream, RecordsBeyondTheFirstBlockOfTheStore) {
    const std::string head = headOf({{"n", ftInteger, 0}, {"b", ftBlob, 0}});
    const int kRecords = 23;
    // 3 MiB plus 7 bytes each; 23 of them make about 69 MiB.
    const size_t blob = (size_t(3) << 20) + 7;
    std::string bytes = head + le32(kRecords);
    // Each record adds 12 bytes besides the blob: n's length, n's value and the blob's length.
    bytes.reserve(bytes.size() + kRecords * (blob + 12));
    for (int i = 0; i < kRecords; ++i) {
        bytes += value(le32(i)) + le32(static_cast<int32_t>(blob));
        bytes.append(blob, char('A' + i));
    }
    ASSERT_GT(bytes.size(), size_t(64) << 20);
    TMemoryTable t;
    LoadBytes(t, bytes);
    // The table was closed before loading, so it is opened to browse the loaded records.
    t.Open();
    ASSERT_EQ(t.RecordCount(), kRecords);
    for (t.First(); !t.Eof(); t.Next()) {
        int i = t.FieldByName("n")->AsInteger();
        std::string b = t.FieldByName("b")->AsBytes();
        ASSERT_EQ(b.size(), blob) << i;
        // The first and last byte must both carry the record's letter.
        EXPECT_EQ(b.front(), char('A' + i));
        EXPECT_EQ(b.back(), char('A' + i));
    }
    // After the loop, RecNo stays on the last record.
    EXPECT_EQ(t.RecNo(), kRecords);
}
