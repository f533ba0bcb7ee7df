#include "FailingAllocation.h"
#include "TableTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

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
    EXPECT_FALSE(u.Active());
    u.Open();
    ASSERT_EQ(u.RecordCount(), 3);
    ASSERT_EQ(u.FieldDefs().Count(), 5);
    EXPECT_TRUE(u.Locate("mid", "m1"));
    EXPECT_EQ(u.FieldByName("Ipstr")->AsString(), "10.0.0.1");
    EXPECT_EQ(u.FieldByName("status")->AsInteger(), 1);
    std::filesystem::remove_all(dir);
}

namespace {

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
        if (!persistent)
            t.SetOptions({voStored});
        Filled(t, 3);
        t.Close();
        EXPECT_EQ(t.RecordCount(), 0); // closed
        t.Open();
        EXPECT_EQ(t.RecordCount(), persistent ? 3 : 0);
    }
}

TEST(MemoryTable, ClearCancelsAnInsertAndLeavesAnOpenEmptyTable) {
    TMemoryTable t;
    Filled(t, 2);
    t.Append();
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
    EXPECT_EQ(t.FieldDefs()[0].DataType(), ftString);
    EXPECT_EQ(t.FieldDefs()[0].Size(), 20);
    EXPECT_EQ(t.FieldDefs()[1].Size(), 38);
}

TEST(MemoryTable, NewDefinitionOnAFilledOpenTableKeepsTheRows) {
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
    std::vector<std::tuple<std::string, TFieldType, int>> columns;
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
    const std::vector<std::pair<const char*, std::function<void(TMemoryTable&)>>> changes = {
        {"type", [](TMemoryTable& t) { t.FieldDefs()[0].SetDataType(ftString); }},
        {"size", [](TMemoryTable& t) { t.FieldDefs()[1].SetSize(1); }},
        {"added", [](TMemoryTable& t) { t.AddField("extra", ftInteger); }},
        {"deleted", [](TMemoryTable& t) { t.DeleteField("s"); }},
    };
    for (const auto& [name, change] : changes) {
        TMemoryTable done;
        const Stored before = StoredOf(Filled(done, 3));
        change(done);
        const Stored after = StoredOf(done);
        ASSERT_NE(before, after) << name;
        // An allocation fails at every step in turn, until the change goes through: the store holds
        // either the old layout and records or the new ones, never new columns over old records.
        for (long step = 0;; ++step) {
            TMemoryTable t;
            Filled(t, 3);
            FailAllocationAfter(step);
            try {
                change(t);
            } catch (const std::bad_alloc&) {
            }
            FailAllocationAfter(-1);
            const Stored now = StoredOf(t);
            EXPECT_TRUE(now == before || now == after) << name << " step " << step;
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
    EXPECT_EQ(f->CurrentValue, 6);
}

TEST(MemoryTable, UnsupportedTypeIsRefused) {
    TMemoryTable t;
    try {
        t.AddField("f", ftFixedChar, 5);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message,
                  "Field type is not supported by TMemoryTable. \rValid types is String, WideString, "
                  "Smallint, Integer, Word, Boolean, Largeint, Float, Currency, Date, Time, DateTime, "
                  "Blob, Memo, Guid, Bcd, FmtBcd, Bytes, VarBytes, Variant");
    }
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
        EXPECT_EQ(e.Message, "kbmuser: Field 'nick' not found");
    }
}

TEST(MemoryTable, LocateIsExactAndCaseSensitive) {
    TMemoryTable t;
    Filled(t, 5);
    EXPECT_TRUE(t.Locate("s", Variant("r3")));
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 3);
    EXPECT_FALSE(t.Locate("s", Variant("R4")));
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 3); // not moved
    EXPECT_TRUE(t.Locate("s", Variant("R4"), loCaseInsensitive));
    EXPECT_TRUE(t.Locate("n", Variant(int32_t(5))));
    EXPECT_TRUE(t.Locate("n;s", std::vector<Variant>{int32_t(2), "r2"}));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.Lookup("n", Variant(int32_t(4)), "s").AsString(), "r4");
    EXPECT_TRUE(t.Lookup("n", Variant(int32_t(9)), "s").IsNull());
}

TEST(MemoryTable, FilterLimitsRowsCountAndSavedRecords) {
    TMemoryTable t;
    Filled(t, 6);
    t.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("n")->AsInteger() % 2 == 0; };
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 3);
    std::vector<int> seen;
    for (t.First(); !t.Eof(); t.Next())
        seen.push_back(t.FieldByName("n")->AsInteger());
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 6}));
    TMemoryTable visible;
    visible.Assign(t);
    visible.Open();
    EXPECT_EQ(visible.RecordCount(), 3);
    TMemoryTable all;
    LoadBytes(all, SaveBytes(t, true, true));
    all.Open();
    EXPECT_EQ(all.RecordCount(), 6);
}

TEST(MemoryTable, StoredDataAndDeferredActive) {
    TMemoryTable t("vt_chatlist");
    t.BeginFormRead();
    t.SetActive(true);
    EXPECT_FALSE(t.Active());
    EXPECT_TRUE(t.StreamedActive());
    TMemoryTable src;
    Filled(src, 2);
    TMemoryStream data;
    src.WriteData(data);
    data.SetPosition(0);
    t.FieldDefs().Add("n", ftInteger);
    t.FieldDefs().Add("s", ftString, 10);
    t.ReadData(data);
    t.Loaded();
    EXPECT_TRUE(t.Active());
    EXPECT_FALSE(t.StreamedActive());
    EXPECT_EQ(t.RecordCount(), 2);
}

TEST(MemoryTable, AssignDataSetCopiesDefinitionsAndRecords) {
    TMemoryTable src("src");
    Filled(src, 3);
    src.SetRecNo(2);
    TMemoryTable dst;
    dst.AssignDataSet(src);
    EXPECT_EQ(src.RecNo(), 2);
    EXPECT_FALSE(dst.Active());
    dst.Open();
    ASSERT_EQ(dst.RecordCount(), 3);
    dst.Last();
    EXPECT_EQ(dst.FieldByName("s")->AsString(), "r3");
}

TEST(MemoryTable, ReadOnlyRefusesEdits) {
    TMemoryTable t;
    Filled(t, 1);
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
    t.OnProgress = [](TMemoryTable&, int p) {
        if (p > 0)
            throw EWriteError();
    };
    EXPECT_THROW(t.SaveToFile(file), EWriteError);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporary left
    EXPECT_THROW(t.SaveToFile((dir / "missing" / "f.txt").string()), Exception);
    t.OnProgress = nullptr;
    t.SaveToFile(file);
    TMemoryTable u;
    u.LoadFromFile(file);
    u.Open();
    EXPECT_EQ(u.RecordCount(), 3);
    EXPECT_THROW(u.LoadFromFile((dir / "none").string()), EFOpenError);
    std::filesystem::remove_all(dir);
}

TEST(MemoryTable, SaveToFileNeverWritesThroughALinkBesideTheTarget) {
    auto dir = std::filesystem::temp_directory_path() / ("corvane-links-" + std::to_string(::getpid()));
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 66); // target, victim, links
    // A new file is rw-r--r--; a replaced one keeps its permissions.
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(file).permissions(), perms(0644));
    std::filesystem::permissions(file, perms(0600));
    t.SaveToFile(file);
    EXPECT_EQ(std::filesystem::status(file).permissions(), perms(0600));
    std::filesystem::remove_all(dir);
}
