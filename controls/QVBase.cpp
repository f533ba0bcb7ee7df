#include "QVBase.h"

#include "udropdown.h"

#include <QApplication>
#include <QChildEvent>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QTextOption>

#include <algorithm>
#include <cstdlib>

// ---- Colours

QColor ColorToQColor(TColor c, const QWidget* w, QPalette::ColorRole defaultRole) {
    QPalette pal = w ? w->palette() : QApplication::palette();
    if (c == clDefault)
        return pal.color(defaultRole);
    if (c == clNone)
        return Qt::transparent;
    if (c & 0x80000000u) {
        switch (c & 0xFF) {
        case 5: // window background
            return pal.color(QPalette::Base);
        case 8: // window text
            return pal.color(QPalette::Text);
        case 13:
            return pal.color(QPalette::Highlight);
        case 14:
            return pal.color(QPalette::HighlightedText);
        case 15: // button face
            return pal.color(QPalette::Button);
        case 18:
            return pal.color(QPalette::ButtonText);
        default:
            return pal.color(defaultRole);
        }
    }
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

TColor QColorToColor(const QColor& c) {
    return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

// ---- Alignment settings of children

namespace {
constexpr const char* kAlignProperty = "qvAlign";
constexpr const char* kSpacingProperty = "qvBorderSpacing";

// Lays out the aligned children of a parent that is no control of the set, in its whole rectangle,
// whenever the parent or one of those children changes size or visibility.
class PlainParentAligner : public QObject {
  public:
    explicit PlainParentAligner(QWidget* parent) : QObject(parent), parent_(parent) {
        setObjectName("qvAligner");
        parent->installEventFilter(this);
    }
    static PlainParentAligner* of(QWidget* parent) {
        for (QObject* o : parent->children())
            if (auto* a = dynamic_cast<PlainParentAligner*>(o))
                return a;
        return new PlainParentAligner(parent);
    }
    void watch(QWidget* child) {
        child->removeEventFilter(this);
        child->installEventFilter(this);
    }
    void align() {
        if (aligning_)
            return;
        aligning_ = true;
        AlignChildren(parent_, parent_->rect());
        aligning_ = false;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ChildRemoved:
            if (watched == parent_ || watched->parent() == parent_)
                align();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    QWidget* parent_;
    bool aligning_ = false;
};

void realignParent(QWidget* w) {
    QWidget* parent = w->isWindow() ? nullptr : w->parentWidget();
    if (!parent)
        return;
    if (auto* p = qobject_cast<TQVControl*>(parent)) {
        p->ReAlign();
        return;
    }
    if (ControlAlign(w) == alNone && !parent->findChild<QObject*>("qvAligner", Qt::FindDirectChildrenOnly))
        return;
    PlainParentAligner* a = PlainParentAligner::of(parent);
    a->watch(w);
    a->align();
}
} // namespace

void AlignChildren(QWidget* parent, const QRect& client) {
    QRect r = client;
    int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
    std::vector<QWidget*> kids;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && !w->isHidden() && ControlAlign(w) != alNone)
            kids.push_back(w);
    }
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (QWidget* w : kids) {
            if (ControlAlign(w) != a)
                continue;
            TBorderSpacing s = ControlBorderSpacing(w);
            int sl = s.Around + s.Left, st = s.Around + s.Top, sr = s.Around + s.Right,
                sb = s.Around + s.Bottom;
            int h = w->height(), wd = w->width();
            switch (a) {
            case alTop:
                w->setGeometry(left + sl, top + st, std::max(0, right - left - sl - sr), h);
                top += st + w->height() + sb;
                break;
            case alBottom:
                w->setGeometry(left + sl, bottom - sb - h, std::max(0, right - left - sl - sr), h);
                bottom -= sb + w->height() + st;
                break;
            case alLeft:
                w->setGeometry(left + sl, top + st, wd, std::max(0, bottom - top - st - sb));
                left += sl + w->width() + sr;
                break;
            case alRight:
                w->setGeometry(right - sr - wd, top + st, wd, std::max(0, bottom - top - st - sb));
                right -= sr + w->width() + sl;
                break;
            case alClient:
                w->setGeometry(left + sl, top + st, std::max(0, right - left - sl - sr),
                               std::max(0, bottom - top - st - sb));
                break;
            default:
                break;
            }
        }
    }
}

void SetControlAlign(QWidget* w, TAlign align) {
    if (ControlAlign(w) == align)
        return;
    w->setProperty(kAlignProperty, int(align));
    realignParent(w);
}

TAlign ControlAlign(const QWidget* w) {
    QVariant v = w->property(kAlignProperty);
    return v.isValid() ? TAlign(v.toInt()) : alNone;
}

void SetControlBorderSpacing(QWidget* w, const TBorderSpacing& s) {
    w->setProperty(kSpacingProperty,
                   QVariant::fromValue(QList<int>{s.Around, s.Left, s.Top, s.Right, s.Bottom}));
    realignParent(w);
}

TBorderSpacing ControlBorderSpacing(const QWidget* w) {
    QList<int> v = w->property(kSpacingProperty).value<QList<int>>();
    if (v.size() != 5)
        return {};
    return {v[0], v[1], v[2], v[3], v[4]};
}

bool ControlVisible(const QWidget* w) {
    return w->isWindow() ? w->isVisible() : !w->isHidden();
}

uint16_t VirtualKeyOf(int k) {
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return uint16_t('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return uint16_t('0' + (k - Qt::Key_0));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return uint16_t(112 + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Semicolon:
        return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return 187;
    case Qt::Key_Comma:
        return 188;
    case Qt::Key_Minus:
        return 189;
    case Qt::Key_Period:
        return 190;
    case Qt::Key_Slash:
        return 191;
    case Qt::Key_QuoteLeft:
        return 192;
    case Qt::Key_BracketLeft:
        return 219;
    case Qt::Key_Backslash:
        return 220;
    case Qt::Key_BracketRight:
        return 221;
    case Qt::Key_Apostrophe:
        return 222;
    default:
        return 0;
    }
}

namespace {
// The key code of a key event: its own, or the code of a key processed by the input method for other
// keys that give text.
uint16_t keyCodeOf(const QKeyEvent* e) {
    uint16_t vk = VirtualKeyOf(e->key());
    if (vk == 0 && !e->text().isEmpty())
        vk = 229;
    return vk;
}

// The character of a key press, 0 for keys without one.
QChar keyCharOf(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QChar(13);
    case Qt::Key_Escape:
        return QChar(27);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QChar(9);
    case Qt::Key_Backspace:
        return QChar(8);
    case Qt::Key_Delete: // a key-down only, though X servers send it with the text "\x7f"
        return QChar(0);
    default:
        break;
    }
    QString t = e->text();
    return t.size() == 1 ? t[0] : QChar(0);
}

// Splits a caption at its line breaks; a break at the end adds no line.
QStringList captionLines(const QString& text) {
    QStringList lines;
    QString cur;
    for (int i = 0; i < text.size(); ++i) {
        QChar ch = text[i];
        if (ch == '\r' || ch == '\n') {
            lines << cur;
            cur.clear();
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            cur += ch;
        }
    }
    if (!cur.isEmpty())
        lines << cur;
    return lines;
}
} // namespace

// ---- Appearance objects

bool UsesHover(const TQVControl* owner, bool hotTrack) {
    return hotTrack && owner && owner->MouseState() == msHover;
}

namespace {
void repaint(TQVControl* owner) {
    if (owner)
        owner->update();
}
} // namespace

void TQVColor::SetNormal(TColor c) {
    if (c == normal_)
        return;
    normal_ = c;
    repaint(owner_);
}

TQVFont::TQVFont(TQVControl* owner)
    : owner_(owner), normal_(std::make_unique<TFont>()), hover_(std::make_unique<TFont>()) {}

void TQVFont::SetNormal(std::unique_ptr<TFont> f) {
    if (!f || f.get() == normal_.get())
        return;
    normal_ = std::move(f);
    repaint(owner_);
}

void TQVFont::SetHover(std::unique_ptr<TFont> f) {
    if (f)
        hover_ = std::move(f);
}

void TQVBorderItem::SetColor(TColor c) {
    if (c == color_)
        return;
    color_ = c;
    repaint(owner_);
}

void TQVBorderItem::SetWidth(int w) {
    if (w == width_)
        return;
    width_ = w;
    if (w > 0 && owner_)
        owner_->BorderChanged();
    repaint(owner_);
}

void TQVBorderItem::SetOption(TQVBorderOptions o) {
    if (o == option_)
        return;
    option_ = o;
    repaint(owner_);
}

void TQVBorderItem::SetVisible(bool v) {
    if (v == visible_)
        return;
    visible_ = v;
    repaint(owner_);
}

void TQVIconItem::SetColor(TColor c) {
    if (c == color_)
        return;
    color_ = c;
    repaint(owner_);
}

TQVAppearance::TQVAppearance(TQVControl* owner)
    : owner_(owner), border_(std::make_unique<TQVBorder>(owner)), color_(std::make_unique<TQVColor>(owner)),
      font_(std::make_unique<TQVFont>(owner)) {}

TQVAppearanceEx::TQVAppearanceEx(TQVControl* owner)
    : TQVAppearance(owner), icon_(std::make_unique<TQVIcon>(owner)) {}

TQVTabAppearance::TQVTabAppearance(TQVControl* owner)
    : owner_(owner), active_(std::make_unique<TQVAppearance>(owner)),
      inActive_(std::make_unique<TQVAppearance>(owner)) {}

// ---- Canvas

TQVCanvas::TQVCanvas(QPainter& painter, QWidget* widget) : painter_(painter), widget_(widget) {
    Font.Font = widget->font();
    painter_.setRenderHint(QPainter::Antialiasing, false);
}

int TQVCanvas::Width() const {
    return widget_->width();
}

int TQVCanvas::Height() const {
    return widget_->height();
}

QColor TQVCanvas::qcolor(TColor c, QPalette::ColorRole role) const {
    return ColorToQColor(c, widget_, role);
}

void TQVCanvas::FillRect(int x1, int y1, int x2, int y2) {
    if (BrushColor == clNone || x2 <= x1 || y2 <= y1)
        return;
    painter_.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), qcolor(BrushColor, QPalette::Window));
}

void TQVCanvas::MoveTo(int x, int y) {
    penX_ = x;
    penY_ = y;
}

void TQVCanvas::LineTo(int x, int y) {
    int x0 = penX_, y0 = penY_;
    penX_ = x;
    penY_ = y;
    if (PenColor == clNone || PenWidth <= 0)
        return;
    QColor col = qcolor(PenColor, QPalette::WindowText);
    int w = PenWidth;
    if (y0 == y && w > 1) { // a band across the line
        painter_.fillRect(QRect(std::min(x0, x), y - w / 2, std::abs(x - x0), w), col);
        return;
    }
    if (x0 == x && w > 1) {
        painter_.fillRect(QRect(x - w / 2, std::min(y0, y), w, std::abs(y - y0)), col);
        return;
    }
    if (w > 1) {
        QPen pen(col, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter_.setPen(pen);
        painter_.drawLine(x0, y0, x, y);
        return;
    }
    // One pixel wide, end point left out.
    int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    while (x0 != x || y0 != y) {
        painter_.fillRect(QRect(x0, y0, 1, 1), col);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void TQVCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    FillRect(x1, y1, x2, y2);
    if (PenColor == clNone || PenWidth <= 0 || x2 <= x1 || y2 <= y1)
        return;
    QColor col = qcolor(PenColor, QPalette::WindowText);
    int w = PenWidth, o = w / 2;
    int r = x2 - 1, b = y2 - 1;
    painter_.fillRect(QRect(x1 - o, y1 - o, r - x1 + w, w), col); // top
    painter_.fillRect(QRect(x1 - o, b - o, r - x1 + w, w), col);  // bottom
    painter_.fillRect(QRect(x1 - o, y1 - o, w, b - y1 + w), col); // left
    painter_.fillRect(QRect(r - o, y1 - o, w, b - y1 + w), col);  // right
}

void TQVCanvas::TextOut(int x, int y, const QString& text) {
    if (text.isEmpty() || Font.Color == clNone)
        return;
    painter_.setFont(Font.Font);
    painter_.setPen(qcolor(Font.Color, QPalette::WindowText));
    QFontMetrics fm(Font.Font);
    painter_.drawText(QPoint(x, y + fm.ascent()), text);
}

int TQVCanvas::TextWidth(const QString& text) const {
    return FontTextWidth(Font.Font, text);
}

int TQVCanvas::TextHeight(const QString& text) const {
    return FontTextHeight(Font.Font, text);
}

void TQVCanvas::Draw(int x, int y, const QImage& image) {
    if (!image.isNull())
        painter_.drawImage(QPoint(x, y), image);
}

void TQVCanvas::StretchDraw(const QRect& r, const QImage& image) {
    if (!image.isNull())
        painter_.drawImage(r, image);
}

int FontTextWidth(const QFont& font, const QString& text) {
    return text.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(text);
}

int FontTextHeight(const QFont& font, const QString& text) {
    return text.isEmpty() ? 0 : QFontMetrics(font).height();
}

// ---- TQVControl

TQVControl::TQVControl(QWidget* parent)
    : QWidget(parent), appearance_(std::make_unique<TQVAppearance>(this)),
      appearanceDown_(std::make_unique<TQVAppearance>(this)) {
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

void TQVControl::InnerDeleteKey(uint16_t&, Qt::KeyboardModifiers) {}

void TQVControl::Click() {
    emit OnClick(this);
}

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
    bool click = e->button() == Qt::LeftButton && pressed_ && rect().contains(p);
    if (e->button() == Qt::LeftButton)
        pressed_ = false;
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

void TQVControl::resizeEvent(QResizeEvent*) {
    ReAlign();
}

void TQVControl::setVisible(bool visible) {
    QWidget::setVisible(visible);
    realignParent(this);
}

void TQVControl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ParentChange)
        realignParent(this);
    QWidget::changeEvent(e);
}

void TQVControl::childEvent(QChildEvent* e) {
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
    return QWidget::eventFilter(watched, e);
}

TQVControlEx::TQVControlEx(QWidget* parent) : TQVControl(parent) {
    RecreateAppearances();
}

std::unique_ptr<TQVAppearance> TQVControlEx::CreateAppearance() {
    return std::make_unique<TQVAppearanceEx>(this);
}

// ---- TQVVirtualButton

TQVVirtualButton::TQVVirtualButton(QWidget* parent) : TQVControl(parent) {
    setMinimumSize(14, 14);
    resize(75, 25);
}

void TQVVirtualButton::SetIndent(int v) {
    if (v == indent_)
        return;
    indent_ = v;
    update();
}

void TQVVirtualButton::SetSpacing(int v) {
    if (v == spacing_)
        return;
    spacing_ = v;
    update();
}

void TQVVirtualButton::SetShowCaption(bool v) {
    if (v == showCaption_)
        return;
    showCaption_ = v;
    update();
}

void TQVVirtualButton::SetImage(const QImage& image) {
    image_ = image;
    update();
}

void TQVVirtualButton::SetImageStyle(TQVImageStyle s) {
    if (s == imageStyle_)
        return;
    imageStyle_ = s;
    update();
}

void TQVVirtualButton::SetDown(bool value) {
    if (value == Down() || groupIndex_ < 1)
        return;
    if (QWidget* p = parentWidget()) {
        for (QObject* o : p->children()) {
            auto* b = qobject_cast<TQVVirtualButton*>(o);
            if (b && b->groupIndex_ == groupIndex_) {
                b->StoreDown(false);
                b->update();
            }
        }
    }
    StoreDown(value);
    update();
}

void TQVVirtualButton::Click() {
    if (groupIndex_ > 0)
        SetDown(true);
    TQVControl::Click();
}

void TQVVirtualButton::BorrowAppearance() {
    auto* p = qobject_cast<TQVControl*>(parentWidget());
    if (!p)
        return;
    if (TQVAppearance* shared = p->ChildButtonAppearance()) {
        SetAppearance(shared);
    } else if (qobject_cast<TQVGeneralEdit*>(p)) {
        Appearance()->SetColor(&p->Appearance()->Color());
        Appearance()->SetFont(&p->Appearance()->Font());
    }
}

TQVCaptionLayout TQVVirtualButton::CaptionLayout() const {
    TQVCaptionLayout r;
    TQVAppearance* a = CurrentAppearance();
    r.Lines = showCaption_ ? captionLines(Caption()) : QStringList();
    const QStringList& lines = r.Lines;
    bool hasImage = !image_.isNull();
    int sp = spacing_;
    if (lines.join(QString()).isEmpty() || !hasImage)
        sp = 0;
    r.Font = a->Font().Current();
    if (!isEnabled())
        r.Font.Color = clSilver;
    QList<int> widths, heights;
    int maxW = 0, sumH = 0;
    for (const QString& l : lines) {
        widths << FontTextWidth(r.Font.Font, l);
        heights << FontTextHeight(r.Font.Font, l);
        maxW = std::max(maxW, widths.back());
        sumH += heights.back();
    }
    int imgW = hasImage ? image_.width() : 0, imgH = hasImage ? image_.height() : 0;
    int cw = width(), ch = height();
    // Lines from (x, y) down, each placed by its width; gives y below the last.
    auto place = [&](int x, int y, auto xOf) {
        for (int i = 0; i < lines.size(); ++i) {
            r.LinePos << QPoint(xOf(x, widths[i]), y);
            y += heights[i];
        }
        return y;
    };
    auto leftAligned = [](int x, int) { return x; };
    auto rightAligned = [maxW](int x, int w) { return x + maxW - w; };
    auto centred = [maxW](int x, int w) { return x + (maxW - w) / 2; };
    int x = 0, y = 0;
    switch (imageStyle_) {
    case isLeft:
        x = indent_ != 0 ? indent_ : (cw - (imgW + sp + maxW)) / 2;
        r.ImagePos = QPoint(x, (ch - imgH) / 2);
        x += imgW + sp;
        place(x, (ch - sumH) / 2, leftAligned);
        break;
    case isRight:
        x = indent_ != 0 ? indent_ : (cw - (imgW + sp + maxW)) / 2;
        place(x, (ch - sumH) / 2, rightAligned);
        x += maxW + sp;
        r.ImagePos = QPoint(x, (ch - imgH) / 2);
        break;
    case isTop:
        y = indent_ != 0 ? indent_ : (ch - (imgH + sp + sumH)) / 2;
        r.ImagePos = QPoint((cw - imgW) / 2, y);
        place((cw - maxW) / 2, y + imgH + sp, centred);
        break;
    case isBottom:
        y = indent_ != 0 ? indent_ : (ch - (imgH + sp + sumH)) / 2;
        y = place((cw - maxW) / 2, y, centred);
        r.ImagePos = QPoint((cw - imgW) / 2, y + sp);
        break;
    }
    return r;
}

void TQVVirtualButton::Paint(TQVCanvas& c) {
    BorrowAppearance();
    TQVControl::Paint(c);
    TQVCaptionLayout l = CaptionLayout();
    c.Font = l.Font;
    c.Draw(l.ImagePos.x(), l.ImagePos.y(), image_);
    for (int i = 0; i < l.Lines.size(); ++i)
        c.TextOut(l.LinePos[i].x(), l.LinePos[i].y(), l.Lines[i]);
}

// ---- TQVSysButton

namespace {
constexpr const char* kMainWindowProperty = "qvApplicationMainWindow";
}

void SetApplicationMainWindow(QWidget* w) {
    if (w)
        w->setProperty(kMainWindowProperty, true);
}

bool IsApplicationMainWindow(const QWidget* w) {
    return w && w->property(kMainWindowProperty).toBool();
}

TQVSysButton::TQVSysButton(QWidget* parent) : TQVControlEx(parent) {
    resize(22, 22);
}

void TQVSysButton::SetButtonStyle(TQVSysButtonStyle s) {
    if (s == buttonStyle_)
        return;
    buttonStyle_ = s;
    update();
}

void TQVSysButton::Paint(TQVCanvas& c) {
    auto* p = qobject_cast<TQVControl*>(parentWidget());
    if (p && p->ChildButtonAppearance()) {
        SetAppearance(p->ChildButtonAppearance());
    } else if (auto* own = dynamic_cast<TQVAppearanceEx*>(OwnAppearance())) {
        // A parent without a glyph pen leaves the button its own.
        own->SetIcon(p ? p->Appearance()->IconPair() : nullptr);
        if (qobject_cast<TQVGeneralEdit*>(p))
            own->SetColor(&p->Appearance()->Color());
    }
    TQVControl::Paint(c);

    TColor keptColor = c.PenColor;
    int keptWidth = c.PenWidth;
    TQVIcon* icon = TQVControl::Appearance()->IconPair();
    if (!icon)
        icon = static_cast<TQVAppearanceEx*>(OwnAppearance())->IconPair();
    TQVIconItem& item = icon->Current();
    c.PenColor = item.Color();
    c.PenWidth = item.Width();
    if (item.Width() == 0 || c.PenColor == clNone) {
        c.PenColor = keptColor;
        c.PenWidth = keptWidth;
        return;
    }
    int d = (width() - 10) / 2, f = (height() - 10) / 2;
    auto path = [&](std::initializer_list<QPoint> pts) {
        auto it = pts.begin();
        c.MoveTo(it->x(), it->y());
        for (++it; it != pts.end(); ++it)
            c.LineTo(it->x(), it->y());
    };
    int x0 = ControlAlign(this) == alLeft ? 0 : 4;
    int y0 = (c.Height() - 14) / 2;
    switch (buttonStyle_) {
    case sbsMinimize:
        c.Rectangle(d, f + 3, d + 10, f + 7);
        break;
    case sbsRestore:
        c.Rectangle(d + 2, f, d + 10, f + 8);
        c.Rectangle(d, f + 2, d + 8, f + 10);
        break;
    case sbsMaximize:
        c.Rectangle(d, f, d + 10, f + 10);
        break;
    case sbsClose:
        path({{d + 1, f + 3},
              {d + 3, f + 1},
              {d + 5, f + 3},
              {d + 7, f + 1},
              {d + 9, f + 3},
              {d + 7, f + 5},
              {d + 9, f + 7},
              {d + 7, f + 9},
              {d + 5, f + 7},
              {d + 3, f + 9},
              {d + 1, f + 7},
              {d + 3, f + 5},
              {d + 1, f + 3}});
        break;
    case sbsDropDown:
        path({{d + 1, f + 3}, {d + 9, f + 3}, {d + 5, f + 7}, {d + 1, f + 3}});
        break;
    case sbsEllips: {
        QString t = QStringLiteral("...");
        c.TextOut((c.Width() - c.TextWidth(t)) / 2, (c.Height() - c.TextHeight(t)) / 2, t);
        break;
    }
    case sbsUnCheck:
    case sbsCheck:
    case sbsPartialCheck:
        c.Rectangle(x0, y0, x0 + 14, y0 + 14);
        if (buttonStyle_ != sbsUnCheck) {
            c.PenWidth = 2;
            if (buttonStyle_ == sbsPartialCheck)
                c.PenColor = clSilver;
            path({{x0 + 2, y0 + 6}, {x0 + 5, y0 + 10}, {x0 + 12, y0 + 2}});
        }
        break;
    }
    c.PenColor = keptColor;
    c.PenWidth = keptWidth;
}

void TQVSysButton::Click() {
    QPointer<TQVSysButton> self(this);
    TQVControlEx::Click();
    if (!self)
        return;
    QWidget* f = window();
    switch (buttonStyle_) {
    case sbsMinimize:
        if (IsApplicationMainWindow(f))
            f->showMinimized();
        break;
    case sbsRestore:
        f->showNormal();
        break;
    case sbsClose:
        f->close();
        break;
    default: // maximise and the other glyphs change nothing
        break;
    }
}

// ---- TQVVirtualEdit

TQVVirtualEdit::TQVVirtualEdit(TQVGeneralEdit* owner, QWidget* editor, TQVSysButton* button)
    : owner_(owner), editor_(editor), button_(button) {}

TQVVirtualEdit::~TQVVirtualEdit() {
    delete editor_.data();
    delete button_.data();
}

// ---- TQVGeneralEdit

namespace {
// Draws a line edit's password character.
class PasswordStyle : public QProxyStyle {
  public:
    explicit PasswordStyle(QChar ch) : ch_(ch) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return ch_.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

  private:
    QChar ch_;
};

Qt::Alignment horizontalOf(TAlignment a) {
    switch (a) {
    case taRightJustify:
        return Qt::AlignRight;
    case taCenter:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft;
    }
}

TAlignment alignmentOf(Qt::Alignment a) {
    if (a & Qt::AlignRight)
        return taRightJustify;
    if (a & Qt::AlignHCenter)
        return taCenter;
    return taLeftJustify;
}

void showWithParent(QWidget* w) {
    if (w->parentWidget() && w->parentWidget()->isVisible())
        w->show();
}
} // namespace

TQVGeneralEdit::TQVGeneralEdit(QWidget* parent) : TQVControlEx(parent) {
    setMinimumSize(22, 22);
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
}

TQVGeneralEdit::~TQVGeneralEdit() {
    virtualEdit_.reset(); // the editor may use the password style
}

QLineEdit* TQVGeneralEdit::LineEditor() const {
    return qobject_cast<QLineEdit*>(Editor());
}

QPlainTextEdit* TQVGeneralEdit::MemoEditor() const {
    return qobject_cast<QPlainTextEdit*>(Editor());
}

QLabel* TQVGeneralEdit::LabelEditor() const {
    return qobject_cast<QLabel*>(Editor());
}

TQVVirtualButton* TQVGeneralEdit::ButtonEditor() const {
    return qobject_cast<TQVVirtualButton*>(Editor());
}

void TQVGeneralEdit::SetStyle(TQVGeneralEditStyle style) {
    setFocusProxy(nullptr);
    virtualEdit_.reset();
    style_ = style;
    TQVSysButton* button = nullptr;
    auto sideButton = [&](TAlign side, TQVSysButtonStyle bs) {
        button = new TQVSysButton(this);
        button->SetButtonStyle(bs);
        button->SetAlign(side);
        connect(button, &TQVControl::OnClick, this, [this] { ButtonClick(); });
    };
    QWidget* editor = nullptr;
    switch (style) {
    case geEdit:
    case geCombo: {
        if (style == geCombo)
            sideButton(alRight, sbsDropDown);
        auto* e = new QLineEdit(this);
        e->setFrame(false);
        connect(e, &QLineEdit::textChanged, this, [this] { DoChange(); });
        editor = e;
        break;
    }
    case geMemo: {
        auto* m = new QPlainTextEdit(this);
        m->setFrameShape(QFrame::NoFrame);
        connect(m, &QPlainTextEdit::textChanged, this, [this] { DoChange(); });
        editor = m;
        break;
    }
    case geChechBox: {
        sideButton(alLeft, sbsUnCheck);
        button->resize(18, button->height());
        auto* l = new QLabel(this);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        checked_ = false;
        Appearance()->Border().Normal().SetVisible(false);
        editor = l;
        break;
    }
    case geButton: {
        sideButton(alRight, sbsDropDown);
        auto* b = new TQVVirtualButton(this);
        connect(b, &TQVControl::OnClick, this, [this] { InnerClick(); });
        connect(b, &TQVControl::OnMouseEnter, this, [this] { MouseEnter(); });
        connect(b, &TQVControl::OnMouseLeave, this, [this] { MouseLeave(); });
        connect(b, &TQVControl::OnMouseDown, this,
                [this](TQVControl*, Qt::MouseButton bt, Qt::KeyboardModifiers s, int x, int y) {
                    MouseDown(bt, s, x, y);
                });
        connect(b, &TQVControl::OnMouseUp, this,
                [this](TQVControl*, Qt::MouseButton bt, Qt::KeyboardModifiers s, int x, int y) {
                    MouseUp(bt, s, x, y);
                });
        editor = b;
        break;
    }
    case geGrid:
        break;
    }
    if (editor) {
        if (!qobject_cast<TQVControl*>(editor))
            editor->installEventFilter(this);
        SetControlAlign(editor, alClient);
        setFocusProxy(editor);
        showWithParent(editor);
    }
    if (button)
        showWithParent(button);
    virtualEdit_ = std::make_unique<TQVVirtualEdit>(this, editor, button);
    ReAlign();
    update();
}

bool TQVGeneralEdit::eventFilter(QObject* watched, QEvent* e) {
    bool handled = TQVControlEx::eventFilter(watched, e);
    QWidget* editor = Editor();
    if (!editor || watched != editor || qobject_cast<TQVControl*>(editor))
        return handled;
    TQVSysButton* button = SideButton();
    switch (e->type()) {
    case QEvent::Enter:
        MouseEnter();
        if (style_ == geChechBox && button)
            button->MouseEnter();
        break;
    case QEvent::Leave:
        MouseLeave();
        if (style_ == geChechBox && button)
            button->MouseLeave();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        if (style_ == geChechBox) {
            auto* me = static_cast<QMouseEvent*>(e);
            QPoint p = me->position().toPoint();
            QPointer<TQVGeneralEdit> self(this);
            if (e->type() == QEvent::MouseButtonPress) {
                labelPressed_ = me->button() == Qt::LeftButton;
                MouseDown(me->button(), me->modifiers(), p.x(), p.y());
            } else {
                bool click = me->button() == Qt::LeftButton && labelPressed_ && editor->rect().contains(p);
                labelPressed_ = false;
                if (click)
                    ButtonClick();
                if (self)
                    MouseUp(me->button(), me->modifiers(), p.x(), p.y());
            }
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (qobject_cast<QLineEdit*>(editor))
            return editorKey(static_cast<QKeyEvent*>(e));
        break;
    default:
        break;
    }
    return handled;
}

bool TQVGeneralEdit::editorKey(QKeyEvent* e) {
    QPointer<TQVGeneralEdit> self(this);
    QPointer<QWidget> editor(Editor());
    Qt::KeyboardModifiers mods = e->modifiers();
    uint16_t vk = keyCodeOf(e);
    if (vk != 0) {
        if (vk == VK_DELETE)
            InnerDeleteKey(vk, mods);
        else
            InnerKeyDown(vk, mods);
        if (!self || !editor || vk == 0)
            return true;
    }
    QChar ch = keyCharOf(e);
    if (!ch.isNull()) {
        QChar typed = ch;
        InnerKeyPress(ch);
        if (!self || !editor || ch.isNull())
            return true;
        if (ch != typed) { // a handler gave another character
            QKeyEvent other(QEvent::KeyPress, 0, mods, QString(ch));
            static_cast<QObject*>(editor)->event(&other); // past this filter
            if (self)
                KeyApplied();
            return true;
        }
    }
    static_cast<QObject*>(editor.data())->event(e);
    if (self)
        KeyApplied();
    return true;
}

QString TQVGeneralEdit::Text() const {
    if (auto* m = MemoEditor()) {
        QString t = m->toPlainText();
        return t.isEmpty() ? t : t + '\n';
    }
    if (auto* l = LineEditor())
        return l->text();
    if (auto* l = LabelEditor())
        return l->text();
    if (auto* b = ButtonEditor())
        return b->Caption();
    return QString();
}

void TQVGeneralEdit::SetText(const QString& text) {
    if (text == Text())
        return;
    if (auto* m = MemoEditor()) {
        QString t = text;
        if (t.endsWith('\n'))
            t.chop(1);
        m->setPlainText(t);
    } else if (auto* l = LineEditor()) {
        l->setText(text);
    } else if (auto* l = LabelEditor()) {
        l->setText(text);
    } else if (auto* b = ButtonEditor()) {
        b->SetCaption(text);
    }
}

TAlignment TQVGeneralEdit::Alignment() const {
    if (style_ == geEdit)
        if (auto* l = LineEditor())
            return alignmentOf(l->alignment());
    if (style_ == geMemo)
        if (auto* m = MemoEditor())
            return alignmentOf(m->document()->defaultTextOption().alignment());
    if (style_ == geChechBox)
        if (auto* l = LabelEditor())
            return alignmentOf(l->alignment());
    return taLeftJustify;
}

void TQVGeneralEdit::SetAlignment(TAlignment a) {
    if (style_ == geEdit) {
        if (auto* l = LineEditor())
            l->setAlignment(horizontalOf(a) | Qt::AlignVCenter);
    } else if (style_ == geMemo) {
        if (auto* m = MemoEditor()) {
            QTextOption o = m->document()->defaultTextOption();
            o.setAlignment(horizontalOf(a));
            m->document()->setDefaultTextOption(o);
        }
    } else if (style_ == geChechBox && a != taCenter) {
        if (auto* l = LabelEditor())
            l->setAlignment(horizontalOf(a) | Qt::AlignVCenter);
        if (TQVSysButton* b = SideButton())
            b->SetAlign(a == taRightJustify ? alRight : alLeft);
    }
}

bool TQVGeneralEdit::ReadOnly() const {
    if (style_ == geEdit)
        if (auto* l = LineEditor())
            return l->isReadOnly();
    if (style_ == geMemo)
        if (auto* m = MemoEditor())
            return m->isReadOnly();
    return false;
}

void TQVGeneralEdit::SetReadOnly(bool r) {
    if (style_ == geEdit) {
        if (auto* l = LineEditor())
            l->setReadOnly(r);
    } else if (style_ == geMemo) {
        if (auto* m = MemoEditor())
            m->setReadOnly(r);
    }
}

QChar TQVGeneralEdit::PassWordChar() const {
    return style_ == geEdit && LineEditor() ? passwordChar_ : QChar(0);
}

void TQVGeneralEdit::SetPassWordChar(QChar c) {
    QLineEdit* l = style_ == geEdit ? LineEditor() : nullptr;
    if (!l)
        return;
    passwordChar_ = c;
    if (c.isNull()) {
        l->setEchoMode(QLineEdit::Normal);
        l->setStyle(nullptr);
        passwordStyle_.reset();
        return;
    }
    auto style = std::make_unique<PasswordStyle>(c);
    l->setStyle(style.get());
    passwordStyle_ = std::move(style);
    l->setEchoMode(QLineEdit::Password);
}

QStringList TQVGeneralEdit::Lines() const {
    auto* m = style_ == geMemo ? MemoEditor() : nullptr;
    if (!m || m->toPlainText().isEmpty())
        return {};
    return m->toPlainText().split('\n');
}

void TQVGeneralEdit::SetLines(const QStringList& lines) {
    if (auto* m = style_ == geMemo ? MemoEditor() : nullptr)
        if (lines != Lines())
            m->setPlainText(lines.join('\n'));
}

void TQVGeneralEdit::SetItems(const TStringList& items) {
    if (style_ == geCombo && &items != &items_)
        items_ = items;
}

int TQVGeneralEdit::ItemIndex() const {
    return items_.IndexOf(Text().toStdString());
}

void TQVGeneralEdit::SetItemIndex(int index) {
    if (index == ItemIndex())
        return;
    if (index >= 0)
        SetText(QString::fromStdString(items_[index])); // raises past the end
    else
        SetText(QString());
}

void TQVGeneralEdit::StoreChecked(bool value) {
    if (value == checked_)
        return;
    checked_ = value;
    if (TQVSysButton* b = SideButton())
        b->SetButtonStyle(value ? sbsCheck : sbsUnCheck);
    DoChange();
}

void TQVGeneralEdit::SetChecked(bool value) {
    StoreChecked(value);
}

void TQVGeneralEdit::ButtonClick() {
    if (style_ == geCombo) {
        QChar key(0);
        KeyPress(key);
    } else if (style_ == geChechBox) {
        SetChecked(!checked_);
    }
}

void TQVGeneralEdit::InnerClick() {
    Click();
}

void TQVGeneralEdit::KeyPress(QChar& key) {
    QPointer<TQVGeneralEdit> self(this);
    TQVControlEx::KeyPress(key);
    if (!self)
        return;
    ushort k = key.unicode();
    if (k == 9 || k == 13 || k == 27 || items_.Count() == 0 || style_ != geCombo)
        return;
    OpenPickList(key);
}

void TQVGeneralEdit::OpenPickList(QChar& key) {
    QPointer<TQVGeneralEdit> self(this);
    QPointer<Tfdropdown> form = new Tfdropdown(this);
    form->Edit1->setFixedHeight(height());
    for (const std::string& item : items_.Items())
        form->ListBox1->addItem(QString::fromStdString(item));
    if (key.isNull()) {
        form->Edit1->setText(Text());
    } else {
        form->Edit1->setText(QString(key));
        key = QChar(0);
    }
    if (!form)
        return;
    form->SetColor(Appearance()->Border().Normal().Color());
    form->setObjectName("frm" + objectName());
    QPoint p = mapToGlobal(QPoint(0, 0));
    form->setGeometry(p.x(), p.y(), width(), 200);
    form->exec();
    delete form.data();
    if (self)
        setFocus();
}

void TQVGeneralEdit::Paint(TQVCanvas& c) {
    TQVControlEx::Paint(c);
    QWidget* editor = Editor();
    if (!editor || qobject_cast<TQVControl*>(editor))
        return;
    const TFont& f = Appearance()->Font().Current();
    if (editor->font() != f.Font)
        editor->setFont(f.Font);
    QPalette::ColorRole role = qobject_cast<QLabel*>(editor) ? QPalette::WindowText : QPalette::Text;
    QColor col = ColorToQColor(f.Color, editor, role);
    if (editor->palette().color(role) != col) {
        QPalette pal = editor->palette();
        pal.setColor(role, col);
        editor->setPalette(pal);
    }
}

void TQVGeneralEdit::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange)
        if (QWidget* editor = Editor())
            editor->setEnabled(isEnabled());
    TQVControlEx::changeEvent(e);
}

// ---- TQVVirtualDropDownButton

TQVVirtualDropDownButton::TQVVirtualDropDownButton(QWidget* parent) : TQVGeneralEdit(parent) {
    SetStyle(geButton);
    resize(75, 25);
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
}

// Without the inner button (another style was set) reads give the button's defaults and writes do
// nothing.
const QImage& TQVVirtualDropDownButton::Image() const {
    static const QImage none;
    return ButtonEditor() ? ButtonEditor()->Image() : none;
}

void TQVVirtualDropDownButton::SetImage(const QImage& image) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetImage(image);
}

TQVImageStyle TQVVirtualDropDownButton::ImageStyle() const {
    return ButtonEditor() ? ButtonEditor()->ImageStyle() : isLeft;
}

void TQVVirtualDropDownButton::SetImageStyle(TQVImageStyle s) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetImageStyle(s);
}

int TQVVirtualDropDownButton::Spacing() const {
    return ButtonEditor() ? ButtonEditor()->Spacing() : 4;
}

void TQVVirtualDropDownButton::SetSpacing(int v) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetSpacing(v);
}

bool TQVVirtualDropDownButton::ShowCaption() const {
    return ButtonEditor() ? ButtonEditor()->ShowCaption() : true;
}

void TQVVirtualDropDownButton::SetShowCaption(bool v) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetShowCaption(v);
}

QPoint TQVVirtualDropDownButton::PopupPoint() const {
    QPoint p = mapToGlobal(QPoint(0, 0));
    return QPoint(p.x(), p.y() + height());
}

void TQVVirtualDropDownButton::ButtonClick() {
    if (dropDownMenu_)
        dropDownMenu_->popup(PopupPoint());
}
