/*
 * Tests loading XML rowset documents into TMemoryTable through LoadFromStream, where the schema's
 * AttributeType elements become field definitions and each z:row element becomes a record. Small
 * helpers build a document around a schema and rows, and turn a thrown Exception into its message
 * so that tests can compare exact error texts. The tests cover the mapping from datatype
 * attributes to field types, flags and precisions, refused schemas and oversized columns, value
 * conversion, and partial loads that keep the rows before a failure. They also cover loading into
 * a table's own definitions and bounded entity expansion, and several check that a loaded rowset
 * saves as a table stream that loads again.
 */
#include "TableTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Wraps the schema inside the ElementType named row and the rows inside rs:data, using the s, dt,
// rs and z prefixes that the tests' attribute names rely on. With empty rows, the document yields
// definitions and no records.
std::string Rowset(const std::string& schema, const std::string& rows) {
    return "<?xml version=\"1.0\"?>\n<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
           "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
           "xmlns:z='#RowsetSchema'>\n<s:Schema id='RowsetSchema'><s:ElementType name='row'>" +
           schema + "</s:ElementType></s:Schema>\n<rs:data>" + rows + "</rs:data></xml>";
}

// Copies datatype verbatim as the attributes of s:datatype. Neither name nor datatype is escaped,
// so a quote in either would break the document.
std::string Column(const std::string& name, const std::string& datatype) {
    return "<s:AttributeType name='" + name + "'><s:datatype " + datatype + "/></s:AttributeType>";
}

// Returns an empty string when the load succeeds. Exceptions of other types propagate and fail the
// test. The table keeps whatever the load put into it before the throw, and later tests open it
// and count those rows.
std::string ErrorOf(TMemoryTable& t, const std::string& doc) {
    try {
        LoadBytes(t, doc);
    } catch (const Exception& e) {
        return e.Message;
    }
    return {};
}

} // namespace

// Each case loads one column with no rows and checks the resulting type and size. A plain string
// with no maxLength becomes ftVariant, maxLength gives a wide string of that size, rs:long turns
// it into a memo of size 0, and rs:dbtype 'str' or 'STRING' selects the narrow types. For numeric
// with scale 2 the size is the scale, 2, and a uuid gets size 38.
TEST(XmlRowset, SchemaMapsToFieldTypes) {
    struct Case {
        const char* datatype;
        TFieldType type;
        int size;
    } cases[] = {
        {"dt:type='string'", ftVariant, 0},
        {"dt:type='string' dt:maxLength='20'", ftWideString, 20},
        {"dt:type='string' dt:maxLength='20' rs:long='true'", ftWideMemo, 0},
        {"dt:type='string' rs:dbtype='str' dt:maxLength='10'", ftString, 10},
        {"dt:type='string' rs:dbtype='STRING' dt:maxLength='10' rs:long='1'", ftMemo, 0},
        {"dt:type='bin.hex' dt:maxLength='4' rs:fixedlength='true'", ftBytes, 4},
        {"dt:type='bin.hex' dt:maxLength='4'", ftVarBytes, 4},
        {"dt:type='bin.hex' dt:maxLength='2147483647' rs:long='true'", ftBlob, 0},
        {"dt:type='i8' dt:maxLength='8'", ftLargeint, 0},
        {"dt:type='i8' rs:dbtype='currency'", ftCurrency, 0},
        {"dt:type='number' rs:dbtype='decimal'", ftCurrency, 0},
        {"dt:type='number' rs:dbtype='numeric' rs:precision='12' rs:scale='2'", ftFMTBcd, 2},
        {"dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16'", ftDateTime, 0},
        {"dt:type='dateTime' rs:dbtype='timestamp'", ftDateTime, 0},
        {"dt:type='date' dt:maxLength='6'", ftDate, 0},
        {"dt:type='time' dt:maxLength='6'", ftTime, 0},
        {"dt:type='boolean' dt:maxLength='2'", ftBoolean, 0},
        {"dt:type='float' dt:maxLength='8'", ftFloat, 0},
        {"dt:type='r4' dt:maxLength='4'", ftFloat, 0},
        {"dt:type='uuid' dt:maxLength='16'", ftGuid, 38},
        {"dt:type='i2' dt:maxLength='2'", ftSmallint, 0},
        {"dt:type='ui1' dt:maxLength='1'", ftSmallint, 0},
        {"dt:type='ui2' dt:maxLength='2'", ftWord, 0},
        {"dt:type='int' dt:maxLength='4'", ftInteger, 0},
        {"dt:type='ui4' dt:maxLength='4'", ftLargeint, 0},
    };
    // A fresh table for each case keeps definitions from piling up, and SCOPED_TRACE tags any
    // failure with the datatype text.
    for (auto& c : cases) {
        SCOPED_TRACE(c.datatype);
        TMemoryTable t;
        LoadBytes(t, Rowset(Column("c", c.datatype), ""));
        ASSERT_EQ(t.FieldDefs().Count(), 1);
        EXPECT_EQ(t.FieldDefs()[0].DataType(), c.type);
        EXPECT_EQ(t.FieldDefs()[0].Size(), c.size);
    }
}

// What a rowset loads saves as a table stream that loads again into the same definitions and bytes.
TEST(XmlRowset, ALoadedRowsetSavesAStreamThatLoadsAgain) {
    TMemoryTable t;
    // The s value has six characters against a maxLength of 4, and the i8 and float columns carry
    // precisions, so the round trip must keep both truncation and precision.
    LoadBytes(
        t, Rowset(Column("d", "dt:type='number' rs:dbtype='numeric' rs:precision='12' rs:scale='2'") +
                      Column("e", "dt:type='number' rs:dbtype='numeric' rs:precision='40' rs:scale='3'") +
                      Column("i", "dt:type='i8' dt:maxLength='8' rs:precision='5'") +
                      Column("f", "dt:type='float' dt:maxLength='8' rs:precision='15'") +
                      Column("s", "dt:type='string' rs:dbtype='str' dt:maxLength='4' rs:maybenull='false'") +
                      Column("b", "dt:type='bin.hex' dt:maxLength='3' rs:fixedlength='true'") +
                      Column("g", "dt:type='uuid' dt:maxLength='16'") + Column("v", "dt:type='string'"),
                  "<z:row d='1234.5' e='-0.125' i='-7' f='2.5' s='abcdef' b='0a' "
                  "g='{00000000-0000-0000-0000-00000000000A}' v='x'/>"));
    // This compares saved bytes. The loop below compares type, size and precision field by field,
    // so a mismatch names the field.
    ExpectSavesAndLoadsAgain(t);
    TMemoryTable u;
    LoadBytes(u, SaveBytes(t));
    ASSERT_EQ(u.FieldDefs().Count(), t.FieldDefs().Count());
    for (int i = 0; i < t.FieldDefs().Count(); ++i) {
        SCOPED_TRACE(t.FieldDefs()[i].Name());
        EXPECT_EQ(u.FieldDefs()[i].DataType(), t.FieldDefs()[i].DataType());
        EXPECT_EQ(u.FieldDefs()[i].Size(), t.FieldDefs()[i].Size());
        EXPECT_EQ(u.FieldDefs()[i].Precision(), t.FieldDefs()[i].Precision());
    }
    // Open makes the single record current. s reads "abcd" because the value was cut to the
    // column's size of 4.
    u.Open();
    EXPECT_EQ(u.FieldByName("d")->AsString(), "1234.5");
    EXPECT_EQ(u.FieldByName("e")->AsString(), "-0.125");
    EXPECT_EQ(u.FieldByName("i")->AsInteger(), -7);
    EXPECT_EQ(u.FieldByName("s")->AsString(), "abcd");
}

// Attribute names of the schema in any letter case; the flags and precisions a definition takes.
TEST(XmlRowset, SchemaFlagsAndPrecisions) {
    // Upper-case attribute names such as DT:TYPE still map, so schema attributes are matched
    // regardless of letter case. fixedlength 'true' gives faFixed, maybenull 'false' gives
    // faRequired, and maybenull 'true' with fixedlength '0' gives neither. The precision is kept
    // for the int, i8 and dateTime columns, while the string column reads 0.
    struct Case {
        const char* datatype;
        uint32_t attributes;
        int precision;
    } cases[] = {
        {"DT:TYPE='int' DT:MAXLENGTH='4' RS:PRECISION='10' RS:FIXEDLENGTH='true'", faFixed, 10},
        {"dt:type='int' dt:maxLength='4' rs:maybenull='false'", faRequired, 0},
        {"dt:type='int' dt:maxLength='4' rs:maybenull='true' rs:fixedlength='0'", 0, 0},
        {"dt:type='i8' dt:maxLength='8' rs:precision='5'", 0, 5},
        {"dt:type='dateTime' rs:dbtype='timestamp' rs:precision='19'", 0, 19},
        {"dt:type='string' dt:maxLength='4' rs:precision='3'", 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.datatype);
        TMemoryTable t;
        // NAME is written in capitals here, so the AttributeType's own name attribute is matched
        // regardless of letter case as well.
        LoadBytes(t, Rowset("<s:AttributeType NAME='c'><s:datatype " + std::string(c.datatype) +
                                "/></s:AttributeType>",
                            ""));
        ASSERT_EQ(t.FieldDefs().Count(), 1);
        EXPECT_EQ(t.FieldDefs()[0].Name(), "c");
        EXPECT_EQ(t.FieldDefs()[0].Attributes(), c.attributes);
        EXPECT_EQ(t.FieldDefs()[0].Precision(), c.precision);
    }
}

// The messages must match exactly, and the table's name "t" prefixes the type and duplicate
// messages. The type 'int' loads while 'i4' is refused. 'a' and 'A' count as the same name.
// maxLength values of 1e300, nan, -1 and 2147483648 are refused, and an AttributeType without
// s:datatype fails even when the next column is valid.
TEST(XmlRowset, SchemaErrors) {
    struct Case {
        const char* name;
        std::string schema;
        const char* error;
    } cases[] = {
        {"NoTypes", Column("c", "dt:maxLength='4'"), "Invalid XML document"},
        {"UnknownType", Column("c", "dt:type='i4' dt:maxLength='4'"), "t : Data type is not supported"},
        {"NoDbTypeNorMaxLength", Column("c", "dt:type='int'"), "t : Data type is not supported"},
        {"HugeMaxLength", Column("c", "dt:type='string' dt:maxLength='1e300'"), "Invalid XML document"},
        {"NanMaxLength", Column("c", "dt:type='string' dt:maxLength='nan'"), "Invalid XML document"},
        {"NegativeMaxLength", Column("c", "dt:type='string' dt:maxLength='-1'"), "Invalid XML document"},
        {"MaxLengthPast31Bits", Column("c", "dt:type='string' dt:maxLength='2147483648'"),
         "Invalid XML document"},
        {"DbTypeWithoutType", Column("c", "rs:dbtype='str' dt:maxLength='4'"),
         "t : Data type is not supported"},
        {"RepeatedName",
         Column("a", "dt:type='int' dt:maxLength='4'") + Column("A", "dt:type='string' dt:maxLength='4'"),
         "t: Duplicate field name 'A'"},
        {"MissingDataType",
         "<s:AttributeType name='a'></s:AttributeType>" + Column("b", "dt:type='int' dt:maxLength='4'"),
         "Invalid XML document"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryTable t("t");
        EXPECT_EQ(ErrorOf(t, Rowset(c.schema, "")), c.error);
    }
}

// A rowset whose columns a table stream cannot hold (a name past 65,535 bytes, more than 65,535 columns)
// is refused; at the bound it loads and saves.
TEST(XmlRowset, ColumnsATableStreamCannotHoldAreRefused) {
    // 0xFFFF is the most that a u16 holds, and U16 in NameBytes writes each name length as a u16.
    // For n = 65,535 the name and the column count both load; for n = 65,536 both are refused.
    const size_t kMax = 0xFFFF;
    for (size_t n : {kMax, kMax + 1}) {
        SCOPED_TRACE(n);
        TMemoryTable named("t");
        EXPECT_EQ(ErrorOf(named, Rowset(Column(std::string(n, 'x'), "dt:type='int' dt:maxLength='4'"), "")),
                  n == kMax ? "" : "Invalid XML document");
        // Builds columns c0 up to c(n-1), and the single row fills only c0.
        std::string columns;
        for (size_t i = 0; i < n; ++i)
            columns += Column("c" + std::to_string(i), "dt:type='int' dt:maxLength='4'");
        TMemoryTable many("t");
        EXPECT_EQ(ErrorOf(many, Rowset(columns, "<z:row c0='1'/>")), n == kMax ? "" : "Invalid XML document");
        // The round trip is run only at the bound, because over it nothing loaded.
        if (n == kMax) {
            EXPECT_EQ(many.FieldDefs().Count(), static_cast<int>(kMax));
            ExpectSavesAndLoadsAgain(many);
            ExpectSavesAndLoadsAgain(named);
        }
    }
}

// rs:name becomes the field name, while row attributes still use the attribute name c1.
TEST(XmlRowset, AliasFillsTheRealColumn) {
    TMemoryTable t;
    LoadBytes(t, Rowset("<s:AttributeType name='c1' rs:name='Order Date'><s:datatype dt:type='date' "
                        "dt:maxLength='6'/></s:AttributeType>",
                        "<z:row c1='2024-01-02'/><z:row c1='-2023-12-31T23:59:59Z'/>"));
    ASSERT_EQ(t.FieldDefs()[0].Name(), "Order Date");
    t.Open();
    ASSERT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.FieldByName("Order Date")->AsString(), "2024-01-02");
    t.Next();
    // The second row's '-2023-12-31T23:59:59Z' reads back as plain 2023-12-31 in this date column.
    EXPECT_EQ(t.FieldByName("Order Date")->AsString(), "2023-12-31");
    // an alias matches its attribute name exactly
    TMemoryTable u;
    // Row attributes match the attribute name exactly, so C1 is an unknown attribute, unlike the
    // case-blind schema attributes.
    EXPECT_EQ(ErrorOf(u, Rowset("<s:AttributeType name='c1' rs:name='Order Date'><s:datatype dt:type='date' "
                                "dt:maxLength='6'/></s:AttributeType>",
                                "<z:row C1='2024-01-02'/>")),
              "Invalid XML document");
}

// The second row's empty n gives a null field. The first row exercises one conversion for each
// type.
TEST(XmlRowset, ValuesConvertByType) {
    TMemoryTable t;
    LoadBytes(t,
              Rowset(Column("n", "dt:type='int' dt:maxLength='4'") +
                         Column("f", "dt:type='float' dt:maxLength='8'") +
                         Column("c", "dt:type='number' rs:dbtype='currency' dt:maxLength='8'") +
                         Column("b", "dt:type='boolean' dt:maxLength='2'") +
                         Column("dt", "dt:type='dateTime' rs:dbtype='variantdate'") +
                         Column("tm", "dt:type='time' dt:maxLength='6'") +
                         Column("w", "dt:type='string' dt:maxLength='5'") +
                         Column("s", "dt:type='string' rs:dbtype='str' dt:maxLength='5'") +
                         Column("bin", "dt:type='bin.hex' dt:maxLength='8'") +
                         Column("blob", "dt:type='bin.hex' dt:maxLength='100' rs:long='true'") +
                         Column("v", "dt:type='string'"),
                     "<z:row n='42' f='1.25' c='12.3456' b='TRUE' dt='2024-02-29T10:11:12.5' tm='08:09:10' "
                     "w='héllo wörld' s='&lt;ab&gt;c' bin='0a0B' blob='0102&#10;0304&#9;zz05&#13;06' v='x'/>"
                     "<z:row n=''/>"));
    t.Open();
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 42);
    EXPECT_DOUBLE_EQ(t.FieldByName("f")->AsFloat(), 1.25);
    // 12.3456 reads as 123456, which is the currency value with four decimal places scaled by
    // 10,000.
    EXPECT_EQ(t.FieldByName("c")->AsCurrency(), 123456);
    EXPECT_TRUE(t.FieldByName("b")->AsBoolean());
    // The .5 second fraction does not show in AsString.
    EXPECT_EQ(t.FieldByName("dt")->AsString(), "2024-02-29 10:11:12");
    EXPECT_EQ(t.FieldByName("tm")->AsString(), "08:09:10");
    EXPECT_EQ(t.FieldByName("w")->AsString(), "héllo"); // five characters
    EXPECT_EQ(t.FieldByName("s")->AsString(), "<ab>c");
    // Hex digits are accepted in either case: '0a0B' yields bytes 0A 0B.
    EXPECT_EQ(t.FieldByName("bin")->AsBytes(), "\x0a\x0b");
    // groups at line feeds and tabs; a group stops at a non-hex character, its room stays zero
    EXPECT_EQ(ToHex(t.FieldByName("blob")->AsBytes()), "01 02 03 04 00 00 06");
    EXPECT_EQ(t.FieldByName("v")->VariantType(), 256);
    t.Next();
    EXPECT_TRUE(t.FieldByName("n")->IsNull());
}

// Each bad row sits between a valid first row and a valid third row. The load stops at the bad
// row, and only the first row remains. An impossible calendar date raises the date-encode message,
// while a wrong shape raises "Invalid XML document". Shape errors include a date shorter than ten
// characters, a time not of the hh:mm:ss form, a letter in the date and an unknown attribute.
TEST(XmlRowset, BadRowKeepsTheRowsBeforeIt) {
    struct Case {
        const char* name;
        const char* row;
        const char* error;
    } cases[] = {
        {"ImpossibleDate", "<z:row d='2024-02-30'/>", "Invalid argument to date encode"},
        {"ShortDate", "<z:row d='2024-02-2'/>", "Invalid XML document"},
        {"ShortTime", "<z:row d='2024-02-02T10:00'/>", "Invalid XML document"},
        {"TimeOfSevenCharacters", "<z:row d='2024-02-02T10:00:0'/>", "Invalid XML document"},
        {"LetterInDate", "<z:row d='2024-0x-02'/>", "Invalid XML document"},
        {"UnknownAttribute", "<z:row e='1'/>", "Invalid XML document"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryTable t;
        std::string doc =
            Rowset(Column("d", "dt:type='date' dt:maxLength='6'"),
                   std::string("<z:row d='2024-02-29T10:00:00'/>") + c.row + "<z:row d='2024-03-01'/>");
        EXPECT_EQ(ErrorOf(t, doc), c.error);
        // After the failed load the table still opens into dsBrowse with the kept row.
        t.Open();
        EXPECT_EQ(t.RecordCount(), 1);
        EXPECT_EQ(t.State(), dsBrowse);
    }
}

TEST(XmlRowset, MalformedXmlRaisesAfterTheRowsBeforeIt) {
    TMemoryTable t;
    std::string doc = Rowset(Column("n", "dt:type='int' dt:maxLength='4'"), "<z:row n='1'/><z:row n='2'/>");
    // The last 16 characters are the closing "</rs:data></xml>", so the text breaks right after
    // the second row.
    doc = doc.substr(0, doc.size() - 16) + "<<<"; // after the second row
    std::string err = ErrorOf(t, doc);
    // rfind at position 0 checks only that the message begins with the text, so whatever follows
    // it is free.
    EXPECT_EQ(err.rfind("Invalid XML document", 0), 0u) << err;
    t.Open();
    EXPECT_EQ(t.RecordCount(), 2);
}

// Into a table's own definitions: a column the rowset does not fill stays null, also an auto-increment
// one (no value is given while loading); an empty decimal text is no value.
TEST(XmlRowset, LoadedIntoTheTablesOwnDefinitions) {
    // Passing loadFields false at the load keeps these three definitions, and the rowset's n
    // column fills the matching n field.
    TMemoryTable t;
    t.FieldDefs().Add("id", ftAutoInc);
    t.FieldDefs().Add("n", ftInteger);
    t.FieldDefs().Add("c", ftCurrency);
    LoadBytes(t, Rowset(Column("n", "dt:type='int' dt:maxLength='4'"), "<z:row n='4'/>"), false);
    t.Open();
    ASSERT_EQ(t.RecordCount(), 1);
    // No value is given while loading, so the auto-increment id stays null. Append afterwards
    // assigns 1, and Cancel discards that new record.
    EXPECT_TRUE(t.FieldByName("id")->IsNull());
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 4);
    t.Append();
    EXPECT_EQ(t.FieldByName("id")->AsInteger(), 1);
    t.Cancel();

    // u loads the rowset's own definitions. The empty c in the second row raises the conversion
    // error, and the first row stays.
    TMemoryTable u;
    EXPECT_EQ(ErrorOf(u, Rowset(Column("c", "dt:type='number' rs:dbtype='currency' dt:maxLength='8'"),
                                "<z:row c='1.5'/><z:row c=''/>")),
              "'' is not a valid floating point value");
    u.Open();
    EXPECT_EQ(u.RecordCount(), 1);
}

// The counter goes up on each OnProgress call. For a rowset load it must stay 0.
TEST(XmlRowset, NoProgressIsReported) {
    TMemoryTable t;
    int calls = 0;
    t.OnProgress = [&](TMemoryTable&, int) { ++calls; };
    LoadBytes(t, Rowset(Column("n", "dt:type='int' dt:maxLength='4'"), "<z:row n='1'/><z:row n='2'/>"));
    EXPECT_EQ(calls, 0);
}

// Twelve nested entities each reference the previous one ten times, so expanding e11 would copy
// entity a ten to the twelfth times. The load must throw an Exception rather than expand them.
TEST(XmlRowset, EntityExpansionIsBounded) {
    std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    std::string prev = "a";
    for (int i = 0; i < 12; ++i) {
        std::string n = "e" + std::to_string(i);
        bomb += "<!ENTITY " + n + " \"" + std::string(10, ' ');
        for (int k = 0; k < 10; ++k)
            bomb += "&" + prev + ";";
        bomb += "\">";
        prev = n;
    }
    // Only the root element references the last entity, so a single reference triggers the whole
    // nesting.
    bomb += "]><xml>&" + prev + ";</xml>";
    TMemoryTable t;
    EXPECT_THROW(LoadBytes(t, bomb), Exception);
}
