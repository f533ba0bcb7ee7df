// What the table sources share. Only they include it.
#pragma once

#include "MemoryTable.h"

#include <string_view>

namespace table_detail {

// Whether a stored precision applies to the type.
bool precisionApplies(TFieldType t);
// A GUID column always holds the 38-character braced text.
void fixGuidSizes(TFieldDefs& defs);

} // namespace table_detail

// While it lives the table is busy: a change of definitions does not restructure it.
struct TMemoryTable::Busy {
    explicit Busy(TMemoryTable& t) : t_(t) { ++t_.busyCount_; }
    ~Busy() { --t_.busyCount_; }
    TMemoryTable& t_;
};
