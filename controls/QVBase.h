// The control set's foundation: colours, appearance objects (normal/hover pairs of colour, font,
// border lines and glyph pen), the canvas, the base control TQVControl with its mouse state and child
// alignment, and the buttons every other control is built from (TQVVirtualButton, the system button).
//
// The rule: QVBase.h declares the foundation, QVVirtual.h the other abstract controls (TQVGeneralEdit,
// TQVVirtual...) with the parts they build themselves, QVCommon.h the concrete classes that windows
// place (TQVButton, TQVEdit, TQVShell, TQVPageControl, ...). The definitions are split by section:
// QVBase.cpp (colours, keys, appearance objects), QVAlign.cpp, QVCanvas.cpp, QVControl.cpp,
// QVButtons.cpp, QVGeneralEdit.cpp, QVBars.cpp and QVPageControl.cpp.
//
// Colours are $00BBGGRR values; halves in pixel arithmetic truncate toward zero.
#pragma once

#include "StringList.h"

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include <QMenu>
class QPainter;

// ---- Colours

using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;    // draw nothing
constexpr TColor clDefault = 0x20000000; // the widget's own colour for the purpose
// System colours: $80000000 or'ed with the index of a palette role.
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowText = 0x80000008;

// The Qt colour of a value: RGB values as they are, system colours from w's palette, clDefault from
// the palette role given (Window for fills, WindowText for text and pens).
QColor ColorToQColor(TColor c, const QWidget* w, QPalette::ColorRole defaultRole);
TColor QColorToColor(const QColor& c);

// ---- Small value types

enum TQVMouseState { msNone, msHover, msClicked };
enum TQVBorderOption { mboTop, mboLeft, mboBottom, mboRight };

class TQVBorderOptions {
  public:
    constexpr TQVBorderOptions() = default;
    constexpr TQVBorderOptions(std::initializer_list<TQVBorderOption> opts) {
        for (auto o : opts)
            bits_ |= uint8_t(1u << o);
    }
    static constexpr TQVBorderOptions All() { return {mboTop, mboLeft, mboBottom, mboRight}; }
    constexpr bool Contains(TQVBorderOption o) const { return (bits_ >> o) & 1u; }
    constexpr bool operator==(const TQVBorderOptions&) const = default;

  private:
    uint8_t bits_ = 0;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Extra room around a child that its parent aligns; Around adds to every side.
struct TBorderSpacing {
    int Around = 0, Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Alignment settings of any child widget. Its parent lays its aligned children out by them: a
// TQVControl in its client rectangle, any other widget in its whole rectangle.
void SetControlAlign(QWidget* w, TAlign align);
TAlign ControlAlign(const QWidget* w);
void SetControlBorderSpacing(QWidget* w, const TBorderSpacing& spacing);
TBorderSpacing ControlBorderSpacing(const QWidget* w);
// The Visible flag of the class library: not hidden on purpose (a child shows with its window).
bool ControlVisible(const QWidget* w);
// Places the shown aligned children of parent in client: alTop, alBottom, alLeft, alRight, then
// alClient, each in the children's order.
void AlignChildren(QWidget* parent, const QRect& client);

// Virtual key codes of the keys the controls look at (the key-down events carry these).
enum : uint16_t {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_DELETE = 46
};
// 0 for keys without a code of their own.
uint16_t VirtualKeyOf(int qtKey);

class TQVControl;

// A font object: the Qt font and the text colour.
struct TFont {
    QFont Font;
    TColor Color = clDefault;
};

// ---- Appearance objects

// The hover rule: the hover member of a pair counts only while its owner is under the mouse and the
// pair tracks it.
bool UsesHover(const TQVControl* owner, bool hotTrack);

// Background colour pair.
class TQVColor {
  public:
    explicit TQVColor(TQVControl* owner) : owner_(owner) {}
    TQVControl* Owner() const { return owner_; }
    TColor Normal() const { return normal_; }
    void SetNormal(TColor c); // repaints the owner
    TColor Hover() const { return hover_; }
    void SetHover(TColor c) { hover_ = c; }
    bool HotTrack() const { return hotTrack_; }
    void SetHotTrack(bool b) { hotTrack_ = b; }
    TColor Current() const { return UsesHover(owner_, hotTrack_) ? hover_ : normal_; }

  private:
    QPointer<TQVControl> owner_;
    bool hotTrack_ = false;
    TColor hover_ = clDefault;
    TColor normal_ = clDefault;
};

// Font pair; the pair owns both font objects.
class TQVFont {
  public:
    explicit TQVFont(TQVControl* owner);
    TQVControl* Owner() const { return owner_; }
    TFont& Normal() const { return *normal_; }
    // Installs the object in place of the held one (which is released); repaints when it differs.
    void SetNormal(std::unique_ptr<TFont> f);
    TFont& Hover() const { return *hover_; }
    void SetHover(std::unique_ptr<TFont> f);
    bool HotTrack() const { return hotTrack_; }
    void SetHotTrack(bool b) { hotTrack_ = b; }
    const TFont& Current() const { return UsesHover(owner_, hotTrack_) ? *hover_ : *normal_; }

  private:
    QPointer<TQVControl> owner_;
    bool hotTrack_ = false;
    std::unique_ptr<TFont> normal_;
    std::unique_ptr<TFont> hover_;
};

// One set of border lines. Every setter repaints the owner; a new width above 0 also re-aligns the
// owner's children first.
class TQVBorderItem {
  public:
    explicit TQVBorderItem(TQVControl* owner) : owner_(owner) {}
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    int Width() const { return width_; }
    void SetWidth(int w);
    TQVBorderOptions Option() const { return option_; }
    void SetOption(TQVBorderOptions o);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);

  private:
    QPointer<TQVControl> owner_;
    TColor color_ = clBlack;
    bool visible_ = true;
    int32_t width_ = 0;
    TQVBorderOptions option_ = TQVBorderOptions::All();
};

class TQVBorder {
  public:
    explicit TQVBorder(TQVControl* owner) : owner_(owner), normal_(owner), hover_(owner) {}
    TQVControl* Owner() const { return owner_; }
    TQVBorderItem& Normal() { return normal_; }
    TQVBorderItem& Hover() { return hover_; }
    bool HotTrack() const { return hotTrack_; }
    void SetHotTrack(bool b) { hotTrack_ = b; }
    TQVBorderItem& Current() { return UsesHover(owner_, hotTrack_) ? hover_ : normal_; }

  private:
    QPointer<TQVControl> owner_;
    TQVBorderItem normal_;
    TQVBorderItem hover_;
    bool hotTrack_ = false;
};

// Pen of a drawn glyph.
class TQVIconItem {
  public:
    explicit TQVIconItem(TQVControl* owner) : owner_(owner) {}
    TColor Color() const { return color_; }
    void SetColor(TColor c); // repaints the owner
    int Width() const { return width_; }
    void SetWidth(int w) { width_ = w; }

  private:
    TColor color_ = clBlack;
    QPointer<TQVControl> owner_;
    int32_t width_ = 1;
};

class TQVIcon {
  public:
    explicit TQVIcon(TQVControl* owner) : owner_(owner), hover_(owner), normal_(owner) {}
    TQVControl* Owner() const { return owner_; }
    TQVIconItem& Normal() { return normal_; }
    TQVIconItem& Hover() { return hover_; }
    bool HotTrack() const { return hotTrack_; }
    void SetHotTrack(bool b) { hotTrack_ = b; }
    TQVIconItem& Current() { return UsesHover(owner_, hotTrack_) ? hover_ : normal_; }

  private:
    QPointer<TQVControl> owner_;
    bool hotTrack_ = false;
    TQVIconItem hover_;
    TQVIconItem normal_;
};

// A part an object owns that can be replaced by a reference to another object's part. The reference
// is dropped (back to the own part) once the control owning the other part is gone, so it never
// dangles.
template <class T> class TQVPartRef {
  public:
    explicit TQVPartRef(std::unique_ptr<T> own) : own_(std::move(own)), cur_(own_.get()) {}
    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }
    T* get() const {
        if (borrowed_ && !source_)
            drop();
        return cur_;
    }
    T* own() const { return own_.get(); }
    // nullptr goes back to the own part.
    void set(T* p) {
        cur_ = p ? p : own_.get();
        borrowed_ = cur_ != own_.get() && p->Owner() != nullptr;
        source_ = borrowed_ ? p->Owner() : nullptr;
    }
    void replaceOwn(std::unique_ptr<T> own) {
        bool wasOwn = cur_ == own_.get();
        own_ = std::move(own);
        if (wasOwn)
            cur_ = own_.get();
    }

  private:
    void drop() const {
        cur_ = own_.get();
        borrowed_ = false;
    }
    std::unique_ptr<T> own_;
    mutable T* cur_;
    mutable bool borrowed_ = false;
    QPointer<TQVControl> source_;
};

// Border, colour and font of a control (and in TQVAppearanceEx a glyph pen).
class TQVAppearance {
  public:
    explicit TQVAppearance(TQVControl* owner);
    virtual ~TQVAppearance() = default;
    TQVAppearance(const TQVAppearance&) = delete;
    TQVAppearance& operator=(const TQVAppearance&) = delete;
    TQVControl* Owner() const { return owner_; }

    TQVBorder& Border() const { return *border_; }
    TQVColor& Color() const { return *color_; }
    TQVFont& Font() const { return *font_; }
    // Plain stores of references (nullptr: the own part again).
    void SetBorder(TQVBorder* b) { border_.set(b); }
    void SetColor(TQVColor* c) { color_.set(c); }
    void SetFont(TQVFont* f) { font_.set(f); }
    // The glyph pen pair; none in the plain appearance.
    virtual TQVIcon* IconPair() const { return nullptr; }

  private:
    QPointer<TQVControl> owner_;
    TQVPartRef<TQVBorder> border_;
    TQVPartRef<TQVColor> color_;
    TQVPartRef<TQVFont> font_;
};

class TQVAppearanceEx : public TQVAppearance {
  public:
    explicit TQVAppearanceEx(TQVControl* owner);
    TQVIcon& Icon() const { return *icon_; }
    void SetIcon(TQVIcon* i) { icon_.set(i); }
    TQVIcon* IconPair() const override { return icon_.get(); }

  private:
    TQVPartRef<TQVIcon> icon_;
};

// The active and inactive look of a page control's tabs.
class TQVTabAppearance {
  public:
    explicit TQVTabAppearance(TQVControl* owner);
    TQVControl* Owner() const { return owner_; }
    TQVAppearance& Active() const { return *active_; }
    TQVAppearance& InActive() const { return *inActive_; }

  private:
    QPointer<TQVControl> owner_;
    std::unique_ptr<TQVAppearance> active_;
    std::unique_ptr<TQVAppearance> inActive_;
};

// ---- Canvas

// Drawing with the class library's conventions on a painter: a pen (colour, width), a brush colour
// and a font. A line of pen width w at coordinate c covers c - w/2 .. c - w/2 + w - 1 across; a 1-pixel
// line leaves out its end point; a rectangle fills and outlines x1..x2-1 by y1..y2-1.
class TQVCanvas {
  public:
    TQVCanvas(QPainter& painter, QWidget* widget);
    int Width() const;
    int Height() const;

    TColor PenColor = clBlack;
    int PenWidth = 1;
    TColor BrushColor = clWhite;
    TFont Font;

    void FillRect(int x1, int y1, int x2, int y2); // with the brush
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Rectangle(int x1, int y1, int x2, int y2);
    // The text box's top-left at (x, y); the background stays.
    void TextOut(int x, int y, const QString& text);
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;
    void Draw(int x, int y, const QImage& image);
    void StretchDraw(const QRect& r, const QImage& image);
    QPainter& Painter() { return painter_; }

  private:
    QColor qcolor(TColor c, QPalette::ColorRole role) const;
    QPainter& painter_;
    QWidget* widget_;
    int penX_ = 0, penY_ = 0;
};

// Width and height of a text in a font as the controls measure it (0 x 0 for the empty text).
int FontTextWidth(const QFont& font, const QString& text);
int FontTextHeight(const QFont& font, const QString& text);

// ---- The base control

// An owner-drawn control: fills its background and draws its border lines from an appearance, follows
// the mouse (msNone, msHover, msClicked) and lays out its children by their Align inside the client
// rectangle, which the border widths inset. It never takes the focus itself.
//
// Only one control is under the mouse at a time: when the mouse enters a child, the parent leaves the
// hover state, and it enters it again when the mouse moves over its own area.
class TQVControl : public QWidget {
    Q_OBJECT
  public:
    explicit TQVControl(QWidget* parent = nullptr);
    ~TQVControl() override;

    // The appearance painted normally, and the one painted while Down is True. Setting stores the
    // reference (nullptr: the control's own object again).
    TQVAppearance* Appearance() const { return appearance_.get(); }
    void SetAppearance(TQVAppearance* a) { appearance_.set(a); }
    TQVAppearance* AppearanceDown() const { return appearanceDown_.get(); }
    void SetAppearanceDown(TQVAppearance* a) { appearanceDown_.set(a); }
    // AppearanceDown while Down, else Appearance.
    TQVAppearance* CurrentAppearance() const { return down_ ? AppearanceDown() : Appearance(); }

    bool Down() const { return down_; }
    virtual void SetDown(bool value);
    TQVMouseState MouseState() const { return mouseState_; }

    // Text and caption are the same property.
    virtual QString Text() const { return text_; }
    virtual void SetText(const QString& text);
    QString Caption() const { return Text(); }
    void SetCaption(const QString& text) { SetText(text); }

    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int w);
    TAlign Align() const { return ControlAlign(this); }
    void SetAlign(TAlign a) { SetControlAlign(this, a); }
    TBorderSpacing BorderSpacing() const { return ControlBorderSpacing(this); }
    void SetBorderSpacing(const TBorderSpacing& s) { SetControlBorderSpacing(this, s); }
    bool Visible() const { return ControlVisible(this); }

    // The rectangle the children are laid out in.
    QRect ClientRect() const;
    // Lays the children out again.
    void ReAlign();
    // Sent by a border item whose width grew: re-aligns.
    void BorderChanged() { ReAlign(); }

    // Slots of the class library's control, in the order the composites use them.
    virtual std::unique_ptr<TQVAppearance> CreateAppearance();
    virtual void DoChange();
    virtual void InnerKeyDown(uint16_t& key, Qt::KeyboardModifiers shift);
    virtual void InnerKeyPress(QChar& key);
    virtual void InnerDeleteKey(uint16_t& key, Qt::KeyboardModifiers shift);

    // The mouse handling (what the mouse events run; composites route their editors' events here).
    void MouseEnter();
    void MouseLeave();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Fires OnClick; buttons add their own handling.
    virtual void Click();
    // The appearance every button placed on this control paints with (a title bar's); none here.
    virtual TQVAppearance* ChildButtonAppearance() const { return nullptr; }

    // Number of paints so far (for callers that wait for one).
    int PaintCount() const { return paintCount_; }

  signals:
    void OnChange(TQVControl* Sender);
    void OnClick(TQVControl* Sender);
    void OnDblClick(TQVControl* Sender);
    void OnMouseEnter(TQVControl* Sender);
    void OnMouseLeave(TQVControl* Sender);
    void OnMouseDown(TQVControl* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseUp(TQVControl* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseMove(TQVControl* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    // A handler may change the key; 0 swallows it.
    void OnKeyDown(TQVControl* Sender, uint16_t& Key, Qt::KeyboardModifiers Shift);
    void OnKeyPress(TQVControl* Sender, QChar& Key);

  protected:
    // Background, border lines; descendants paint on top.
    virtual void Paint(TQVCanvas& canvas);
    virtual void DrawBorder(TQVCanvas& canvas);
    // Shrinks the rectangle by the border width and the widths of the visible border items.
    virtual void AdjustClientRect(QRect& r) const;
    // The key-down and key-press handling of the control (fire OnKeyDown and OnKeyPress).
    virtual void KeyDown(uint16_t& key, Qt::KeyboardModifiers shift);
    virtual void KeyPress(QChar& key);
    // Replaces both appearance objects by new ones of CreateAppearance (for descendants whose
    // appearance class differs).
    void RecreateAppearances();
    // Sets Down without repaint or group rules.
    void StoreDown(bool d) { down_ = d; }
    TQVAppearance* OwnAppearance() const { return appearance_.own(); }

    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  public:
    void setVisible(bool visible) override;

  private:
    TQVPartRef<TQVAppearance> appearance_;
    TQVPartRef<TQVAppearance> appearanceDown_;
    bool down_ = false;
    TQVMouseState mouseState_ = msNone;
    QString text_;
    int borderWidth_ = 0;
    bool aligning_ = false;
    bool pressed_ = false; // a left press on the control that a release inside turns into a click
    int paintCount_ = 0;
};

// A control whose appearance also carries a glyph pen.
class TQVControlEx : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVControlEx(QWidget* parent = nullptr);
    std::unique_ptr<TQVAppearance> CreateAppearance() override;
    TQVAppearanceEx* Appearance() const { return static_cast<TQVAppearanceEx*>(TQVControl::Appearance()); }
    TQVAppearanceEx* AppearanceDown() const {
        return static_cast<TQVAppearanceEx*>(TQVControl::AppearanceDown());
    }
};

// ---- Buttons

enum TQVImageStyle { isLeft, isRight, isTop, isBottom };
enum TQVSysButtonStyle {
    sbsMinimize,
    sbsRestore,
    sbsMaximize,
    sbsClose,
    sbsDropDown,
    sbsEllips,
    sbsUnCheck,
    sbsCheck,
    sbsPartialCheck
};

// Where a button draws its picture and caption lines (text boxes' top-left corners), and in what font.
struct TQVCaptionLayout {
    TFont Font;
    QPoint ImagePos;
    QStringList Lines;
    QList<QPoint> LinePos;
};

// A button with an optional picture and a caption of one or more lines in one of four arrangements.
// Buttons with the same GroupIndex of at least 1 under one parent are mutually exclusive.
class TQVVirtualButton : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVVirtualButton(QWidget* parent = nullptr);

    int Indent() const { return indent_; }
    void SetIndent(int v);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int v) { groupIndex_ = v; }
    int Spacing() const { return spacing_; }
    void SetSpacing(int v);
    bool ShowCaption() const { return showCaption_; }
    void SetShowCaption(bool v);
    const QImage& Image() const { return image_; }
    void SetImage(const QImage& image); // repaints
    TQVImageStyle ImageStyle() const { return imageStyle_; }
    void SetImageStyle(TQVImageStyle s);

    void SetDown(bool value) override;
    void Click() override;
    TQVCaptionLayout CaptionLayout() const;

  protected:
    void Paint(TQVCanvas& canvas) override;
    // Takes what the button paints with from its parent (a title bar's button look, a composite's
    // colour and font).
    virtual void BorrowAppearance();

  private:
    int32_t indent_ = 0;
    int32_t groupIndex_ = 0;
    int32_t spacing_ = 4;
    bool showCaption_ = true;
    QImage image_;
    TQVImageStyle imageStyle_ = isLeft;
};

// A small square button with a fixed glyph drawn with the glyph pen of its parent's appearance. Its
// click minimises, restores or closes its window by style.
class TQVSysButton : public TQVControlEx {
    Q_OBJECT
  public:
    explicit TQVSysButton(QWidget* parent = nullptr);
    TQVSysButtonStyle ButtonStyle() const { return buttonStyle_; }
    void SetButtonStyle(TQVSysButtonStyle s);
    void Click() override;

  protected:
    void Paint(TQVCanvas& canvas) override;

  private:
    TQVSysButtonStyle buttonStyle_ = sbsMinimize;
};

// Marks w as the application's main window (sbsMinimize minimises the application only from it).
void SetApplicationMainWindow(QWidget* w);
bool IsApplicationMainWindow(const QWidget* w);
