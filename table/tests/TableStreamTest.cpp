#include "FailingAllocation.h"
#include "TableTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// One table of one column and one row; returns the bytes of that row's value.
struct EncodingCase {
    const char* name;
    TFieldType type;
    int size;
    int precision;
    std::function<void(TField&)> set;
    const char* valueHex; // L and bytes as saved
    std::string text;     // AsString after loading the bytes again
};

std::string headerOf(const std::string& name, TFieldType type, int size, int precision) {
    std::string h = Hex("04 00 01 00");
    h += char(name.size()) + std::string(1, '\0') + name;
    uint16_t t = type, s = static_cast<uint16_t>(size);
    h.append(reinterpret_cast<const char*>(&t), 2);
    h.append(reinterpret_cast<const char*>(&s), 2);
    h.append(reinterpret_cast<const char*>(&precision), 4);
    return h + Hex("00 00");
}

} // namespace

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encodings, SavedAndReadBack) {
    const EncodingCase& c = GetParam();
    TMemoryTable t;
    TFieldDef& d = t.FieldDefs().Add("v", c.type, c.size);
    d.SetPrecision(c.precision);
    t.Open();
    t.Append();
    c.set(*t.FieldByName("v"));
    t.Post();
    std::string bytes = SaveBytes(t);
    std::string head = headerOf("v", c.type, c.size, c.precision);
    ASSERT_EQ(ToHex(bytes.substr(0, head.size())), ToHex(head));
    EXPECT_EQ(ToHex(bytes.substr(head.size())), ToHex(Hex("01 00 00 00") + Hex(c.valueHex)));
    TMemoryTable u;
    LoadBytes(u, bytes);
    u.Open();
    EXPECT_EQ(u.FieldByName("v")->AsString(), c.text);
    EXPECT_EQ(ToHex(SaveBytes(u)), ToHex(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    PerType, Encodings,
    ::testing::Values(
        EncodingCase{"String", ftString, 10, 0, [](TField& f) { f.SetAsString("abc"); }, "03 00 00 00 'abc'",
                     "abc"},
        EncodingCase{"EmptyString", ftString, 10, 0, [](TField& f) { f.SetAsString(""); }, "01 00 00 00 00",
                     ""},
        EncodingCase{"NullString", ftString, 10, 0, [](TField& f) { f.Clear(); }, "00 00 00 00", ""},
        EncodingCase{"StringOfSize300", ftString, 300, 0, [](TField& f) { f.SetAsString("abc"); },
                     "03 00 00 00 'abc'", "abc"},
        EncodingCase{"StringCutOnCharacter", ftString, 4, 0, [](TField& f) { f.SetAsString("阿明"); },
                     "03 00 00 00 E9 98 BF", "阿"},
        EncodingCase{"WideString", ftWideString, 10, 0, [](TField& f) { f.SetAsString("ab"); },
                     "04 00 00 00 61 00 62 00", "ab"},
        EncodingCase{"EmptyWideString", ftWideString, 10, 0, [](TField& f) { f.SetAsString(""); },
                     "02 00 00 00 00 00", ""},
        EncodingCase{"Smallint", ftSmallint, 0, 0, [](TField& f) { f.SetAsInteger(-2); }, "02 00 00 00 FE FF",
                     "-2"},
        EncodingCase{"Integer", ftInteger, 0, 0, [](TField& f) { f.SetAsInteger(258); },
                     "04 00 00 00 02 01 00 00", "258"},
        EncodingCase{"Word", ftWord, 0, 0, [](TField& f) { f.SetAsInteger(65535); }, "02 00 00 00 FF FF",
                     "65535"},
        EncodingCase{"Boolean", ftBoolean, 0, 0, [](TField& f) { f.SetAsBoolean(true); }, "02 00 00 00 01 00",
                     "True"},
        EncodingCase{"Largeint", ftLargeint, 0, 0, [](TField& f) { f.SetAsLargeInt(-1); },
                     "08 00 00 00 FF FF FF FF FF FF FF FF", "-1"},
        EncodingCase{"LargeintOfPrecision10", ftLargeint, 0, 10, [](TField& f) { f.SetAsLargeInt(7); },
                     "04 00 00 00 07 00 00 00", "7"},
        EncodingCase{"Float", ftFloat, 0, 0, [](TField& f) { f.SetAsFloat(1.5); },
                     "08 00 00 00 00 00 00 00 00 00 F8 3F", "1.5"},
        EncodingCase{"Currency", ftCurrency, 0, 0, [](TField& f) { f.SetAsString("1.5"); },
                     "08 00 00 00 98 3A 00 00 00 00 00 00", "1.5"},
        EncodingCase{"Time", ftTime, 0, 0, [](TField& f) { f.SetAsString("01:00:00"); },
                     "08 00 00 00 80 EE 36 00 5A 95 0A 00", "01:00:00"},
        EncodingCase{"Date", ftDate, 0, 0, [](TField& f) { f.SetAsString("1899-12-30"); },
                     "08 00 00 00 00 00 2C 84 5D 40 CB 42", "1899-12-30"},
        EncodingCase{"Bytes", ftBytes, 3, 0, [](TField& f) { f.SetAsBytes("ab"); }, "03 00 00 00 61 62 00",
                     std::string("ab\0", 3)},
        EncodingCase{"VarBytes", ftVarBytes, 8, 0, [](TField& f) { f.SetAsBytes("ab"); }, "02 00 00 00 61 62",
                     "ab"},
        EncodingCase{"Blob", ftBlob, 0, 0, [](TField& f) { f.SetAsBytes(std::string("a\0b", 3)); },
                     "03 00 00 00 61 00 62", std::string("a\0b", 3)},
        EncodingCase{"Memo", ftMemo, 0, 0, [](TField& f) { f.SetAsString("memo"); }, "04 00 00 00 'memo'",
                     "memo"},
        EncodingCase{"WideMemo", ftWideMemo, 0, 0, [](TField& f) { f.SetAsString("é"); }, "02 00 00 00 E9 00",
                     "é"},
        EncodingCase{"Guid", ftGuid, 38, 0,
                     [](TField& f) { f.SetAsString("{00000000-0000-0000-0000-00000000000A}"); },
                     "27 00 00 00 '{00000000-0000-0000-0000-00000000000A}' 00",
                     "{00000000-0000-0000-0000-00000000000A}"},
        EncodingCase{"VariantString", ftVariant, 0, 0, [](TField& f) { f.SetAsVariant(Variant("abc")); },
                     "04 00 00 00 61 62 63 00 00 01", "abc"},
        EncodingCase{"VariantWideString", ftVariant, 0, 0,
                     [](TField& f) { f.SetAsVariant(Variant::OleStr(u"ab")); },
                     "06 00 00 00 61 00 62 00 00 00 08 00", "ab"},
        EncodingCase{"VariantShortInt", ftVariant, 0, 0,
                     [](TField& f) { f.SetAsVariant(Variant(int8_t(-1))); }, "01 00 00 00 FF 10 00", "-1"},
        EncodingCase{"VariantWord", ftVariant, 0, 0,
                     [](TField& f) { f.SetAsVariant(Variant(uint16_t(65535))); }, "02 00 00 00 FF FF 12 00",
                     "65535"},
        EncodingCase{"VariantLongWord", ftVariant, 0, 0,
                     [](TField& f) { f.SetAsVariant(Variant(uint32_t(4294967295u))); },
                     "04 00 00 00 FF FF FF FF 13 00", "4294967295"},
        EncodingCase{"VariantNull", ftVariant, 0, 0, [](TField& f) { f.SetAsVariant(Variant::Null()); },
                     "00 00 00 00", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableStream, TableWithoutDefinitionsIsTenBytes) {
    TMemoryTable t;
    EXPECT_EQ(ToHex(SaveBytes(t)), "04 00 00 00 00 00 00 00 00 00");
}

TEST(TableStream, FormDataOfTheMessengerTables) {
    TMemoryTable kbmuser("kbmuser");
    DefineFriendTable(kbmuser);
    TMemoryStream m;
    kbmuser.WriteData(m);
    EXPECT_EQ(ToHex(std::string((const char*)m.Memory(), m.Size())), ToHex(kFriendHead + Hex("00 00 00 00")));

    TMemoryTable chat("vt_chatlist");
    chat.FieldDefs().Add("IPstr", ftString, 40);
    chat.FieldDefs().Add("cname", ftString, 40);
    chat.FieldDefs().Add("status", ftString, 20);
    chat.FieldDefs().Add("mid", ftString, 40);
    EXPECT_EQ(SaveBytes(chat, false, true).size(), 69u);
}

// Each version read in both ways of loading: straight into its own definitions, and by name into a
// table's other ones. Version 3 brings the precision; a stream without it is read as version 2.
TEST(TableStream, OlderVersionsAreRead) {
    struct Case {
        const char* name;
        std::string bytes;
        int precision;
    } cases[] = {
        // version 0: no precision, no field list, u16 lengths
        {"v0",
         Hex("00 00 02 00 01 00 'a' 01 00 0A 00 01 00 'n' 03 00 00 00 01 00 00 00 02 00 'hi' 04 00 05 00 00 "
             "00"),
         0},
        // version 1: field list, u16 lengths
        {"v1",
         Hex("01 00 02 00 01 00 'a' 01 00 0A 00 01 00 'n' 03 00 00 00 00 00 01 00 00 00"
             "02 00 'hi' 04 00 05 00 00 00"),
         0},
        // version 2: no precision, i32 lengths
        {"v2",
         Hex("02 00 02 00 01 00 'a' 01 00 0A 00 01 00 'n' 03 00 00 00 00 00 01 00 00 00"
             "02 00 00 00 'hi' 04 00 00 00 05 00 00 00"),
         0},
        // version 3: precision
        {"v3",
         Hex("03 00 02 00 01 00 'a' 01 00 0A 00 00 00 00 00 01 00 'n' 03 00 00 00 09 00 00 00 00 00"
             "01 00 00 00 02 00 00 00 'hi' 04 00 00 00 05 00 00 00"),
         9},
        // version 7 reads like version 4
        {"v7",
         Hex("07 00 02 00 01 00 'a' 01 00 0A 00 00 00 00 00 01 00 'n' 03 00 00 00 09 00 00 00 00 00"
             "01 00 00 00 02 00 00 00 'hi' 04 00 00 00 05 00 00 00"),
         9},
    };
    for (auto& c : cases)
        for (bool byName : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byName ? " by name" : ""));
            TMemoryTable t;
            if (byName) {
                t.FieldDefs().Add("n", ftInteger);
                t.FieldDefs().Add("a", ftString, 10);
            }
            LoadBytes(t, c.bytes, !byName);
            t.Open();
            ASSERT_EQ(t.RecordCount(), 1);
            EXPECT_EQ(t.FieldByName("a")->AsString(), "hi");
            EXPECT_EQ(t.FieldByName("n")->AsInteger(), 5);
            if (!byName) {
                EXPECT_EQ(t.FieldDefs()[0].Size(), 10);
                EXPECT_EQ(t.FieldDefs()[1].Precision(), c.precision);
            }
        }
}

// A precision is kept for the numeric, date and decimal types, which the writer writes it for; a
// decimal's precision would otherwise be lost at every save and load.
TEST(TableStream, PrecisionIsKeptOnlyForNumericDateAndDecimalTypes) {
    const std::string s = Hex("04 00 04 00") + Def("a", ftString, 10, 5) + Def("f", ftFloat, 0, 7) +
                          Def("b", ftBCD, 4, 12) + Def("m", ftFMTBcd, 2, 40) + Hex("00 00 00 00 00 00");
    TMemoryTable t;
    LoadBytes(t, s);
    EXPECT_EQ(t.FieldDefs()[0].Precision(), 0);
    EXPECT_EQ(t.FieldDefs()[1].Precision(), 7);
    EXPECT_EQ(t.FieldDefs()[2].Precision(), 12);
    EXPECT_EQ(t.FieldDefs()[3].Precision(), 40);
    EXPECT_EQ(t.FieldDefs()[3].Size(), 2);
}

TEST(TableStream, WithoutLoadFieldsValuesGoByNameAndUnknownColumnsAreSkipped) {
    TMemoryTable src;
    src.FieldDefs().Add("a", ftString, 10);
    src.FieldDefs().Add("x", ftVariant);
    src.FieldDefs().Add("b", ftInteger);
    src.Open();
    src.Append();
    src.FieldByName("a")->SetAsString("A");
    src.FieldByName("x")->SetAsVariant(Variant("skip me"));
    src.FieldByName("b")->SetAsInteger(7);
    src.Post();
    TMemoryTable dst;
    dst.FieldDefs().Add("B", ftInteger);
    dst.FieldDefs().Add("a", ftString, 10);
    dst.FieldDefs().Add("c", ftString, 10);
    LoadBytes(dst, SaveBytes(src), false);
    dst.Open();
    ASSERT_EQ(dst.FieldDefs().Count(), 3);
    EXPECT_EQ(dst.FieldByName("a")->AsString(), "A");
    EXPECT_EQ(dst.FieldByName("b")->AsInteger(), 7);
    EXPECT_TRUE(dst.FieldByName("c")->IsNull());
}

TEST(TableStream, AutoIncFieldEntryRoundTrip) {
    TMemoryTable t;
    t.FieldDefs().Add("id", ftAutoInc);
    auto* f = static_cast<TMemoryAutoIncField*>(
        t.AddPersistentField(std::make_unique<TMemoryAutoIncField>(&t, "id")));
    f->CurrentValue = 12;
    std::string bytes = SaveBytes(t);
    EXPECT_EQ(ToHex(bytes),
              ToHex(Hex("04 00 01 00 02 00 'id' 0E 00 00 00 00 00 00 00"
                        "01 00 02 00 'id' 00 00 2B 02 01 00 0C 00 00 00 FF FF FF FF 01 00 00 00 00 00"
                        "00 00 00 00")));
    TMemoryTable u;
    LoadBytes(u, bytes);
    u.Open();
    u.Append();
    EXPECT_EQ(u.FieldByName("id")->AsInteger(), 12);
}

// Every field entry is taken with its name, kind, type and size as the writer writes them back; an
// auto-increment entry with its counters (the initial value first, so the current one stands). A lookup
// entry is read and dropped, and nothing is taken without LoadFields.
TEST(TableStream, FieldEntriesSaveAsTheyWereRead) {
    const std::string head = Hex("04 00 07 00") + Def("s", ftString, 10) + Def("w", ftWideString, 5) +
                             Def("a", ftAutoInc) + Def("b", ftAutoInc) + Def("g", ftGuid, 38) +
                             Def("l", ftString, 10) + Def("vb", ftVarBytes, 7);
    const std::string kept = Entry("s", fkData, ftString, 10) + Entry("w", fkData, ftWideString, 5) +
                             Entry("vb", fkData, ftVarBytes, 7) + NameBytes("a") + U16(fkCalculated) +
                             U16(555) + U16(1) + I32(12) + I32(5) + I32(2) + U16(0) +
                             Entry("b", fkInternalCalc, ftAutoInc) + Entry("g", fkData, ftGuid, 38);
    const std::string lookup = Entry("l", fkLookup, ftString, 10);
    TMemoryTable t("t");
    LoadBytes(t, head + U16(7) + kept + lookup + I32(0));
    ASSERT_EQ(t.FieldCount(), 6);
    EXPECT_EQ(t.FindField("l"), nullptr);
    EXPECT_EQ(t.FieldByName("s")->Size(), 10);
    EXPECT_EQ(t.FieldByName("w")->Size(), 5);
    EXPECT_EQ(t.FieldByName("vb")->Size(), 7);
    EXPECT_EQ(t.FieldByName("g")->Size(), 38);
    auto* a = dynamic_cast<TMemoryAutoIncField*>(t.FieldByName("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FieldKind(), fkCalculated);
    EXPECT_EQ(a->CurrentValue, 12);
    EXPECT_EQ(a->InitialValue(), 5);
    EXPECT_EQ(a->Increment, 2);
    EXPECT_EQ(t.FieldByName("b")->FieldKind(), fkInternalCalc);
    EXPECT_EQ(dynamic_cast<TMemoryAutoIncField*>(t.FieldByName("b")), nullptr);
    t.AddPersistentField(std::make_unique<TField>(&t, "look", ftString, 10, fkLookup)); // never written
    EXPECT_EQ(ToHex(SaveBytes(t)), ToHex(head + U16(6) + kept + I32(0)));
    EXPECT_EQ(ToHex(SaveBytes(t, false)), ToHex(head + U16(0) + I32(0)));

    TMemoryTable u("u");
    LoadBytes(u, head + U16(7) + kept + lookup + I32(0), false);
    EXPECT_EQ(u.FieldCount(), 0);
}

// A persistent field may differ from its column in size or precision (a GUID field's size and a
// large integer's precision are not in its entry): what it writes takes the column's form.
TEST(TableStream, ValuesWrittenThroughPersistentFieldsTakeTheirColumnsForm) {
    const std::string bytes = Hex("04 00 04 00") + Def("n", ftLargeint, 0, 5) + Def("g", ftGuid, 38) +
                              Def("by", ftBytes, 4) + Def("s", ftString, 3) + U16(4) +
                              Entry("n", fkData, ftLargeint) + Entry("g", fkData, ftGuid, 0) +
                              Entry("by", fkData, ftBytes, 2) + Entry("s", fkData, ftString, 10) + I32(0);
    TMemoryTable t("t");
    LoadBytes(t, bytes);
    t.Open();
    t.Append();
    t.FieldByName("n")->SetAsInteger(-7);
    t.FieldByName("g")->SetAsString("{00000000-0000-0000-0000-00000000000A}");
    t.FieldByName("by")->SetAsBytes("ab");
    t.FieldByName("s")->SetAsString("abcdef");
    t.Post();
    ExpectSavesAndLoadsAgain(t);
    TMemoryTable u("u");
    LoadBytes(u, SaveBytes(t));
    u.Open();
    EXPECT_EQ(u.FieldByName("n")->AsInteger(), -7);
    EXPECT_EQ(u.FieldByName("g")->AsString(), "{00000000-0000-0000-0000-00000000000A}");
    EXPECT_EQ(u.FieldByName("by")->AsBytes(), std::string("ab\0\0", 4));
    EXPECT_EQ(u.FieldByName("s")->AsString(), "abc");
    // a value its column cannot hold is refused
    u.Edit();
    try {
        u.FieldByName("n")->SetAsLargeInt(int64_t(1) << 31);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(
            e.what(),
            "2147483648 is not a valid value for field 'n'. The allowed range is -2147483648 to 2147483647");
    }
    u.Cancel();
}

// A persistent field of another type than its column would read the column's bytes as its own type.
TEST(TableStream, PersistentFieldOfAnotherTypeThanItsColumnIsRefusedAtOpen) {
    const std::string head =
        Hex("04 00 01 00") + Def("n", ftString, 10) + U16(1) + Entry("n", fkData, ftInteger);
    TMemoryTable t("t");
    try {
        LoadBytes(t, head + I32(1) + I32(2) + "ab");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "t: Type mismatch for field 'n', expecting: Integer actual: String");
    }
    TMemoryTable u("u");
    LoadBytes(u, head + I32(0));
    EXPECT_THROW(u.Open(), EDatabaseError);
    EXPECT_FALSE(u.Active());
}

TEST(TableStream, RepeatedFieldEntryNameIsRefused) {
    TMemoryTable t("t");
    try {
        LoadBytes(t, Hex("04 00 01 00") + Def("a", ftInteger) + U16(2) + Entry("a", fkData, ftInteger) +
                         Entry("A", fkData, ftInteger) + I32(0));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "t: Duplicate field name 'A'");
    }
    EXPECT_EQ(t.FieldCount(), 1);
}

// A loaded value moves an auto-increment field's next value past it, in steps of its increment, unless
// the field has an initial value of its own.
TEST(TableStream, LoadedValuesMoveTheAutoIncrementOn) {
    struct Case {
        const char* name;
        int32_t current, initial, increment, value, next;
    } cases[] = {
        {"EqualToTheNext", 5, -1, 1, 5, 6},
        {"BelowTheNext", 5, -1, 1, 3, 5},
        {"InSteps", 1, -1, 2, 4, 5},
        {"InitialValueSet", 5, 5, 1, 9, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryTable t;
        LoadBytes(t, Hex("04 00 01 00") + Def("id", ftAutoInc) + U16(1) + NameBytes("id") + U16(fkData) +
                         U16(555) + U16(1) + I32(c.current) + I32(c.initial) + I32(c.increment) + U16(0) +
                         I32(1) + I32(4) + I32(c.value));
        t.Open();
        t.Append();
        EXPECT_EQ(t.FieldByName("id")->AsInteger(), c.next);
        t.Cancel();
    }
}

TEST(TableStream, VariantSubtypesReadBack) {
    struct Case {
        const char* value;
        int64_t want;
    } cases[] = {{"01 00 00 00 FF 10 00", -1},
                 {"02 00 00 00 FF FF 12 00", 65535},
                 {"04 00 00 00 FF FF FF FF 13 00", 4294967295LL},
                 {"08 00 00 00 FF FF FF FF FF FF FF 7F 14 00", INT64_MAX},
                 {"02 00 00 00 FE FF 02 00", -2}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        TMemoryTable t;
        LoadBytes(t, headerOf("v", ftVariant, 0, 0) + Hex("01 00 00 00") + Hex(c.value));
        t.Open();
        EXPECT_EQ(t.FieldByName("v")->AsLargeInt(), c.want);
    }
}

TEST(TableStream, UnsupportedVariantSubtypeIsRefused) {
    TMemoryTable t;
    try {
        LoadBytes(t, headerOf("v", ftVariant, 0, 0) +
                         Hex("01 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 07 00"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Variant subtype is not supported: 7");
    }
    TMemoryTable w;
    w.FieldDefs().Add("v", ftVariant);
    w.Open();
    w.Append();
    EXPECT_THROW(w.FieldByName("v")->SetAsVariant(Variant::Date(1.0)), EDatabaseError);
}

// Eight records make halves (12.5, 37.5 ...), which round to even; reading reports before each record,
// writing after it, in both ways of loading.
TEST(TableStream, ProgressReportsHalvesToEven) {
    TMemoryTable t;
    t.FieldDefs().Add("n", ftInteger);
    t.Open();
    for (int i = 0; i < 8; ++i) {
        t.Append();
        t.FieldByName("n")->SetAsInteger(i);
        t.Post();
    }
    std::vector<int> seen;
    t.OnProgress = [&](TMemoryTable&, int p) { seen.push_back(p); };
    std::string bytes = SaveBytes(t);
    EXPECT_EQ(seen, (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 100}));
    for (bool byName : {false, true}) {
        SCOPED_TRACE(byName);
        TMemoryTable u;
        if (byName) {
            u.FieldDefs().Add("other", ftString, 5);
            u.FieldDefs().Add("n", ftInteger);
        }
        u.OnProgress = [&](TMemoryTable&, int p) { seen.push_back(p); };
        seen.clear();
        LoadBytes(u, bytes, !byName);
        EXPECT_EQ(seen, (std::vector<int>{0, 0, 12, 25, 38, 50, 62, 75, 88}));
    }
}

TEST(TableStream, FormIsToldApartByItsFirstBytes) {
    TMemoryTable t;
    try {
        LoadBytes(t, "<?x");
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    // "<abc..." is a table stream (and a short one)
    EXPECT_THROW(LoadBytes(t, "<abcdefg"), EReadError);
    // a byte-order mark and "<?xml" is an XML rowset: no schema, no rows
    LoadBytes(t, "\xEF\xBB\xBF<?xml version=\"1.0\"?><xml/>");
    EXPECT_EQ(t.FieldDefs().Count(), 0);
    // "<" and xml in any letter case, directly: an XML document (as a table stream it would be damaged)
    EXPECT_NO_THROW(LoadBytes(t, "<XmL/>"));
    EXPECT_THROW(LoadBytes(t, "<XmL>"), Exception); // an XML error: the element is not closed
}

namespace {

std::string CorpusFile(const char* name) {
    std::ifstream f(std::string(CORVANE_SOURCE_DIR) + "/fuzz/corpus/fuzz_tablestream/" + name,
                    std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

} // namespace

// A damaged stream raises the read error; the table it leaves saves bytes that load again.
TEST(TableStream, DamagedStreamsRaiseReadError) {
    const std::string v4 = Hex("04 00 01 00") + Def("n", ftInteger) + Hex("01 00");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"HugeLength", headerOf("s", ftString, 10, 0) + Hex("01 00 00 00 FF FF FF 7F 'abc'")},
        {"IntegerOfTwoBytes", headerOf("n", ftInteger, 0, 0) + Hex("01 00 00 00 02 00 00 00 01 00")},
        {"OddWideString", headerOf("w", ftWideString, 5, 0) + Hex("01 00 00 00 03 00 00 00 61 00 62")},
        {"ShortVariantWideString", headerOf("v", ftVariant, 0, 0) + Hex("01 00 00 00 01 00 00 00 61 08 00")},
        {"FixedVariantOfWrongSize",
         headerOf("v", ftVariant, 0, 0) + Hex("01 00 00 00 02 00 00 00 61 62 03 00")},
        {"MissingRecords", headerOf("n", ftInteger, 0, 0) + Hex("FF FF FF 7F 04 00 00 00 01 00 00 00")},
        // Version 3 knows no auto-increment marker: 555 there is no field type, and written back at
        // version 4 it would read as the marker.
        {"ReloadFails", CorpusFile("reload-fails")},
        {"ReloadFailsFull", CorpusFile("reload-fails-full")},
        {"MarkerBeforeVersion4", Hex("03 00 01 00") + Def("n", ftAutoInc) + Hex("01 00") + NameBytes("n") +
                                     Hex("00 00 2B 02 01 00") + I32(1) + I32(-1) + I32(1) + Hex("00 00") +
                                     I32(0)},
        {"FieldKindPastInternalCalc", v4 + Entry("n", fkInternalCalc + 1, ftInteger) + Hex("00 00 00 00")},
        {"FieldTypePastSingle", v4 + Entry("n", fkData, ftLastFieldType + 1) + Hex("00 00 00 00")},
        {"DefinitionTypePastSingle",
         Hex("04 00 01 00") + Def("n", ftLastFieldType + 1) + Hex("00 00 00 00 00 00")},
        // a definition read before the damage is kept in the form a whole load gives it
        {"GuidDefinitionBeforeTheDamage", Hex("04 00 02 00") + Def("g", ftGuid, 294) + Hex("01 00")},
        {"MarkerOfAnotherForm0", v4 + NameBytes("n") + Hex("00 00 2B 02 00 00") + I32(1) + I32(-1) + I32(1) +
                                     Hex("00 00 00 00 00 00")},
        {"MarkerOfAnotherForm2", v4 + NameBytes("n") + Hex("00 00 2B 02 02 00") + I32(1) + I32(-1) + I32(1) +
                                     Hex("00 00 00 00 00 00")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        TMemoryTable t("t");
        EXPECT_THROW(LoadBytes(t, c.bytes), EReadError);
        ExpectSavesAndLoadsAgain(t);
    }
}

// The last kind and type of their enumerations are taken, and saved as they were read.
TEST(TableStream, KindsAndTypesAtTheEndOfTheirEnumerationsAreTaken) {
    const std::string bytes = Hex("04 00 01 00") + Def("n", ftInteger) + Hex("02 00") +
                              Entry("n", fkInternalCalc, ftInteger) + Entry("x", fkData, ftLastFieldType) +
                              Hex("00 00 00 00");
    TMemoryTable t("t");
    LoadBytes(t, bytes);
    ASSERT_EQ(t.FieldCount(), 2);
    EXPECT_EQ(t.Fields(0)->FieldKind(), fkInternalCalc);
    EXPECT_EQ(t.Fields(1)->DataType(), ftLastFieldType);
    EXPECT_EQ(ToHex(SaveBytes(t)), ToHex(bytes));
    // a definition of the last type is read, and refused when the table opens
    TMemoryTable u("u");
    LoadBytes(u, Hex("04 00 01 00") + Def("s", ftLastFieldType) + Hex("00 00 00 00 00 00"));
    EXPECT_EQ(u.FieldDefs()[0].DataType(), ftLastFieldType);
    EXPECT_THROW(u.Open(), EDatabaseError);
}

// Counts, names and field sizes are 16-bit in a table stream: the largest saves and loads again, one
// more is refused before anything is written (it would be read back as another value).
TEST(TableStream, SixteenBitCountsNamesAndSizesAtTheirBound) {
    const size_t kMax = 0xFFFF;
    for (size_t n : {kMax, kMax + 1}) {
        SCOPED_TRACE(n);
        TMemoryTable defs("defs");
        defs.FieldDefs().BeginUpdate();
        for (size_t i = 0; i < n; ++i)
            defs.FieldDefs().Add("c" + std::to_string(i), ftInteger);
        defs.FieldDefs().EndUpdate();
        TMemoryTable fields("fields");
        for (size_t i = 0; i < n; ++i)
            fields.AddPersistentField(std::make_unique<TField>(&fields, "f" + std::to_string(i), ftInteger));
        TMemoryTable named("named");
        named.FieldDefs().Add(std::string(n, 'x'), ftInteger);
        TMemoryTable sized("sized");
        sized.AddPersistentField(std::make_unique<TField>(&sized, "s", ftString, static_cast<int>(n)));
        for (TMemoryTable* t : {&defs, &fields, &named, &sized}) {
            SCOPED_TRACE(t->Name);
            if (n == kMax) {
                ExpectSavesAndLoadsAgain(*t);
                continue;
            }
            TMemoryStream m;
            EXPECT_THROW(t->SaveToStream(m), EWriteError);
            EXPECT_EQ(m.Size(), 0);
        }
    }
}

// A length read from the stream is checked against the bytes that remain before anything is allocated:
// a value of all the bytes left loads, one byte more is a damaged stream, and a length or record count
// far past the end costs no memory of its size.
TEST(TableStream, LengthsAreCheckedAgainstTheBytesLeftBeforeAllocating) {
    const std::string one = headerOf("s", ftString, 10, 0) + I32(1); // one record, one String(10)
    const std::string variant = headerOf("v", ftVariant, 0, 0) + I32(1);
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"AllThatIsLeft", one + I32(3) + "abc", true},
        {"OneByteMore", one + I32(4) + "abc", false},
        {"FarPastTheEnd", one + I32(INT32_MAX) + "abc", false},
        {"VariantFarPastTheEnd", variant + I32(INT32_MAX) + "abc", false},
        {"VariantTypeMissing", variant + I32(3) + "ab" + '\0', false},
        {"RecordsFarPastTheEnd", headerOf("s", ftString, 10, 0) + I32(INT32_MAX) + I32(3) + "abc", false},
    };
    for (auto& c : cases)
        for (bool byName : {false, true}) { // straight into the columns, or by name into other ones
            SCOPED_TRACE(std::string(c.name) + (byName ? " by name" : ""));
            TMemoryTable t;
            if (byName) {
                t.FieldDefs().Add("other", ftInteger);
                t.FieldDefs().Add("s", ftString, 10);
                t.FieldDefs().Add("v", ftVariant);
            }
            LargestAllocationSinceLastCall();
            if (c.loads)
                EXPECT_NO_THROW(LoadBytes(t, c.bytes, !byName));
            else
                EXPECT_THROW(LoadBytes(t, c.bytes, !byName), EReadError);
            EXPECT_LT(LargestAllocationSinceLastCall(), size_t(1) << 20);
        }
}

// Loading leaves an open table open on its first record and closes a closed one again (its records
// kept), also when the stream holds none; a closed table that would lose its records by closing, or one
// whose opening waits for its form, stays open. Saving changes neither state nor place.
TEST(TableStream, LoadAndSaveLeaveTheTableOpenOrClosedAsTheyFoundIt) {
    TMemoryTable src;
    src.FieldDefs().Add("n", ftInteger);
    const std::string none = SaveBytes(src);
    src.Open();
    for (int i = 1; i <= 3; ++i) {
        src.Append();
        src.FieldByName("n")->SetAsInteger(i);
        src.Post();
    }
    const std::string three = SaveBytes(src);
    const std::string rowset =
        "<?xml version=\"1.0\"?><xml><s:Schema><s:AttributeType name='n'><s:datatype "
        "dt:type='int' dt:maxLength='4'/></s:AttributeType></s:Schema><z:row n='1'/></xml>";
    struct Case {
        const char* name;
        std::function<void(TMemoryTable&)> before;
        std::string bytes;
        bool open;
        int rows;
    } cases[] = {
        {"Closed", [](TMemoryTable&) {}, three, false, 3},
        {"ClosedRowset", [](TMemoryTable&) {}, rowset, false, 1},
        {"Open", [](TMemoryTable& t) { t.Open(); }, three, true, 3},
        {"OpenOnAStreamWithoutRecords", [](TMemoryTable& t) { t.Open(); }, none, true, 0},
        {"ClosedWithoutPersistentData", [](TMemoryTable& t) { t.SetOptions({voStored}); }, three, true, 3},
        {"OpeningWaitsForTheForm",
         [](TMemoryTable& t) {
             t.BeginFormRead();
             t.SetActive(true);
         },
         three, true, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryTable t;
        t.FieldDefs().Add("n", ftInteger);
        c.before(t);
        LoadBytes(t, c.bytes);
        ASSERT_EQ(t.Active(), c.open);
        if (c.open) {
            EXPECT_EQ(t.State(), dsBrowse);
            EXPECT_EQ(t.RecNo(), c.rows > 0 ? 1 : 0);
            EXPECT_EQ(t.RecordCount(), c.rows);
            if (c.rows > 1) {
                t.SetRecNo(2);
                SaveBytes(t);
                EXPECT_EQ(t.RecNo(), 2);
                EXPECT_TRUE(t.Active());
            }
        } else {
            SaveBytes(t);
            EXPECT_FALSE(t.Active());
            t.Open();
            EXPECT_EQ(t.RecordCount(), c.rows);
        }
    }
}

// A closed table saves every column, as opening it for the save would give every definition a field;
// an open one with persistent fields writes null for a definition without a field. Persistent fields
// bind to their columns by name, in whatever order they stand.
TEST(TableStream, PersistentFieldsAndTheColumnsTheyWrite) {
    const std::string head = Hex("04 00 02 00") + Def("a", ftInteger) + Def("b", ftInteger);
    TMemoryTable t;
    LoadBytes(t, head + U16(0) + I32(1) + I32(4) + I32(1) + I32(4) + I32(2));
    t.AddPersistentField(std::make_unique<TField>(&t, "a", ftInteger));
    const std::string withA = head + U16(1) + Entry("a", fkData, ftInteger) + I32(1) + I32(4) + I32(1);
    EXPECT_EQ(ToHex(SaveBytes(t)), ToHex(withA + I32(4) + I32(2)));
    t.Open();
    EXPECT_EQ(ToHex(SaveBytes(t)), ToHex(withA + I32(0)));

    TMemoryTable u;
    LoadBytes(u, head + U16(2) + Entry("b", fkData, ftInteger) + Entry("a", fkData, ftInteger) + I32(1) +
                     I32(4) + I32(1) + I32(4) + I32(2));
    u.Open();
    EXPECT_EQ(u.FieldByName("a")->AsInteger(), 1);
    EXPECT_EQ(u.FieldByName("b")->AsInteger(), 2);
}

// A fixed-size value must have its size: one byte less or more is a damaged stream, in both ways of
// loading (straight into the columns, or by name into a table's other ones).
TEST(TableStream, FixedSizeValuesOfAnotherLengthAreDamaged) {
    struct Case {
        TFieldType type;
        int size, precision;
        int32_t bytes;
    } cases[] = {
        {ftSmallint, 0, 0, 2}, {ftInteger, 0, 0, 4},  {ftAutoInc, 0, 0, 4},   {ftWord, 0, 0, 2},
        {ftBoolean, 0, 0, 2},  {ftLargeint, 0, 0, 8}, {ftLargeint, 0, 10, 4}, {ftFloat, 0, 0, 8},
        {ftCurrency, 0, 0, 8}, {ftBCD, 4, 0, 8},      {ftFMTBcd, 2, 0, 34},   {ftDate, 0, 0, 8},
        {ftTime, 0, 0, 8},     {ftDateTime, 0, 0, 8}, {ftBytes, 5, 0, 5},     {ftGuid, 38, 0, 39},
    };
    for (const Case& c : cases)
        for (int32_t L : {c.bytes - 1, c.bytes, c.bytes + 1})
            for (bool byName : {false, true}) {
                SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " precision " +
                             std::to_string(c.precision) + " L " + std::to_string(L) +
                             (byName ? " by name" : ""));
                TMemoryTable t;
                if (byName) {
                    t.FieldDefs().Add("other", ftInteger);
                    t.FieldDefs().Add("v", c.type, c.size).SetPrecision(c.precision);
                }
                const std::string bytes = headerOf("v", c.type, c.size, c.precision) + I32(1) + I32(L) +
                                          std::string(size_t(L), '\0');
                if (L == c.bytes)
                    EXPECT_NO_THROW(LoadBytes(t, bytes, !byName));
                else
                    EXPECT_THROW(LoadBytes(t, bytes, !byName), EReadError);
            }
}

// A value whose length is negative holds no bytes and is null, in both ways of loading.
TEST(TableStream, NegativeLengthIsNull) {
    for (bool byName : {false, true}) {
        SCOPED_TRACE(byName);
        TMemoryTable t;
        if (byName) {
            t.FieldDefs().Add("other", ftInteger);
            t.FieldDefs().Add("s", ftString, 10);
        }
        LoadBytes(t, headerOf("s", ftString, 10, 0) + Hex("02 00 00 00 FE FF FF FF 01 00 00 00 'x'"),
                  !byName);
        t.Open();
        ASSERT_EQ(t.RecordCount(), 2);
        EXPECT_TRUE(t.FieldByName("s")->IsNull());
        t.Next();
        EXPECT_EQ(t.FieldByName("s")->AsString(), "x");
    }
}

// Two definitions of one name would share one column, and the table would save a stream it cannot read.
TEST(TableStream, RepeatedDefinitionNameIsRefusedAndKeepsTheDefinitionsBefore) {
    const std::string twoNames =
        Hex("04 00 02 00 01 00 'a' 01 00 0A 00 00 00 00 00 01 00 'A' 0C 00 00 00 00 00 00 00"
            "00 00 01 00 00 00 01 00 00 00 'x' 00 00 00 00");
    for (bool loadFields : {true, false}) {
        SCOPED_TRACE(loadFields);
        TMemoryTable t("t");
        t.FieldDefs().Add("a", ftString, 10);
        try {
            LoadBytes(t, twoNames, loadFields);
            FAIL();
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "t: Duplicate field name 'A'");
        }
        ASSERT_EQ(t.FieldDefs().Count(), 1);
        t.Open();
        EXPECT_EQ(t.RecordCount(), 0);
        TMemoryTable u;
        LoadBytes(u, SaveBytes(t));
        EXPECT_EQ(u.FieldDefs().Count(), 1);
    }
}

TEST(TableStream, EveryTruncationRaisesAndKeepsTheRecordsReadSoFar) {
    TMemoryTable t;
    DefineFriendTable(t);
    t.Open();
    for (int i = 0; i < 3; ++i) {
        t.Append();
        t.FieldByName("IPstr")->SetAsString("10.0.0." + std::to_string(i));
        t.FieldByName("count")->SetAsInteger(i);
        t.Post();
    }
    std::string full = SaveBytes(t);
    for (bool byName : {false, true})
        for (size_t n = 0; n < full.size(); ++n) {
            TMemoryTable u;
            if (byName) { // the friend table's columns in another order
                u.FieldDefs().Add("mid", ftString, 40);
                u.FieldDefs().Add("count", ftInteger);
                u.FieldDefs().Add("IPstr", ftString, 40);
            }
            EXPECT_THROW(LoadBytes(u, full.substr(0, n), !byName), EReadError) << n;
            // the interrupted record is kept
            int64_t expected = n < 84 ? 0 : 1 + static_cast<int64_t>(n - 84) / 32; // 32-byte records
            u.Open();
            EXPECT_EQ(u.RecordCount(), expected) << n << (byName ? " by name" : "");
        }
}

TEST(TableStream, SaveWritesAtThePositionAndLoadReadsFromTheStart) {
    TMemoryTable t;
    DefineFriendTable(t);
    TMemoryStream m;
    m.WriteBuffer("xx", 2);
    t.SaveToStream(m);
    EXPECT_EQ(m.Size(), 2 + 84);
    TMemoryStream n;
    t.SaveToStream(n);
    n.SetPosition(40);
    TMemoryTable u;
    u.LoadFromStream(n);
    EXPECT_EQ(u.FieldDefs().Count(), 5);
}
