/*
 * Exposes an in-memory table to Qt views through rows_, a private copy of its records that only
 * refresh() and a layout change alter. The table's data source reports each event to dataEvent.
 * dataEvent resets the model on a layout change and refreshes on the events that can alter
 * records. It then compares the cursor's row with current_ and emits currentRowChanged when they
 * differ. value() decodes one cell of the copy by its field's type, and data() and rowOf() both
 * read through it.
 */
#include "TableModel.h"

#include "MemoryTable.h"

#include <algorithm>
#include <cstring>

TableModel::TableModel(TMemoryTable* table, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)),
      source_(std::make_unique<TDataSource>(table)) {
    // The field pointer is ignored: every event goes to dataEvent by its kind alone.
    source_->OnDataEvent = [this](TDataEvent ev, TField*) { dataEvent(ev); };
    source_->OnStateChange = [this] { dataEvent(deUpdateState); };
    // The copy is filled first, because CurrentRow returns -1 while rows_ is empty.
    refresh();
    current_ = CurrentRow();
}

TableModel::~TableModel() {
    // source_ is destroyed only after this body runs; with its callbacks cleared, an event it
    // fires meanwhile reaches no half-destroyed model.
    source_->OnDataEvent = nullptr;
    source_->OnStateChange = nullptr;
}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TableModel::value(int row, const std::string& field) const {
    if (row < 0 || row >= rowCount())
        return {};
    TField* f = table_->FindField(field);
    if (!f || f->FieldNo() <= 0)
        return {};
    // FieldNo counts from 1, so field 1 reads cell 0 of the record; a cell that is not there reads
    // as null, which data() replaces by whenNull.
    auto cell = RecordCell(rows_[static_cast<size_t>(row)], f->FieldNo() - 1);
    if (!cell)
        return {};
    switch (f->DataType()) {
    case ftInteger:
    case ftAutoInc:
        // An integer cell of any size other than 4 bytes reads as null.
        if (cell->size() == 4) {
            int32_t v;
            std::memcpy(&v, cell->data(), 4); // little-endian hosts only, as the stream form
            return v;
        }
        return {};
    case ftString: {
        std::string_view s = *cell;
        // A string cell holding a single zero byte shows as empty text.
        if (s.size() == 1 && s[0] == '\0')
            s = {};
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    default:
        // Any other type shows its raw bytes read as UTF-8.
        return QString::fromUtf8(cell->data(), static_cast<qsizetype>(cell->size()));
    }
}

int TableModel::rowOf(const std::string& field, const QString& text) const {
    // A linear scan that compares shown text, so an integer cell of 12 matches "12".
    for (int row = 0; row < rowCount(); ++row)
        if (value(row, field).toString() == text)
            return row;
    return -1;
}

int TableModel::CurrentRow() const {
    if (!table_->Active() || rows_.empty())
        return -1;
    // RecNo counts from 1: record 1 is row 0, and 0 or a number past the copy gives -1.
    const int row = static_cast<int>(table_->RecNo()) - 1;
    return row >= 0 && row < rowCount() ? row : -1;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    // Only the display role is served; every other role reads as invalid.
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size()) || role != Qt::DisplayRole)
        return {};
    const Column& c = columns_[static_cast<size_t>(index.column())];
    const QVariant v = value(index.row(), c.field);
    return v.isValid() ? v : c.whenNull;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(columns_.size()))
        return columns_[static_cast<size_t>(section)].title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TableModel::dataEvent(int event) {
    if (event == deLayoutChange) {
        // Other fields: the records read another way.
        beginResetModel();
        // The old copy is dropped, so the refresh below inserts every record as new instead of
        // comparing records read with the old fields.
        rows_.clear();
        endResetModel();
    }
    // Scrolling, a field change, an updated record and a browse-mode check leave the copy as it
    // is; only the cursor is followed.
    if (event != deDataSetScroll && event != deFieldChange && event != deUpdateRecord &&
        event != deCheckBrowseMode)
        refresh();
    followCursor();
}

void TableModel::followCursor() {
    const int row = CurrentRow();
    // currentRowChanged fires only when the row really differs from the last one told.
    if (row == current_)
        return;
    current_ = row;
    emit currentRowChanged(row);
}

// The rows that differ lie between the longest common head and tail of the shown copy and the
// table: changed in place as far as both have rows there, then inserted or removed. Only those are
// copied, so an event costs no allocation per row of a long table.
void TableModel::refresh() {
    // kNone stands for a closed table, so closing it removes every shown row.
    static const TRecordStore kNone;
    const TRecordStore& now = table_->Active() ? table_->Data().Records : kNone;
    auto same = [&](size_t shown, size_t record) { return now[record] == rows_[shown]; };
    size_t head = 0;
    while (head < rows_.size() && head < now.size() && same(head, head))
        ++head;
    size_t tail = 0;
    // Both bounds leave out the head, so head and tail never overlap. Shown A B C against A B X C:
    // head 2, tail 1 (C), was 0, is 1, so X is inserted as row 2.
    while (tail < rows_.size() - head && tail < now.size() - head &&
           same(rows_.size() - 1 - tail, now.size() - 1 - tail))
        ++tail;
    const int was = static_cast<int>(rows_.size() - head - tail);
    const int is = static_cast<int>(now.size() - head - tail);
    const int first = static_cast<int>(head);
    // Shown rows beyond the common head and tail are changed in place up to the smaller count.
    // With was 3 and is 1, one row changes and the next two are removed.
    const int changed = std::min(was, is);
    if (changed > 0) {
        for (int i = first; i < first + changed; ++i)
            rows_[size_t(i)].assign(now[size_t(i)]);
        // dataChanged covers every column of the changed rows.
        emit dataChanged(index(first, 0), index(first + changed - 1, columnCount() - 1));
    }
    if (is > was) {
        // The begin and end calls must wrap the vector change so that views see the row counts
        // before and after it.
        beginInsertRows({}, first + changed, first + is - 1);
        rows_.insert(rows_.begin() + first + changed, now.begin() + first + changed, now.begin() + first + is);
        endInsertRows();
    } else if (was > is) {
        beginRemoveRows({}, first + changed, first + was - 1);
        rows_.erase(rows_.begin() + first + changed, rows_.begin() + first + was);
        endRemoveRows();
    }
}
