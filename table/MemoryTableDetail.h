// What the table sources share. Only they include it.
#pragma once

#include "MemoryTable.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace table_detail {

// The most definitions, fields, name bytes or size a table stream keeps (16 bits).
constexpr size_t kMaxStreamCount = 0xFFFF;

// Whether a stored precision applies to the type.
bool precisionApplies(TFieldType t);

// Names as the dataset compares them (ASCII case ignored), each taken once.
class NameSet {
  public:
    // False when the name was taken already.
    bool insert(std::string_view name);

  private:
    std::unordered_set<std::string> names_;
};

// The column of that name, tried first at the hint (where it stands when the two lists go in the same
// order, so that mapping a list onto another takes one step a name); -1 when there is none.
int columnOf(const std::vector<TMemoryColumn>& cols, std::string_view name, size_t hint);
// Whether the dataset has a field of that name, tried first at the hint likewise.
bool hasField(const TDataSet& ds, std::string_view name, int hint);

} // namespace table_detail

// While it lives the table is busy: a change of definitions does not restructure it.
struct TMemoryTable::Busy {
    explicit Busy(TMemoryTable& t) : t_(t) { ++t_.busyCount_; }
    ~Busy() { --t_.busyCount_; }
    TMemoryTable& t_;
};
