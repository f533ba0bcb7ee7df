// A small dataset framework: field definitions, field objects with typed access, a dataset base with
// navigation, editing, states, filtering and locate, and data sources/links that tell views and
// data-aware controls about changes.
//
// A record is one byte string: for every column an i32 length (little-endian) and that many bytes,
// length 0 meaning null. The bytes of a value are its table-stream form (see EncodeValue below), so a
// record store can save and load records almost as they are.
#pragma once

#include "SysUtils.h"
#include "Unicode.h"
#include "Variants.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class EDatabaseError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EDatabaseError"; }
};

// Ordinals are stored in table streams.
enum TFieldType : uint16_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftSingle,
    ftLastFieldType = ftSingle
};
const char* FieldTypeName(TFieldType t); // "String", "Integer" ...

enum TFieldKind : uint16_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

// Field attributes (a set of bits).
enum : uint32_t { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8, faUnNamed = 16, faFixed = 32 };

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TDataEvent {
    deFieldChange,    // a field of the current record changed (Field given)
    deRecordChange,   // the current record changed as a whole
    deDataSetChange,  // the rows changed (insert, delete, post, clear, load)
    deDataSetScroll,  // the current row moved
    deLayoutChange,   // fields or definitions changed
    deUpdateRecord,   // before post: data-aware controls write their values
    deUpdateState,    // the state changed (open, close, edit, insert, browse)
    deCheckBrowseMode // leaving edit mode is near: controls finish editing
};

// Locate options (a set of bits).
enum : uint32_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint32_t;

// Date and time: days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;
constexpr int DateDelta = 693594; // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int MSecsPerDay = 86400000;
// Raise EConvertError "Invalid argument to date encode" / "... time encode" for impossible values.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
// "YYYY-MM-DD", "HH:MM:SS" (DateTimeToStr of Variants.h gives both).
std::string DateToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt);
// Reads the forms above (date, time or both; seconds and ".zzz" optional); EConvertError otherwise.
TDateTime StrToDateTime(std::string_view s);

class TDataSet;
class TFieldDefs;

// ---- Field definitions

class TFieldDef {
  public:
    TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required);

    const std::string& Name() const { return name_; }
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    int Precision() const { return precision_; }
    uint32_t Attributes() const { return attributes_; }
    bool Required() const { return (attributes_ & faRequired) != 0; }
    int FieldNo() const; // 1 for the first definition

    // Each change tells the owning collection (and so the dataset).
    void SetName(std::string name);
    void SetDataType(TFieldType t);
    void SetSize(int size); // kept to 16 bits
    void SetPrecision(int p);
    void SetAttributes(uint32_t a);
    void SetRequired(bool r);

  private:
    friend class TFieldDefs;
    void changed();
    TFieldDefs* owner_;
    std::string name_;
    TFieldType dataType_;
    uint16_t size_ = 0;
    int32_t precision_ = 0;
    uint32_t attributes_ = 0;
};

enum class TCollectionNotification { Changed, Added, Deleted };

class TFieldDefs {
  public:
    TFieldDefs() = default;
    TFieldDefs(const TFieldDefs&) = delete;
    TFieldDefs& operator=(const TFieldDefs&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TFieldDef& operator[](int i) { return *items_.at(i); }
    const TFieldDef& operator[](int i) const { return *items_.at(i); }
    TFieldDef& Items(int i) { return *items_.at(i); }

    TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    // Index of the definition of that name, ASCII case ignored; -1 when there is none.
    int IndexOf(std::string_view name) const;
    TFieldDef* Find(std::string_view name); // nullptr when missing
    void Delete(int index);
    void Clear();
    void Assign(const TFieldDefs& source);

    // Changes between BeginUpdate and EndUpdate are told once, at the end.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    // Set by the owning dataset.
    std::function<void(TCollectionNotification)> OnNotify;

  private:
    friend class TFieldDef;
    void notify(TCollectionNotification n);
    std::vector<std::unique_ptr<TFieldDef>> items_;
    int updateCount_ = 0;
    bool pending_ = false;
};

// ---- Fields

// A field object: one column of the dataset's current record, read and written in typed forms.
// Conversions that are impossible raise EConvertError; writing outside edit or insert state raises
// EDatabaseError "Dataset not in edit or insert mode".
class TField {
  public:
    TField(TDataSet* dataSet, std::string name, TFieldType type, int size = 0, TFieldKind kind = fkData);
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;
    virtual const char* className() const; // "TStringField", "TIntegerField" ...

    TDataSet* DataSet() const { return dataSet_; }
    const std::string& FieldName() const { return name_; }
    TFieldType DataType() const { return dataType_; }
    TFieldKind FieldKind() const { return kind_; }
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }
    int Precision() const { return precision_; }
    void SetPrecision(int p) { precision_ = p; }
    // Column number in the record (1 for the first), 0 when the field has no column.
    int FieldNo() const { return fieldNo_; }
    bool ReadOnly = false;
    bool Required = false;
    bool Visible = true;
    int DisplayWidth = 0;

    bool IsNull() const;
    void Clear(); // set null

    std::string AsString() const; // null gives ""
    void SetAsString(const std::string& v);
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string& v);
    int32_t AsInteger() const; // null gives 0
    void SetAsInteger(int32_t v);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t v);
    double AsFloat() const;
    void SetAsFloat(double v);
    // Currency in units of 1/10000.
    int64_t AsCurrency() const;
    void SetAsCurrency(int64_t units);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime v);
    // Raw bytes: blob and bytes fields give their bytes, others their text.
    std::string AsBytes() const;
    void SetAsBytes(const std::string& v);
    // For variant fields: the stored variant type (0 when null).
    uint16_t VariantType() const;
    // The value as a variant (Null when null); a variant field gives its stored subtype.
    Variant AsVariant() const;
    // Null and Empty clear the field; a variant field stores the subtypes of the table stream
    // (others raise "Variant subtype is not supported: %d").
    void SetAsVariant(const Variant& v);

    // The value's stored bytes (its table-stream form); nullopt when null.
    std::optional<std::string_view> GetData() const;
    // Stores bytes as they are (the caller gives a valid stored form), nullopt sets null.
    void SetData(std::optional<std::string_view> bytes);

    std::function<void(TField&)> OnChange;

  protected:
    // Called after a value was stored through this field.
    virtual void DataChanged() {}

  private:
    friend class TDataSet;
    void store(std::optional<std::string> bytes);
    bool emptyToNull() const;
    TDataSet* dataSet_;
    std::string name_;
    TFieldType dataType_;
    int size_;
    int precision_ = 0;
    TFieldKind kind_;
    int fieldNo_ = 0;
};

class TAutoIncField : public TField {
  public:
    TAutoIncField(TDataSet* dataSet, std::string name, TFieldKind kind = fkData)
        : TField(dataSet, std::move(name), ftAutoInc, 0, kind) {}
    const char* className() const override { return "TAutoIncField"; }
};

// Value forms (the bytes of a non-null value in a record and, with the exceptions noted, in a table
// stream): strings UTF-8 (the empty text is one zero byte); wide strings UTF-16LE (the empty text is two
// zero bytes); integers, booleans (16 bits) and floats little-endian; currency and BCD i64 in units of
// 1/10000; FMTBcd 34 bytes (precision, sign and places, 32 digit nibbles); date and date-time f64
// milliseconds from 0001-01-01 with that day as day 1; time i32 milliseconds since midnight and i32 day
// 693594; bytes exactly Size; var-bytes and blobs their bytes; GUID text and a zero byte (Size + 1);
// variants their data followed by the u16 variant type (the stream's L does not count the type).
// The encoded size a fixed-size type needs, or -1 for variable-size types.
int FixedValueSize(TFieldType type, int size, int precision);

// The stored form, for a field of type toType, of a value stored as fromType (through the typed
// conversions); raises EConvertError/EDatabaseError when it cannot be converted.
std::optional<std::string> ConvertValue(TFieldType fromType, std::optional<std::string_view> bytes,
                                        TFieldType toType, int toSize, int toPrecision,
                                        bool emptyStrToNull = false);

// Record helpers: a record is, per column, i32 length and bytes (see the top of this file).
using TRecordCells = std::vector<std::optional<std::string>>;
std::string EncodeRecord(const TRecordCells& cells);
TRecordCells DecodeRecord(std::string_view record, int columns);
// The bytes of column col (0-based) of a record; nullopt when null or missing.
std::optional<std::string_view> RecordCell(std::string_view record, int col);

// ---- Data sources and links

class TDataSource;

// A link between a data source and a control or view; override what you need.
class TDataLink {
  public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* ds);
    TDataSet* DataSet() const;
    bool Active() const;
    bool Editing() const { return editing_; }
    // Puts the dataset into edit mode; true when it is in edit or insert mode afterwards.
    bool Edit();
    void UpdateRecord(); // asks the link to write its value (UpdateData)

  protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}

  private:
    friend class TDataSource;
    void dataEvent(TDataEvent ev, TField* field);
    void updateState();
    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool updating_ = false;
};

// The link of a data-aware control to one field.
class TFieldDataLink : public TDataLink {
  public:
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    TField* Field() const { return field_; }
    bool Modified() const { return modified_; }
    void Modified(bool m) { modified_ = m; }
    void Reset(); // forget changes and show the field again (OnDataChange)

    std::function<void()> OnDataChange;
    std::function<void()> OnUpdateData;
    std::function<void()> OnEditingChange;
    std::function<void()> OnActiveChange;

  protected:
    void ActiveChanged() override;
    void RecordChanged(TField* field) override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void UpdateData() override;

  private:
    void updateField();
    std::string fieldName_;
    TField* field_ = nullptr;
    bool modified_ = false;
};

// Connects a dataset to links and to plain event handlers (views).
class TDataSource {
  public:
    explicit TDataSource(TDataSet* dataSet = nullptr);
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* ds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool e);
    TDataSetState State() const;

    // Every data event of the dataset (while its controls are enabled), after the links heard it.
    std::function<void(TDataEvent, TField*)> OnDataEvent;
    std::function<void()> OnStateChange;
    std::function<void(TField*)> OnDataChange;

  private:
    friend class TDataSet;
    friend class TDataLink;
    void dataEvent(TDataEvent ev, TField* field);
    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
    bool enabled_ = true;
};

// ---- The dataset

// A dataset over a record store kept by the derived class. Columns are the field definitions; field
// objects are created from them at open unless persistent fields exist.
class TDataSet {
  public:
    explicit TDataSet(std::string name = {});
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;
    virtual const char* className() const { return "TDataSet"; }

    std::string Name;

    // State
    bool Active() const { return state_ != dsInactive; }
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }
    bool Modified() const { return modified_; }
    virtual bool CanModify() const { return Active(); }

    // Definitions and fields; names are compared with ASCII case ignored.
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField* Fields(int i) const { return fields_.at(i).get(); }
    TField* FindField(std::string_view name) const;
    // Raises EDatabaseError "Field 'NAME' not found" (prefixed by "Name: " when the dataset has a name).
    TField* FieldByName(std::string_view name) const;
    // True when the fields were created from the definitions (and are destroyed at close).
    bool DefaultFields() const { return defaultFields_; }
    // Adds a persistent field (owned by the dataset); only while the dataset is closed.
    TField* AddPersistentField(std::unique_ptr<TField> field);
    void DestroyFields();

    // Navigation. Eof: true when the dataset is empty or Next ran past the last record.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const;
    // Visible records (those the filter accepts); 0 when inactive.
    int64_t RecordCount() const;
    // 1-based number of the current record among the visible ones, 0 when there is none.
    int64_t RecNo() const;
    void SetRecNo(int64_t recNo);

    // Editing
    void Edit();
    void Append();
    void Insert();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode(); // posts a pending edit

    // Finds the first visible record whose key fields (names separated by ";") hold the given values;
    // on success it becomes the current record and true is returned. Texts compare exactly (or with
    // loCaseInsensitive / loPartialKey), other values by value; a Null key matches a null field.
    // Several key fields take a variant array or a vector of values.
    bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options = 0);
    bool Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
                TLocateOptions options = 0);
    // The value of resultField in the first record whose key matches exactly (Null when none);
    // the cursor does not move.
    Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultField);

    // Filtering: with Filtered set only records that OnFilterRecord accepts are visible.
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool f);
    std::function<void(TDataSet&, bool& accept)> OnFilterRecord;
    void Refresh(); // re-applies the filter and tells the controls

    // Data-aware controls: while disabled, no data events reach the data sources.
    void DisableControls() { ++disableCount_; }
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Events (each fires only when set).
    std::function<void(TDataSet&)> BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
        BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
        BeforeScroll, AfterScroll, OnNewRecord;

    // Tells the data sources (unless controls are disabled).
    void DataEvent(TDataEvent ev, TField* field = nullptr);

  protected:
    // The record store. Indexes are physical (0 .. StoreCount()-1).
    virtual int64_t StoreCount() const = 0;
    // The view stays valid until the store changes.
    virtual std::string_view StoreRecord(int64_t i) const = 0;
    virtual void StoreSet(int64_t i, std::string record) = 0;
    virtual void StoreInsert(int64_t i, std::string record) = 0;
    virtual void StoreDelete(int64_t i) = 0;

    // Open and close of the store; InternalOpen may raise (the dataset stays inactive).
    virtual void InternalOpen() {}
    virtual void InternalClose() {}
    // After a new record was prepared (before OnNewRecord).
    virtual void DoNewRecord() {}
    // Called after the definitions changed (collection notification).
    virtual void FieldDefsChanged(TCollectionNotification) {}
    virtual std::unique_ptr<TField> CreateField(const TFieldDef& def);
    // True when an empty text assigned to a field is stored as null.
    virtual bool EmptyStrToNull() const { return false; }

    // Places the cursor on physical record i (or none) without events; for derived stores.
    void SetCursor(int64_t physical);
    int64_t Cursor() const { return cur_; }
    // After the store changed behind the dataset's back: cursor to the first record, controls told.
    void Resync();
    void CheckActive() const;
    [[noreturn]] void DatabaseError(const std::string& text) const;
    bool Accepts(int64_t physical) const;
    void BindFields();

    bool loading_ = false; // values go in without checks or events

  private:
    friend class TField;
    friend class TDataSource;
    void openCursor();
    void closeCursor();
    void setState(TDataSetState s);
    void checkCanModify() const;
    void beginInsert(bool append);
    int64_t nextVisible(int64_t from, int step) const;
    const std::optional<std::string>* editCell(int col) const;
    std::optional<std::string_view> readCell(int fieldNo) const;
    void writeCell(TField& field, std::optional<std::string> bytes);
    void afterScroll();
    // Makes record i (a physical index) current, clear of both ends, with the scroll events around it.
    void scrollTo(int64_t i);
    std::vector<TField*> keyFields(std::string_view names) const;
    bool matches(const std::vector<TField*>& keys, const std::vector<Variant>& values,
                 TLocateOptions options) const;
    int64_t find(std::string_view keyFields, const std::vector<Variant>& values, TLocateOptions options);

    TFieldDefs fieldDefs_;
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<TDataSource*> dataSources_;
    TDataSetState state_ = dsInactive;
    bool defaultFields_ = false;
    bool filtered_ = false;
    bool modified_ = false;
    bool eof_ = true;
    bool bof_ = true;
    int64_t cur_ = -1;           // physical index of the current record, -1 for none
    int64_t insertAt_ = -1;      // where an inserted record goes
    TRecordCells buffer_;        // the record being edited or inserted
    mutable int64_t probe_ = -1; // physical record the filter is looking at
    int disableCount_ = 0;
    bool stateChangedWhileDisabled_ = false;
};
