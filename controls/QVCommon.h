// The controls that windows place: buttons, the drop-down menu button and the composite edits.
#pragma once

#include "QVBase.h"

// A captioned button with a silver one-pixel border.
class TQVButton : public TQVVirtualButton {
    Q_OBJECT
  public:
    explicit TQVButton(QWidget* parent = nullptr);
};

// A button with a drop-down arrow that pops DropDownMenu at its bottom-left corner.
class TQVDropDownButton : public TQVVirtualDropDownButton {
    Q_OBJECT
  public:
    explicit TQVDropDownButton(QWidget* parent = nullptr) : TQVVirtualDropDownButton(parent) {}
};

// The chat window's menu button as it is stored: no border lines, the panel's colour in every mouse
// state, a black one-pixel arrow in the 22-pixel part at the right, no caption or picture, at least
// 22 x 22. Set it before the final geometry (or call ReAlign() afterwards) so that the children take
// the border-free inset.
void SetFlatMenuButtonLook(TQVDropDownButton& b, TColor panelColor);

// A one-line edit (75 x 23).
class TQVEdit : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVEdit(QWidget* parent = nullptr);
};

// A multi-line edit (170 x 50).
class TQVMemo : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVMemo(QWidget* parent = nullptr);
};

// An edit with a drop-down arrow and a pick list of Items (75 x 23).
class TQVCombo : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVCombo(QWidget* parent = nullptr);
};

// A caption with a check-box glyph; a click on either toggles Checked (75 x 23).
class TQVCheckBox : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVCheckBox(QWidget* parent = nullptr);
};

// ---- Containers and bars

// A plain container; its children fill the rectangle inside its border.
class TQVPanel : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVPanel(QWidget* parent = nullptr);
};

// A caption followed by a horizontal rule drawn with the pen of the border item (which draws no lines
// of its own).
class TQVVirtualDevideLabel : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVVirtualDevideLabel(QWidget* parent = nullptr);
    // Where the caption's text box starts.
    QPoint CaptionPoint() const;

  protected:
    void Paint(TQVCanvas& canvas) override;
    void DrawBorder(TQVCanvas&) override {}
};

// A bar at the bottom with the caption at its left and an indicator text at its right.
class TQVVirtualStatusBar : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVVirtualStatusBar(QWidget* parent = nullptr);
    QString IndicatorCaption() const { return indicatorCaption_; }
    void SetIndicatorCaption(const QString& s);
    // Where the two texts' boxes start.
    QPoint CaptionPoint() const;
    QPoint IndicatorPoint() const;

  protected:
    void Paint(TQVCanvas& canvas) override;

  private:
    QString indicatorCaption_;
};

// A window title bar: the application's icon, the caption, settings and help buttons and the
// minimise, restore and close glyphs at the right. Dragging it moves its window.
class TQVVirtualShell : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVVirtualShell(QWidget* parent = nullptr);

    TQVAppearanceEx* ButtonAppearance() const { return buttonAppearance_.get(); }
    TQVAppearance* ChildButtonAppearance() const override { return buttonAppearance_.get(); }
    TQVVirtualButton* SettingsButton() const { return settingsButton_; }
    TQVVirtualButton* HelpButton() const { return helpButton_; }
    TQVSysButton* MinimizeButton() const { return minimizeButton_; }
    TQVSysButton* RestoreButton() const { return restoreButton_; }
    TQVSysButton* CloseButton() const { return closeButton_; }
    int MouseDownX() const { return mouseDownX_; }
    int MouseDownY() const { return mouseDownY_; }
    // Puts the buttons at the right end, from right to left: close, restore, minimise, help, settings.
    void PlaceButtons();

  signals:
    void OnHelpClick(TQVControl* Sender);
    void OnSettingClick(TQVControl* Sender);

  protected:
    void Paint(TQVCanvas& canvas) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

  private:
    int32_t mouseDownX_ = 0, mouseDownY_ = 0;
    bool dragging_ = false;
    std::unique_ptr<TQVAppearanceEx> buttonAppearance_;
    TQVSysButton* closeButton_ = nullptr;
    TQVSysButton* restoreButton_ = nullptr;
    TQVSysButton* minimizeButton_ = nullptr;
    TQVVirtualButton* settingsButton_ = nullptr;
    TQVVirtualButton* helpButton_ = nullptr;
};

class TQVShell : public TQVVirtualShell {
    Q_OBJECT
  public:
    using TQVVirtualShell::TQVVirtualShell;
};

class TQVStatusBar : public TQVVirtualStatusBar {
    Q_OBJECT
  public:
    using TQVVirtualStatusBar::TQVVirtualStatusBar;
};

class TQVDevideLabel : public TQVVirtualDevideLabel {
    Q_OBJECT
  public:
    using TQVVirtualDevideLabel::TQVVirtualDevideLabel;
};

// ---- Page control

class TQVVirtualPageControl;
class TQVVirtualPage;

// The buttons of a page control's title bar paint with appearances of the page control.
class TQVVirtualTabMenu : public TQVVirtualButton {
    Q_OBJECT
  public:
    TQVVirtualTabMenu(TQVVirtualPageControl* pageControl, QWidget* parent);

  protected:
    void BorrowAppearance() override;

  private:
    QPointer<TQVVirtualPageControl> pageControl_;
};

class TQVScrollBtn : public TQVVirtualButton {
    Q_OBJECT
  public:
    TQVScrollBtn(TQVVirtualPageControl* pageControl, QWidget* parent);

  protected:
    void BorrowAppearance() override;

  private:
    QPointer<TQVVirtualPageControl> pageControl_;
};

// One tab: a button of group 1 that shows its page.
class TQVVirtualTabButton : public TQVVirtualButton {
    Q_OBJECT
  public:
    TQVVirtualTabButton(TQVVirtualPageControl* pageControl, QWidget* titlePanel, TQVVirtualPage* page);
    TQVVirtualPage* Page() const { return page_; }
    void Click() override;

  protected:
    void BorrowAppearance() override;

  private:
    QPointer<TQVVirtualPageControl> pageControl_;
    QPointer<TQVVirtualPage> page_;
};

// The title bar: the menu button at its left, the tabs after it, "<" and ">" at its right end.
class TQVTitlePanel : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVTitlePanel(TQVVirtualPageControl* pageControl);
    int TabStripWidth() const { return tabStripWidth_; }
    void SetTabStripWidth(int w) { tabStripWidth_ = w; }
    TQVScrollBtn* ScrollLeftButton() const { return scrollLeftButton_; }
    TQVScrollBtn* ScrollRightButton() const { return scrollRightButton_; }
    bool ShowScrollButtons() const { return showScrollButtons_; }
    void SetShowScrollButtons(bool v);
    void PlaceScrollButtons();

  protected:
    void Paint(TQVCanvas& canvas) override;
    void DrawBorder(TQVCanvas&) override {}
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

  private:
    QPointer<TQVVirtualPageControl> pageControl_;
    int32_t tabStripWidth_ = 0;
    TQVScrollBtn* scrollRightButton_ = nullptr;
    TQVScrollBtn* scrollLeftButton_ = nullptr;
    bool showScrollButtons_ = true;
};

// A page of a page control; placing it on one gives it a tab.
class TQVVirtualPage : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVVirtualPage(QWidget* parent = nullptr);
    ~TQVVirtualPage() override;
    bool KeepTabVisibility() const { return keepTabVisibility_; }
    void SetKeepTabVisibility(bool v) { keepTabVisibility_ = v; }
    TQVVirtualTabButton* TabButton() const { return tabButton_; }
    int TabWidth() const { return tabWidth_; }
    void SetText(const QString& text) override;
    void setVisible(bool visible) override;

  protected:
    void Paint(TQVCanvas& canvas) override;
    void changeEvent(QEvent* e) override;

  private:
    void placed();
    TQVVirtualPageControl* pageControl() const;
    bool keepTabVisibility_ = true;
    QPointer<TQVVirtualTabButton> tabButton_;
    int32_t tabWidth_ = 0;
};

// A tabbed container: a title bar with a menu button and one tab per page; the selected page fills
// the rest.
class TQVVirtualPageControl : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVVirtualPageControl(QWidget* parent = nullptr);
    ~TQVVirtualPageControl() override;

    TQVTitlePanel* TitlePanel() const { return titlePanel_; }
    TQVVirtualTabMenu* TabMenu() const { return tabMenu_; }
    TQVAppearance* MenuAppearance() const { return menuAppearance_.get(); }
    TQVTabAppearance* TabAppearance() const { return tabAppearance_.get(); }
    int TitleHeight() const { return titleHeight_; }
    void SetTitleHeight(int h);
    int TabMenuWidth() const { return tabMenuWidth_; }
    void SetTabMenuWidth(int w);
    bool ShowMenu() const { return showMenu_; }
    void SetShowMenu(bool v);
    bool ShowTabs() const { return showTabs_; }
    void SetShowTabs(bool v);

    int PageCount() const;
    TQVVirtualPage* PageAt(int i) const;
    TQVVirtualPage* ActivePage() const { return activePage_; }
    void SetActivePage(TQVVirtualPage* page);
    int ActivePageIndex() const;
    void SetActivePageIndex(int i);

    void SetText(const QString& text) override;
    void BuildTitleBar();
    void LayoutTabs();
    void ScrollTabsLeft();
    void ScrollTabsRight();
    // What a tab's click does first: hides every page and shows the tab's page client-aligned.
    void ShowPage(TQVVirtualPage* page);

  signals:
    void OnMenuClick(TQVControl* Sender);

  protected:
    void childEvent(QChildEvent* e) override;

  private:
    std::vector<TQVVirtualPage*> pages() const;
    TQVTitlePanel* titlePanel_ = nullptr;
    TQVVirtualTabMenu* tabMenu_ = nullptr;
    int32_t titleHeight_ = 0;
    int32_t tabMenuWidth_ = 0;
    bool showMenu_ = false;
    bool showTabs_ = false;
    QPointer<TQVVirtualPage> activePage_;
    QObject* activePageObject_ = nullptr; // to recognise it while it is being destroyed
    std::unique_ptr<TQVAppearance> menuAppearance_;
    std::unique_ptr<TQVTabAppearance> tabAppearance_;
    bool destroying_ = false;
};

class TQVPageControl : public TQVVirtualPageControl {
    Q_OBJECT
  public:
    using TQVVirtualPageControl::TQVVirtualPageControl;
};
