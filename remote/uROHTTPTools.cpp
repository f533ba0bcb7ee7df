/*
 * Header-line helpers, transport content-type access, a lenient delimited-text splitter and an
 * Accept-Encoding parser, used by the HTTP client channel and by the server. A header vector holds
 * whole "name: value" lines, and a line is found by a name that must be followed directly by ':'
 * and is matched with ASCII case ignored. ParseAcceptEncoding uses SplitDelimitedText to cut the
 * header into entries and parseFloat to read each entry's quality; GzipAccepted then queries the
 * resulting set.
 */
#include "uROHTTPTools.h"
#include "Offers.h"

#include "SysUtils.h"

#include <charconv>
#include <cmath>

const char* const ClientAccessPolicyAllowAll =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><access-policy><cross-domain-access><policy>"
    "<allow-from http-request-headers=\"*\"><domain uri=\"*\"/></allow-from><grant-to>"
    "<resource path=\"/\" include-subpaths=\"true\"/></grant-to></policy></cross-domain-access>"
    "</access-policy>";

namespace {

// Only ASCII letters change case; every other byte, UTF-8 bytes included, passes through
// unchanged.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string lowerText(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = lower(c);
    return r;
}

// Every byte up to and including space counts as blank, NUL and control characters included. The
// unsigned cast keeps bytes above 127 from counting as blank.
bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

bool startsWithText(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (upper(s[i]) != upper(prefix[i]))
            return false;
    return true;
}

// Returns the first position at which what matches, ignoring ASCII case; an empty what matches at
// 0.
size_t findText(std::string_view s, std::string_view what) {
    if (what.size() > s.size())
        return std::string_view::npos;
    for (size_t i = 0; i + what.size() <= s.size(); ++i)
        if (startsWithText(s.substr(i), what))
            return i;
    return std::string_view::npos;
}

// A number as the platform's float parse reads it; nullopt-like false when it is none.
bool parseFloat(std::string_view s, double& value) {
    // One leading '+' is removed because from_chars does not accept it. The whole trimmed text
    // must be consumed, so "0.5x" fails.
    s = TrimView(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

} // namespace

int IndexOfHeader(const std::vector<std::string>& aHeaders, std::string_view aName) {
    for (size_t i = 0; i < aHeaders.size(); ++i) {
        const std::string& line = aHeaders[i];
        // The character right after the name must be ':' and the line must be longer than the
        // name, so "Accept" does not match "Accept-Encoding: gzip".
        if (line.size() > aName.size() && line[aName.size()] == ':' && startsWithText(line, aName))
            return static_cast<int>(i);
    }
    return -1;
}

std::string GetHeaderValue(const std::vector<std::string>& aHeaders, std::string_view aName) {
    int i = IndexOfHeader(aHeaders, aName);
    if (i < 0)
        return {};
    std::string_view line = aHeaders[i];
    // The value is cut at the first colon, so "Host: a:80" yields "a:80".
    return std::string(TrimView(line.substr(line.find(':') + 1)));
}

void SetHeaderValue(std::vector<std::string>& aHeaders, std::string_view aName, std::string_view aValue) {
    int i = IndexOfHeader(aHeaders, aName);
    // An empty value means delete: the first matching line is removed, or nothing happens when
    // there is none.
    if (aValue.empty()) {
        if (i >= 0)
            aHeaders.erase(aHeaders.begin() + i);
        return;
    }
    std::string line = std::string(aName) + ": " + std::string(aValue);
    // Only the first matching line is replaced, and it keeps its position; any later duplicates
    // stay.
    if (i >= 0)
        aHeaders[i] = std::move(line);
    else
        aHeaders.push_back(std::move(line));
}

std::string ExtractHeaderValue(std::string_view aHeaders, std::string_view aName) {
    std::string key(aName);
    key += ':';
    size_t p = findText(aHeaders, key);
    if (p == std::string_view::npos)
        return {};
    // The +1 skips the single character after the colon, usually the space, so "Host: x\r\n"
    // yields "x".
    size_t start = p + key.size() + 1;
    if (start > aHeaders.size())
        return {};
    // A value that no carriage return ends counts as absent, even at the end of the block.
    size_t cr = aHeaders.find('\r', start);
    if (cr == std::string_view::npos)
        return {};
    return std::string(aHeaders.substr(start, cr - start));
}

void SetHTTPInfo(IROTransport* aTransport, const std::string& aContentType) {
    if (auto* http = Offers<IROHTTPTransport>(aTransport)) {
        http->SetContentType(aContentType);
        http->SetUserAgent(RemoteCallAgentName);
    }
}

std::string GetHTTPContentType(IROTransport* aTransport) {
    if (auto* http = Offers<IROHTTPTransport>(aTransport))
        return http->GetContentType();
    return {};
}

// Traced example with ',': the text a, "b""c" , yields "a", then b"c, then "" because the text's
// last character is a delimiter. The input "a,,b" yields "a", "", "b".
std::vector<std::string> SplitDelimitedText(std::string_view aText, char aDelimiter, char aQuote) {
    std::vector<std::string> entries;
    // The text ends at its first NUL, as a C string would.
    aText = aText.substr(0, aText.find('\0'));
    size_t p = 0, n = aText.size();
    auto skipBlanks = [&] {
        while (p < n && isBlank(aText[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        std::string entry;
        if (aText[p] == aQuote) {
            // Quoted: up to the closing quote, a doubled quote standing for one.
            ++p;
            while (p < n) {
                if (aText[p] == aQuote) {
                    if (p + 1 < n && aText[p + 1] == aQuote) {
                        entry += aQuote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                entry += aText[p++];
            }
        } else {
            size_t start = p;
            // An unquoted entry also stops at a blank, so "a b" yields the two entries "a" and
            // "b".
            while (p < n && !isBlank(aText[p]) && aText[p] != aDelimiter)
                ++p;
            entry.assign(aText.substr(start, p - start));
        }
        entries.push_back(std::move(entry));
        skipBlanks();
        if (p < n && aText[p] == aDelimiter) {
            // Only a delimiter that is the very last character adds the empty entry; "a, " ends in
            // a blank and yields just "a".
            if (p + 1 == n)
                entries.emplace_back();
            do
                ++p;
            while (p < n && isBlank(aText[p]));
        }
    }
    return entries;
}

TROHTTPAcceptEncodingModes ParseAcceptEncoding(std::string_view aHeader) {
    // Identity starts out accepted and is removed only by an explicit identity entry with quality
    // 0.
    TROHTTPAcceptEncodingModes modes{aemIdentity};
    for (const std::string& raw : SplitDelimitedText(TrimView(aHeader), ',')) {
        std::string entry = lowerText(TrimView(raw));
        double q = 1;
        // Only the exact spelling ";q=" is read. "gzip;q=0" gives quality 0 and adds nothing,
        // "gzip;q=0.5" adds gzip, and an unreadable quality leaves q at 1.
        size_t qp = entry.find(";q=");
        if (qp != std::string::npos) {
            double v;
            if (parseFloat(std::string_view(entry).substr(qp + 3), v))
                q = v;
            entry.resize(qp);
        }
        entry = lowerText(entry);
        // Any positive quality includes the token; names not in this list are recorded as
        // aemUnknown.
        if (q > 0) {
            if (entry == "gzip")
                modes.Include(aemGZIP);
            else if (entry == "*")
                modes.Include(aemAsterisk);
            else if (entry == "identity")
                modes.Include(aemIdentity);
            else if (entry == "compress")
                modes.Include(aemCompress);
            else if (entry == "deflate")
                modes.Include(aemDeflate);
            else
                modes.Include(aemUnknown);
        } else if (entry == "identity") {
            modes.Exclude(aemIdentity);
        }
    }
    return modes;
}

bool GzipAccepted(TROHTTPAcceptEncodingModes aModes) {
    // A "*" entry counts as accepting gzip.
    return aModes.Contains(aemGZIP) || aModes.Contains(aemAsterisk);
}
