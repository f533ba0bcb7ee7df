// Adapts an in-memory table to Qt's model/view: the columns shown, each bound to a field by name,
// the rows read straight from the table's record store. A view's current row and the table's cursor
// follow each other (bind a view with BindView).
#pragma once

#include <QAbstractTableModel>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDataSource;
class TMemoryTable;
class QAbstractItemView;

class TableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    struct Column {
        QString title;
        std::string field;
        int width;
        QVariant whenNull = {}; // what an empty cell shows
    };
    TableModel(TMemoryTable* table, std::vector<Column> columns, QObject* parent = nullptr);
    ~TableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const std::vector<Column>& columns() const { return columns_; }
    // The value of a field in a row as shown: text for strings, int for integers, invalid when null.
    QVariant value(int row, const std::string& field) const;
    // Colours and fonts per row (ForegroundRole, BackgroundRole ...); invalid for the view's own.
    std::function<QVariant(const TableModel& model, int row, int role)> rowStyle;

    // The view's current row follows the table's cursor and moves it when the user picks a row.
    void BindView(QAbstractItemView* view);

  private:
    void dataEvent(int event);
    void syncView();

    TMemoryTable* table_;
    std::vector<Column> columns_;
    std::unique_ptr<TDataSource> source_;
    QAbstractItemView* view_ = nullptr;
    bool syncing_ = false;
};
