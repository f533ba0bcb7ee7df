// The table fuzz targets' rule: whatever a table holds after a load (also a failed one), and after a
// value of its first record is written back through each field, saves to bytes that load again into
// a table that saves the same bytes.
#pragma once

#include "MemoryTable.h"

#include <cstdlib>
#include <string>

namespace fuzz_table {

inline std::string save(TMemoryTable& t) {
    TMemoryStream m;
    t.SaveToStream(m, true, true);
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Aborts when the saved bytes do not load again to the same bytes.
inline void reloads(const std::string& bytes) {
    TMemoryTable u("again");
    TConstMemoryStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
    try {
        u.LoadFromStream(in, true, true);
        if (save(u) == bytes)
            return;
    } catch (const Exception&) {
    }
    std::abort();
}

// Opens, walks and saves the table and checks the rule; a table that cannot open (an unsupported
// field type) is left alone.
inline void checkRoundTrip(TMemoryTable& t) {
    try {
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            for (int i = 0; i < t.FieldCount(); ++i)
                (void)t.Fields(i)->AsString();
    } catch (const Exception&) {
        return;
    }
    reloads(save(t));
    t.First();
    if (t.Eof())
        return;
    try {
        t.Edit();
        for (int i = 0; i < t.FieldCount(); ++i) {
            TField* f = t.Fields(i);
            try {
                f->SetAsString(f->AsString());
            } catch (const Exception&) {
            }
        }
        t.Post();
    } catch (const Exception&) {
        return; // a required field left empty
    }
    reloads(save(t));
}

} // namespace fuzz_table
