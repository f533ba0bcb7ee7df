// The base control: background, border lines, mouse states and the client rectangle.
#include "QVBaseDetail.h"

#include <QChildEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// ---- TQVControl

TQVControl::TQVControl(QWidget* parent)
    : QWidget(parent), appearance_(std::make_unique<TQVAppearance>(this)),
      appearanceDown_(std::make_unique<TQVAppearance>(this)) {
    // Mouse tracking delivers moves with no button held, which mouseMoveEvent needs to notice the
    // mouse coming back from a child.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    resize(170, 50);
    // A control placed on a window that shows already shows too.
    if (parent && parent->isVisible())
        show();
}

TQVControl::~TQVControl() = default;

std::unique_ptr<TQVAppearance> TQVControl::CreateAppearance() {
    return std::make_unique<TQVAppearance>(this);
}

// Called from TQVControlEx's constructor, since a virtual call during TQVControl's own
// construction would not reach the override.
void TQVControl::RecreateAppearances() {
    appearance_.replaceOwn(CreateAppearance());
    appearanceDown_.replaceOwn(CreateAppearance());
}

void TQVControl::SetDown(bool value) {
    if (value == down_)
        return;
    down_ = value;
    update();
}

void TQVControl::SetText(const QString& text) {
    text_ = text;
    update();
}

void TQVControl::SetBorderWidth(int w) {
    if (w == borderWidth_)
        return;
    borderWidth_ = w;
    ReAlign();
    update();
}

void TQVControl::DoChange() {
    emit OnChange(this);
}

// The key is passed by reference, so OnKeyDown handlers can change it or set it to 0, which the
// edit's key filter reads as consumed.
void TQVControl::KeyDown(uint16_t& key, Qt::KeyboardModifiers shift) {
    emit OnKeyDown(this, key, shift);
}

void TQVControl::KeyPress(QChar& key) {
    emit OnKeyPress(this, key);
}

void TQVControl::InnerKeyDown(uint16_t& key, Qt::KeyboardModifiers shift) {
    KeyDown(key, shift);
}

void TQVControl::InnerKeyPress(QChar& key) {
    KeyPress(key);
}

// By default the Delete key, which the edit routes here instead of to InnerKeyDown, raises no
// OnKeyDown.
void TQVControl::InnerDeleteKey(uint16_t&, Qt::KeyboardModifiers) {}

void TQVControl::Click() {
    emit OnClick(this);
}

// Border widths that may show are added to borderWidth_ and removed from each side. With normal
// and hover both visible and hot track on, only the wider counts: border width 0, normal 1 and
// hover 2 turn a 75 x 25 rect into one at (2, 2) sized 71 x 21.
void TQVControl::AdjustClientRect(QRect& r) const {
    int n = borderWidth_;
    TQVBorder& b = Appearance()->Border();
    if (b.Normal().Visible() && b.Hover().Visible() && b.HotTrack()) {
        n += std::max(b.Normal().Width(), b.Hover().Width());
    } else {
        if (b.Normal().Visible())
            n += b.Normal().Width();
        if (b.Hover().Visible() && b.HotTrack())
            n += b.Hover().Width();
    }
    r.adjust(n, n, -n, -n);
}

QRect TQVControl::ClientRect() const {
    QRect r = rect();
    AdjustClientRect(r);
    return r;
}

void TQVControl::ReAlign() {
    // AlignChildren moves children whose Resize events come back through eventFilter into ReAlign;
    // the flag stops that recursion.
    if (aligning_)
        return;
    aligning_ = true;
    AlignChildren(this, ClientRect());
    aligning_ = false;
}

void TQVControl::Paint(TQVCanvas& c) {
    TQVAppearance* a = CurrentAppearance();
    c.BrushColor = a->Color().Current();
    c.FillRect(0, 0, width(), height());
    DrawBorder(c);
}

void TQVControl::DrawBorder(TQVCanvas& c) {
    TColor keptColor = c.PenColor;
    int keptWidth = c.PenWidth;
    TQVBorderItem& item = CurrentAppearance()->Border().Current();
    c.PenColor = item.Color();
    // The pen is doubled because each line runs along an edge with its band centred there, leaving
    // half outside. Width 1 at the top covers rows -1 and 0, so only row 0 shows; at the bottom (y
    // = h), only row h - 1 shows.
    c.PenWidth = 2 * item.Width();
    if (item.Visible() && item.Width() > 0 && item.Color() != clNone) {
        int w = c.Width(), h = c.Height();
        if (item.Option().Contains(mboTop)) {
            c.MoveTo(w, 0);
            c.LineTo(0, 0);
        }
        if (item.Option().Contains(mboLeft)) {
            c.MoveTo(0, 0);
            c.LineTo(0, h);
        }
        if (item.Option().Contains(mboBottom)) {
            c.MoveTo(0, h);
            c.LineTo(w, h);
        }
        if (item.Option().Contains(mboRight)) {
            c.MoveTo(w, h);
            c.LineTo(w, 0);
        }
    }
    c.PenColor = keptColor;
    c.PenWidth = keptWidth;
}

void TQVControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    TQVCanvas c(p, this);
    Paint(c);
    ++paintCount_;
}

// The hover state changes only when enabled, but OnMouseEnter is always emitted.
void TQVControl::MouseEnter() {
    if (isEnabled() && mouseState_ != msHover) {
        mouseState_ = msHover;
        update();
    }
    emit OnMouseEnter(this);
}

void TQVControl::MouseLeave() {
    if (mouseState_ != msNone) {
        mouseState_ = msNone;
        update();
    }
    emit OnMouseLeave(this);
}

void TQVControl::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    // Handlers run first and may delete the control; the pressed state follows only if it still
    // exists.
    QPointer<TQVControl> self(this);
    emit OnMouseDown(this, button, shift, x, y);
    if (!self)
        return;
    if (isEnabled() && mouseState_ != msClicked) {
        mouseState_ = msClicked;
        update();
    }
}

void TQVControl::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    QPointer<TQVControl> self(this);
    emit OnMouseUp(this, button, shift, x, y);
    if (!self)
        return;
    // Returns to hover only from the pressed state.
    if (isEnabled() && mouseState_ == msClicked) {
        mouseState_ = msHover;
        update();
    }
}

void TQVControl::enterEvent(QEnterEvent*) {
    MouseEnter();
}

void TQVControl::leaveEvent(QEvent*) {
    MouseLeave();
}

void TQVControl::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        pressed_ = true;
    QPoint p = e->position().toPoint();
    MouseDown(e->button(), e->modifiers(), p.x(), p.y());
}

void TQVControl::mouseDoubleClickEvent(QMouseEvent* e) {
    QPointer<TQVControl> self(this);
    QPoint p = e->position().toPoint();
    MouseDown(e->button(), e->modifiers(), p.x(), p.y());
    if (self && e->button() == Qt::LeftButton)
        emit OnDblClick(this);
}

void TQVControl::mouseReleaseEvent(QMouseEvent* e) {
    QPointer<TQVControl> self(this);
    QPoint p = e->position().toPoint();
    // A click needs a left press that began here and a release inside the rect. Qt's double-click
    // event sets no press flag, so a double-click gives one Click and one OnDblClick.
    bool click = e->button() == Qt::LeftButton && pressed_ && rect().contains(p);
    if (e->button() == Qt::LeftButton)
        pressed_ = false;
    // Click comes before MouseUp, and MouseUp is skipped if a click handler deleted the control.
    if (click)
        Click();
    if (self)
        MouseUp(e->button(), e->modifiers(), p.x(), p.y());
}

void TQVControl::mouseMoveEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    // Back over the own area from a child: under the mouse again.
    if (mouseState_ == msNone && e->buttons() == Qt::NoButton && rect().contains(p))
        MouseEnter();
    emit OnMouseMove(this, e->modifiers(), p.x(), p.y());
}

// A size change moves the children into the new client rect.
void TQVControl::resizeEvent(QResizeEvent*) {
    ReAlign();
}

void TQVControl::setVisible(bool visible) {
    QWidget::setVisible(visible);
    qv_detail::realignParent(this);
}

void TQVControl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ParentChange) {
        // Placed on a shown window, a control that nobody hid shows at once, as when it is made there.
        QWidget* p = isWindow() ? nullptr : parentWidget();
        if (p && p->isVisible() && isHidden() && !testAttribute(Qt::WA_WState_ExplicitShowHide))
            show();
        qv_detail::realignParent(this);
    }
    QWidget::changeEvent(e);
}

void TQVControl::childEvent(QChildEvent* e) {
    // Widget children get this filter, so their Enter, Show, Hide and Resize events reach
    // eventFilter below; a removed child makes the rest re-align.
    if (e->added() && e->child()->isWidgetType())
        e->child()->installEventFilter(this);
    else if (e->removed())
        ReAlign();
    QWidget::childEvent(e);
}

bool TQVControl::eventFilter(QObject* watched, QEvent* e) {
    if (watched->parent() == this && watched->isWidgetType()) {
        switch (e->type()) {
        case QEvent::Enter:
            // One control under the mouse at a time.
            if (mouseState_ != msNone)
                MouseLeave();
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Resize:
            ReAlign();
            break;
        default:
            break;
        }
    }
    // Events are only observed here, never consumed.
    return QWidget::eventFilter(watched, e);
}

TQVControlEx::TQVControlEx(QWidget* parent) : TQVControl(parent) {
    // Here CreateAppearance resolves to the override, so both appearances become TQVAppearanceEx.
    RecreateAppearances();
}

std::unique_ptr<TQVAppearance> TQVControlEx::CreateAppearance() {
    return std::make_unique<TQVAppearanceEx>(this);
}
