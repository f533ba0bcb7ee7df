/*
 * Serves an in-memory table to Qt views. The row count comes from the table's records, each cell
 * is decoded by its field's type, and an invalid cell shows the column's whenNull. A data source
 * reports the table's events: any event but a scroll resets the model, and every event moves the
 * bound view's current row to the table's cursor. Picking a row in the view moves the cursor back,
 * and syncing_ stops the two from feeding each other.
 */
#include "TableModel.h"

#include "MemoryTable.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <cstring>

TableModel::TableModel(TMemoryTable* table, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)),
      source_(std::make_unique<TDataSource>(table)) {
    // Both table notifications go through dataEvent, with a state change counted as deUpdateState.
    source_->OnDataEvent = [this](TDataEvent ev, TField*) { dataEvent(ev); };
    source_->OnStateChange = [this] { dataEvent(deUpdateState); };
}

TableModel::~TableModel() {
    // The callback is cleared first, so no data event reaches this model while its members are
    // destroyed.
    source_->OnDataEvent = nullptr;
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // A closed table has no rows.
    if (parent.isValid() || !table_->Active())
        return 0;
    return static_cast<int>(table_->Data().Records.size());
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TableModel::value(int row, const std::string& field) const {
    if (row < 0 || row >= rowCount())
        return {};
    TField* f = table_->FindField(field);
    // A missing field, or one with no field number, reads as null.
    if (!f || f->FieldNo() <= 0)
        return {};
    // Field numbers start at 1 and cells at 0, so field 3 is cell 2. A missing cell is null.
    auto cell = RecordCell(table_->Data().Records[static_cast<size_t>(row)], f->FieldNo() - 1);
    if (!cell)
        return {};
    switch (f->DataType()) {
    case ftInteger:
    case ftAutoInc:
        // Only a 4-byte cell is an integer. Any other size reads as null.
        if (cell->size() == 4) {
            int32_t v;
            std::memcpy(&v, cell->data(), 4); // little-endian hosts only, as the stream form
            return v;
        }
        return {};
    case ftString: {
        std::string_view s = *cell;
        // A single NUL byte stands for the empty string.
        if (s.size() == 1 && s[0] == '\0')
            s = {};
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    default:
        return QString::fromUtf8(cell->data(), static_cast<qsizetype>(cell->size()));
    }
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size()))
        return {};
    if (role == Qt::DisplayRole) {
        const Column& c = columns_[static_cast<size_t>(index.column())];
        const QVariant v = value(index.row(), c.field);
        return v.isValid() ? v : c.whenNull;
    }
    // Colours and fonts come only from rowStyle, and never for the edit role.
    if (rowStyle && role != Qt::EditRole)
        return rowStyle(*this, index.row(), role);
    return {};
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(columns_.size()))
        return columns_[static_cast<size_t>(section)].title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TableModel::dataEvent(int event) {
    // A scroll only moves the cursor, so the rows stay as they are and only the current row is
    // synced.
    if (event != deDataSetScroll) {
        beginResetModel();
        endResetModel();
    }
    syncView();
}

void TableModel::syncView() {
    if (!view_ || syncing_)
        return;
    syncing_ = true;
    // RecNo counts from 1, so RecNo 3 selects row 2. A cursor outside the rows clears the view's
    // current index.
    int row = table_->Active() ? static_cast<int>(table_->RecNo()) - 1 : -1;
    if (row >= 0 && row < rowCount())
        view_->selectionModel()->setCurrentIndex(index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
    else
        view_->selectionModel()->clearCurrentIndex();
    syncing_ = false;
}

void TableModel::BindView(QAbstractItemView* view) {
    view_ = view;
    view->setModel(this);
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // Ignored while syncView sets the row, and while the table is closed or not
                // browsing.
                if (syncing_ || !current.isValid() || !table_->Active() || table_->State() != dsBrowse)
                    return;
                // The cursor moves only when it is elsewhere. syncing_ makes the syncView that the
                // move triggers return without selecting the row again.
                if (table_->RecNo() != current.row() + 1) {
                    syncing_ = true;
                    table_->SetRecNo(current.row() + 1);
                    syncing_ = false;
                }
            });
    syncView();
}
