// The composite edit in each style: forwarding to the inner editor, the check box, keys, and the
// combo's pick list.
#include "ControlTesting.h"
#include "QVCommon.h"
#include "udropdown.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <string>
#include <vector>

using namespace controltest;

namespace {

TStringList List(std::initializer_list<const char*> items) {
    TStringList l;
    for (const char* i : items)
        l.Add(i);
    return l;
}

TEST(GeneralEdit, StylesBuildTheirEditorsAndSizes) {
    Host host;
    host.show();
    TQVEdit edit(&host.window);
    TQVMemo memo(&host.window);
    TQVCombo combo(&host.window);
    TQVCheckBox check(&host.window);
    EXPECT_NE(edit.LineEditor(), nullptr);
    EXPECT_EQ(edit.SideButton(), nullptr);
    EXPECT_EQ(edit.size(), QSize(75, 23));
    EXPECT_NE(memo.MemoEditor(), nullptr);
    EXPECT_EQ(memo.size(), QSize(170, 50));
    EXPECT_NE(combo.LineEditor(), nullptr);
    ASSERT_NE(combo.SideButton(), nullptr);
    EXPECT_EQ(combo.SideButton()->ButtonStyle(), sbsDropDown);
    EXPECT_EQ(combo.SideButton()->geometry(), QRect(75 - 1 - 22, 1, 22, 21));
    EXPECT_EQ(combo.Editor()->geometry(), QRect(1, 1, 75 - 2 - 22, 21));
    EXPECT_NE(check.LabelEditor(), nullptr);
    ASSERT_NE(check.SideButton(), nullptr);
    EXPECT_EQ(check.SideButton()->ButtonStyle(), sbsUnCheck);
    EXPECT_EQ(check.SideButton()->geometry(), QRect(0, 0, 18, 23)); // border hidden: no inset
    EXPECT_EQ(edit.minimumSize(), QSize(22, 22));
    EXPECT_EQ(edit.Appearance()->Border().Normal().Color(), clSilver);
}

TEST(GeneralEdit, AStyleWithoutEditorAndASecondStyleAreSafe) {
    TQVGeneralEdit g;
    g.SetText("x"); // no editor yet
    EXPECT_EQ(g.Text(), "");
    g.setEnabled(false);
    g.setEnabled(true);
    g.setFocus();
    EXPECT_FALSE(g.grab().isNull());
    g.SetStyle(geCombo);
    g.SetStyle(geEdit); // the combo's arrow goes with its editor
    EXPECT_EQ(g.findChildren<TQVSysButton*>().size(), 0);
    EXPECT_EQ(g.findChildren<QLineEdit*>().size(), 1);
    g.SetStyle(geGrid);
    EXPECT_EQ(g.Editor(), nullptr);
    EXPECT_EQ(g.findChildren<QLineEdit*>().size(), 0);
    EXPECT_FALSE(g.grab().isNull());
}

TEST(GeneralEdit, ForwardingByStyle) {
    TQVEdit edit;
    edit.SetText("abc");
    EXPECT_EQ(edit.LineEditor()->text(), "abc");
    edit.SetAlignment(taRightJustify);
    EXPECT_EQ(edit.Alignment(), taRightJustify);
    EXPECT_TRUE(edit.LineEditor()->alignment() & Qt::AlignRight);
    edit.SetReadOnly(true);
    EXPECT_TRUE(edit.LineEditor()->isReadOnly());
    edit.SetPassWordChar('*');
    EXPECT_EQ(edit.PassWordChar(), QChar('*'));
    EXPECT_EQ(edit.LineEditor()->echoMode(), QLineEdit::Password);
    edit.SetPassWordChar(QChar(0));
    EXPECT_EQ(edit.LineEditor()->echoMode(), QLineEdit::Normal);

    TQVMemo memo;
    memo.SetText("a");
    EXPECT_EQ(memo.Text(), "a\n");
    memo.SetLines({"x", "y"});
    EXPECT_EQ(memo.Text(), "x\ny\n");
    EXPECT_EQ(memo.Lines(), (QStringList{"x", "y"}));
    memo.SetText("p\nq\n");
    EXPECT_EQ(memo.MemoEditor()->toPlainText(), "p\nq");
    memo.SetReadOnly(true);
    EXPECT_TRUE(memo.ReadOnly());
    memo.SetPassWordChar('*');
    EXPECT_EQ(memo.PassWordChar(), QChar(0));

    TQVCombo combo; // alignment and read-only stay with the frame
    combo.SetAlignment(taRightJustify);
    combo.SetReadOnly(true);
    EXPECT_EQ(combo.Alignment(), taLeftJustify);
    EXPECT_FALSE(combo.ReadOnly());
    EXPECT_FALSE(combo.LineEditor()->isReadOnly());
    edit.SetItems(List({"a"})); // only the combo takes items
    EXPECT_EQ(edit.Items().Count(), 0);
}

TEST(GeneralEdit, ItemIndexFollowsTheText) {
    TQVCombo c;
    c.SetItems(List({"Apple", "banana", "Cherry"}));
    int changes = 0;
    QObject::connect(&c, &TQVControl::OnChange, [&] { ++changes; });
    c.SetItemIndex(1);
    EXPECT_EQ(c.Text(), "banana");
    EXPECT_EQ(changes, 1);
    c.SetItemIndex(1); // the same index: the text is not touched
    EXPECT_EQ(changes, 1);
    c.SetText("BANANA"); // the list's search ignores ASCII case
    EXPECT_EQ(c.ItemIndex(), 1);
    c.SetText("kiwi");
    EXPECT_EQ(c.ItemIndex(), -1);
    c.SetText("Apple");
    c.SetItemIndex(-1);
    EXPECT_EQ(c.Text(), "");
    c.SetText("Cherry");
    EXPECT_ANY_THROW(c.SetItemIndex(3));
    EXPECT_EQ(c.Text(), "Cherry");
}

TEST(CheckBox, GlyphAndLabelToggleAndAlignmentMovesTheGlyph) {
    Host host;
    TQVCheckBox box(&host.window);
    box.setGeometry(10, 10, 120, 23);
    box.SetCaption("Check");
    host.show();
    int changes = 0;
    QObject::connect(&box, &TQVControl::OnChange, [&] { ++changes; });
    QTest::mouseClick(box.SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(box.Checked());
    EXPECT_EQ(box.SideButton()->ButtonStyle(), sbsCheck);
    QTest::mouseClick(box.LabelEditor(), Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(box.SideButton()->ButtonStyle(), sbsUnCheck);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(box.LabelEditor()->text(), "Check");
    EXPECT_EQ(box.LabelEditor()->alignment(), Qt::AlignLeft | Qt::AlignVCenter); // centred vertically
    box.SetAlignment(taCenter);                                                  // ignored
    EXPECT_EQ(box.SideButton()->x(), 0);
    EXPECT_EQ(box.Alignment(), taLeftJustify);
    box.SetAlignment(taRightJustify);
    EXPECT_EQ(box.LabelEditor()->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(box.SideButton()->x(), 120 - 18);
    EXPECT_EQ(box.Alignment(), taRightJustify);
    // Over the label the frame and the glyph button are both under the mouse.
    Enter(box.LabelEditor());
    EXPECT_EQ(box.MouseState(), msHover);
    EXPECT_EQ(box.SideButton()->MouseState(), msHover);
    Leave(box.LabelEditor());
    EXPECT_EQ(box.MouseState(), msNone);
}

// A change of the editor's text fires the frame's OnChange, in every style with a text editor.
TEST(GeneralEdit, EditorChangesFireOnChange) {
    struct Row {
        std::string name;
        TQVGeneralEditStyle style;
        bool typed; // typed into the editor, or set through the frame
    };
    const std::vector<Row> rows = {{"edit, set", geEdit, false},
                                   {"edit, typed", geEdit, true},
                                   {"memo, set", geMemo, false},
                                   {"memo, typed", geMemo, true}};
    for (const Row& r : rows) {
        Host host;
        TQVGeneralEdit e(&host.window);
        e.SetStyle(r.style);
        host.show();
        e.setFocus();
        int changes = 0;
        QObject::connect(&e, &TQVControl::OnChange, [&] { ++changes; });
        if (r.typed)
            QTest::keyClicks(e.Editor(), "k");
        else
            e.SetText("k");
        EXPECT_EQ(changes, 1) << r.name;
    }
}

TEST(GeneralEdit, DisablingReachesTheEditorAndTheFramePaintsNormally) {
    TQVEdit e;
    e.Appearance()->Color().SetNormal(0x336699);
    e.setEnabled(false);
    EXPECT_FALSE(e.LineEditor()->isEnabled());
    EXPECT_EQ(Pixel(&e, 0, 0), clSilver);
    e.setEnabled(true);
    EXPECT_TRUE(e.LineEditor()->isEnabled());
}

TEST(GeneralEdit, TheEditorTakesTheAppearanceFont) {
    TQVEdit e;
    QFont f = e.Appearance()->Font().Normal().Font;
    f.setPointSize(f.pointSize() + 5);
    e.Appearance()->Font().Normal().Font = f;
    e.Appearance()->Font().Normal().Color = 0x0000FF;
    (void)e.grab();
    EXPECT_EQ(e.LineEditor()->font(), f);
    EXPECT_EQ(e.LineEditor()->palette().color(QPalette::Text), QColor(255, 0, 0));
}

struct KeyRecorder : TQVEdit {
    int deletes = 0;
    void InnerDeleteKey(uint16_t& key, Qt::KeyboardModifiers shift) override {
        ++deletes;
        TQVEdit::InnerDeleteKey(key, shift);
    }
};

TEST(GeneralEdit, KeysOfTheEditorReachTheFrame) {
    Host host;
    KeyRecorder e;
    e.setParent(&host.window);
    host.show();
    e.setFocus();
    std::vector<uint16_t> downs;
    std::vector<QChar> presses;
    QObject::connect(&e, &TQVControl::OnKeyDown, [&](TQVControl*, uint16_t& k, auto) { downs.push_back(k); });
    QObject::connect(&e, &TQVControl::OnKeyPress, [&](TQVControl*, QChar& k) {
        presses.push_back(k);
        if (k == 'x')
            k = QChar(0); // swallowed
        if (k == 'u')
            k = 'U';
    });
    QTest::keyClicks(e.LineEditor(), "axu");
    EXPECT_EQ(e.Text(), "aU");
    EXPECT_EQ(downs, (std::vector<uint16_t>{'A', 'X', 'U'}));
    EXPECT_EQ(presses, (std::vector<QChar>{'a', 'x', 'u'}));
    QTest::keyClick(e.LineEditor(), Qt::Key_Home);
    QTest::keyClick(e.LineEditor(), Qt::Key_Delete);
    EXPECT_EQ(e.deletes, 1);
    EXPECT_EQ(downs.size(), 4u); // Home; Delete went to InnerDeleteKey only
    EXPECT_EQ(e.Text(), "U");
    int changes = 0;
    QObject::connect(&e, &TQVControl::OnChange, [&] { ++changes; });
    QTest::keyClicks(e.LineEditor(), "z");
    EXPECT_EQ(changes, 1);
}

// Keys with the texts a real X server gives them: Delete is a key-down only, in every line-edit style.
TEST(GeneralEdit, KeysWithTheTextsOfAnXServer) {
    struct Row {
        std::string name;
        TQVGeneralEditStyle style;
        Qt::Key key;
        QString text;
        std::vector<ushort> presses; // what OnKeyPress sees
        QString after;               // the text, "abc" with the caret at its start before
        int deletes;
    };
    const std::vector<Row> rows = {
        {"delete in an edit", geEdit, Qt::Key_Delete, "\x7f", {}, "bc", 1},
        {"delete in a combo", geCombo, Qt::Key_Delete, "\x7f", {}, "bc", 1},
        {"a letter in an edit", geEdit, Qt::Key_Q, "q", {'q'}, "qabc", 0},
        {"return in an edit", geEdit, Qt::Key_Return, "\r", {13}, "abc", 0},
        {"escape in a combo", geCombo, Qt::Key_Escape, "\x1b", {27}, "abc", 0},
    };
    for (const Row& r : rows) {
        Host host;
        struct Recorder : TQVGeneralEdit {
            using TQVGeneralEdit::TQVGeneralEdit;
            int deletes = 0;
            void InnerDeleteKey(uint16_t& key, Qt::KeyboardModifiers shift) override {
                ++deletes;
                TQVGeneralEdit::InnerDeleteKey(key, shift);
            }
        } e(&host.window);
        e.SetStyle(r.style);
        e.setGeometry(10, 10, 120, 23);
        e.SetItems(List({"abc", "xyz"}));
        e.SetText("abc");
        host.show();
        e.setFocus();
        e.LineEditor()->setCursorPosition(0);
        std::vector<ushort> presses;
        QObject::connect(&e, &TQVControl::OnKeyPress,
                         [&](TQVControl*, QChar& k) { presses.push_back(k.unicode()); });
        ModalCounter lists;
        XKeyClick(e.LineEditor(), r.key, r.text);
        QApplication::processEvents();
        EXPECT_EQ(presses, r.presses) << r.name;
        EXPECT_EQ(e.Text(), r.after) << r.name;
        EXPECT_EQ(e.deletes, r.deletes) << r.name;
        EXPECT_EQ(lists.opened, 0) << r.name << ": no pick list";
    }
}

// ---- pick list

enum class Act { Type, Down, Up, FocusList, ListDown, ListUp, ClickItem, Escape, Enter };
struct Step {
    Act act;
    QString text = {};
    int item = -1;
};

struct PickCase {
    std::string name;
    std::vector<const char*> items;
    QString opener; // typed into the combo ("" : the arrow)
    QString start;  // the combo's text before
    std::vector<Step> steps;
    QString comboText;
    int selected;
    QString edit1;
};

class PickList : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickList, KeysAndSearch) {
    const PickCase& p = GetParam();
    Host host;
    TQVCombo combo(&host.window);
    combo.setObjectName("Combo1");
    combo.setGeometry(30, 40, 120, 23);
    TStringList items;
    for (const char* i : p.items)
        items.Add(i);
    combo.SetItems(items);
    combo.SetText(p.start);
    host.show();
    combo.setFocus();
    QString textInside;
    int selected = -2;
    QString edit1;
    QRect geometry;
    QString name;
    int edit1Height = 0;
    TColor frame = 0;
    bool opened = false;
    WhenModal([&](QWidget* m) {
        auto* f = qobject_cast<Tfdropdown*>(m);
        ASSERT_NE(f, nullptr);
        opened = true;
        MakeActive(f);
        geometry = f->geometry();
        name = f->objectName();
        edit1Height = f->Edit1->height();
        frame = Pixel(f, 0, 100); // beside the list
        for (const Step& s : p.steps) {
            switch (s.act) {
            case Act::Type:
                QTest::keyClicks(f->Edit1, s.text);
                break;
            case Act::Down:
                QTest::keyClick(f->Edit1, Qt::Key_Down);
                break;
            case Act::Up:
                QTest::keyClick(f->Edit1, Qt::Key_Up);
                break;
            case Act::FocusList:
                f->ListBox1->setFocus();
                break;
            case Act::ListDown:
                QTest::keyClick(f->ListBox1, Qt::Key_Down);
                break;
            case Act::ListUp:
                QTest::keyClick(f->ListBox1, Qt::Key_Up);
                break;
            case Act::ClickItem: {
                f->ListBox1->setFocus();
                QRect r = f->ListBox1->visualItemRect(f->ListBox1->item(s.item));
                QTest::mouseClick(f->ListBox1->viewport(), Qt::LeftButton, {}, r.center());
                break;
            }
            case Act::Escape:
            case Act::Enter:
                break;
            }
        }
        selected = f->ListBox1->currentRow();
        edit1 = f->Edit1->text();
        textInside = combo.Text();
        QTest::keyClick(f->ListBox1->hasFocus() ? static_cast<QWidget*>(f->ListBox1) : f->Edit1,
                        p.steps.empty() || p.steps.back().act != Act::Enter ? Qt::Key_Escape
                                                                            : Qt::Key_Return);
    });
    if (p.opener.isEmpty())
        QTest::mouseClick(combo.SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    else
        QTest::keyClicks(combo.LineEditor(), p.opener);
    ASSERT_TRUE(opened) << p.name;
    EXPECT_EQ(textInside, p.comboText) << p.name;
    EXPECT_EQ(combo.Text(), p.comboText) << p.name; // closing keeps the last selection
    EXPECT_EQ(selected, p.selected) << p.name;
    EXPECT_EQ(edit1, p.edit1) << p.name;
    EXPECT_EQ(geometry, QRect(combo.mapToGlobal(QPoint(0, 0)), QSize(120, 200))) << p.name;
    EXPECT_EQ(name, "frmCombo1") << p.name;
    EXPECT_EQ(edit1Height, 23) << p.name; // the combo's client height, border included
    EXPECT_EQ(frame, clSilver) << p.name; // the combo's border colour
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(combo.findChildren<Tfdropdown*>().size(), 0); // released
}

const std::vector<const char*> kFruit = {"Apple", "banana", "Cherry"};

INSTANTIATE_TEST_SUITE_P(
    Combo, PickList,
    ::testing::Values(
        PickCase{"typed letter selects the first item holding it", kFruit, "b", "", {}, "banana", 1, "b"},
        PickCase{"ASCII case is ignored and the first match wins", {"xa", "Ab"}, "A", "", {}, "xa", 0, "A"},
        PickCase{"typing on narrows to another item", kFruit, "a", "", {{Act::Type, "p"}}, "Apple", 0, "ap"},
        PickCase{"no match selects nothing and keeps the text", kFruit, "q", "Apple", {}, "Apple", -1, "q"},
        PickCase{"the arrow opens with the current text", kFruit, "", "Cherry", {}, "Cherry", 2, "Cherry"},
        PickCase{"down on the last wraps to the first", kFruit, "c", "", {{Act::Down}}, "Apple", 0, "c"},
        PickCase{"up without selection goes to the last", kFruit, "q", "", {{Act::Up}}, "Cherry", 2, "q"},
        PickCase{"up on the first goes to the last", kFruit, "a", "", {{Act::Up}}, "Cherry", 2, "a"},
        PickCase{"down without selection goes to the first", kFruit, "q", "", {{Act::Down}}, "Apple", 0, "q"},
        PickCase{"escape keeps the last item reached",
                 kFruit,
                 "a",
                 "",
                 {{Act::Down}, {Act::Down}, {Act::Escape}},
                 "Cherry",
                 2,
                 "a"},
        PickCase{"moving in the focused list writes the edit box",
                 kFruit,
                 "a",
                 "",
                 {{Act::FocusList}, {Act::ListDown}},
                 "banana",
                 1,
                 "banana"},
        PickCase{"down on the last item of the list goes back to the edit box",
                 kFruit,
                 "c",
                 "",
                 {{Act::FocusList}, {Act::ListDown}, {Act::Down}},
                 "Apple",
                 0,
                 "c"},
        PickCase{"picking an item inside an earlier one keeps it",
                 {"xab", "ab"},
                 "a",
                 "",
                 {{Act::ClickItem, {}, 1}},
                 "ab",
                 1,
                 "ab"},
        PickCase{"enter closes too", kFruit, "b", "", {{Act::Down}, {Act::Enter}}, "Cherry", 2, "b"}),
    [](const auto& info) { return CaseName(info.param.name); });

TEST(PickListOpening, NeverWithoutItemsOrForTabEnterEscape) {
    Host host;
    TQVCombo combo(&host.window);
    host.show();
    combo.setFocus();
    bool opened = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (auto* m = QApplication::activeModalWidget()) {
            opened = true;
            static_cast<QDialog*>(m)->done(0);
        }
    });
    probe.start(1);
    QTest::keyClicks(combo.LineEditor(), "ab");
    combo.ButtonClick();
    EXPECT_EQ(combo.Text(), "ab");
    combo.SetItems(List({"x"}));
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Tab}) {
        combo.setFocus();
        QTest::keyClick(combo.LineEditor(), k);
    }
    QApplication::processEvents();
    EXPECT_FALSE(opened);
}

TEST(PickListOpening, TheComboMayGoWhileItsListIsOpen) {
    Host host;
    QPointer<TQVCombo> combo = new TQVCombo(&host.window);
    combo->SetItems(List({"a", "b"}));
    host.show();
    combo->setFocus();
    bool ran = false;
    WhenModal([&](QWidget*) {
        ran = true;
        delete combo.data();
    });
    QTest::keyPress(combo->LineEditor(), Qt::Key_A, {}); // the release would find nothing
    EXPECT_TRUE(ran);
    EXPECT_TRUE(combo.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
