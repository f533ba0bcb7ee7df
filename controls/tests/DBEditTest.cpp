// The data-aware edit against a real in-memory table: display, typing and leaving, Delete, the check
// box, read-only and inactive datasets, the lookup form, and what happens when its partners go first.
#include "ControlTesting.h"
#include "MemoryTable.h"
#include "udbdropdown.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>

#include <memory>
#include <string>
#include <vector>

using namespace controltest;

namespace {

// A data error shown in a message box (no receiver of OnDataError) fails the test and is closed, so the
// test goes on instead of waiting for a click.
struct MessageBoxGuard {
    QTimer poll;
    MessageBoxGuard() {
        QObject::connect(&poll, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "a message box: " << box->text().toStdString();
                box->done(0);
            }
        });
        poll.start(5);
    }
};

struct Orders {
    MessageBoxGuard boxes;
    Host host;
    std::unique_ptr<TMemoryTable> table = std::make_unique<TMemoryTable>("orders");
    std::unique_ptr<TDataSource> source;
    QLineEdit* other; // somewhere to move the focus to
    Orders() {
        table->AddField("name", ftString, 20);
        table->AddField("flag", ftString, 1);
        table->AddField("ok", ftBoolean);
        table->AddField("qty", ftInteger);
        table->AddField("user", ftString, 10);
        table->Open();
        add("first", "Y", true, 1, "u2");
        add("second", "N", false, 2, "u9");
        table->First();
        source = std::make_unique<TDataSource>(table.get());
        other = new QLineEdit(&host.window);
        other->move(0, 100);
    }
    void add(const char* name, const char* flag, bool ok, int qty, const char* user) {
        table->Append();
        table->FieldByName("name")->SetAsString(name);
        table->FieldByName("flag")->SetAsString(flag);
        table->FieldByName("ok")->SetAsBoolean(ok);
        table->FieldByName("qty")->SetAsInteger(qty);
        table->FieldByName("user")->SetAsString(user);
        table->Post();
    }
    std::string value(const char* field) const { return table->FieldByName(field)->AsString(); }
    TQVDBGeneralEdit* edit(TQVGeneralEditStyle style, const char* field) {
        auto* e = new TQVDBGeneralEdit(&host.window);
        e->setObjectName("Edit");
        e->SetStyle(style);
        e->setGeometry(10, 10, 120, 23);
        e->SetDataSource(source.get());
        e->SetDataField(field);
        return e;
    }
    void show() {
        host.show();
        MakeActive(&host.window);
    }
};

TEST(DBEdit, ShowsTheFieldAndFollowsTheCursor) {
    Orders o;
    TQVDBGeneralEdit* e = o.edit(geEdit, "name");
    EXPECT_EQ(e->Text(), "first");
    o.table->Next();
    EXPECT_EQ(e->Text(), "second");
    TQVDBGeneralEdit* qty = o.edit(geEdit, "qty");
    EXPECT_EQ(qty->Text(), "2");
    EXPECT_EQ(qty->Alignment(), taRightJustify);
    EXPECT_EQ(e->Alignment(), taLeftJustify);
}

// The edit takes the field's alignment: numbers to the right, everything else to the left.
TEST(DBEdit, NumbersAreRightAlignedAndEverythingElseLeft) {
    struct Row {
        const char* name;
        TFieldType type;
        int size;
        TAlignment expected;
    };
    const std::vector<Row> rows = {
        {"smallint", ftSmallint, 0, taRightJustify},
        {"integer", ftInteger, 0, taRightJustify},
        {"word", ftWord, 0, taRightJustify},
        {"autoinc", ftAutoInc, 0, taRightJustify},
        {"largeint", ftLargeint, 0, taRightJustify},
        {"float", ftFloat, 0, taRightJustify},
        {"currency", ftCurrency, 0, taRightJustify},
        {"bcd", ftBCD, 4, taRightJustify},
        {"fmtbcd", ftFMTBcd, 4, taRightJustify},
        {"string", ftString, 20, taLeftJustify},
        {"widestring", ftWideString, 20, taLeftJustify},
        {"boolean", ftBoolean, 0, taLeftJustify},
        {"date", ftDate, 0, taLeftJustify},
        {"time", ftTime, 0, taLeftJustify},
        {"datetime", ftDateTime, 0, taLeftJustify},
        {"memo", ftMemo, 0, taLeftJustify},
        {"guid", ftGuid, 0, taLeftJustify},
    };
    Host host;
    TMemoryTable table("kinds");
    for (const Row& r : rows)
        table.AddField(r.name, r.type, r.size);
    table.Open();
    table.Append();
    table.Post();
    TDataSource source(&table);
    for (const Row& r : rows) {
        auto* e = new TQVDBGeneralEdit(&host.window);
        e->SetStyle(geEdit);
        // Shown the other way first: the field's alignment replaces it.
        e->SetAlignment(r.expected == taLeftJustify ? taRightJustify : taLeftJustify);
        e->SetDataSource(&source);
        e->SetDataField(r.name);
        EXPECT_EQ(e->Alignment(), r.expected) << r.name;
        EXPECT_EQ(e->LineEditor()->alignment() & Qt::AlignHorizontal_Mask,
                  r.expected == taRightJustify ? Qt::AlignRight : Qt::AlignLeft)
            << r.name;
    }
}

TEST(DBEdit, TypingWritesEveryCharacterAndLeavingKeepsIt) {
    Orders o;
    TQVDBGeneralEdit* e = o.edit(geEdit, "name");
    o.show();
    e->setFocus();
    e->LineEditor()->selectAll();
    QTest::keyClicks(e->LineEditor(), "ab");
    EXPECT_EQ(o.table->State(), dsEdit);
    EXPECT_EQ(o.value("name"), "ab"); // the last typed character too
    QTest::keyClick(e->LineEditor(), Qt::Key_Backspace);
    o.other->setFocus(); // leaving writes the value
    EXPECT_EQ(o.value("name"), "a");
    o.table->Post();
    o.table->First();
    EXPECT_EQ(o.value("name"), "a");
    EXPECT_EQ(e->Text(), "a");
}

TEST(DBEdit, AChangeWithoutKeysIsWrittenToo) {
    Orders o;
    TQVDBGeneralEdit* e = o.edit(geEdit, "name");
    o.show();
    e->setFocus();
    e->LineEditor()->end(false);
    e->LineEditor()->insert("zz"); // as a paste by mouse or an input method does
    EXPECT_EQ(o.table->State(), dsEdit);
    o.other->setFocus();
    EXPECT_EQ(o.value("name"), "firstzz");
}

TEST(DBEdit, EnterCommitsAndAValueTheDatasetRefusesBringsTheFocusBack) {
    Orders o;
    TQVDBGeneralEdit* qty = o.edit(geEdit, "qty");
    std::vector<QString> errors;
    QObject::connect(qty, &TQVDBGeneralEdit::OnDataError,
                     [&](TQVControl*, const QString& m) { errors.push_back(m); });
    o.show();
    qty->setFocus();
    qty->LineEditor()->selectAll();
    QTest::keyClicks(qty->LineEditor(), "7");
    QTest::keyClick(qty->LineEditor(), Qt::Key_Return);
    EXPECT_EQ(o.value("qty"), "7");
    EXPECT_TRUE(errors.empty());
    QTest::keyClicks(qty->LineEditor(), "x"); // "7x" is no integer
    EXPECT_FALSE(errors.empty());
    errors.clear();
    o.other->setFocus();
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(qty->LineEditor()->hasFocus());
    EXPECT_EQ(o.value("qty"), "7");
}

TEST(DBEdit, DeleteEntersEditModeAndClearsAComboField) {
    Orders o;
    TQVDBGeneralEdit* e = o.edit(geCombo, "name");
    o.show();
    e->setFocus();
    QTest::keyClick(e->LineEditor(), Qt::Key_Delete);
    EXPECT_EQ(o.table->State(), dsEdit);
    EXPECT_TRUE(o.table->FieldByName("name")->IsNull());
    EXPECT_EQ(e->Text(), "");
}

TEST(DBEdit, CheckBoxOfATextFieldAndOfABooleanField) {
    Orders o;
    TQVDBGeneralEdit* text = o.edit(geChechBox, "flag");
    TQVDBGeneralEdit* flag = o.edit(geChechBox, "ok");
    flag->move(10, 50);
    o.show();
    EXPECT_TRUE(text->Checked());
    EXPECT_TRUE(flag->Checked()); // the boolean drives the box
    QTest::mouseClick(text->SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(o.value("flag"), "N"); // written at once
    EXPECT_EQ(o.table->State(), dsEdit);
    QTest::mouseClick(flag->SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(o.table->FieldByName("ok")->AsBoolean());
    o.table->Post();
    o.table->Next();
    EXPECT_FALSE(text->Checked());
    EXPECT_FALSE(flag->Checked());
}

TEST(DBEdit, ReadOnlyOrClosedDatasetsTakeNoTyping) {
    for (int closed = 0; closed < 2; ++closed) {
        Orders o;
        TQVDBGeneralEdit* e = o.edit(geEdit, "name");
        if (closed)
            o.table->Close();
        else
            o.table->ReadOnly = true;
        o.show();
        e->setFocus();
        QString before = e->Text();
        QTest::keyClicks(e->LineEditor(), "zz");
        QTest::keyClick(e->LineEditor(), Qt::Key_Delete);
        o.other->setFocus();
        EXPECT_EQ(e->Text(), before) << closed;
        if (!closed) {
            EXPECT_EQ(o.value("name"), "first");
            EXPECT_EQ(o.table->State(), dsBrowse);
        }
    }
}

// ---- lookup

struct WithUsers : Orders {
    std::unique_ptr<TMemoryTable> users = std::make_unique<TMemoryTable>("users");
    TQVDBGeneralEdit* combo;
    int emptyKeys = 0;
    WithUsers() {
        users->AddField("id", ftString, 10);
        users->AddField("uname", ftString, 20);
        users->Open();
        for (auto [id, name] : std::vector<std::pair<const char*, const char*>>{
                 {"u1", "Alex"}, {"u2", "Bob"}, {"u3", "Maxine"}, {"", "Nobody x"}, {"u9", "Zed"}}) {
            users->Append();
            users->FieldByName("id")->SetAsString(id);
            users->FieldByName("uname")->SetAsString(name);
            users->Post();
        }
        combo = edit(geCombo, "user");
        combo->SetLookupDataSet(users.get());
        combo->LookupKeyField = "id";
        combo->SetLookupListField("uname");
        combo->DataLink().Reset();
        QObject::connect(combo, &TQVDBGeneralEdit::OnEmptyLookupKey, [this] { ++emptyKeys; });
        show();
        combo->setFocus();
    }
};

struct LookupSeen {
    std::vector<QString> names;
    QString edit1;
    QString caption;
    QRect geometry;
    int edit1Height = 0;
    bool columnsMove = false;
    TColor frame = 0, panel = 0;
    bool edit1Focused = false;
    int caret = -1;
};

// Opens the lookup (typing `opener`, or the arrow when empty), runs `inside`, then `close`, which must
// close the form as a user does.
LookupSeen RunLookup(WithUsers& w, const QString& opener, const std::function<void(Tfdbdropdown*)>& inside,
                     const std::function<void(Tfdbdropdown*)>& close) {
    LookupSeen seen;
    ModalScript script([&](QDialog* m) {
        auto* f = qobject_cast<Tfdbdropdown*>(m);
        ASSERT_NE(f, nullptr);
        MakeActive(f);
        seen.edit1 = f->Edit1->text();
        seen.caption = f->windowTitle();
        seen.geometry = f->geometry();
        seen.edit1Height = f->Edit1->height();
        seen.frame = Pixel(f, 0, 100);
        seen.panel = f->QVPanel1->Appearance()->Color().Normal();
        seen.edit1Focused = f->Edit1->hasFocus();
        seen.caret = f->Edit1->cursorPosition();
        seen.columnsMove = f->DBGrid1->horizontalHeader()->sectionsMovable() &&
                           f->DBGrid1->horizontalHeader()->sectionResizeMode(0) == QHeaderView::Interactive;
        if (inside)
            inside(f);
        QAbstractItemModel* model = f->DBGrid1->model();
        for (int r = 0; r < model->rowCount(); ++r)
            seen.names.push_back(model->index(r, 0).data().toString());
        close(f);
    });
    if (opener.isEmpty())
        QTest::mouseClick(w.combo->SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    else
        QTest::keyClicks(w.combo->LineEditor(), opener);
    EXPECT_TRUE(script.ran()) << "no lookup form opened";
    return seen;
}

std::function<void(Tfdbdropdown*)> Key(Qt::Key key) {
    return [key](Tfdbdropdown*) {
        KeyToFocus(key, key == Qt::Key_Return ? "\r" : key == Qt::Key_Escape ? "\x1b" : QString());
    };
}

LookupSeen RunLookup(WithUsers& w, const QString& opener, const std::function<void(Tfdbdropdown*)>& inside,
                     Qt::Key close) {
    return RunLookup(w, opener, inside, Key(close));
}

TEST(DBLookup, ShowsTheListFieldOfTheKey) {
    WithUsers w;
    EXPECT_EQ(w.combo->Text(), "Bob");
    w.table->Next();
    EXPECT_EQ(w.combo->Text(), "Zed");
    w.table->Edit();
    w.table->FieldByName("user")->SetAsString("nobody");
    EXPECT_EQ(w.combo->Text(), ""); // no record holds that key
}

TEST(DBLookup, TypedTextFiltersAndEnterWritesTheKey) {
    WithUsers w;
    LookupSeen seen = RunLookup(
        w, "X",
        [&](Tfdbdropdown* f) {
            EXPECT_EQ(w.users->Filtered(), true);
            QTest::keyClick(f->Edit1, Qt::Key_Down); // Alex -> Maxine
        },
        Qt::Key_Return);
    EXPECT_EQ(seen.edit1, "X");
    EXPECT_TRUE(seen.edit1Focused);
    EXPECT_EQ(seen.caret, 1);
    EXPECT_EQ(seen.caption, "uname");
    EXPECT_EQ(seen.names, (std::vector<QString>{"Alex", "Maxine", "Nobody x"}));
    EXPECT_EQ(seen.geometry, QRect(w.combo->mapToGlobal(QPoint(0, 0)), QSize(120, 200)));
    EXPECT_EQ(seen.edit1Height, 23); // the control's client height, border included
    EXPECT_TRUE(seen.columnsMove);
    EXPECT_EQ(seen.frame, clSilver);                                       // the control's border colour
    EXPECT_EQ(seen.panel, PaletteColor(&w.host.window, QPalette::Window)); // its parent's colour
    EXPECT_EQ(w.value("user"), "u3");
    EXPECT_EQ(w.combo->Text(), "Maxine");
    EXPECT_FALSE(w.users->Filtered()); // switched off afterwards
    EXPECT_FALSE(bool(w.users->OnFilterRecord));
    EXPECT_EQ(w.users->RecordCount(), 5);
}

// The form opens on the first record, wherever the lookup dataset stood.
TEST(DBLookup, TheFormOpensOnTheFirstRecord) {
    WithUsers w;
    w.users->Last(); // "Zed", which the filter keeps
    RunLookup(w, "e", nullptr, Qt::Key_Return);
    EXPECT_EQ(w.value("user"), "u1");
}

TEST(DBLookup, DownPastTheLastVisibleRecordGoesToTheFirst) {
    WithUsers w;
    RunLookup(
        w, "x",
        [&](Tfdbdropdown* f) {
            for (int i = 0; i < 3; ++i) // Alex, Maxine, Nobody x, then Alex again
                QTest::keyClick(f->Edit1, Qt::Key_Down);
        },
        Qt::Key_Return);
    EXPECT_EQ(w.value("user"), "u1");
    RunLookup(
        w, "x", [&](Tfdbdropdown* f) { QTest::keyClick(f->Edit1, Qt::Key_Up); },
        Qt::Key_Return);       // to the last
    EXPECT_EQ(w.emptyKeys, 1); // "Nobody x" has no key: nothing written
    EXPECT_EQ(w.value("user"), "u1");
}

TEST(DBLookup, EscapeChangesNothingAndTheArrowFiltersOnTheText) {
    WithUsers w;
    RunLookup(
        w, "a", [&](Tfdbdropdown* f) { QTest::keyClick(f->Edit1, Qt::Key_Down); }, Qt::Key_Escape);
    EXPECT_EQ(w.value("user"), "u2");
    w.other->setFocus(); // leaving writes nothing either
    EXPECT_EQ(w.value("user"), "u2");
    EXPECT_EQ(w.combo->Text(), "Bob");
    LookupSeen seen = RunLookup(w, "", nullptr, Qt::Key_Escape);
    EXPECT_EQ(seen.edit1, "Bob");
    EXPECT_EQ(seen.names, (std::vector<QString>{"Bob"}));
}

TEST(DBLookup, DeleteAsAnXServerSendsItClearsTheFieldAndOpensNothing) {
    WithUsers w;
    ModalCounter forms;
    XKeyClick(w.combo->LineEditor(), Qt::Key_Delete, "\x7f");
    QApplication::processEvents();
    EXPECT_EQ(forms.opened, 0);
    EXPECT_TRUE(w.table->FieldByName("user")->IsNull());
    EXPECT_EQ(w.combo->Text(), "");
}

// In the grid, Up on the first and Down on the last visible record go back to the edit box.
TEST(DBLookup, TheGridHandsTheKeysBackAtItsEnds) {
    WithUsers w;
    std::vector<std::pair<QString, bool>> seen; // current name, Edit1 focused
    RunLookup(
        w, "x",
        [&](Tfdbdropdown* f) {
            auto note = [&] {
                seen.emplace_back(QString::fromStdString(w.users->FieldByName("uname")->AsString()),
                                  f->Edit1->hasFocus());
            };
            f->DBGrid1->setFocus();
            for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}) {
                QTest::keyClick(f->DBGrid1, k);
                note();
            }
            f->DBGrid1->setFocus();
            for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}) {
                QTest::keyClick(f->DBGrid1, k);
                note();
            }
        },
        Qt::Key_Escape);
    const std::vector<std::pair<QString, bool>> want = {{"Maxine", false},   {"Alex", false},
                                                        {"Alex", true},      {"Maxine", false},
                                                        {"Nobody x", false}, {"Nobody x", true}};
    EXPECT_EQ(seen, want);
}

// A cancelled pick leaves nothing pending: neither leaving nor Tab nor Enter writes the record the
// lookup stood on.
TEST(DBLookup, ACancelledPickWritesNothingLater) {
    for (Qt::Key commit : {Qt::Key_Tab, Qt::Key_Return}) {
        WithUsers w;
        RunLookup(
            w, "a", [&](Tfdbdropdown* f) { QTest::keyClick(f->Edit1, Qt::Key_Down); }, Qt::Key_Escape);
        QTest::keyClick(w.combo->LineEditor(), commit);
        EXPECT_EQ(w.value("user"), "u2") << commit;
        EXPECT_EQ(w.combo->Text(), "Bob") << commit;
    }
}

TEST(DBLookup, ColumnsFromTheListText) {
    TQVDBGeneralEdit e;
    e.SetLookupListField("a,b c");
    EXPECT_EQ(e.LookupListField(), "a;b;c");
    EXPECT_EQ(e.LookupColumns(), "a;b;c");
    e.SetLookupColumns("a, b");
    EXPECT_EQ(e.LookupColumns(), "a;;b");
    WithUsers w;
    w.combo->SetLookupColumns("uname, id");
    std::vector<std::string> columns;
    RunLookup(
        w, "b", [&](Tfdbdropdown* f) { columns = f->DBGrid1->Columns(); }, Qt::Key_Escape);
    EXPECT_EQ(columns, (std::vector<std::string>{"uname", "", "id"}));
}

TEST(DBLinks, PartnersDestroyedFirstLeaveNothingDangling) {
    {
        WithUsers w;
        w.users.reset();
        EXPECT_EQ(w.combo->LookupDataSet(), nullptr);
        w.table->Next();
        EXPECT_EQ(w.combo->Text(), "u9");             // no lookup: the field's own text
        QTest::keyClicks(w.combo->LineEditor(), "q"); // no lookup form
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    {
        Orders o;
        TQVDBGeneralEdit* e = o.edit(geEdit, "name");
        o.source.reset();
        EXPECT_EQ(e->DataSource(), nullptr);
        EXPECT_EQ(e->Field(), nullptr);
        o.show();
        e->setFocus();
        QTest::keyClicks(e->LineEditor(), "k"); // unbound: an ordinary edit
        EXPECT_TRUE(e->Text().endsWith("k"));
    }
    {
        Orders o;
        TQVDBGeneralEdit* e = o.edit(geEdit, "name");
        o.table.reset();
        EXPECT_EQ(e->Field(), nullptr);
        o.show();
        o.other->setFocus();
        delete e;
    }
    {
        WithUsers w; // the lookup dataset goes while its form is open
        RunLookup(
            w, "a", [&](Tfdbdropdown*) { w.users.reset(); }, Qt::Key_Escape);
        EXPECT_EQ(w.combo->LookupDataSet(), nullptr);
    }
}

// ---- what the control writes, and when

// Showing a record checks the box when the field's text is exactly ValueChecked, and writes nothing.
TEST(DBEdit, ACheckBoxIsCheckedByTheTextEqualToValueChecked) {
    struct Row {
        std::string text, valueChecked;
        bool checked;
    };
    const std::vector<Row> rows = {{"Y", "Y", true}, {"N", "Y", false},   {"y", "Y", false},
                                   {"", "Y", false}, {"Yes", "Y", false}, {" Y", "Y", false},
                                   {"T", "T", true}, {"Y", "T", false}};
    for (const Row& r : rows) {
        Orders o;
        o.table->Edit();
        o.table->FieldByName("name")->SetAsString(r.text);
        o.table->Post();
        auto* e = new TQVDBGeneralEdit(&o.host.window);
        e->SetStyle(geChechBox);
        e->ValueChecked = r.valueChecked;
        int changes = 0;
        QObject::connect(e, &TQVControl::OnChange, [&] { ++changes; });
        e->SetDataSource(o.source.get());
        e->SetDataField("name");
        EXPECT_EQ(e->Checked(), r.checked) << "\"" << r.text << "\" against \"" << r.valueChecked << "\"";
        EXPECT_EQ(changes, r.checked ? 1 : 0) << r.text;
        EXPECT_EQ(o.table->State(), dsBrowse) << r.text;
        o.table->Next(); // "second"
        EXPECT_FALSE(e->Checked()) << r.text;
        o.table->First();
        EXPECT_EQ(e->Checked(), r.checked) << r.text;
        EXPECT_EQ(o.value("name"), r.text);
    }
}

// A click puts the dataset into edit mode, sets the box (its OnChange sees the new value while the
// field still holds the old one) and then writes the field: a text field the texts of the two values,
// a boolean field the flag, whatever the texts are.
TEST(DBEdit, ACheckBoxClickEditsSetsAndThenWrites) {
    struct Row {
        const char* field;
        std::string before, after;
        std::string valueChecked = "Y", valueUnchecked = "N";
    };
    for (Row r : {Row{"flag", "Y", "N"}, Row{"flag", "Y", "X", "Y", "X"}, Row{"ok", "True", "False"},
                  Row{"ok", "True", "False", "on", "off"}}) {
        Orders o;
        TQVDBGeneralEdit* box = o.edit(geChechBox, r.field);
        box->ValueChecked = r.valueChecked;
        box->ValueUnchecked = r.valueUnchecked;
        o.show();
        ASSERT_TRUE(box->Checked()) << r.field;
        std::vector<std::tuple<bool, TDataSetState, std::string>> seen;
        QObject::connect(box, &TQVControl::OnChange,
                         [&] { seen.emplace_back(box->Checked(), o.table->State(), o.value(r.field)); });
        QTest::mouseClick(box->SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_EQ(seen.size(), 1u) << r.field;
        EXPECT_EQ(seen[0], std::make_tuple(false, dsEdit, r.before)) << r.field;
        EXPECT_EQ(o.value(r.field), r.after) << r.field;
        QTest::mouseClick(box->SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(o.value(r.field), r.before) << r.field;
        EXPECT_EQ(seen.size(), 2u) << r.field;
    }
}

// Delete in a bound combo empties the text and clears the field; elsewhere it is an ordinary Delete,
// whose result is written like any edit.
TEST(DBEdit, DeleteClearsOnlyABoundCombo) {
    struct Row {
        std::string name;
        TQVGeneralEditStyle style;
        bool bound;
        QString text; // after Delete with the caret at the start of "first"
        bool fieldNull;
        std::string field; // once the focus has left
    };
    const std::vector<Row> rows = {
        {"bound combo", geCombo, true, "", true, ""},
        {"bound edit", geEdit, true, "irst", false, "irst"},
        {"unbound combo", geCombo, false, "irst", false, "first"},
    };
    for (const Row& r : rows) {
        Orders o;
        TQVDBGeneralEdit* e = o.edit(r.style, "name");
        if (!r.bound) {
            e->SetDataSource(nullptr);
            e->SetText("first");
        }
        o.show();
        e->setFocus();
        e->LineEditor()->setCursorPosition(0);
        XKeyClick(e->LineEditor(), Qt::Key_Delete, "\x7f");
        EXPECT_EQ(e->Text(), r.text) << r.name;
        EXPECT_EQ(o.table->FieldByName("name")->IsNull(), r.fieldNull) << r.name;
        EXPECT_EQ(o.table->State(), r.bound ? dsEdit : dsBrowse) << r.name;
        o.other->setFocus();
        EXPECT_EQ(o.value("name"), r.field) << r.name;
    }
}

// A change without a key (a paste by mouse) is written by Enter, Escape, Tab or leaving the control,
// not before.
TEST(DBEdit, EnterEscapeTabAndLeavingWriteAPendingChange) {
    struct Row {
        std::string name;
        std::function<void(TQVDBGeneralEdit*, Orders&)> commit;
    };
    const std::vector<Row> rows = {
        {"enter", [](TQVDBGeneralEdit* e, Orders&) { XKeyClick(e->LineEditor(), Qt::Key_Return, "\r"); }},
        {"escape", [](TQVDBGeneralEdit* e, Orders&) { XKeyClick(e->LineEditor(), Qt::Key_Escape, "\x1b"); }},
        {"tab", [](TQVDBGeneralEdit* e, Orders&) { XKeyClick(e->LineEditor(), Qt::Key_Tab, "\t"); }},
        {"leaving", [](TQVDBGeneralEdit*, Orders& o) { o.other->setFocus(); }},
    };
    for (const Row& r : rows) {
        Orders o;
        TQVDBGeneralEdit* e = o.edit(geEdit, "name");
        o.show();
        e->setFocus();
        e->LineEditor()->end(false);
        e->LineEditor()->insert("zz");
        EXPECT_EQ(o.value("name"), "first") << r.name << ": nothing written yet";
        std::vector<std::string> inKeyDown; // the key-down handler runs after the write
        QObject::connect(e, &TQVControl::OnKeyDown, [&] { inKeyDown.push_back(o.value("name")); });
        r.commit(e, o);
        EXPECT_EQ(o.value("name"), "firstzz") << r.name;
        EXPECT_TRUE(inKeyDown.empty() || inKeyDown.front() == "firstzz") << r.name;
    }
}

// Tab, Enter and Escape fire no key press in a data-aware edit; with the lookup settings on another
// style than the combo, a typed key reaches the editor without a key press and opens nothing.
TEST(DBEdit, WhichKeysFireAKeyPress) {
    WithUsers w;
    auto* plain = w.edit(geEdit, "name");
    auto* withLookup = w.edit(geEdit, "user");
    withLookup->move(10, 60);
    withLookup->SetLookupDataSet(w.users.get());
    withLookup->LookupKeyField = "id";
    withLookup->SetLookupListField("uname");
    QApplication::processEvents();
    struct Row {
        std::string name;
        TQVDBGeneralEdit* edit;
        Qt::Key key;
        QString text;
        int presses;
    };
    const std::vector<Row> rows = {
        {"enter", plain, Qt::Key_Return, "\r", 0},
        {"escape", plain, Qt::Key_Escape, "\x1b", 0},
        {"a letter", plain, Qt::Key_K, "k", 1},
        {"a letter in an edit with a lookup", withLookup, Qt::Key_K, "k", 0},
    };
    for (const Row& r : rows) {
        r.edit->setFocus();
        r.edit->LineEditor()->end(false);
        QString before = r.edit->Text();
        int presses = 0;
        auto c = QObject::connect(r.edit, &TQVControl::OnKeyPress, [&] { ++presses; });
        ModalCounter forms;
        XKeyClick(r.edit->LineEditor(), r.key, r.text);
        QApplication::processEvents();
        QObject::disconnect(c);
        EXPECT_EQ(presses, r.presses) << r.name;
        EXPECT_EQ(forms.opened, 0) << r.name;
        EXPECT_EQ(r.edit->Text(), r.key == Qt::Key_K ? before + "k" : before) << r.name;
    }
}

TEST(DBLookup, ADoubleClickOnARecordPicksIt) {
    WithUsers w;
    LookupSeen seen = RunLookup(w, "x", nullptr, [](Tfdbdropdown* f) {
        QModelIndex second = f->DBGrid1->model()->index(1, 0);
        DoubleClick(f->DBGrid1->viewport(), f->DBGrid1->visualRect(second).center());
    });
    EXPECT_EQ(seen.names, (std::vector<QString>{"Alex", "Maxine", "Nobody x"}));
    EXPECT_EQ(w.value("user"), "u3");
    EXPECT_EQ(w.combo->Text(), "Maxine");
}

// Typing on in the form's edit box filters the grid again; an empty edit box shows every record.
TEST(DBLookup, TypingOnFiltersAgain) {
    WithUsers w;
    LookupSeen seen = RunLookup(
        w, "a", [](Tfdbdropdown* f) { QTest::keyClicks(f->Edit1, "x"); }, Qt::Key_Return);
    EXPECT_EQ(seen.names, (std::vector<QString>{"Maxine"}));
    EXPECT_EQ(w.value("user"), "u3");
    seen = RunLookup(
        w, "a", [](Tfdbdropdown* f) { QTest::keyClick(f->Edit1, Qt::Key_Backspace); }, Qt::Key_Escape);
    EXPECT_EQ(seen.names, (std::vector<QString>{"Alex", "Bob", "Maxine", "Nobody x", "Zed"}));
}

// A change that comes without a key (a paste) in a lookup combo writes the key of the lookup's
// current record when the control is left.
TEST(DBLookup, AChangeWithoutAKeyWritesTheCurrentLookupKey) {
    WithUsers w;
    w.users->Last(); // "Zed", "u9"
    w.combo->LineEditor()->end(false);
    w.combo->LineEditor()->insert("x");
    w.other->setFocus();
    EXPECT_EQ(w.value("user"), "u9");
}

// Whatever the form's result, the control has the focus afterwards.
TEST(DBLookup, TheControlHasTheFocusAfterwards) {
    for (Qt::Key close : {Qt::Key_Escape, Qt::Key_Return}) {
        WithUsers w;
        w.other->setFocus();
        RunLookup(w, "", nullptr, close);
        EXPECT_EQ(w.host.window.focusWidget(), w.combo->LineEditor()) << close;
    }
}

} // namespace
