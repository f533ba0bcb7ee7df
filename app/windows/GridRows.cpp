/*
 * An item delegate that paints each cell with its selected and focus states removed, so the row's
 * own background stays. For selected rows it then draws a 2-pixel frame in the highlight colour.
 * Each cell gets top and bottom lines. The first visible column adds the left edge and the last
 * visible column adds the right edge.
 */
#include "GridRows.h"

#include <QApplication>
#include <QPainter>
#include <QTableView>

void TRowFrameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    const bool selected = o.state & QStyle::State_Selected;
    // With these flags cleared, the style draws the cell as unselected.
    o.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    // Rows without a colour of their own are painted on the view's base colour.
    if (o.backgroundBrush.style() == Qt::NoBrush)
        o.backgroundBrush = o.palette.brush(QPalette::Base);
    const QWidget* view = o.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, view);
    if (!selected)
        return;
    // The frame: top and bottom of every cell, the left and right ends of the row.
    painter->save();
    QPen pen(o.palette.color(QPalette::Active, QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    // The one-pixel vertical inset keeps the 2-pixel pen, centred on each line, inside the cell.
    const QRect r = o.rect.adjusted(0, 1, 0, -1);
    painter->drawLine(r.topLeft(), r.topRight());
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    const int columns = index.model()->columnCount(index.parent());
    auto visible = [&](int column) {
        auto* table = qobject_cast<const QTableView*>(view);
        return !table || !table->isColumnHidden(column);
    };
    // Hidden columns are skipped from both ends; for example, four columns with column 0 hidden
    // give first 1 and last 3. Views other than tables count every column as visible.
    int first = 0, last = columns - 1;
    while (first < last && !visible(first))
        ++first;
    while (last > first && !visible(last))
        --last;
    if (index.column() == first)
        painter->drawLine(r.topLeft() + QPoint(1, 0), r.bottomLeft() + QPoint(1, 0));
    if (index.column() == last)
        painter->drawLine(r.topRight(), r.bottomRight());
    painter->restore();
}
