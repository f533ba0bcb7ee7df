/*
 * Keeps one reply's status line and its ordered header pairs, and writes them out as the head of
 * an HTTP reply. Header names match ignoring ASCII case through sameName. SetHeader strips
 * carriage returns and line feeds from names and values, and an empty value deletes the header, so
 * a header set here cannot split into a second line.
 */
#include "uIPHttpHeaders.h"

#include "SysUtils.h"

#include <algorithm>

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // Only 'A'..'Z' fold to lower case, by adding 32, and bytes above 127 must match
               // exactly, so "CONTENT-type" matches "content-Type".
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// A line break inside a header would start a header of its own.
std::string withoutLineBreaks(const std::string& s) {
    std::string out = s;
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }),
              out.end());
    return out;
}

} // namespace

void TIPHTTPResponseHeaders::Reset() {
    code_ = 200;
    version_ = "HTTP/1.1";
    reason_ = "OK";
    headers_.clear();
}

void TIPHTTPResponseHeaders::Assign(const TIPHTTPResponseHeaders& aSource) {
    headers_ = aSource.headers_;
    code_ = aSource.code_;
    version_ = aSource.version_;
    reason_ = aSource.reason_;
}

void TIPHTTPResponseHeaders::SetHeader(const std::string& aName, const std::string& aValue) {
    const std::string name = withoutLineBreaks(aName);
    // The lookup uses the cleaned name, so "X\r\nY" finds an existing "XY".
    auto it = std::find_if(headers_.begin(), headers_.end(),
                           [&](const auto& h) { return sameName(h.first, name); });
    // An empty value means delete: the header is removed if present and nothing is added.
    if (aValue.empty()) {
        if (it != headers_.end())
            headers_.erase(it);
        return;
    }
    if (it != headers_.end())
        it->second = withoutLineBreaks(aValue);
    else
        headers_.emplace_back(name, withoutLineBreaks(aValue));
}

std::string TIPHTTPResponseHeaders::GetHeader(const std::string& aName) {
    for (const auto& [n, v] : headers_)
        if (sameName(n, aName))
            return v;
    return {};
}

std::string TIPHTTPResponseHeaders::ToString() const {
    std::string s = version_ + " " + std::to_string(code_) + " " + reason_ + "\r\n";
    for (const auto& [n, v] : headers_)
        s += Trim(n) + ": " + Trim(v) + "\r\n";
    return s + "\r\n";
}
