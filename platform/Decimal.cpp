/*
 * Converts the exact decimal types to and from text and floating point. Currency text is parsed
 * with whole-number arithmetic in 128 bits and rounded to four places; only the exponent form goes
 * through a double. BCD values are unpacked nibble by nibble into digits and packed the same way
 * from validated text; the BCD-to-float conversion goes through that text.
 */
#include "Decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string DecimalToStr(const TDecimal& d, char separator) {
    unsigned __int128 m = d.Magnitude();
    int scale = d.Scale();
    std::string rev; // digits from the right
    int produced = 0;
    // Emits digits from the right and puts the separator in once scale digits are out. Magnitude 5
    // with scale 2 gives '5', '0', '.', '0', which reversed is "0.05"; magnitude 123 with scale 1
    // gives "12.3".
    while (m != 0 || produced < scale) {
        rev.push_back(char('0' + int(m % 10)));
        m /= 10;
        ++produced;
        if (produced == scale) {
            rev.push_back(separator);
            if (m == 0) {
                rev.push_back('0');
                break;
            }
        }
    }
    // A zero magnitude with scale 0 produces no digits at all.
    if (rev.empty())
        return "0";
    if (d.IsNegative())
        rev.push_back('-');
    return std::string(rev.rbegin(), rev.rend());
}

long double DecimalToExtended(const TDecimal& d) {
    // Divides by ten once for each place of the scale.
    long double v = static_cast<long double>(d.Magnitude());
    for (int i = 0; i < d.Scale(); ++i)
        v /= 10;
    return d.IsNegative() ? -v : v;
}

Currency Currency::FromDouble(double value) {
    // The product in extended precision: the double's own value rounded, not a product that
    // itself was rounded to a half first.
    return Currency{static_cast<int64_t>(std::llroundl(static_cast<long double>(value) * 10000.0L))};
}

int64_t Currency::Rounded() const {
    // Division truncates toward zero, so rest keeps the sign of Scaled: -25000 gives whole -2 and
    // rest -5000, which rounds to -3.
    const int64_t whole = Scaled / 10000, rest = Scaled % 10000;
    return rest >= 5000 ? whole + 1 : rest <= -5000 ? whole - 1 : whole;
}

bool TryStrToCurr(std::string_view text, Currency& out) {
    std::string_view s = TrimView(text);
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    if (s.find_first_of("eE") != std::string_view::npos) { // the exponent form goes through a double
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        // The 9.2e14 bound keeps the value times 10000 under about 9.2e18, within int64.
        if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d) || std::fabs(d) > 9.2e14)
            return false;
        out = Currency::FromDouble(neg ? -d : d);
        return true;
    }
    __int128 v = 0;
    // places stays -1 until a point is seen and then counts the digits after it.
    int places = -1, digits = 0;
    bool roundUp = false;
    for (char c : s) {
        if (c == '.') {
            if (places >= 0)
                return false;
            places = 0;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        ++digits;
        // For "1.23456", v stops at 123456 scaled digits 12345, and the fifth decimal 6 sets
        // roundUp, giving 12346.
        if (places >= 4) { // past the last place kept: only the first such digit decides
            roundUp = roundUp || (places == 4 && c >= '5');
            ++places;
            continue;
        }
        v = v * 10 + (c - '0');
        // Stopping here keeps the 128-bit accumulator from overflowing; the exact int64 range is
        // checked after the sign is applied.
        if (v > static_cast<__int128>(INT64_MAX) * 10)
            return false;
        if (places >= 0)
            ++places;
    }
    if (digits == 0)
        return false;
    // Fills the missing places: "12.5" has v 125 and places 1, so it becomes 125000.
    for (int p = std::max(places, 0); p < 4; ++p)
        v *= 10;
    // Rounds the magnitude before the sign is applied, so halves go away from zero.
    if (roundUp)
        ++v;
    if (neg)
        v = -v;
    if (v > INT64_MAX || v < INT64_MIN)
        return false;
    out = Currency{static_cast<int64_t>(v)};
    return true;
}

std::string CurrToStr(Currency c) {
    bool negative = c.Scaled < 0;
    // Widening before the negation lets INT64_MIN turn positive.
    unsigned __int128 a = negative ? -static_cast<__int128>(c.Scaled) : c.Scaled;
    uint64_t whole = uint64_t(a / 10000), frac = uint64_t(a % 10000);
    std::string s = negative ? "-" : "";
    s += std::to_string(whole);
    if (frac) {
        char buf[8];
        // Pads to four places, so frac 500 becomes "0500", is trimmed to "05", and prints as
        // "x.05".
        std::snprintf(buf, sizeof buf, "%04u", unsigned(frac));
        std::string f = buf;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        s.push_back('.');
        s += f;
    }
    return s;
}

namespace {

int BcdDigit(const TBcd& b, int i) {
    // Digit i lives in byte i/2, the even digits in the high nibble.
    uint8_t byte = b.Fraction[i / 2];
    return i % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

} // namespace

std::string BcdToStr(const TBcd& bcd) {
    // Clamps to 64 digits and keeps the number of places no larger than the precision.
    int prec = bcd.Precision > 64 ? 64 : bcd.Precision;
    int places = bcd.Places() > prec ? prec : bcd.Places();
    std::string ip, fp;
    for (int i = 0; i < prec - places; ++i) {
        int d = BcdDigit(bcd, i);
        if (ip.empty() && d == 0)
            continue;
        // Nibble values above 9 are folded into a single digit.
        ip.push_back(char('0' + (d % 10)));
    }
    for (int i = prec - places; i < prec; ++i)
        fp.push_back(char('0' + BcdDigit(bcd, i) % 10));
    while (!fp.empty() && fp.back() == '0')
        fp.pop_back();
    if (ip.empty())
        ip.push_back('0');
    std::string s = ip;
    if (!fp.empty()) {
        s.push_back('.');
        s += fp;
    }
    // A zero that only carries the sign bit prints as "0", not "-0".
    if (bcd.IsNegative() && s != "0")
        s.insert(s.begin(), '-');
    return s;
}

bool TryStrToBcd(std::string_view text, TBcd& out) {
    // Only spaces and tabs are trimmed.
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    std::string_view t = text.substr(b, e - b);
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    std::string digits;
    int places = -1;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            if (places >= 0)
                ++places;
        } else if (c == '.' && places < 0) {
            places = 0;
        } else {
            return false;
        }
    }
    if (digits.empty())
        return false;
    if (places < 0)
        places = 0;
    // Leading zeros of the integer part do not count against the 64 digits.
    size_t lead = 0;
    // Keeps the fraction digits and at least one digit before them: "007.50" has digits "00750"
    // with places 2, loses two zeros, and becomes 750 with places 2.
    while (lead + places + 1 < digits.size() && digits[lead] == '0')
        ++lead;
    digits.erase(0, lead);
    if (digits.size() > 64)
        return false;
    TBcd r;
    r.Precision = uint8_t(digits.size());
    r.SignSpecialPlaces = uint8_t(places);
    for (size_t i = 0; i < digits.size(); ++i) {
        int d = digits[i] - '0';
        // r starts zeroed, so OR-ing in each nibble is enough.
        r.Fraction[i / 2] |= i % 2 == 0 ? uint8_t(d << 4) : uint8_t(d);
    }
    // A negative zero such as "-0.00" is stored without the sign bit.
    bool zero = digits.find_first_not_of('0') == std::string::npos;
    if (negative && !zero)
        r.SignSpecialPlaces |= 0x80;
    out = r;
    return true;
}

TBcd StrToBcd(std::string_view text) {
    TBcd r;
    if (!TryStrToBcd(text, r))
        throw EBcdException(Format("'%s' is not a valid BCD value", {std::string(text)}));
    return r;
}

long double BcdToExtended(const TBcd& bcd) {
    return std::strtold(BcdToStr(bcd).c_str(), nullptr);
}
