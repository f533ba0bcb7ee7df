// The picture-and-caption button and the system button with its glyphs.
#include "QVBaseDetail.h"

#include <algorithm>

// ---- TQVVirtualButton

namespace {
// Splits a caption at its line breaks; a break at the end adds no line.
QStringList captionLines(const QString& text) {
    // Each CR, LF or CR-LF pair ends a line, and empty lines between others are kept:
    // "One\r\nTwo\n" gives ["One", "Two"], and "a\n\nb" gives ["a", "", "b"].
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

// Fourteen pixels is the smallest size, and 75 x 25 replaces the 170 x 50 that TQVControl's
// constructor sets.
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

// Only a button with a group index of 1 or more changes state here; an ungrouped one ignores the
// call. Every child of the same parent in that group, this one included, is set not-down and
// repainted before the new value is stored. So afterwards at most this button is down in its
// group, and passing false leaves none down.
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

// A grouped button goes down before the base emits OnClick, so handlers already see it pressed.
void TQVVirtualButton::Click() {
    if (groupIndex_ > 0)
        SetDown(true);
    TQVControl::Click();
}

// Runs at each paint. A shared child-button appearance from the parent wins; otherwise, under a
// TQVGeneralEdit, the button takes the edit's colour and font settings.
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

// Computes where the picture and each caption line go for the current size and image style. The
// spacing only separates picture from text, so it drops to 0 when either is missing, and a nonzero
// indent replaces the centring offset on the leading edge. Take isLeft at 75 x 25 with a 16 x 16
// picture, spacing 4, indent 0 and one 30 x 15 line: x = (75 - 50) / 2 = 12, the picture sits at
// (12, 4) and the line at (32, 5).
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
        // FontTextHeight gives 0 for an empty string, so an empty line between two others takes no
        // vertical room.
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
        // Below the text block, place returns the y under the last line, and the picture follows
        // after the spacing.
        y = place((cw - maxW) / 2, y, centred);
        r.ImagePos = QPoint((cw - imgW) / 2, y + sp);
        break;
    }
    return r;
}

void TQVVirtualButton::Paint(TQVCanvas& c) {
    // The appearance is borrowed before the base paint, so the background and border already use
    // it; Draw skips a null image and TextOut skips empty lines.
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

// Marks a window with a dynamic property; a null window is ignored. A minimise system button acts
// only on a marked window.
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

// Borrows like BorrowAppearance, but the own appearance takes the parent's glyph pen, and takes
// the background colour only under a TQVGeneralEdit.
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

    // The canvas pen is saved and restored on every exit, so the glyph settings do not leak into
    // later drawing.
    TColor keptColor = c.PenColor;
    int keptWidth = c.PenWidth;
    TQVIcon* icon = TQVControl::Appearance()->IconPair();
    // Falls back to the own appearance's icon. The cast relies on TQVControlEx's constructor,
    // which recreates the appearances as TQVAppearanceEx.
    if (!icon)
        icon = static_cast<TQVAppearanceEx*>(OwnAppearance())->IconPair();
    TQVIconItem& item = icon->Current();
    c.PenColor = item.Color();
    c.PenWidth = item.Width();
    // A zero-width or clNone glyph pen leaves only the background and border.
    if (item.Width() == 0 || c.PenColor == clNone) {
        c.PenColor = keptColor;
        c.PenWidth = keptWidth;
        return;
    }
    // d and f place a 10 x 10 glyph box at the centre; path needs at least one point.
    int d = (width() - 10) / 2, f = (height() - 10) / 2;
    auto path = [&](std::initializer_list<QPoint> pts) {
        auto it = pts.begin();
        c.MoveTo(it->x(), it->y());
        for (++it; it != pts.end(); ++it)
            c.LineTo(it->x(), it->y());
    };
    // The check box is 14 x 14, flush left when the button is aligned left and 4 pixels in
    // otherwise, and centred vertically.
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
        // Twelve segments trace the outline of an X back to its start point.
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
    // OnClick handlers may delete the button, so the guard stops any use of it afterwards.
    QPointer<TQVSysButton> self(this);
    TQVControlEx::Click();
    if (!self)
        return;
    QWidget* f = window();
    switch (buttonStyle_) {
    case sbsMinimize:
        // Only a marked main window minimises, while restore and close act on whatever top-level
        // window holds the button.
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
