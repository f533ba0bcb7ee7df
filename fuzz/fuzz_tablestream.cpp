// Loads arbitrary bytes as a table stream; whatever loads must save and load again to the same bytes.
#include "TableRoundTrip.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TConstMemoryStream in(data, static_cast<int64_t>(size));
    {
        TMemoryTable t("fuzz");
        try {
            t.LoadFromStream(in, true, true);
        } catch (const Exception&) {
        }
        fuzz_table::checkRoundTrip(t);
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
    fuzz_table::checkRoundTrip(f);
    return 0;
}
