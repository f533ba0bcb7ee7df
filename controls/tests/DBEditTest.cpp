// The data-aware edit against a real in-memory table: display, typing and leaving, Delete, the check
// box, read-only and inactive datasets, the lookup form, and what happens when its partners go first.
#include "ControlTesting.h"
#include "MemoryTable.h"
#include "udbdropdown.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>

#include <memory>
#include <string>
#include <vector>

using namespace controltest;

namespace {

struct Orders {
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
};

// Opens the lookup (typing `opener`, or the arrow when empty), then runs `inside` and presses `close`.
LookupSeen RunLookup(WithUsers& w, const QString& opener, const std::function<void(Tfdbdropdown*)>& inside,
                     Qt::Key close) {
    LookupSeen seen;
    WhenModal([&](QWidget* m) {
        auto* f = qobject_cast<Tfdbdropdown*>(m);
        ASSERT_NE(f, nullptr);
        MakeActive(f);
        seen.edit1 = f->Edit1->text();
        seen.caption = f->windowTitle();
        seen.geometry = f->geometry();
        seen.edit1Height = f->Edit1->height();
        seen.frame = Pixel(f, 0, 100);
        seen.panel = f->QVPanel1->Appearance()->Color().Normal();
        seen.columnsMove = f->DBGrid1->horizontalHeader()->sectionsMovable() &&
                           f->DBGrid1->horizontalHeader()->sectionResizeMode(0) == QHeaderView::Interactive;
        if (inside)
            inside(f);
        QAbstractItemModel* model = f->DBGrid1->model();
        for (int r = 0; r < model->rowCount(); ++r)
            seen.names.push_back(model->index(r, 0).data().toString());
        QTest::keyClick(f->Edit1, close);
    });
    if (opener.isEmpty())
        QTest::mouseClick(w.combo->SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    else
        QTest::keyClicks(w.combo->LineEditor(), opener);
    return seen;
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

} // namespace
