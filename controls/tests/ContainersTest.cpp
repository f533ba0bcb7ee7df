// Containers and bars: panel, divider label, status bar, title bar.
#include "ControlTesting.h"
#include "QVCommon.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QPixmap>

#include <functional>
#include <string>
#include <vector>

using namespace controltest;

namespace {

// Every control in this file gets this as its normal background, so any pixel that differs from it
// is either ink or a line.
constexpr TColor kBg = 0x336699;

TEST(Panel, ChildrenInsideItsBorder) {
    Host host;
    host.show();
    // The panel's client area is inset by borderWidth + 1 on each side. With width 0 the child is
    // at (1,1) and is 98x48. With width 3, n is 4, so the child is at (4,4) and is 92x42.
    for (int borderWidth : {0, 3}) {
        TQVPanel panel(&host.window);
        panel.Appearance()->Color().SetNormal(kBg);
        panel.setGeometry(0, 0, 100, 50);
        panel.SetBorderWidth(borderWidth);
        TQVPanel child(&panel);
        child.SetAlign(alClient);
        int n = borderWidth + 1;
        EXPECT_EQ(child.geometry(), QRect(n, n, 100 - 2 * n, 50 - 2 * n)) << borderWidth;
        // The child is hidden so that the grab shows the panel's own paint. The outermost pixel is
        // silver, and (1,1) is background even when the border is 3 wide.
        child.hide();
        EXPECT_EQ(Pixel(&panel, 0, 0), clSilver);
        EXPECT_EQ(Pixel(&panel, 1, 1), kBg);
    }
}

TEST(DevideLabel, RuleAfterTheCaption) {
    struct Row {
        QString caption;
        int width; // of the normal border item: the rule's pen
        bool rule;
    };
    // Each row gives the caption, the normal border item's pen width, and whether a rule is
    // expected. A pen of width 0 draws no rule.
    for (Row r : {Row{"", 1, true}, Row{"Ab", 1, true}, Row{"Ab", 0, false}, Row{"", 2, true}}) {
        TQVDevideLabel l;
        l.resize(120, 20);
        l.SetCaption(r.caption);
        l.Appearance()->Color().SetNormal(kBg);
        l.Appearance()->Border().Normal().SetWidth(r.width);
        const QFont& f = l.Appearance()->Font().Normal().Font;
        int tw = FontTextWidth(f, r.caption);
        // The caption starts at x 0 and is centred vertically by its text height.
        EXPECT_EQ(l.CaptionPoint(), QPoint(0, (20 - FontTextHeight(f, r.caption)) / 2));
        // y is the rule's centre line, and top is the first row of its band. Width 1 gives y 9 and
        // top 9. Width 2 gives y 9 and top 8, so the band covers rows 8 and 9.
        int y = (20 - r.width) / 2;
        QImage img = l.grab().toImage();
        auto at = [&](int x, int yy) { return QColorToColor(img.pixelColor(x, yy)); };
        // The top-right corner stays background, so the label draws no frame around itself.
        EXPECT_EQ(at(119, 0), kBg) << "no border lines";
        int top = y - r.width / 2; // the pen's band
        // The rule starts 4 pixels after the caption's width. With an empty caption tw is 0, so
        // the rule starts at x 4.
        EXPECT_EQ(at(tw + 4, top), r.rule ? clSilver : kBg) << r.caption.toStdString() << r.width;
        EXPECT_EQ(at(119, top), r.rule ? clSilver : kBg);
        EXPECT_EQ(at(tw + 3, top), kBg);
        // std::max keeps the check one row below top when the width is 0, where no band exists.
        EXPECT_EQ(at(119, top + std::max(r.width, 1)), kBg);
    }
}

TEST(StatusBar, TextsAtBothEnds) {
    Host host;
    host.show();
    TQVControl window(&host.window);
    window.setGeometry(0, 0, 300, 200);
    TQVStatusBar bar(&window);
    bar.Appearance()->Color().SetNormal(kBg);
    bar.SetCaption("Ready");
    bar.SetIndicatorCaption("12:00");
    const QFont& f = bar.Appearance()->Font().Normal().Font;
    // The bar aligns to the bottom of its 300x200 parent, is 22 high, and so sits at y 200 - 22 =
    // 178.
    EXPECT_EQ(bar.geometry(), QRect(0, 178, 300, 22)); // at the bottom
    int y = (22 - FontTextHeight(f, "Ready")) / 2;
    // The caption sits at x 8. The indicator ends 8 pixels before the right edge. Both use the y
    // computed from the caption's height.
    EXPECT_EQ(bar.CaptionPoint(), QPoint(8, y));
    EXPECT_EQ(bar.IndicatorPoint(), QPoint(300 - 8 - FontTextWidth(f, "12:00"), y));
    // Only the bar's top row is silver. The bottom row and the left column stay background.
    EXPECT_EQ(Pixel(&bar, 150, 0), clSilver); // the top line only
    EXPECT_EQ(Pixel(&bar, 150, 21), kBg);
    EXPECT_EQ(Pixel(&bar, 0, 10), kBg);
}

// Bars align on any parent, a plain window too, and follow its size.
TEST(Bars, AlignOnAnyParent) {
    // Each row gives the parent size after resizing and the geometry expected for the shell, the
    // status bar and the client.
    struct Row {
        std::string name;
        bool controlParent;
        QSize size;
        QRect shell, status, client;
    };
    // The shell takes 27 pixels at the top and the status bar 22 at the bottom. The client fills
    // the rest: 300 - 49 = 251, or 200 - 49 = 151 after the resize.
    const std::vector<Row> rows = {
        {"plain window", false, {400, 300}, {0, 0, 400, 27}, {0, 278, 400, 22}, {0, 27, 400, 251}},
        {"plain window resized", false, {500, 200}, {0, 0, 500, 27}, {0, 178, 500, 22}, {0, 27, 500, 151}},
        {"control", true, {400, 300}, {0, 0, 400, 27}, {0, 278, 400, 22}, {0, 27, 400, 251}},
    };
    for (const Row& r : rows) {
        Host host({400, 300});
        QWidget* parent = &host.window;
        // With controlParent the bars sit in a TQVControl that fills the window; otherwise they
        // sit directly on the plain QWidget window.
        if (r.controlParent) {
            parent = new TQVControl(&host.window);
            parent->setGeometry(0, 0, 400, 300);
        }
        // These widgets are owned by their parent and go with the host at the end of each row.
        auto* shell = new TQVShell(parent);
        auto* status = new TQVStatusBar(parent);
        auto* client = new QWidget(parent);
        SetControlAlign(client, alClient);
        host.show();
        // Resizing after show checks that the alignment follows later size changes, not only the
        // first layout.
        parent->resize(r.size);
        EXPECT_EQ(shell->geometry(), r.shell) << r.name;
        EXPECT_EQ(status->geometry(), r.status) << r.name;
        EXPECT_EQ(client->geometry(), r.client) << r.name;
        // The close button is 22 wide and sits 1 pixel in from the right edge. For width 400 that
        // puts it at x 377.
        EXPECT_EQ(shell->CloseButton()->pos(), QPoint(r.size.width() - 1 - 22, 0)) << r.name;
        status->hide();
        // With the status bar hidden the client also takes its 22 pixels: 300 - 27 = 273.
        EXPECT_EQ(client->height(), r.size.height() - 27) << r.name << ": hidden bars give way";
    }
}

TEST(Shell, ButtonsFromTheRightAndTheirGlyphs) {
    Host host;
    host.show();
    TQVShell shell(&host.window);
    shell.resize(400, 27);
    shell.Appearance()->Color().SetNormal(kBg);
    // The buttons are laid out from the right. Close, restore and minimise are 22 apart (377, 355,
    // 333), then help is at 288 and settings at 222.
    EXPECT_EQ(shell.CloseButton()->pos(), QPoint(377, 0));
    EXPECT_EQ(shell.RestoreButton()->pos(), QPoint(355, 0));
    EXPECT_EQ(shell.MinimizeButton()->pos(), QPoint(333, 0));
    EXPECT_EQ(shell.HelpButton()->pos(), QPoint(288, 0));
    EXPECT_EQ(shell.SettingsButton()->pos(), QPoint(222, 0));
    EXPECT_EQ(shell.SettingsButton()->Caption(), "SETTINGS");
    EXPECT_EQ(shell.height(), 27);
    QImage img = shell.grab().toImage();
    auto at = [&](int x, int y) { return QColorToColor(img.pixelColor(x, y)); };
    // The glyphs are drawn with the shell's silver button pen on the shell's button background.
    EXPECT_EQ(at(333 + 6, 9), clSilver); // minimise: rectangle (6, 9)-(16, 13)
    EXPECT_EQ(at(377 + 7, 9), clSilver); // close: the X begins at (7, 9)
    EXPECT_EQ(at(32, 10), clSilver);     // the separator
    EXPECT_EQ(at(33, 10), kBg);
    EXPECT_EQ(at(100, 26), clSilver); // the bottom line
    // The shell lends its button appearance to its child buttons.
    EXPECT_EQ(shell.ChildButtonAppearance(), shell.ButtonAppearance());
    int help = 0, settings = 0;
    // The counters show that each click fires its own signal exactly once and does not fire the
    // other one.
    QObject::connect(&shell, &TQVVirtualShell::OnHelpClick, [&] { ++help; });
    QObject::connect(&shell, &TQVVirtualShell::OnSettingClick, [&] { ++settings; });
    QTest::mouseClick(shell.HelpButton(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(shell.SettingsButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(help, 1);
    EXPECT_EQ(settings, 1);
}

// The application's icon in (4, 4)-(24, 24), the separator from (32, 4) to (32, 22) without its end
// point, the caption's text box at x 44, centred vertically.
TEST(Shell, IconSeparatorAndCaption) {
    // A solid red icon is installed before the shell is built. It is cleared right after the grab
    // so that later tests don't inherit it.
    QPixmap red(32, 32);
    red.fill(QColor(255, 0, 0));
    QApplication::setWindowIcon(QIcon(red));
    Host host;
    host.show();
    TQVShell shell(&host.window);
    shell.resize(400, 27);
    shell.Appearance()->Color().SetNormal(kBg);
    shell.SetCaption("H");
    QImage img = shell.grab().toImage();
    QApplication::setWindowIcon(QIcon());
    struct Row {
        std::string name;
        QPoint pixel;
        TColor expected;
    };
    const std::vector<Row> rows = {
        {"icon top left", {4, 4}, 0x0000FF},    {"icon bottom right", {23, 23}, 0x0000FF},
        {"left of the icon", {3, 10}, kBg},     {"above the icon", {10, 3}, kBg},
        {"right of the icon", {24, 10}, kBg},   {"below the icon", {10, 24}, kBg},
        {"separator top", {32, 4}, clSilver},   {"separator bottom", {32, 21}, clSilver},
        {"above the separator", {32, 3}, kBg},  {"separator's end point", {32, 22}, kBg},
        {"beside the separator", {31, 10}, kBg}};
    for (const Row& r : rows)
        EXPECT_EQ(QColorToColor(img.pixelColor(r.pixel)), r.expected) << r.name;
    const QFont& f = shell.font();
    QRect box(44, (27 - FontTextHeight(f, "H")) / 2, FontTextWidth(f, "H"), FontTextHeight(f, "H"));
    QRect ink;
    // The scan skips row 26, which is the bottom line, and x below 36, which holds the icon and
    // separator. It stops before the settings button at 222, so only caption ink is collected.
    for (int y = 0; y < 26; ++y)
        for (int x = 36; x < 220; ++x)
            if (QColorToColor(img.pixelColor(x, y)) != kBg)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    // The caption's ink must lie in its text box and begin within 2 pixels of x 44.
    EXPECT_TRUE(box.contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    EXPECT_LE(ink.left(), 44 + 2);
}

TEST(Shell, DraggingMovesTheWindowButAPressOnAButtonDoesNot) {
    // The frameless host sits at (100,100), so any move of the window shows up as a change in
    // pos().
    Host host({400, 200}, {100, 100});
    TQVShell shell(&host.window);
    shell.resize(400, 27);
    host.show();
    QPoint start = host.window.pos();
    QPoint press(100, 10);
    // The press lands on the shell's empty area, away from every button.
    QTest::mousePress(&shell, Qt::LeftButton, {}, press);
    QPoint global = shell.mapToGlobal(press) + QPoint(10, 0);
    // The move is built by hand so that it carries the held left button and a global point 10
    // pixels to the right. The window is expected to move by exactly that much.
    QMouseEvent move(QEvent::MouseMove, press + QPoint(10, 0), global, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&shell, &move);
    QTest::mouseRelease(&shell, Qt::LeftButton, {}, press);
    EXPECT_EQ(host.window.pos(), start + QPoint(10, 0));
    // The x of the press, 100, is kept after the drag.
    EXPECT_EQ(shell.MouseDownX(), 100);

    QPoint before = host.window.pos();
    // This time the press goes to the help button, so the shell itself never saw a press.
    QTest::mousePress(shell.HelpButton(), Qt::LeftButton, {}, QPoint(5, 5));
    // The local point and the global point differ by 50 pixels, so a drag that wrongly followed
    // this move would shift the window.
    QMouseEvent other(QEvent::MouseMove, QPoint(100, 10), shell.mapToGlobal(QPoint(150, 10)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&shell, &other);
    QTest::mouseRelease(shell.HelpButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(host.window.pos(), before);
}

// ---- texts of the bars

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00;

// The text is drawn in its box: ink inside it from about its left to about its right edge.
void ExpectTextIn(const QImage& img, QPoint at, const QFont& f, const QString& text, TColor bg,
                  const std::string& what, QRect within = QRect(0, 0, 10000, 10000)) {
    QRect box = TextBox(at, f, text);
    // The search reaches 3 pixels beyond the box, clipped to `within`, so ink spilling out of the
    // box is found too.
    QRect ink = InkRect(img, box.adjusted(-3, -3, 3, 3).intersected(within), bg);
    ASSERT_FALSE(ink.isEmpty()) << what << ": nothing drawn near " << at.x() << "," << at.y();
    EXPECT_TRUE(box.contains(ink)) << what << ": ink at " << ink.x() << "," << ink.y() << " " << ink.width()
                                   << "x" << ink.height() << " outside the box at " << box.x() << ","
                                   << box.y();
    // The ink must reach within 3 pixels of both edges of the box. This catches text that is
    // shifted or clipped, not just text that is present.
    EXPECT_LE(ink.left(), box.left() + 3) << what;
    EXPECT_GE(ink.right(), box.right() - 3) << what;
}

// A label's font, normal in red and hover in green, without smoothing, on the background.
void BarLook(TQVControl& c, bool hotTrack) {
    c.Appearance()->Color().SetNormal(kBg);
    TFont& n = c.Appearance()->Font().Normal();
    // With antialiasing off, glyph pixels are exactly kRed or kGreen, which makes the exact-colour
    // counts in CountColour meaningful.
    n.Font.setStyleStrategy(QFont::NoAntialias);
    n.Color = kRed;
    // The hover font is copied from the normal one, so the two states differ only in colour.
    c.Appearance()->Font().Hover() = n;
    c.Appearance()->Font().Hover().Color = kGreen;
    c.Appearance()->Font().SetHotTrack(hotTrack);
}

// The divider label: the caption at the left, centred vertically, in the font of the hover rule; the
// rule after it with the pen of the border item of the hover rule.
TEST(DevideLabel, CaptionAndRuleByState) {
    struct Row {
        std::string name;
        bool hotTrack;
        bool hovered;
        TColor caption, rule; // rule kBg: none
        int ruleWidth;        // of the item used
        bool visible = true;  // the items' Visible
    };
    // With HotTrack, hovering switches both the caption colour and the rule to the hover items
    // (green, width 2). Without HotTrack the normal ones stay. An invisible border item removes
    // the rule but not the caption.
    const std::vector<Row> rows = {
        {"normal", true, false, kRed, clSilver, 1},
        {"hovered", true, true, kGreen, kGreen, 2},
        {"hovered without HotTrack", false, true, kRed, clSilver, 1},
        {"an invisible item draws no rule", true, false, kRed, kBg, 1, false},
        {"hovered, an invisible item draws no rule", true, true, kGreen, kBg, 2, false},
    };
    for (const Row& r : rows) {
        Host host;
        TQVDevideLabel l(&host.window);
        l.setGeometry(0, 0, 150, 20);
        l.SetCaption("Ab");
        BarLook(l, r.hotTrack);
        TQVBorder& b = l.Appearance()->Border();
        // The hover border item gets its own colour and width so the test can tell which item drew
        // the rule.
        b.Hover().SetColor(kGreen);
        b.Hover().SetWidth(2);
        b.SetHotTrack(r.hotTrack);
        b.Normal().SetVisible(r.visible);
        b.Hover().SetVisible(r.visible);
        host.show();
        if (r.hovered)
            Enter(&l);
        QImage img = l.grab().toImage();
        const QFont& f = l.Appearance()->Font().Normal().Font;
        int tw = FontTextWidth(f, "Ab"), th = FontTextHeight(f, "Ab");
        ExpectTextIn(img, QPoint(0, (20 - th) / 2), f, "Ab", kBg, r.name);
        // More than 3 pixels in the caption's columns must have the expected caption colour.
        EXPECT_GT(CountColour(img, QRect(0, 0, tw, 20), r.caption), 3) << r.name;
        // For width 2, y is 9 and top is 8. The loop checks rows 8 and 9, and the checks below
        // expect rows 7 and 10 to be background.
        int y = (20 - r.ruleWidth) / 2, top = y - r.ruleWidth / 2;
        for (int d = 0; d < r.ruleWidth; ++d) {
            EXPECT_EQ(QColorToColor(img.pixelColor(tw + 4, top + d)), r.rule) << r.name;
            EXPECT_EQ(QColorToColor(img.pixelColor(149, top + d)), r.rule) << r.name;
        }
        EXPECT_EQ(QColorToColor(img.pixelColor(tw + 3, top)), kBg)
            << r.name << ": 4 pixels after the caption";
        EXPECT_EQ(QColorToColor(img.pixelColor(100, top - 1)), kBg) << r.name;
        EXPECT_EQ(QColorToColor(img.pixelColor(100, top + r.ruleWidth)), kBg) << r.name;
    }
}

// The status bar: the caption at x 8 and the indicator ending 8 pixels before the right edge, both
// centred by the caption's height, in the font of the hover rule; nothing else but the top line.
TEST(StatusBar, TextsInTheirPlacesByState) {
    for (bool hovered : {false, true}) {
        Host host;
        TQVStatusBar bar(&host.window);
        // alNone keeps the bar at the given geometry instead of aligning it to the bottom of the
        // host.
        bar.SetAlign(alNone);
        bar.setGeometry(0, 0, 300, 22);
        BarLook(bar, true);
        bar.SetCaption("Ready");
        bar.SetIndicatorCaption("12:00");
        host.show();
        if (hovered)
            Enter(&bar);
        QImage img = bar.grab().toImage();
        const QFont& f = bar.Appearance()->Font().Normal().Font;
        int y = (22 - FontTextHeight(f, "Ready")) / 2;
        int ix = 300 - 8 - FontTextWidth(f, "12:00");
        // Row 0 holds the silver top line, so it is left out of the ink search.
        QRect belowTheLine(0, 1, 300, 21);
        ExpectTextIn(img, QPoint(8, y), f, "Ready", kBg, "caption", belowTheLine);
        ExpectTextIn(img, QPoint(ix, y), f, "12:00", kBg, "indicator", belowTheLine);
        TColor colour = hovered ? kGreen : kRed;
        EXPECT_GT(CountColour(img, QRect(ix, 0, 300 - ix, 22), colour), 3) << hovered;
        EXPECT_GT(CountColour(img, QRect(0, 0, 100, 22), colour), 3) << hovered;
        // This rectangle runs from 2 pixels past the caption to 3 pixels before the indicator (its
        // right edge is ix - 3). Nothing may be drawn in it.
        QRect between(8 + FontTextWidth(f, "Ready") + 2, 1, ix - 12 - FontTextWidth(f, "Ready"), 21);
        EXPECT_TRUE(InkRect(img, between, kBg).isEmpty()) << hovered;
        // All 300 pixels of row 0 are silver in both the hovered and the normal state.
        EXPECT_EQ(CountColour(img, QRect(0, 0, 300, 1), clSilver), 300) << "the top line";
    }
}

TEST(StatusBar, ANewIndicatorRepaints) {
    Host host;
    TQVStatusBar bar(&host.window);
    host.show();
    auto paintsAfter = [&](const QString& text) {
        // Pending paints are flushed first so that only the paint caused by the new text is
        // counted.
        QApplication::processEvents();
        int before = bar.PaintCount();
        bar.SetIndicatorCaption(text);
        QApplication::processEvents();
        return bar.PaintCount() - before;
    };
    EXPECT_GT(paintsAfter("a"), 0);
    // Setting the same text again causes no repaint. Changing it, including to an empty string,
    // does.
    EXPECT_EQ(paintsAfter("a"), 0);
    EXPECT_GT(paintsAfter(""), 0);
}

// The title bar's buttons paint with its button appearance, whatever their own holds.
TEST(Shell, ItsButtonsPaintWithItsButtonAppearance) {
    Host host;
    host.show();
    TQVShell shell(&host.window);
    shell.resize(400, 27);
    shell.Appearance()->Color().SetNormal(kBg);
    // The shell's button appearance gets a green background and a red glyph pen. Each button's own
    // colour is then set to white, yet it is still expected to paint green.
    shell.ButtonAppearance()->Color().SetNormal(kGreen);
    shell.ButtonAppearance()->Icon().Normal().SetColor(kRed);
    for (TQVControl* b : std::initializer_list<TQVControl*>{shell.CloseButton(), shell.RestoreButton(),
                                                            shell.MinimizeButton(), shell.HelpButton(),
                                                            shell.SettingsButton()}) {
        b->Appearance()->Color().SetNormal(clWhite);
        EXPECT_EQ(Pixel(b, 1, 1), kGreen) << b->x();
    }
    // The minimise glyph at (6,9) uses the pen from the shell's button appearance.
    EXPECT_EQ(Pixel(shell.MinimizeButton(), 6, 9), kRed); // the glyph in the lent pen
    // The shell's own background keeps its colour; only the buttons take the lent appearance.
    EXPECT_EQ(Pixel(&shell, 100, 10), kBg);
}

} // namespace
