// Grid rows that keep their own colours when selected: the selection is a frame around the row.
#pragma once

#include <QStyledItemDelegate>

class TRowFrameDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
