/*
 * Implements TMemoryTable, a dataset whose records live in data_->Records in the layout described
 * by data_->Columns, together with name-lookup helpers and an auto-increment field that tracks its
 * next value. Opening compares that layout with FieldDefs: with no records the table adopts the
 * new layout, otherwise restructure converts every record to it. FieldDefsChanged repairs the
 * definitions and restructures, but not while readingFieldDefs_ is set or busyCount_ is nonzero.
 * Saving writes a temporary file and renames it over the target. During form reading, activation
 * and stored data wait in streamedActive_ and dataStream_ until Loaded.
 */
#include "MemoryTableDetail.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <tuple>
#include <unistd.h>

namespace table_detail {

// True only for the integer, float, currency and date/time types; strings, BCD, blobs and the rest
// return false.
bool precisionApplies(TFieldType t) {
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

// Only ASCII letters are lowered, so "ID" and "id" collide while other case variants stay
// distinct; returns false when the lowered name was already present.
bool NameSet::insert(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return names_.insert(std::move(key)).second;
}

// The hint is checked first so a correct guess avoids the scan; otherwise the first column
// matching case-insensitively wins, and -1 means no match.
int columnOf(const std::vector<TMemoryColumn>& cols, std::string_view name, size_t hint) {
    if (hint < cols.size() && SameText(cols[hint].Name, name))
        return static_cast<int>(hint);
    for (size_t i = 0; i < cols.size(); ++i)
        if (SameText(cols[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

// The hinted field is tried first; otherwise FindField's pointer decides, converted to bool.
bool hasField(const TDataSet& ds, std::string_view name, int hint) {
    return (hint >= 0 && hint < ds.FieldCount() && SameText(ds.Fields(hint)->FieldName(), name)) ||
           ds.FindField(name);
}

} // namespace table_detail

using namespace table_detail;

// ---- TMemoryAutoIncField

void TMemoryAutoIncField::SetInitialValue(int32_t v) {
    // Reassigning the same start value returns early, so a counter already advanced by use is not
    // reset.
    if (v == initialValue_)
        return;
    initialValue_ = v;
    // -1 means no explicit start, so counting begins at 1.
    CurrentValue = v == -1 ? 1 : v;
}

// Advances CurrentValue past a value written into the field, so the next new record does not
// repeat it. This is skipped while DoNewRecord assigns the value itself (newRecord_), when an
// explicit initial value is set, and for null.
void TMemoryAutoIncField::DataChanged() {
    auto* t = dynamic_cast<TMemoryTable*>(DataSet());
    if (initialValue_ != -1 || (t && t->newRecord_) || IsNull())
        return;
    int64_t v = AsLargeInt();
    // A non-positive Increment is skipped, which also keeps the division below from dividing by
    // zero; a value below CurrentValue needs no change.
    if (Increment <= 0 || CurrentValue > v)
        return;
    // Example: CurrentValue 5, Increment 2, value 8 gives steps (8-5)/2+1 = 2, so CurrentValue
    // becomes 9, the first step past 8. The sum is clamped to INT32_MAX.
    int64_t steps = (v - CurrentValue) / Increment + 1;
    CurrentValue = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, CurrentValue + steps * Increment));
}

// ---- TMemoryTable

TMemoryTable::TMemoryTable(std::string name)
    : TDataSet(std::move(name)), data_(std::make_unique<TMemoryTableData>(this)) {}

TMemoryTable::~TMemoryTable() = default;

std::string TMemoryTable::UnsupportedTypeText() {
    // char(13) is a carriage return that puts the list of types on its own line.
    return std::string("Field type is not supported by TMemoryTable. ") + char(13) +
           "Valid types is String, WideString, Smallint, Integer, Word, Boolean, Largeint, Float, Currency, "
           "Date, Time, DateTime, Blob, Memo, Guid, Bcd, FmtBcd, Bytes, VarBytes, Variant";
}

bool TMemoryTable::IsSupportedType(TFieldType t) {
    switch (t) {
    case ftString:
    case ftWideString:
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftBoolean:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
    case ftVariant:
    case ftGuid:
        return true;
    default:
        return false;
    }
}

// The Store* hooks give TDataSet positional access to the record store; callers must pass an index
// within 0..size-1.
int64_t TMemoryTable::StoreCount() const {
    return static_cast<int64_t>(data_->Records.size());
}
std::string_view TMemoryTable::StoreRecord(int64_t i) const {
    return data_->Records[static_cast<size_t>(i)];
}
void TMemoryTable::StoreSet(int64_t i, std::string record) {
    data_->Records.set(static_cast<size_t>(i), record);
}
void TMemoryTable::StoreInsert(int64_t i, std::string record) {
    data_->Records.insert(static_cast<size_t>(i), record);
}
void TMemoryTable::StoreDelete(int64_t i) {
    data_->Records.erase(static_cast<size_t>(i));
}

// While a form is being read, activation is only remembered, and Loaded applies it after the
// stored data is in place.
void TMemoryTable::SetActive(bool value) {
    if (formReading_) {
        streamedActive_ = value;
        return;
    }
    TDataSet::SetActive(value);
}

// One column per field definition, in definition order.
std::vector<TMemoryColumn> TMemoryTable::layout() {
    std::vector<TMemoryColumn> cols;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef& d = FieldDefs()[i];
        cols.push_back({d.Name(), d.DataType(), d.Size(), d.Precision(), d.Attributes()});
    }
    return cols;
}

void TMemoryTable::takeLayout() {
    data_->Columns = layout();
}

void TMemoryTable::InternalOpen() {
    Busy busy(*this);
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (!IsSupportedType(FieldDefs()[i].DataType()))
            throw EDatabaseError(UnsupportedTypeText());
    // A persistent field reads and writes its column in its own type, so the two must agree.
    for (int i = 0; !DefaultFields() && i < FieldCount(); ++i) {
        const TField* f = Fields(i);
        if (const TFieldDef* d = FieldDefs().Find(f->FieldName()); d && d->DataType() != f->DataType())
            DatabaseError("Type mismatch for field '" + f->FieldName() + "', expecting: " +
                          FieldTypeName(f->DataType()) + " actual: " + FieldTypeName(d->DataType()));
    }
    // Attributes are left out of the comparison, so a change that touches only attributes neither
    // replaces the layout nor converts records.
    bool same = data_->Columns.size() == static_cast<size_t>(FieldDefs().Count());
    for (size_t i = 0; same && i < data_->Columns.size(); ++i) {
        const TFieldDef& d = FieldDefs()[static_cast<int>(i)];
        const TMemoryColumn& c = data_->Columns[i];
        same = c.Name == d.Name() && c.DataType == d.DataType() && c.Size == d.Size() &&
               c.Precision == d.Precision();
    }
    if (!same) {
        // With no records the new layout is taken directly; with records, restructure converts
        // them.
        if (data_->Records.empty())
            takeLayout();
        else
            restructure();
    }
    data_->Closed = false;
    cursorOpen_ = true;
}

void TMemoryTable::InternalClose() {
    Busy busy(*this);
    // Records survive a close when voPersistentData is set, or when restructure closes the table
    // and still needs them to convert.
    if (!options_.Contains(voPersistentData) && !restructuring_)
        data_->Records.clear();
    data_->Closed = true;
    cursorOpen_ = false;
}

std::unique_ptr<TField> TMemoryTable::CreateField(const TFieldDef& def) {
    // Auto-increment definitions get a TMemoryAutoIncField so the table can hand out CurrentValue;
    // every other type uses the base field.
    if (def.DataType() != ftAutoInc)
        return TDataSet::CreateField(def);
    auto f = std::make_unique<TMemoryAutoIncField>(this, def.Name());
    f->SetSize(def.Size());
    f->SetPrecision(def.Precision());
    f->Required = def.Required();
    f->ReadOnly = (def.Attributes() & faReadonly) != 0;
    return f;
}

void TMemoryTable::DoNewRecord() {
    // Records being loaded keep their stored values and do not consume counter values.
    if (loading_)
        return;
    // newRecord_ stops DataChanged from re-advancing CurrentValue for the value assigned here. The
    // catch clears it again, so a failed assignment does not leave DataChanged disabled.
    newRecord_ = true;
    try {
        for (int i = 0; i < FieldCount(); ++i)
            if (auto* f = dynamic_cast<TMemoryAutoIncField*>(Fields(i)); f && f->FieldNo() > 0) {
                f->SetAsInteger(f->CurrentValue);
                f->CurrentValue += f->Increment;
            }
    } catch (...) {
        newRecord_ = false;
        throw;
    }
    newRecord_ = false;
}

bool TMemoryTable::EmptyStrToNull() const {
    return options_.Contains(voSetEmptyStrToNull);
}

TFieldDef& TMemoryTable::addReadDef(TFieldDefs& defs, NameSet& seen, const std::string& name, TFieldType type,
                                    int size, bool required) {
    // Example: after "Name", a later "NAME" is refused.
    if (!seen.insert(name))
        DatabaseError("Duplicate field name '" + name + "'");
    // a GUID column always holds the 38-character text, also in what a failed load leaves
    return defs.Add(name, type, type == ftGuid ? 38 : size, required);
}

void TMemoryTable::fixDefinitions() {
    bool saved = readingFieldDefs_;
    // Setting readingFieldDefs_ keeps these edits from re-entering FieldDefsChanged; restoring the
    // saved value leaves an outer caller's setting intact.
    readingFieldDefs_ = true;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        TFieldDef& d = FieldDefs()[i];
        if (d.DataType() == ftUnknown) {
            // An untyped definition becomes a 20-character string, and a GUID definition is forced
            // to size 38.
            d.SetDataType(ftString);
            d.SetSize(20);
        }
        if (d.DataType() == ftGuid && d.Size() != 38)
            d.SetSize(38);
    }
    readingFieldDefs_ = saved;
}

void TMemoryTable::FieldDefsChanged(TCollectionNotification) {
    // Set during loads and bulk clears, where the caller sets the layout itself.
    if (readingFieldDefs_)
        return;
    if (Active())
        fieldDefsFromFields_ = false;
    fixDefinitions();
    // While busyCount_ is nonzero, restructuring is left to the open or load in progress.
    if (busyCount_ == 0)
        restructure();
}

// Keeps the records across a change of definitions: values move to the new layout by column name and
// are converted when the type changed (a value that does not convert becomes null). The new layout and
// records are made aside and replace the old ones at the end, so a failure keeps the old ones.
void TMemoryTable::restructure() {
    Busy busy(*this);
    bool wasActive = Active();
    DisableControls();
    try {
        if (wasActive) {
            // Cancel drops an unposted edit before closing. restructuring_ makes InternalClose
            // keep the records this method still reads.
            Cancel();
            restructuring_ = true;
            TDataSet::SetActive(false);
            restructuring_ = false;
        }
        // old refers to the live columns, which stay unchanged until the swap below.
        const std::vector<TMemoryColumn>& old = data_->Columns;
        std::vector<TMemoryColumn> cols = layout();
        TRecordStore records;
        if (!data_->Records.empty()) {
            // from[i] is the first old column whose name matches new column i, ignoring case; -1
            // marks a new column whose cells stay null.
            std::vector<int> from(cols.size(), -1);
            for (size_t i = 0; i < cols.size(); ++i)
                for (size_t j = 0; j < old.size(); ++j)
                    if (SameText(old[j].Name, cols[i].Name)) {
                        from[i] = static_cast<int>(j);
                        break;
                    }
            records.reserve(data_->Records.size(), 0);
            for (std::string_view rec : data_->Records) {
                TRecordCells cells(cols.size());
                for (size_t i = 0; i < cols.size(); ++i) {
                    if (from[i] < 0)
                        continue;
                    const TMemoryColumn& o = old[from[i]];
                    auto cell = RecordCell(rec, from[i]);
                    // A null cell stays null.
                    if (!cell)
                        continue;
                    try {
                        cells[i] =
                            ConvertValue(o.DataType, cell, cols[i].DataType, cols[i].Size, cols[i].Precision);
                    } catch (const std::bad_alloc&) {
                        // A conversion failure leaves the cell null, but running out of memory
                        // aborts the whole restructure.
                        throw; // no conversion failure: the restructure fails
                    } catch (const std::exception&) {
                    }
                }
                records.push_back(EncodeRecord(cells));
            }
        }
        // The swap comes only after every record is converted. A failure before it keeps the old
        // columns and records, but a table that was active is left closed.
        data_->Columns.swap(cols);
        std::swap(data_->Records, records);
        if (wasActive)
            TDataSet::SetActive(true);
    } catch (...) {
        restructuring_ = false;
        EnableControls();
        throw;
    }
    EnableControls();
}

void TMemoryTable::AddField(const std::string& name, TFieldType type, int size, bool required) {
    if (!IsSupportedType(type))
        throw EDatabaseError(UnsupportedTypeText());
    FieldDefs().Add(name, type, size, required);
}

void TMemoryTable::DeleteField(const std::string& name) {
    int i = FieldDefs().IndexOf(name);
    if (i < 0)
        DatabaseError("Field '" + name + "' not found");
    FieldDefs().Delete(i);
}

void TMemoryTable::Clear() {
    // An unposted edit is cancelled first so it is not posted into the emptied store; Resync
    // refreshes the open cursor.
    if (State() == dsEdit || State() == dsInsert)
        Cancel();
    data_->Records.clear();
    if (Active())
        Resync();
}

void TMemoryTable::DeleteFields() {
    Clear();
    bool wasActive = Active();
    if (wasActive)
        TDataSet::SetActive(false);
    DestroyFields();
    // Setting readingFieldDefs_ keeps the clear from triggering a restructure; takeLayout then
    // empties the columns to match.
    readingFieldDefs_ = true;
    FieldDefs().Clear();
    readingFieldDefs_ = false;
    takeLayout();
    if (wasActive)
        TDataSet::SetActive(true);
}

void TMemoryTable::progress(int p) {
    if (OnProgress)
        OnProgress(*this, p);
}

// ---- files

void TMemoryTable::LoadFromFile(const std::string& fileName, bool LoadFields, bool DecodeHTMLEntities) {
    // The whole load goes through LoadFromStream with the same flags.
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f, LoadFields, DecodeHTMLEntities);
}

void TMemoryTable::SaveToFile(const std::string& fileName, bool StoreFields, bool StoreAllData) {
    // Made in memory and written in one piece: a file system takes one large write far faster than
    // many small ones.
    TMemoryStream bytes;
    SaveToStream(bytes, StoreFields, StoreAllData);
    std::string tmp;
    try {
        {
            // The temporary file sits beside the target so the rename stays on one file system.
            // The inner block closes it after fsync has flushed it, before the rename replaces the
            // old file.
            auto f = TFileStream::CreateBeside(fileName);
            tmp = f->FileName();
            bytes.SaveToStream(*f);
            if (::fsync(f->Handle()) != 0)
                throw EWriteError("Stream write error");
        }
        if (std::rename(tmp.c_str(), fileName.c_str()) != 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    } catch (...) {
        // An empty tmp means the temporary file was never created, so there is nothing to remove.
        if (!tmp.empty())
            std::remove(tmp.c_str());
        throw;
    }
}

// ---- copying

void TMemoryTable::Assign(TMemoryTable& source) {
    TMemoryStream m;
    // A round trip through the table stream with StoreAllData false, then loaded with definitions.
    source.SaveToStream(m, true, false);
    LoadFromStream(m, true, true);
    fieldDefsFromFields_ = source.fieldDefsFromFields_;
}

void TMemoryTable::AssignDataSet(TDataSet& source) {
    bool wasActive = Active();
    TDataSet::SetActive(false);
    Clear();
    DeleteFields();
    FieldDefs().BeginUpdate();
    try {
        for (int i = 0; i < source.FieldCount(); ++i) {
            TField* f = source.Fields(i);
            // Oracle blob and clob types are mapped to Blob and Memo.
            TFieldType t = f->DataType() == ftOraBlob   ? ftBlob
                           : f->DataType() == ftOraClob ? ftMemo
                                                        : f->DataType();
            if (!IsSupportedType(t)) {
                if (options_.Contains(voSkipUnSupportedFieldTypes))
                    continue;
                throw EDatabaseError(UnsupportedTypeText());
            }
            TFieldDef& d = FieldDefs().Add(f->FieldName(), t, f->Size(), f->Required);
            uint32_t attr = d.Attributes();
            // A read-only table marks every copied definition faReadonly.
            if (ReadOnly)
                attr |= faReadonly;
            if (const TFieldDef* sd = source.FieldDefs().IndexOf(f->FieldName()) >= 0
                                          ? &source.FieldDefs()[source.FieldDefs().IndexOf(f->FieldName())]
                                          : nullptr;
                sd && (sd->Attributes() & faFixed))
                attr |= faFixed;
            d.SetAttributes(attr);
            // Precision is copied for every type except Largeint and Smallint, which keep the
            // definition's default.
            if (t == ftBCD)
                d.SetPrecision(f->Precision());
            else if (t != ftLargeint && t != ftSmallint)
                d.SetPrecision(f->Precision());
        }
    } catch (...) {
        FieldDefs().EndUpdate();
        throw;
    }
    FieldDefs().EndUpdate();
    if (source.Active()) {
        DisableControls();
        source.DisableControls();
        // The source's position is saved so restore can return to it.
        int64_t mark = source.RecNo();
        std::vector<std::pair<bool, bool>> flags;
        // Gives the fields back their flags and the source its place and controls.
        auto restore = [&] {
            for (size_t i = 0; i < flags.size(); ++i)
                std::tie(Fields(i)->ReadOnly, Fields(i)->Required) = flags[i];
            if (mark > 0)
                source.SetRecNo(mark);
            source.EnableControls();
            EnableControls();
        };
        try {
            source.First();
            TDataSet::SetActive(true);
            std::vector<TField*> from;
            for (int i = 0; i < FieldCount(); ++i) {
                // Each field's ReadOnly and Required flags are saved and cleared, so values can be
                // written and records posted with empty required fields.
                flags.emplace_back(Fields(i)->ReadOnly, Fields(i)->Required);
                Fields(i)->ReadOnly = Fields(i)->Required = false;
                from.push_back(source.FieldByName(Fields(i)->FieldName()));
            }
            while (!source.Eof()) {
                Append();
                for (int i = 0; i < FieldCount(); ++i) {
                    TField* s = from[i];
                    TField* d = Fields(i);
                    if (s->IsNull())
                        continue;
                    TFieldType dt = d->DataType();
                    // Largeint goes through AsLargeInt; Time and the byte types go through their
                    // text form; everything else goes through ConvertValue, which honours
                    // voSetEmptyStrToNull.
                    if (dt == ftLargeint)
                        d->SetAsLargeInt(s->AsLargeInt());
                    else if (dt == ftTime || dt == ftBytes || dt == ftVarBytes)
                        d->SetAsString(s->AsString());
                    else
                        d->SetData(ConvertValue(s->DataType(), s->GetData(), dt, d->Size(), d->Precision(),
                                                EmptyStrToNull()));
                }
                Post();
                source.Next();
            }
        } catch (...) {
            // On failure the half-filled appended record is cancelled before the flags and the
            // source are restored.
            if (Active()) {
                Cancel();
                First();
            }
            restore();
            throw;
        }
        First();
        restore();
    }
    // Returns this table to the activity it had before the copy.
    TDataSet::SetActive(wasActive);
}

// ---- form storage

void TMemoryTable::ReadData(TStream& stream) {
    // Without voStored the form's data is ignored. Otherwise the rest of the stream is kept in
    // dataStream_ until Loaded.
    if (!options_.Contains(voStored))
        return;
    dataStream_.Clear();
    int64_t left = stream.Size() - stream.Position();
    if (left > 0)
        dataStream_.CopyFrom(stream, left);
}

void TMemoryTable::WriteData(TStream& stream) {
    if (options_.Contains(voStored))
        SaveToStream(stream, false, true);
}

void TMemoryTable::Loaded() {
    // formReading_ is cleared first so the SetActive below takes effect instead of being deferred
    // again.
    formReading_ = false;
    try {
        dataStream_.SetPosition(0);
        // Only records are loaded here; the definitions come from the form.
        if (dataStream_.Size() > 0)
            LoadFromStream(dataStream_, false, true);
        dataStream_.Clear();
        if (streamedActive_)
            TDataSet::SetActive(true);
    } catch (...) {
        // On failure the buffered data and the remembered activation are dropped, so a later
        // Loaded does not retry them.
        dataStream_.Clear();
        streamedActive_ = false;
        throw;
    }
    streamedActive_ = false;
}
