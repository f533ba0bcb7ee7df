/*
 * Implements three linked pieces: a read-only grid that mirrors a dataset's visible records, a
 * lookup pick form built on that grid, and a data-aware edit that binds one field through a data
 * link. The data link calls DataChange to show the field and UpdateData to write it back. Keys
 * start an edit, and Tab, Return, Escape or leaving the control commits it. With a lookup ready, a
 * typed character in combo style opens Tfdbdropdown over the lookup dataset, filters it by the
 * typed text and writes the picked key into the field. The guards reading_, syncing_ and
 * displaying_ stop the dataset, the selection and the control from feeding each other's changes
 * back in a loop.
 */
#include "udbdropdown.h"

#include "udropdown.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QVBoxLayout>

// ---- TDBGrid

class TDBGrid::Model : public QAbstractTableModel {
  public:
    // The private source_ listens to the dataset. A scroll only moves the grid's current row,
    // while any other event except record updates and browse-mode checks rereads all rows. Events
    // raised by Reload's own walk are dropped through reading_, since they would otherwise start a
    // reload from inside the loop.
    explicit Model(TDBGrid* grid) : grid_(grid) {
        source_.OnDataEvent = [this](TDataEvent ev, TField*) {
            if (reading_)
                return;
            if (ev == deDataSetScroll)
                grid_->syncCurrent();
            else if (ev != deUpdateRecord && ev != deCheckBrowseMode)
                Reload();
        };
    }
    // The model never assigns the OnDataEvent of this given source; it hears the dataset through
    // its own source_, which points at the same dataset.
    TDataSource* source = nullptr; // the one followed (the grid's DataSource)
    // Field names in display order. An empty name, or a name that FindField does not find, gives a
    // column of empty cells.
    std::vector<std::string> columns;

    void Follow(TDataSource* s) {
        source = s;
        source_.SetDataSet(s ? s->DataSet() : nullptr);
        Reload();
    }
    TDataSet* DataSet() const { return source ? source->DataSet() : nullptr; }

    // Reads every visible record; the dataset's current record stays.
    void Reload() {
        // Re-pointing source_ on every reload picks up a dataset that was changed on the followed
        // source after Follow.
        source_.SetDataSet(DataSet());
        beginResetModel();
        rows_.clear();
        TDataSet* ds = DataSet();
        // Rows are read only while the dataset is active and browsing; otherwise the model ends up
        // with no rows.
        if (ds && ds->Active() && ds->State() == dsBrowse) {
            reading_ = true;
            // RecNo counts from 1 here, because the grid maps row r to record r+1. A value of 0 or
            // less is not restored, so the dataset is left where the walk ended.
            int64_t keep = ds->RecNo();
            ds->DisableControls();
            // std::exception is caught, so EnableControls and the reset of reading_ still run
            // after a failed walk; the rows read before the failure stay.
            try {
                std::vector<TField*> fields;
                // Fields are resolved once before the walk, one entry per column.
                for (const std::string& c : columns)
                    fields.push_back(c.empty() ? nullptr : ds->FindField(c));
                for (ds->First(); !ds->Eof(); ds->Next()) {
                    std::vector<QString> row;
                    for (TField* f : fields)
                        row.push_back(f ? QString::fromStdString(f->AsString()) : QString());
                    rows_.push_back(std::move(row));
                }
                if (keep > 0)
                    ds->SetRecNo(keep);
            } catch (const std::exception&) {
                // a record that cannot be shown ends the list
            }
            ds->EnableControls();
            reading_ = false;
        }
        endResetModel();
        // A model reset drops the selection, so the current row is set again from the restored
        // record.
        grid_->syncCurrent();
    }

    // The table is flat: any valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    // Only display text is served. An index past rows_ or columns yields an empty QVariant.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
            index.column() >= columnCount())
            return {};
        return rows_[index.row()][index.column()];
    }
    // The horizontal header shows the column's field name; the vertical header is hidden.
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole || o != Qt::Horizontal || section >= columnCount())
            return {};
        return QString::fromStdString(columns[section]);
    }

  private:
    TDBGrid* grid_;
    TDataSource source_; // hears the dataset's events
    std::vector<std::vector<QString>> rows_;
    bool reading_ = false;
};

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(std::make_unique<Model>(this)) {
    setModel(model_.get());
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionsMovable(true); // columns move and resize by their headers
    // When the selection moves, the dataset moves to the same record, so row 0 goes to RecNo 1.
    // syncing_ stops the resulting scroll event from reaching syncCurrent and setting the
    // selection back. If the move fails, the error is swallowed.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
        TDataSet* ds = model_->DataSet();
        if (syncing_ || !ds || !cur.isValid() || !ds->Active())
            return;
        syncing_ = true;
        try {
            ds->SetRecNo(cur.row() + 1);
        } catch (const std::exception&) {
        }
        syncing_ = false;
    });
}

TDBGrid::~TDBGrid() {
    // Detaches the view from the model while model_ still exists, because model_ is destroyed
    // before the QTableView base.
    setModel(nullptr);
}

TDataSource* TDBGrid::DataSource() const {
    return model_->source;
}

void TDBGrid::SetDataSource(TDataSource* source) {
    model_->Follow(source);
}

const std::vector<std::string>& TDBGrid::Columns() const {
    return model_->columns;
}

// Changing the columns rereads every row.
void TDBGrid::SetColumns(std::vector<std::string> names) {
    model_->columns = std::move(names);
    model_->Reload();
}

void TDBGrid::Reload() {
    model_->Reload();
}

// Maps the dataset's record to a row, so RecNo 3 selects row 2. An inactive dataset or a record
// outside the rows clears the current index. syncing_ keeps the currentRowChanged handler from
// writing RecNo back.
void TDBGrid::syncCurrent() {
    if (syncing_)
        return;
    TDataSet* ds = model_->DataSet();
    syncing_ = true;
    int row = ds && ds->Active() ? static_cast<int>(ds->RecNo()) - 1 : -1;
    if (row >= 0 && row < model_->rowCount())
        selectionModel()->setCurrentIndex(model_->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selectionModel()->clearCurrentIndex();
    syncing_ = false;
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    // The base handling runs before OnDblClick is emitted. The pick form closes with result 1 on
    // that signal.
    QTableView::mouseDoubleClickEvent(e);
    emit OnDblClick();
}

// ---- Tfdbdropdown

Tfdbdropdown::Tfdbdropdown(QWidget* owner)
    : TQVPickForm(owner, "fdbdropdown"), source_(std::make_unique<TDataSource>()) {
    // The grid fills the form's list area and follows the form's own data source, which openLookup
    // points at the lookup dataset. The event filter routes the grid's events through this form.
    Datasource1 = source_.get();
    QVPanel1 = new TQVPanel(this);
    QVPanel1->setObjectName("QVPanel1");
    DBGrid1 = new TDBGrid(QVPanel1);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->setFrameShape(QFrame::NoFrame);
    SetControlAlign(DBGrid1, alClient);
    DBGrid1->SetDataSource(Datasource1);
    SetList(QVPanel1);
    DBGrid1->installEventFilter(this);
    setTabOrder(Edit1, DBGrid1);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(DBGrid1, &TDBGrid::OnDblClick, this, [this] { DBGrid1DblClick(); });
}

// filterSet_ is set only by FormShow, so a form that was never shown leaves the dataset's filter
// untouched.
Tfdbdropdown::~Tfdbdropdown() {
    // The dataset outlives the form: it must not keep calling the form's filter.
    if (TDataSet* ds = Datasource1->DataSet(); ds && filterSet_) {
        ds->OnFilterRecord = nullptr;
        ds->SetFiltered(false);
    }
}

// With no dataset, no filter is installed.
void Tfdbdropdown::FormShow() {
    TDataSet* ds = Datasource1->DataSet();
    if (!ds)
        return;
    ds->OnFilterRecord = [this](TDataSet& d, bool& accept) { FilterRecord(d, accept); };
    filterSet_ = true;
    ds->SetFiltered(true);
}

// The window title holds the lookup list field name, which openLookup sets. Both sides go through
// AsciiLowerCase, so the text "ab" accepts "cab" and rejects "acb". An empty edit accepts every
// record, and a field that is not found rejects every record.
void Tfdbdropdown::FilterRecord(TDataSet& dataSet, bool& accept) {
    if (Edit1->text().isEmpty()) {
        accept = true;
        return;
    }
    TField* f = dataSet.FindField(windowTitle().toStdString());
    accept =
        f && AsciiLowerCase(QString::fromStdString(f->AsString())).contains(AsciiLowerCase(Edit1->text()));
}

// Return (13) closes with 1 and Escape (27) with 2. openLookup treats only 1 as a pick.
void Tfdbdropdown::FormKeyPress(QChar& key) {
    if (key == QChar(13))
        done(1);
    else if (key == QChar(27))
        done(2);
}

void Tfdbdropdown::Edit1Change() {
    TDataSet* ds = Datasource1->DataSet();
    if (!ds || !ds->Active())
        return;
    // The filter is switched off and on again after each edit, so the records are filtered against
    // the new text before the grid repaints.
    ds->SetFiltered(false);
    ds->SetFiltered(true);
    DBGrid1->viewport()->update();
}

// Up and Down typed in the edit move the lookup record with wrap-around: Down on the last record
// hits Eof and goes to First, and Up on the first hits Bof and goes to Last. The key is zeroed so
// the edit's caret ignores the arrow.
void Tfdbdropdown::Edit1KeyDown(uint16_t& key) {
    if (key != VK_DOWN && key != VK_UP)
        return;
    bool down = key == VK_DOWN;
    key = 0;
    TDataSet* ds = Datasource1->DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty())
        return;
    if (down) {
        ds->Next();
        if (ds->Eof())
            ds->First();
    } else {
        ds->Prior();
        if (ds->Bof())
            ds->Last();
    }
}

// Down on the last record, or Up on the first, sends focus back to Edit1 instead of moving. With 5
// records, RecNo 5 plus Down reaches the edit. Other keys are left to the grid.
void Tfdbdropdown::DBGrid1KeyDown(uint16_t& key) {
    TDataSet* ds = Datasource1->DataSet();
    if (!ds || !ds->Active())
        return;
    bool atEnd = ds->Eof() || ds->RecNo() == ds->RecordCount();
    bool atStart = ds->Bof() || ds->RecNo() <= 1;
    if ((key == VK_DOWN && atEnd) || (key == VK_UP && atStart)) {
        key = 0;
        Edit1->setFocus();
    }
}

void Tfdbdropdown::DBGrid1DblClick() {
    done(1);
}

// ---- TQVDBGeneralEdit

std::string LookupFieldList(std::string s) {
    // Spaces and commas become ';' one for one, so "Name, City" turns into "Name;;City".
    // openLookup then splits this into Name, an empty column and City.
    for (char& ch : s)
        if (ch == ' ' || ch == ',')
            ch = ';';
    return s;
}

TQVDBGeneralEdit::TQVDBGeneralEdit(QWidget* parent)
    : TQVGeneralEdit(parent), dataLink_(std::make_unique<TFieldDataLink>()),
      lookupSource_(std::make_unique<TDataSource>()) {
    // The data link shows the field through DataChange and writes it through UpdateData.
    dataLink_->OnDataChange = [this] { DataChange(); };
    dataLink_->OnUpdateData = [this] { UpdateData(); };
}

TQVDBGeneralEdit::~TQVDBGeneralEdit() {
    // The link, whose callbacks capture this, is destroyed first, while the control's other
    // members still exist.
    dataLink_.reset();
}

void TQVDBGeneralEdit::SetLookupListField(const std::string& s) {
    if (s == lookupListField_)
        return;
    lookupListField_ = LookupFieldList(s);
    // The grid columns default to the list field while none have been set.
    if (lookupColumns_.empty())
        lookupColumns_ = lookupListField_;
}

void TQVDBGeneralEdit::SetLookupColumns(const std::string& s) {
    if (s != lookupColumns_)
        lookupColumns_ = LookupFieldList(s);
}

// All four parts are needed; without them KeyPress treats the control as a plain edit.
bool TQVDBGeneralEdit::lookupReady() const {
    return LookupDataSet() && !LookupKeyField.empty() && !lookupListField_.empty() && !lookupColumns_.empty();
}

void TQVDBGeneralEdit::BeginFieldEdit() {
    TField* f = Field();
    TDataSet* ds = dataLink_->DataSet();
    // A read-only dataset or field is not put into edit mode.
    if (f && ds && ds->CanModify() && !f->ReadOnly)
        dataLink_->Edit();
    // Once editing, the link is marked modified so that a commit writes the field; otherwise the
    // link is Reset.
    if (dataLink_->Editing())
        dataLink_->Modified(true);
    else
        dataLink_->Reset();
}

// Focus returns to the control before the error is rethrown, so the user stays on the failing
// value; callers report it.
void TQVDBGeneralEdit::CommitField() {
    try {
        dataLink_->UpdateRecord();
    } catch (...) {
        setFocus();
        throw;
    }
}

// A receiver of OnDataError takes the message in place of the message box.
void TQVDBGeneralEdit::report(const std::exception& e) {
    setFocus();
    QString text = QString::fromUtf8(e.what());
    if (isSignalConnected(QMetaMethod::fromSignal(&TQVDBGeneralEdit::OnDataError)))
        emit OnDataError(this, text);
    else
        QMessageBox::warning(window(), window()->windowTitle(), text);
}

namespace {
// Numeric field types are right-aligned in geEdit style.
bool rightAligned(TFieldType t) {
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftExtended:
    case ftSingle:
        return true;
    default:
        return false;
    }
}
} // namespace

void TQVDBGeneralEdit::DataChange() {
    TField* f = Field();
    if (!f)
        return;
    // displaying_ marks text set from the field, so DoChange does not treat it as a user edit. It
    // is cleared again before any error is rethrown.
    displaying_ = true;
    try {
        if (Style() == geEdit) {
            SetAlignment(rightAligned(f->DataType()) ? taRightJustify : taLeftJustify);
        }
        if (Style() == geChechBox) {
            // A boolean field gives its value; another field is checked by its text.
            StoreChecked(f->DataType() == ftBoolean ? f->AsBoolean() : f->AsString() == ValueChecked);
        } else if (!LookupDataSet()) {
            SetText(QString::fromStdString(f->AsString()));
        } else {
            // The control shows the list-field value of the lookup record whose key equals this
            // field's value; for example, a field holding 7 shows the lookup row with key 7. The
            // lookup is opened if needed.
            TDataSet* lookup = LookupDataSet();
            if (!lookup->Active())
                lookup->Open();
            Variant v = lookup->Lookup(LookupKeyField, f->AsVariant(), lookupListField_);
            SetText(QString::fromStdString(VarToStr(v)));
        }
    } catch (const std::exception&) {
        displaying_ = false;
        throw;
    }
    displaying_ = false;
}

// Checkbox style stores ValueChecked or ValueUnchecked in a non-boolean field. With a lookup, the
// field receives the key of the lookup dataset's current record rather than the text, which is why
// openLookup resets the link when nothing is picked.
void TQVDBGeneralEdit::UpdateData() {
    TField* f = Field();
    if (!f)
        return;
    if (Style() == geChechBox) {
        if (f->DataType() == ftBoolean)
            f->SetAsBoolean(Checked());
        else
            f->SetAsString(Checked() ? ValueChecked : ValueUnchecked);
    } else if (TDataSet* lookup = LookupDataSet()) {
        TField* key = lookup->FindField(LookupKeyField);
        f->SetAsString(key ? VarToStr(key->AsVariant()) : std::string());
    } else {
        f->SetAsString(Text().toStdString());
    }
}

void TQVDBGeneralEdit::DoChange() {
    TQVGeneralEdit::DoChange();
    // A change that no key announced (a pick, a paste by mouse, an input method) is an edit too.
    if (displaying_ || !bound() || !Field() || dataLink_->Modified() || Style() == geChechBox)
        return;
    // The text is captured first because entering edit mode can redisplay the field over it; if it
    // changed, it is put back.
    QString text = Text();
    displaying_ = true;
    try {
        BeginFieldEdit();
        if (dataLink_->Editing() && Text() != text)
            SetText(text);
    } catch (const std::exception& e) {
        displaying_ = false;
        report(e);
        return;
    }
    displaying_ = false;
}

// Tab, Return and Escape commit before the base handles the key; any other key starts an edit.
// Errors are reported, and the key still reaches the base.
void TQVDBGeneralEdit::KeyDown(uint16_t& key, Qt::KeyboardModifiers shift) {
    try {
        if (key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE)
            CommitField();
        else
            BeginFieldEdit();
    } catch (const std::exception& e) {
        report(e);
    }
    TQVGeneralEdit::KeyDown(key, shift);
}

void TQVDBGeneralEdit::InnerDeleteKey(uint16_t& key, Qt::KeyboardModifiers) {
    if (!bound())
        return;
    try {
        BeginFieldEdit(); // the field cannot change outside edit mode
        if (!dataLink_->Editing()) {
            key = 0; // nothing to delete in a field that cannot change
            return;
        }
        // In combo style, Delete clears both the text and the field. displaying_ keeps DoChange
        // out of the SetText; other styles leave the key to the editor.
        if (Style() == geCombo && Field()) {
            displaying_ = true;
            SetText(QString());
            displaying_ = false;
            Field()->Clear();
        }
    } catch (const std::exception& e) {
        displaying_ = false;
        report(e);
    }
}

// Each toggle is written and committed at once.
void TQVDBGeneralEdit::SetChecked(bool value) {
    try {
        BeginFieldEdit();
        TQVGeneralEdit::SetChecked(value);
        CommitField();
    } catch (const std::exception& e) {
        report(e);
    }
}

void TQVDBGeneralEdit::KeyPress(QChar& key) {
    ushort k = key.unicode();
    // Tab, Return and Escape are left to KeyDown, which commits them.
    if (k == 9 || k == 13 || k == 27)
        return;
    if (!lookupReady()) {
        QPointer<TQVDBGeneralEdit> self(this);
        TQVGeneralEdit::KeyPress(key);
        // The base handling can destroy the control; the QPointer then reads null.
        if (!self)
            return;
        // A field that cannot change takes no typing.
        if (!key.isNull() && bound() && !dataLink_->Editing())
            key = QChar(0);
        // A key the base consumed commits right away. A kept character commits later in
        // KeyApplied, once the editor holds it.
        if (key.isNull()) {
            try {
                CommitField();
            } catch (const std::exception& e) {
                report(e);
            }
        } else {
            commitAfterKey_ = true; // once the editor holds the character
        }
        return;
    }
    // With a lookup ready, only combo style opens the form; other styles skip the base handling.
    if (Style() != geCombo)
        return;
    openLookup(key);
}

void TQVDBGeneralEdit::KeyApplied() {
    if (!commitAfterKey_)
        return;
    // The flag is cleared before committing, so each kept character commits once.
    commitAfterKey_ = false;
    try {
        CommitField();
    } catch (const std::exception& e) {
        report(e);
    }
}

void TQVDBGeneralEdit::openLookup(QChar& key) {
    QPointer<TQVDBGeneralEdit> self(this);
    QPointer<Tfdbdropdown> form = new Tfdbdropdown(this);
    form->Edit1->setFixedHeight(height());
    // Opened from the arrow (no character) the form starts with the control's text.
    form->Edit1->setText(key.isNull() ? Text() : QString(key));
    key = QChar(0);
    form->SetColor(Appearance()->Border().Normal().Color());
    if (QWidget* p = parentWidget())
        form->QVPanel1->Appearance()->Color().SetNormal(
            QColorToColor(p->palette().color(p->backgroundRole())));
    form->setObjectName("frm" + objectName());
    form->setWindowTitle(QString::fromStdString(lookupListField_));
    // The form is placed over the control at the control's screen position, with the same width
    // and a height of 200.
    QPoint p = mapToGlobal(QPoint(0, 0));
    form->setGeometry(p.x(), p.y(), width(), 200);
    TDataSet* lookup = LookupDataSet();
    form->Datasource1->SetDataSet(lookup);
    std::vector<std::string> columns;
    std::string s = lookupColumns_;
    // Splits on ';', so "Name;City" gives Name and City. The last piece is added after the loop,
    // so an empty string gives one empty column.
    for (size_t at; (at = s.find(';')) != std::string::npos; s = s.substr(at + 1))
        columns.push_back(s.substr(0, at));
    columns.push_back(s);
    form->DBGrid1->SetColumns(columns);
    int result = 0;
    std::string picked;
    try {
        // The list starts on the first record. exec blocks until done(1) or done(2).
        if (lookup->Active())
            lookup->First();
        result = form->exec();
        // The key is read before the form is deleted and its filter is switched off. self turns
        // null if the control was destroyed during exec's event loop.
        if (self && result == 1 && LookupDataSet())
            if (TField* keyField = LookupDataSet()->FindField(LookupKeyField))
                picked = VarToStr(keyField->AsVariant());
    } catch (const std::exception& e) {
        if (self)
            report(e);
        result = 0;
    }
    delete form.data(); // switches the lookup's filter off
    if (!self)
        return;
    try {
        // A pick whose key is empty emits OnEmptyLookupKey instead of writing the field.
        if (result == 1 && !picked.empty()) {
            BeginFieldEdit();
            if (Field())
                Field()->SetAsString(picked);
        } else if (result == 1) {
            emit OnEmptyLookupKey(this);
        }
        // Nothing picked: no key of the lookup's current record goes into the field later.
        if (self && result != 1)
            dataLink_->Reset();
    } catch (const std::exception& e) {
        if (self)
            report(e);
    }
    if (self)
        setFocus();
}

bool TQVDBGeneralEdit::eventFilter(QObject* watched, QEvent* e) {
    bool handled = TQVGeneralEdit::eventFilter(watched, e);
    // Focus moving to another widget of the same window, or to none, commits. A popup or a switch
    // of window, such as the lookup form's exec, does not commit.
    if (watched == Editor() && e->type() == QEvent::FocusOut) {
        Qt::FocusReason r = static_cast<QFocusEvent*>(e)->reason();
        QWidget* next = QApplication::focusWidget();
        // Leaving the control for another one of its window (not a menu or another window, such as
        // the lookup form, taking the keyboard for a while).
        if (r != Qt::PopupFocusReason && r != Qt::ActiveWindowFocusReason &&
            (!next || next->window() == window())) {
            try {
                CommitField();
            } catch (const std::exception& ex) {
                report(ex);
            }
        }
    }
    return handled;
}
