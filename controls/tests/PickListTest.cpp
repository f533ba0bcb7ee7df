// The combo's pick list: how it opens, the search, keys at both ends of the list and in both boxes,
// the mouse, how it closes, and the frame of both pick forms.
#include "ControlTesting.h"
#include "QVCommon.h"
#include "udbdropdown.h"
#include "udropdown.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

#include <optional>
#include <string>
#include <vector>

using namespace controltest;

namespace {

// Builds a TStringList from the C strings in the order given, adding each one with Add, so
// repeated items and their order carry through unchanged; an empty vector gives an empty list.
TStringList List(const std::vector<const char*>& items) {
    TStringList l;
    for (const char* i : items)
        l.Add(i);
    return l;
}

// What a user does in the open form; keys go to the widget that has the focus.
using Step = std::function<void(Tfdropdown*)>;

// Gives the text a key carries along with its key code, so a handler that reads the character
// rather than the key sees Return as a carriage return, Escape as the escape character and Tab as
// a tab; any other key, such as Up, Down or Backspace, goes with empty text.
QString TextOfKey(Qt::Key k) {
    switch (k) {
    case Qt::Key_Return:
        return "\r";
    case Qt::Key_Escape:
        return "\x1b";
    case Qt::Key_Tab:
        return "\t";
    default:
        return {};
    }
}

// Types into whatever widget holds the focus when the step runs, not when it is built, so letters
// typed after a Tab step go to the list instead of the edit box.
Step Type(const QString& text) {
    return [text](Tfdropdown*) { QTest::keyClicks(QApplication::focusWidget(), text); };
}
// Presses and releases one key at the focused widget, with the text TextOfKey gives that key; the
// form argument is not used.
Step Press(Qt::Key key) {
    return [key](Tfdropdown*) { KeyToFocus(key, TextOfKey(key)); };
}
// The centre of an item's rectangle in the list's viewport coordinates, which is the point QTest's
// mouse functions expect when they are given the viewport.
QPoint ItemCentre(Tfdropdown* f, int item) {
    return f->ListBox1->visualItemRect(f->ListBox1->item(item)).center();
}
// Clicks on the viewport rather than on the list widget itself, because the viewport is the widget
// that receives the list's mouse events.
Step ClickItem(int item) {
    return [item](Tfdropdown* f) {
        QTest::mouseClick(f->ListBox1->viewport(), Qt::LeftButton, {}, ItemCentre(f, item));
    };
}
// The form loses the keyboard to another window and gets it back.
Step ActivateAgain() {
    // Sends a deactivate and then an activate event straight to the form, with no second window,
    // so the test sees what the form does each time it is activated.
    return [](Tfdropdown* f) {
        QEvent off(QEvent::WindowDeactivate), on(QEvent::WindowActivate);
        QApplication::sendEvent(f, &off);
        QApplication::sendEvent(f, &on);
    };
}
// Double-clicks at the item's centre; in the case that uses it, this step is also the one that
// closes the form.
Step DoubleClickItem(int item) {
    return [item](Tfdropdown* f) { DoubleClick(f->ListBox1->viewport(), ItemCentre(f, item)); };
}

// Which of the form's two boxes should hold the focus once the steps are done.
enum Focus { InEdit1, InList };

// One scenario: how the list is opened, what the user then does, what the form and the combo show
// before the form closes, and how it closes.
struct PickCase {
    std::string name;
    std::vector<const char*> items;
    QString opener; // typed into the combo ("": a click on the arrow)
    QString start;  // the combo's text before
    std::vector<Step> steps;
    // Before the form closes:
    QString comboText;
    // The list's current row after the steps; -1 when no row is current.
    int selected;
    QString edit1;
    Focus focus;
    // Closing defaults to Escape, which in these cases keeps whatever the combo already took from
    // the selection.
    Step close = Press(Qt::Key_Escape);
    // Set only where closing itself changes the text: the double click on item 0, after "c" had
    // selected Cherry, leaves Apple.
    std::optional<QString> after = {}; // the combo's text once closed (default: comboText)
};

class PickList : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickList, KeysMouseAndSearch) {
    const PickCase& p = GetParam();
    Host host;
    QLineEdit other(&host.window); // where the focus is when the arrow opens the list
    other.move(200, 200);
    TQVCombo combo(&host.window);
    combo.setObjectName("Combo1");
    combo.setGeometry(30, 40, 120, 23);
    combo.SetItems(List(p.items));
    combo.SetText(p.start);
    host.show();
    // With an empty opener the arrow opens the list, so the focus starts in the other box;
    // otherwise the combo needs the focus to receive the typed text.
    if (p.opener.isEmpty())
        other.setFocus();
    else
        combo.setFocus();
    // What the open form shows is recorded inside the modal callback, while the form still exists,
    // and checked once the opener returns. Selected starts at -2 so that it differs from the -1 of
    // "no row".
    struct Seen {
        QRect geometry;
        QString name;
        int edit1Height = 0;
        TColor frame = 0;
        bool edit1Focused = false;
        int caret = -1;
        QString edit1AtOpen;
        QString textInside, edit1;
        int selected = -2;
        bool listFocused = false;
    } seen;
    // Runs when the pick form shows as a modal dialog; the callback ends by running the case's
    // close step, which finishes the form.
    ModalScript script([&](QDialog* m) {
        auto* f = qobject_cast<Tfdropdown*>(m);
        ASSERT_NE(f, nullptr);
        // Makes the form the active window first, so the focus checks and the keys sent to the
        // focus widget land in the form.
        MakeActive(f);
        seen.geometry = f->geometry();
        seen.name = f->objectName();
        seen.edit1Height = f->Edit1->height();
        // Column 0 at row 100 lies in the frame beside the list (see the PickForms test), so it
        // shows the form's colour.
        seen.frame = Pixel(f, 0, 100); // beside the list
        seen.edit1Focused = f->Edit1->hasFocus();
        seen.caret = f->Edit1->cursorPosition();
        // Recorded before the steps, so the caret check compares against the text the form opened
        // with.
        seen.edit1AtOpen = f->Edit1->text();
        for (const Step& s : p.steps)
            s(f);
        seen.selected = f->ListBox1->currentRow();
        seen.edit1 = f->Edit1->text();
        // Read while the form is still open, to show that the combo follows the selection at once
        // and not only on closing.
        seen.textInside = combo.Text();
        seen.listFocused = f->ListBox1->hasFocus();
        p.close(f);
    });
    if (p.opener.isEmpty())
        QTest::mouseClick(combo.SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    else
        QTest::keyClicks(combo.LineEditor(), p.opener);
    // Without a pick form, every other check would only describe the combo, so the test stops
    // here.
    ASSERT_TRUE(script.ran()) << "no pick list opened";
    // The form opens at the combo's top-left corner in screen coordinates, as wide as the combo
    // (120) and 200 pixels high.
    EXPECT_EQ(seen.geometry, QRect(combo.mapToGlobal(QPoint(0, 0)), QSize(120, 200)));
    EXPECT_EQ(seen.name, "frmCombo1");
    EXPECT_EQ(seen.edit1Height, 23); // the combo's client height, border included
    EXPECT_EQ(seen.frame, clSilver); // the combo's border colour
    EXPECT_TRUE(seen.edit1Focused) << "the edit box takes the focus when the form shows";
    EXPECT_EQ(seen.caret, seen.edit1AtOpen.size()) << "the caret at the end of the edit box";
    EXPECT_EQ(seen.textInside, p.comboText) << "the combo follows the selection";
    EXPECT_EQ(seen.selected, p.selected);
    EXPECT_EQ(seen.edit1, p.edit1);
    EXPECT_EQ(seen.listFocused, p.focus == InList);
    EXPECT_EQ(combo.Text(), p.after.value_or(p.comboText)) << "closing keeps the last selection";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(combo.findChildren<Tfdropdown*>().size(), 0); // released
    EXPECT_EQ(host.window.focusWidget(), combo.LineEditor()) << "the combo has the focus afterwards";
}

// The items tell the searches apart, with case ignored: "a" is in Apple and banana, so Apple comes
// first; "b" is only in banana, "c" only in Cherry, and "q" in none.
const std::vector<const char*> kFruit = {"Apple", "banana", "Cherry"};

// Fields in order: name, items, opener, start text, steps, comboText, selected, edit1, focus, then
// the optional close and after. For example, in "up in the middle": "c" selects Cherry (row 2),
// typing "h" keeps it, and Up moves to banana (row 1) while the edit box still reads "ch".
INSTANTIATE_TEST_SUITE_P(
    Combo, PickList,
    ::testing::Values(
        PickCase{
            "typed letter selects the first item holding it", kFruit, "b", "", {}, "banana", 1, "b", InEdit1},
        PickCase{"ASCII case is ignored and the first match wins",
                 {"xa", "Ab"},
                 "A",
                 "",
                 {},
                 "xa",
                 0,
                 "A",
                 InEdit1},
        PickCase{
            "typing on narrows to another item", kFruit, "a", "", {Type("p")}, "Apple", 0, "ap", InEdit1},
        PickCase{"no match selects nothing and keeps the text",
                 kFruit,
                 "q",
                 "Apple",
                 {},
                 "Apple",
                 -1,
                 "q",
                 InEdit1},
        PickCase{"the arrow opens with the current text",
                 kFruit,
                 "",
                 "Cherry",
                 {},
                 "Cherry",
                 2,
                 "Cherry",
                 InEdit1},
        PickCase{"the arrow with an empty text selects nothing", kFruit, "", "", {}, "", -1, "", InEdit1},
        PickCase{"an emptied edit box selects nothing and keeps the text",
                 kFruit,
                 "b",
                 "",
                 {Press(Qt::Key_Backspace)},
                 "banana",
                 -1,
                 "",
                 InEdit1},
        PickCase{"down on the last wraps to the first",
                 kFruit,
                 "c",
                 "",
                 {Press(Qt::Key_Down)},
                 "Apple",
                 0,
                 "c",
                 InEdit1},
        PickCase{"up without selection goes to the last",
                 kFruit,
                 "q",
                 "",
                 {Press(Qt::Key_Up)},
                 "Cherry",
                 2,
                 "q",
                 InEdit1},
        PickCase{"up on the first goes to the last",
                 kFruit,
                 "a",
                 "",
                 {Press(Qt::Key_Up)},
                 "Cherry",
                 2,
                 "a",
                 InEdit1},
        PickCase{"down without selection goes to the first",
                 kFruit,
                 "q",
                 "",
                 {Press(Qt::Key_Down)},
                 "Apple",
                 0,
                 "q",
                 InEdit1},
        PickCase{"up in the middle goes one up",
                 kFruit,
                 "c",
                 "",
                 {Type("h"), Press(Qt::Key_Up)},
                 "banana",
                 1,
                 "ch",
                 InEdit1},
        PickCase{"escape keeps the last item reached",
                 kFruit,
                 "a",
                 "",
                 {Press(Qt::Key_Down), Press(Qt::Key_Down)},
                 "Cherry",
                 2,
                 "a",
                 InEdit1},
        PickCase{"moving in the list writes the edit box",
                 kFruit,
                 "a",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Down)},
                 "banana",
                 1,
                 "banana",
                 InList},
        PickCase{"up in the list writes the edit box",
                 kFruit,
                 "b",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Up)},
                 "Apple",
                 0,
                 "Apple",
                 InList},
        PickCase{"down on the last item of the list goes back to the edit box",
                 kFruit,
                 "c",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Down)},
                 "Cherry",
                 2,
                 "c",
                 InEdit1},
        PickCase{"up on the first item of the list goes back to the edit box",
                 kFruit,
                 "a",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Up)},
                 "Apple",
                 0,
                 "a",
                 InEdit1},
        PickCase{"the edit box's keys once back from the list",
                 kFruit,
                 "a",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Up), Press(Qt::Key_Down)},
                 "banana",
                 1,
                 "a",
                 InEdit1},
        PickCase{"the edit box takes the focus whenever the form is activated",
                 kFruit,
                 "a",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Down), ActivateAgain()},
                 "banana",
                 1,
                 "banana",
                 InEdit1},
        PickCase{
            "clicking an item selects it", kFruit, "a", "", {ClickItem(2)}, "Cherry", 2, "Cherry", InList},
        PickCase{"picking an item inside an earlier one keeps it",
                 {"xab", "ab"},
                 "a",
                 "",
                 {ClickItem(1)},
                 "ab",
                 1,
                 "ab",
                 InList},
        PickCase{"enter closes",
                 kFruit,
                 "b",
                 "",
                 {Press(Qt::Key_Down)},
                 "Cherry",
                 2,
                 "b",
                 InEdit1,
                 Press(Qt::Key_Return)},
        PickCase{"enter in the list closes",
                 kFruit,
                 "a",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Down)},
                 "banana",
                 1,
                 "banana",
                 InList,
                 Press(Qt::Key_Return)},
        PickCase{"escape in the list closes",
                 kFruit,
                 "b",
                 "",
                 {Press(Qt::Key_Tab), Press(Qt::Key_Down)},
                 "Cherry",
                 2,
                 "Cherry",
                 InList},
        PickCase{"a double click picks the item and closes",
                 kFruit,
                 "c",
                 "",
                 {},
                 "Cherry",
                 2,
                 "c",
                 InEdit1,
                 DoubleClickItem(0),
                 QString("Apple")}),
    [](const auto& info) { return CaseName(info.param.name); });

// ModalCounter counts every modal form that opens. Typing "ab" into a combo without items,
// clicking its button, typing in a TQVEdit that has items, and Return, Escape or Tab in a combo
// with items must all leave the count at zero, while the texts show that the typing still reached
// the boxes.
TEST(PickListOpening, NeverWithoutItemsOrForTabEnterEscapeOrInAnotherStyle) {
    Host host;
    TQVCombo combo(&host.window);
    TQVEdit edit(&host.window);
    edit.move(0, 50);
    edit.Items().Add("a"); // items, but no combo
    host.show();
    combo.setFocus();
    ModalCounter lists;
    QTest::keyClicks(combo.LineEditor(), "ab");
    // The button on a combo without items opens nothing and leaves the typed text as it is.
    combo.ButtonClick();
    EXPECT_EQ(combo.Text(), "ab");
    edit.setFocus();
    QTest::keyClicks(edit.LineEditor(), "a");
    EXPECT_EQ(edit.Text(), "a");
    combo.SetItems(List({"x"}));
    // Each key goes with the text it carries, in case the combo checks the character rather than
    // the key code.
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Tab}) {
        combo.setFocus();
        XKeyClick(combo.LineEditor(), k, TextOfKey(k));
    }
    // Lets any queued opening run before the count is read.
    QApplication::processEvents();
    EXPECT_EQ(lists.opened, 0);
}

// The combo's key-press handler sees the typed key first and may change it; the form opens with the
// changed character.
TEST(PickListOpening, WithTheKeyTheHandlerGave) {
    Host host;
    TQVCombo combo(&host.window);
    combo.SetItems(List(kFruit));
    host.show();
    combo.setFocus();
    // The handler gets the character by reference; turning x into b makes the form open as though
    // b had been typed, so the search selects banana.
    QObject::connect(&combo, &TQVControl::OnKeyPress, [](TQVControl*, QChar& k) {
        if (k == 'x')
            k = 'b';
    });
    QString edit1;
    ModalScript script([&](QDialog* m) {
        edit1 = static_cast<Tfdropdown*>(m)->Edit1->text();
        // Ends the modal form at once with result 0; the combo keeps banana, which the search for
        // b selected.
        static_cast<Tfdropdown*>(m)->done(0);
    });
    QTest::keyClicks(combo.LineEditor(), "x");
    EXPECT_TRUE(script.ran());
    EXPECT_EQ(edit1, "b");
    EXPECT_EQ(combo.Text(), "banana");
}

TEST(PickListOpening, TheComboMayGoWhileItsListIsOpen) {
    Host host;
    QPointer<TQVCombo> combo = new TQVCombo(&host.window);
    combo->SetItems(List({"a", "b"}));
    host.show();
    combo->setFocus();
    // Deletes the combo from inside its own open list; the QPointer goes null, so the test can
    // check that the combo is gone without dereferencing it.
    ModalScript script([&](QDialog*) { delete combo.data(); });
    QTest::keyPress(combo->LineEditor(), Qt::Key_A, {}); // the release would find nothing
    EXPECT_TRUE(script.ran());
    EXPECT_TRUE(combo.isNull());
    // No modal form is left running once its owner has gone.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Both pick forms: the edit box on top and the list below it, each one pixel clear of the frame and of
// each other, so the form's colour shows as a one-pixel frame around and between them.
TEST(PickForms, AOnePixelFrameAroundAndBetweenTheBoxes) {
    constexpr TColor kFrame = 0x0000FF;
    TQVCombo owner;
    // Each row makes one kind of pick form and names the widget that serves as its list, so one
    // loop checks both layouts.
    struct Row {
        std::string name;
        std::function<TQVPickForm*()> make;
        std::function<QWidget*(TQVPickForm*)> list;
    };
    const std::vector<Row> rows = {
        {"pick list", [&] { return new Tfdropdown(&owner); },
         [](TQVPickForm* f) { return static_cast<QWidget*>(static_cast<Tfdropdown*>(f)->ListBox1); }},
        {"lookup form", [&] { return new Tfdbdropdown(&owner); },
         [](TQVPickForm* f) { return static_cast<QWidget*>(static_cast<Tfdbdropdown*>(f)->QVPanel1); }},
    };
    for (const Row& r : rows) {
        // The unique_ptr deletes each form at the end of its turn of the loop.
        std::unique_ptr<TQVPickForm> f(r.make());
        f->SetColor(kFrame);
        f->setGeometry(100, 100, 120, 200);
        f->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get())) << r.name;
        // In a 120 by 200 form the edit box is inset one pixel on each side (118 wide) and covers
        // rows 1 to 23; the list covers rows 26 to 198, so rows 0, 24, 25 and 199 lie outside both
        // boxes.
        EXPECT_EQ(f->Edit1->geometry(), QRect(1, 1, 118, 23)) << r.name;
        EXPECT_EQ(r.list(f.get())->geometry(), QRect(1, 26, 118, 173)) << r.name;
        QImage img = f->grab().toImage();
        // Points on each edge, in the rows between the boxes and in the bottom-right corner must
        // show the frame colour.
        for (QPoint p : std::vector<QPoint>{{0, 0},
                                            {0, 12},
                                            {119, 12},
                                            {60, 0},
                                            {60, 24},
                                            {60, 25},
                                            {0, 100},
                                            {119, 100},
                                            {60, 199},
                                            {119, 199}})
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), kFrame) << r.name << " at " << p.x() << "," << p.y();
        // The boxes' own corner pixels and the list's first row must not show it, which pins each
        // box's edges exactly.
        for (QPoint p : std::vector<QPoint>{{1, 1}, {118, 23}, {60, 26}, {1, 198}, {118, 198}})
            EXPECT_NE(QColorToColor(img.pixelColor(p)), kFrame) << r.name << " at " << p.x() << "," << p.y();
        // Hidden before the unique_ptr deletes it, so the next row's form is the only one showing.
        f->hide();
    }
}

} // namespace
