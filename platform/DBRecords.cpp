/*
 * Packs a record's cells into one string in which each cell is a 4-byte length followed by its
 * bytes, reads the cells back, and gives the stored byte size of each fixed-size field type. A
 * missing cell and an empty cell are both stored with length 0 and both read back as absent.
 */
#include "DBConversions.h"

#include <cstring>

using namespace db_detail;

// ---- records

std::string EncodeRecord(const TRecordCells& cells) {
    // Counts the exact encoded size so the string is allocated only once.
    size_t n = 0;
    for (auto& c : cells)
        n += 4 + (c ? c->size() : 0);
    std::string r;
    r.reserve(n);
    for (auto& c : cells) {
        uint32_t len = c ? static_cast<uint32_t>(c->size()) : 0;
        // Writes the length low byte first; the cell "ab" becomes 02 00 00 00 'a' 'b'.
        char b[4] = {char(len), char(len >> 8), char(len >> 16), char(len >> 24)};
        r.append(b, 4);
        if (c)
            r += *c;
    }
    return r;
}

namespace {
// Length of the cell at pos, or -1 when the record ends there.
int64_t cellLength(std::string_view rec, size_t pos) {
    if (pos + 4 > rec.size())
        return -1;
    uint32_t len;
    std::memcpy(&len, rec.data() + pos, 4);
    // A cell whose bytes run past the end of the record counts as the end of the record.
    if (pos + 4 + len > rec.size())
        return -1;
    return len;
}
} // namespace

TRecordCells DecodeRecord(std::string_view record, int columns) {
    TRecordCells cells(columns);
    size_t pos = 0;
    for (int i = 0; i < columns; ++i) {
        int64_t len = cellLength(record, pos);
        // When the record ends early, the remaining cells stay absent.
        if (len < 0)
            break;
        if (len > 0)
            cells[i] = std::string(record.substr(pos + 4, len));
        pos += 4 + len;
    }
    return cells;
}

std::optional<std::string_view> RecordCell(std::string_view record, int col) {
    size_t pos = 0;
    for (int i = 0;; ++i) {
        int64_t len = cellLength(record, pos);
        if (len < 0)
            return std::nullopt;
        if (i == col) {
            // Length 0 returns nullopt, so an empty string and an absent cell read alike.
            if (len == 0)
                return std::nullopt;
            return record.substr(pos + 4, len);
        }
        pos += 4 + len;
    }
}

int FixedValueSize(TFieldType type, int size, int precision) {
    switch (type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
        return 4;
    case ftLargeint:
        // A precision from 1 to 10 is stored in 4 bytes, and any other precision in 8.
        return precision > 0 && precision <= 10 ? 4 : 8;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return 8;
    case ftFMTBcd:
        return kBcdSize;
    case ftBytes:
        return size;
    case ftGuid:
        return size + 1;
    default:
        // Types without a fixed size give -1.
        return -1;
    }
}
