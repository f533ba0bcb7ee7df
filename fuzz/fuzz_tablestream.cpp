// Loads arbitrary bytes as a table stream; what loads must save and load again to the same bytes.
#include "MemoryTable.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string save(TMemoryTable& t) {
    TMemoryStream m;
    t.SaveToStream(m, true, true);
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TConstMemoryStream in(data, static_cast<int64_t>(size));
    TMemoryTable t("fuzz");
    bool loaded = true;
    try {
        t.LoadFromStream(in, true, true);
    } catch (const Exception&) {
        loaded = false;
    }
    // Whatever loaded (also after an error) can be opened, walked and saved.
    std::string first;
    try {
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            for (int i = 0; i < t.FieldCount(); ++i)
                (void)t.Fields(i)->AsString();
        first = save(t);
    } catch (const Exception&) {
        return 0; // unsupported field types refuse to open
    }
    if (loaded) {
        TMemoryTable u("again");
        TConstMemoryStream again(first.data(), static_cast<int64_t>(first.size()));
        u.LoadFromStream(again, true, true);
        if (save(u) != first)
            std::abort();
    }
    // The same bytes into the friend table's own definitions.
    TMemoryTable f("kbmuser");
    f.FieldDefs().Add("IPstr", ftString, 40);
    f.FieldDefs().Add("cname", ftString, 40);
    f.FieldDefs().Add("count", ftInteger);
    f.FieldDefs().Add("status", ftInteger);
    f.FieldDefs().Add("mid", ftString, 40);
    try {
        in.SetPosition(0);
        f.LoadFromStream(in, false, true);
    } catch (const Exception&) {
    }
    return 0;
}
