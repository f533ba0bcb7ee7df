// Containers and bars (panel, divider label, status bar, title bar) and the page control.
#include "ControlTesting.h"
#include "QVCommon.h"

#include <gtest/gtest.h>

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
