// The canvas: drawing with the class library's pixel conventions.
#include "QVBase.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

// ---- Canvas

TQVCanvas::TQVCanvas(QPainter& painter, QWidget* widget) : painter_(painter), widget_(widget) {
    Font.Font = widget->font();
    // Antialiasing stays off, so the fills and one-pixel lines below cover whole pixels without
    // blended edges.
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

// Right and bottom are exclusive, so (0, 0, width, height) covers the widget exactly. An empty or
// inverted rectangle, or a clNone brush, draws nothing.
void TQVCanvas::FillRect(int x1, int y1, int x2, int y2) {
    if (BrushColor == clNone || x2 <= x1 || y2 <= y1)
        return;
    painter_.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), qcolor(BrushColor, QPalette::Window));
}

void TQVCanvas::MoveTo(int x, int y) {
    penX_ = x;
    penY_ = y;
}

// The pen moves even when nothing is drawn. Thick horizontal and vertical lines are bands w pixels
// across that start w / 2 before the line, so w = 2 at y = 0 covers rows -1 and 0; the band stops
// one pixel short of the end point.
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
    // Bresenham's stepping: from (0, 0) to (3, 1) it plots (0, 0), (1, 0) and (2, 1), and a
    // zero-length line plots nothing.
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

// Fills first, then centres four bands of pen width on the outermost rows and columns. So (0, 0,
// 10, 10) with pen 1 outlines x 0..9 and y 0..9.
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

// y is the top of the text; the font's ascent moves it to the baseline that drawText expects.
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
    // Every non-empty string measures one line of the font, whatever it contains.
    return text.isEmpty() ? 0 : QFontMetrics(font).height();
}
