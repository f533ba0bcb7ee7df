// The abstract controls built on the foundation of QVBase.h, with the parts they build themselves:
// the composite edit TQVGeneralEdit and its drop-down button, the bars (divide label, status bar,
// shell) and the page control with its title bar, tabs and pages. QVCommon.h declares the concrete
// classes that windows place.
#pragma once

#include "QVBase.h"

// ---- Composite edit

enum TQVGeneralEditStyle { geEdit, geMemo, geCombo, geGrid, geChechBox, geButton };

class TQVGeneralEdit;

// The inner editor of a composite and its side button; destroying the holder releases both.
class TQVVirtualEdit {
  public:
    TQVVirtualEdit(TQVGeneralEdit* owner, QWidget* editor, TQVSysButton* button);
    ~TQVVirtualEdit();
    TQVVirtualEdit(const TQVVirtualEdit&) = delete;
    TQVVirtualEdit& operator=(const TQVVirtualEdit&) = delete;
    TQVGeneralEdit* Owner() const { return owner_; }
    QWidget* Editor() const { return editor_; }
    TQVSysButton* Button() const { return button_; }

  private:
    TQVGeneralEdit* owner_;
    QPointer<QWidget> editor_;
    QPointer<TQVSysButton> button_;
};

class QLineEdit;
class QPlainTextEdit;
class QLabel;

// A frame hosting one inner editor chosen by the style: a line edit, a memo, a line edit with a
// drop-down arrow (combo, with a pick list of Items), a label with a check-box glyph, or a button
// with a drop-down arrow. Text, alignment, read-only flag, password character, enabled state and
// focus go to the editor; the editor's change, key and mouse events come back to the frame.
class TQVGeneralEdit : public TQVControlEx {
    Q_OBJECT
  public:
    explicit TQVGeneralEdit(QWidget* parent = nullptr);
    ~TQVGeneralEdit() override;

    // Builds the editor and side button of the style (releasing those of a previous style).
    void SetStyle(TQVGeneralEditStyle style);
    TQVGeneralEditStyle Style() const { return style_; }
    TQVVirtualEdit* VirtualEdit() const { return virtualEdit_.get(); }
    QWidget* Editor() const { return virtualEdit_ ? virtualEdit_->Editor() : nullptr; }
    TQVSysButton* SideButton() const { return virtualEdit_ ? virtualEdit_->Button() : nullptr; }
    // The editor in the styles that have one of that kind; nullptr otherwise.
    QLineEdit* LineEditor() const;
    QPlainTextEdit* MemoEditor() const;
    QLabel* LabelEditor() const;
    TQVVirtualButton* ButtonEditor() const;

    QString Text() const override;
    void SetText(const QString& text) override;
    TAlignment Alignment() const;
    void SetAlignment(TAlignment a);
    bool ReadOnly() const;
    void SetReadOnly(bool r);
    QChar PassWordChar() const;
    void SetPassWordChar(QChar c);
    QStringList Lines() const;
    void SetLines(const QStringList& lines);
    TStringList& Items() { return items_; }
    const TStringList& Items() const { return items_; }
    void SetItems(const TStringList& items);
    int ItemIndex() const;
    // Raises the string list's index error for an index past the end (the text stays).
    void SetItemIndex(int index);
    bool Checked() const { return checked_; }
    void SetCheckedValue(bool c) { SetChecked(c); }

    virtual void ButtonClick();
    virtual void InnerClick();
    virtual void SetChecked(bool value);

  protected:
    void Paint(TQVCanvas& canvas) override;
    void KeyPress(QChar& key) override;
    // After the editor applied a key press that reached it.
    virtual void KeyApplied() {}
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Stores the flag and sets the glyph, then DoChange (the setter without overrides).
    void StoreChecked(bool value);
    // Opens the pick list for the key (0: with the current text).
    void OpenPickList(QChar& key);

  private:
    void wireEditor(QWidget* editor);
    bool editorKey(QKeyEvent* e);
    std::unique_ptr<TQVVirtualEdit> virtualEdit_;
    TQVGeneralEditStyle style_ = geGrid;
    TStringList items_;
    bool checked_ = false;
    bool labelPressed_ = false;
    std::unique_ptr<class QStyle> passwordStyle_;
    QChar passwordChar_;
};

// A button with a drop-down arrow that pops a menu below the control; a click on the rest fires
// OnClick. The menu is not owned.
class TQVVirtualDropDownButton : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVVirtualDropDownButton(QWidget* parent = nullptr);

    QMenu* DropDownMenu() const { return dropDownMenu_; }
    void SetDropDownMenu(QMenu* m) { dropDownMenu_ = m; }
    const QImage& Image() const;
    void SetImage(const QImage& image); // copies the picture
    TQVImageStyle ImageStyle() const;
    void SetImageStyle(TQVImageStyle s);
    int Spacing() const;
    void SetSpacing(int v);
    bool ShowCaption() const;
    void SetShowCaption(bool v);
    // Where the menu pops up: the control's bottom-left corner on the screen.
    QPoint PopupPoint() const;

    void ButtonClick() override;

  private:
    QPointer<QMenu> dropDownMenu_;
};

// ---- Bars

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
    bool clicking_ = false; // a click that comes back to this tab through the page control does nothing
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
