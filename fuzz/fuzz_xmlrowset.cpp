// Loads arbitrary bytes as an XML rowset into a table (with its own and with fixed definitions); what
// loads must save as a table stream that loads again to the same bytes.
#include "TableRoundTrip.h"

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
        fuzz_table::checkRoundTrip(t);
    }
    TMemoryTable f("kbmuser");
    f.FieldDefs().Add("IPstr", ftString, 40);
    f.FieldDefs().Add("count", ftInteger);
    TConstMemoryStream in(doc.data(), static_cast<int64_t>(doc.size()));
    try {
        f.LoadFromStream(in, false, true);
    } catch (const Exception&) {
    }
    fuzz_table::checkRoundTrip(f);
    return 0;
}
