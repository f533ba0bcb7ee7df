// Text routines that see peer bytes: UTF-8 decoding, hex text, name=value splitting, GUID text.
#include "Guid.h"
#include "Unicode.h"
#include "uROClasses.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    // Decoding and encoding again must give valid UTF-8 that decodes to the same text, and valid
    // input must come back byte for byte.
    std::u16string wide = UTF8Decode(in);
    std::string back = UTF8Encode(wide);
    if (!IsValidUTF8(back) || UTF8Decode(back) != wide)
        std::abort();
    if (IsValidUTF8(in) && back != in)
        std::abort();
    // The prefix must be a leading part of the input no longer than half of it, and for valid
    // input it must still be valid UTF-8.
    std::string_view cut = UTF8Prefix(in, size / 2);
    if (cut.size() > size / 2 || in.substr(0, cut.size()) != cut)
        std::abort();
    if (IsValidUTF8(in) && !IsValidUTF8(cut))
        std::abort();

    try {
        std::string bytes = DecodeHexText(in);
        if (BinaryToHex(bytes).size() != bytes.size() * 2)
            std::abort();
    } catch (const EROException&) {
    }
    try {
        TROBinaryMemoryStream s;
        s.SetAsHexString(in);
        // Each hex pair is one byte, so 6 characters that load must give 3 bytes.
        if (s.Size() * 2 != static_cast<int64_t>(size))
            std::abort();
    } catch (const Exception&) {
    }

    auto pieces = SplitQuoted(in, ";", '"');
    // No piece from splitting on ";" may be empty.
    for (const auto& p : pieces->Items())
        if (p.empty())
            std::abort();
    ParseNameValueText(in, '=', '"');

    TGUID g;
    // A GUID that parses must print back to text that TextEquals matches with the input.
    if (TryStringToGUID(in, g) && !TextEquals(GUIDToString(g), in))
        std::abort();
    return 0;
}
