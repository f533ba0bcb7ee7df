// TMemoryTable: a dataset that keeps all of its records in memory and saves them as a table stream.
#pragma once

#include "Classes.h"
#include "DB.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TMemoryTableOption : uint8_t {
    voPersistentData,           // closing keeps the records
    voStored,                   // the Data property is stored with the form
    voSetEmptyStrToNull,        // an empty string assigned to a field is stored as null
    voSkipUnSupportedFieldTypes // copying definitions from a dataset leaves unsupported types out
};

// A set of TMemoryTableOption; the bit number is the ordinal.
class TMemoryTableOptions {
  public:
    constexpr TMemoryTableOptions() = default;
    constexpr TMemoryTableOptions(std::initializer_list<TMemoryTableOption> opts) {
        for (auto o : opts)
            bits_ |= uint8_t(1u << o);
    }
    constexpr bool Contains(TMemoryTableOption o) const { return (bits_ >> o) & 1u; }
    constexpr void Include(TMemoryTableOption o) { bits_ |= uint8_t(1u << o); }
    constexpr void Exclude(TMemoryTableOption o) { bits_ &= uint8_t(~(1u << o)); }
    constexpr uint8_t Value() const { return bits_; }
    constexpr bool operator==(const TMemoryTableOptions&) const = default;

  private:
    uint8_t bits_ = 0;
};

enum TSortType : uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };
enum TTableFileFormat { ffBinary, ffXML };

class TMemoryTable;
namespace table_detail {
class NameSet;
}
using TMemoryTableProgressEvent = std::function<void(TMemoryTable& Sender, int Percent)>;

// Auto-increment integer field whose next value the table keeps.
class TMemoryAutoIncField : public TAutoIncField {
  public:
    TMemoryAutoIncField(TDataSet* dataSet, std::string name, TFieldKind kind = fkData)
        : TAutoIncField(dataSet, std::move(name), kind) {}
    const char* className() const override { return "TMemoryAutoIncField"; }

    int32_t CurrentValue = 1; // what the next new record receives
    int32_t InitialValue() const { return initialValue_; }
    // A different value also sets CurrentValue to it (to 1 for -1).
    void SetInitialValue(int32_t v);
    int32_t Increment = 1;

  protected:
    void DataChanged() override;

  private:
    int32_t initialValue_ = -1;
};

class TMemoryTable;

// A column of the record store: the layout its records have.
struct TMemoryColumn {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
    uint32_t Attributes = 0;
};

// Records kept in large byte blocks with an index of views. A change stores a new copy and repoints its
// entry; the old bytes are garbage until the store is compacted (when garbage outweighs the live bytes).
// Views stay valid until the record changes, Clear, or a change that compacts.
class TRecordStore {
  public:
    TRecordStore() = default;
    TRecordStore(TRecordStore&&) noexcept = default;
    TRecordStore& operator=(TRecordStore&&) noexcept = default;
    TRecordStore(const TRecordStore&) = delete;
    TRecordStore& operator=(const TRecordStore&) = delete;

    size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    std::string_view operator[](size_t i) const { return index_[i]; }
    auto begin() const { return index_.begin(); }
    auto end() const { return index_.end(); }

    void clear();
    // Room for that many more records and bytes without growing in between.
    void reserve(size_t records, size_t bytes);
    void push_back(std::string_view record) { index_.push_back(copy(record)); }
    void insert(size_t i, std::string_view record);
    void set(size_t i, std::string_view record);
    void erase(size_t i);
    // For loaders: a block of the store, and records that view bytes inside such a block.
    char* AddBlock(size_t size);
    void AddView(const char* record, size_t size) {
        index_.emplace_back(record, size);
        live_ += size;
        garbage_ -= size;
    }
    // Compacts when garbage outweighs the live bytes (views of records change).
    void Tidy();
    // Bytes held for live records, and for replaced, removed or unused ones.
    size_t LiveBytes() const { return live_; }
    size_t GarbageBytes() const { return garbage_; }

  private:
    std::string_view copy(std::string_view record);
    char* room(size_t n);
    void maybeCompact();
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::string_view> index_;
    char* free_ = nullptr;
    size_t left_ = 0;      // free bytes at free_
    size_t lastBlock_ = 0; // size of the newest block
    size_t live_ = 0, garbage_ = 0;
};

// The record store of one table.
class TMemoryTableData {
  public:
    explicit TMemoryTableData(TMemoryTable* owner) : owner_(owner) {}
    TMemoryTable* Owner() const { return owner_; }
    std::vector<TMemoryColumn> Columns; // the layout of Records
    TRecordStore Records;               // each in the record form of DB.h
    bool Closed = true;

  private:
    TMemoryTable* owner_;
};

class TMemoryTable : public TDataSet {
  public:
    explicit TMemoryTable(std::string name = {});
    ~TMemoryTable() override;
    const char* className() const override { return "TMemoryTable"; }

    TMemoryTableOptions Options() const { return options_; }
    void SetOptions(TMemoryTableOptions o) { options_ = o; }
    TSortType DefaultSortType = stCaseSensitive;
    bool ReadOnly = false;
    TMemoryTableProgressEvent OnProgress;

    bool CanModify() const override { return Active() && !ReadOnly; }
    void SetActive(bool value) override;

    // Refuses a type the table cannot keep with the unsupported-type error.
    void AddField(const std::string& name, TFieldType type, int size = 0, bool required = false);
    void DeleteField(const std::string& name);
    // Removes every record (cancelling an edit first); definitions and fields stay.
    void Clear();
    void EmptyTable() { Clear(); }
    void DeleteFields();
    // Copies definitions and the visible records of another table.
    void Assign(TMemoryTable& source);
    // Copies definitions and records of any dataset.
    void AssignDataSet(TDataSet& source);

    // Replaces the records (and with LoadFields the definitions) by those of a table stream or an XML
    // rowset read from offset 0. Errors propagate; the records read before them stay.
    void LoadFromStream(TStream& stream, bool LoadFields = true, bool DecodeHTMLEntities = true);
    // Writes the table stream at the stream's position.
    void SaveToStream(TStream& stream, bool StoreFields = true, bool StoreAllData = true);
    void LoadFromFile(const std::string& fileName, bool LoadFields = true, bool DecodeHTMLEntities = true);
    // Writes a temporary file beside the target and renames it over the target; on any failure the
    // old file stays and the error propagates.
    void SaveToFile(const std::string& fileName, bool StoreFields = true, bool StoreAllData = true);

    // Form storage: between BeginFormRead and Loaded, SetActive(true) is remembered (StreamedActive)
    // and the stored Data waits in DataStream.
    void BeginFormRead() { formReading_ = true; }
    void ReadData(TStream& stream);  // the form's "Data" property
    void WriteData(TStream& stream); // what the form stores as "Data" (with voStored)
    void Loaded();
    bool StreamedActive() const { return streamedActive_; }

    bool Loading() const { return loading_; }
    bool ReadingFieldDefs() const { return readingFieldDefs_; }
    int BusyCount() const { return busyCount_; }
    bool CursorOpen() const { return cursorOpen_; }
    bool FieldDefsFromFields() const { return fieldDefsFromFields_; }
    TMemoryTableData& Data() { return *data_; }

    // The text of the unsupported-type error.
    static std::string UnsupportedTypeText();
    static bool IsSupportedType(TFieldType t);

  protected:
    int64_t StoreCount() const override;
    std::string_view StoreRecord(int64_t i) const override;
    void StoreSet(int64_t i, std::string record) override;
    void StoreInsert(int64_t i, std::string record) override;
    void StoreDelete(int64_t i) override;
    void InternalOpen() override;
    void InternalClose() override;
    void DoNewRecord() override;
    void FieldDefsChanged(TCollectionNotification n) override;
    std::unique_ptr<TField> CreateField(const TFieldDef& def) override;
    bool EmptyStrToNull() const override;

  private:
    struct Busy;
    friend class TMemoryAutoIncField;
    void restructure();
    // The columns the field definitions describe.
    std::vector<TMemoryColumn> layout();
    void takeLayout();
    void loadBinary(TStream& stream, bool loadFields);
    void loadXml(TStream& stream, bool loadFields, bool decodeEntities);
    // A definition read from a stream; one whose name repeats an earlier one (ASCII case ignored) is
    // refused, since both would name one column.
    TFieldDef& addReadDef(TFieldDefs& defs, table_detail::NameSet& seen, const std::string& name,
                          TFieldType type, int size, bool required);
    void progress(int percent);
    void fixDefinitions();

    std::unique_ptr<TMemoryTableData> data_;
    TMemoryTableOptions options_{voPersistentData, voStored, voSkipUnSupportedFieldTypes};
    bool streamedActive_ = false;
    bool readingFieldDefs_ = false;
    int busyCount_ = 0;
    TMemoryStream dataStream_;
    bool cursorOpen_ = false;
    bool fieldDefsFromFields_ = false;
    bool formReading_ = false;
    bool restructuring_ = false;
    bool newRecord_ = false;
};
