/*
 * Converts between long double and the 10-byte x87 layout using frexp and ldexp, with the mantissa
 * stored low byte first followed by the sign and exponent. NaN, infinity, zero, subnormals and
 * values too large for the exponent are handled as separate cases.
 */
#include "Extended.h"

#include <cmath>
#include <cstring>
#include <limits>

// Built from frexp/ldexp so the layout does not depend on the host's long double.
TExtended80 TExtended80::FromLongDouble(long double value) {
    TExtended80 r;
    uint64_t mantissa = 0;
    uint16_t exp = 0;
    bool negative = std::signbit(value);
    long double a = std::fabs(value);
    // NaN gets the all-ones exponent and a non-zero fraction; its sign bit is kept.
    if (std::isnan(value)) {
        exp = 0x7FFF;
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(value)) {
        exp = 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (a != 0) {
        int e = 0;
        long double m = std::frexp(a, &e); // a = m * 2^e, m in [0.5, 1)
        // frexp gives a in [0.5, 1) times 2^e, so the exponent of the integer bit is e-1: 1.0
        // gives m 0.5 and e 1, so biased is 16383 and m times 2^64 is 2^63, the integer bit alone.
        int biased = e - 1 + 16383;
        if (biased <= 0) { // denormal: the integer bit is clear
            // A subnormal is scaled so that its lowest mantissa bit has the weight of the smallest
            // subnormal.
            mantissa = static_cast<uint64_t>(std::ldexp(a, 16382 + 63));
            biased = 0;
        } else if (biased >= 0x7FFF) {
            // A value too large for the exponent is stored as infinity.
            biased = 0x7FFF;
            mantissa = 0x8000000000000000ull;
        } else {
            mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
        }
        exp = static_cast<uint16_t>(biased);
    }
    if (negative)
        exp |= 0x8000;
    for (int i = 0; i < 8; ++i)
        r.Bytes[i] = uint8_t(mantissa >> (8 * i));
    r.Bytes[8] = uint8_t(exp);
    r.Bytes[9] = uint8_t(exp >> 8);
    return r;
}

long double TExtended80::ToLongDouble() const {
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa |= uint64_t(Bytes[i]) << (8 * i);
    uint16_t se = uint16_t(Bytes[8] | (Bytes[9] << 8));
    bool negative = (se & 0x8000) != 0;
    int exp = se & 0x7FFF;
    long double v;
    if (exp == 0x7FFF) {
        // Shifting out the integer bit leaves only the fraction; a zero fraction means infinity.
        v = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                 : std::numeric_limits<long double>::quiet_NaN();
    } else if (exp == 0) {
        v = std::ldexp(static_cast<long double>(mantissa), -16382 - 63);
    } else {
        v = std::ldexp(static_cast<long double>(mantissa), exp - 16383 - 63);
    }
    return negative ? -v : v;
}
