// An in-memory table for Qt's model/view, read only: the columns shown, each bound to a field by
// name. It keeps a copy of the table's records and tells each change as the rows it touched
// (dataChanged, rowsInserted, rowsRemoved), never as a reset, so a view keeps its scroll position
// and its selection. It also tells where the table's cursor is; moving it is the table owner's.
// No widget.
#pragma once

#include <QAbstractTableModel>

#include <memory>
#include <string>
#include <vector>

class TDataSource;
class TMemoryTable;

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
    // The first row whose field shows text; -1 when there is none.
    int rowOf(const std::string& field, const QString& text) const;
    // The row of the table's cursor; -1 when the table is closed or empty.
    int CurrentRow() const;

  signals:
    // The table's cursor went to another row (-1: none).
    void currentRowChanged(int row);

  private:
    void dataEvent(int event);
    // The copy made like the table, each difference told as the rows it touched.
    void refresh();
    void followCursor();

    TMemoryTable* table_;
    std::vector<Column> columns_;
    std::unique_ptr<TDataSource> source_;
    std::vector<std::string> rows_; // the records as the views were told them
    int current_ = -1;
};
