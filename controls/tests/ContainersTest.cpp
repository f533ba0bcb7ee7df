// Containers and bars (panel, divider label, status bar, title bar) and the page control.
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

constexpr TColor kBg = 0x336699;

TEST(Panel, ChildrenInsideItsBorder) {
    Host host;
    host.show();
    for (int borderWidth : {0, 3}) {
        TQVPanel panel(&host.window);
        panel.Appearance()->Color().SetNormal(kBg);
        panel.setGeometry(0, 0, 100, 50);
        panel.SetBorderWidth(borderWidth);
        TQVPanel child(&panel);
        child.SetAlign(alClient);
        int n = borderWidth + 1;
        EXPECT_EQ(child.geometry(), QRect(n, n, 100 - 2 * n, 50 - 2 * n)) << borderWidth;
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
    for (Row r : {Row{"", 1, true}, Row{"Ab", 1, true}, Row{"Ab", 0, false}, Row{"", 2, true}}) {
        TQVDevideLabel l;
        l.resize(120, 20);
        l.SetCaption(r.caption);
        l.Appearance()->Color().SetNormal(kBg);
        l.Appearance()->Border().Normal().SetWidth(r.width);
        const QFont& f = l.Appearance()->Font().Normal().Font;
        int tw = FontTextWidth(f, r.caption);
        EXPECT_EQ(l.CaptionPoint(), QPoint(0, (20 - FontTextHeight(f, r.caption)) / 2));
        int y = (20 - r.width) / 2;
        QImage img = l.grab().toImage();
        auto at = [&](int x, int yy) { return QColorToColor(img.pixelColor(x, yy)); };
        EXPECT_EQ(at(119, 0), kBg) << "no border lines";
        int top = y - r.width / 2; // the pen's band
        EXPECT_EQ(at(tw + 4, top), r.rule ? clSilver : kBg) << r.caption.toStdString() << r.width;
        EXPECT_EQ(at(119, top), r.rule ? clSilver : kBg);
        EXPECT_EQ(at(tw + 3, top), kBg);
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
    EXPECT_EQ(bar.geometry(), QRect(0, 178, 300, 22)); // at the bottom
    int y = (22 - FontTextHeight(f, "Ready")) / 2;
    EXPECT_EQ(bar.CaptionPoint(), QPoint(8, y));
    EXPECT_EQ(bar.IndicatorPoint(), QPoint(300 - 8 - FontTextWidth(f, "12:00"), y));
    EXPECT_EQ(Pixel(&bar, 150, 0), clSilver); // the top line only
    EXPECT_EQ(Pixel(&bar, 150, 21), kBg);
    EXPECT_EQ(Pixel(&bar, 0, 10), kBg);
}

// Bars align on any parent, a plain window too, and follow its size.
TEST(Bars, AlignOnAnyParent) {
    struct Row {
        std::string name;
        bool controlParent;
        QSize size;
        QRect shell, status, client;
    };
    const std::vector<Row> rows = {
        {"plain window", false, {400, 300}, {0, 0, 400, 27}, {0, 278, 400, 22}, {0, 27, 400, 251}},
        {"plain window resized", false, {500, 200}, {0, 0, 500, 27}, {0, 178, 500, 22}, {0, 27, 500, 151}},
        {"control", true, {400, 300}, {0, 0, 400, 27}, {0, 278, 400, 22}, {0, 27, 400, 251}},
    };
    for (const Row& r : rows) {
        Host host({400, 300});
        QWidget* parent = &host.window;
        if (r.controlParent) {
            parent = new TQVControl(&host.window);
            parent->setGeometry(0, 0, 400, 300);
        }
        auto* shell = new TQVShell(parent);
        auto* status = new TQVStatusBar(parent);
        auto* client = new QWidget(parent);
        SetControlAlign(client, alClient);
        host.show();
        parent->resize(r.size);
        EXPECT_EQ(shell->geometry(), r.shell) << r.name;
        EXPECT_EQ(status->geometry(), r.status) << r.name;
        EXPECT_EQ(client->geometry(), r.client) << r.name;
        EXPECT_EQ(shell->CloseButton()->pos(), QPoint(r.size.width() - 1 - 22, 0)) << r.name;
        status->hide();
        EXPECT_EQ(client->height(), r.size.height() - 27) << r.name << ": hidden bars give way";
    }
}

TEST(Shell, ButtonsFromTheRightAndTheirGlyphs) {
    Host host;
    host.show();
    TQVShell shell(&host.window);
    shell.resize(400, 27);
    shell.Appearance()->Color().SetNormal(kBg);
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
    EXPECT_EQ(shell.ChildButtonAppearance(), shell.ButtonAppearance());
    int help = 0, settings = 0;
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
    for (int y = 0; y < 26; ++y)
        for (int x = 36; x < 220; ++x)
            if (QColorToColor(img.pixelColor(x, y)) != kBg)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(box.contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    EXPECT_LE(ink.left(), 44 + 2);
}

TEST(Shell, DraggingMovesTheWindowButAPressOnAButtonDoesNot) {
    Host host({400, 200}, {100, 100});
    TQVShell shell(&host.window);
    shell.resize(400, 27);
    host.show();
    QPoint start = host.window.pos();
    QPoint press(100, 10);
    QTest::mousePress(&shell, Qt::LeftButton, {}, press);
    QPoint global = shell.mapToGlobal(press) + QPoint(10, 0);
    QMouseEvent move(QEvent::MouseMove, press + QPoint(10, 0), global, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&shell, &move);
    QTest::mouseRelease(&shell, Qt::LeftButton, {}, press);
    EXPECT_EQ(host.window.pos(), start + QPoint(10, 0));
    EXPECT_EQ(shell.MouseDownX(), 100);

    QPoint before = host.window.pos();
    QTest::mousePress(shell.HelpButton(), Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent other(QEvent::MouseMove, QPoint(100, 10), shell.mapToGlobal(QPoint(150, 10)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&shell, &other);
    QTest::mouseRelease(shell.HelpButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(host.window.pos(), before);
}

// ---- page control

struct Pages {
    Host host;
    TQVPageControl* pc;
    std::vector<TQVVirtualPage*> pages;
    int changes = 0;
    explicit Pages(int count, const QString& caption = "Page") {
        pc = new TQVPageControl(&host.window);
        for (int i = 0; i < count; ++i) {
            auto* p = new TQVVirtualPage;
            p->setObjectName(QString("p%1").arg(i));
            p->SetCaption(caption);
            p->setParent(pc);
            pages.push_back(p);
        }
        QObject::connect(pc, &TQVControl::OnChange, [this] { ++changes; });
        host.show();
    }
    int tabWidth() const { return FontTextWidth(pages[0]->TabButton()->font(), pages[0]->Caption()) + 24; }
};

TEST(PageControl, TitleBarLayoutAndTabHiding) {
    Pages s(4);
    TQVPageControl* pc = s.pc;
    EXPECT_EQ(pc->size(), QSize(200, 200));
    EXPECT_EQ(pc->PageCount(), 4);
    EXPECT_EQ(pc->TitlePanel()->geometry(), QRect(0, 0, 200, 22));
    EXPECT_EQ(pc->TabMenu()->geometry(), QRect(0, 0, 50, 22));
    // "<" and ">" at the right end, as narrow as a button may be.
    int sw = pc->TitlePanel()->ScrollRightButton()->width();
    EXPECT_EQ(sw, 14);
    EXPECT_EQ(pc->TitlePanel()->ScrollRightButton()->geometry(), QRect(200 - sw, 0, sw, 22));
    EXPECT_EQ(pc->TitlePanel()->ScrollLeftButton()->geometry(), QRect(200 - 2 * sw, 0, sw, 22));
    int w = s.tabWidth();
    EXPECT_EQ(s.pages[0]->TabWidth(), w);
    for (int i = 0; i < 4; ++i) {
        TQVVirtualTabButton* tab = s.pages[i]->TabButton();
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->Page(), s.pages[i]);
        EXPECT_EQ(tab->width(), w);
        bool fits = 54 + (i + 1) * (w + 2) <= 200 - 44;
        EXPECT_EQ(tab->Visible(), fits) << i;
        if (fits)
            EXPECT_EQ(tab->x(), 54 + i * (w + 2)) << i;
    }
    pc->SetCaption("Menu");
    EXPECT_EQ(pc->TabMenuWidth(), FontTextWidth(pc->TabMenu()->font(), "Menu") + 24);
    EXPECT_EQ(pc->TabMenu()->width(), pc->TabMenuWidth());
}

TEST(PageControl, ItsBorderInsetsTheTitleBarAndItsButtons) {
    {
        Host host; // the border given before the control first shows
        auto* pc = new TQVPageControl(&host.window);
        pc->Appearance()->Border().Normal().SetWidth(1);
        host.show();
        EXPECT_EQ(pc->TitlePanel()->geometry(), QRect(1, 1, 198, 22));
        EXPECT_EQ(pc->TabMenu()->geometry(), QRect(1, 1, 50, 20));
    }
    for (int border : {0, 1, 2}) {
        Pages s(2, "P");
        TQVPageControl* pc = s.pc;
        pc->Appearance()->Border().Normal().SetWidth(border);
        QApplication::processEvents();
        int w = s.tabWidth();
        EXPECT_EQ(pc->TitlePanel()->geometry(), QRect(border, border, 200 - 2 * border, 22)) << border;
        EXPECT_EQ(pc->TabMenu()->geometry(), QRect(border, border, 50, 22 - 2 * border)) << border;
        EXPECT_EQ(s.pages[0]->TabButton()->x(), border + 54) << border;
        EXPECT_EQ(s.pages[1]->TabButton()->x(), border + 54 + w + 2) << border;
        auto* late = new TQVVirtualPage; // placed on a control that has its border already
        late->SetCaption("P");
        late->setParent(pc);
        EXPECT_EQ(late->TabButton()->x(), border + 54 + 2 * (w + 2)) << border;
    }
}

// The title bar's buttons and the pages paint with the page control's appearances: the active tab
// with lines on three sides, another tab with none, the menu in silver, a page with its top and bottom
// lines in the control's colours. The tabs' hover look follows the page control (the owner of their
// appearances): two pixels for the active tab, one for the others; a tab under the mouse leaves the
// page control, so it shows none.
struct PagePaintCase {
    std::string name;
    std::function<QWidget*(Pages&)> target; // drives the mouse and gives the widget looked at
    QPoint pixel;                           // x < 0: from the right edge
    TColor expected;                        // clDefault: the widget's palette window colour
};

class PagePaint : public ::testing::TestWithParam<PagePaintCase> {};

TEST_P(PagePaint, ColourAtPixel) {
    const PagePaintCase& c = GetParam();
    Pages s(3, "P");
    s.pc->Appearance()->Color().SetNormal(kBg);
    s.pc->SetActivePage(s.pages[0]);
    QWidget* w = c.target(s);
    QPoint at(c.pixel.x() < 0 ? w->width() + c.pixel.x() : c.pixel.x(),
              c.pixel.y() < 0 ? w->height() + c.pixel.y() : c.pixel.y());
    TColor want = c.expected == clDefault ? PaletteColor(w, QPalette::Window) : c.expected;
    EXPECT_EQ(Pixel(w, at.x(), at.y()), want) << c.name;
}

QWidget* activeTab(Pages& s) {
    return s.pages[0]->TabButton();
}
QWidget* otherTab(Pages& s) {
    return s.pages[1]->TabButton();
}
QWidget* hovered(QWidget* w) {
    Enter(w);
    return w;
}
// The page control itself under the mouse.
QWidget* ownerHovered(Pages& s, QWidget* w) {
    Enter(s.pc, {150, 150});
    return w;
}

INSTANTIATE_TEST_SUITE_P(
    PageControl, PagePaint,
    ::testing::Values(
        PagePaintCase{"menu is silver", [](Pages& s) { return s.pc->TabMenu(); }, {25, 11}, clSilver},
        PagePaintCase{
            "hovered menu is silver", [](Pages& s) { return hovered(s.pc->TabMenu()); }, {25, 11}, clSilver},
        PagePaintCase{"hovered control: menu is silver",
                      [](Pages& s) { return ownerHovered(s, s.pc->TabMenu()); },
                      {25, 11},
                      clSilver},
        PagePaintCase{"active tab: top line", activeTab, {8, 0}, clSilver},
        PagePaintCase{"active tab: left line", activeTab, {0, 11}, clSilver},
        PagePaintCase{"active tab: right line", activeTab, {-1, 11}, clSilver},
        PagePaintCase{"active tab: no bottom line", activeTab, {8, -1}, clDefault},
        PagePaintCase{"active tab: one pixel wide", activeTab, {1, 11}, clDefault},
        PagePaintCase{"hovered control, active tab: two pixels wide",
                      [](Pages& s) { return ownerHovered(s, activeTab(s)); },
                      {1, 11},
                      clSilver},
        PagePaintCase{"hovered control, active tab: not three",
                      [](Pages& s) { return ownerHovered(s, activeTab(s)); },
                      {2, 11},
                      clDefault},
        PagePaintCase{"hovered control, active tab: no bottom line",
                      [](Pages& s) { return ownerHovered(s, activeTab(s)); },
                      {8, -1},
                      clDefault},
        PagePaintCase{"other tab: no left line", otherTab, {0, 11}, clDefault},
        PagePaintCase{"other tab: no top line", otherTab, {8, 0}, clDefault},
        PagePaintCase{"hovered control, other tab: left line",
                      [](Pages& s) { return ownerHovered(s, otherTab(s)); },
                      {0, 11},
                      clSilver},
        PagePaintCase{"hovered control, other tab: right line",
                      [](Pages& s) { return ownerHovered(s, otherTab(s)); },
                      {-1, 11},
                      clSilver},
        PagePaintCase{"hovered control, other tab: one pixel wide",
                      [](Pages& s) { return ownerHovered(s, otherTab(s)); },
                      {1, 11},
                      clDefault},
        PagePaintCase{"hovered control, other tab: no bottom line",
                      [](Pages& s) { return ownerHovered(s, otherTab(s)); },
                      {8, -1},
                      clDefault},
        PagePaintCase{"a tab under the mouse shows no hover line",
                      [](Pages& s) { return hovered(otherTab(s)); },
                      {0, 11},
                      clDefault},
        PagePaintCase{"page: top line", [](Pages& s) { return s.pages[0]; }, {50, 0}, clSilver},
        PagePaintCase{"page: bottom line", [](Pages& s) { return s.pages[0]; }, {50, -1}, clSilver},
        PagePaintCase{"page: no left line", [](Pages& s) { return s.pages[0]; }, {0, 50}, kBg},
        PagePaintCase{"page: no right line", [](Pages& s) { return s.pages[0]; }, {-1, 50}, kBg},
        PagePaintCase{"page: the control's colour", [](Pages& s) { return s.pages[0]; }, {50, 50}, kBg}),
    [](const auto& info) { return CaseName(info.param.name); });

// A tab is hidden once the running sum passes Width - 44, not when it reaches it; tabs stand 2 pixels
// apart.
TEST(PageControl, TabsHideOnlyPastTheLimit) {
    int w = 0;
    {
        Pages probe(1, "P");
        w = probe.tabWidth();
    }
    for (int extra : {0, -1}) {
        Host host;
        auto* pc = new TQVPageControl(&host.window);
        pc->resize(54 + 2 * (w + 2) + 44 + extra, 200);
        std::vector<TQVVirtualPage*> pages;
        for (int i = 0; i < 3; ++i) {
            auto* p = new TQVVirtualPage;
            p->SetCaption("P");
            p->setParent(pc);
            pages.push_back(p);
        }
        host.show();
        EXPECT_TRUE(pages[0]->TabButton()->Visible()) << extra;
        EXPECT_EQ(pages[1]->TabButton()->Visible(), extra == 0) << extra;
        EXPECT_FALSE(pages[2]->TabButton()->Visible()) << extra;
        EXPECT_EQ(pages[0]->TabButton()->geometry(), QRect(54, 0, w, 22)) << extra;
        if (extra == 0) {
            EXPECT_EQ(pages[1]->TabButton()->x(), 54 + w + 2);
        }
    }
}

TEST(PageControl, ATabShowsItsPageAndMakesItActive) {
    Pages s(3, "P");
    QTest::mouseClick(s.pages[1]->TabButton(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(s.pages[1]->Visible());
    EXPECT_FALSE(s.pages[0]->Visible());
    EXPECT_FALSE(s.pages[2]->Visible());
    EXPECT_EQ(s.pages[1]->geometry(), QRect(0, 22, 200, 178));
    EXPECT_TRUE(s.pages[1]->TabButton()->Down());
    EXPECT_FALSE(s.pages[0]->TabButton()->Down());
    for (auto* p : s.pages)
        EXPECT_TRUE(p->TabButton()->Visible());
    EXPECT_EQ(s.pc->ActivePage(), s.pages[1]);
    EXPECT_EQ(s.pc->ActivePageIndex(), 1);
    EXPECT_EQ(s.changes, 1);
}

TEST(PageControl, ActivePageChangesAndTheirEvents) {
    Pages s(3, "P");
    TQVPageControl* pc = s.pc;
    EXPECT_EQ(pc->ActivePageIndex(), -1);
    pc->SetActivePage(s.pages[2]);
    EXPECT_EQ(s.changes, 1);
    EXPECT_EQ(pc->ActivePageIndex(), 2);
    EXPECT_TRUE(s.pages[2]->Visible());
    EXPECT_FALSE(s.pages[0]->Visible());
    pc->SetActivePage(s.pages[2]); // the same page: nothing
    EXPECT_EQ(s.changes, 1);
    pc->SetActivePageIndex(0);
    EXPECT_EQ(s.changes, 2);
    EXPECT_EQ(pc->ActivePage(), s.pages[0]);
    pc->SetActivePageIndex(pc->PageCount()); // out of range
    pc->SetActivePageIndex(-2);
    EXPECT_EQ(s.changes, 2);
    pc->SetActivePageIndex(-1); // clears, shows or hides nothing
    EXPECT_EQ(s.changes, 3);
    EXPECT_EQ(pc->ActivePage(), nullptr);
    EXPECT_TRUE(s.pages[0]->Visible());
    EXPECT_FALSE(s.pages[2]->Visible());
    // Pages made in code without names are told apart.
    for (auto* p : s.pages)
        p->setObjectName(QString());
    pc->SetActivePage(s.pages[1]);
    EXPECT_EQ(pc->ActivePageIndex(), 1);
}

TEST(PageControl, HidingAPageHidesItsTabOnlyOnceATabShowedIt) {
    Pages s(3, "P");
    s.pages[2]->hide();
    EXPECT_TRUE(s.pages[2]->TabButton()->Visible());
    s.pc->SetActivePage(s.pages[0]);
    s.pages[2]->show();
    s.pages[2]->hide();
    EXPECT_FALSE(s.pages[2]->TabButton()->Visible());
}

TEST(PageControl, ScrollingHidesAndShowsTabsAndMovesThePage) {
    Pages s(5, "P");
    TQVPageControl* pc = s.pc;
    std::vector<bool> before;
    for (auto* p : s.pages)
        before.push_back(p->TabButton()->Visible());
    ASSERT_TRUE(before.front());
    ASSERT_FALSE(before.back()); // too many for 200 pixels
    pc->SetActivePage(s.pages[4]);
    int changes = s.changes;
    QTest::mouseClick(pc->TitlePanel()->ScrollRightButton(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(pc->ActivePage(), s.pages[4]); // the last page: no page change
    EXPECT_EQ(s.changes, changes);
    EXPECT_FALSE(s.pages[0]->TabButton()->Visible()); // the first visible tab hidden
    EXPECT_TRUE(s.pages[4]->TabButton()->Visible());  // the last hidden one shown
    QTest::mouseClick(pc->TitlePanel()->ScrollLeftButton(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(pc->ActivePage(), s.pages[3]);
    EXPECT_TRUE(s.pages[0]->TabButton()->Visible());
}

TEST(PageControl, RemovingTheActivePageSelectsTheLastAndDestructionIsSafe) {
    auto s = std::make_unique<Pages>(3, "P");
    s->pc->SetActivePage(s->pages[0]);
    delete s->pages[0];
    EXPECT_EQ(s->pc->PageCount(), 2);
    EXPECT_EQ(s->pc->ActivePage(), s->pages[2]);
    delete s->pc; // pages and tabs go with it
    s->pc = nullptr;
}

} // namespace
