/*
 * Implements a dataset cursor over encoded records reached through StoreCount, StoreRecord,
 * StoreInsert, StoreSet and StoreDelete. cur_ is a physical record index or -1; with a filter on,
 * nextVisible skips records OnFilterRecord rejects, and counts include only accepted ones. Edit
 * decodes a record into buffer_, field writes change that buffer, and Post encodes it back. While
 * probe_ is set, field reads come from that record instead, which lets filters, Locate and Lookup
 * test records without moving the cursor. Changes are announced to data sources through DataEvent.
 */
#include "DBConversions.h"

#include <algorithm>

using namespace db_detail;

// ---- TDataSet

TDataSet::TDataSet(std::string name) : Name(std::move(name)) {
    fieldDefs_.OnNotify = [this](TCollectionNotification n) { FieldDefsChanged(n); };
}

TDataSet::~TDataSet() {
    // Iterates a copy, so a source detaching itself cannot disturb the loop.
    for (auto* s : std::vector<TDataSource*>(dataSources_))
        s->SetDataSet(nullptr);
}

void TDataSet::DatabaseError(const std::string& text) const {
    // A set name prefixes the message, followed by ": ".
    throw EDatabaseError(Name.empty() ? text : Name + ": " + text);
}

void TDataSet::CheckActive() const {
    if (!Active())
        DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::checkCanModify() const {
    if (!CanModify())
        DatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::DataEvent(TDataEvent ev, TField* field) {
    // While controls are disabled events are dropped; only a state change is remembered, for
    // EnableControls to send.
    if (disableCount_ > 0) {
        if (ev == deUpdateState)
            stateChangedWhileDisabled_ = true;
        return;
    }
    for (auto* s : std::vector<TDataSource*>(dataSources_))
        s->dataEvent(ev, field);
}

void TDataSet::EnableControls() {
    // Nested disables need as many enables, and an extra enable is ignored; the last sends the
    // remembered state change, then a full change.
    if (disableCount_ == 0 || --disableCount_ > 0)
        return;
    if (stateChangedWhileDisabled_) {
        stateChangedWhileDisabled_ = false;
        DataEvent(deUpdateState);
    }
    DataEvent(deDataSetChange);
}

void TDataSet::setState(TDataSetState s) {
    if (s == state_)
        return;
    // A new state clears modified_; the same state does nothing.
    state_ = s;
    modified_ = false;
    DataEvent(deUpdateState);
}

TField* TDataSet::FindField(std::string_view name) const {
    // Names match without regard to case; the first match wins.
    for (auto& f : fields_)
        if (SameText(f->FieldName(), name))
            return f.get();
    return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f)
        DatabaseError("Field '" + std::string(name) + "' not found");
    return f;
}

TField* TDataSet::AddPersistentField(std::unique_ptr<TField> field) {
    if (Active())
        DatabaseError("Cannot perform this operation on an open dataset");
    // Default fields still held are dropped, so fields_ holds only persistent ones.
    if (defaultFields_)
        DestroyFields();
    fields_.push_back(std::move(field));
    return fields_.back().get();
}

void TDataSet::DestroyFields() {
    fields_.clear();
    defaultFields_ = false;
}

std::unique_ptr<TField> TDataSet::CreateField(const TFieldDef& def) {
    std::unique_ptr<TField> f;
    if (def.DataType() == ftAutoInc)
        f = std::make_unique<TAutoIncField>(this, def.Name());
    else
        f = std::make_unique<TField>(this, def.Name(), def.DataType(), def.Size());
    f->SetPrecision(def.Precision());
    f->Required = def.Required();
    f->ReadOnly = (def.Attributes() & faReadonly) != 0;
    return f;
}

void TDataSet::BindFields() {
    for (size_t k = 0; k < fields_.size(); ++k) {
        TField& f = *fields_[k];
        // fields made from the definitions stand in their order: one step a field
        const int at = static_cast<int>(k);
        bool here = at < fieldDefs_.Count() && SameText(fieldDefs_[at].Name(), f.FieldName());
        // fieldNo_ is 1-based. Defs A, B, C and fields A, C: A matches at 0 and gets 1; C sees B
        // at 1, searches, and gets 3.
        f.fieldNo_ = (here ? at : fieldDefs_.IndexOf(f.FieldName())) + 1;
    }
}

void TDataSet::openCursor() {
    bool created = false;
    // With no fields, a default field per definition is made and flagged so closing destroys it;
    // persistent fields are kept.
    if (fields_.empty()) {
        for (int i = 0; i < fieldDefs_.Count(); ++i)
            fields_.push_back(CreateField(fieldDefs_[i]));
        defaultFields_ = true;
        created = true;
    }
    try {
        InternalOpen();
    } catch (...) {
        // A failed open drops the fields it made.
        if (created)
            DestroyFields();
        throw;
    }
    BindFields();
}

void TDataSet::closeCursor() {
    InternalClose();
    // Column 0 makes a closed field read null.
    for (auto& f : fields_)
        f->fieldNo_ = 0;
    if (defaultFields_)
        DestroyFields();
}

void TDataSet::SetActive(bool value) {
    if (value == Active())
        return;
    if (value) {
        if (BeforeOpen)
            BeforeOpen(*this);
        openCursor();
        state_ = dsBrowse;
        modified_ = false;
        // The cursor starts at the first accepted record; AfterScroll runs only when there is one.
        cur_ = nextVisible(0, 1);
        bof_ = true;
        eof_ = cur_ < 0;
        DataEvent(deUpdateState);
        if (AfterOpen)
            AfterOpen(*this);
        if (!eof_ && AfterScroll)
            AfterScroll(*this);
    } else {
        if (BeforeClose)
            BeforeClose(*this);
        // A pending edit is discarded, not posted.
        buffer_.clear();
        state_ = dsInactive;
        closeCursor();
        cur_ = -1;
        eof_ = bof_ = true;
        modified_ = false;
        DataEvent(deUpdateState);
        if (AfterClose)
            AfterClose(*this);
    }
}

bool TDataSet::Accepts(int64_t physical) const {
    if (!filtered_ || !OnFilterRecord)
        return true;
    // Saved and restored, also on an exception, so a probe in progress is back afterwards.
    int64_t saved = probe_;
    probe_ = physical;
    bool accept = true;
    try {
        // During the handler, field reads return the probed record.
        OnFilterRecord(const_cast<TDataSet&>(*this), accept);
    } catch (...) {
        probe_ = saved;
        throw;
    }
    probe_ = saved;
    return accept;
}

int64_t TDataSet::nextVisible(int64_t from, int step) const {
    int64_t n = StoreCount();
    // Returns the first accepted index stepping from from, or -1; a start outside the store gives
    // -1 at once.
    for (int64_t i = from; i >= 0 && i < n; i += step)
        if (Accepts(i))
            return i;
    return -1;
}

void TDataSet::afterScroll() {
    if (AfterScroll)
        AfterScroll(*this);
    DataEvent(deDataSetScroll);
}

void TDataSet::scrollTo(int64_t i) {
    if (BeforeScroll)
        BeforeScroll(*this);
    cur_ = i;
    bof_ = eof_ = false;
    afterScroll();
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(*this);
    cur_ = nextVisible(0, 1);
    bof_ = true;
    eof_ = cur_ < 0;
    afterScroll();
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(*this);
    // Searches backward; on an empty set cur_ is -1 and both flags are set.
    cur_ = nextVisible(StoreCount() - 1, -1);
    eof_ = true;
    bof_ = cur_ < 0;
    afterScroll();
}

void TDataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    if (eof_)
        return;
    int64_t n = nextVisible(cur_ + 1, 1);
    // No later accepted record only sets eof_, keeping the cursor and firing no scroll events.
    if (n < 0) {
        eof_ = true;
        return;
    }
    scrollTo(n);
}

void TDataSet::Prior() {
    CheckActive();
    CheckBrowseMode();
    if (bof_)
        return;
    // With no current record Prior only sets bof_.
    int64_t n = cur_ < 0 ? -1 : nextVisible(cur_ - 1, -1);
    if (n < 0) {
        bof_ = true;
        return;
    }
    scrollTo(n);
}

int TDataSet::MoveBy(int distance) {
    int moved = 0;
    while (distance > 0 && !eof_) {
        int64_t before = cur_;
        Next();
        // An unchanged cursor means an end was hit. From the first of 3 records, MoveBy(5) returns
        // 2.
        if (cur_ == before)
            break;
        ++moved;
        --distance;
    }
    while (distance < 0 && !bof_) {
        int64_t before = cur_;
        Prior();
        if (cur_ == before)
            break;
        --moved;
        ++distance;
    }
    return moved;
}

bool TDataSet::IsEmpty() const {
    // A closed dataset counts as empty.
    return !Active() || nextVisible(0, 1) < 0;
}

int64_t TDataSet::RecordCount() const {
    if (!Active())
        return 0;
    // With a filter every record is tested, calling the handler once each.
    if (!filtered_ || !OnFilterRecord)
        return StoreCount();
    int64_t n = 0;
    for (int64_t i = 0; i < StoreCount(); ++i)
        if (Accepts(i))
            ++n;
    return n;
}

int64_t TDataSet::RecNo() const {
    // With a filter counts accepted records up to cur_: records 0 and 2 accepted, cur_ 2, RecNo 2.
    if (!Active() || cur_ < 0 || state_ == dsInsert)
        return 0;
    if (!filtered_ || !OnFilterRecord)
        return cur_ + 1;
    int64_t n = 0;
    for (int64_t i = 0; i <= cur_; ++i)
        if (Accepts(i))
            ++n;
    return n;
}

void TDataSet::SetRecNo(int64_t recNo) {
    CheckActive();
    CheckBrowseMode();
    int64_t n = 0;
    // A recNo below 1 or beyond the count leaves the cursor unmoved.
    for (int64_t i = nextVisible(0, 1); i >= 0; i = nextVisible(i + 1, 1))
        if (++n == recNo) {
            scrollTo(i);
            return;
        }
}

void TDataSet::SetCursor(int64_t physical) {
    cur_ = physical;
    // No events and no filter check; a negative value marks both ends.
    bof_ = eof_ = physical < 0;
}

void TDataSet::Resync() {
    if (!Active())
        return;
    cur_ = nextVisible(0, 1);
    bof_ = true;
    eof_ = cur_ < 0;
    DataEvent(deDataSetChange);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    // Data sources hear deCheckBrowseMode before a pending edit or insert is posted.
    DataEvent(deCheckBrowseMode);
    if (state_ == dsEdit || state_ == dsInsert)
        Post();
}

void TDataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    CheckActive();
    // With no current record, Edit starts an insert.
    if (cur_ < 0 || IsEmpty()) {
        Insert();
        return;
    }
    checkCanModify();
    if (BeforeEdit)
        BeforeEdit(*this);
    // One cell per definition; changes go to this copy until Post.
    buffer_ = DecodeRecord(StoreRecord(cur_), fieldDefs_.Count());
    setState(dsEdit);
    DataEvent(deRecordChange);
    if (AfterEdit)
        AfterEdit(*this);
}

void TDataSet::beginInsert(bool append) {
    CheckBrowseMode();
    checkCanModify();
    if (BeforeInsert)
        BeforeInsert(*this);
    buffer_.assign(fieldDefs_.Count(), std::nullopt);
    // Append, or no current record, inserts at the end; Insert puts the record at the cursor's
    // index.
    insertAt_ = append || cur_ < 0 ? StoreCount() : cur_;
    setState(dsInsert);
    DoNewRecord();
    if (OnNewRecord)
        OnNewRecord(*this);
    // Cleared after DoNewRecord and OnNewRecord, so defaults they set do not count as changes.
    modified_ = false;
    DataEvent(deDataSetChange);
    if (AfterInsert)
        AfterInsert(*this);
}

void TDataSet::Append() {
    beginInsert(true);
}
void TDataSet::Insert() {
    beginInsert(false);
}

void TDataSet::Post() {
    if (state_ != dsEdit && state_ != dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    DataEvent(deUpdateRecord);
    if (BeforePost)
        BeforePost(*this);
    // Skipped while loading; unbound fields are not checked, and a null bound required field
    // raises before anything is stored.
    if (!loading_)
        for (auto& f : fields_)
            if (f->Required && f->fieldNo_ > 0 && !buffer_[f->fieldNo_ - 1])
                DatabaseError("Field '" + f->FieldName() + "' must have a value");
    std::string rec = EncodeRecord(buffer_);
    if (state_ == dsInsert) {
        StoreInsert(insertAt_, std::move(rec));
        // After an insert the cursor is on the new record.
        cur_ = insertAt_;
    } else {
        StoreSet(cur_, std::move(rec));
    }
    buffer_.clear();
    bof_ = eof_ = false;
    setState(dsBrowse);
    DataEvent(deDataSetChange);
    if (AfterPost)
        AfterPost(*this);
}

void TDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(*this);
    buffer_.clear();
    // A cursor past the store's end is replaced by the first accepted record.
    if (cur_ >= StoreCount())
        cur_ = -1;
    if (cur_ < 0) {
        cur_ = nextVisible(0, 1);
        bof_ = eof_ = cur_ < 0;
    }
    setState(dsBrowse);
    DataEvent(deDataSetChange);
    if (AfterCancel)
        AfterCancel(*this);
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert) {
        // The inserted record is not stored yet, so deleting it cancels.
        Cancel();
        return;
    }
    if (cur_ < 0 || IsEmpty())
        DatabaseError("Cannot perform this operation on an empty dataset");
    checkCanModify();
    DataEvent(deCheckBrowseMode);
    if (BeforeDelete)
        BeforeDelete(*this);
    if (BeforeScroll)
        BeforeScroll(*this);
    buffer_.clear();
    // A pending edit is discarded, not posted: the buffer is cleared and the state set directly.
    state_ = dsBrowse;
    StoreDelete(cur_);
    // The next record now holds cur_'s index; with none accepted, the previous one is taken.
    // Deleting record 2 of 0..2 moves to 1.
    int64_t n = nextVisible(cur_, 1);
    if (n < 0)
        n = nextVisible(cur_ - 1, -1);
    cur_ = n;
    bof_ = eof_ = n < 0;
    modified_ = false;
    DataEvent(deUpdateState);
    DataEvent(deDataSetChange);
    if (AfterDelete)
        AfterDelete(*this);
    if (AfterScroll)
        AfterScroll(*this);
}

const std::optional<std::string>* TDataSet::editCell(int col) const {
    if (col < 0 || col >= static_cast<int>(buffer_.size()))
        return nullptr;
    return &buffer_[col];
}

std::optional<std::string_view> TDataSet::readCell(int fieldNo) const {
    int col = fieldNo - 1;
    if (col < 0)
        return std::nullopt;
    // A probed record first, then the edit buffer, then the current record in browse state;
    // otherwise null.
    if (probe_ >= 0)
        return RecordCell(StoreRecord(probe_), col);
    if (state_ == dsEdit || state_ == dsInsert) {
        auto* c = editCell(col);
        if (!c || !*c)
            return std::nullopt;
        return std::string_view(**c);
    }
    if (state_ == dsBrowse && cur_ >= 0 && cur_ < StoreCount())
        return RecordCell(StoreRecord(cur_), col);
    return std::nullopt;
}

void TDataSet::writeCell(TField& field, std::optional<std::string> bytes) {
    if (state_ != dsEdit && state_ != dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    int col = field.fieldNo_ - 1;
    if (col < 0 || col >= static_cast<int>(buffer_.size()))
        DatabaseError("Field '" + field.FieldName() + "' has no column");
    // Loading may write read-only fields.
    if (field.ReadOnly && !loading_)
        DatabaseError("Field '" + field.FieldName() + "' cannot be modified");
    // A persistent field may differ from its column in size or precision: the record holds the
    // column's form, which is what a save writes and a load expects.
    if (bytes && col < fieldDefs_.Count()) {
        const TFieldDef& def = fieldDefs_[col];
        if (def.DataType() != field.DataType() || def.Size() != field.Size() ||
            def.Precision() != field.Precision())
            bytes = encode(Target{def.DataType(), def.Size(), def.Precision(), field.FieldName()},
                           decode(field.DataType(), *bytes), EmptyStrToNull());
    }
    buffer_[col] = std::move(bytes);
    modified_ = true;
    field.DataChanged();
    if (field.OnChange)
        field.OnChange(field);
    DataEvent(deFieldChange, &field);
}

std::vector<TField*> TDataSet::keyFields(std::string_view names) const {
    std::vector<TField*> keys;
    while (true) {
        auto p = names.find(';');
        // Splits on ';' and trims; empty parts are skipped, so "a; ;b" gives a and b, and an
        // unknown name raises.
        std::string_view n = TrimView(names.substr(0, p));
        if (!n.empty())
            keys.push_back(FieldByName(n));
        if (p == std::string_view::npos)
            break;
        names.remove_prefix(p + 1);
    }
    return keys;
}

bool TDataSet::matches(const std::vector<TField*>& keys, const std::vector<Variant>& values,
                       TLocateOptions options) const {
    for (size_t k = 0; k < keys.size(); ++k) {
        const Variant& want = values[k];
        TField* f = keys[k];
        // A null or empty key value matches only a null field.
        if (want.IsNull() || want.IsEmpty()) {
            if (!f->IsNull())
                return false;
            continue;
        }
        if (f->IsNull())
            return false;
        if (VarIsStr(want)) {
            std::string text = f->AsString(), key = want.AsString();
            std::string_view have = text;
            if (options & loPartialKey)
                have = have.substr(0, std::min(have.size(), key.size()));
            if (options & loCaseInsensitive ? !SameText(have, key) : have != key)
                return false;
            continue;
        }
        try {
            // Other values compare as variants; a comparison that raises counts as no match.
            if (VarCompareValue(f->AsVariant(), want) != vrEqual)
                return false;
        } catch (const Exception&) {
            return false;
        }
    }
    return true;
}

int64_t TDataSet::find(std::string_view keyFieldNames, const std::vector<Variant>& values,
                       TLocateOptions options) {
    CheckBrowseMode();
    auto keys = keyFields(keyFieldNames);
    // Needs at least one key, and as many values as keys.
    if (keys.empty() || keys.size() != values.size())
        DatabaseError("Invalid key values");
    for (int64_t i = nextVisible(0, 1); i >= 0; i = nextVisible(i + 1, 1)) {
        // Each test reads the candidate record; probe_ returns to -1 even on an exception.
        probe_ = i;
        bool hit;
        try {
            hit = matches(keys, values, options);
        } catch (...) {
            probe_ = -1;
            throw;
        }
        probe_ = -1;
        if (hit)
            return i;
    }
    return -1;
}

namespace {
std::vector<Variant> keyList(const Variant& v) {
    std::vector<Variant> r;
    // A one-dimension array, not of bytes, gives a key per element; anything else is one key.
    if (v.IsArray() && !v.IsByteArray() && v.ArrayDimCount() == 1)
        for (int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
            r.push_back(v.ArrayGet(i));
    else
        r.push_back(v);
    return r;
}
} // namespace

bool TDataSet::Locate(std::string_view keyFieldNames, const Variant& keyValues, TLocateOptions options) {
    return Locate(keyFieldNames, keyList(keyValues), options);
}

bool TDataSet::Locate(std::string_view keyFieldNames, const std::vector<Variant>& keyValues,
                      TLocateOptions options) {
    int64_t i = find(keyFieldNames, keyValues, options);
    if (i < 0)
        return false;
    scrollTo(i);
    return true;
}

Variant TDataSet::Lookup(std::string_view keyFieldNames, const Variant& keyValues,
                         std::string_view resultField) {
    TField* result = FieldByName(resultField);
    // Matches exactly and with case, then reads the result from the found record without moving
    // the cursor.
    int64_t i = find(keyFieldNames, keyList(keyValues), 0);
    if (i < 0)
        return Variant::Null();
    probe_ = i;
    Variant r;
    try {
        r = result->AsVariant();
    } catch (...) {
        probe_ = -1;
        throw;
    }
    probe_ = -1;
    return r;
}

void TDataSet::SetFiltered(bool f) {
    if (f == filtered_)
        return;
    // Posts pending changes; the cursor then moves to the first record accepted under the new
    // setting.
    if (Active())
        CheckBrowseMode();
    filtered_ = f;
    if (Active()) {
        cur_ = nextVisible(0, 1);
        bof_ = true;
        eof_ = cur_ < 0;
        DataEvent(deDataSetChange);
    }
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    // The cursor stays unless it no longer points at an accepted record in the store.
    if (cur_ < 0 || cur_ >= StoreCount() || !Accepts(cur_)) {
        cur_ = nextVisible(0, 1);
        bof_ = true;
        eof_ = cur_ < 0;
    }
    DataEvent(deDataSetChange);
}
