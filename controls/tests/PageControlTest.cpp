// The page control: its title bar with the menu, tab and scroll buttons, its pages, and how tabs,
// scrolling and the active page show and select pages.
#include "ControlTesting.h"
#include "QVCommon.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace controltest;

namespace {

constexpr TColor kBg = 0x336699;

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
        if (fits) {
            EXPECT_EQ(tab->x(), 54 + i * (w + 2)) << i;
        }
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

// A page hidden before it is placed gets a hidden tab, which the tabs after it do not make room for.
TEST(PageControl, APageHiddenBeforeItIsPlacedHasAHiddenTab) {
    Pages s(1, "P");
    auto* hidden = new TQVVirtualPage;
    hidden->SetCaption("P");
    hidden->hide();
    hidden->setParent(s.pc);
    auto* next = new TQVVirtualPage;
    next->SetCaption("P");
    next->setParent(s.pc);
    EXPECT_FALSE(hidden->TabButton()->Visible());
    EXPECT_TRUE(next->TabButton()->Visible());
    EXPECT_EQ(next->TabButton()->x(), 54 + s.tabWidth() + 2);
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

// The menu button's click fires OnMenuClick with the page control as sender.
TEST(PageControl, TheMenuButtonsClick) {
    Pages s(1);
    std::vector<QObject*> senders;
    QObject::connect(s.pc, &TQVVirtualPageControl::OnMenuClick, [&](TQVControl* c) { senders.push_back(c); });
    QTest::mouseClick(s.pc->TabMenu(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(senders, std::vector<QObject*>{s.pc});
    EXPECT_EQ(s.changes, 0);
}

// The title bar's settings apply to its parts at once.
TEST(PageControl, TitleBarSettings) {
    Pages s(2, "P");
    TQVPageControl* pc = s.pc;
    pc->SetActivePage(s.pages[0]);
    pc->SetTitleHeight(30);
    EXPECT_EQ(pc->TitlePanel()->height(), 30);
    EXPECT_EQ(s.pages[0]->geometry(), QRect(0, 30, 200, 170));
    pc->SetTabMenuWidth(70);
    EXPECT_EQ(pc->TabMenu()->width(), 70);
    pc->SetShowMenu(false);
    EXPECT_FALSE(pc->TabMenu()->Visible());
    pc->SetShowMenu(true);
    EXPECT_TRUE(pc->TabMenu()->Visible());
    pc->SetShowTabs(false);
    EXPECT_FALSE(pc->TitlePanel()->Visible());
    EXPECT_EQ(s.pages[0]->geometry(), QRect(0, 0, 200, 200));
    pc->SetShowTabs(true);
    EXPECT_TRUE(pc->TitlePanel()->Visible());
    pc->TitlePanel()->SetShowScrollButtons(false);
    EXPECT_FALSE(pc->TitlePanel()->ScrollLeftButton()->Visible());
    EXPECT_FALSE(pc->TitlePanel()->ScrollRightButton()->Visible());
}

// OnChange fires once the page is the active one and shows.
TEST(PageControl, OnChangeSeesTheNewPageShown) {
    Pages s(3, "P");
    std::vector<std::pair<TQVVirtualPage*, bool>> seen;
    QObject::connect(s.pc, &TQVControl::OnChange, [&] {
        TQVVirtualPage* p = s.pc->ActivePage();
        seen.emplace_back(p, p && p->Visible() && p->TabButton()->Down());
    });
    s.pc->SetActivePage(s.pages[1]);
    QTest::mouseClick(s.pages[2]->TabButton(), Qt::LeftButton, {}, QPoint(3, 3));
    s.pc->SetActivePageIndex(-1);
    const std::vector<std::pair<TQVVirtualPage*, bool>> want = {
        {s.pages[1], true}, {s.pages[2], true}, {nullptr, false}};
    EXPECT_EQ(seen, want);
}

// The title bar paints the page control's background without border lines; the scroll buttons paint
// with the inactive tab look.
TEST(PageControl, TitleBarAndScrollButtonsPaintWithThePageControlsLooks) {
    Pages s(1, "P");
    TQVPageControl* pc = s.pc;
    pc->Appearance()->Color().SetNormal(kBg);
    pc->Appearance()->Border().Normal().SetColor(0x0000FF);
    pc->Appearance()->Border().Normal().SetWidth(1);
    pc->TabAppearance()->InActive().Color().SetNormal(0x00FF00);
    QApplication::processEvents();
    TQVTitlePanel* title = pc->TitlePanel();
    EXPECT_EQ(Pixel(title, 120, 0), kBg);
    EXPECT_EQ(Pixel(title, 120, title->height() - 1), kBg);
    EXPECT_EQ(Pixel(title, 120, 10), kBg);
    EXPECT_EQ(Pixel(pc, 120, 0), 0x0000FFu); // the page control's own border
    EXPECT_EQ(Pixel(title->ScrollRightButton(), 1, 1), 0x00FF00u);
    EXPECT_EQ(Pixel(title->ScrollLeftButton(), 1, 1), 0x00FF00u);
}

// "<" after ">" hides the last visible tab again and shows the first hidden one; without an active page
// ">" selects the first page, and "<" on the first changes none.
TEST(PageControl, ScrollingBackUndoesTheScroll) {
    Pages s(5, "P");
    std::vector<bool> before;
    for (auto* p : s.pages)
        before.push_back(p->TabButton()->Visible());
    s.pc->ScrollTabsRight();
    s.pc->ScrollTabsLeft();
    std::vector<bool> after;
    for (auto* p : s.pages)
        after.push_back(p->TabButton()->Visible());
    EXPECT_EQ(after, before);
    EXPECT_EQ(s.changes, 1);
    EXPECT_EQ(s.pc->ActivePage(), s.pages[0]);
}

} // namespace
