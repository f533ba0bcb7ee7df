// Exact decimal values: the 16-byte decimal number, the currency amount and the packed BCD number.
#pragma once

#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>

// A 96-bit unsigned magnitude with a scale (digits after the point) and a sign, laid out as it
// travels: Lo, Mid, Hi, then Flags with the scale in bits 16-23 and the sign in bit 31.
struct TDecimal {
    uint32_t Lo = 0;
    uint32_t Mid = 0;
    uint32_t Hi = 0;
    uint32_t Flags = 0;

    static constexpr int MaxScale = 28;

    int Scale() const { return (Flags >> 16) & 0xFF; }
    void SetScale(int scale) { Flags = (Flags & ~0x00FF0000u) | ((uint32_t(scale) & 0xFF) << 16); }
    bool IsNegative() const { return (Flags & 0x80000000u) != 0; }
    void SetNegative(bool negative) { Flags = negative ? Flags | 0x80000000u : Flags & ~0x80000000u; }
    unsigned __int128 Magnitude() const {
        return (static_cast<unsigned __int128>(Hi) << 64) | (uint64_t(Mid) << 32) | Lo;
    }
    // Keeps the low 96 bits.
    void SetMagnitude(unsigned __int128 m) {
        Lo = uint32_t(m);
        Mid = uint32_t(m >> 32);
        Hi = uint32_t(m >> 64);
    }
    bool operator==(const TDecimal&) const = default;
};
static_assert(sizeof(TDecimal) == 16);

// Digits from the right until the magnitude is spent and the scale is filled; "0" before a
// leading separator; "-" for a set sign unless the value printed is just "0". Trailing zeros stay.
std::string DecimalToStr(const TDecimal& d, char separator = '.');
long double DecimalToExtended(const TDecimal& d);

// A currency amount: the value times 10000 as a 64-bit integer.
struct Currency {
    int64_t Scaled = 0;

    static Currency FromDouble(double value); // rounded to the nearest 1/10000 (|value| < 9.2e14)
    double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
    // The nearest whole number, halves away from zero; exact over the whole range.
    int64_t Rounded() const;
    bool operator==(const Currency&) const = default;
};
// Up to four decimals, trailing zeros of the fraction dropped: "12.5", "-0.0001", "3".
std::string CurrToStr(Currency c);
// Blanks around, an optional sign, digits with at most one "." (rounded exactly to four places,
// halves away from zero), or an exponent form (through a double); false when not a number or
// out of range.
bool TryStrToCurr(std::string_view text, Currency& out);

// A packed BCD number: Precision digits (1-64), two per byte high nibble first; bit 7 of
// SignSpecialPlaces is the sign, bits 0-5 the number of those digits after the point.
struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};

    bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
    int Places() const { return SignSpecialPlaces & 0x3F; }
    bool operator==(const TBcd&) const = default;
};
static_assert(sizeof(TBcd) == 34);

class EBcdException : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EBcdException"; }
};

// The null BCD value (no digits); reads as 0.
inline constexpr TBcd NullBcd{};

// "-123.45"; "0" for zero; leading zeros of the integer part and trailing zeros of the fraction
// dropped; the separator is ".".
std::string BcdToStr(const TBcd& bcd);
// Blanks around, an optional sign, digits with at most one "." (at most 64 digits in all);
// anything else raises EBcdException "'%s' is not a valid BCD value".
TBcd StrToBcd(std::string_view text);
bool TryStrToBcd(std::string_view text, TBcd& bcd);
long double BcdToExtended(const TBcd& bcd);
