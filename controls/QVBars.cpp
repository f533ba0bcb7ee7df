// The bars: divider label, status bar and window title bar.
#include "QVVirtual.h"

#include <QApplication>
#include <QIcon>
#include <QMouseEvent>

// Defaults for a caption followed by a horizontal rule: silver, 1 px wide, 20 px high.
TQVVirtualDevideLabel::TQVVirtualDevideLabel(QWidget* parent) : TQVControl(parent) {
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
    resize(width(), 20);
}

// Centres the caption vertically. Example: height 20 and text height 14 give y 3.
QPoint TQVVirtualDevideLabel::CaptionPoint() const {
    return QPoint(0, (height() - FontTextHeight(Appearance()->Font().Current().Font, Caption())) / 2);
}

void TQVVirtualDevideLabel::Paint(TQVCanvas& c) {
    TQVControl::Paint(c);
    c.Font = Appearance()->Font().Current();
    QPoint at = CaptionPoint();
    c.TextOut(at.x(), at.y(), Caption());
    TQVBorderItem& item = Appearance()->Border().Current();
    c.PenColor = item.Color();
    c.PenWidth = item.Width();
    // The rule starts 4 px past the caption text and runs to the right edge, centred by pen width.
    // Example: height 20 and width 1 give y 9.
    if (item.Width() != 0 && item.Visible()) {
        int y = (height() - item.Width()) / 2;
        c.MoveTo(c.TextWidth(Caption()) + 4, y);
        c.LineTo(width(), y);
    }
}

// Docks at the bottom at 22 px high, with only a silver top border.
TQVVirtualStatusBar::TQVVirtualStatusBar(QWidget* parent) : TQVControl(parent) {
    SetAlign(alBottom);
    resize(width(), 22);
    TQVBorderItem& top = Appearance()->Border().Normal();
    top.SetOption({mboTop});
    top.SetColor(clSilver);
    top.SetWidth(1);
}

// Repaints only when the text actually changes.
void TQVVirtualStatusBar::SetIndicatorCaption(const QString& s) {
    if (s == indicatorCaption_)
        return;
    indicatorCaption_ = s;
    update();
}

QPoint TQVVirtualStatusBar::CaptionPoint() const {
    return QPoint(8, (height() - FontTextHeight(Appearance()->Font().Current().Font, Caption())) / 2);
}

// Right-aligned with an 8 px margin, on the caption's y. Example: width 300 and text 40 wide give
// x 252.
QPoint TQVVirtualStatusBar::IndicatorPoint() const {
    const QFont& f = Appearance()->Font().Current().Font;
    return QPoint(width() - 8 - FontTextWidth(f, indicatorCaption_), CaptionPoint().y());
}

void TQVVirtualStatusBar::Paint(TQVCanvas& c) {
    TQVControl::Paint(c);
    c.Font = Appearance()->Font().Current();
    QPoint cap = CaptionPoint(), ind = IndicatorPoint();
    c.TextOut(cap.x(), cap.y(), Caption());
    c.TextOut(ind.x(), ind.y(), indicatorCaption_);
}

// Docks at the top at 27 px with a silver bottom border. It creates three glyph buttons and two
// captioned ones, and the captioned buttons' clicks are re-emitted as this shell's own signals.
TQVVirtualShell::TQVVirtualShell(QWidget* parent)
    : TQVControl(parent), buttonAppearance_(std::make_unique<TQVAppearanceEx>(this)) {
    SetAlign(alTop);
    resize(width(), 27);
    TQVBorderItem& bottom = Appearance()->Border().Normal();
    bottom.SetOption({mboBottom});
    bottom.SetColor(clSilver);
    bottom.SetWidth(1);
    TQVIcon& icon = buttonAppearance_->Icon();
    icon.SetHotTrack(true);
    icon.Normal().SetColor(clSilver);
    icon.Hover().SetColor(clSilver);
    buttonAppearance_->Border().SetHotTrack(true);
    buttonAppearance_->Border().Hover().SetColor(clSilver);
    buttonAppearance_->Border().Hover().SetWidth(1);
    auto glyph = [this](TQVSysButtonStyle s) {
        auto* b = new TQVSysButton(this);
        b->SetButtonStyle(s);
        return b;
    };
    closeButton_ = glyph(sbsClose);
    restoreButton_ = glyph(sbsRestore);
    minimizeButton_ = glyph(sbsMinimize);
    auto captioned = [this](const char* caption, int w) {
        auto* b = new TQVVirtualButton(this);
        b->SetCaption(caption);
        b->resize(w, 22);
        TQVBorder& border = b->Appearance()->Border();
        border.SetHotTrack(true);
        border.Hover().SetColor(clSilver);
        border.Hover().SetWidth(1);
        return b;
    };
    settingsButton_ = captioned("SETTINGS", 66);
    connect(settingsButton_, &TQVControl::OnClick, this, [this] { emit OnSettingClick(this); });
    helpButton_ = captioned("HELP", 45);
    connect(helpButton_, &TQVControl::OnClick, this, [this] { emit OnHelpClick(this); });
    PlaceButtons();
}

// Packs the buttons right to left from width-1, each against the previous one, in the order close,
// restore, minimize, help, settings. Example: width 500 and a close button 30 wide put close at x
// 469. Only the two buttons created last are checked, since the others exist by then.
void TQVVirtualShell::PlaceButtons() {
    if (!settingsButton_ || !helpButton_)
        return; // still being built
    int x = width() - 1;
    for (QWidget* b : std::initializer_list<QWidget*>{closeButton_, restoreButton_, minimizeButton_,
                                                      helpButton_, settingsButton_}) {
        x -= b->width();
        b->move(x, 0);
    }
}

void TQVVirtualShell::resizeEvent(QResizeEvent* e) {
    TQVControl::resizeEvent(e);
    PlaceButtons();
}

void TQVVirtualShell::moveEvent(QMoveEvent* e) {
    TQVControl::moveEvent(e);
    PlaceButtons();
}

// Draws the application icon at 20x20 when one is set, a separator at x 32 in the border colour,
// and the caption at x 44, centred vertically.
void TQVVirtualShell::Paint(TQVCanvas& c) {
    TQVControl::Paint(c);
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        c.StretchDraw(QRect(4, 4, 20, 20), icon.pixmap(20, 20).toImage());
    c.PenColor = Appearance()->Border().Normal().Color();
    c.MoveTo(32, 4);
    c.LineTo(32, 22);
    c.TextOut(44, (c.Height() - c.TextHeight(Caption())) / 2, Caption());
}

// The base handler may lead to this shell being deleted, so the QPointer stops before any member
// is touched. The press point is stored in shell coordinates, and only the left button starts a
// drag.
void TQVVirtualShell::mousePressEvent(QMouseEvent* e) {
    QPointer<TQVVirtualShell> self(this);
    TQVControl::mousePressEvent(e);
    if (!self)
        return;
    QPoint p = e->position().toPoint();
    mouseDownX_ = p.x();
    mouseDownY_ = p.y();
    dragging_ = e->button() == Qt::LeftButton;
}

void TQVVirtualShell::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        dragging_ = false;
    TQVControl::mouseReleaseEvent(e);
}

// Puts the window's top-left at the global cursor position minus the press point, so the window
// follows the cursor while the left button is held.
void TQVVirtualShell::mouseMoveEvent(QMouseEvent* e) {
    QPointer<TQVVirtualShell> self(this);
    TQVControl::mouseMoveEvent(e);
    if (!self || !dragging_ || !(e->buttons() & Qt::LeftButton))
        return;
    QPoint g = e->globalPosition().toPoint();
    window()->move(g.x() - mouseDownX_, g.y() - mouseDownY_);
}
