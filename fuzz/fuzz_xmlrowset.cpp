// Loads arbitrary bytes as an XML rowset into a table (with its own and with fixed definitions).
#include "MemoryTable.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string doc(reinterpret_cast<const char*>(data), size);
    if (doc.rfind("<?xml", 0) != 0 && doc.rfind("<xml", 0) != 0)
        doc = "<?xml version=\"1.0\"?>" + doc;
    {
        TMemoryTable t("fuzz");
        TConstMemoryStream in(doc.data(), static_cast<int64_t>(doc.size()));
        try {
            t.LoadFromStream(in, true, true);
        } catch (const Exception&) {
        }
        try {
            t.Open();
            for (t.First(); !t.Eof(); t.Next())
                for (int i = 0; i < t.FieldCount(); ++i)
                    (void)t.Fields(i)->AsString();
            TMemoryStream out;
            t.SaveToStream(out, true, true);
        } catch (const Exception&) {
        }
    }
    TMemoryTable f("kbmuser");
    f.FieldDefs().Add("IPstr", ftString, 40);
    f.FieldDefs().Add("count", ftInteger);
    TConstMemoryStream in(doc.data(), static_cast<int64_t>(doc.size()));
    try {
        f.LoadFromStream(in, false, true);
    } catch (const Exception&) {
    }
    return 0;
}
