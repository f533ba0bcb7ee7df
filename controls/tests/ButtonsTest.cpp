// Buttons: caption and picture layout, groups, the glyphs of the system buttons and the drop-down
// menu button (also with the chat window's stored settings).
#include "ControlTesting.h"
#include "QVCommon.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMenu>

#include <string>
#include <vector>

using namespace controltest;

namespace {

// kPanel is the chat panel's colour; the chat button test checks that it equals QColor("#CFE0F1").
constexpr TColor kRed = 0x0000FF, kBg = 0x336699, kPanel = 15851727;

// A solid picture in QColor(255, 0, 0), which reads back as kRed, so the tests find its pixels by
// that colour.
QImage Picture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 0));
    return img;
}

// Measures with the font the layout resolved, so expected positions follow whatever font the
// button paints with.
int TextW(const TQVCaptionLayout& l, const QString& s) {
    return FontTextWidth(l.Font.Font, s);
}

int TextH(const TQVCaptionLayout& l, const QString& s) {
    return FontTextHeight(l.Font.Font, s);
}

// Without a picture, the lines form one block as wide as the longest line and as high as all line
// heights together, centred in the 120 x 60 button. Each line starts at the block's left. With
// isRight, even without a picture, each line ends at the block's right edge instead.
TEST(ButtonLayout, TwoLinesWithoutPictureAreCentredAsABlock) {
    TQVVirtualButton b;
    b.resize(120, 60);
    b.SetCaption("Top line\nx");
    TQVCaptionLayout l = b.CaptionLayout();
    ASSERT_EQ(l.Lines, (QStringList{"Top line", "x"}));
    int maxW = TextW(l, "Top line"), sumH = TextH(l, "Top line") + TextH(l, "x");
    QPoint first((120 - maxW) / 2, (60 - sumH) / 2);
    EXPECT_EQ(l.LinePos[0], first);
    EXPECT_EQ(l.LinePos[1], QPoint(first.x(), first.y() + TextH(l, "Top line"))); // left-aligned

    b.SetImageStyle(isRight);
    l = b.CaptionLayout();
    EXPECT_EQ(l.LinePos[0], first);
    EXPECT_EQ(l.LinePos[1].x() + TextW(l, "x"), first.x() + maxW); // ends flush with the longer line
}

// CR LF, a lone CR and LF are each one line break: the caption is laid out and drawn as with LF.
TEST(ButtonLayout, EachKindOfLineBreakIsOneBreak) {
    // Every caption is laid out with the same size, picture and style, so only the line breaks can
    // differ.
    auto button = [](const QString& caption, TQVButton& b) {
        b.resize(120, 80);
        b.SetImageStyle(isTop);
        b.SetImage(Picture(10, 6));
        b.SetCaption(caption);
    };
    TQVButton lf;
    button("Top line\nx\nlast", lf);
    const TQVCaptionLayout expected = lf.CaptionLayout();
    ASSERT_EQ(expected.Lines, (QStringList{"Top line", "x", "last"}));
    // A trailing CR LF adds no empty line: all three captions must give the same three lines,
    // positions and pixels as the LF version.
    for (const QString& caption : {QString("Top line\r\nx\r\nlast"), QString("Top line\rx\rlast"),
                                   QString("Top line\r\nx\nlast\r\n")}) {
        // Spells out CR and LF so the failure message shows the caption readably.
        const std::string name = QString(caption).replace("\r", "CR").replace("\n", "LF").toStdString();
        TQVButton b;
        button(caption, b);
        const TQVCaptionLayout l = b.CaptionLayout();
        EXPECT_EQ(l.Lines, expected.Lines) << name;
        EXPECT_EQ(l.LinePos, expected.LinePos) << name;
        EXPECT_EQ(l.ImagePos, expected.ImagePos) << name;
        // Comparing the rendered images shows that the drawing, and not only the layout, treats
        // every kind of break alike.
        EXPECT_TRUE(b.grab().toImage() == lf.grab().toImage()) << name;
    }
}

struct PictureCase {
    std::string name;
    TQVImageStyle style;
    QString caption;
    bool showCaption;
    int indent;
    QPoint image; // expected, from the metrics of caption C below (-1: centred by its formula)
};

TEST(ButtonLayout, PicturePlacement) {
    // A 10 x 6 picture in a 100 x 40 button.
    TQVVirtualButton probe;
    // The font is read from a probe button, so the expected positions use the same metrics as the
    // buttons laid out below.
    QFont font = probe.Appearance()->Font().Normal().Font;
    int cw = FontTextWidth(font, "Cap"), ch = FontTextHeight(font, "Cap");
    struct Row {
        std::string name;
        TQVImageStyle style;
        QString caption;
        bool show;
        int indent;
        QPoint image;
        QPoint line; // (-1, -1): no line
    };
    // Alone, the 10 x 6 picture is centred at ((100 - 10) / 2, (40 - 6) / 2) = (45, 17), and an
    // empty caption adds no spacing. Beside a caption the block is 10 + 4 + cw wide, 4 being the
    // spacing, and the line follows the picture at + 14. An indent of 7 replaces the centring:
    // picture at x 7, line at 7 + 10 + 4 = 21. On top the block is 6 + 4 + ch high. An indent of 5
    // puts the picture at y 5 and the line at 5 + 6 + 4 = 15.
    const std::vector<Row> rows = {
        {"no caption shown: centred", isLeft, "Cap", false, 0, {45, 17}, {-1, -1}},
        {"empty caption: no spacing", isLeft, "", true, 0, {45, 17}, {-1, -1}},
        {"picture left of the caption",
         isLeft,
         "Cap",
         true,
         0,
         {(100 - (10 + 4 + cw)) / 2, 17},
         {(100 - (10 + 4 + cw)) / 2 + 14, (40 - ch) / 2}},
        {"picture right of the caption",
         isRight,
         "Cap",
         true,
         0,
         {(100 - (10 + 4 + cw)) / 2 + cw + 4, 17},
         {(100 - (10 + 4 + cw)) / 2, (40 - ch) / 2}},
        {"indent moves the block", isLeft, "Cap", true, 7, {7, 17}, {21, (40 - ch) / 2}},
        {"indent 5 on top", isTop, "Cap", true, 5, {45, 5}, {(100 - cw) / 2, 5 + 6 + 4}},
        {"picture on top",
         isTop,
         "Cap",
         true,
         0,
         {45, (40 - (6 + 4 + ch)) / 2},
         {(100 - cw) / 2, (40 - (6 + 4 + ch)) / 2 + 10}},
        {"picture below",
         isBottom,
         "Cap",
         true,
         0,
         {45, (40 - (6 + 4 + ch)) / 2 + ch + 4},
         {(100 - cw) / 2, (40 - (6 + 4 + ch)) / 2}},
    };
    for (const Row& r : rows) {
        TQVVirtualButton b;
        b.resize(100, 40);
        b.SetImage(Picture(10, 6));
        b.SetImageStyle(r.style);
        b.SetCaption(r.caption);
        b.SetShowCaption(r.show);
        b.SetIndent(r.indent);
        TQVCaptionLayout l = b.CaptionLayout();
        EXPECT_EQ(l.ImagePos, r.image) << r.name;
        // Rows without a line expect no text to lay out: no lines, or only empty ones.
        if (r.line.x() < 0)
            EXPECT_TRUE(l.Lines.isEmpty() || l.Lines.join("").isEmpty()) << r.name;
        else
            EXPECT_EQ(l.LinePos.value(0), r.line) << r.name;
        // The picture is drawn where the layout says.
        b.Appearance()->Color().SetNormal(kBg);
        // The picture's top-left and bottom-right pixels are red and the pixel left of it is
        // background, so it is drawn at ImagePos and reaches no further left.
        EXPECT_EQ(Pixel(&b, r.image.x(), r.image.y()), kRed) << r.name;
        EXPECT_EQ(Pixel(&b, r.image.x() + 9, r.image.y() + 5), kRed) << r.name;
        EXPECT_EQ(Pixel(&b, r.image.x() - 1, r.image.y()), kBg) << r.name;
    }
}

// A disabled button's layout carries silver as the text colour while the font keeps red; enabling
// the button again restores the font's colour.
TEST(ButtonLayout, ADisabledButtonWritesInSilver) {
    TQVVirtualButton b;
    b.Appearance()->Font().Normal().Color = kRed;
    b.SetCaption("x");
    b.setEnabled(false);
    EXPECT_EQ(b.CaptionLayout().Font.Color, clSilver);
    EXPECT_EQ(b.Appearance()->Font().Normal().Color, kRed);
    b.setEnabled(true);
    EXPECT_EQ(b.CaptionLayout().Font.Color, kRed);
}

// Defaults of the control family: a base control is 170 x 50 and takes no focus, a button has a
// 1-pixel silver border, and a system button is 22 x 22.
TEST(Buttons, Defaults) {
    TQVVirtualButton v;
    EXPECT_EQ(v.size(), QSize(75, 25));
    EXPECT_EQ(v.minimumSize(), QSize(14, 14));
    EXPECT_EQ(v.Spacing(), 4);
    EXPECT_TRUE(v.ShowCaption());
    TQVButton b;
    EXPECT_EQ(b.Appearance()->Border().Normal().Color(), clSilver);
    EXPECT_EQ(b.Appearance()->Border().Normal().Width(), 1);
    TQVSysButton s;
    EXPECT_EQ(s.size(), QSize(22, 22));
    TQVControl c;
    EXPECT_EQ(c.size(), QSize(170, 50));
    EXPECT_EQ(c.focusPolicy(), Qt::NoFocus);
}

// Three buttons share group 1, one is in group 2 and already down, and one has no group at all.
TEST(Buttons, OneDownInAGroup) {
    Host host;
    TQVControl panel(&host.window);
    panel.setGeometry(0, 0, 400, 100);
    std::vector<TQVButton*> group;
    for (int i = 0; i < 3; ++i) {
        group.push_back(new TQVButton(&panel));
        group.back()->setGeometry(i * 80, 0, 75, 25);
        group.back()->SetGroupIndex(1);
    }
    auto* other = new TQVButton(&panel);
    other->setGeometry(250, 0, 75, 25);
    other->SetGroupIndex(2);
    other->SetDown(true);
    auto* free = new TQVButton(&panel);
    free->setGeometry(330, 0, 60, 25);
    host.show();
    int clicks = 0;
    bool downInHandler = false;
    // The handler records whether, when OnClick fires, the clicked button is down and the first
    // one up. Both are expected, so the group is settled before the click is reported.
    QObject::connect(group[1], &TQVControl::OnClick, [&] {
        ++clicks;
        downInHandler = group[1]->Down() && !group[0]->Down();
    });
    QTest::mouseClick(group[1], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(downInHandler) << "the click handler sees the button down already";
    EXPECT_FALSE(group[0]->Down());
    EXPECT_TRUE(group[1]->Down());
    EXPECT_FALSE(group[2]->Down());
    EXPECT_TRUE(other->Down());
    // A second click on the down button keeps it down; clicking a group member does not toggle it
    // up.
    QTest::mouseClick(group[1], Qt::LeftButton, {}, QPoint(5, 5)); // stays down
    EXPECT_TRUE(group[1]->Down());
    QApplication::processEvents();
    // The paint count is taken after pending events, so the later rise above it comes from
    // group[1] repainting when group[2] took over.
    int paintsBefore = group[1]->PaintCount();
    QTest::mouseClick(group[2], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(group[1]->Down());
    EXPECT_TRUE(group[2]->Down());
    QApplication::processEvents();
    EXPECT_GT(group[1]->PaintCount(), paintsBefore); // the button that went up shows it
    // Setting the down button up leaves no member of the group down; nothing forces another one
    // down.
    group[2]->SetDown(false);                        // the whole group up
    for (auto* b : group)
        EXPECT_FALSE(b->Down());
    // A button with no group index cannot go down, so SetDown(true) leaves it up.
    free->SetDown(true); // outside any group
    EXPECT_FALSE(free->Down());
}

// ---- system buttons

struct GlyphCase {
    std::string name;
    TQVSysButtonStyle style;
    QSize size;
    TAlign align;
    std::vector<QPoint> pen;        // pixels in the pen colour
    std::vector<QPoint> background; // pixels left in the background colour
};

// Each case names pixels that must be in the pen colour and pixels that must stay background, so
// an outline is told from a filled shape. For minimise at 22 the bar's corners are (6, 9) and (15,
// 12) while (10, 11) inside stays background; at 21 the same bar sits one pixel up and left. The
// unchecked box spans 4 to 17 when right-aligned at width 22, and 0 to 13 when left-aligned at
// width 18.
TEST(SysButton, Glyphs) {
    const std::vector<GlyphCase> cases = {
        {"minimise 22",
         sbsMinimize,
         {22, 22},
         alNone,
         {{6, 9}, {15, 9}, {6, 12}, {15, 12}},
         {{10, 11}, {16, 13}, {6, 8}}},
        {"minimise 21", sbsMinimize, {21, 21}, alNone, {{5, 8}, {14, 11}}, {{9, 10}, {15, 12}}},
        {"maximise",
         sbsMaximize,
         {22, 22},
         alNone,
         {{6, 6}, {15, 6}, {6, 15}, {15, 15}},
         {{10, 10}, {16, 16}}},
        {"restore",
         sbsRestore,
         {22, 22},
         alNone,
         {{8, 6}, {15, 6}, {6, 8}, {13, 15}, {6, 15}, {15, 13}, {14, 13}},
         {{10, 11}, {16, 6}, {6, 7}, {7, 7}, {8, 5}, {12, 12}, {14, 14}}},
        // The front rectangle is filled: the back one's edges behind it are gone.
        {"restore, front over back",
         sbsRestore,
         {22, 22},
         alNone,
         {{8, 8}, {13, 13}},
         {{8, 9}, {8, 11}, {8, 13}, {9, 13}, {10, 13}, {12, 13}}},
        {"close", sbsClose, {22, 22}, alNone, {{7, 9}, {8, 8}, {9, 7}, {11, 9}, {7, 13}}, {{11, 11}, {6, 6}}},
        {"drop-down",
         sbsDropDown,
         {22, 22},
         alNone,
         {{7, 9}, {11, 9}, {15, 9}, {13, 11}, {11, 13}, {9, 11}},
         {{11, 11}, {11, 10}, {11, 14}, {16, 9}}},
        {"unchecked, right",
         sbsUnCheck,
         {22, 22},
         alRight,
         {{4, 4}, {17, 4}, {4, 17}, {17, 17}},
         {{3, 4}, {10, 10}}},
        {"unchecked, left", sbsUnCheck, {18, 22}, alLeft, {{0, 4}, {13, 17}}, {{14, 4}, {6, 10}}},
    };
    for (const GlyphCase& g : cases) {
        // A fresh parent per case. Its border is 0 and its size is at least 22 each way so the
        // button fits inside it.
        TQVGeneralEdit parent; // lends its glyph pen and colour
        parent.Appearance()->Border().Normal().SetWidth(0);
        parent.resize(std::max(22, g.size.width()), std::max(22, g.size.height()));
        parent.Appearance()->Color().SetNormal(kBg);
        parent.Appearance()->Icon().Normal().SetColor(kRed);
        auto* b = new TQVSysButton(&parent);
        b->resize(g.size);
        b->SetAlign(g.align);
        b->SetButtonStyle(g.style);
        // The button is grabbed alone; its background and pen come from the parent's settings
        // above.
        QImage img = b->grab().toImage();
        for (QPoint p : g.pen)
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), kRed) << g.name << " pen " << p.x() << "," << p.y();
        for (QPoint p : g.background)
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), kBg) << g.name << " bg " << p.x() << "," << p.y();
    }
}

// A check button of the style, drawn in a parent that lends it the glyph pen (kRed) and the
// background (kBg).
QImage CheckButtonPicture(TQVSysButtonStyle style) {
    // The parent is not resized, so the button keeps its default 22 x 22. The image is returned as
    // a value before the parent and its button are destroyed.
    TQVGeneralEdit parent;
    parent.Appearance()->Color().SetNormal(kBg);
    parent.Appearance()->Icon().Normal().SetColor(kRed);
    auto* b = new TQVSysButton(&parent);
    b->SetButtonStyle(style);
    return b->grab().toImage();
}

// Only pixels from 5 to 16 each way are counted, the inside of the box whose edges are at 4 and
// 17. More than 4 pixels of a colour count as a mark: a checked box has a red mark, a partial one
// a silver mark, an unchecked one none.
TEST(SysButton, CheckMarks) {
    // The mark is drawn with a 2-pixel pen inside the box: count its pixels, by colour.
    struct Row {
        TQVSysButtonStyle style;
        bool red, silver;
    };
    for (Row r :
         {Row{sbsUnCheck, false, false}, Row{sbsCheck, true, false}, Row{sbsPartialCheck, false, true}}) {
        const QImage img = CheckButtonPicture(r.style);
        int red = 0, silver = 0;
        for (int y = 5; y < 17; ++y)
            for (int x = 5; x < 17; ++x) {
                TColor c = QColorToColor(img.pixelColor(x, y));
                red += c == kRed;
                silver += c == clSilver;
            }
        EXPECT_EQ(red > 4, r.red) << r.style;
        EXPECT_EQ(silver > 4, r.silver) << r.style;
    }
}

// The check mark's path (6, 10), (9, 14), (16, 6) with a 2-pixel pen in the box at (4, 4) of a 22 x 22
// button: in the glyph pen's colour, in silver when partial, absent when unchecked.
TEST(SysButton, CheckMarkPixels) {
    // Mark pixels lie along the path and clear pixels just off it. The box corners must be red in
    // every style.
    const std::vector<QPoint> mark = {{6, 10}, {8, 12}, {9, 13}, {12, 9}, {14, 6}, {15, 6}, {16, 6}};
    const std::vector<QPoint> clear = {{6, 8}, {10, 7}, {14, 12}, {9, 15}, {5, 5}};
    const std::vector<QPoint> box = {{4, 4}, {17, 4}, {4, 17}, {17, 17}};
    struct Row {
        TQVSysButtonStyle style;
        TColor markColour;
    };
    // An unchecked button leaves the mark pixels in the background colour.
    for (Row r : {Row{sbsUnCheck, kBg}, Row{sbsCheck, kRed}, Row{sbsPartialCheck, clSilver}}) {
        const QImage img = CheckButtonPicture(r.style);
        for (QPoint p : mark)
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), r.markColour)
                << r.style << " " << p.x() << "," << p.y();
        for (QPoint p : clear)
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), kBg) << r.style << " " << p.x() << "," << p.y();
        for (QPoint p : box)
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), kRed) << r.style << " " << p.x() << "," << p.y();
    }
}

// Variant 0 gives the parent's pen width 0, variant 1 the colour clNone. In both, the maximise
// outline's corner at (6, 6) stays background.
TEST(SysButton, NoPenWidthOrColourDrawsOnlyTheBackground) {
    for (int variant = 0; variant < 2; ++variant) {
        TQVGeneralEdit parent;
        parent.Appearance()->Color().SetNormal(kBg);
        if (variant == 0)
            parent.Appearance()->Icon().Normal().SetWidth(0);
        else
            parent.Appearance()->Icon().Normal().SetColor(clNone);
        auto* b = new TQVSysButton(&parent);
        b->SetButtonStyle(sbsMaximize);
        b->setGeometry(0, 0, 22, 22);
        EXPECT_EQ(Pixel(b, 6, 6), kBg) << variant;
    }
}

// A base control has no glyph pen to lend, so the button uses its own: red on the outline's
// corner, kBg inside.
TEST(SysButton, AParentWithoutAGlyphPenLeavesTheButtonItsOwn) {
    TQVControl parent; // no icon pair
    auto* b = new TQVSysButton(&parent);
    b->setGeometry(0, 0, 22, 22);
    b->Appearance()->Color().SetNormal(kBg);
    b->Appearance()->Icon().Normal().SetColor(kRed);
    b->SetButtonStyle(sbsMaximize);
    EXPECT_EQ(Pixel(b, 6, 6), kRed);
    EXPECT_EQ(Pixel(b, 10, 10), kBg);
}

// A close glyph's click fires OnClick and closes its window, which is then no longer visible.
TEST(SysButton, ClickActsOnItsWindow) {
    QWidget window;
    window.resize(200, 100);
    auto* close = new TQVSysButton(&window);
    close->SetButtonStyle(sbsClose);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(close, &TQVControl::OnClick, [&] { ++clicks; });
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(window.isVisible());
}

// Closing asks the window first: one that refuses stays open.
TEST(SysButton, CloseAsksTheWindow) {
    // A window that ignores its close event while refuse is set and counts how often it was asked.
    struct Refusing : QWidget {
        int asked = 0;
        bool refuse = true;
        void closeEvent(QCloseEvent* e) override {
            ++asked;
            if (refuse)
                e->ignore();
        }
    } window;
    window.resize(200, 100);
    auto* close = new TQVSysButton(&window);
    close->SetButtonStyle(sbsClose);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Click asks the window as a mouse click would. The window refuses and stays visible; once it
    // accepts, the second Click hides it.
    close->Click();
    EXPECT_EQ(window.asked, 1);
    EXPECT_TRUE(window.isVisible());
    window.refuse = false;
    close->Click();
    EXPECT_EQ(window.asked, 2);
    EXPECT_FALSE(window.isVisible());
}

// Minimise acts on the application's main window only, restore makes any window normal, maximise
// changes nothing.
TEST(SysButton, WhatAClickDoesToItsWindow) {
    // One row: the glyph, whether the window becomes the application's main window, and the window
    // state before and after a click.
    struct Row {
        std::string name;
        TQVSysButtonStyle style;
        bool mainWindow;
        Qt::WindowState before;
        Qt::WindowState after;
    };
    const std::vector<Row> rows = {
        {"minimise on the main window", sbsMinimize, true, Qt::WindowNoState, Qt::WindowMinimized},
        {"minimise on another window", sbsMinimize, false, Qt::WindowNoState, Qt::WindowNoState},
        {"restore a maximised window", sbsRestore, false, Qt::WindowMaximized, Qt::WindowNoState},
        {"restore a minimised window", sbsRestore, true, Qt::WindowMinimized, Qt::WindowNoState},
        {"maximise changes nothing", sbsMaximize, true, Qt::WindowNoState, Qt::WindowNoState},
        {"a drop-down glyph changes nothing", sbsDropDown, true, Qt::WindowMaximized, Qt::WindowMaximized},
    };
    for (const Row& r : rows) {
        QWidget window;
        window.resize(200, 100);
        if (r.mainWindow)
            SetApplicationMainWindow(&window);
        auto* b = new TQVSysButton(&window);
        b->SetButtonStyle(r.style);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The state is set after the window is exposed, so the click starts from it.
        window.setWindowState(r.before);
        int clicks = 0;
        QObject::connect(b, &TQVControl::OnClick, [&] { ++clicks; });
        // Pending events are processed after the click, so the new window state has been applied
        // before it is read. In every row the window stays visible.
        b->Click();
        QApplication::processEvents();
        EXPECT_EQ(clicks, 1) << r.name;
        EXPECT_EQ(window.windowState(), Qt::WindowStates(r.after)) << r.name;
        EXPECT_TRUE(window.isVisible()) << r.name;
    }
}

// The ellipsis is the text "..." centred in the button.
TEST(SysButton, EllipsisIsCentredText) {
    TQVGeneralEdit parent;
    parent.Appearance()->Border().Normal().SetWidth(0);
    parent.Appearance()->Color().SetNormal(kBg);
    parent.resize(40, 30);
    auto* b = new TQVSysButton(&parent);
    b->resize(40, 30);
    b->SetButtonStyle(sbsEllips);
    QImage img = b->grab().toImage();
    const QFont& f = b->font();
    int tw = FontTextWidth(f, "..."), th = FontTextHeight(f, "...");
    // The box that text of this font would fill if centred. The dots must lie inside it, span at
    // least half its width and start in its lower half, near the baseline.
    QRect box((40 - tw) / 2, (30 - th) / 2, tw, th);
    QRect ink;
    // The ink rectangle grows to cover every pixel not in the background colour.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (QColorToColor(img.pixelColor(x, y)) != kBg)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(box.contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    EXPECT_GE(ink.width(), tw / 2);           // three dots across the box
    EXPECT_GE(ink.top(), box.top() + th / 2); // on the baseline of the centred box
}

// ---- drop-down button

TEST(DropDownButton, ArrowPopsTheMenuAtTheBottomLeftCornerAndTheRestClicks) {
    Host host;
    TQVDropDownButton b(&host.window);
    b.setGeometry(20, 30, 75, 25);
    QMenu menu;
    menu.addAction("one");
    b.SetDropDownMenu(&menu);
    host.show();
    ASSERT_NE(b.SideButton(), nullptr);
    // The arrow part is 22 wide against the right edge, inset by 1 pixel on the right, top and
    // bottom: x = 75 - 1 - 22 = 52, y 1, height 25 - 2 = 23.
    EXPECT_EQ(b.SideButton()->geometry(), QRect(75 - 1 - 22, 1, 22, 23));
    int clicks = 0;
    QObject::connect(&b, &TQVControl::OnClick, [&] { ++clicks; });
    // A click on the inner button fires OnClick without opening the menu; a click on the arrow
    // opens the menu without OnClick.
    QTest::mouseClick(b.ButtonEditor(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(menu.isVisible());
    QTest::mouseClick(b.SideButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(menu.isVisible());
    // The menu pops at the button's bottom-left corner, (20, 30 + 25) in the window, mapped to
    // global coordinates.
    EXPECT_EQ(b.PopupPoint(), host.window.mapToGlobal(QPoint(20, 55)));
    EXPECT_EQ(menu.pos(), b.PopupPoint());
    menu.close();
}

// Without a menu the arrow click does nothing. A menu survives the button being deleted while it
// is open. Deleting a menu the button holds leaves DropDownMenu null, so a later arrow click opens
// nothing.
TEST(DropDownButton, WithoutAMenuTheArrowDoesNothingAndAMenuOutlivesTheButton) {
    Host host;
    auto* b = new TQVDropDownButton(&host.window);
    host.show();
    b->ButtonClick();
    auto* menu = new QMenu;
    b->SetDropDownMenu(menu);
    b->ButtonClick();
    EXPECT_TRUE(menu->isVisible());
    delete b; // while the menu is open
    menu->close();
    delete menu;
    TQVDropDownButton other(&host.window);
    QMenu gone;
    {
        auto* m = new QMenu;
        other.SetDropDownMenu(m);
        delete m;
    }
    other.ButtonClick();
    EXPECT_EQ(other.DropDownMenu(), nullptr);
}

// The caption, spacing, caption flag, picture style and picture are passed to the inner button and
// read back from it. The outer button stays 75 x 25 with a silver border.
TEST(DropDownButton, CaptionAndPictureGoToTheInnerButton) {
    TQVDropDownButton b;
    b.SetCaption("Go");
    EXPECT_EQ(b.ButtonEditor()->Caption(), "Go");
    EXPECT_EQ(b.Caption(), "Go");
    b.SetSpacing(7);
    b.SetShowCaption(false);
    b.SetImageStyle(isTop);
    b.SetImage(Picture(3, 3));
    EXPECT_EQ(b.ButtonEditor()->Spacing(), 7);
    EXPECT_FALSE(b.ButtonEditor()->ShowCaption());
    EXPECT_EQ(b.ButtonEditor()->ImageStyle(), isTop);
    EXPECT_EQ(b.Image().size(), QSize(3, 3));
    EXPECT_EQ(b.size(), QSize(75, 25));
    EXPECT_EQ(b.Appearance()->Border().Normal().Color(), clSilver);
}

// With the edit style there is no inner button, so these setters change nothing. The getters give
// the defaults: spacing 4, caption shown, picture left and no picture.
TEST(DropDownButton, AnotherStyleLeavesNoInnerButtonToTouch) {
    TQVDropDownButton b;
    b.SetStyle(geEdit);
    ASSERT_EQ(b.ButtonEditor(), nullptr);
    b.SetSpacing(7);
    b.SetShowCaption(false);
    b.SetImageStyle(isTop);
    b.SetImage(Picture(3, 3));
    EXPECT_EQ(b.Spacing(), 4);
    EXPECT_TRUE(b.ShowCaption());
    EXPECT_EQ(b.ImageStyle(), isLeft);
    EXPECT_TRUE(b.Image().isNull());
}

// The chat window's menu button with its stored look.
TQVDropDownButton* ChatMenuButton(QWidget* panel, QMenu* menu) {
    auto* b = new TQVDropDownButton(panel);
    SetFlatMenuButtonLook(*b, kPanel);
    b->setGeometry(996, 9, 43, 22);
    b->SetDropDownMenu(menu);
    return b;
}

TEST(ChatMenuButton, FlatPanelColourWithABlackArrowInEveryMouseState) {
    Host host({1092, 645}, {0, 0});
    QWidget panel(&host.window);
    panel.setGeometry(0, 0, 1092, 40);
    QMenu menu;
    menu.addAction("帮助");
    TQVDropDownButton* b = ChatMenuButton(&panel, &menu);
    host.show();
    TQVSysButton* arrow = b->SideButton();
    TQVVirtualButton* inner = b->ButtonEditor();
    ASSERT_TRUE(arrow && inner);
    // The flat look splits the 43-pixel width into the inner button at x 0 to 20 and the arrow at
    // x 21 to 42, with no inset at the top.
    EXPECT_EQ(arrow->geometry(), QRect(21, 0, 22, 22));
    EXPECT_EQ(inner->geometry(), QRect(0, 0, 21, 22));

    // Points spread over both parts, edges and corners included, that must keep the panel colour
    // in every state.
    const std::vector<QPoint> flat = {{0, 0},   {10, 11}, {20, 21}, {21, 0},
                                      {42, 21}, {42, 0},  {0, 21},  {32, 11}};
    // The arrow's triangle: d = f = 6 inside the arrow part at x 21.
    const std::vector<QPoint> black = {{28, 9}, {32, 9}, {36, 9}, {34, 11}, {32, 13}, {30, 11}};
    struct StateCase {
        std::string name;
        std::function<void()> drive;
    };
    // The states run in sequence on the same button without any reset, so each continues from the
    // one before, and the arrow is still pressed when the loop ends.
    const std::vector<StateCase> states = {
        {"no mouse", [] {}},
        {"over the left part", [&] { Enter(inner); }},
        {"pressed on the left part",
         [&] {
             Enter(inner);
             QTest::mousePress(inner, Qt::LeftButton, {}, QPoint(5, 5));
         }},
        {"over the arrow",
         [&] {
             Leave(inner);
             Enter(arrow);
         }},
        {"pressed on the arrow",
         [&] {
             Enter(arrow);
             QTest::mousePress(arrow, Qt::LeftButton, {}, QPoint(5, 5));
         }},
        {"left again", [&] { Leave(b); }},
    };
    for (const StateCase& s : states) {
        s.drive();
        QImage img = b->grab().toImage();
        for (QPoint p : flat)
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), kPanel) << s.name << " at " << p.x() << "," << p.y();
        for (QPoint p : black)
            EXPECT_EQ(QColorToColor(img.pixelColor(p)), clBlack) << s.name << " at " << p.x() << "," << p.y();
        // The triangle's centre keeps the panel colour, so the arrow is drawn as an outline.
        EXPECT_EQ(QColorToColor(img.pixelColor(32, 11)), kPanel) << s.name << " inside the triangle";
    }
    EXPECT_EQ(kPanel, QColorToColor(QColor("#CFE0F1")));
    // Releasing the press left on the arrow completes its click and opens the menu at the button's
    // bottom-left corner, (996, 9 + 22) on the panel.
    QTest::mouseRelease(arrow, Qt::LeftButton, {}, QPoint(5, 5)); // the click
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(b->PopupPoint(), panel.mapToGlobal(QPoint(996, 31)));
    menu.close();
}

// ---- what a button paints

constexpr TColor kGreen = 0x00FF00, kBlue = 0xFF0000;

// The boxes of a caption's lines by the arrangement's formulas (each line's top-left and size).
std::vector<QRect> LineBoxes(const QFont& f, const QString& caption, TQVImageStyle style, QSize client,
                             QSize picture, int indent, int spacing) {
    // Lines are split at LF only. Each line's width and height are measured; the block is as wide
    // as the longest line and as high as all the lines together.
    QStringList lines = caption.split('\n');
    std::vector<int> w, h;
    int maxW = 0, sumH = 0;
    for (const QString& l : lines) {
        w.push_back(FontTextWidth(f, l));
        h.push_back(FontTextHeight(f, l));
        maxW = std::max(maxW, w.back());
        sumH += h.back();
    }
    // Spacing is used only when there is both a caption and a picture.
    int sp = caption.isEmpty() || picture.isEmpty() ? 0 : spacing;
    int cw = client.width(), ch = client.height(), iw = picture.width(), ih = picture.height();
    std::vector<QRect> boxes;
    int x = 0, y = 0;
    switch (style) {
    case isLeft:
    case isRight:
        // An indent replaces the centring of the block along the picture's axis.
        x = indent ? indent : (cw - (iw + sp + maxW)) / 2;
        if (style == isLeft)
            x += iw + sp;
        y = (ch - sumH) / 2;
        // With isRight, a 30-wide line in a 50-wide block starts 20 pixels in, so every line ends
        // flush on the right. With isLeft every line starts at x.
        for (int i = 0; i < lines.size(); y += h[i], ++i)
            boxes.emplace_back(style == isLeft ? x : x + maxW - w[i], y, w[i], h[i]);
        break;
    case isTop:
    case isBottom:
        // Above or below a picture, the block's vertical start is centred the same way, and the
        // lines below a top picture follow it after the spacing.
        y = indent ? indent : (ch - (ih + sp + sumH)) / 2;
        if (style == isTop)
            y += ih + sp;
        x = (cw - maxW) / 2;
        for (int i = 0; i < lines.size(); y += h[i], ++i)
            boxes.emplace_back(x + (maxW - w[i]) / 2, y, w[i], h[i]);
        break;
    }
    return boxes;
}

// Each line of a caption is drawn in its own box: every box of a line holds ink, and nothing is drawn
// outside the boxes and the picture.
TEST(ButtonPaint, EachCaptionLineInItsBox) {
    struct Row {
        std::string name;
        TQVImageStyle style;
        QString caption;
        bool picture;
        int indent = 0;
    };
    const std::vector<Row> rows = {
        {"two lines, left", isLeft, "Top line\nx", false},
        {"two lines, right", isRight, "Top line\nx", false},
        {"two lines, top", isTop, "Top line\nx", false},
        {"two lines, bottom", isBottom, "Top line\nx", false},
        {"an empty line has no height", isLeft, "AB\n\nCD", false},
        {"three lines right of a picture", isLeft, "Ab\nC\nDefg", true},
        {"three lines left of a picture", isRight, "Ab\nC\nDefg", true},
        {"three lines below a picture", isTop, "Ab\nC\nDefg", true},
        {"three lines above a picture", isBottom, "Ab\nC\nDefg", true},
        {"indented below a picture", isTop, "Ab\nC", true, 5},
        {"indented right of a picture", isLeft, "Ab\nC", true, 9},
    };
    // A 140 x 90 button and a 12 x 8 picture for every row.
    const QSize size(140, 90), pic(12, 8);
    for (const Row& r : rows) {
        TQVVirtualButton b;
        b.resize(size);
        b.Appearance()->Color().SetNormal(kBg);
        b.Appearance()->Font().Normal().Color = kRed;
        if (r.picture) {
            QImage img(pic, QImage::Format_RGB32);
            // The picture is blue and its pixels are excluded by its rectangle, so it is never
            // taken for caption ink.
            img.fill(QColor(0, 0, 255));
            b.SetImage(img);
        }
        b.SetImageStyle(r.style);
        b.SetIndent(r.indent);
        b.SetCaption(r.caption);
        const QFont& f = b.Appearance()->Font().Normal().Font;
        std::vector<QRect> boxes =
            LineBoxes(f, r.caption, r.style, size, r.picture ? pic : QSize(), r.indent, b.Spacing());
        QImage img = b.grab().toImage();
        QStringList lines = r.caption.split('\n');
        for (size_t i = 0; i < boxes.size(); ++i) {
            // An empty line holds no ink and is skipped.
            if (lines[i].isEmpty())
                continue;
            // Each box gets one pixel of slack on every side, and the ink must reach within 3
            // pixels of both ends, so a shifted or clipped line fails.
            QRect box = boxes[i].adjusted(-1, -1, 1, 1);
            QRect ink = InkRect(img, box, kBg);
            EXPECT_FALSE(ink.isEmpty()) << r.name << ": no ink for line " << i;
            EXPECT_LE(ink.left(), box.left() + 3) << r.name << ": line " << i << " starts late";
            EXPECT_GE(ink.right(), box.right() - 3) << r.name << ": line " << i << " ends early";
        }
        // The picture's rectangle comes from ImagePos; with no picture it is empty and excludes
        // nothing.
        QRect picture = QRect(b.CaptionLayout().ImagePos, r.picture ? pic : QSize());
        int stray = 0;
        // Every pixel that is neither background nor picture must fall in some line's slack box.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                if (QColorToColor(img.pixelColor(x, y)) == kBg || picture.contains(x, y))
                    continue;
                bool inBox = false;
                for (const QRect& box : boxes)
                    inBox |= box.adjusted(-1, -1, 1, 1).contains(x, y);
                stray += !inBox;
            }
        EXPECT_EQ(stray, 0) << r.name << ": ink outside the lines' boxes";
    }
}

// The caption's colour by state: the font by the hover rule, the down appearance's font while down,
// silver while disabled (whatever the font says).
TEST(ButtonPaint, CaptionColourByState) {
    struct Row {
        std::string name;
        bool hotTrack;
        std::function<void(TQVVirtualButton&)> drive;
        TColor colour;
    };
    // The hover colour applies only with HotTrack on, and pressing keeps the normal font. A down
    // button uses the down appearance's font. A disabled button gives silver even when down or
    // entered.
    const std::vector<Row> rows = {
        {"normal", true, [](TQVVirtualButton&) {}, kRed},
        {"hovered", true, [](TQVVirtualButton& b) { Enter(&b); }, kGreen},
        {"hovered without HotTrack", false, [](TQVVirtualButton& b) { Enter(&b); }, kRed},
        {"pressed", true,
         [](TQVVirtualButton& b) {
             Enter(&b);
             QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(2, 2));
         },
         kRed},
        {"down", true, [](TQVVirtualButton& b) { b.SetDown(true); }, kBlue},
        {"disabled", true, [](TQVVirtualButton& b) { b.setEnabled(false); }, clSilver},
        {"disabled and entered", true,
         [](TQVVirtualButton& b) {
             b.setEnabled(false);
             Enter(&b);
         },
         clSilver},
        {"down and disabled", true,
         [](TQVVirtualButton& b) {
             b.SetDown(true);
             b.setEnabled(false);
         },
         clSilver},
        {"enabled again", true,
         [](TQVVirtualButton& b) {
             b.setEnabled(false);
             b.setEnabled(true);
         },
         kRed},
    };
    for (const Row& r : rows) {
        Host host;
        TQVVirtualButton b(&host.window);
        b.setGeometry(0, 0, 100, 40);
        // A group index lets SetDown put the button down.
        b.SetGroupIndex(1);
        b.SetCaption("EFT");
        // Sets one appearance's font colour and copies the normal font into the hover font, so the
        // two differ only in a colour set afterwards. It also sets the kBg background.
        // Antialiasing is off so text pixels carry the exact colour.
        auto font = [&](TQVAppearance* a, TColor c) {
            TFont& n = a->Font().Normal();
            n.Font.setStyleStrategy(QFont::NoAntialias);
            n.Color = c;
            a->Font().Hover() = n;
            a->Color().SetNormal(kBg);
        };
        font(b.Appearance(), kRed);
        b.Appearance()->Font().Hover().Color = kGreen;
        b.Appearance()->Font().SetHotTrack(r.hotTrack);
        font(b.AppearanceDown(), kBlue);
        host.show();
        r.drive(b);
        QImage img = b.grab().toImage();
        QRect box = InkRect(img, img.rect(), kBg);
        ASSERT_FALSE(box.isEmpty()) << r.name;
        EXPECT_GT(CountColour(img, box, r.colour), 5) << r.name;
        // Only one of the four colours appears in the ink, so no second look is mixed into the
        // paint.
        for (TColor other : {kRed, kGreen, kBlue, clSilver}) {
            EXPECT_TRUE(other == r.colour || CountColour(img, box, other) == 0) << r.name;
        }
        // Neither disabling nor going down may overwrite the stored font colour.
        EXPECT_EQ(b.Appearance()->Font().Normal().Color, kRed) << r.name << ": the font itself stays";
    }
}

// A button paints with what its parent lends: a composite's colour and font (its border stays its
// own), a title bar's whole button appearance; on other parents its own.
TEST(ButtonPaint, TheAppearanceItsParentLends) {
    struct Row {
        std::string name;
        std::function<TQVVirtualButton*(QWidget* window)> make; // sets the lender's look: green, red font
        TColor background, border, caption;
    };
    // The lender's look is a green background, a red font and a blue border 2 wide. own gives the
    // button kBg, black text, a white border 1 wide and a caption, so each pixel shows whose look
    // painted it.
    auto lend = [](TQVAppearance* a) {
        a->Color().SetNormal(kGreen);
        a->Font().Normal().Color = kRed;
        a->Font().Normal().Font.setStyleStrategy(QFont::NoAntialias);
        a->Border().Normal().SetColor(kBlue);
        a->Border().Normal().SetWidth(2);
    };
    auto own = [](TQVVirtualButton* b) {
        b->Appearance()->Color().SetNormal(kBg);
        b->Appearance()->Font().Normal().Color = clBlack;
        b->Appearance()->Font().Normal().Font.setStyleStrategy(QFont::NoAntialias);
        b->Appearance()->Border().Normal().SetColor(clWhite);
        b->Appearance()->Border().Normal().SetWidth(1);
        b->SetCaption("EFT");
        return b;
    };
    // The composite lends colour and font while the border stays the button's white. The title
    // bar's ButtonAppearance lends all three. A panel lends nothing.
    const std::vector<Row> rows = {
        {"composite",
         [&](QWidget* w) {
             auto* d = new TQVDropDownButton(w);
             d->setGeometry(0, 0, 120, 40);
             lend(d->Appearance());
             return own(d->ButtonEditor());
         },
         kGreen, clWhite, kRed},
        {"title bar",
         [&](QWidget* w) {
             auto* shell = new TQVShell(w);
             lend(shell->ButtonAppearance());
             return own(shell->SettingsButton());
         },
         kGreen, kBlue, kRed},
        {"panel",
         [&](QWidget* w) {
             auto* p = new TQVPanel(w);
             p->setGeometry(0, 0, 200, 100);
             lend(p->Appearance());
             auto* b = new TQVVirtualButton(p);
             b->setGeometry(10, 10, 80, 30);
             return own(b);
         },
         kBg, clWhite, clBlack},
    };
    for (const Row& r : rows) {
        Host host;
        TQVVirtualButton* b = r.make(&host.window);
        host.show();
        QImage img = b->grab().toImage();
        // (0, 0) is on the border in both looks; (3, mid-height) lies past a border of 2 and so on
        // the background.
        EXPECT_EQ(QColorToColor(img.pixelColor(0, 0)), r.border) << r.name;
        EXPECT_EQ(QColorToColor(img.pixelColor(3, b->height() / 2)), r.background) << r.name;
        // The caption is counted 3 pixels in from each edge, past either border.
        QRect inside = img.rect().adjusted(3, 3, -3, -3);
        EXPECT_GT(CountColour(img, inside, r.caption), 5) << r.name;
    }
}

// The glyph pen follows the hover rule of its lender (the composite), as does the background; a pen
// of width 0 draws nothing and a wider pen a wider outline.
TEST(SysButton, TheGlyphPenByTheHoverRuleOfItsLender) {
    struct Row {
        std::string name;
        std::function<void(TQVGeneralEdit&, TQVSysButton&)> drive;
        bool hotTrack;
        int hoverWidth;
        TColor glyph, outside, background; // at (6, 6), (5, 5) and (11, 11) of the maximise glyph
    };
    // Enters the edit at (40, 5), outside the 22-wide button, so the lender is hovered and the
    // button is not.
    auto enterOwner = [](TQVGeneralEdit& e, TQVSysButton&) { Enter(&e, {40, 5}); };
    // Hovering the lender with HotTrack switches both the pen and the background to their hover
    // values. Hovering the button alone, turning HotTrack off or disabling the lender keeps the
    // normal ones. A hover pen of width 0 draws nothing, so all three pixels read the blue hover
    // background; one of width 2 reaches (5, 5) as well.
    const std::vector<Row> rows = {
        {"nothing under the mouse", [](auto&, auto&) {}, true, 1, kRed, kBg, kBg},
        {"the lender hovered", enterOwner, true, 1, kGreen, kBlue, kBlue},
        {"the lender hovered without HotTrack", enterOwner, false, 1, kRed, kBg, kBg},
        {"the button itself hovered", [](TQVGeneralEdit&, TQVSysButton& b) { Enter(&b); }, true, 1, kRed, kBg,
         kBg},
        {"the lender disabled and entered",
         [](TQVGeneralEdit& e, TQVSysButton&) {
             e.setEnabled(false);
             Enter(&e, {40, 5});
         },
         true, 1, kRed, kBg, kBg},
        {"a hover pen of width 0", enterOwner, true, 0, kBlue, kBlue, kBlue},
        {"a hover pen of width 2", enterOwner, true, 2, kGreen, kGreen, kBlue},
    };
    for (const Row& r : rows) {
        Host host;
        TQVGeneralEdit e(&host.window); // no editor of its own
        e.setGeometry(0, 0, 60, 22);
        e.Appearance()->Border().Normal().SetWidth(0);
        TQVColor& colour = e.Appearance()->Color();
        colour.SetNormal(kBg);
        colour.SetHover(kBlue);
        // HotTrack is set alike on the colour and the icon pair, so a row turns hover on or off
        // for both.
        colour.SetHotTrack(r.hotTrack);
        TQVIcon& icon = e.Appearance()->Icon();
        icon.Normal().SetColor(kRed);
        icon.Hover().SetColor(kGreen);
        icon.Hover().SetWidth(r.hoverWidth);
        icon.SetHotTrack(r.hotTrack);
        auto* b = new TQVSysButton(&e);
        b->setGeometry(0, 0, 22, 22);
        b->SetButtonStyle(sbsMaximize);
        host.show();
        r.drive(e, *b);
        QImage img = b->grab().toImage();
        EXPECT_EQ(QColorToColor(img.pixelColor(6, 6)), r.glyph) << r.name;
        EXPECT_EQ(QColorToColor(img.pixelColor(5, 5)), r.outside) << r.name;
        EXPECT_EQ(QColorToColor(img.pixelColor(11, 11)), r.background) << r.name;
    }
}

// On a control with a glyph pen that is no composite the button takes the pen but keeps its own colour.
TEST(SysButton, OnAControlThatIsNoCompositeOnlyThePenIsLent) {
    // The TQVControlEx parent lends its red pen, which replaces the button's blue one, but not its
    // green background, so the button paints kBg.
    TQVControlEx parent;
    parent.Appearance()->Color().SetNormal(kGreen);
    parent.Appearance()->Icon().Normal().SetColor(kRed);
    auto* b = new TQVSysButton(&parent);
    b->setGeometry(0, 0, 22, 22);
    b->Appearance()->Color().SetNormal(kBg);
    b->Appearance()->Icon().Normal().SetColor(kBlue);
    b->SetButtonStyle(sbsMaximize);
    QImage img = b->grab().toImage();
    EXPECT_EQ(QColorToColor(img.pixelColor(6, 6)), kRed);
    EXPECT_EQ(QColorToColor(img.pixelColor(11, 11)), kBg);
}

} // namespace
