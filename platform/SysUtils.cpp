/*
 * Format walks fmt once and copies plain characters. At each %, it parses an optional index, "-",
 * width and precision before the type letter, renders the next argument with snprintf, and pads
 * the result to the width. Arguments are taken in order; an index moves the position, and later
 * specifiers continue from there. A malformed specifier, a wrong argument type or a missing
 * argument raises EConvertError.
 */
#include "SysUtils.h"

#include <cinttypes>
#include <cstdio>

namespace {

[[noreturn]] void badFormat(std::string_view fmt) {
    throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Width counts bytes, and a longer piece is never cut: "ab" with width 5 becomes "   ab", or "ab
// " when left is set.
std::string pad(std::string s, int width, bool left) {
    if (width > 0 && static_cast<int>(s.size()) < width) {
        if (left)
            s.append(width - s.size(), ' ');
        else
            s.insert(0, width - s.size(), ' ');
    }
    return s;
}

} // namespace

std::string Format(std::string_view fmt, const std::vector<TFormatArg>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone % at the very end of fmt raises rather than being copied.
        if (++i >= fmt.size())
            badFormat(fmt);
        if (fmt[i] == '%') {
            out += '%';
            continue;
        }
        // [index:] [-] [width] [.prec] type
        size_t j = i;
        int num = -1;
        // Returns -1 when no digit is at j, so callers can tell "no number" from 0; values over
        // 100000 raise, which keeps width and precision within int.
        auto readNum = [&]() {
            int v = -1;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                v = (v < 0 ? 0 : v * 10) + (fmt[j] - '0');
                if (v > 100000)
                    badFormat(fmt);
                ++j;
            }
            return v;
        };
        num = readNum();
        // A number followed by ':' is an argument index, not a width: "%1:s" takes args[1], and
        // the next specifier without an index takes args[2].
        if (j < fmt.size() && fmt[j] == ':') {
            if (num < 0)
                badFormat(fmt);
            next = static_cast<size_t>(num);
            ++j;
            num = -1;
        }
        bool left = false;
        // The '-' flag is looked for only when no number came first, so in "%5-d" the '-' is read
        // as the type and raises.
        if (num < 0 && j < fmt.size() && fmt[j] == '-') {
            left = true;
            ++j;
        }
        int width = num >= 0 ? num : readNum();
        int prec = -1;
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            prec = readNum();
            if (prec < 0)
                prec = 0;
        }
        if (j >= fmt.size())
            badFormat(fmt);
        // Setting bit 0x20 folds ASCII capitals, so "%D" acts as "%d"; any other character becomes
        // an unknown type and raises.
        char type = static_cast<char>(fmt[j] | 0x20);
        i = j;
        if (next >= args.size())
            badFormat(fmt);
        const TFormatArg& a = args[next++];
        std::string piece;
        char buf[512];
        switch (type) {
        case 's':
            if (!std::holds_alternative<std::string>(a))
                badFormat(fmt);
            piece = std::get<std::string>(a);
            // For strings, precision is the most bytes kept: "%.3s" of "abcdef" gives "abc".
            if (prec >= 0 && static_cast<size_t>(prec) < piece.size())
                piece.resize(prec);
            break;
        case 'd':
        case 'u':
        case 'x': {
            int64_t v;
            if (std::holds_alternative<int64_t>(a))
                v = std::get<int64_t>(a);
            else if (std::holds_alternative<uint64_t>(a))
                v = static_cast<int64_t>(std::get<uint64_t>(a));
            else
                badFormat(fmt);
            // %x prints the value's 64 bits in upper-case hex, so -1 gives FFFFFFFFFFFFFFFF; a
            // uint64_t argument prints unsigned even under %d.
            if (type == 'x')
                std::snprintf(buf, sizeof buf, "%" PRIX64, static_cast<uint64_t>(v));
            else if (type == 'u' || std::holds_alternative<uint64_t>(a))
                std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(v));
            else
                std::snprintf(buf, sizeof buf, "%" PRId64, v);
            piece = buf;
            // For integers, precision is a minimum digit count, with zeros placed after any minus
            // sign: -42 with "%.5d" gives "-00042".
            if (prec > 0 && static_cast<int>(piece.size()) < prec) {
                bool neg = !piece.empty() && piece[0] == '-';
                piece.insert(neg ? 1 : 0, prec - piece.size() + (neg ? 1 : 0), '0');
            }
            break;
        }
        case 'f':
        case 'g':
        case 'e':
        case 'n':
        case 'm': {
            double v;
            if (std::holds_alternative<double>(a))
                v = std::get<double>(a);
            else if (std::holds_alternative<int64_t>(a))
                v = static_cast<double>(std::get<int64_t>(a));
            else
                badFormat(fmt);
            // Without a precision, %g shows 15 significant digits and the other types show 2
            // decimals; %n and %m print exactly as %f does.
            int p = prec < 0 ? (type == 'g' ? 15 : 2) : prec;
            char f = type == 'e' ? 'E' : (type == 'g' ? 'G' : 'f');
            std::snprintf(buf, sizeof buf, (std::string("%.*") + f).c_str(), p, v);
            piece = buf;
            break;
        }
        case 'p': {
            // badFormat never returns, so the comma expression only gives the conditional a type;
            // the result always has 16 zero-filled hex digits.
            uint64_t v = std::holds_alternative<uint64_t>(a)  ? std::get<uint64_t>(a)
                         : std::holds_alternative<int64_t>(a) ? static_cast<uint64_t>(std::get<int64_t>(a))
                                                              : (badFormat(fmt), 0);
            std::snprintf(buf, sizeof buf, "%016" PRIX64, v);
            piece = buf;
            break;
        }
        default:
            badFormat(fmt);
        }
        out += pad(std::move(piece), width, left);
    }
    return out;
}

std::string_view TrimView(std::string_view s) {
    // Every byte up to the space is trimmed, NUL and control characters included; bytes from 0x80
    // up are kept because the comparison is unsigned.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}
