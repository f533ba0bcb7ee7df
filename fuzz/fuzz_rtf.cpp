// Reads arbitrary bytes as an RTF chat log; whatever was read must survive the writer and the reader
// unchanged.
#include "KMemo.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TKMemoDocument doc;
    try {
        LoadFromRTF(std::string_view(reinterpret_cast<const char*>(data), size), doc);
    } catch (const ERTFError&) {
    }
    TKMemoDocument again;
    LoadFromRTF(SaveToRTF(doc), again);
    if (!(again == doc))
        std::abort();
    return 0;
}
