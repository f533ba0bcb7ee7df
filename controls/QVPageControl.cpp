// The page control: its title bar with the menu, tab and scroll buttons, and its pages.
#include "QVVirtual.h"

#include <QChildEvent>

#include <algorithm>

TQVVirtualTabMenu::TQVVirtualTabMenu(TQVVirtualPageControl* pageControl, QWidget* parent)
    : TQVVirtualButton(parent), pageControl_(pageControl) {}

// Paints with the page control's menu appearance; once the page control is gone the guarded
// pointer reads null and the button keeps the appearance it last had.
void TQVVirtualTabMenu::BorrowAppearance() {
    if (pageControl_)
        SetAppearance(pageControl_->MenuAppearance());
}

TQVScrollBtn::TQVScrollBtn(TQVVirtualPageControl* pageControl, QWidget* parent)
    : TQVVirtualButton(parent), pageControl_(pageControl) {}

// A scroll button paints like an unselected tab, using the inactive side of the page control's tab
// appearance.
void TQVScrollBtn::BorrowAppearance() {
    if (pageControl_)
        SetAppearance(&pageControl_->TabAppearance()->InActive());
}

TQVVirtualTabButton::TQVVirtualTabButton(TQVVirtualPageControl* pageControl, QWidget* titlePanel,
                                         TQVVirtualPage* page)
    : TQVVirtualButton(titlePanel), pageControl_(pageControl), page_(page) {
    SetBorderSpacing({0, 0, 0, 2, 0});
    // Every tab is given group index 1; the menu and scroll buttons are not given one here.
    SetGroupIndex(1);
}

void TQVVirtualTabButton::BorrowAppearance() {
    if (!pageControl_)
        return;
    // The up state paints as an inactive tab and the down state as the active tab, so the pressed
    // tab is the one drawn as selected.
    SetAppearance(&pageControl_->TabAppearance()->InActive());
    SetAppearanceDown(&pageControl_->TabAppearance()->Active());
}

// A click reaches here twice: ShowPage and the base click run, then SetActivePage presses this tab
// again, and clicking_ turns that second call away. When SetActivePage starts it instead, this
// click's own SetActivePage returns at once because the page is already active.
void TQVVirtualTabButton::Click() {
    if (clicking_)
        return;
    // The base click's handlers may destroy this button, so each later step checks the guarded
    // self before touching members.
    QPointer<TQVVirtualTabButton> self(this);
    clicking_ = true;
    if (pageControl_ && page_)
        pageControl_->ShowPage(page_);
    if (self)
        TQVVirtualButton::Click();
    // The page shown by a click is the active page from then on.
    if (self && pageControl_ && page_)
        pageControl_->SetActivePage(page_);
    if (self)
        clicking_ = false;
}

TQVTitlePanel::TQVTitlePanel(TQVVirtualPageControl* pageControl)
    : TQVControl(pageControl), pageControl_(pageControl) {
    // Borrowed from the start, so that its border insets the buttons from the first alignment on.
    SetAppearance(pageControl->Appearance());
    // Builds a 10 by 22 scroll button as a child of the panel, painting from the page control's
    // appearance.
    auto scroll = [this, pageControl](const char* caption) {
        auto* b = new TQVScrollBtn(pageControl, this);
        b->SetCaption(caption);
        b->resize(10, 22);
        return b;
    };
    scrollRightButton_ = scroll(">");
    scrollLeftButton_ = scroll("<");
    // Clicks are passed to the page control only while it still exists.
    connect(scrollRightButton_, &TQVControl::OnClick, this, [this] {
        if (pageControl_)
            pageControl_->ScrollTabsRight();
    });
    connect(scrollLeftButton_, &TQVControl::OnClick, this, [this] {
        if (pageControl_)
            pageControl_->ScrollTabsLeft();
    });
}

// Both scroll buttons are always shown or hidden together; an unchanged value does nothing.
void TQVTitlePanel::SetShowScrollButtons(bool v) {
    if (v == showScrollButtons_)
        return;
    showScrollButtons_ = v;
    scrollLeftButton_->setVisible(v);
    scrollRightButton_->setVisible(v);
}

void TQVTitlePanel::PlaceScrollButtons() {
    if (!scrollRightButton_ || !scrollLeftButton_)
        return;
    // The right button sits flush with the panel's right edge and the left one just before it,
    // both at the top: on a 200 wide panel with 10 wide buttons they land at x 190 and 180.
    scrollRightButton_->move(width() - scrollRightButton_->width(), 0);
    scrollLeftButton_->move(scrollRightButton_->x() - scrollLeftButton_->width(), 0);
}

// Re-placing on every resize and move keeps the pair at the right end.
void TQVTitlePanel::resizeEvent(QResizeEvent* e) {
    TQVControl::resizeEvent(e);
    PlaceScrollButtons();
}

void TQVTitlePanel::moveEvent(QMoveEvent* e) {
    TQVControl::moveEvent(e);
    PlaceScrollButtons();
}

void TQVTitlePanel::Paint(TQVCanvas& c) {
    // Taken again on each paint, so changes to the page control's appearance show on the next
    // repaint.
    if (pageControl_)
        SetAppearance(pageControl_->Appearance());
    TQVControl::Paint(c);
}

TQVVirtualPage::TQVVirtualPage(QWidget* parent) : TQVControl(parent) {
    // A page's border is one pixel wide on the top and bottom sides only, without hot tracking.
    TQVBorder& b = Appearance()->Border();
    b.Normal().SetWidth(1);
    b.SetHotTrack(false);
    b.Normal().SetOption({mboTop, mboBottom});
    // A page built with a page control as parent gets its tab here; otherwise it gets one when a
    // ParentChange event arrives.
    placed();
}

TQVVirtualPage::~TQVVirtualPage() {
    // The tab lives in the title panel rather than under the page, so the page removes it itself;
    // if it is already gone the guarded pointer is null and the delete does nothing.
    delete tabButton_.data();
}

TQVVirtualPageControl* TQVVirtualPage::pageControl() const {
    return qobject_cast<TQVVirtualPageControl*>(parentWidget());
}

void TQVVirtualPage::placed() {
    TQVVirtualPageControl* pc = pageControl();
    // A tab is made only on a page control that has a title panel, and only once, so moving the
    // page between parents never gives it a second tab.
    if (!pc || tabButton_ || !pc->TitlePanel())
        return;
    tabButton_ = new TQVVirtualTabButton(pc, pc->TitlePanel(), this);
    if (!Caption().isEmpty()) { // a caption given before the page was placed
        tabButton_->SetCaption(Caption());
        tabButton_->resize(tabWidth_, tabButton_->height());
    }
    tabButton_->SetAlign(alLeft);
    tabButton_->setVisible(Visible());
    pc->LayoutTabs();
}

void TQVVirtualPage::changeEvent(QEvent* e) {
    TQVControl::changeEvent(e);
    if (e->type() == QEvent::ParentChange)
        placed();
}

void TQVVirtualPage::SetText(const QString& text) {
    TQVControl::SetText(text);
    QFont f = tabButton_ ? tabButton_->font() : font();
    // The tab is 24 pixels wider than the text: text 40 wide gives a 64 wide tab. The width is
    // kept so that placed() can apply it to a tab made later.
    tabWidth_ = FontTextWidth(f, text) + 24;
    if (tabButton_) {
        tabButton_->SetCaption(text);
        tabButton_->resize(tabWidth_, tabButton_->height());
    }
}

void TQVVirtualPage::setVisible(bool visible) {
    TQVControl::setVisible(visible);
    // The tab follows the page only while keepTabVisibility_ is false; it starts true, and
    // ShowPage leaves it false on every page it hides or shows.
    if (tabButton_ && !keepTabVisibility_)
        tabButton_->setVisible(visible);
}

void TQVVirtualPage::Paint(TQVCanvas& c) {
    if (TQVVirtualPageControl* pc = pageControl()) {
        // A page copies the page control's normal color and border color before each paint.
        Appearance()->Color().SetNormal(pc->Appearance()->Color().Normal());
        Appearance()->Border().Normal().SetColor(pc->Appearance()->Border().Normal().Color());
    }
    TQVControl::Paint(c);
}

TQVVirtualPageControl::TQVVirtualPageControl(QWidget* parent)
    : TQVControl(parent), menuAppearance_(CreateAppearance()),
      tabAppearance_(std::make_unique<TQVTabAppearance>(this)) {
    Appearance()->Border().Normal().SetColor(clSilver);
    TQVColor& menu = menuAppearance_->Color();
    menu.SetNormal(clSilver);
    menu.SetHover(clSilver);
    menu.SetHotTrack(true);
    TQVBorder& active = tabAppearance_->Active().Border();
    active.SetHotTrack(true);
    // The active tab has a border on its top, left and right sides only, 1 wide normally and 2
    // wide when hovered.
    for (TQVBorderItem* i : {&active.Normal(), &active.Hover()}) {
        i->SetOption({mboTop, mboLeft, mboRight});
        i->SetColor(clSilver);
    }
    active.Normal().SetWidth(1);
    active.Hover().SetWidth(2);
    // An inactive tab shows a border only while hovered.
    TQVBorder& inactive = tabAppearance_->InActive().Border();
    inactive.SetHotTrack(true);
    inactive.Hover().SetOption({mboTop, mboLeft, mboRight});
    inactive.Hover().SetColor(clSilver);
    inactive.Hover().SetWidth(1);
    resize(200, 200);
    // The menu and title panel do not exist yet, so these two calls only store the flags.
    SetShowMenu(true);
    SetShowTabs(true);
    BuildTitleBar();
}

TQVVirtualPageControl::~TQVVirtualPageControl() {
    // childEvent checks this flag so that no page is selected anew while the control is being torn
    // down.
    destroying_ = true;
}

// Creates only the parts still missing, so calling it again changes nothing.
void TQVVirtualPageControl::BuildTitleBar() {
    if (!titlePanel_) {
        titlePanel_ = new TQVTitlePanel(this);
        titlePanel_->SetAlign(alTop);
        SetTitleHeight(22);
    }
    if (!tabMenu_) {
        tabMenu_ = new TQVVirtualTabMenu(this, titlePanel_);
        tabMenu_->move(0, 0);
        tabMenu_->SetAlign(alLeft);
        tabMenu_->SetBorderSpacing({0, 0, 0, 4, 0});
        // A menu click is passed on as OnMenuClick with the page control as sender.
        connect(tabMenu_, &TQVControl::OnClick, this, [this] { emit OnMenuClick(this); });
        SetShowMenu(true);
        SetTabMenuWidth(50);
    }
}

void TQVVirtualPageControl::SetTitleHeight(int h) {
    if (h == titleHeight_)
        return;
    titleHeight_ = h;
    // Before the title panel exists the height is only stored.
    if (titlePanel_)
        titlePanel_->resize(titlePanel_->width(), h);
}

void TQVVirtualPageControl::SetTabMenuWidth(int w) {
    if (w == tabMenuWidth_)
        return;
    tabMenuWidth_ = w;
    if (tabMenu_)
        tabMenu_->resize(w, tabMenu_->height());
}

void TQVVirtualPageControl::SetShowMenu(bool v) {
    if (v == showMenu_)
        return;
    showMenu_ = v;
    if (tabMenu_)
        tabMenu_->setVisible(v);
}

void TQVVirtualPageControl::SetShowTabs(bool v) {
    if (v == showTabs_)
        return;
    showTabs_ = v;
    if (titlePanel_)
        titlePanel_->setVisible(v);
}

std::vector<TQVVirtualPage*> TQVVirtualPageControl::pages() const {
    std::vector<TQVVirtualPage*> r;
    // Pages are the direct children of type TQVVirtualPage, in child order, and every index method
    // rebuilds this list, so page indices follow that order.
    for (QObject* o : children())
        if (auto* p = qobject_cast<TQVVirtualPage*>(o))
            r.push_back(p);
    return r;
}

int TQVVirtualPageControl::PageCount() const {
    return static_cast<int>(pages().size());
}

TQVVirtualPage* TQVVirtualPageControl::PageAt(int i) const {
    std::vector<TQVVirtualPage*> all = pages();
    return i >= 0 && i < static_cast<int>(all.size()) ? all[i] : nullptr;
}

int TQVVirtualPageControl::ActivePageIndex() const {
    // Gives -1 when there is no active page or the active page is no longer a child.
    if (!activePage_)
        return -1;
    std::vector<TQVVirtualPage*> all = pages();
    auto it = std::find(all.begin(), all.end(), activePage_.data());
    return it == all.end() ? -1 : static_cast<int>(it - all.begin());
}

void TQVVirtualPageControl::SetActivePageIndex(int i) {
    // Accepts -1 through PageCount()-1; -1 makes PageAt return nullptr, which clears the active
    // page.
    if (i == ActivePageIndex() || i < -1 || i > PageCount() - 1)
        return;
    SetActivePage(PageAt(i));
}

void TQVVirtualPageControl::SetActivePage(TQVVirtualPage* page) {
    if (page == activePage_)
        return;
    activePage_ = page;
    activePageObject_ = page;
    QPointer<TQVVirtualPageControl> self(this);
    // Pressing the tab runs ShowPage and the tab's own click, and the tab's nested SetActivePage
    // returns early because activePage_ is already set.
    if (page && page->TabButton())
        page->TabButton()->Click();
    // DoChange runs only if the tab's click handlers left this control alive.
    if (self)
        DoChange();
}

void TQVVirtualPageControl::ShowPage(TQVVirtualPage* page) {
    for (TQVVirtualPage* p : pages()) {
        // Hiding with the flag raised keeps each tab visible while its page is hidden.
        p->SetKeepTabVisibility(true);
        p->setVisible(false);
        p->SetKeepTabVisibility(false);
    }
    if (page->Align() != alClient)
        page->SetAlign(alClient);
    page->SetKeepTabVisibility(true);
    page->setVisible(true);
    page->SetKeepTabVisibility(false);
}

void TQVVirtualPageControl::childEvent(QChildEvent* e) {
    TQVControl::childEvent(e);
    // When the active page leaves, the last remaining page becomes active: three pages with the
    // active one removed leave two, so index 1 is chosen. With no pages left, the index -1 equals
    // the cleared index and nothing happens.
    if (e->removed() && !destroying_ && e->child() == activePageObject_) {
        activePage_ = nullptr;
        activePageObject_ = nullptr;
        SetActivePageIndex(PageCount() - 1);
    }
}

void TQVVirtualPageControl::SetText(const QString& text) {
    TQVControl::SetText(text);
    if (!tabMenu_)
        return;
    tabMenu_->SetCaption(text);
    // The menu button is sized as text width plus 24, like the tabs.
    SetTabMenuWidth(FontTextWidth(tabMenu_->font(), text) + 24);
}

void TQVVirtualPageControl::LayoutTabs() {
    if (!titlePanel_)
        return;
    int sum = 0;
    for (QObject* o : titlePanel_->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || !ControlVisible(w) || ControlAlign(w) != alLeft)
            continue;
        // Visible left-aligned children, the menu among them, are laid end to end, each followed
        // by its right border spacing.
        w->move(sum, w->y());
        sum += w->width() + ControlBorderSpacing(w).Right;
        // The limit is the page control's width less 44: on a 200 wide control, a button whose end
        // reaches 160 is hidden, though it is still moved and counted in the sum.
        if (sum > width() - 44)
            w->hide();
    }
    titlePanel_->SetTabStripWidth(sum);
    titlePanel_->ReAlign(); // the aligned buttons stand inside the title bar's border
    // The scroll buttons are raised so that they paint over any tab reaching under them.
    titlePanel_->ScrollLeftButton()->raise();
    titlePanel_->ScrollRightButton()->raise();
}

namespace {
// The title bar's aligned buttons other than the menu, in order.
std::vector<QWidget*> tabsOf(TQVTitlePanel* panel, QWidget* menu) {
    std::vector<QWidget*> r;
    for (QObject* o : panel->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // Children aligned alNone are left out, as is the menu.
        if (w && w != menu && ControlAlign(w) != alNone)
            r.push_back(w);
    }
    return r;
}
} // namespace

// Hides the last visible tab and shows the first hidden one, then moves the selection one page
// left.
void TQVVirtualPageControl::ScrollTabsLeft() {
    std::vector<QWidget*> tabs = tabsOf(titlePanel_, tabMenu_);
    auto last = std::find_if(tabs.rbegin(), tabs.rend(), [](QWidget* w) { return ControlVisible(w); });
    if (last != tabs.rend())
        (*last)->hide();
    auto first = std::find_if(tabs.begin(), tabs.end(), [](QWidget* w) { return !ControlVisible(w); });
    if (first != tabs.end())
        (*first)->show();
    // With the first page active, or none, the selection stays.
    if (ActivePageIndex() >= 1)
        SetActivePageIndex(ActivePageIndex() - 1);
}

// Hides the first visible tab and shows the last hidden one, then moves the selection one page
// right.
void TQVVirtualPageControl::ScrollTabsRight() {
    std::vector<QWidget*> tabs = tabsOf(titlePanel_, tabMenu_);
    auto first = std::find_if(tabs.begin(), tabs.end(), [](QWidget* w) { return ControlVisible(w); });
    if (first != tabs.end())
        (*first)->hide();
    auto last = std::find_if(tabs.rbegin(), tabs.rend(), [](QWidget* w) { return !ControlVisible(w); });
    if (last != tabs.rend())
        (*last)->show();
    // With no active page the index is -1, so the first page becomes active whenever there is at
    // least one.
    if (ActivePageIndex() < PageCount() - 1)
        SetActivePageIndex(ActivePageIndex() + 1);
}
