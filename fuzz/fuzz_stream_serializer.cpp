// Reads peer bytes through the stream serializer and the binary routines: the first byte gives
// how many values to read, the next bytes their types, the rest is the body. Every malformed
// body must raise one of our exceptions; nothing may crash or allocate beyond the body.
#include "Extended.h"
#include "uROBinaryHelpers.h"
#include "uROStreamSerializer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Selector 40 gives 40 % 18 = 4, a binary stream. Cases 0 to 13 read through the serializer by
// type, 14 to 16 read the body directly, and 17 reads a UTF-8 string capped at 256. All of them
// share one stream, so a direct read moves the position the next serializer read starts from.
void ReadOne(TROStreamSerializer& s, TStream& body, uint8_t selector) {
    switch (selector % 18) {
    case 0: {
        std::string v;
        s.Read("v", &TypeInfo_UTF8String, &v);
        break;
    }
    case 1: {
        std::string v;
        s.Read("v", &TypeInfo_AnsiString, &v);
        break;
    }
    case 2: {
        std::u16string v;
        s.Read("v", &TypeInfo_WideString, &v);
        break;
    }
    case 3: {
        std::u16string v;
        s.Read("v", &TypeInfo_UnicodeString, &v);
        break;
    }
    case 4: {
        std::unique_ptr<TROBinaryMemoryStream> v;
        s.Read("v", &TypeInfo_TROBinaryMemoryStream, &v);
        break;
    }
    case 5: {
        Variant v;
        s.Read("v", &TypeInfo_Variant, &v);
        (void)VarToStr(v.IsArray() ? Variant() : v);
        break;
    }
    case 6: {
        std::string v;
        s.Read("v", &TypeInfo_Guid, &v);
        break;
    }
    case 7: {
        Variant v;
        s.Read("v", &TypeInfo_Decimal, &v);
        (void)DecimalVariantToString(v);
        break;
    }
    case 8: {
        uint8_t v;
        s.Read("v", &TypeInfo_Boolean, &v);
        break;
    }
    case 9: {
        int32_t v;
        s.Read("v", &TypeInfo_Integer, &v);
        break;
    }
    case 10: {
        int64_t v;
        s.Read("v", &TypeInfo_Int64, &v);
        break;
    }
    case 11: {
        TExtended80 v;
        s.Read("v", &TypeInfo_Extended, &v);
        (void)v.ToDouble();
        break;
    }
    case 12: {
        double v;
        s.Read("v", &TypeInfo_TDateTime, &v);
        break;
    }
    case 13: {
        IXMLNodePtr v;
        s.Read("v", &TypeInfo_IXMLNode, &v);
        break;
    }
    case 14:
        (void)ReadUTF8StringFromStream(body, 256);
        break;
    case 15:
        (void)ReadOptionalUTF8String(body);
        break;
    case 16:
        (void)ReadVariantFromStream(body);
        break;
    case 17: {
        std::string v;
        s.ReadUTF8String("v", v, -1, 256);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // A first byte of 33 gives 33 % 16 + 1 = 2 reads, with selectors in bytes 1 and 2 and the body
    // from byte 3; input shorter than that is skipped.
    size_t count = data[0] % 16 + 1;
    if (size < 1 + count)
        return 0;
    const uint8_t* selectors = data + 1;
    TROBinaryMemoryStream body(
        std::string(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count));
    TROStreamSerializer s(&body);
    for (size_t i = 0; i < count; ++i) {
        try {
            ReadOne(s, body, selectors[i]);
        } catch (const Exception&) {
            // The first exception ends this input, and later selectors are not read.
            return 0;
        }
    }
    return 0;
}
