/*
 * Keeps the list of field definitions and the field objects that read and write a dataset's cells.
 * TFieldDefs owns its TFieldDef entries through unique_ptr and reports Added, Changed and Deleted
 * through OnNotify. While updateCount_ is above zero these reports are held back, and EndUpdate
 * sends a single Changed when the count returns to zero. A TField holds no value itself: each
 * getter fetches the cell's bytes with readCell, decodes them for the field's data type and
 * converts the result. Each setter builds a Val, encodes it for the field's type, size and
 * precision, and passes the bytes to writeCell. A field without a dataset reads as null and raises
 * on any write.
 */
#include "DBConversions.h"

using namespace db_detail;

// ---- TFieldDef / TFieldDefs

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required)
    : owner_(owner), name_(std::move(name)), dataType_(type), size_(static_cast<uint16_t>(size)),
      attributes_(required ? uint32_t(faRequired) : 0u) {}

// Finds this definition's position in the owner's list by identity, counting from 1; returns 0
// when the definition is not listed.
int TFieldDef::FieldNo() const {
    for (int i = 0; i < owner_->Count(); ++i)
        if (&(*owner_)[i] == this)
            return i + 1;
    return 0;
}

// Every setter reports through the owner, so renaming or resizing a definition either notifies
// OnNotify or marks an update as pending.
void TFieldDef::changed() {
    if (owner_)
        owner_->notify(TCollectionNotification::Changed);
}
void TFieldDef::SetName(std::string name) {
    name_ = std::move(name);
    changed();
}
void TFieldDef::SetDataType(TFieldType t) {
    dataType_ = t;
    changed();
}
void TFieldDef::SetSize(int size) {
    size_ = static_cast<uint16_t>(size);
    changed();
}
void TFieldDef::SetPrecision(int p) {
    precision_ = p;
    changed();
}
void TFieldDef::SetAttributes(uint32_t a) {
    attributes_ = a;
    changed();
}
// Sets or clears only the faRequired bit, keeps the other attributes, and sends one notification.
void TFieldDef::SetRequired(bool r) {
    SetAttributes(r ? attributes_ | faRequired : attributes_ & ~faRequired);
}

// Items live behind unique_ptr, so the returned reference stays valid when later Adds grow the
// vector. The notification follows the push, so handlers see the new entry.
TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
    items_.push_back(std::make_unique<TFieldDef>(this, name, type, size, required));
    TFieldDef& d = *items_.back();
    notify(TCollectionNotification::Added);
    return d;
}

// Returns the first entry matched by SameText, or -1.
int TFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i]->Name(), name))
            return static_cast<int>(i);
    return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) {
    int i = IndexOf(name);
    return i < 0 ? nullptr : items_[i].get();
}

void TFieldDefs::Delete(int index) {
    items_.erase(items_.begin() + index);
    notify(TCollectionNotification::Deleted);
}

// An empty list sends no notification.
void TFieldDefs::Clear() {
    if (items_.empty())
        return;
    items_.clear();
    notify(TCollectionNotification::Deleted);
}

// Copies name, type, size, precision and attributes; required travels inside attributes, so the
// constructor's false is overwritten. The items are replaced without notify, so pending_ is set
// here to make EndUpdate send one Changed.
void TFieldDefs::Assign(const TFieldDefs& source) {
    BeginUpdate();
    items_.clear();
    for (auto& d : source.items_) {
        auto n = std::make_unique<TFieldDef>(this, d->Name(), d->DataType(), d->Size(), false);
        n->precision_ = d->Precision();
        n->attributes_ = d->Attributes();
        items_.push_back(std::move(n));
    }
    pending_ = true;
    EndUpdate();
}

// Only the outermost EndUpdate reports, and always as Changed, whatever kinds were held back.
void TFieldDefs::EndUpdate() {
    if (--updateCount_ == 0 && pending_) {
        pending_ = false;
        if (OnNotify)
            OnNotify(TCollectionNotification::Changed);
    }
}

// During an update only the fact that something changed is kept, not the kind of notification.
void TFieldDefs::notify(TCollectionNotification n) {
    if (updateCount_ > 0) {
        pending_ = true;
        return;
    }
    if (OnNotify)
        OnNotify(n);
}

// ---- TField

TField::TField(TDataSet* dataSet, std::string name, TFieldType type, int size, TFieldKind kind)
    : dataSet_(dataSet), name_(std::move(name)), dataType_(type), size_(size), kind_(kind) {}

// Picks a class name by data type; types without a case report "TField".
const char* TField::className() const {
    switch (dataType_) {
    case ftString:
        return "TStringField";
    case ftSmallint:
        return "TSmallintField";
    case ftInteger:
        return "TIntegerField";
    case ftWord:
        return "TWordField";
    case ftBoolean:
        return "TBooleanField";
    case ftFloat:
        return "TFloatField";
    case ftCurrency:
        return "TCurrencyField";
    case ftBCD:
        return "TBCDField";
    case ftDate:
        return "TDateField";
    case ftTime:
        return "TTimeField";
    case ftDateTime:
        return "TDateTimeField";
    case ftBytes:
        return "TBytesField";
    case ftVarBytes:
        return "TVarBytesField";
    case ftAutoInc:
        return "TAutoIncField";
    case ftBlob:
        return "TBlobField";
    case ftMemo:
        return "TMemoField";
    case ftWideString:
        return "TWideStringField";
    case ftLargeint:
        return "TLargeintField";
    case ftVariant:
        return "TVariantField";
    case ftGuid:
        return "TGuidField";
    case ftFMTBcd:
        return "TFMTBCDField";
    case ftWideMemo:
        return "TWideMemoField";
    default:
        return "TField";
    }
}

// fieldNo_ selects the cell; without a dataset the field reads as null.
std::optional<std::string_view> TField::GetData() const {
    return dataSet_ ? dataSet_->readCell(fieldNo_) : std::nullopt;
}

bool TField::IsNull() const {
    return !GetData().has_value();
}

void TField::store(std::optional<std::string> bytes) {
    if (!dataSet_)
        throw EDatabaseError("Field '" + name_ + "' has no dataset");
    dataSet_->writeCell(*this, std::move(bytes));
}

void TField::SetData(std::optional<std::string_view> bytes) {
    store(bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt);
}

void TField::Clear() {
    store(std::nullopt);
}

// Without a dataset, empty texts are never turned into null.
bool TField::emptyToNull() const {
    return dataSet_ && dataSet_->EmptyStrToNull();
}

std::string TField::AsString() const {
    return toText(decode(dataType_, GetData()));
}

// The text is tagged Text so encode converts it to the field's type; "12" written to a smallint
// goes through toInt and checkRange.
void TField::SetAsString(const std::string& v) {
    Val x;
    x.k = VK::Text;
    x.s = v;
    // An empty text clears fields that are not texts.
    bool textual = dataType_ == ftString || dataType_ == ftWideString || dataType_ == ftFixedChar ||
                   dataType_ == ftGuid || dataType_ == ftFixedWideChar || dataType_ == ftVariant ||
                   dataType_ == ftMemo || dataType_ == ftWideMemo || dataType_ == ftFmtMemo;
    // Text-like fields still go through encode, where emptyStrToNull and the per-type rules decide
    // between empty text and null.
    if (v.empty() && !textual) {
        store(std::nullopt);
        return;
    }
    // Binary fields take the text as raw bytes.
    if (dataType_ == ftBytes || dataType_ == ftVarBytes || dataType_ == ftBlob)
        x.k = VK::Bytes;
    store(encode(tgt(*this), x, emptyToNull()));
}

std::u16string TField::AsWideString() const {
    Val v = decode(dataType_, GetData());
    // Wide values come back unchanged; others go through their text form and UTF-8 decoding.
    return v.k == VK::Wide ? v.w : UTF8Decode(toText(v));
}

void TField::SetAsWideString(const std::u16string& v) {
    Val x;
    x.k = VK::Wide;
    x.w = v;
    bool wide = dataType_ == ftWideString || dataType_ == ftWideMemo || dataType_ == ftFixedWideChar ||
                dataType_ == ftVariant;
    // Non-wide fields receive the UTF-8 text, so SetAsString's empty-text rule applies to them as
    // well.
    if (!wide) {
        SetAsString(UTF8Encode(v));
        return;
    }
    store(encode(tgt(*this), x, emptyToNull()));
}

int32_t TField::AsInteger() const {
    int64_t v = toInt(decode(dataType_, GetData()));
    // Values beyond 32 bits raise, for example a largeint holding 3000000000.
    if (v < INT32_MIN || v > INT32_MAX)
        convertError(std::to_string(v) + " is not a valid integer value");
    return static_cast<int32_t>(v);
}

void TField::SetAsInteger(int32_t v) {
    // Widening lets encode apply the field's own range, so a smallint still rejects 70000.
    SetAsLargeInt(v);
}

int64_t TField::AsLargeInt() const {
    return toInt(decode(dataType_, GetData()));
}

void TField::SetAsLargeInt(int64_t v) {
    store(encode(tgt(*this), intVal(VK::Int, v), false));
}

double TField::AsFloat() const {
    return toFloat(decode(dataType_, GetData()));
}

void TField::SetAsFloat(double v) {
    store(encode(tgt(*this), floatVal(VK::Float, v), false));
}

int64_t TField::AsCurrency() const {
    return toUnits(decode(dataType_, GetData()));
}

void TField::SetAsCurrency(int64_t units) {
    store(encode(tgt(*this), intVal(VK::Curr, units), false));
}

bool TField::AsBoolean() const {
    return toBool(decode(dataType_, GetData()));
}

void TField::SetAsBoolean(bool v) {
    store(encode(tgt(*this), intVal(VK::Bool, v), false));
}

TDateTime TField::AsDateTime() const {
    return toDate(decode(dataType_, GetData()));
}

void TField::SetAsDateTime(TDateTime v) {
    Val x = floatVal(VK::Date, v);
    // Date and time fields tag the value with their own kind. Every other field, text fields
    // included, gets ftDateTime, so toText writes both date and time.
    x.dateType = dataType_ == ftDate || dataType_ == ftTime ? dataType_ : ftDateTime;
    store(encode(tgt(*this), x, false));
}

std::string TField::AsBytes() const {
    auto d = GetData();
    if (!d)
        return {};
    // Binary types return the cell unchanged; others return their text form.
    switch (dataType_) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
        return std::string(*d);
    default:
        return AsString();
    }
}

void TField::SetAsBytes(const std::string& v) {
    Val x;
    x.k = VK::Bytes;
    x.s = v;
    // Empty input clears the field whatever its type.
    if (v.empty()) {
        store(std::nullopt);
        return;
    }
    store(encode(tgt(*this), x, false));
}

// The tag is the last two bytes of a variant cell. The result is 0 for other fields, for null
// cells and for cells shorter than the tag.
uint16_t TField::VariantType() const {
    auto d = GetData();
    if (dataType_ != ftVariant || !d || d->size() < 2)
        return 0;
    return rd<uint16_t>(*d, d->size() - 2);
}

Variant TField::AsVariant() const {
    Val v = decode(dataType_, GetData());
    if (dataType_ == ftVariant && v.k != VK::Null) {
        // decode widens small integers to Int; these tags restore the exact integer width, and
        // wide text keeps its OleStr form. Other tags fall through to the general mapping below.
        switch (VariantType()) {
        case 2:
            return Variant(int16_t(v.i));
        case 3:
            return Variant(int32_t(v.i));
        case 8:
            return Variant::OleStr(v.w);
        case 16:
            return Variant(int8_t(v.i));
        case 17:
            return Variant(uint8_t(v.i));
        case 18:
            return Variant(uint16_t(v.i));
        default:
            break;
        }
    }
    switch (v.k) {
    case VK::Null:
        return Variant::Null();
    case VK::Int:
        // Int values take the width of their field type; largeint and every other type become
        // int64.
        switch (dataType_) {
        case ftSmallint:
            return Variant(int16_t(v.i));
        case ftWord:
            return Variant(uint16_t(v.i));
        case ftInteger:
        case ftAutoInc:
            return Variant(int32_t(v.i));
        default:
            return Variant(int64_t(v.i));
        }
    case VK::Float:
        return Variant(v.f);
    case VK::Curr:
        return Variant(Currency{v.i});
    case VK::Bool:
        return Variant(v.i != 0);
    case VK::Text:
        return Variant(v.s);
    case VK::Wide:
        return Variant::OleStr(v.w);
    case VK::Date:
        return Variant::Date(v.f);
    case VK::Decimal:
        // Decimal text from bcdToText is parsed back into a BCD value.
        return Variant(StrToBcd(v.s));
    case VK::Bytes:
        return Variant::ByteArray(std::vector<uint8_t>(v.s.begin(), v.s.end()));
    }
    return Variant::Null();
}

void TField::SetAsVariant(const Variant& v) {
    const TVarType vt = v.VarType();
    // Null and unassigned variants clear the field.
    if (v.IsNull() || v.IsEmpty()) {
        Clear();
        return;
    }
    // Variant fields store the payload plus the 2-byte tag that decodeVariant and VariantType
    // read.
    if (dataType_ == ftVariant) {
        std::string d;
        // The tag is the variant's own type code, except for the wide string kinds below.
        uint16_t type = vt;
        switch (vt) {
        case varSmallint:
            d = wr<int16_t>(int16_t(v.AsInt64()));
            break;
        case varInteger:
            d = wr<int32_t>(v.AsInteger());
            break;
        case varDouble:
            d = wr<double>(v.AsDouble());
            break;
        case varCurrency:
            d = wr<int64_t>(v.AsCurrency().Scaled);
            break;
        case varOleStr:
        case varUString:
            d = wideBytes(v.AsUString()) + std::string(2, '\0');
            // Both wide string kinds share tag 8, which decodeVariant reads as wide text ending in
            // a zero terminator.
            type = 8;
            break;
        case varBoolean:
            d = wr<uint16_t>(v.AsBoolean() ? 1 : 0);
            break;
        case varShortInt:
            d = wr<int8_t>(int8_t(v.AsInt64()));
            break;
        case varByte:
            d = wr<uint8_t>(uint8_t(v.AsInt64()));
            break;
        case varWord:
            d = wr<uint16_t>(uint16_t(v.AsInt64()));
            break;
        case varLongWord:
            d = wr<uint32_t>(uint32_t(v.AsInt64()));
            break;
        case varInt64:
            d = wr<int64_t>(v.AsInt64());
            break;
        case varString:
            // The text is cut at its first zero byte and gets one terminating zero byte.
            d = std::string(untilZero(v.AsString())) + std::string(1, '\0');
            break;
        default:
            // Other variant types, varDate and varSingle among them, are refused.
            throw EDatabaseError(Format("Variant subtype is not supported: %d", {int64_t(vt)}));
        }
        store(d + wr<uint16_t>(type));
        return;
    }
    // Other fields dispatch on the variant type to the typed setters, so encode applies their
    // range and size rules.
    switch (vt) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        SetAsLargeInt(v.AsInt64());
        break;
    case varSingle:
    case varDouble:
        SetAsFloat(v.AsDouble());
        break;
    case varCurrency:
        SetAsCurrency(v.AsCurrency().Scaled);
        break;
    case varBoolean:
        SetAsBoolean(v.AsBoolean());
        break;
    case varDate:
        SetAsDateTime(v.AsDouble());
        break;
    case varOleStr:
    case varUString:
        SetAsWideString(v.AsUString());
        break;
    default:
        // Byte arrays are stored as raw bytes; any other variant goes through its text.
        if (v.IsByteArray()) {
            auto& b = v.ByteArrayData().Bytes;
            SetAsBytes(std::string(b.begin(), b.end()));
        } else {
            SetAsString(v.AsString());
        }
    }
}
