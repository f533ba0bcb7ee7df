/*
 * Pure helpers of the presence protocol: splitting and UTF-8/ASCII cleaning feed
 * ParsePresenceDatagram, which turns received bytes into a PresenceDatagram or drops them, while
 * BuildPresenceDatagram makes the bytes to send. MachineIdFromIfconfig reads a machine id from
 * interface listing text, and FriendRowFits checks the friend-list limits before a row is added or
 * moved. TAnswerBackoff keeps, per address, whether an answer call is running or when one last
 * failed; its map is the only state here.
 */
#include "Presence.h"

#include "Unicode.h"

#include <QChar>
#include <QRegularExpression>
#include <QString>

std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    if (text.empty())
        return out;
    if (separator.empty())
        return {text};
    size_t pos = 0;
    // pos moves past each separator found, and the text after the last one, possibly empty, is the
    // final piece: "a;b;" gives {"a", "b", ""} and ";" gives {"", ""}.
    for (size_t at; (at = text.find(separator, pos)) != std::string::npos; pos = at + separator.size())
        out.push_back(text.substr(pos, at - pos));
    out.push_back(text.substr(pos));
    return out;
}

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one.
size_t utf8Len(std::string_view s, size_t i) {
    unsigned char c = s[i];
    // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte (10xxxxxx) or 0xF8..0xFF as a lead gives 0.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    // Leads 0xC0 and 0xC1 can only encode values below 0x80, so these two-byte sequences are
    // refused.
    if (n == 2 && c < 0xC2)
        return 0; // overlong
    return n;
}

} // namespace

std::string Utf8ToAscii(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        size_t n = utf8Len(utf8, i);
        if (n == 1)
            out += utf8[i];
        else
            out += '?';
        // An invalid byte advances by one, so a broken sequence gives one '?' per byte while a
        // valid multi-byte character gives a single '?': C3 A9 becomes "?", a lone A9 "?", and C3
        // 41 "?A".
        i += n ? n : 1;
    }
    return out;
}

std::string BytesToAscii(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return out;
}

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8Len(bytes, i);
        // Same walk as Utf8ToAscii, but valid sequences are copied whole, so the output has
        // exactly the input's length.
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

// Characters a nickname never shows: they would hide, reorder or break what is shown.
bool hiddenInNicknames(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL, C1 (NEL among them)
    case QChar::Other_Format:        // bidi controls and marks, zero-width characters, BOM, tags
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        break;
    }
    // Fillers that are letters but show as blank, the combining grapheme joiner, Mongolian variation
    // selectors and noncharacters.
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x034F ||
           (c >= 0x180B && c <= 0x180F) || QChar::isNonCharacter(c);
}

} // namespace

std::string ShownNickname(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The length comes from the lead byte alone; a lead of 0x80..0xBF is given length 2 here.
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view one = bytes.substr(i, n);
        // A span cut short by the end of the input, or one IsValidUTF8 refuses, yields one '?' and
        // the walk resumes at the next byte, so a bad lead does not swallow the bytes after it.
        if (one.size() < n || !IsValidUTF8(one)) {
            out += '?';
            ++i;
            continue;
        }
        i += n;
        const std::u16string units = UTF8Decode(one);
        // A character above U+FFFF decodes to a surrogate pair, rejoined here into one code point
        // so hiddenInNicknames sees the character itself.
        const char32_t c = units.size() == 2 ? QChar::surrogateToUcs4(units[0], units[1]) : units[0];
        if (!hiddenInNicknames(c))
            out.append(one);
    }
    // Cutting after the removal means hidden characters do not use up any of the 40 bytes.
    out.resize(UTF8Prefix(out, kFriendFieldBytes).size());
    return out;
}

bool DegradedNickname(std::string_view whole, std::string_view heard) {
    // Example: whole "Zoë" with heard "Zo?" gives true; heard "Zoë" or "Zoe" gives false.
    return heard != whole && Utf8ToAscii(whole) == heard;
}

bool IsDottedIPv4(std::string_view text) {
    auto parts = SplitText(std::string(text), ".");
    if (parts.size() != 4)
        return false;
    for (auto& p : parts) {
        if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0'))
            return false;
        int v = 0;
        for (char c : p) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255)
            return false;
    }
    return true;
}

std::string BuildPresenceDatagram(const std::string& kind, const std::string& nickname, const std::string& ip,
                                  const std::string& mid) {
    // The joined text is cleaned as a whole: invalid bytes in any field become '?', valid
    // characters pass unchanged.
    return ValidUtf8(kind + ";" + nickname + ";" + ip + ";" + mid);
}

std::optional<PresenceDatagram> ParsePresenceDatagram(std::string_view bytes, const std::string& sourceIp,
                                                      const std::string& ownIp) {
    // ";" is never part of a longer UTF-8 character: the pieces are split as bytes.
    auto p = SplitText(std::string(bytes), ";");
    if (p.size() < 4)
        return std::nullopt;
    // Every piece is cleaned, pieces past the fourth too, though only the first four are returned;
    // cleaning first means the checks below compare cleaned text.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = i == 1 ? ShownNickname(p[i]) : BytesToAscii(p[i]);
    if (p[2] == ownIp)
        return std::nullopt;
    if (p[0] != "on" && p[0] != "off")
        return std::nullopt;
    // The address field must be a plain dotted IPv4 and also equal the address the datagram came
    // from.
    if (!IsDottedIPv4(p[2]) || p[2] != sourceIp)
        return std::nullopt;
    if (p[3].empty() || p[3].size() > kFriendFieldBytes)
        return std::nullopt;
    return PresenceDatagram{p[0], p[1], p[2], p[3]};
}

std::string MachineIdFromIfconfig(const std::string& ip, const std::string& ifconfigOutput) {
    const auto opts =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    // Six hex pairs, with one character from the class (slash, whitespace, colon or hyphen)
    // between each pair.
    const QString pairs = QStringLiteral("([0-9a-fA-F]{2})(([/\\s:/\\s-][0-9a-fA-F]{2}){5})");
    const QRegularExpression p1(QString::fromStdString(ip) + ".*" + pairs, opts);
    const QRegularExpression p2(QStringLiteral("ether\\s+") + pairs, opts);
    const QRegularExpression p3(QStringLiteral("ether\\s+"), opts);
    const QString text =
        QString::fromUtf8(ifconfigOutput.data(), static_cast<qsizetype>(ifconfigOutput.size()));
    // An ip whose text does not compile as a pattern falls back to the ip itself.
    if (!p1.isValid())
        return ip;
    // The greedy .* makes m1 run from where the ip pattern first matches to the last six-pair run
    // in the whole text, so it may span later interfaces; p2 then takes the first "ether" address
    // inside it.
    QString m1 = p1.match(text).captured(0).trimmed();
    if (m1.isEmpty())
        return ip;
    QString m2 = p2.match(m1).captured(0).trimmed();
    if (m2.isEmpty())
        return ip;
    // Only the "ether" prefix, hyphens and colons go, letters keep their case: "ether
    // AA:bb:cc:dd:ee:ff" becomes "AAbbccddeeff".
    m2.remove(p3);
    m2.remove(QLatin1Char('-'));
    m2.remove(QLatin1Char(':'));
    return m2.isEmpty() ? ip : m2.toStdString();
}

bool FriendRowFits(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                   std::string_view ip, std::string_view mid) {
    size_t atAddress = 0;
    bool known = false;
    for (const auto& [rowIp, rowMid] : rows) {
        // A row of mid at another address means a move: it does not grow the total, so the total
        // limit is waived, but the rows of other ids at ip still count.
        if (rowMid == mid) {
            if (rowIp == ip)
                return true;
            known = true;
        } else if (rowIp == ip) {
            ++atAddress;
        }
    }
    // Example: with 16 other ids at ip the answer is false even for a known mid; with 4096 rows
    // and mid unknown it is false too.
    return atAddress < kMaxFriendsPerAddress && (known || rows.size() < kMaxFriends);
}

bool TAnswerBackoff::MayCall(const std::string& ip, Clock::time_point now) const {
    auto it = calls_.find(ip);
    // An absent address may be called; a running call (no time) blocks; a failure blocks until
    // kAnswerBackoff has passed since it.
    return it == calls_.end() || (it->second && now - *it->second >= kAnswerBackoff);
}

std::optional<TAnswerBackoff::Clock::time_point> TAnswerBackoff::RetryAt(const std::string& ip) const {
    auto it = calls_.find(ip);
    // time_point::min() stands for any time now; nullopt means a call to ip is running.
    if (it == calls_.end())
        return Clock::time_point::min();
    if (!it->second)
        return std::nullopt;
    return *it->second + kAnswerBackoff;
}

void TAnswerBackoff::Started(const std::string& ip) {
    // Overwrites a remembered failure, so the address counts as running until Finished.
    calls_[ip] = std::nullopt;
}

void TAnswerBackoff::Finished(const std::string& ip, bool succeeded, Clock::time_point now) {
    if (succeeded) {
        calls_.erase(ip);
        return;
    }
    // A failure records its time; only failures are evicted below, running calls never.
    calls_[ip] = now;
    // Past the bound: first what has expired, then the oldest failures.
    for (auto it = calls_.begin(); calls_.size() > kMaxBackoffAddresses && it != calls_.end();)
        it = it->second && now - *it->second >= kAnswerBackoff ? calls_.erase(it) : std::next(it);
    // When removing expired failures was not enough, the oldest failure goes, found by a full scan
    // of the map each round.
    while (calls_.size() > kMaxBackoffAddresses) {
        auto oldest = calls_.end();
        for (auto it = calls_.begin(); it != calls_.end(); ++it)
            if (it->second && (oldest == calls_.end() || *it->second < *oldest->second))
                oldest = it;
        // Only running calls remain; they are kept even past the bound.
        if (oldest == calls_.end())
            break;
        calls_.erase(oldest);
    }
}
