// The data-aware composite edit, bound through a data source to one field of a dataset, and its lookup
// form: a grid of the records of a second dataset, filtered by the typed text, whose chosen record's
// key goes into the bound field.
#pragma once

#include "DB.h"
#include "QVCommon.h"
#include "udropdown.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QTableView>

#include <memory>
#include <string>
#include <vector>

class QLineEdit;

// A read-only grid of the visible records of a data source's dataset, one column per field name; its
// current row and the dataset's current record follow each other.
class TDBGrid : public QTableView {
    Q_OBJECT
  public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;
    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    // Column field names (an empty or unknown name gives an empty column).
    const std::vector<std::string>& Columns() const;
    void SetColumns(std::vector<std::string> names);
    // Reads the records again.
    void Reload();

  signals:
    void OnDblClick();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;

  private:
    class Model;
    void syncCurrent();
    std::unique_ptr<Model> model_;
    bool syncing_ = false;
};

class Tfdbdropdown : public TQVPickForm {
    Q_OBJECT
  public:
    explicit Tfdbdropdown(QWidget* owner);
    ~Tfdbdropdown() override;

    TQVPanel* QVPanel1;
    TDBGrid* DBGrid1;
    TDataSource* Datasource1;

    void FormShow() override;
    void FormKeyPress(QChar& key) override;
    void FilterRecord(TDataSet& dataSet, bool& accept);
    void Edit1Change();
    void Edit1KeyDown(uint16_t& key) override;
    void DBGrid1KeyDown(uint16_t& key);
    void DBGrid1DblClick();
    void ListKeyDown(uint16_t& key) override { DBGrid1KeyDown(key); }

  private:
    std::unique_ptr<TDataSource> source_;
    bool filterSet_ = false;
};

// A composite edit bound to a field (DataSource, DataField). It shows the field, writes the edited
// value back when the user leaves it or presses Tab, Enter or Escape, keeps a check box in step with a
// boolean or two-valued text field, and in the combo style with all lookup settings opens the lookup
// form on a typed character or the arrow. The creator chooses the style with SetStyle.
class TQVDBGeneralEdit : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVDBGeneralEdit(QWidget* parent = nullptr);
    ~TQVDBGeneralEdit() override;

    TFieldDataLink& DataLink() { return *dataLink_; }
    TDataSource* DataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(TDataSource* source) { dataLink_->SetDataSource(source); }
    std::string DataField() const { return dataLink_->FieldName(); }
    void SetDataField(const std::string& name) { dataLink_->SetFieldName(name); }
    TField* Field() const { return dataLink_->Field(); }

    // Not owned; none again once that dataset is destroyed.
    TDataSet* LookupDataSet() const { return lookupSource_->DataSet(); }
    void SetLookupDataSet(TDataSet* ds) { lookupSource_->SetDataSet(ds); }
    std::string LookupKeyField;
    const std::string& LookupListField() const { return lookupListField_; }
    // Blanks and commas become ";"; also fills LookupColumns when that is empty.
    void SetLookupListField(const std::string& s);
    const std::string& LookupColumns() const { return lookupColumns_; }
    void SetLookupColumns(const std::string& s);
    std::string ValueChecked = "Y";
    std::string ValueUnchecked = "N";

    void BeginFieldEdit();
    // Writes a pending change; raises what the dataset raises (after taking the focus).
    void CommitField();
    void DataChange();
    void UpdateData();

    void InnerDeleteKey(uint16_t& key, Qt::KeyboardModifiers shift) override;
    void SetChecked(bool value) override;
    void DoChange() override;

  signals:
    void OnEmptyLookupKey(TQVControl* Sender);
    // A value the dataset refused when the user left the control or pressed a key; the focus is back
    // in the control. Without a receiver the text is shown in a message box.
    void OnDataError(TQVControl* Sender, const QString& Message);

  protected:
    void KeyDown(uint16_t& key, Qt::KeyboardModifiers shift) override;
    void KeyPress(QChar& key) override;
    void KeyApplied() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    bool bound() const { return dataLink_->DataSource() && !dataLink_->FieldName().empty(); }
    bool lookupReady() const;
    void openLookup(QChar& key);
    void report(const std::exception& e);
    std::unique_ptr<TFieldDataLink> dataLink_;
    std::unique_ptr<TDataSource> lookupSource_;
    std::string lookupListField_;
    std::string lookupColumns_;
    bool displaying_ = false; // the text is being set from the field
    bool commitAfterKey_ = false;
};

// Blanks and commas replaced by ";".
std::string LookupFieldList(std::string s);
