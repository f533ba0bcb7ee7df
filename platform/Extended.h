// The 80-bit x87 extended-precision float as it lies in memory: 64-bit mantissa with an explicit
// integer bit, then 15-bit exponent and the sign.
#pragma once

#include <cstdint>

struct TExtended80 {
    uint8_t Bytes[10] = {};

    static TExtended80 FromLongDouble(long double value);
    long double ToLongDouble() const;
    static TExtended80 FromDouble(double value) { return FromLongDouble(value); }
    double ToDouble() const { return static_cast<double>(ToLongDouble()); }
    bool operator==(const TExtended80&) const = default;
};
static_assert(sizeof(TExtended80) == 10);
