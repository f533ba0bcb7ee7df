/*
 * Tests TMemoryTable: byte-exact saves, file round trips, options and their defaults, changes to
 * definitions on open tables, auto-increment values, locating, filtering, copying from other
 * datasets, form streaming, text cutting and atomic file saves. Most tests build their table with
 * Filled or AddFriend. The restructure test uses FailingAllocation to fail each allocation of a
 * change in turn. File tests work in a directory named after the process id and remove it when
 * done.
 */
#include "FailingAllocation.h"
#include "TableTestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Sets four of the friend table's five fields; count stays null unless a test assigns it.
void AddFriend(TMemoryTable& t, const std::string& ip, const std::string& name, int status,
               const std::string& mid) {
    t.Append();
    t.FieldByName("IPstr")->SetAsString(ip);
    t.FieldByName("cname")->SetAsString(name);
    t.FieldByName("status")->SetAsInteger(status);
    t.FieldByName("mid")->SetAsString(mid);
    t.Post();
}

} // namespace

TEST(FriendList, SavedByteExactly) {
    TMemoryTable t("kbmuser");
    DefineFriendTable(t);
    t.Open();
    AddFriend(t, "10.0.0.5", "bob", 1, "10.0.0.5");
    t.Edit();
    t.FieldByName("count")->SetAsInteger(0);
    t.Post();
    std::string want = kFriendHead + Hex("01 00 00 00"
                                         "08 00 00 00 '10.0.0.5' 03 00 00 00 'bob'"
                                         "04 00 00 00 00 00 00 00  04 00 00 00 01 00 00 00"
                                         "08 00 00 00 '10.0.0.5'");
    // Comparing hex texts makes a failure show where the bytes differ.
    EXPECT_EQ(ToHex(SaveBytes(t)), ToHex(want));
    EXPECT_EQ(SaveBytes(t).size(), 84u + 47u);
}

TEST(FriendList, NeverAssignedValueIsNull) {
    TMemoryTable t;
    DefineFriendTable(t);
    t.Open();
    AddFriend(t, "10.0.0.6", "阿明", 0, "aabbccddeeff");
    std::string bytes = SaveBytes(t);
    // count was never assigned: only its 4 length bytes; the nickname takes 3 bytes per character
    EXPECT_NE(bytes.find(Hex("06 00 00 00 E9 98 BF E6 98 8E 00 00 00 00 04 00 00 00 00 00 00 00")),
              std::string::npos);
    TMemoryTable u;
    LoadBytes(u, bytes);
    u.Open();
    EXPECT_TRUE(u.FieldByName("count")->IsNull());
    EXPECT_EQ(u.FieldByName("cname")->AsString(), "阿明");
    EXPECT_EQ(u.FieldByName("mid")->AsString(), "aabbccddeeff");
}

TEST(FriendList, FileRoundTripKeepsRowsAndDefinitions) {
    // The process id keeps the directory apart from those of concurrently running test processes.
    auto dir = std::filesystem::temp_directory_path() / ("corvane-table-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "friendlist.txt").string();
    TMemoryTable t("kbmuser");
    DefineFriendTable(t);
    t.Open();
    for (int i = 0; i < 3; ++i)
        AddFriend(t, "10.0.0." + std::to_string(i), "n" + std::to_string(i), 1, "m" + std::to_string(i));
    t.SaveToFile(file);
    TMemoryTable u("kbmuser");
    u.LoadFromFile(file);
    // Loading from a file leaves the table closed, so it must be opened before its rows can be
    // seen.
    EXPECT_FALSE(u.Active());
    u.Open();
    ASSERT_EQ(u.RecordCount(), 3);
    ASSERT_EQ(u.FieldDefs().Count(), 5);
    EXPECT_TRUE(u.Locate("mid", "m1"));
    // The field was defined as "IPstr"; the lookup ignores ASCII case.
    EXPECT_EQ(u.FieldByName("Ipstr")->AsString(), "10.0.0.1");
    EXPECT_EQ(u.FieldByName("status")->AsInteger(), 1);
    std::filesystem::remove_all(dir);
}

namespace {

// Defines n (integer) and s (string of 10), opens the table and appends rows with n = 1..rows and
// s = "r1".."r<rows>". It returns the table so the call can be passed straight on.
TMemoryTable& Filled(TMemoryTable& t, int rows) {
    t.FieldDefs().Add("n", ftInteger);
    t.FieldDefs().Add("s", ftString, 10);
    t.Open();
    for (int i = 1; i <= rows; ++i) {
        t.Append();
        t.FieldByName("n")->SetAsInteger(i);
        t.FieldByName("s")->SetAsString("r" + std::to_string(i));
        t.Post();
    }
    return t;
}

} // namespace

TEST(MemoryTable, DefaultsAndOptions) {
    TMemoryTable t;
    EXPECT_EQ(t.Options().Value(), 11);
    EXPECT_EQ(t.DefaultSortType, stCaseSensitive);
    EXPECT_FALSE(t.ReadOnly);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.RecordCount(), 0);
}

TEST(MemoryTable, PersistentDataSurvivesCloseWithoutItRecordsGo) {
    for (bool persistent : {true, false}) {
        SCOPED_TRACE(persistent);
        TMemoryTable t;
        // Replaces the whole option set with voStored alone, so voPersistentData is no longer set.
        if (!persistent)
            t.SetOptions({voStored});
        Filled(t, 3);
        t.Close();
        // A closed table reports no records in either case.
        EXPECT_EQ(t.RecordCount(), 0); // closed
        t.Open();
        EXPECT_EQ(t.RecordCount(), persistent ? 3 : 0);
    }
}

TEST(MemoryTable, ClearCancelsAnInsertAndLeavesAnOpenEmptyTable) {
    TMemoryTable t;
    Filled(t, 2);
    t.Append();
    // Clear is called while an appended record is still pending; the table stays open, with the
    // insert dropped.
    t.Clear();
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.FieldDefs().Count(), 2);
    // closed: only the store is emptied
    TMemoryTable u;
    Filled(u, 2);
    u.Close();
    u.Clear();
    EXPECT_FALSE(u.Active());
    u.Open();
    EXPECT_EQ(u.RecordCount(), 0);
}

TEST(MemoryTable, DefinitionCorrections) {
    TMemoryTable t;
    t.FieldDefs().Add("u", ftUnknown);
    t.FieldDefs().Add("g", ftGuid, 10);
    // An unknown type is corrected to a string of 20 when it is added, and a Guid always gets size
    // 38, whatever size was given.
    EXPECT_EQ(t.FieldDefs()[0].DataType(), ftString);
    EXPECT_EQ(t.FieldDefs()[0].Size(), 20);
    EXPECT_EQ(t.FieldDefs()[1].Size(), 38);
}

TEST(MemoryTable, NewDefinitionOnAFilledOpenTableKeepsTheRows) {
    for (bool persistent : {false, true}) { // closing for the change keeps them also without voPersistentData
        SCOPED_TRACE(persistent);
        TMemoryTable u;
        if (!persistent)
            u.SetOptions({voStored});
        Filled(u, 3);
        // Adding a field to an open, filled table keeps its three rows, with or without
        // voPersistentData.
        u.AddField("extra", ftString, 5);
        ASSERT_EQ(u.RecordCount(), 3);
    }
    TMemoryTable t;
    Filled(t, 3);
    t.AddField("extra", ftString, 5);
    EXPECT_TRUE(t.Active());
    ASSERT_EQ(t.RecordCount(), 3);
    t.Last();
    EXPECT_EQ(t.FieldByName("s")->AsString(), "r3");
    EXPECT_TRUE(t.FieldByName("extra")->IsNull());
    // a removed definition drops only its values; a changed type converts them
    t.DeleteField("s");
    // Changing n to a string converts its stored values, so 1 reads back as "1".
    t.FieldDefs()[0].SetDataType(ftString);
    t.First();
    EXPECT_EQ(t.FieldByName("n")->AsString(), "1");
    EXPECT_EQ(t.FieldByName("n")->DataType(), ftString);
    EXPECT_EQ(t.FindField("s"), nullptr);
    EXPECT_THROW(t.DeleteField("nope"), EDatabaseError);
}

namespace {

// The layout and records of a table, as the record store holds them.
struct Stored {
    // The name, type and size of each column, in store order.
    std::vector<std::tuple<std::string, TFieldType, int>> columns;
    // The raw record bytes, so that any change to the stored data shows up in the comparison.
    std::vector<std::string> records;
    bool operator==(const Stored&) const = default;
};

Stored StoredOf(TMemoryTable& t) {
    Stored s;
    for (const TMemoryColumn& c : t.Data().Columns)
        s.columns.emplace_back(c.Name, c.DataType, c.Size);
    s.records.assign(t.Data().Records.begin(), t.Data().Records.end());
    return s;
}

} // namespace

TEST(MemoryTable, FailedRestructureKeepsTheLayoutAndTheRecords) {
    // Each change alters the stored layout or records, as the check at the first stage of the loop
    // below requires.
    const std::vector<std::pair<const char*, std::function<void(TMemoryTable&)>>> changes = {
        {"type", [](TMemoryTable& t) { t.FieldDefs()[0].SetDataType(ftString); }},
        {"size", [](TMemoryTable& t) { t.FieldDefs()[1].SetSize(1); }},
        {"added", [](TMemoryTable& t) { t.AddField("extra", ftInteger); }},
        {"deleted", [](TMemoryTable& t) { t.DeleteField("s"); }},
    };
    for (const auto& [name, change] : changes) {
        TMemoryTable done;
        // The before and after states come from a separate table, so the runs under failing
        // allocations have something to be compared with.
        const Stored before = StoredOf(Filled(done, 3));
        change(done);
        const Stored after = StoredOf(done);
        ASSERT_NE(before, after) << name;
        // An allocation fails at every step in turn, until the change goes through: the store holds
        // either the old layout and records or the new ones, never new columns over old records.
        for (long step = 0;; ++step) {
            TMemoryTable t;
            Filled(t, 3);
            // Armed only after Filled, so that building the table is never what fails.
            FailAllocationAfter(step);
            try {
                change(t);
            } catch (const std::bad_alloc&) {
            }
            // Disarmed before StoredOf, whose own allocations must succeed; AllocationFailed still
            // reports whether the failure fired.
            FailAllocationAfter(-1);
            const Stored now = StoredOf(t);
            EXPECT_TRUE(now == before || now == after) << name << " step " << step;
            // The armed failure never fired, so every allocation succeeded and the change must be
            // complete.
            if (!AllocationFailed()) {
                EXPECT_EQ(now, after) << name;
                EXPECT_TRUE(t.Active()) << name;
                break;
            }
        }
    }
}

TEST(MemoryTable, AutoIncrement) {
    TMemoryTable t;
    t.FieldDefs().Add("id", ftAutoInc);
    t.FieldDefs().Add("x", ftInteger);
    t.Open();
    auto* id = dynamic_cast<TMemoryAutoIncField*>(t.FieldByName("id"));
    ASSERT_NE(id, nullptr);
    std::vector<int> got;
    for (int i = 0; i < 2; ++i) {
        t.Append();
        got.push_back(t.FieldByName("id")->AsInteger());
        t.Post();
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    t.Edit();
    // After ids 1 and 2 the next value is 3; setting an id to it moves the next value on to 4.
    id->SetAsInteger(3); // the next value itself: the next is the one after it
    t.Post();
    t.Append();
    EXPECT_EQ(id->AsInteger(), 4);
    t.Cancel();
    t.Edit();
    id->SetAsInteger(10); // as loading a stream does
    t.Post();
    t.Append();
    EXPECT_EQ(id->AsInteger(), 11);
    t.Cancel();

    TMemoryTable u;
    u.FieldDefs().Add("id", ftAutoInc);
    u.Open();
    auto* f = dynamic_cast<TMemoryAutoIncField*>(u.FieldByName("id"));
    f->SetInitialValue(5);
    u.Append();
    EXPECT_EQ(f->AsInteger(), 5);
    f->SetAsInteger(100); // no catching up unless the initial value is -1
    u.Post();
    // The next value was 5 when it was taken, so posting moves it to 6; the assigned 100 is
    // ignored.
    EXPECT_EQ(f->CurrentValue, 6);
    f->SetInitialValue(-1); // back to the default: the next is 1
    EXPECT_EQ(f->CurrentValue, 1);
    // With the next value at 1 and a step of 2, the first append takes 1 and the second 3.
    f->Increment = 2;
    u.Append();
    u.Post();
    u.Append();
    EXPECT_EQ(f->AsInteger(), 3);
    u.Cancel();
}

TEST(MemoryTable, UnsupportedTypeIsRefused) {
    TMemoryTable t;
    try {
        // AddField refuses an unsupported type straight away, with the full list of valid types in
        // its message.
        t.AddField("f", ftFixedChar, 5);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message,
                  "Field type is not supported by TMemoryTable. \rValid types is String, WideString, "
                  "Smallint, Integer, Word, Boolean, Largeint, Float, Currency, Date, Time, DateTime, "
                  "Blob, Memo, Guid, Bcd, FmtBcd, Bytes, VarBytes, Variant");
    }
    // FieldDefs().Add accepts the type; the refusal comes only at Open, and the table stays
    // closed.
    t.FieldDefs().Add("g", ftGraphic);
    EXPECT_THROW(t.Open(), EDatabaseError);
    EXPECT_FALSE(t.Active());
}

TEST(MemoryTable, FieldNamesIgnoreAsciiCase) {
    TMemoryTable t("kbmuser");
    DefineFriendTable(t);
    t.Open();
    EXPECT_EQ(t.FieldByName("Ipstr"), t.FieldByName("IPSTR"));
    try {
        t.FieldByName("nick");
        FAIL();
    } catch (const EDatabaseError& e) {
        // The message is prefixed with the table's name.
        EXPECT_EQ(e.Message, "kbmuser: Field 'nick' not found");
    }
}

TEST(MemoryTable, LocateIsExactAndCaseSensitive) {
    TMemoryTable t;
    Filled(t, 5);
    EXPECT_TRUE(t.Locate("s", Variant("r3")));
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 3);
    // A failed Locate leaves the cursor where it was.
    EXPECT_FALSE(t.Locate("s", Variant("R4")));
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 3); // not moved
    EXPECT_TRUE(t.Locate("s", Variant("R4"), loCaseInsensitive));
    EXPECT_TRUE(t.Locate("n", Variant(int32_t(5))));
    // Several fields are joined by ";" and matched against the values in order.
    EXPECT_TRUE(t.Locate("n;s", std::vector<Variant>{int32_t(2), "r2"}));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.Lookup("n", Variant(int32_t(4)), "s").AsString(), "r4");
    // No match gives a null value rather than an error.
    EXPECT_TRUE(t.Lookup("n", Variant(int32_t(9)), "s").IsNull());
}

TEST(MemoryTable, FilterLimitsRowsCountAndSavedRecords) {
    TMemoryTable t;
    Filled(t, 6);
    // Keeps even n, so of the six rows only 2, 4 and 6 stay visible.
    t.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("n")->AsInteger() % 2 == 0; };
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 3);
    std::vector<int> seen;
    for (t.First(); !t.Eof(); t.Next())
        seen.push_back(t.FieldByName("n")->AsInteger());
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 6}));
    TMemoryTable visible;
    // Assign copies only the rows the filter lets through.
    visible.Assign(t);
    visible.Open();
    EXPECT_EQ(visible.RecordCount(), 3);
    EXPECT_EQ(visible.FieldDefs().Count(), 2);
    EXPECT_EQ(visible.FieldByName("s")->AsString(), "r2");
    TMemoryTable all;
    // Saved with these two flags, all six rows are written, including those the filter hides.
    LoadBytes(all, SaveBytes(t, true, true));
    all.Open();
    EXPECT_EQ(all.RecordCount(), 6);
}

TEST(MemoryTable, StoredDataAndDeferredActive) {
    TMemoryTable t("vt_chatlist");
    t.BeginFormRead();
    // During a form read, activation is deferred: it is only recorded, and Loaded performs it.
    t.SetActive(true);
    EXPECT_FALSE(t.Active());
    EXPECT_TRUE(t.StreamedActive());
    TMemoryTable src;
    Filled(src, 2);
    TMemoryStream data;
    src.WriteData(data);
    data.SetPosition(0);
    t.FieldDefs().Add("s", ftString, 10); // the form's own definitions: the stored values go by name
    t.FieldDefs().Add("extra", ftInteger);
    t.FieldDefs().Add("more", ftInteger);
    t.ReadData(data);
    t.Loaded();
    EXPECT_TRUE(t.Active());
    EXPECT_FALSE(t.StreamedActive());
    EXPECT_EQ(t.RecordCount(), 2);
    // The form's three definitions stay; the stored data does not replace them.
    EXPECT_EQ(t.FieldDefs().Count(), 3);
    EXPECT_EQ(t.FieldByName("s")->AsString(), "r1");
}

TEST(MemoryTable, AssignDataSetCopiesDefinitionsAndRecords) {
    TMemoryTable src("src");
    Filled(src, 3);
    src.SetRecNo(2);
    TMemoryTable dst;
    dst.AssignDataSet(src);
    // The copy leaves the source's position where it was.
    EXPECT_EQ(src.RecNo(), 2);
    // A destination that was closed stays closed after the copy.
    EXPECT_FALSE(dst.Active());
    dst.Open();
    ASSERT_EQ(dst.RecordCount(), 3);
    dst.Last();
    EXPECT_EQ(dst.FieldByName("s")->AsString(), "r3");
}

// The definitions built from another dataset's fields: the large-object types of other engines map to
// the table's own, unsupported types are left out (or refused without voSkipUnSupportedFieldTypes), and
// each definition carries the field's required flag, the table's read-only one, the source definition's
// fixed one and a decimal's precision.
TEST(MemoryTable, AssignDataSetBuildsDefinitionsFromTheSourceFields) {
    TMemoryTable src("src");
    src.FieldDefs().Add("fx", ftString, 4).SetAttributes(faFixed);
    auto add = [&](const char* name, TFieldType type, int size = 0) {
        return src.AddPersistentField(std::make_unique<TField>(&src, name, type, size));
    };
    add("ob", ftOraBlob);
    add("oc", ftOraClob);
    add("fc", ftFixedChar, 4);
    add("fx", ftString, 4)->Required = true;
    add("d", ftBCD, 2)->SetPrecision(12);
    add("l", ftLargeint)->SetPrecision(5);
    TMemoryTable dst("dst");
    dst.ReadOnly = true;
    dst.AssignDataSet(src);
    const TFieldDefs& d = dst.FieldDefs();
    // Of the six persistent fields, the fixed-char field is left out as unsupported, leaving five.
    ASSERT_EQ(d.Count(), 5);
    EXPECT_EQ(d[0].DataType(), ftBlob);
    EXPECT_EQ(d[1].DataType(), ftMemo);
    EXPECT_EQ(d[2].Name(), "fx");
    // faFixed comes from the source definition "fx", faRequired from the field, and faReadonly
    // from the destination table.
    EXPECT_EQ(d[2].Attributes(), uint32_t(faFixed | faRequired | faReadonly));
    EXPECT_EQ(d[3].Precision(), 12);
    // Precision is carried only for the decimal field; the Largeint field's 5 is dropped.
    EXPECT_EQ(d[4].Precision(), 0);
    TMemoryTableOptions o = dst.Options();
    // Without the skip option, the same source is refused as a whole.
    o.Exclude(voSkipUnSupportedFieldTypes);
    dst.SetOptions(o);
    try {
        dst.AssignDataSet(src);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message, TMemoryTable::UnsupportedTypeText());
    }
}

// Records are copied value by value; a null stays null, and the open table's fields keep their flags.
TEST(MemoryTable, AssignDataSetCopiesNullsAndKeepsTheFieldFlags) {
    TMemoryTable src("src");
    src.FieldDefs().Add("n", ftLargeint);
    src.FieldDefs().Add("s", ftString, 10, true);
    src.Open();
    src.Append();
    src.FieldByName("s")->SetAsString("x");
    src.Post();
    TMemoryTable dst("dst");
    dst.FieldDefs().Add("old", ftInteger);
    dst.Open();
    // An open destination stays open, with the source's definitions and records replacing its own.
    dst.AssignDataSet(src);
    ASSERT_TRUE(dst.Active());
    ASSERT_EQ(dst.RecordCount(), 1);
    EXPECT_TRUE(dst.FieldByName("n")->IsNull());
    EXPECT_EQ(dst.FieldByName("s")->AsString(), "x");
    EXPECT_TRUE(dst.FieldByName("s")->Required);
}

TEST(MemoryTable, DeleteFieldsRemovesDefinitionsAndPersistentFields) {
    TMemoryTable t;
    t.FieldDefs().Add("a", ftInteger);
    // A persistent field as well as a definition, so that DeleteFields is seen to clear both.
    t.AddPersistentField(std::make_unique<TField>(&t, "a", ftInteger));
    t.DeleteFields();
    EXPECT_EQ(t.FieldDefs().Count(), 0);
    EXPECT_EQ(t.FieldCount(), 0);
}

// Without voStored the form keeps no data: nothing is written and what is read is ignored. A table whose
// form says it is active opens in Loaded also without stored data.
TEST(MemoryTable, StoredDataOnlyWithVoStored) {
    TMemoryTable src;
    Filled(src, 2);
    TMemoryStream data;
    src.SetOptions({voPersistentData});
    src.WriteData(data);
    // With only voPersistentData, WriteData writes nothing.
    EXPECT_EQ(data.Size(), 0);
    src.SetOptions({voPersistentData, voStored});
    src.WriteData(data);
    ASSERT_GT(data.Size(), 0);
    data.SetPosition(0);
    TMemoryTable t;
    t.SetOptions({voPersistentData});
    t.FieldDefs().Add("n", ftInteger);
    t.FieldDefs().Add("s", ftString, 10);
    t.BeginFormRead();
    t.SetActive(true);
    // t lacks voStored, so the data is ignored, yet the deferred activation still opens the table.
    t.ReadData(data);
    t.Loaded();
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.RecordCount(), 0);
}

// A text of Size bytes is kept whole, a longer one cut at Size bytes on a character boundary, whether it
// is assigned, read from a stream (straight or by name) or from a rowset.
TEST(MemoryTable, TextsAreCutOnACharacterAtTheirSize) {
    // Sizes are in bytes: "a" followed by a 3-byte character fills exactly 4 bytes and is kept,
    // while "ab" followed by the same character needs 5, and cutting at 4 would split the
    // character, so "ab" is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"abcd", "abcd"}, {"abcde", "abcd"}, {"a\xE9\x98\xBF", "a\xE9\x98\xBF"}, {"ab\xE9\x98\xBF", "ab"}};
    for (const auto& [given, kept] : cases) {
        SCOPED_TRACE(given);
        TMemoryTable t;
        t.FieldDefs().Add("s", ftString, 4);
        t.Open();
        t.Append();
        t.FieldByName("s")->SetAsString(given);
        t.Post();
        EXPECT_EQ(t.FieldByName("s")->AsString(), kept);
        std::string stream = Hex("04 00 01 00 01 00 's' 01 00 04 00 00 00 00 00 00 00 01 00 00 00");
        // A 4-byte length whose low byte is the text's size, followed by the text.
        stream += std::string(1, char(given.size())) + std::string(3, '\0') + given;
        for (bool byName : {false, true}) {
            TMemoryTable u;
            // "other" comes before "s", so reading by name has to find the column away from its
            // position in the stream.
            u.FieldDefs().Add("other", ftInteger);
            u.FieldDefs().Add("s", ftString, 4);
            LoadBytes(u, stream, !byName);
            u.Open();
            EXPECT_EQ(u.FieldByName("s")->AsString(), kept) << byName;
        }
        TMemoryTable x;
        // dt:type "string" with rs:dbtype "str" and maxLength 4 maps to a string column of size 4.
        LoadBytes(
            x, "<?xml version=\"1.0\"?><xml><s:Schema><s:AttributeType name='s'><s:datatype dt:type='string' "
               "rs:dbtype='str' dt:maxLength='4'/></s:AttributeType></s:Schema><z:row s='" +
                   given + "'/></xml>");
        x.Open();
        EXPECT_EQ(x.FieldByName("s")->AsString(), kept);
    }
}

// Every write of a save is checked: a file that can grow no further fails the save, and the old file
// stays as it was, with no temporary left beside it.
TEST(MemoryTable, AWriteThatFailsFailsTheSaveAndKeepsTheOldFile) {
    auto dir = std::filesystem::temp_directory_path() / ("corvane-full-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "friendlist.txt").string();
    { std::ofstream(file) << "old"; }
    TMemoryTable t;
    Filled(t, 100);
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 64; // bytes any file of this process may hold
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        t.SaveToFile(file);
    } catch (const EStreamError&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(failed);
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old");
    // Only the old target is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    std::filesystem::remove_all(dir);
}

TEST(MemoryTable, ReadOnlyRefusesEdits) {
    TMemoryTable t;
    Filled(t, 1);
    // The flag is set on a table that is already open, and it still blocks both editing and
    // appending.
    t.ReadOnly = true;
    EXPECT_THROW(t.Edit(), EDatabaseError);
    EXPECT_THROW(t.Append(), EDatabaseError);
}

TEST(MemoryTable, SaveToFileIsAtomic) {
    auto dir = std::filesystem::temp_directory_path() / ("corvane-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "friendlist.txt").string();
    { std::ofstream(file) << "old"; }
    TMemoryTable t;
    Filled(t, 3);
    // Throwing from the first progress report above zero aborts the save partway through.
    t.OnProgress = [](TMemoryTable&, int p) {
        if (p > 0)
            throw EWriteError();
    };
    EXPECT_THROW(t.SaveToFile(file), EWriteError);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporary left
    // A target in a directory that does not exist fails the save.
    EXPECT_THROW(t.SaveToFile((dir / "missing" / "f.txt").string()), Exception);
    t.OnProgress = nullptr;
    t.SaveToFile(file);
    TMemoryTable u;
    u.LoadFromFile(file);
    u.Open();
    EXPECT_EQ(u.RecordCount(), 3);
    // A file that does not exist fails the load with EFOpenError.
    EXPECT_THROW(u.LoadFromFile((dir / "none").string()), EFOpenError);
    std::filesystem::remove_all(dir);
}

TEST(MemoryTable, SaveToFileNeverWritesThroughALinkBesideTheTarget) {
    auto dir = std::filesystem::temp_directory_path() / ("corvane-links-" + std::to_string(::getpid()));
    // Starts from an empty directory, so the entry count checked below is exact.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "friendlist.txt").string(), victim = (dir / "victim").string();
    { std::ofstream(victim) << "victim"; }
    // Links at names a temporary beside the target could take: the target's name with a counter.
    for (int n = 0; n < 64; ++n)
        std::filesystem::create_symlink(victim,
                                        file + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(n));
    TMemoryTable t;
    Filled(t, 2);
    t.SaveToFile(file);
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "victim");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    TMemoryTable u;
    u.LoadFromFile(file);
    u.Open();
    EXPECT_EQ(u.RecordCount(), 2);
    // 66 entries: the target, the victim, and the 64 links.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 66); // target, victim, links
    // A new file is rw-r--r--; a replaced one keeps its permissions.
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(file).permissions(), perms(0644));
    // Narrowed to owner-only, so the next save shows whether a replaced file keeps its
    // permissions.
    std::filesystem::permissions(file, perms(0600));
    t.SaveToFile(file);
    EXPECT_EQ(std::filesystem::status(file).permissions(), perms(0600));
    std::filesystem::remove_all(dir);
}
