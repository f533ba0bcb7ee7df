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

// Builds a TStringList that holds the literals in their given order, so that a test can pass a
// pick list inline to SetItems.
TStringList List(std::initializer_list<const char*> items) {
    TStringList l;
    for (const char* i : items)
        l.Add(i);
    return l;
}

// Each style's constructor chooses its inner editor and its default size. In the 75x23 combo, the
// 22-wide arrow sits one pixel in from the right border (x = 75 - 1 - 22 = 52), and the line
// editor gets the remaining 75 - 2 - 22 = 51 pixels. Both are inset one pixel at the top and
// bottom, so they are 23 - 2 = 21 high.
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
    // The plain edit's default border colour is clSilver, the same colour the disabling test reads
    // back at pixel (0, 0).
    EXPECT_EQ(edit.minimumSize(), QSize(22, 22));
    EXPECT_EQ(edit.Appearance()->Border().Normal().Color(), clSilver);
}

// A default-constructed TQVGeneralEdit has no inner editor. Text set through the frame is dropped
// and reads back empty, while enabling, focusing and painting must still work.
TEST(GeneralEdit, AStyleWithoutEditorAndASecondStyleAreSafe) {
    TQVGeneralEdit g;
    g.SetText("x"); // no editor yet
    EXPECT_EQ(g.Text(), "");
    g.setEnabled(false);
    g.setEnabled(true);
    g.setFocus();
    EXPECT_FALSE(g.grab().isNull());
    // Switching styles must remove the previous style's children. After geCombo and then geEdit,
    // exactly one QLineEdit remains and no TQVSysButton is left over.
    g.SetStyle(geCombo);
    g.SetStyle(geEdit); // the combo's arrow goes with its editor
    EXPECT_EQ(g.findChildren<TQVSysButton*>().size(), 0);
    EXPECT_EQ(g.findChildren<QLineEdit*>().size(), 1);
    // geGrid builds no editor. Both Editor() and the QLineEdit children are gone, yet the frame
    // still paints.
    g.SetStyle(geGrid);
    EXPECT_EQ(g.Editor(), nullptr);
    EXPECT_EQ(g.findChildren<QLineEdit*>().size(), 0);
    EXPECT_FALSE(g.grab().isNull());
}

// Each setter reaches the inner widget only where the style supports it. The getters report the
// value the frame actually kept, not the value that was asked for.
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
    // A zero character switches the password echo off again.
    edit.SetPassWordChar(QChar(0));
    EXPECT_EQ(edit.LineEditor()->echoMode(), QLineEdit::Normal);

    TQVMemo memo;
    // The memo's Text ends every line with a newline, so "a" reads back as "a\n" and {"x", "y"} as
    // "x\ny\n". Going the other way, the trailing newline of "p\nq\n" does not become an empty
    // last line in the QPlainTextEdit.
    memo.SetText("a");
    EXPECT_EQ(memo.Text(), "a\n");
    memo.SetLines({"x", "y"});
    EXPECT_EQ(memo.Text(), "x\ny\n");
    EXPECT_EQ(memo.Lines(), (QStringList{"x", "y"}));
    memo.SetText("p\nq\n");
    EXPECT_EQ(memo.MemoEditor()->toPlainText(), "p\nq");
    memo.SetReadOnly(true);
    EXPECT_TRUE(memo.ReadOnly());
    // The memo refuses a password character and keeps reporting QChar(0).
    memo.SetPassWordChar('*');
    EXPECT_EQ(memo.PassWordChar(), QChar(0));

    TQVCombo combo; // alignment and read-only stay with the frame
    combo.SetAlignment(taRightJustify);
    combo.SetReadOnly(true);
    EXPECT_EQ(combo.Alignment(), taLeftJustify);
    EXPECT_FALSE(combo.ReadOnly());
    EXPECT_FALSE(combo.LineEditor()->isReadOnly());
    combo.SetPassWordChar('*'); // so does the password character
    EXPECT_EQ(combo.PassWordChar(), QChar(0));
    EXPECT_EQ(combo.LineEditor()->echoMode(), QLineEdit::Normal);
    // A plain edit ignores SetItems and keeps an empty list.
    edit.SetItems(List({"a"})); // only the combo takes items
    EXPECT_EQ(edit.Items().Count(), 0);
}

// ItemIndex is derived from the current text by searching the item list, and SetItemIndex writes
// the chosen item's text back. Each actual text change fires one OnChange.
TEST(GeneralEdit, ItemIndexFollowsTheText) {
    TQVCombo c;
    c.SetItems(List({"Apple", "banana", "Cherry"}));
    int changes = 0;
    QObject::connect(&c, &TQVControl::OnChange, [&] { ++changes; });
    // Index 1 gives "banana" and exactly one OnChange.
    c.SetItemIndex(1);
    EXPECT_EQ(c.Text(), "banana");
    EXPECT_EQ(changes, 1);
    c.SetItemIndex(1); // the same index: the text is not touched
    EXPECT_EQ(changes, 1);
    c.SetText("BANANA"); // the list's search ignores ASCII case
    EXPECT_EQ(c.ItemIndex(), 1);
    // The case-insensitive search already yields index 1, so setting 1 again leaves "BANANA" as
    // typed instead of replacing it with the stored "banana".
    c.SetItemIndex(1);
    EXPECT_EQ(c.Text(), "BANANA");
    c.SetText("kiwi");
    // A text that matches no item gives -1.
    EXPECT_EQ(c.ItemIndex(), -1);
    c.SetText("Apple");
    // An index of -1 clears the text.
    c.SetItemIndex(-1);
    EXPECT_EQ(c.Text(), "");
    c.SetText("Cherry");
    // Index 3 is past the end of a three-item list, so the call throws and the text stays as it
    // was.
    EXPECT_ANY_THROW(c.SetItemIndex(3));
    EXPECT_EQ(c.Text(), "Cherry");
}

// The check box toggles from either its glyph button or its label. Its alignment places the
// 18-wide glyph on the same side as the text.
TEST(CheckBox, GlyphAndLabelToggleAndAlignmentMovesTheGlyph) {
    Host host;
    TQVCheckBox box(&host.window);
    box.setGeometry(10, 10, 120, 23);
    box.SetCaption("Check");
    host.show();
    int changes = 0;
    QObject::connect(&box, &TQVControl::OnChange, [&] { ++changes; });
    // A click on the glyph checks the box and a click on the label unchecks it. Each toggle fires
    // once, which is why two changes are counted.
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
    // Centre alignment is rejected outright: the glyph stays at x 0 and Alignment still reports
    // left.
    EXPECT_EQ(box.SideButton()->x(), 0);
    EXPECT_EQ(box.Alignment(), taLeftJustify);
    box.SetAlignment(taRightJustify);
    EXPECT_EQ(box.LabelEditor()->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    // Right alignment moves the glyph flush to the right edge, at 120 - 18 = 102.
    EXPECT_EQ(box.SideButton()->x(), 120 - 18);
    EXPECT_EQ(box.Alignment(), taRightJustify);
    // Over the label the frame and the glyph button are both under the mouse.
    Enter(box.LabelEditor());
    EXPECT_EQ(box.MouseState(), msHover);
    EXPECT_EQ(box.SideButton()->MouseState(), msHover);
    Leave(box.LabelEditor());
    // Leaving the label returns the frame to msNone.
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
    // Each row builds a fresh host and frame, so neither connections nor counts carry over between
    // rows. The style is set before showing, so the editor exists when it is given focus.
    for (const Row& r : rows) {
        Host host;
        TQVGeneralEdit e(&host.window);
        e.SetStyle(r.style);
        host.show();
        e.setFocus();
        int changes = 0;
        QObject::connect(&e, &TQVControl::OnChange, [&] { ++changes; });
        // Typing goes through the editor's own key handling, whereas SetText goes through the
        // frame. Both paths must produce exactly one OnChange.
        if (r.typed)
            QTest::keyClicks(e.Editor(), "k");
        else
            e.SetText("k");
        EXPECT_EQ(changes, 1) << r.name;
    }
}

// Disabling the frame disables its editor, yet the corner pixel stays clSilver. That holds even
// with a custom normal colour set.
TEST(GeneralEdit, DisablingReachesTheEditorAndTheFramePaintsNormally) {
    TQVEdit e;
    e.Appearance()->Color().SetNormal(0x336699);
    e.setEnabled(false);
    EXPECT_FALSE(e.LineEditor()->isEnabled());
    EXPECT_EQ(Pixel(&e, 0, 0), clSilver);
    e.setEnabled(true);
    EXPECT_TRUE(e.LineEditor()->isEnabled());
}

// The font and colour are copied into the editor while painting, so grab() has to run before the
// check. The TColor 0x0000FF compares equal to QColor(255, 0, 0), so red is the low byte.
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

// Counts each call to InnerDeleteKey and then runs the base handling, so the Delete key still
// edits the text.
struct KeyRecorder : TQVEdit {
    int deletes = 0;
    void InnerDeleteKey(uint16_t& key, Qt::KeyboardModifiers shift) override {
        ++deletes;
        TQVEdit::InnerDeleteKey(key, shift);
    }
};

// Keys typed into the inner line edit reach the frame's OnKeyDown and OnKeyPress before the editor
// applies them. An OnKeyPress handler can replace the character, or zero it to drop it.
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
    // In "axu", the 'x' is zeroed and 'u' becomes 'U', leaving "aU". OnKeyDown sees Qt's
    // upper-case key codes, while OnKeyPress sees the typed lower-case characters.
    QTest::keyClicks(e.LineEditor(), "axu");
    EXPECT_EQ(e.Text(), "aU");
    EXPECT_EQ(downs, (std::vector<uint16_t>{'A', 'X', 'U'}));
    EXPECT_EQ(presses, (std::vector<QChar>{'a', 'x', 'u'}));
    // Home puts the caret before 'a' and is the fourth key-down. Delete then removes the 'a',
    // leaving "U".
    QTest::keyClick(e.LineEditor(), Qt::Key_Home);
    QTest::keyClick(e.LineEditor(), Qt::Key_Delete);
    EXPECT_EQ(e.deletes, 1);
    EXPECT_EQ(downs.size(), 4u); // Home; Delete went to InnerDeleteKey only
    EXPECT_EQ(e.Text(), "U");
    int changes = 0;
    // The handler is connected only now, so earlier edits are not counted; one typed key must give
    // exactly one change.
    QObject::connect(&e, &TQVControl::OnChange, [&] { ++changes; });
    QTest::keyClicks(e.LineEditor(), "z");
    EXPECT_EQ(changes, 1);
}

// A memo reports its changes only: its keys fire no key events of the frame.
TEST(GeneralEdit, AMemosKeysFireOnlyItsChange) {
    Host host;
    TQVMemo memo(&host.window);
    host.show();
    memo.setFocus();
    int downs = 0, presses = 0, changes = 0;
    QObject::connect(&memo, &TQVControl::OnKeyDown, [&] { ++downs; });
    QObject::connect(&memo, &TQVControl::OnKeyPress, [&] { ++presses; });
    QObject::connect(&memo, &TQVControl::OnChange, [&] { ++changes; });
    QTest::keyClicks(memo.MemoEditor(), "ab");
    // XKeyClick sends Return carrying the "\r" text that an X server gives it.
    XKeyClick(memo.MemoEditor(), Qt::Key_Return, "\r");
    // "ab" plus Return gives the lines "ab" and "", and Text ends each with a newline. That makes
    // "ab\n\n", and three changes, one per key.
    EXPECT_EQ(memo.Text(), "ab\n\n");
    EXPECT_EQ(downs, 0);
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(changes, 3);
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
    // OnKeyPress receives the character codes of each key's text: 13 for "\r" and 27 for "\x1b".
    // Delete's key press reaches only InnerDeleteKey.
    const std::vector<Row> rows = {
        {"delete in an edit", geEdit, Qt::Key_Delete, "\x7f", {}, "bc", 1},
        {"delete in a combo", geCombo, Qt::Key_Delete, "\x7f", {}, "bc", 1},
        {"a letter in an edit", geEdit, Qt::Key_Q, "q", {'q'}, "qabc", 0},
        {"return in an edit", geEdit, Qt::Key_Return, "\r", {13}, "abc", 0},
        {"escape in a combo", geCombo, Qt::Key_Escape, "\x1b", {27}, "abc", 0},
    };
    for (const Row& r : rows) {
        Host host;
        // Inherits the constructors so it can be parented to the host window. It counts
        // InnerDeleteKey calls just as KeyRecorder does.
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
        // With the caret at 0, Delete removes the 'a' to give "bc", and 'q' is inserted in front
        // to give "qabc".
        e.LineEditor()->setCursorPosition(0);
        std::vector<ushort> presses;
        QObject::connect(&e, &TQVControl::OnKeyPress,
                         [&](TQVControl*, QChar& k) { presses.push_back(k.unicode()); });
        // Counts the pick lists opened while the key is handled. Every row, including Escape in a
        // combo, expects none.
        ModalCounter lists;
        XKeyClick(e.LineEditor(), r.key, r.text);
        // Lets any queued events run before the results are read.
        QApplication::processEvents();
        EXPECT_EQ(presses, r.presses) << r.name;
        EXPECT_EQ(e.Text(), r.after) << r.name;
        EXPECT_EQ(e.deletes, r.deletes) << r.name;
        EXPECT_EQ(lists.opened, 0) << r.name << ": no pick list";
    }
}

// The check flag: OnChange fires after the value and the glyph are held, and only when the value
// changes; without a side button only the flag changes.
TEST(CheckBox, OnChangeSeesTheNewValueAndFiresOnlyOnAChange) {
    struct Seen {
        bool checked;
        TQVSysButtonStyle glyph;
        bool operator==(const Seen&) const = default;
    };
    struct Row {
        std::string name;
        TQVGeneralEditStyle style;
        std::function<void(TQVGeneralEdit&)> act;
        std::vector<Seen> seen; // in the handler, once per OnChange
    };
    // set(v) returns an action calling SetCheckedValue(v). The rows chain several of these with
    // the comma operator.
    auto set = [](bool v) { return [v](TQVGeneralEdit& e) { e.SetCheckedValue(v); }; };
    const std::vector<Row> rows = {
        {"checked", geChechBox, set(true), {{true, sbsCheck}}},
        {"checked twice",
         geChechBox,
         [&](TQVGeneralEdit& e) { set(true)(e), set(true)(e); },
         {{true, sbsCheck}}},
        {"unchecked while unchecked", geChechBox, set(false), {}},
        {"checked and unchecked",
         geChechBox,
         [&](TQVGeneralEdit& e) { set(true)(e), set(false)(e), set(false)(e); },
         {{true, sbsCheck}, {false, sbsUnCheck}}},
        {"a click on the glyph",
         geChechBox,
         [](TQVGeneralEdit& e) {
             QTest::mouseClick(e.SideButton(), Qt::LeftButton, {}, {5, 5});
         },
         {{true, sbsCheck}}},
        {"two clicks on the label",
         geChechBox,
         [](TQVGeneralEdit& e) {
             QTest::mouseClick(e.LabelEditor(), Qt::LeftButton, {}, {20, 5});
             QTest::mouseClick(e.LabelEditor(), Qt::LeftButton, {}, {20, 5});
         },
         {{true, sbsCheck}, {false, sbsUnCheck}}},
        {"no side button",
         geEdit,
         [&](TQVGeneralEdit& e) { set(true)(e), set(true)(e); },
         {{true, sbsMinimize}}},
    };
    for (const Row& r : rows) {
        Host host;
        TQVGeneralEdit e(&host.window);
        e.SetStyle(r.style);
        e.setGeometry(10, 10, 100, 23);
        e.SetCaption("Label");
        host.show();
        std::vector<Seen> seen;
        // The handler records the flag and the glyph at the moment OnChange fires. In the geEdit
        // row SideButton() is null, so sbsMinimize is recorded instead.
        QObject::connect(&e, &TQVControl::OnChange, [&] {
            seen.push_back({e.Checked(), e.SideButton() ? e.SideButton()->ButtonStyle() : sbsMinimize});
        });
        r.act(e);
        // The counts are compared first. The loop then compares only the shared prefix, so a count
        // mismatch never indexes past either vector.
        EXPECT_EQ(seen.size(), r.seen.size()) << r.name;
        for (size_t i = 0; i < std::min(seen.size(), r.seen.size()); ++i) {
            EXPECT_EQ(seen[i].checked, r.seen[i].checked) << r.name << " change " << i;
            EXPECT_EQ(seen[i].glyph, r.seen[i].glyph) << r.name << " change " << i;
        }
    }
}

// The glyph of a check box shows the flag: a mark in the glyph pen's colour once checked.
TEST(CheckBox, TheGlyphShowsTheMark) {
    constexpr TColor kPen = 0x0000FF, kBg = 0x336699;
    TQVCheckBox box;
    box.Appearance()->Color().SetNormal(kBg);
    box.Appearance()->Icon().Normal().SetColor(kPen);
    // Grabs the glyph button and counts the pixels in the pen colour within an 11x10 area at (2,
    // 6).
    auto markPixels = [&] {
        QImage img = box.SideButton()->grab().toImage();
        return CountColour(img, QRect(2, 6, 11, 10), kPen); // inside the 14-pixel box at (0, 4)
    };
    EXPECT_EQ(markPixels(), 0);
    box.SetCheckedValue(true);
    // More than 6 pen-coloured pixels counts as a drawn mark, and unchecking must clear every one
    // of them.
    EXPECT_GT(markPixels(), 6);
    box.SetCheckedValue(false);
    EXPECT_EQ(markPixels(), 0);
}

// The editor's mouse events are the frame's: entering and leaving in every style, pressing and
// releasing in the check box and the drop-down button. The frame shows its hover border meanwhile.
TEST(GeneralEdit, TheEditorsMouseIsTheFrames) {
    constexpr TColor kHover = 0x00FF00;
    enum class Do { Enter, Press, Release, Leave, Focus };
    struct Row {
        std::string name;
        TQVGeneralEditStyle style;
        std::vector<std::pair<Do, TQVMouseState>> steps; // the frame's state after each
        bool sideButtonFollows;                          // the check box's glyph button follows the label
    };
    const std::vector<Row> rows = {
        {"edit",
         geEdit,
         {{Do::Focus, msNone},
          {Do::Enter, msHover},
          {Do::Press, msHover},
          {Do::Release, msHover},
          {Do::Leave, msNone},
          {Do::Focus, msNone}},
         false},
        {"memo", geMemo, {{Do::Enter, msHover}, {Do::Focus, msHover}, {Do::Leave, msNone}}, false},
        {"combo",
         geCombo,
         {{Do::Enter, msHover}, {Do::Press, msHover}, {Do::Leave, msNone}, {Do::Focus, msNone}},
         false},
        {"check box",
         geChechBox,
         {{Do::Enter, msHover}, {Do::Press, msClicked}, {Do::Release, msHover}, {Do::Leave, msNone}},
         true},
        {"drop-down button",
         geButton,
         {{Do::Enter, msHover}, {Do::Press, msClicked}, {Do::Release, msHover}, {Do::Leave, msNone}},
         false},
    };
    for (const Row& r : rows) {
        Host host;
        TQVGeneralEdit e(&host.window);
        e.SetStyle(r.style);
        e.setGeometry(10, 10, 120, 30);
        // A 1-pixel hover border in kHover with HotTrack on makes pixel (0, 0) equal kHover
        // exactly while the frame shows its hover border.
        TQVBorder& b = e.Appearance()->Border();
        b.Hover().SetColor(kHover);
        b.Hover().SetWidth(1);
        b.SetHotTrack(true);
        host.show();
        QWidget* editor = e.Editor();
        // Actions run in the row's order against the same editor, and after each one the frame's
        // MouseState is checked. In the edit, memo and combo rows a press stays msHover; only the
        // check box and the drop-down button reach msClicked.
        for (auto [act, state] : r.steps) {
            switch (act) {
            case Do::Enter:
                Enter(editor, {20, 5});
                break;
            case Do::Press:
                QTest::mousePress(editor, Qt::LeftButton, {}, {20, 5});
                break;
            case Do::Release:
                QTest::mouseRelease(editor, Qt::LeftButton, {}, {20, 5});
                break;
            case Do::Leave:
                Leave(editor);
                break;
            case Do::Focus: // the keyboard changes nothing the frame paints
                e.setFocus();
                EXPECT_TRUE(editor->hasFocus()) << r.name;
                break;
            }
            EXPECT_EQ(e.MouseState(), state) << r.name << " step " << int(act);
            if (r.sideButtonFollows) {
                // The glyph button mirrors the frame, except that msClicked shows as hover on the
                // glyph.
                EXPECT_EQ(e.SideButton()->MouseState(), state == msClicked ? msHover : state) << r.name;
            }
            // Only msHover paints kHover, so the corner pixel is not kHover while the frame is
            // msClicked.
            EXPECT_EQ(Pixel(&e, 0, 0) == kHover, state == msHover) << r.name << " step " << int(act);
        }
    }
}

// Focusing the frame focuses its editor.
TEST(GeneralEdit, TheFocusGoesToTheEditor) {
    // Each of the three editor styles is checked on its own fresh host.
    for (TQVGeneralEditStyle style : {geEdit, geMemo, geCombo}) {
        Host host;
        TQVGeneralEdit e(&host.window);
        e.SetStyle(style);
        QLineEdit other(&host.window);
        other.move(0, 100);
        host.show();
        // Another line edit takes focus first, so e.setFocus() has to move the focus rather than
        // find it already there.
        other.setFocus();
        e.setFocus();
        EXPECT_EQ(host.window.focusWidget(), e.Editor()) << style;
        // The frame itself must never end up as the application's focus widget.
        EXPECT_FALSE(e.hasFocus() && QApplication::focusWidget() == &e) << style;
    }
}

// The editor's font is the appearance's, by the hover rule, at every paint.
TEST(GeneralEdit, TheEditorTakesTheHoverFontWhileHovered) {
    Host host;
    TQVEdit e(&host.window);
    e.setGeometry(10, 10, 120, 30);
    QFont big = e.Appearance()->Font().Normal().Font;
    big.setPointSize(big.pointSize() + 6);
    e.Appearance()->Font().Hover().Font = big;
    e.Appearance()->Font().Hover().Color = 0xFF0000;
    host.show();
    QFont normal = e.Appearance()->Font().Normal().Font;
    struct Row {
        std::string name;
        bool hotTrack;
        bool hovered;
        bool hoverFont;
    };
    // The hover font applies only when the editor is hovered and the font's HotTrack is on. The
    // third row checks that hovering without HotTrack keeps the normal font.
    for (Row r : {Row{"not hovered", true, false, false}, Row{"hovered", true, true, true},
                  Row{"hovered without HotTrack", false, true, false}}) {
        e.Appearance()->Font().SetHotTrack(r.hotTrack);
        // Enter and Leave on the line editor set the frame's hover state before painting.
        if (r.hovered)
            Enter(e.LineEditor(), {5, 5});
        else
            Leave(e.LineEditor());
        (void)e.grab();
        // grab() repaints, which copies the chosen font into the editor.
        EXPECT_EQ(e.LineEditor()->font(), r.hoverFont ? big : normal) << r.name;
        // The hover colour 0xFF0000 reads as QColor(0, 0, 255), because of the same byte order as
        // the normal colour.
        EXPECT_EQ(e.LineEditor()->palette().color(QPalette::Text) == QColor(0, 0, 255), r.hoverFont)
            << r.name;
    }
}

} // namespace
