#include "MemoryTableDetail.h"

#include "ScopeExit.h"

#include <algorithm>
#include <cstring>

using namespace table_detail;

// ---- table stream

namespace {

constexpr size_t kBufferSize = 32768;
constexpr uint64_t kMaxReserve = uint64_t(1) << 26; // largest block taken at once for loaded records
constexpr size_t kReadChunk = size_t(1) << 17;      // bytes read at once into such a block
constexpr uint16_t kStreamVersion = 4;
constexpr uint16_t kAutoIncMarker = 555;

// Rounds n * 100 / d to the nearest integer, halves to even.
int percent(int64_t n, int64_t d) {
    if (d <= 0)
        return 0;
    int64_t q = n * 100 / d, r = n * 100 % d;
    if (2 * r > d || (2 * r == d && (q & 1)))
        ++q;
    return static_cast<int>(q);
}

// Buffered little-endian writer; every write is checked (EWriteError).
class StreamWriter {
  public:
    explicit StreamWriter(TStream& s) : s_(s) { buf_.reserve(kBufferSize); }
    void put(const void* p, size_t n) {
        if (buf_.size() + n > kBufferSize)
            flush();
        if (n > kBufferSize) {
            s_.WriteBuffer(p, static_cast<int64_t>(n));
            return;
        }
        buf_.append(static_cast<const char*>(p), n);
    }
    void u16(uint16_t v) { put(&v, 2); }
    void i32(int32_t v) { put(&v, 4); }
    // A count or size the format keeps in 16 bits; a larger one would be read back as another.
    void count(int64_t n, const char* what) {
        if (n < 0 || n > static_cast<int64_t>(kMaxStreamCount))
            throw EWriteError(std::string(what) + " " + std::to_string(n) + " does not fit a table stream");
        u16(static_cast<uint16_t>(n));
    }
    void name(const std::string& n) {
        if (n.size() > kMaxStreamCount)
            throw EWriteError("Name too long: " + n.substr(0, 64));
        u16(static_cast<uint16_t>(n.size()));
        put(n.data(), n.size());
    }
    void flush() {
        if (!buf_.empty())
            s_.WriteBuffer(buf_.data(), static_cast<int64_t>(buf_.size()));
        buf_.clear();
    }

  private:
    TStream& s_;
    std::string buf_;
};

// Buffered reader over the rest of a stream; a short stream raises EReadError. Left() tells how many
// bytes remain, so that no length read from the stream allocates more than the stream holds.
class StreamReader {
  public:
    explicit StreamReader(TStream& s) : s_(s) {
        int64_t size = s.Size(), pos = s.Position();
        streamLeft_ = size > pos ? size - pos : 0;
        buf_.resize(kBufferSize);
    }
    int64_t Left() const { return static_cast<int64_t>(len_ - pos_) + streamLeft_; }
    // Up to max bytes into dst (at least one), from the read-ahead buffer or else straight from the
    // stream; EReadError when nothing is left.
    size_t readSome(char* dst, size_t max) {
        if (pos_ < len_) {
            size_t k = std::min(max, len_ - pos_);
            std::memcpy(dst, buf_.data() + pos_, k);
            pos_ += k;
            return k;
        }
        if (streamLeft_ <= 0 || max == 0)
            throw EReadError();
        int64_t got = s_.Read(dst, std::min<int64_t>(static_cast<int64_t>(max), streamLeft_));
        if (got <= 0)
            throw EReadError();
        streamLeft_ -= got;
        return static_cast<size_t>(got);
    }
    void read(void* dst, size_t n) {
        auto* d = static_cast<char*>(dst);
        while (n > 0) {
            if (pos_ == len_)
                fill();
            size_t k = std::min(n, len_ - pos_);
            std::memcpy(d, buf_.data() + pos_, k);
            pos_ += k;
            d += k;
            n -= k;
        }
    }
    std::string bytes(int64_t n) {
        if (n < 0 || n > Left())
            throw EReadError();
        std::string r(static_cast<size_t>(n), '\0');
        read(r.data(), r.size());
        return r;
    }
    void skip(int64_t n) {
        if (n < 0 || n > Left())
            throw EReadError();
        while (n > 0) {
            if (pos_ == len_)
                fill();
            size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(len_ - pos_)));
            pos_ += k;
            n -= static_cast<int64_t>(k);
        }
    }
    uint16_t u16() {
        uint16_t v;
        read(&v, 2);
        return v;
    }
    int32_t i32() {
        int32_t v;
        read(&v, 4);
        return v;
    }
    std::string name() { return bytes(u16()); }

  private:
    void fill() {
        if (streamLeft_ <= 0)
            throw EReadError();
        int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size()), streamLeft_);
        int64_t got = s_.Read(buf_.data(), want);
        if (got <= 0)
            throw EReadError();
        streamLeft_ -= got;
        pos_ = 0;
        len_ = static_cast<size_t>(got);
    }
    TStream& s_;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    int64_t streamLeft_ = 0;
};

// Reads from bytes in memory with the checks of StreamReader.
struct ByteCursor {
    const char* p;
    size_t n;
    int64_t Left() const { return static_cast<int64_t>(n); }
    void read(void* dst, size_t k) {
        if (k > n)
            throw EReadError();
        std::memcpy(dst, p, k);
        p += k;
        n -= k;
    }
    int32_t i32() {
        int32_t v;
        read(&v, 4);
        return v;
    }
};

// Checks a variant's data against its type; raises for types the format does not know.
void checkVariant(uint16_t vt, size_t n) {
    size_t want = 0;
    switch (vt) {
    case 2:
    case 11:
    case 18:
        want = 2;
        break;
    case 3:
    case 19:
        want = 4;
        break;
    case 5:
    case 6:
    case 20:
        want = 8;
        break;
    case 16:
    case 17:
        want = 1;
        break;
    case 8:
        if (n < 2 || n % 2)
            throw EReadError();
        return;
    case 256:
        if (n < 1)
            throw EReadError();
        return;
    default:
        throw EDatabaseError(Format("Variant subtype is not supported: %d", {int64_t(vt)}));
    }
    if (n != want)
        throw EReadError();
}

// The stored form of a value read from a stream for a column of type t: length checks for fixed-size
// values (a wrong length is a damaged stream) and the same cuts as an assignment.
std::optional<std::string> normalise(const TMemoryColumn& c, std::string data, bool emptyStrToNull) {
    const TFieldType t = c.DataType;
    int fixed = FixedValueSize(t, c.Size, c.Precision);
    if (fixed >= 0) {
        if (static_cast<int64_t>(data.size()) != fixed)
            throw EReadError();
        if (t == ftTime) { // the time of day only, on 1899-12-30
            int32_t day = DateDelta;
            std::memcpy(data.data() + 4, &day, 4);
        }
        if (t == ftGuid) {
            auto z = data.find('\0');
            std::string text = data.substr(0, z);
            std::string cut(UTF8Prefix(text, c.Size));
            if (cut.empty() && emptyStrToNull)
                return std::nullopt;
            cut.resize(c.Size + 1, '\0');
            return cut;
        }
        return data;
    }
    switch (t) {
    case ftString:
    case ftFixedChar: {
        auto z = data.find('\0');
        if (z != std::string::npos)
            data.resize(z);
        if (c.Size > 0 && data.size() > static_cast<size_t>(c.Size))
            data.resize(UTF8Prefix(data, c.Size).size());
        if (data.empty())
            return emptyStrToNull ? std::nullopt : std::optional<std::string>(std::string(1, '\0'));
        return data;
    }
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo:
        if (data.size() % 2)
            throw EReadError();
        return ConvertValue(t, data, t, c.Size, c.Precision, emptyStrToNull);
    case ftMemo:
    case ftFmtMemo: {
        auto z = data.find('\0');
        if (z != std::string::npos)
            data.resize(z);
        if (data.empty())
            return std::nullopt;
        return data;
    }
    case ftVarBytes:
        if (data.size() > static_cast<size_t>(c.Size))
            data.resize(c.Size);
        if (data.empty())
            return std::nullopt;
        return data;
    default:
        return data;
    }
}

bool hasZeroByte(const char* p, size_t n) {
    if (n >= 64)
        return std::memchr(p, 0, n) != nullptr;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull)
            return true;
    }
    for (; n > 0; ++p, --n)
        if (*p == 0)
            return true;
    return false;
}

// Tells whether the bytes of a non-null value read from a stream are already the stored form normalise
// would make of them, so that they can be kept as they are.
class StoredForm {
  public:
    StoredForm(const TMemoryColumn& c, bool emptyStrToNull) : toNull_(emptyStrToNull) {
        const TFieldType t = c.DataType;
        const int fixed = FixedValueSize(t, c.Size, c.Precision);
        // a text's limit counts bytes; the empty text is one zero byte
        n_ = fixed >= 0 ? static_cast<size_t>(fixed) : c.Size > 0 ? static_cast<size_t>(c.Size) : SIZE_MAX;
        if (t == ftTime)
            kind_ = Time;
        else if (t == ftGuid)
            kind_ = Guid;
        else if (fixed >= 0)
            kind_ = Fixed;
        else if (t == ftString || t == ftFixedChar)
            kind_ = Text;
        else if (t == ftMemo || t == ftFmtMemo)
            kind_ = Memo;
        else if (t == ftVarBytes)
            kind_ = c.Size > 0 ? Bytes : Never;
        else if (t == ftBlob)
            kind_ = Any;
        else
            kind_ = Never;
    }
    bool operator()(const char* p, size_t len) const {
        if (kind_ == Fixed)
            return len == n_; // the common kinds first, without a jump table
        if (kind_ == Text)
            return len == 1 && p[0] == '\0' ? !toNull_ : len <= n_ && !hasZeroByte(p, len);
        switch (kind_) {
        case Time: {
            if (len != 8)
                return false;
            int32_t day;
            std::memcpy(&day, p + 4, 4);
            return day == DateDelta;
        }
        case Guid: { // the text (at most Size bytes), then zeros only
            if (len != n_)
                return false;
            const char* z = static_cast<const char*>(std::memchr(p, 0, len));
            if (!z || (z == p && toNull_))
                return false;
            for (const char* q = z; q < p + len; ++q)
                if (*q)
                    return false;
            return true;
        }
        case Memo:
            return !hasZeroByte(p, len);
        case Bytes:
            return len <= n_;
        case Any:
            return true;
        default:
            return false;
        }
    }

  private:
    enum Kind { Fixed, Time, Guid, Text, Memo, Bytes, Any, Never };
    Kind kind_ = Never;
    size_t n_ = 0;
    bool toNull_ = false;
};

} // namespace

// ---- table stream: writing

void TMemoryTable::SaveToStream(TStream& stream, bool StoreFields, bool StoreAllData) {
    Busy busy(*this);
    StreamWriter w(stream);
    const TFieldDefs& defs = FieldDefs();
    const int D = defs.Count();
    w.u16(kStreamVersion);
    w.count(D, "Definition count");
    for (int i = 0; i < D; ++i) {
        w.name(defs[i].Name());
        w.u16(defs[i].DataType());
        w.u16(static_cast<uint16_t>(defs[i].Size()));
        w.i32(defs[i].Precision());
    }
    std::vector<TField*> entries;
    if (StoreFields && !DefaultFields())
        for (int i = 0; i < FieldCount(); ++i)
            if (Fields(i)->FieldKind() != fkLookup)
                entries.push_back(Fields(i));
    w.count(static_cast<int64_t>(entries.size()), "Field count");
    for (TField* f : entries) {
        w.name(f->FieldName());
        w.u16(f->FieldKind());
        auto* a = dynamic_cast<TMemoryAutoIncField*>(f);
        if (f->DataType() == ftAutoInc && a) {
            w.u16(kAutoIncMarker);
            w.u16(1);
            w.i32(a->CurrentValue);
            w.i32(a->InitialValue());
            w.i32(a->Increment);
        } else {
            w.u16(f->DataType());
        }
        w.count(f->Size(), "Field size");
    }
    if (D == 0) {
        w.i32(0);
        w.flush();
        return;
    }
    DisableControls();
    try {
        // Which records: all of them, or those the filter lets through.
        const auto& recs = data_->Records;
        const bool filter = !StoreAllData && Active() && Filtered() && OnFilterRecord;
        std::vector<int64_t> rows;
        if (filter)
            for (int64_t i = 0; i < static_cast<int64_t>(recs.size()); ++i)
                if (Accepts(i))
                    rows.push_back(i);
        const int64_t R = filter ? static_cast<int64_t>(rows.size()) : static_cast<int64_t>(recs.size());
        if (R > INT32_MAX)
            throw EWriteError("Too many records");
        // Column of each definition (by name); a definition without column writes nulls, and so does
        // one without field while the table is open (a closed one saves as if opened with a field for
        // every definition).
        const auto& cols = data_->Columns;
        std::vector<int> col(D, -1);
        bool raw = static_cast<int>(cols.size()) == D;
        for (int i = 0; i < D; ++i) {
            col[i] = columnOf(cols, defs[i].Name(), i);
            if (col[i] >= 0 && Active() && !DefaultFields() && !hasField(*this, defs[i].Name(), i))
                col[i] = -1;
            if (col[i] != i || cols[i].DataType == ftVariant)
                raw = false;
        }
        progress(0);
        w.i32(static_cast<int32_t>(R));
        for (int64_t n = 0; n < R; ++n) {
            std::string_view rec = recs[static_cast<size_t>(filter ? rows[n] : n)];
            if (raw) {
                w.put(rec.data(), rec.size()); // the record form is the stream form
            } else {
                for (int i = 0; i < D; ++i) {
                    auto cell = col[i] >= 0 ? RecordCell(rec, col[i]) : std::nullopt;
                    if (!cell) {
                        w.i32(0);
                    } else if (cols[col[i]].DataType == ftVariant) {
                        w.i32(static_cast<int32_t>(cell->size() - 2)); // the type follows, not counted
                        w.put(cell->data(), cell->size());
                    } else {
                        w.i32(static_cast<int32_t>(cell->size()));
                        w.put(cell->data(), cell->size());
                    }
                }
            }
            if (OnProgress)
                progress(percent(n + 1, R));
        }
        w.flush();
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// ---- table stream: reading

void TMemoryTable::LoadFromStream(TStream& stream, bool LoadFields, bool DecodeHTMLEntities) {
    Busy busy(*this);
    bool savedLoading = loading_;
    loading_ = true;
    ScopeExit restore{[this, savedLoading] {
        loading_ = savedLoading;
        readingFieldDefs_ = false;
    }};

    bool wasActive = Active() || streamedActive_;
    TDataSet::SetActive(false);
    Clear();
    if (LoadFields)
        DeleteFields();

    unsigned char head[5];
    stream.SetPosition(0);
    stream.ReadBuffer(head, 5);
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        stream.SetPosition(3);
        stream.ReadBuffer(head, 5);
    }
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    auto isXmlAt = [&](int i) {
        return lower(head[i]) == 'x' && lower(head[i + 1]) == 'm' && lower(head[i + 2]) == 'l';
    };
    bool xml = head[0] == '<' && (isXmlAt(1) || (head[1] == '?' && isXmlAt(2)));
    stream.SetPosition(0);
    if (xml)
        loadXml(stream, LoadFields, DecodeHTMLEntities);
    else
        loadBinary(stream, LoadFields);

    if (!wasActive && options_.Contains(voPersistentData))
        TDataSet::SetActive(false);
    else if (wasActive && !Active())
        TDataSet::SetActive(true); // a stream without records leaves the table as it found it
}

// Records whose stream columns are the table's columns: the stream's bytes are read straight into a
// block of the record store, and each record already in stored form is kept there as it is. Any other
// record (a value to normalise, a negative length, the stream ending inside it) goes value by value.
namespace {
void loadStoredRecords(TMemoryTable& table, StreamReader& in, int32_t R, bool toNull) {
    const auto& cols = table.Data().Columns;
    const int D = static_cast<int>(cols.size());
    auto& recs = table.Data().Records;
    std::vector<StoredForm> stored;
    for (int j = 0; j < D; ++j)
        stored.emplace_back(cols[j], toNull);

    // Length of the whole record at p (0 when it is not all there); regular when it can be kept as is.
    auto scan = [&](const char* p, size_t n, bool& regular) -> size_t {
        size_t end = 0;
        regular = true;
        for (int j = 0; j < D; ++j) {
            if (n - end < 4)
                return 0;
            int32_t L;
            std::memcpy(&L, p + end, 4);
            end += 4;
            if (L <= 0) {
                regular = regular && L == 0;
                continue;
            }
            if (n - end < static_cast<size_t>(L))
                return 0;
            if (regular)
                regular = stored[j](p + end, static_cast<size_t>(L));
            end += static_cast<size_t>(L);
        }
        return end;
    };
    // Value by value from bytes p..p+n: the values are normalised and the record kept also when it is
    // cut short; errors propagate after that.
    std::string rec;
    auto readOne = [&](const char* p, size_t n) {
        ByteCursor src{p, n};
        rec.clear();
        size_t done = 0;
        bool canonical = true;
        std::exception_ptr error;
        try {
            for (int j = 0; j < D; ++j) {
                int32_t L = src.i32();
                if (L < 0)
                    L = 0; // no bytes: null
                if (L > src.Left())
                    throw EReadError();
                rec.resize(done + 4 + L);
                std::memcpy(rec.data() + done, &L, 4);
                src.read(rec.data() + done + 4, static_cast<size_t>(L));
                if (L > 0 && canonical)
                    canonical = stored[j](rec.data() + done + 4, static_cast<size_t>(L));
                done = rec.size();
            }
        } catch (...) {
            error = std::current_exception();
            rec.resize(done);
        }
        if (!canonical || error) {
            TRecordCells cells = DecodeRecord(rec, D);
            for (int j = 0; j < D; ++j) {
                if (!cells[j])
                    continue;
                try {
                    cells[j] = normalise(cols[j], std::move(*cells[j]), toNull);
                } catch (...) {
                    if (!error)
                        error = std::current_exception();
                    for (int k = j; k < D; ++k)
                        cells[k].reset(); // the values after it were never read
                    break;
                }
            }
            rec = EncodeRecord(cells);
        }
        recs.push_back(rec);
        if (error)
            std::rethrow_exception(error);
    };

    // A record takes at least 4 bytes per value, and all of them are in what the stream holds.
    const auto left = static_cast<uint64_t>(in.Left());
    recs.reserve(static_cast<size_t>(std::min<uint64_t>(uint64_t(R), left / (4u * D))), 0);
    size_t size = static_cast<size_t>(std::min<uint64_t>(left, kMaxReserve));
    char* block = recs.AddBlock(size);
    size_t filled = 0, pos = 0; // bytes read into the block, bytes of it taken
    for (int32_t r = 0; r < R;) {
        bool regular = true;
        size_t len = scan(block + pos, filled - pos, regular);
        if (len > 0 && regular) {
            recs.AddView(block + pos, len);
        } else if (len > 0 || in.Left() == 0) {
            readOne(block + pos, len > 0 ? len : filled - pos);
        } else {
            if (filled == size) { // full: the part read of the record moves to a new block
                const size_t part = filled - pos;
                const auto more = std::min<uint64_t>(static_cast<uint64_t>(in.Left()),
                                                     std::max<uint64_t>(kMaxReserve, part));
                size = part + static_cast<size_t>(more);
                char* next = recs.AddBlock(size);
                std::memcpy(next, block + pos, part);
                block = next;
                filled = part;
                pos = 0;
            }
            filled += in.readSome(block + filled, std::min(size - filled, kReadChunk));
            continue;
        }
        pos += len;
        if (table.OnProgress)
            table.OnProgress(table, percent(r, R));
        ++r;
    }
    recs.Tidy();
}
} // namespace

void TMemoryTable::loadBinary(TStream& stream, bool loadFields) {
    StreamReader in(stream);
    const uint16_t version = in.u16();
    // Definitions: the table's own, or a scratch list describing the stream.
    TFieldDefs scratch;
    TFieldDefs& target = loadFields ? FieldDefs() : scratch;
    readingFieldDefs_ = true;
    // A type or kind that names no value of its enumeration is a damaged stream: nothing is taken
    // that a save could not write back as it was read.
    auto fieldType = [](uint16_t t) {
        if (t > ftLastFieldType)
            throw EReadError();
        return static_cast<TFieldType>(t);
    };
    NameSet defNames, fieldNames;
    const int D = in.u16();
    for (int i = 0; i < D; ++i) {
        std::string name = in.name();
        TFieldType type = fieldType(in.u16());
        int size = in.u16();
        int precision = version >= 3 ? in.i32() : 0;
        TFieldDef& d = addReadDef(target, defNames, name, type, size, false);
        if (precisionApplies(type) || type == ftBCD || type == ftFMTBcd) // a decimal keeps its precision
            d.SetPrecision(precision);
    }
    if (version >= 1) {
        const int F = in.u16();
        for (int i = 0; i < F; ++i) {
            std::string name = in.name();
            uint16_t k = in.u16();
            if (k > fkInternalCalc)
                throw EReadError();
            auto kind = static_cast<TFieldKind>(k);
            uint16_t type = in.u16();
            bool marker = version >= 4 && type == kAutoIncMarker;
            int32_t cur = 0, init = -1, inc = 1;
            if (marker) {
                if (in.u16() != 1) // the only form of the entry a writer makes
                    throw EReadError();
                cur = in.i32();
                init = in.i32();
                inc = in.i32();
            } else {
                fieldType(type);
            }
            int size = in.u16();
            if (!loadFields || kind == fkLookup)
                continue;
            if (!fieldNames.insert(name))
                DatabaseError("Duplicate field name '" + name + "'");
            std::unique_ptr<TField> f;
            if (marker) {
                auto a = std::make_unique<TMemoryAutoIncField>(this, name, kind);
                a->SetInitialValue(init);
                a->CurrentValue = cur;
                a->Increment = inc;
                f = std::move(a);
            } else if (type == ftAutoInc) {
                f = std::make_unique<TAutoIncField>(this, name, kind);
            } else {
                auto t = static_cast<TFieldType>(type);
                // wide-string sizes count characters, so the stored size is kept as it is; a GUID is
                // always its 38-character text
                int s = t == ftString || t == ftBytes || t == ftVarBytes || t == ftWideString ? size
                        : t == ftGuid                                                         ? 38
                                                                                              : 0;
                f = std::make_unique<TField>(this, name, t, s, kind);
            }
            AddPersistentField(std::move(f));
        }
    }
    readingFieldDefs_ = false;
    const int32_t R = in.i32();
    if (R <= 0 || D == 0)
        return; // a table without definitions holds no records

    DisableControls();
    ScopeExit enable{[this] {
        if (Active())
            Resync();
        EnableControls();
    }};
    TDataSet::SetActive(true);

    // Where each stream column goes in the table's records.
    const auto& cols = data_->Columns;
    std::vector<int> to(D, -1);
    for (int j = 0; j < D; ++j) {
        to[j] = columnOf(cols, target[j].Name(), j);
        if (to[j] >= 0 && !hasField(*this, cols[to[j]].Name, to[j]))
            to[j] = -1;
    }
    // Auto-increment fields that catch up with loaded values.
    std::vector<std::pair<int, TMemoryAutoIncField*>> autoInc;
    for (int i = 0; i < FieldCount(); ++i)
        if (auto* a = dynamic_cast<TMemoryAutoIncField*>(Fields(i));
            a && a->FieldNo() > 0 && a->InitialValue() == -1)
            autoInc.emplace_back(a->FieldNo() - 1, a);
    const bool toNull = EmptyStrToNull();

    progress(0);
    // Fast path: stream columns are the table's columns, so a record's bytes go in as they are once
    // each value is seen to be in its stored form; other records go through normalise.
    bool fast = version >= 2 && autoInc.empty() && static_cast<int>(cols.size()) == D;
    for (int j = 0; fast && j < D; ++j)
        fast = to[j] == j && target[j].DataType() != ftVariant && cols[j].DataType != ftVariant;
    if (fast)
        loadStoredRecords(*this, in, R, toNull);
    for (int32_t r = 0; !fast && r < R; ++r) {
        TRecordCells cells(cols.size());
        std::string rec;
        bool failed = false;
        std::exception_ptr error;
        try {
            for (int j = 0; j < D; ++j) {
                int64_t L = version >= 2 ? in.i32() : in.u16();
                const bool variant = target[j].DataType() == ftVariant;
                if (L <= 0)
                    continue; // null
                if (to[j] < 0) {
                    in.skip(L + (variant ? 2 : 0));
                    continue;
                }
                std::string data = in.bytes(L);
                const TMemoryColumn& c = cols[to[j]];
                if (variant) {
                    uint16_t vt = in.u16();
                    if (c.DataType == ftVariant) {
                        checkVariant(vt, data.size());
                        data.append(reinterpret_cast<const char*>(&vt), 2);
                        cells[to[j]] = std::move(data);
                        continue;
                    }
                } else if (c.DataType == ftVariant) {
                    throw EReadError(); // a variant needs its type
                }
                cells[to[j]] = normalise(c, std::move(data), toNull);
            }
        } catch (...) {
            failed = true;
            error = std::current_exception();
        }
        // The record is kept also when it was cut short.
        rec = EncodeRecord(cells);
        data_->Records.push_back(rec);
        for (auto& [col, a] : autoInc) {
            auto cell = cells[col];
            if (!cell || a->Increment <= 0)
                continue;
            int32_t v;
            std::memcpy(&v, cell->data(), 4);
            if (a->CurrentValue <= v) {
                int64_t steps = (int64_t(v) - a->CurrentValue) / a->Increment + 1;
                a->CurrentValue = static_cast<int32_t>(
                    std::min<int64_t>(INT32_MAX, a->CurrentValue + steps * a->Increment));
            }
        }
        if (failed)
            std::rethrow_exception(error);
        if (OnProgress)
            progress(percent(r, R));
    }
}
