// GUIDs: the 16-byte value, its 38-character braced text form and random creation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16, "TGUID must be 16 bytes");

inline constexpr TGUID GUID_NULL{};

// A new random (version 4) GUID.
TGUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
std::string GUIDToString(const TGUID& guid);
// Parses the braced form (either letter case); anything else raises EConvertError
// "'%s' is not a valid GUID value".
TGUID StringToGUID(std::string_view text);
// As StringToGUID, without raising.
bool TryStringToGUID(std::string_view text, TGUID& guid);
bool IsEqualGUID(const TGUID& a, const TGUID& b);
// The 16 bytes as stored in memory and on the wire: D1, D2, D3 little-endian, then D4.
void GUIDToBytes(const TGUID& guid, uint8_t out[16]);
TGUID GUIDFromBytes(const uint8_t in[16]);
