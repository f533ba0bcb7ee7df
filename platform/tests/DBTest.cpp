/*
 * Exercises the in-memory dataset layer through a vector-backed store. A fixture opens a dataset
 * with an integer column n and an 8-byte string column s, then appends records 1 to 3. The tests
 * walk, edit and post those records and check the exact error texts, the typed field conversions,
 * the date helpers, data-source events and field data links. Each TEST_F gets a fresh fixture, so
 * records added or deleted in one test never reach another. Dataset errors carry the dataset's
 * name as a prefix, which is why the fixture names it "ds".
 */
#include "DB.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

namespace {

// The smallest dataset: records in a vector.
class VectorDataSet : public TDataSet {
  public:
    using TDataSet::TDataSet;
    // Each string is one whole record as the base class lays it out; the store only keeps them in
    // order and never looks inside.
    std::vector<std::string> rows;

  protected:
    // Indexes are 0-based positions in rows; StoreInsert at i puts the new record before the one
    // now at i, so i equal to size() appends.
    int64_t StoreCount() const override { return static_cast<int64_t>(rows.size()); }
    std::string_view StoreRecord(int64_t i) const override { return rows[i]; }
    void StoreSet(int64_t i, std::string r) override { rows[i] = std::move(r); }
    void StoreInsert(int64_t i, std::string r) override { rows.insert(rows.begin() + i, std::move(r)); }
    void StoreDelete(int64_t i) override { rows.erase(rows.begin() + i); }
};

struct Fixture : ::testing::Test {
    VectorDataSet ds{"ds"};
    // Fields are defined before Open, then the three records are appended and posted one at a time
    // through add.
    void SetUp() override {
        ds.FieldDefs().Add("n", ftInteger);
        ds.FieldDefs().Add("s", ftString, 8);
        ds.Open();
        for (int i = 1; i <= 3; ++i)
            add(i);
    }
    // Append then Post adds one record at the end with s built from i, e.g. 2 gives n 2 and s
    // "r2".
    void add(int i) {
        ds.Append();
        ds.FieldByName("n")->SetAsInteger(i);
        ds.FieldByName("s")->SetAsString("r" + std::to_string(i));
        ds.Post();
    }
    // Collects n of every record from first to last; the loop leaves the dataset at Eof, so
    // callers reposition before reading a field.
    std::vector<int> walk() {
        std::vector<int> r;
        for (ds.First(); !ds.Eof(); ds.Next())
            r.push_back(ds.FieldByName("n")->AsInteger());
        return r;
    }
};

// Returns the Message of an Exception that f throws, or an empty string if it throws none, so
// tests compare error texts directly.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return {};
}

} // namespace

using DataSet = Fixture;

TEST_F(DataSet, NavigationAndEdges) {
    EXPECT_EQ(walk(), (std::vector<int>{1, 2, 3}));
    // Last sets Eof, yet record 3 stays current and readable.
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("n")->AsInteger(), 3);
    ds.Prior();
    ds.Prior();
    // RecNo counts from 1: two steps back from record 3 reach the first.
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    // MoveBy returns the steps actually taken: from record 1 of 3, only 2 forward moves exist, not
    // 5.
    EXPECT_EQ(ds.MoveBy(5), 2);
    ds.SetRecNo(2);
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("n")->AsInteger(), 3); // the next record becomes current
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("n")->AsInteger(), 1); // the last one gone: the one before
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof() && ds.Bof());
    EXPECT_EQ(errorOf([&] { ds.Delete(); }), "ds: Cannot perform this operation on an empty dataset");
    ds.Edit(); // on an empty dataset: an insert
    EXPECT_EQ(ds.State(), dsInsert);
}

TEST_F(DataSet, EditingStatesAndErrors) {
    // Right after the fixture's posts the dataset is browsing, so field writes and Post are both
    // refused with the same text.
    EXPECT_EQ(errorOf([&] { ds.FieldByName("n")->SetAsInteger(1); }),
              "ds: Dataset not in edit or insert mode");
    EXPECT_EQ(errorOf([&] { ds.Post(); }), "ds: Dataset not in edit or insert mode");
    ds.First();
    ds.Edit();
    ds.FieldByName("s")->SetAsString("changed");
    EXPECT_TRUE(ds.Modified());
    // Cancel drops the edit and brings back the stored "r1".
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("s")->AsString(), "r1");
    ds.Edit();
    ds.FieldByName("s")->SetAsString("x");
    ds.Next(); // leaving the record posts it
    ds.First();
    EXPECT_EQ(ds.FieldByName("s")->AsString(), "x");
    ds.Insert(); // before the current record
    ds.FieldByName("n")->SetAsInteger(0);
    ds.Post();
    EXPECT_EQ(walk(), (std::vector<int>{0, 1, 2, 3}));
    ds.Close();
    EXPECT_EQ(errorOf([&] { ds.First(); }), "ds: Cannot perform this operation on a closed dataset");
}

TEST_F(DataSet, RequiredFieldsMustHaveAValue) {
    // Required is checked at Post: the appended record has s null, so Post fails and the record
    // stays unposted until Cancel discards it, leaving 3 records.
    ds.FieldByName("s")->Required = true;
    ds.Append();
    EXPECT_EQ(errorOf([&] { ds.Post(); }), "ds: Field 's' must have a value");
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSet, TypedConversions) {
    ds.First();
    ds.Edit();
    TField* n = ds.FieldByName("n");
    // Text written to an integer field is parsed; this conversion message names the text and
    // carries no dataset prefix.
    EXPECT_EQ(errorOf([&] { n->SetAsString("abc"); }), "'abc' is not a valid integer value");
    // An empty text sets the field to null, and surrounding spaces are trimmed before parsing.
    n->SetAsString("");
    EXPECT_TRUE(n->IsNull());
    n->SetAsString(" 42 ");
    EXPECT_EQ(n->AsInteger(), 42);
    EXPECT_EQ(n->AsVariant().VarType(), varInteger);
    n->SetAsFloat(2.5);
    EXPECT_EQ(n->AsInteger(), 2); // to even
    // 2^40, 1099511627776, is refused by the integer field with EDatabaseError rather than stored.
    EXPECT_THROW(n->SetAsLargeInt(int64_t(1) << 40), EDatabaseError);
    TField* s = ds.FieldByName("s");
    // The string field takes a number as its text: 12345678 is eight characters, exactly the
    // column width, and reads back as the same integer.
    s->SetAsInteger(12345678);
    EXPECT_EQ(s->AsInteger(), 12345678);
    s->SetAsString("123456789"); // cut to the 8 bytes of the column
    EXPECT_EQ(s->AsString(), "12345678");
    s->SetAsVariant(Variant::Null());
    EXPECT_TRUE(s->IsNull());
    // Cancel discards every change made to record 1 in this test.
    ds.Cancel();
}

TEST(Dates, EncodeDecodeAndText) {
    // Dates count days from 1899-12-30, so 2024-02-29 is day 45351; 2023 has no Feb 29 and hour 24
    // is out of range, both raising EConvertError.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2024, 2, 29), 45351.0);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    int y, m, d;
    // The expected 1899-12-28 is day -2, so the date part of -1.5 is taken by rounding down, not
    // toward zero.
    DecodeDate(-1.5, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991228);
    EXPECT_EQ(DateToStr(StrToDateTime("2024-02-29 10:11:12.5")), "2024-02-29");
    EXPECT_EQ(TimeToStr(StrToDateTime("2024-02-29 10:11:12.5")), "10:11:12");
    EXPECT_THROW(StrToDateTime("2024-13-01"), EConvertError);
    EXPECT_THROW(StrToDateTime("noon"), EConvertError);
}

TEST_F(DataSet, DataSourceTellsViewsAndDisabledControlsHearOnceAtTheEnd) {
    TDataSource src(&ds);
    std::vector<TDataEvent> events;
    // Records every event the source passes on, in order.
    src.OnDataEvent = [&](TDataEvent e, TField*) { events.push_back(e); };
    add(4);
    EXPECT_NE(std::find(events.begin(), events.end(), deFieldChange), events.end());
    EXPECT_EQ(events.back(), deDataSetChange);
    events.clear();
    // While controls are disabled no event reaches the source, however many changes happen;
    // EnableControls then sends exactly one state update and one dataset change.
    ds.DisableControls();
    add(5);
    ds.First();
    EXPECT_TRUE(events.empty());
    ds.EnableControls();
    EXPECT_EQ(events, (std::vector<TDataEvent>{deUpdateState, deDataSetChange}));
    events.clear();
    ds.Next();
    // A plain scroll sends a browse-mode check before the scroll itself.
    EXPECT_EQ(events, (std::vector<TDataEvent>{deCheckBrowseMode, deDataSetScroll}));
    ds.SetActive(false);
    src.SetDataSet(nullptr);
}

TEST_F(DataSet, FieldDataLinkFollowsTheRecordAndWritesBackOnPost) {
    TDataSource src(&ds);
    TFieldDataLink link;
    std::string shown, typed;
    // OnDataChange refreshes the shown text from the linked field, or "-" when the link has no
    // field; OnUpdateData copies typed back into the field.
    link.OnDataChange = [&] { shown = link.Field() ? link.Field()->AsString() : "-"; };
    link.OnUpdateData = [&] { link.Field()->SetAsString(typed); };
    link.SetFieldName("S"); // names ignore ASCII case
    link.SetDataSource(&src);
    ASSERT_NE(link.Field(), nullptr);
    ds.First();
    EXPECT_EQ(shown, "r1");
    ds.Next();
    EXPECT_EQ(shown, "r2");
    EXPECT_TRUE(link.Edit());
    typed = "typed";
    // With the link marked modified, Post gets the link's data through OnUpdateData, so typed
    // reaches s before the record is stored.
    link.Modified(true);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("s")->AsString(), "typed");
    EXPECT_FALSE(link.Editing());
    // Closing the dataset drops the link's field and leaves the link inactive.
    ds.Close();
    EXPECT_EQ(link.Field(), nullptr);
    EXPECT_FALSE(link.Active());
}

TEST(DataSetLifetime, DestroyedDataSetLeavesItsSourcesEmpty) {
    TDataSource src;
    {
        VectorDataSet ds;
        ds.FieldDefs().Add("n", ftInteger);
        ds.Open();
        // src outlives ds: destroying ds clears src's pointer to it, so src is left referring to
        // no dataset.
        src.SetDataSet(&ds);
    }
    EXPECT_EQ(src.DataSet(), nullptr);
}

// A number written to or read from a field as a currency amount rounds to the nearest 1/10000,
// whatever the field holds: 0.29 is 2900 units, never the 2899 of a cut fraction.
TEST(FieldCurrency, EveryConversionRoundsToTheNearestUnit) {
    VectorDataSet ds{"money"};
    // One field for each kind of amount holder (currency, BCD, float and variant), plus a 30-byte
    // string for amounts as text.
    for (auto [name, type] : {std::pair{"c", ftCurrency}, {"b", ftBCD}, {"f", ftFloat}, {"v", ftVariant}})
        ds.FieldDefs().Add(name, type);
    ds.FieldDefs().Add("s", ftString, 30);
    ds.Open();
    ds.Append();
    // A text rounds as it reads; a double rounds its own binary value (0.28995 lies just below
    // the half).
    struct Amount {
        double value;
        const char* text;
        int64_t fromValue, fromText;
    } amounts[] = {
        {0.29, "0.29", 2900, 2900},       {-0.29, "-0.29", -2900, -2900},     {2.675, "2.675", 26750, 26750},
        {0.00006, "0.00006", 1, 1},       {-0.00006, "-0.00006", -1, -1},     {0.00004, "0.00004", 0, 0},
        {0.28995, "0.28995", 2899, 2900}, {0.289949, "0.289949", 2899, 2899},
    };
    using Set = std::function<void(TField&, const Amount&)>;
    // Each path pairs a field with a way of writing an amount; fromText picks the expected column,
    // since a text and its double can round differently.
    const Set asFloat = [](TField& f, const Amount& a) { f.SetAsFloat(a.value); };
    const Set asText = [](TField& f, const Amount& a) { f.SetAsString(a.text); };
    struct Path {
        const char* name;
        const char* field;
        bool fromText;
        Set set;
    } paths[] = {
        {"currency from a double", "c", false, asFloat},
        {"currency from a text", "c", true, asText},
        {"currency from a double variant", "c", false,
         [](TField& f, const Amount& a) { f.SetAsVariant(Variant(a.value)); }},
        {"currency from a text variant", "c", true,
         [](TField& f, const Amount& a) { f.SetAsVariant(Variant(std::string(a.text))); }},
        {"BCD from a double", "b", false, asFloat},
        {"a float field", "f", false, asFloat},
        {"a text field", "s", true, asText},
        {"a variant field's currency", "v", false,
         [](TField& f, const Amount& a) { f.SetAsVariant(VarAsType(Variant(a.value), varCurrency)); }},
    };
    // Every path writes every amount into the same appended record. The variant view, and for
    // typed fields AsCurrency too, must give the expected units of 1/10000.
    for (const Path& p : paths)
        for (const Amount& a : amounts) {
            TField& f = *ds.FieldByName(p.field);
            p.set(f, a);
            const int64_t units = p.fromText ? a.fromText : a.fromValue;
            EXPECT_EQ(f.AsVariant().AsCurrency().Scaled, units) << p.name << " of " << a.text;
            if (f.DataType() != ftVariant) {
                EXPECT_EQ(f.AsCurrency(), units) << p.name << " of " << a.text;
            }
        }

    // And back: a double divides exactly, an integer rounds halves away from zero.
    TField* c = ds.FieldByName("c");
    for (auto [units, value, integer] : {std::tuple{int64_t(2900), 0.29, 0},
                                         {29000, 2.9, 3},
                                         {-29000, -2.9, -3},
                                         {25000, 2.5, 3},
                                         {-25000, -2.5, -3},
                                         {24999, 2.4999, 2}}) {
        // SetAsCurrency takes scaled units: 2900 is 0.29, and 24999 is 2.4999, whose integer is 2
        // because it lies below the half.
        c->SetAsCurrency(units);
        EXPECT_EQ(c->AsFloat(), value) << units;
        EXPECT_EQ(c->AsInteger(), integer) << units;
    }
    c->SetAsCurrency(INT64_MAX - 808); // 922337203685477.4999
    EXPECT_EQ(c->AsLargeInt(), 922337203685477);
    // INT64_MAX, 9223372036854775807, is 922337203685477.5807 as an amount, past the half, so it
    // rounds up to 922337203685478.
    c->SetAsCurrency(INT64_MAX);
    EXPECT_EQ(c->AsLargeInt(), 922337203685478);
    // 922337203685477 scales to 9223372036854770000, within int64; one more would need
    // 9223372036854780000, beyond INT64_MAX, hence EConvertError.
    c->SetAsLargeInt(922337203685477);
    EXPECT_EQ(c->AsCurrency(), 9223372036854770000);
    EXPECT_THROW(c->SetAsLargeInt(922337203685478), EConvertError);
    ds.Cancel();
}
