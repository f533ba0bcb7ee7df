// Colours, the key table and the appearance objects.
#include "QVBaseDetail.h"

#include <QApplication>
#include <QKeyEvent>

// ---- Colours

QColor ColorToQColor(TColor c, const QWidget* w, QPalette::ColorRole defaultRole) {
    // A null widget falls back to the application palette, so colours can be resolved before a
    // control exists.
    QPalette pal = w ? w->palette() : QApplication::palette();
    if (c == clDefault)
        return pal.color(defaultRole);
    if (c == clNone)
        return Qt::transparent;
    // The top bit marks a system colour, and the low byte picks the palette role. For example,
    // clBtnFace = 0x8000000F gives index 15, which maps to Button. Indexes not listed here use
    // defaultRole.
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
    // A plain $00BBGGRR value is split byte by byte. For example, clRed = 0x0000FF gives red 255,
    // green 0, blue 0. The high byte is ignored here.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

TColor QColorToColor(const QColor& c) {
    // Alpha is dropped. For RGB values this is the inverse of ColorToQColor, so 0x0000FF comes
    // back from QColor(255, 0, 0).
    return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

uint16_t VirtualKeyOf(int k) {
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return uint16_t('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return uint16_t('0' + (k - Qt::Key_0));
    // Qt's F-key codes are contiguous, so the offset carries over. For example, Key_F5 gives 112 +
    // 4 = 116.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return uint16_t(112 + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    // Shift+Tab arrives as Backtab but reports the same code as Tab. The modifiers tell the two
    // apart.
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
    // Equal and Plus share one code, so both characters on that key give the same key-down code.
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
        // Callers such as keyCodeOf treat 0 as no key code of its own.
        return 0;
    }
}

namespace qv_detail {

uint16_t keyCodeOf(const QKeyEvent* e) {
    uint16_t vk = VirtualKeyOf(e->key());
    // A key without a code that still produces text gets 229 instead of 0. Keys with neither a
    // code nor text stay 0.
    if (vk == 0 && !e->text().isEmpty())
        vk = 229;
    return vk;
}

QChar keyCharOf(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // These keys get fixed control characters whatever text the event carries.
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
    // Empty or multi-character text, such as a composed sequence, gives 0 rather than a partial
    // character.
    return t.size() == 1 ? t[0] : QChar(0);
}

} // namespace qv_detail

// ---- Appearance objects

bool UsesHover(const TQVControl* owner, bool hotTrack) {
    // A null owner never counts as hovered, so Current() falls back to the normal member.
    return hotTrack && owner && owner->MouseState() == msHover;
}

namespace {
void repaint(TQVControl* owner) {
    // owner_ is a QPointer, so after the control is destroyed this gets null and the update is
    // skipped.
    if (owner)
        owner->update();
}
} // namespace

void TQVColor::SetNormal(TColor c) {
    // An unchanged value returns early, so setting the same colour again causes no repaint.
    if (c == normal_)
        return;
    normal_ = c;
    repaint(owner_);
}

TQVFont::TQVFont(TQVControl* owner)
    : owner_(owner), normal_(std::make_unique<TFont>()), hover_(std::make_unique<TFont>()) {}

void TQVFont::SetNormal(std::unique_ptr<TFont> f) {
    // A null font is ignored and the held font kept.
    if (!f || f.get() == normal_.get())
        return;
    normal_ = std::move(f);
    repaint(owner_);
}

void TQVFont::SetHover(std::unique_ptr<TFont> f) {
    // The hover font is swapped without a repaint; a null pointer is ignored.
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
    // Only a width above 0 re-aligns the owner's children, and it does so before the repaint.
    // Setting the width back to 0 only repaints.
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

// Each part starts as the appearance's own object tied to the same owner. SetBorder, SetColor and
// SetFont may later point it elsewhere.
TQVAppearance::TQVAppearance(TQVControl* owner)
    : owner_(owner), border_(std::make_unique<TQVBorder>(owner)), color_(std::make_unique<TQVColor>(owner)),
      font_(std::make_unique<TQVFont>(owner)) {}

TQVAppearanceEx::TQVAppearanceEx(TQVControl* owner)
    : TQVAppearance(owner), icon_(std::make_unique<TQVIcon>(owner)) {}

// Active and inactive tabs get separate appearances, so changing one never affects the other.
TQVTabAppearance::TQVTabAppearance(TQVControl* owner)
    : owner_(owner), active_(std::make_unique<TQVAppearance>(owner)),
      inActive_(std::make_unique<TQVAppearance>(owner)) {}
